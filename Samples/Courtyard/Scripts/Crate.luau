-- The courtyard's crate (beside the bench): it says what it touched whenever a contact begins, as
-- when it settles on the ground at the start or lands again after a jump knocked it up.

Crate = {}
Crate.__index = Crate

function Crate.new(entity)
	local self = setmetatable({}, Crate)
	self.entity = entity
	return self
end

function Crate:onContactBegin(other, point, normal, approachSpeed: number)
	Log.info(`crate: contact with {other:name()}`)
end
