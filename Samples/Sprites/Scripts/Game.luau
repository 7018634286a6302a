-- The sprites sample's game script: the 10,000 soft discs under the scene's "Sprites" entity
-- bounce about the window's 800 x 600 pixels, each at its own speed, and the label top left shows
-- the frame time, averaged over each half second. It starts before the scene has loaded, so it
-- looks for the discs on every frame until the running scene holds them.

local WIDTH = 800
local HEIGHT = 600
local HALF = 8 -- half a disc's side, in pixels
local REPORT = 0.5 -- seconds between updates of the label

Game = {}
Game.__index = Game

function Game.new()
	local self = setmetatable({}, Game)
	self.count = 0
	self.entities = {}
	self.x = {}
	self.y = {}
	self.vx = {}
	self.vy = {}
	self.frames = 0
	self.elapsed = 0
	self.label = nil
	return self
end

-- The discs are the children of "Sprites"; their speeds (40 to 200 pixels a second each way)
-- follow from their order.
function Game:gather(): boolean
	local parent = run.currentScene():find("Sprites")
	if not parent:isValid() then
		return false
	end
	local child = parent:firstChild()
	local n = 0
	while child:isValid() do
		n += 1
		local at = child:position()
		self.entities[n] = child
		self.x[n] = at.x
		self.y[n] = at.y
		self.vx[n] = (40 + (n * 37) % 161) * (if n % 2 == 0 then 1 else -1)
		self.vy[n] = (40 + (n * 53) % 161) * (if n % 3 == 0 then 1 else -1)
		child = child:nextSibling()
	end
	self.count = n
	Log.info(`sprites: {n} bouncing`)
	return n > 0
end

function Game:update(dt: number)
	if self.count == 0 and not self:gather() then
		return
	end
	local entities, xs, ys, vxs, vys = self.entities, self.x, self.y, self.vx, self.vy
	for i = 1, self.count do
		local x = xs[i] + vxs[i] * dt
		local y = ys[i] + vys[i] * dt
		if x < HALF then
			x = 2 * HALF - x
			vxs[i] = -vxs[i]
		elseif x > WIDTH - HALF then
			x = 2 * (WIDTH - HALF) - x
			vxs[i] = -vxs[i]
		end
		if y < HALF then
			y = 2 * HALF - y
			vys[i] = -vys[i]
		elseif y > HEIGHT - HALF then
			y = 2 * (HEIGHT - HALF) - y
			vys[i] = -vys[i]
		end
		xs[i] = x
		ys[i] = y
		entities[i]:setPosition(x, y, 0)
	end
	self:showFrameTime(dt)
end

-- The canvas builds its document once the scene runs, so the label is looked up until it is there.
function Game:showFrameTime(dt: number)
	self.frames += 1
	self.elapsed += dt
	if self.elapsed < REPORT then
		return
	end
	if self.label == nil then
		local hud = run.currentScene():find("Hud")
		local canvas = if hud:isValid() then UICanvasComponent.of(hud) else nil
		local label = if canvas ~= nil then canvas:root():findLabel("frameTime") else nil
		if label ~= nil and label:isValid() then
			self.label = label
		end
	end
	if self.label ~= nil then
		local ms = 1000 * self.elapsed / self.frames
		self.label:setText(`{self.count} sprites, {string.format("%.1f", ms)} ms a frame`)
	end
	self.frames = 0
	self.elapsed = 0
end
