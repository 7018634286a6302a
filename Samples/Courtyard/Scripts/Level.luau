-- The courtyard's level script: the Main scene makes one when it starts and drops it when it
-- stops. It hears the scene's events through its "on" handlers: the game script emits "Jumped",
-- with the lantern's x, whenever the player jumps.

Level = {}
Level.__index = Level

function Level.new(scene)
	local self = setmetatable({}, Level)
	self.scene = scene
	return self
end

function Level:onStart()
	Log.info(`level: {self.scene:name()} started`)
end

function Level:onJumped(x: number)
	Log.info(`level: jumped at x={string.format("%.2f", x)}`)
end

function Level:onStop()
	Log.info(`level: {self.scene:name()} stopped`)
end
