// The courtyard's game script in AngelScript, line for line the sample's Luau one. It starts before
// the startup scene has loaded, so it looks for the lantern and its flame on every frame until the
// running scene holds them; from then on the lantern walks along x while MoveLeft or MoveRight is
// held (its keys, or the gamepad's left stick pushed that way), the flame bobs above it, and a jump
// is told to the scene as the event "Jumped". The Walker beside the lantern walks with it, facing
// its way, and idles when it stops: its animation graph cross-fades between the two on the Bool
// "walking"; its right hand holds the lantern's handle. It is a character of the scene's physics: a
// jump while it walks makes it hop.

const float SPEED = 2;    // units per second
const float LIMIT = 8;    // the lantern walks within [-LIMIT, LIMIT]
const float FLAME_HEIGHT = 1.5f;
const float BOB = 0.25f;
const float WALKER_HOP = 3.5f; // the Walker's hop (m/s up): about 0.6 m high

float clampTo(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

string twoDecimals(double value)
{
    return formatFloat(value, "", 0, 2);
}

class Game
{
    double time = 0;
    float x = 0;
    float flameY = FLAME_HEIGHT;
    Entity@ lantern;
    Entity@ flame;
    Entity@ walker;
    bool walking = false;
    bool moved = false;
    bool settling = false;
    float walkerOffset = 0;
    bool hopping = false;
    float hopFrom = 0;
    float hopPeak = 0;
    Quaternion@ stance;

    void launch() {}

    // Whether the running scene holds the lantern and its flame; they are kept once it does.
    bool findProps()
    {
        Scene@ scene = run::currentScene();
        Entity@ foundLantern = scene.find("Lantern");
        if (foundLantern is null || !foundLantern.isValid())
            return false;
        Entity@ foundFlame = scene.find("Flame");
        if (foundFlame is null || !foundFlame.isValid())
            return false;
        @lantern = foundLantern;
        @flame = foundFlame;
        Log::info("courtyard: found Lantern and Flame in '" + scene.name() + "' (" + scene.entityCount() + " entities)");
        Entity@ foundWalker = scene.find("Walker");
        if (foundWalker !is null && foundWalker.isValid())
            @walker = foundWalker;
        return true;
    }

    void update(float dt)
    {
        if (lantern is null)
        {
            if (!findProps())
                return;
            x = lantern.position().x;
            if (walker !is null)
            {
                walkerOffset = walker.position().x - x;
                @stance = walker.rotation();
            }
        }

        float direction = 0;
        if (Input::isDown("MoveRight"))
            direction += 1;
        if (Input::isDown("MoveLeft"))
            direction -= 1;
        float from = x;
        x = clampTo(x + direction * SPEED * dt, -LIMIT, LIMIT);
        if (direction == 0)
            moved = false;
        else if (!moved && x != from)
        {
            moved = true;
            Log::info("courtyard: lantern moving");
        }
        Float3@ at = lantern.position();
        lantern.setPosition(x, at.y, at.z);
        walkTheWalker(direction, dt);

        time += dt;
        flameY = FLAME_HEIGHT + BOB * Math::Sin(float(2 * time));
        flame.setPosition(0, flameY, 0);

        if (Input::wasPressed("Jump"))
        {
            Log::info("courtyard: jump at x=" + twoDecimals(x));
            // The level script (and anything else in the scene) hears of it as "onJumped".
            run::currentScene().events.emit("Jumped", double(x));
            if (walking && walker !is null)
                hop();
        }
    }

    void exit()
    {
        if (lantern is null)
            return;
        Log::info("courtyard: lantern at x=" + twoDecimals(x) + ", flame at y=" + twoDecimals(flameY));
        if (walker !is null)
        {
            bool held = SceneAnimation::of(run::currentScene()).ikReached(walker);
            Log::info("courtyard: walker at x=" + twoDecimals(walker.position().x) + ", hand on lantern=" + held);
        }
    }

    // The Walker keeps its place beside the lantern and faces the way it goes (it faces +z
    // unturned); standing, it turns back to its authored stance. A character, it walks to its place
    // within the frame from where its physics left it, which falls behind the frame's time when
    // frames are slow (so it may still catch up once the lantern stops). The graph parameter is set
    // on every frame, so a graph built after the first press still hears it.
    void walkTheWalker(float direction, float dt)
    {
        if (walker is null)
            return;
        bool moving = direction != 0;
        ScenePhysics@ physics = ScenePhysics::of(run::currentScene());
        float behind = x + walkerOffset - CharacterComponent::of(walker).positionX();
        physics.moveCharacter(walker, dt > 0 && (behind > 0.005f || behind < -0.005f) ? behind / dt : 0, 0);
        if (moving)
            walker.setRotationEuler(0, 90 * direction, 0);
        else if (walking)
            walker.setRotation(stance);
        watchTheHop(physics);
        SceneAnimation::of(run::currentScene()).setBool(walker, "walking", moving);
        if (moving != walking)
        {
            walking = moving;
            settling = !moving;
            Log::info(moving ? "courtyard: walker walking" : "courtyard: walker idle");
        }
        // Told once it stands at its place again with its hand on the handle, however many frames
        // that took, so a watcher need not guess how long catching up lasts.
        if (settling && behind <= 0.01f && behind >= -0.01f &&
            SceneAnimation::of(run::currentScene()).ikReached(walker))
        {
            settling = false;
            Log::info("courtyard: walker back beside the lantern");
        }
    }

    void hop()
    {
        ScenePhysics::of(run::currentScene()).jumpCharacter(walker, WALKER_HOP);
        hopping = true;
        hopFrom = walker.position().y;
        hopPeak = 0;
        Log::info("courtyard: walker hops");
    }

    // After a hop, the height the Walker reached, told once it stands again.
    void watchTheHop(ScenePhysics@ physics)
    {
        if (!hopping)
            return;
        float height = walker.position().y - hopFrom;
        if (height > hopPeak)
            hopPeak = height;
        if (hopPeak > 0.05f && physics.isCharacterGrounded(walker))
        {
            Log::info("courtyard: walker landed from a hop of " + twoDecimals(hopPeak) + " m");
            hopping = false;
        }
    }
}
