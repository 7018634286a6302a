-- The courtyard's patrol (on the Gardener and the Visitor): its figure walks round one loop of four
-- waypoints about the bench and the crate, steered by the "Yard" zone's crowd. It heads first for
-- waypoint `first` (1 to 4), then takes the waypoints in order when `direction` is 1 (clockwise
-- seen from above), in reverse when it is -1, so two figures going opposite ways meet and pass.
-- Each keeps to its right of the loop, so the two pass side by side rather than head on, and leaves
-- a waypoint for the next a little before reaching it, rounding the corner instead of stopping
-- there. Every fourth waypoint ends a lap, which it logs. The figure faces the way it moves, and its
-- animation graph walks while the agent has not finished.

Patrol = {}
Patrol.__index = Patrol

-- The loop, clockwise seen from above: the far side behind the bench and the crate, the right side
-- past the crate, the near side in front of them and the left side past the bench's end.
local LOOP = {
	{ x = -5.0, z = -0.3 },
	{ x = -0.25, z = -0.3 },
	{ x = -0.25, z = 2.45 },
	{ x = -5.0, z = 2.45 },
}
-- How far (m) to its right of the loop a figure walks: a clockwise one inside it, the other outside.
local LANE = 0.25
-- How near a waypoint (m, on the ground) counts as reached.
local REACH = 0.6
-- Slower than this (m/s) the figure keeps the way it faced.
local TURN_SPEED = 0.05

local function wrap(index: number): number
	return (index - 1) % #LOOP + 1
end

-- Waypoint `index` of the lane `lane` m outside the loop (inside when negative): the corner moved
-- along the diagonal through the loop's middle.
local function waypoint(index: number, lane: number)
	local middleX = (LOOP[1].x + LOOP[3].x) / 2
	local middleZ = (LOOP[1].z + LOOP[3].z) / 2
	local corner = LOOP[index]
	return {
		x = corner.x + lane * (if corner.x < middleX then -1 else 1),
		z = corner.z + lane * (if corner.z < middleZ then -1 else 1),
	}
end

function Patrol.new(entity)
	local self = setmetatable({}, Patrol)
	self.entity = entity
	self.first = 1
	self.direction = 1
	self.lap = 0
	self.reached = 0
	return self
end

function Patrol:headFor(index: number)
	self.target = index
	self.point = waypoint(index, -self.direction * LANE)
	local agent = NavAgentComponent.of(self.entity)
	if agent ~= nil then
		agent:navigate(self.point.x, 0, self.point.z)
	end
end

function Patrol:onStart()
	self.direction = if self.direction < 0 then -1 else 1
	self:headFor(wrap(math.floor(self.first)))
end

function Patrol:onUpdate(dt: number)
	local agent = NavAgentComponent.of(self.entity)
	if agent == nil then
		return
	end
	local at = self.entity:worldPosition()
	local dx, dz = self.point.x - at.x, self.point.z - at.z
	if dx * dx + dz * dz < REACH * REACH then
		self.reached += 1
		if self.reached % #LOOP == 0 then
			self.lap += 1
			Log.info(`patrol: {self.entity:name()} lap {self.lap}`)
		end
		self:headFor(wrap(self.target + self.direction))
	end
	local vx, vz = agent:velocityX(), agent:velocityZ()
	if vx * vx + vz * vz > TURN_SPEED * TURN_SPEED then
		-- Unturned, the figure faces +z.
		self.entity:setRotationEuler(0, math.deg(math.atan2(vx, vz)), 0)
	end
	SceneAnimation.of(self.entity.scene):setBool(self.entity, "walking", not agent:finished())
end
