// The courtyard's patrol in AngelScript, step for step the sample's Scripts/Patrol.luau, for the
// courtyard authored with an AngelScript game (whose one script context runs no Luau behaviour):
// the figure walks round one loop of four waypoints about the bench and the crate, heading first
// for waypoint `first` (1 to 4), then on in order when `direction` is 1 (clockwise seen from
// above), in reverse when it is -1, keeping a quarter of a metre to its right of the loop. Every
// fourth waypoint ends a lap, which it logs. The figure faces the way it moves, and its animation
// graph walks while the agent has not finished.

// The loop's corners 1 to 4, clockwise seen from above.
double loopX(int index) { return index == 1 || index == 4 ? -5.0 : -0.25; }
double loopZ(int index) { return index <= 2 ? -0.3 : 2.45; }
const double LANE = 0.25;
const double REACH = 0.6;
const double TURN_SPEED = 0.05;

int wrap(int index)
{
    int at = (index - 1) % 4;
    return (at < 0 ? at + 4 : at) + 1;
}

class Patrol
{
    Entity@ entity;
    float first = 1;
    float direction = 1;
    int side = 1;
    int lap = 0;
    int reached = 0;
    int target = 1;
    double pointX = 0;
    double pointZ = 0;

    Patrol(Entity@ e)
    {
        @entity = e;
    }

    // Waypoint `index` of the lane `lane` m outside the loop (inside when negative).
    void headFor(int index)
    {
        target = index;
        const double lane = -side * LANE;
        const double middleX = (loopX(1) + loopX(3)) / 2;
        const double middleZ = (loopZ(1) + loopZ(3)) / 2;
        pointX = loopX(index) + lane * (loopX(index) < middleX ? -1 : 1);
        pointZ = loopZ(index) + lane * (loopZ(index) < middleZ ? -1 : 1);
        NavAgentComponent@ agent = NavAgentComponent::of(entity);
        if (agent !is null)
            agent.navigate(float(pointX), 0, float(pointZ));
    }

    void onStart()
    {
        side = direction < 0 ? -1 : 1;
        headFor(wrap(int(first)));
    }

    void onUpdate(double dt)
    {
        NavAgentComponent@ agent = NavAgentComponent::of(entity);
        if (agent is null)
            return;
        Float3@ at = entity.worldPosition();
        const double dx = pointX - at.x, dz = pointZ - at.z;
        if (dx * dx + dz * dz < REACH * REACH)
        {
            reached++;
            if (reached % 4 == 0)
            {
                lap++;
                Log::info("patrol: " + entity.name() + " lap " + lap);
            }
            headFor(wrap(target + side));
        }
        const double vx = agent.velocityX(), vz = agent.velocityZ();
        const double speed = Float3::Length(Float3(float(vx), 0, float(vz)));
        if (speed > TURN_SPEED)
        {
            // The turn about +y that takes +z (the way the figure faces unturned) to the velocity:
            // the half-way vector's quaternion; straight back is half a turn.
            const double ux = vx / speed, uz = vz / speed;
            if (1 + uz < 1e-6)
                entity.setRotation(Quaternion(0, 1, 0, 0));
            else
                entity.setRotation(Quaternion::Normalized(Quaternion(0, float(ux), 0, float(1 + uz))));
        }
        SceneAnimation::of(entity.scene).setBool(entity, "walking", !agent.finished());
    }
}
