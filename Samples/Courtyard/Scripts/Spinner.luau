-- The courtyard's turning behaviour (on the lantern's flame): it turns its entity about the vertical axis at `speed` degrees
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

function Spinner:onStart()
	Log.info(`spinner: {self.entity:name()} started at speed {self.speed}`)
end

function Spinner:onUpdate(dt: number)
	self.angle = (self.angle + self.speed * dt) % 360
	self.entity:setRotationEuler(0, self.angle, 0)
end
