-- The courtyard's level script: the Main scene makes one when it starts and drops it when it
-- stops. It hears the scene's events through its "on" handlers: the game script emits "Jumped",
-- with the lantern's x, whenever the player jumps. At its start it reports the length of the loop
-- the kite flies round, through the scene's splines.

Level = {}
Level.__index = Level

function Level.new(scene)
	local self = setmetatable({}, Level)
	self.scene = scene
	return self
end

function Level:onStart()
	Log.info(`level: {self.scene:name()} started`)
	local loop = self.scene:find("KiteLoop")
	Log.info(`level: kite loop {string.format("%.1f", SceneSplines.of(self.scene):length(loop))} m`)
end

function Level:onJumped(x: number)
	Log.info(`level: jumped at x={string.format("%.2f", x)}`)
end

function Level:onStop()
	Log.info(`level: {self.scene:name()} stopped`)
end
