-- The courtyard's crate (beside the bench): it says what it touched whenever a contact begins, as
-- when it settles on the ground at the start or lands again after a jump knocked it up. Landing
-- hard (above 2 m/s, as after a jump; the settle at the start is far slower) it throws up dust and
-- sparks: the effect "CrateImpact" on its child at its base, restarted.

Crate = {}
Crate.__index = Crate

local IMPACT_SPEED = 2

function Crate.new(entity)
	local self = setmetatable({}, Crate)
	self.entity = entity
	return self
end

function Crate:onContactBegin(other, point, normal, approachSpeed: number)
	Log.info(`crate: contact with {other:name()}`)
	if other:name() == "Ground" and approachSpeed > IMPACT_SPEED then
		local impact = self.entity:findChildByName("CrateImpact")
		if impact:isValid() then
			SceneParticles.of(self.entity.scene):restart(impact)
			Log.info(`crate: impact at {string.format("%.1f", approachSpeed)} m/s`)
		end
	end
end
