-- The courtyard's game script. It starts before the startup scene has loaded, so it looks for the
-- lantern and its flame on every frame until the running scene holds them; from then on the
-- lantern walks along x while MoveLeft or MoveRight is held (its keys, or the gamepad's left stick
-- pushed that way), the flame bobs above it, and a jump is told to the scene as the event "Jumped"
-- and knocks the crate beside the bench up into the air.
-- While the jump is held the lantern is in the air and the sky turns toward dusk (the scene's
-- environment zenith and horizon colours); on landing, when Jump is let go, the day's colours come
-- back. The Walker beside the lantern walks with it, facing its way, and idles when it stops: its
-- animation graph cross-fades between the two on the Bool "walking"; its right hand holds the
-- lantern's handle. It is a character of the scene's physics: a jump while it walks makes it hop.
--
-- The heads-up display (the "Hud" entity's canvas) shows the lantern's x. "Pause" (Escape, or the
-- gamepad's Start) stacks the PauseMenu document as a screen, stops the game's clock and with it
-- the lantern; pressed again, or Resume, takes the menu off. Reset puts the lantern back at x = 0
-- and resumes; Quit ends the game.
--
-- Two players on one machine: "Host" on the menu opens a server on port 7777, "Join" joins the one
-- on 127.0.0.1:7777 (the HUD's "network" label tells which, and how many have joined a host). A
-- joined player leaves the lantern and the Walker to the host's replication and shows the host's
-- x; its jump is sent to the host as the remote call "Jumped", which kicks the host's crate as the
-- host's own jump does. The label says "joining ..." until the host has answered, then "joined";
-- when no host answers, or the host goes, it says "could not reach the host" or "the host left",
-- the lantern is this player's own again, and the menu's Join reads "Join again".

type Props = { lantern: any, flame: any, crate: any?, walker: any? }

local SPEED = 2 -- units per second
local LIMIT = 8 -- the lantern walks within [-LIMIT, LIMIT]
local FLAME_HEIGHT = 1.5
local BOB = 0.25
-- Upward impulse on the 20 kg crate (N s): 6 m/s, about 1.8 m up and a second in the air.
local CRATE_KICK = 120
-- The Walker's hop (m/s up): about 0.6 m high.
local WALKER_HOP = 3.5
-- The sky while in the air (sRGB): a deep violet zenith over an orange horizon.
local DUSK_ZENITH = Color.new(0.16, 0.09, 0.30, 1)
local DUSK_HORIZON = Color.new(0.86, 0.45, 0.28, 1)

local info: (string) -> () = Log.info

-- The PauseMenu document's asset id.
local PAUSE_MENU = "6e2b8d4f-0a1c-4b26-b8da-fc2e4a6c8e03"

-- Where Host listens and Join connects: this machine only.
local NET_HOST = "127.0.0.1"
local NET_PORT = 7777

local function clamp(value: number, low: number, high: number): number
	return if value < low then low elseif value > high then high else value
end

local function twoDecimals(value: number): string
	return string.format("%.2f", value)
end

Game = {}
Game.__index = Game

function Game.new()
	local self = setmetatable({}, Game)
	self.time = 0
	self.x = 0
	self.flameY = FLAME_HEIGHT
	self.props = nil :: Props?
	self.daySky = nil :: { zenith: any, horizon: any }?
	self.walking = false
	self.moved = false
	self.settling = false
	self.walkerOffset = 0
	self.hopFrom = nil :: number?
	self.hopPeak = 0
	self.stance = nil
	self.paused = false
	self.menu = nil
	self.shownPosition = ""
	self.shownNetwork = ""
	self.joinedCount = 0
	-- nil, "joining", "joined", "unreachable" (no host answered) or "left" (the host went).
	self.joinState = nil :: string?
	self.sawReplicated = false
	return self
end

function Game:launch() end

-- The lantern and its flame once the running scene holds both, else nil.
function Game:findProps(): Props?
	local scene = run.currentScene()
	local found = {}
	for _, name in { "Lantern", "Flame" } do
		local entity = scene:find(name)
		if not entity:isValid() then
			return nil
		end
		found[string.lower(name)] = entity
	end
	info(`courtyard: found Lantern and Flame in '{scene:name()}' ({scene:entityCount()} entities)`)
	-- A copy of the courtyard without the crate still plays; the jump then kicks nothing.
	local crate = scene:find("Crate")
	if crate:isValid() then
		found.crate = crate
	end
	local walker = scene:find("Walker")
	if walker:isValid() then
		found.walker = walker
	end
	return found :: Props
end

function Game:update(dt: number)
	if self.props == nil then
		self.props = self:findProps()
		if self.props == nil then
			return
		end
		self.x = self.props.lantern:position().x
		local walker = self.props.walker
		if walker ~= nil then
			self.walkerOffset = walker:position().x - self.x
			self.stance = walker:rotation()
		end
	end
	local props = self.props :: Props
	self:listenToTheLantern(props)
	if Net.isClient() then
		-- Replication moves the lantern and the Walker; this player shows where the host's are.
		local x = props.lantern:position().x
		if x ~= self.x and not self.sawReplicated then
			self.sawReplicated = true
			info(`courtyard: the host's lantern shows at x={twoDecimals(x)}`)
		end
		self.x = x
	end
	self:showPosition()
	self:showNetwork()
	if Input.wasPressed("Pause") then
		if self.paused then
			self:resume()
		else
			self:pause()
		end
	end
	if self.paused then
		return
	end
	if Net.isClient() then
		if Input.wasPressed("Jump") then
			info("courtyard: jump sent to the host")
			Net.rpc("Jumped")
		end
		return
	end

	local direction = 0
	if Input.isDown("MoveRight") then
		direction += 1
	end
	if Input.isDown("MoveLeft") then
		direction -= 1
	end
	local from = self.x
	self.x = clamp(self.x + direction * SPEED * dt, -LIMIT, LIMIT)
	-- Told once a press: the first frame that sees a key down may have had no time to move in (its
	-- step is the frame before it), so "walking" alone does not say the lantern went anywhere.
	if direction == 0 then
		self.moved = false
	elseif not self.moved and self.x ~= from then
		self.moved = true
		info("courtyard: lantern moving")
	end
	local at = props.lantern:position()
	props.lantern:setPosition(self.x, at.y, at.z)
	self:walkTheWalker(props, direction, dt)

	self.time += dt
	self.flameY = FLAME_HEIGHT + BOB * math.sin(2 * self.time)
	props.flame:setPosition(0, self.flameY, 0)

	if Input.wasPressed("Jump") then
		info(`courtyard: jump at x={twoDecimals(self.x)}`)
		self:kickTheCrate(props)
		-- The level script (and anything else in the scene) hears of it as "onJumped".
		run.currentScene().events:emit("Jumped", self.x)
		self:playJumpSound(props)
		if self.walking and props.walker ~= nil then
			self:hop(props.walker)
		end
		self:toDusk()
	end
	if self.daySky ~= nil and not Input.isDown("Jump") then
		self:land()
	end
end

function Game:kickTheCrate(props: Props)
	if props.crate ~= nil then
		ScenePhysics.of(run.currentScene()):applyImpulse(props.crate, 0, CRATE_KICK, 0)
	end
end

-- A joined player's jump, as the host's own kicks the crate.
function Game:jumpFromPeer(peer: number)
	info(`courtyard: jump from peer {peer}`)
	if self.props ~= nil then
		self:kickTheCrate(self.props :: Props)
	end
end

function Game:host()
	if Net.startServer(NET_PORT) then
		self.joinState = nil
		Net.onRpc("Jumped", function(peer)
			self:jumpFromPeer(peer)
		end)
		info(`courtyard: hosting on port {NET_PORT}`)
	else
		info("courtyard: could not host")
	end
	self:resume()
end

function Game:join()
	if Net.connect(NET_HOST, NET_PORT) then
		self.joinState = "joining"
		self.sawReplicated = false
		info(`courtyard: joining {NET_HOST}:{NET_PORT}`)
	else
		info("courtyard: could not join")
	end
	self:resume()
end

-- The HUD's "network" label, and a line whenever the number of joined players changes.
function Game:showNetwork()
	local text = ""
	if Net.isServer() then
		local joined = Net.peerCount()
		text = `hosting: {joined} joined`
		if joined ~= self.joinedCount then
			self.joinedCount = joined
			info(`courtyard: {text}`)
		end
	elseif Net.isClient() then
		if Net.peerCount() >= 1 then
			self.joinState = "joined"
			text = `joined {NET_HOST}:{NET_PORT}`
		else
			text = `joining {NET_HOST}:{NET_PORT}...`
		end
	elseif self.joinState ~= nil then
		-- The endpoint fell back: nobody answered the join, or the host went.
		if self.joinState == "joining" then
			self.joinState = "unreachable"
		elseif self.joinState == "joined" then
			self.joinState = "left"
		end
		text = if self.joinState == "left" then "the host left" else "could not reach the host"
	end
	if text == self.shownNetwork then
		return
	end
	local label = self:hudLabel("network")
	if label ~= nil then
		label:setText(text)
		self.shownNetwork = text
		if text ~= "" and not Net.isServer() then
			info(`courtyard: network label: {text} ({Net.peerCount()} peers)`)
		end
	end
end

-- The scene's sky colours in force (its own, or those of the environment profile it follows).
local function sky()
	return EnvironmentSettings.of(run.currentScene())
end

local function copy(c): any
	return Color.new(c.r, c.g, c.b, c.a)
end

function Game:toDusk()
	if self.daySky ~= nil then
		return
	end
	local settings = sky()
	self.daySky = { zenith = copy(settings.skyZenith), horizon = copy(settings.skyHorizon) }
	settings.skyZenith = DUSK_ZENITH
	settings.skyHorizon = DUSK_HORIZON
	info("courtyard: dusk while in the air")
end

function Game:land()
	local day = self.daySky :: { zenith: any, horizon: any }
	local settings = sky()
	settings.skyZenith = day.zenith
	settings.skyHorizon = day.horizon
	self.daySky = nil
	info("courtyard: landed, the day sky is back")
end

function Game:exit()
	if self.props ~= nil then
		info(`courtyard: lantern at x={twoDecimals(self.x)}, flame at y={twoDecimals(self.flameY)}`)
		local walker = (self.props :: Props).walker
		if walker ~= nil then
			local held = SceneAnimation.of(run.currentScene()):ikReached(walker)
			info(`courtyard: walker at x={twoDecimals(walker:position().x)}, hand on lantern={held}`)
		end
	end
end

-- The Walker keeps its place beside the lantern and faces the way it goes (it faces +z unturned);
-- standing, it turns back to its authored stance. A character, it walks to its place within the
-- frame from where its physics left it, which falls behind the frame's time when frames are slow
-- (so it may still catch up once the lantern stops). The graph parameter is set on every frame, so
-- a graph built after the first press still hears it.
function Game:walkTheWalker(props: Props, direction: number, dt: number?)
	local walker = props.walker
	if walker == nil then
		return
	end
	local walking = direction ~= 0
	local physics = ScenePhysics.of(run.currentScene())
	local step = dt or 0
	local behind = self.x + self.walkerOffset - CharacterComponent.of(walker):positionX()
	physics:moveCharacter(walker, if step > 0 and math.abs(behind) > 0.005 then behind / step else 0, 0)
	if walking then
		walker:setRotationEuler(0, 90 * direction, 0)
	elseif self.walking then
		walker:setRotation(self.stance)
	end
	self:watchTheHop(walker, physics)
	SceneAnimation.of(run.currentScene()):setBool(walker, "walking", walking)
	if walking ~= self.walking then
		self.walking = walking
		self.settling = not walking
		info(if walking then "courtyard: walker walking" else "courtyard: walker idle")
	end
	-- Told once it stands at its place again with its hand on the handle, however many frames that
	-- took, so a watcher need not guess how long catching up lasts.
	if self.settling and math.abs(behind) <= 0.01 and SceneAnimation.of(run.currentScene()):ikReached(walker) then
		self.settling = false
		info("courtyard: walker back beside the lantern")
	end
end

function Game:hop(walker: any)
	ScenePhysics.of(run.currentScene()):jumpCharacter(walker, WALKER_HOP)
	self.hopFrom = walker:position().y
	self.hopPeak = 0
	info("courtyard: walker hops")
end

-- After a hop, the height the Walker reached, told once it stands again.
function Game:watchTheHop(walker: any, physics: any)
	if self.hopFrom == nil then
		return
	end
	self.hopPeak = math.max(self.hopPeak, walker:position().y - self.hopFrom)
	if self.hopPeak > 0.05 and physics:isCharacterGrounded(walker) then
		info(`courtyard: walker landed from a hop of {twoDecimals(self.hopPeak)} m`)
		self.hopFrom = nil
	end
end

-- Sound: the lantern hums through its own auto-playing source, and a jump is heard as a one-shot
-- where the lantern stands.
function Game:listenToTheLantern(props: Props)
	if not self.humHeard and SceneAudio.of(run.currentScene()):isPlaying(props.lantern) then
		self.humHeard = true
		info("courtyard: ambient playing")
	end
end

function Game:playJumpSound(props: Props)
	local at = props.lantern:position()
	if Audio.playOneShot3DPath("JumpBlip", at.x, at.y, at.z) then
		info("courtyard: jump sound played")
	end
end

-- The HUD's position label, written only when its text changes. The canvas builds its document once
-- the scene runs, so the label is looked up until it is there.
function Game:showPosition()
	local text = `x = {twoDecimals(self.x)}`
	if text == self.shownPosition then
		return
	end
	local label = self:hudLabel("position")
	if label ~= nil then
		label:setText(text)
		self.shownPosition = text
	end
end

function Game:hudLabel(name: string): any?
	local hud = run.currentScene():find("Hud")
	local canvas = if hud:isValid() then UICanvasComponent.of(hud) else nil
	local label = if canvas ~= nil then canvas:root():findLabel(name) else nil
	return if label ~= nil and label:isValid() then label else nil
end

-- The menu's buttons call back at the next frame; each push builds the menu anew, so each gets its
-- handlers once.
function Game:pause()
	local menu = ui.push(Guid.new(PAUSE_MENU))
	if not menu:isValid() then
		info("courtyard: the pause menu could not be shown")
		return
	end
	menu:findButton("Resume"):onClick(function()
		if self.paused then
			self:resume()
		end
	end)
	menu:findButton("Reset"):onClick(function()
		self:reset()
	end)
	menu:findButton("Quit"):onClick(function()
		run.requestExit(0)
	end)
	menu:findButton("Host"):onClick(function()
		self:host()
	end)
	local join = menu:findButton("Join")
	if self.joinState == "unreachable" or self.joinState == "left" then
		join:setText("Join again")
		info("courtyard: the menu offers Join again")
	end
	join:onClick(function()
		self:join()
	end)
	self.menu = menu
	self.paused = true
	run.setTimeScale(0)
	if self.props ~= nil then
		self:walkTheWalker(self.props :: Props, 0)
	end
	info("courtyard: paused")
end

function Game:resume()
	if not self.paused then
		return
	end
	if self.menu ~= nil then
		ui.pop()
		self.menu = nil
	end
	self.paused = false
	run.setTimeScale(1)
	info("courtyard: resumed")
end

function Game:reset()
	if not self.paused then
		return
	end
	self.x = 0
	if self.props ~= nil then
		local props = self.props :: Props
		local at = props.lantern:position()
		props.lantern:setPosition(0, at.y, at.z)
		-- The Walker keeps its place beside the lantern, its hand on the handle.
		if props.walker ~= nil then
			local stands = props.walker:position()
			local physics = ScenePhysics.of(run.currentScene())
			physics:setCharacterPosition(props.walker, vector.create(self.walkerOffset, stands.y, stands.z))
		end
	end
	info("courtyard: lantern reset")
	self:resume()
end
