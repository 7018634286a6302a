-- The courtyard's bench behaviour: it turns its entity about the vertical axis at `speed` degrees
-- per second. The editor sets `speed` (90 unless overridden) before "onStart" runs.

Spinner = {}
Spinner.__index = Spinner

function Spinner.new(entity)
	local self = setmetatable({}, Spinner)
	self.entity = entity
	self.speed = 90
	self.angle = 0
	return self
end

-- Without the engine's entity and log objects (a Luau binding that does not reach them yet) the
-- behaviour keeps still instead of faulting on every frame.
local function bound(self): boolean
	return self.entity ~= nil and self.entity.setRotationEuler ~= nil
end

function Spinner:onStart()
	if bound(self) and Log ~= nil then
		Log.info(string.format("spinner: %s started at speed %g", self.entity:name(), self.speed))
	end
end

function Spinner:onUpdate(dt: number)
	self.angle = (self.angle + self.speed * dt) % 360
	if bound(self) then
		self.entity:setRotationEuler(0, self.angle, 0)
	end
end
