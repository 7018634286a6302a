/*
 * Keeps a physics world in step with the components of a running scene. Starting the scene builds
 * the world and fills it with bodies, static capsules, joints and characters; stopping it wipes
 * the ids that the components hold and drops the world. A fixed step goes one way and back:
 * waiting content is retried, active state reconciled, kinematic poses and motors pushed in, the
 * world stepped, characters moved, contacts handed to listeners, and dynamic poses read back as a
 * previous and a current pair. ApplyInterpolation later blends such pairs into the entities' local
 * transforms. An invalid id in a component means that nothing stands for it in the world, and most
 * decisions here rest on that test.
 */
#include "Engine/Physics/PhysicsSceneSystem.h"

#include "Engine/Physics/BodyDescription.h"
#include "Engine/Physics/CharacterComponent.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"

#include <algorithm>
#include <cmath>

namespace engine::physics {

using core::Float3;
using core::LogLevel;
using core::Quaternion;

namespace {

// Shared by the static capsule bodies, which belong to no entity. DispatchContacts turns user data
// back into a handle and nulls it when the scene does not find it valid.
constexpr uint64_t kCapsuleUserData = 0xFFFFFFFF00000000ull;
constexpr double kTrunkCell = 64.0;
constexpr double kTrunkCellsPerSide = 32.0;
// The warning in RetryStaticCapsules writes this value out as "5 s" in its text, so the two have
// to change together.
constexpr float kPendingWarnSeconds = 5.0f;
// A scene file is outside input: a huge step count would stall every fixed step.
constexpr int32_t kMaxCollisionSteps = 32;

// Limits the setting to 1..32 without changing what is stored: 0 or -4 gives 1, 8 gives 8, 100
// gives 32.
int32_t CollisionStepsOf(const PhysicsSceneSettings& settings)
{
    if (settings.collisionSteps < 2)
        return 1;
    return settings.collisionSteps < kMaxCollisionSteps ? settings.collisionSteps : kMaxCollisionSteps;
}

bool FiniteFloat3(Float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Whether a reference may still bring its product: bound and loading, or named and not bound yet.
template <typename T>
bool RefStillLoading(const Ref<T>& ref)
{
    // A product that is already there ends the wait, whatever state its handle reports.
    if (ref.Get())
        return false;
    const foundation::resource::ResourceHandle* handle = ref.Handle().Get();
    if (!handle)
        return !ref.AssetGuid().IsNil();
    // Other states count as settled, a failed load among them. The body is then attempted and the
    // failure shows up, instead of the entity waiting for ever.
    const foundation::resource::ResourceState state = handle->State();
    return state == foundation::resource::ResourceState::Pending ||
           state == foundation::resource::ResourceState::Unloaded;
}

// The body's own shape waits for a resource that has not arrived yet.
bool BodyShapePending(const RigidBodyComponent& body)
{
    if (body.shape == ShapeKind::Cooked)
        return RefStillLoading(body.collisionShape);
    if (body.shape == ShapeKind::Heightfield)
        return RefStillLoading(body.heightfield);
    return false;
}

// Treats the point as a row vector, so the translation sits in row 3: with no rotation and m[3] =
// (10, 0, 0), the point (1, 2, 3) becomes (11, 2, 3). There is no divide by w, so the matrix must
// be affine.
Float3 TransformPoint(const core::Float4x4& m, Float3 p)
{
    return Float3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                  p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                  p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

// Scaled and Added work on the bare components. Their results are rotations again only when the
// weights, or a normalise, bring them back to unit length.
Quaternion Scaled(Quaternion q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
Quaternion Added(Quaternion a, Quaternion b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

// Shorter-arc interpolation; nearly equal rotations blend linearly and renormalise.
Quaternion InterpolateRotation(Quaternion prev, Quaternion curr, float alpha)
{
    float d = prev.x * curr.x + prev.y * curr.y + prev.z * curr.z + prev.w * curr.w;
    // A quaternion and its negative are the same rotation, so a negative dot product means that
    // the other sign of curr lies nearer. Without the flip the blend would turn the long way
    // round.
    if (d < 0.0f)
    {
        curr = Scaled(curr, -1.0f);
        d = -d;
    }
    // Above this bound theta is under about 0.032 radians and the division by sinTheta below would
    // lose precision, or divide by zero for equal rotations. The branch also catches a dot product
    // that rounding pushed past 1, for which acos gives NaN.
    if (d > 0.9995f)
    {
        // The identity when the blend has (almost) no length.
        return core::Normalized(Added(Scaled(prev, 1.0f - alpha), Scaled(curr, alpha)));
    }
    const float theta = std::acos(d);
    const float sinTheta = std::sin(theta);
    const float sinAlpha = std::sin(alpha * theta);
    // The first weight equals sin((1 - alpha) * theta) / sinTheta, written with the terms at hand.
    // With d = 0.5 (theta 60 degrees) and alpha 0.5, sinAlpha / sinTheta is 0.577 and the first
    // weight is 0.866 - 0.5 * 0.577, also 0.577: both ends count alike.
    return Added(Scaled(prev, std::cos(alpha * theta) - d * sinAlpha / sinTheta), Scaled(curr, sinAlpha / sinTheta));
}

// Returns an owning string. Callers wrap it in a StringView inside the Logf call itself, where the
// temporary lives until the call is over; a view kept in a variable would dangle.
core::String EntityName(const fs::Scene& scene, fs::EntityHandle entity)
{
    return core::EscapeForLog(scene.GetEntityName(entity));
}

} // namespace

// The registration runs here so that it has happened before SettingsType or SerializeSettings can
// be called on an instance.
PhysicsSceneSystem::PhysicsSceneSystem() { RttiRegisterValue_PhysicsSceneSettings(); }

PhysicsSceneSystem::~PhysicsSceneSystem() = default;

// Keeps only the address. Until this has run, OnSceneStarted returns without making a world.
void PhysicsSceneSystem::OnSceneCreate(fs::Scene& scene) { m_scene = &scene; }

const core::TypeInfo* PhysicsSceneSystem::SettingsType() const { return &core::TypeOf<PhysicsSceneSettings>(); }

// Gravity and the group masks are handed to the world when the scene starts, while collisionSteps
// is read anew at each fixed step.
void PhysicsSceneSystem::SerializeSettings(core::ISerializer& serializer) { Serialize(serializer, m_settings); }

// --- start and stop -----------------------------------------------------------------------------

void PhysicsSceneSystem::OnSceneStarted()
{
    if (!m_scene)
        return;
    fp::PhysicsWorldSettings settings;
    settings.gravity = m_settings.gravity;
    settings.maxBodies = 4096;
    settings.maxBodyPairs = 4096;
    settings.maxContactConstraints = 2048;
    ApplyGroupMasks(m_settings, settings);
    core::IAllocator& allocator = core::DefaultAllocator();
    fp::PhysicsWorld* created = allocator.New<fp::PhysicsWorld>(allocator, settings);
    // A failed allocation leaves everything as it was, including a world from an earlier start.
    if (!created)
        return;
    // The old world goes only once the new one exists.
    core::UniquePtr<fp::PhysicsWorld> old = static_cast<core::UniquePtr<fp::PhysicsWorld>&&>(m_world);
    m_world = core::UniquePtr<fp::PhysicsWorld>(created, &allocator);
    // The table is looked up by joint id, and the ids of the new world have nothing to do with the
    // entries made for the old one.
    m_jointBodies.Clear();
    m_pendingBodies.Clear();
    m_pendingSources.Clear(); // every source is asked anew for the new world
    if (m_settings.collisionSteps > kMaxCollisionSteps)
        core::Logf(LogLevel::Warning, u8"Physics", u8"collisionSteps {} is above {}: the world steps {} times a step",
                   m_settings.collisionSteps, kMaxCollisionSteps, kMaxCollisionSteps);
    BuildBodies();
    BuildStaticCapsules();
    // Has to follow BuildBodies, because a joint is described by the ids of bodies that exist. If
    // its own or its target's body still waits for a shape, the joint is left out without a
    // warning and ReconcileActiveState makes it in a later fixed step.
    BuildJoints();
    BuildCharacters();
    old.Reset();
}

// A contact listener may call this in the middle of a fixed step. Emptying m_events ends the loop
// in DispatchContacts, and the null world makes OnFixedUpdate return right after it.
void PhysicsSceneSystem::OnSceneStopped()
{
    // The ids are wiped rather than destroyed one by one, since what they name goes with the
    // world. Left in place they would still look valid and be used against the next world.
    if (m_scene)
    {
        if (RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>())
            for (RigidBodyComponent& body : bodies->Components())
            {
                body.body = fp::BodyId{};
                body.pendingImpulse = Float3{};
                body.wasActive = false;
            }
        if (JointComponentManager* joints = m_scene->GetSystem<JointComponentManager>())
            for (JointComponent& joint : joints->Components())
            {
                joint.joint = fp::JointId{};
                joint.wasActive = false;
            }
        if (CharacterComponentManager* characters = m_scene->GetSystem<CharacterComponentManager>())
            for (CharacterComponent& character : characters->Components())
            {
                character.character = fp::CharacterId{};
                character.wasActive = false;
            }
    }
    m_events.Clear();
    m_pendingSources.Clear();
    m_pendingBodies.Clear();
    m_jointBodies.Clear();
    // The next start gets the full waiting time and a warning of its own.
    m_retrySeconds = 0.0f;
    m_retryWarned = false;
    m_world.Reset();
}

void PhysicsSceneSystem::BuildBodies()
{
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    if (!bodies)
        return;
    // Indexed: creation reads other components, never adds or removes one.
    for (uint64_t i = 0; i < bodies->Components().Size(); ++i)
    {
        RigidBodyComponent& body = bodies->Components()[i];
        const fs::EntityHandle entity = bodies->OwnerHandles()[i];
        // An entity that is inactive now gets no body. ReconcileActiveState compares against this
        // flag later and creates the body when the entity turns active.
        body.wasActive = m_scene->IsEffectivelyActive(entity);
        if (body.wasActive)
            CreateBodyForEntity(body, entity);
    }
}

void PhysicsSceneSystem::BuildStaticCapsules()
{
    // Systems that offer no colliders answer null and are passed over.
    for (fs::SceneSystem* system : m_scene->Systems())
        if (fs::IStaticColliderSource* source = system->AsStaticColliderSource())
            CollectCapsules(*source);
}

void PhysicsSceneSystem::CollectCapsules(fs::IStaticColliderSource& source)
{
    core::Array<fs::StaticCapsule> capsules;
    // False means not ready: whatever was collected is dropped and the source is asked again by
    // RetryStaticCapsules. True is final, even with an empty list, and the source is not asked
    // again until the next start.
    if (!source.CollectStaticCapsules(*m_scene, capsules))
    {
        m_pendingSources.PushBack(&source);
        return;
    }
    CreateCapsuleBodies(capsules);
}

void PhysicsSceneSystem::BuildJoints()
{
    JointComponentManager* joints = m_scene->GetSystem<JointComponentManager>();
    if (!joints || !m_scene->GetSystem<RigidBodyComponentManager>())
        return;
    for (uint64_t i = 0; i < joints->Components().Size(); ++i)
    {
        JointComponent& joint = joints->Components()[i];
        const fs::EntityHandle entity = joints->OwnerHandles()[i];
        // Failures are logged in this pass only. ReconcileActiveState tries missing joints again
        // at each fixed step and passes false, or one bad joint would fill the log.
        joint.wasActive = m_scene->IsEffectivelyActive(entity);
        if (joint.wasActive)
            CreateJointForEntity(joint, entity, true);
    }
}

void PhysicsSceneSystem::BuildCharacters()
{
    CharacterComponentManager* characters = m_scene->GetSystem<CharacterComponentManager>();
    if (!characters)
        return;
    for (uint64_t i = 0; i < characters->Components().Size(); ++i)
    {
        CharacterComponent& character = characters->Components()[i];
        const fs::EntityHandle entity = characters->OwnerHandles()[i];
        character.wasActive = m_scene->IsEffectivelyActive(entity);
        if (character.wasActive)
            CreateCharacterForEntity(character, entity);
    }
}

// --- creation -----------------------------------------------------------------------------------

void PhysicsSceneSystem::CreateBodyForEntity(RigidBodyComponent& body, fs::EntityHandle entity)
{
    if (!m_world)
        return;
    if (BodyShapePending(body))
    {
        // Built on the first fixed step that finds the shape loaded (or failed, and says so then).
        for (const fs::EntityHandle& waiting : m_pendingBodies)
            if (waiting == entity)
                return;
        // The search above keeps each entity to one entry. OnEntityDestroyed relies on that when
        // it stops at the first match.
        m_pendingBodies.PushBack(entity);
        return;
    }
    fp::BodyDesc desc = DefaultBodyDesc();
    // Shares the scope of desc, so that whatever DescribeBody puts into it is still alive when
    // CreateBody reads the description.
    HeightSampleStore store;
    if (!DescribeBody(*m_scene, body, entity, desc, store))
        return;
    body.body = m_world->CreateBody(desc);
    // Both poses start at the spawn pose. Otherwise the first interpolated frames would sweep the
    // entity in from wherever the old values pointed.
    body.prevPosition = body.currPosition = desc.position;
    body.prevRotation = body.currRotation = desc.rotation;
    // A refused body is not queued for another try. It stays absent until the entity is turned off
    // and on again or the scene is restarted.
    if (!body.body.IsValid())
    {
        core::Logf(LogLevel::Warning, u8"Physics", u8"body creation failed for '{}': {}",
                   core::StringView(EntityName(*m_scene, entity)), m_world->LastBodyRefusal());
        return;
    }
    // An impulse given before the body existed is applied once and then cleared. It gets this far
    // only if the body is made before ReconcileActiveState next clears the impulses of components
    // without one.
    if (!(body.pendingImpulse == Float3{}))
    {
        m_world->AddImpulse(body.body, body.pendingImpulse);
        body.pendingImpulse = Float3{};
    }
}

// Works in three passes: measure the ground covered, give each usable capsule a sort key made of
// cell and collision group, then turn each run of equal keys into one static body. m_world must
// exist; the callers run only once it does.
void PhysicsSceneSystem::CreateCapsuleBodies(core::Span<const fs::StaticCapsule> capsules)
{
    // Written so that a NaN radius makes no collider either; sources read content, so a capsule
    // that is not finite is left out too.
    auto usable = [](const fs::StaticCapsule& capsule) {
        return capsule.radius > 0.0f && std::isfinite(capsule.radius) && std::isfinite(capsule.height) &&
               FiniteFloat3(capsule.basePosition);
    };
    // The capsules of one cell and collision group make one static body, so that the body count
    // follows the ground covered rather than the plants on it: the cells are kTrunkCell metres
    // wide, or wider, so that no side has more than kTrunkCellsPerSide of them.
    double minX = 0.0, minZ = 0.0, maxX = 0.0, maxZ = 0.0;
    // The first usable capsule sets the bounds. Starting from the zeros instead would stretch the
    // grid of a distant patch all the way back to the origin.
    bool any = false;
    for (const fs::StaticCapsule& capsule : capsules)
    {
        if (!usable(capsule))
            continue;
        const double x = capsule.basePosition.x, z = capsule.basePosition.z;
        minX = any ? std::min(minX, x) : x;
        maxX = any ? std::max(maxX, x) : x;
        minZ = any ? std::min(minZ, z) : z;
        maxZ = any ? std::max(maxZ, z) : z;
        any = true;
    }
    if (!any)
        return;
    // For ground of 1000 by 300 the quotients are 31.25 and 9.375, so the cell stays 64, with 15 +
    // 1 = 16 columns and 4 + 1 = 5 rows. Ground 6400 wide gives cells of 200. The cell is never
    // below 64, so the divisions hold even when all capsules stand on one spot.
    const double cell = std::max({kTrunkCell, (maxX - minX) / kTrunkCellsPerSide, (maxZ - minZ) / kTrunkCellsPerSide});
    const uint64_t columns = uint64_t((maxX - minX) / cell) + 1;
    const uint64_t rows = uint64_t((maxZ - minZ) / cell) + 1;
    // (cell and group, capsule index), sorted: each run of one key is one body.
    core::Array<std::pair<uint64_t, uint64_t>> order;
    order.Reserve(capsules.Size());
    for (uint64_t i = 0; i < capsules.Size(); ++i)
    {
        const fs::StaticCapsule& capsule = capsules[i];
        if (!usable(capsule))
            continue;
        // Measured from the minimum, so the index cannot be negative. The limit keeps a capsule on
        // the far edge inside the last column, as an index beyond it would share a key with the
        // next row.
        const uint64_t column = std::min(uint64_t((double(capsule.basePosition.x) - minX) / cell), columns - 1);
        const uint64_t row = std::min(uint64_t((double(capsule.basePosition.z) - minZ) / cell), rows - 1);
        // The low five bits hold the collision group and the cell number sits above them. With 16
        // columns, row 2, column 3 and group 5 the key is (35 << 5) | 5 = 1125. Only the low five
        // bits of userValue count, so 37 lands in group 5 as well.
        order.PushBack({((row * columns + column) << 5) | (capsule.userValue & 31u), i});
    }
    // Pairs compare by key and then by index, so the shapes of a body follow the order of the
    // input and the same input gives the same bodies.
    std::sort(order.begin(), order.end());

    // One description serves all the bodies: the loop replaces position, group and shapes, and the
    // rest stays as set here.
    fp::BodyDesc desc = DefaultBodyDesc();
    desc.motion = MotionKind::Static;
    desc.layer = PhysicsLayer::Static;
    desc.rotation = Quaternion::Identity;
    desc.userData = kCapsuleUserData;
    for (uint64_t first = 0; first < order.Size();)
    {
        const uint64_t key = order[first].first;
        uint64_t end = first;
        Float3 low = capsules[order[first].second].basePosition, high = low;
        // The first entry matches its own key, so end moves at least one past first and the outer
        // loop always advances.
        for (; end < order.Size() && order[end].first == key; ++end)
        {
            const Float3 p = capsules[order[end].second].basePosition;
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
        // The middle of the box around the trunks' bases. Shape positions are relative to the
        // body, so each one has this subtracted below.
        desc.position = (low + high) * 0.5f;
        // Takes the group back out of the key; all the capsules of the run share it.
        desc.collisionGroup = uint8_t(key & 31u);
        desc.shapes.Clear();
        desc.shapes.Reserve(end - first);
        for (uint64_t i = first; i < end; ++i)
        {
            const fs::StaticCapsule& capsule = capsules[order[i].second];
            // Height counts the round ends. Height 5 with radius 0.5 leaves a cylinder of 4, so
            // halfHeight is 2. Height 0.6 with the same radius would give -0.4, which becomes 0,
            // and the shape turns into a sphere that stands 1.0 tall.
            const float cylinder = std::fmax(0.0f, capsule.height - 2.0f * capsule.radius);
            fp::ShapeDesc& shape = desc.shapes.EmplaceBack();
            shape.kind = cylinder > 0.0f ? ShapeKind::Capsule : ShapeKind::Sphere;
            shape.radius = capsule.radius;
            shape.halfHeight = cylinder / 2.0f;
            // basePosition is the lowest point, while a shape is placed by its centre: for height
            // 5 and radius 0.5 that is 0.5 + 2 = 2.5 above the base.
            shape.position = capsule.basePosition + Float3(0.0f, capsule.radius + cylinder / 2.0f, 0.0f) - desc.position;
        }
        // A refusal costs only this run of trunks and the loop goes on with the next. Their source
        // has already answered, so they are not tried again before the next start.
        if (!m_world->CreateBody(desc).IsValid())
            core::Logf(LogLevel::Warning, u8"Physics", u8"{} vegetation trunk(s) around ({}, {}) are not solid: {}",
                       end - first, desc.position.x, desc.position.z, m_world->LastBodyRefusal());
        first = end;
    }
}

// Finds the nearest ancestor whose body exists, passing over those without one, and gives an
// invalid id if there is none. The caller must have checked the scene and the body manager. The
// step budget of entity count plus one ends the walk even if the parent links form a loop.
fp::BodyId PhysicsSceneSystem::AncestorBody(fs::EntityHandle entity) const
{
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    uint64_t steps = uint64_t(m_scene->EntityCount()) + 1;
    for (fs::EntityHandle at = m_scene->GetParent(entity); !at.IsNull() && steps > 0;
         at = m_scene->GetParent(at), --steps)
        if (const RigidBodyComponent* body = bodies->Get(at); body && body->body.IsValid())
            return body->body;
    return fp::BodyId{};
}

void PhysicsSceneSystem::CreateJointForEntity(JointComponent& joint, fs::EntityHandle entity, bool logFailures)
{
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    if (!bodies || !m_world)
        return;
    const RigidBodyComponent* own = bodies->Get(entity);
    if (!own)
    {
        if (logFailures)
            core::Logf(LogLevel::Warning, u8"Physics", u8"'{}': joint needs a rigid body on its entity",
                       core::StringView(EntityName(*m_scene, entity)));
        return;
    }
    // Unlike a missing component, a body that does not exist yet may only be waiting for its shape
    // or be switched off. That is no mistake in the content, so it passes without a warning and
    // the joint is tried again later.
    if (!own->body.IsValid())
        return;
    fp::BodyId second;
    // Without a named target the joint ties to the nearest ancestor's body; bodyB is an invalid id
    // when no ancestor has one.
    if (joint.targetEntity.IsNil())
        second = AncestorBody(entity);
    else
    {
        const fs::EntityHandle target = m_scene->FindEntity(joint.targetEntity.Id());
        const RigidBodyComponent* targetBody = target.IsNull() ? nullptr : bodies->Get(target);
        if (!targetBody)
        {
            if (logFailures)
                core::Logf(LogLevel::Warning, u8"Physics",
                           u8"'{}': joint target entity has no rigid body - joint skipped",
                           core::StringView(EntityName(*m_scene, entity)));
            return;
        }
        if (!targetBody->body.IsValid())
            return;
        second = targetBody->body;
    }

    // Anchor and axis are worked out in world space from the pose at this moment, so the entity
    // has to stand where the joint should hold it when the joint is made.
    const core::Float4x4 world = m_scene->GetWorldMatrix(entity);
    fp::JointDesc desc;
    desc.kind = joint.kind;
    desc.bodyA = own->body;
    desc.bodyB = second;
    desc.anchor = TransformPoint(world, joint.localAnchor);
    Float3 position, scale;
    Quaternion rotation;
    // Only the rotation is applied, so that a scaled entity does not change the length of the
    // axis. If the matrix cannot be decomposed, the local axis is used as it is.
    desc.axis = core::Decompose(world, position, rotation, scale) ? core::RotateVector(rotation, joint.localAxis)
                                                                  : joint.localAxis;
    desc.limitMin = joint.limitMin;
    desc.limitMax = joint.limitMax;
    desc.minDistance = joint.minDistance;
    desc.maxDistance = joint.maxDistance;
    desc.motorEnabled = joint.motorEnabled;
    desc.motorTargetVelocity = joint.motorTargetVelocity;
    desc.motorLimit = joint.motorLimit;
    joint.joint = m_world->CreateJoint(desc);
    if (!joint.joint.IsValid())
    {
        if (logFailures)
            core::Logf(LogLevel::Warning, u8"Physics", u8"'{}': joint creation failed",
                       core::StringView(EntityName(*m_scene, entity)));
        return;
    }
    // Keeps the table indexable by the joint id: the first joint with value 3 grows an empty table
    // to four entries. A reused value overwrites the old pair.
    while (m_jointBodies.Size() <= joint.joint.value)
        m_jointBodies.EmplaceBack();
    m_jointBodies[joint.joint.value] = JointBodies{desc.bodyA, desc.bodyB};
}

bool PhysicsSceneSystem::JointTargetReady(JointComponent& joint)
{
    if (joint.targetEntity.IsNil())
        return true;
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    const fs::EntityHandle target = m_scene->FindEntity(joint.targetEntity.Id());
    if (target.IsNull() || !bodies || !m_scene->IsEffectivelyActive(target))
        return false;
    const RigidBodyComponent* body = bodies->Get(target);
    return body && body->body.IsValid();
}

void PhysicsSceneSystem::CreateCharacterForEntity(CharacterComponent& c, fs::EntityHandle entity)
{
    if (!m_world)
        return;
    Float3 position, scale;
    Quaternion rotation;
    // An entity whose world matrix cannot be decomposed gets no character, and the next try comes
    // only when it is turned off and on or the scene restarts.
    if (!core::Decompose(m_scene->GetWorldMatrix(entity), position, rotation, scale))
        return;
    fp::CharacterDesc desc;
    desc.radius = c.radius;
    desc.halfHeight = c.halfHeight;
    desc.maxSlopeDegrees = c.maxSlopeDegrees;
    desc.mass = c.mass;
    desc.maxStrength = c.maxStrength;
    desc.stepUp = c.stepUp;
    desc.stepDown = c.stepDown;
    desc.position = position;
    desc.userData = EntityUserData(entity);
    c.character = m_world->CreateCharacter(desc);
    c.groundState = 3;
    // Equal positions keep ApplyInterpolation from sweeping the entity in from an older place.
    c.previousPosition = c.position = position;
    // Requests left from before this character existed are dropped, so that it does not launch,
    // teleport or walk off in its first step.
    c.launchPending = false;
    c.teleportPending = false;
    c.moveVelocity = Float3{};
    c.jumpSpeed = 0.0f;
}

// --- destruction --------------------------------------------------------------------------------

void PhysicsSceneSystem::DestroyBodyOf(RigidBodyComponent& body)
{
    if (!body.body.IsValid())
        return;
    // The component's id is cleared before the world is touched, so a copy is needed both to
    // destroy the body and to find the joints tied to it.
    const fp::BodyId gone = body.body;
    body.body = fp::BodyId{};
    if (!m_world)
        return;
    m_world->DestroyBody(gone);
    // Joint slots are reused: an id the world has freed must not name the next joint.
    JointComponentManager* joints = m_scene ? m_scene->GetSystem<JointComponentManager>() : nullptr;
    if (!joints)
        return;
    // The world has freed these joints together with the body, so their ids are only cleared and
    // DestroyJoint is not called. When body B goes, the joint component on A loses its id here,
    // and ReconcileActiveState makes a new joint once B is back.
    for (JointComponent& joint : joints->Components())
        if (joint.joint.IsValid() && joint.joint.value < m_jointBodies.Size())
        {
            const JointBodies& tied = m_jointBodies[joint.joint.value];
            if (tied.a == gone || tied.b == gone)
                joint.joint = fp::JointId{};
        }
}

// The entry in m_jointBodies stays behind. It is read only through a valid joint id, and the next
// joint with the same value overwrites it.
void PhysicsSceneSystem::DestroyJointOf(JointComponent& joint)
{
    if (!joint.joint.IsValid())
        return;
    if (m_world)
        m_world->DestroyJoint(joint.joint);
    joint.joint = fp::JointId{};
}

// The entity may remain in m_pendingBodies after this; RetryPendingBodies drops it when it finds
// no component.
void PhysicsSceneSystem::ForgetBody(RigidBodyComponent& body)
{
    DestroyBodyOf(body);
    body.pendingImpulse = Float3{};
}

void PhysicsSceneSystem::ForgetJoint(JointComponent& joint) { DestroyJointOf(joint); }

void PhysicsSceneSystem::ForgetCharacter(CharacterComponent& character)
{
    if (!character.character.IsValid())
        return;
    if (m_world)
        m_world->DestroyCharacter(character.character);
    character.character = fp::CharacterId{};
}

// Each Forget call clears the id it destroys and does nothing on an invalid one, so a hook and
// this method can both run for a component without destroying twice.
void PhysicsSceneSystem::OnEntityDestroyed(fs::EntityHandle entity)
{
    if (!m_scene)
        return;
    // The managers' hooks normally got there first; this covers managers ordered after this system.
    if (JointComponentManager* joints = m_scene->GetSystem<JointComponentManager>())
        if (JointComponent* joint = joints->Get(entity))
            ForgetJoint(*joint);
    if (RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>())
        if (RigidBodyComponent* body = bodies->Get(entity))
            ForgetBody(*body);
    if (CharacterComponentManager* characters = m_scene->GetSystem<CharacterComponentManager>())
        if (CharacterComponent* character = characters->Get(entity))
            ForgetCharacter(*character);
    for (uint64_t i = 0; i < m_pendingBodies.Size(); ++i)
        if (m_pendingBodies[i] == entity)
        {
            // The last entry fills the gap, since the order of waiting does not matter.
            m_pendingBodies[i] = m_pendingBodies[m_pendingBodies.Size() - 1];
            m_pendingBodies.PopBack();
            break;
        }
}

// --- the fixed step -----------------------------------------------------------------------------

void PhysicsSceneSystem::OnFixedUpdate(float dt)
{
    if (!m_world || !m_scene)
        return;
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    // Without a body manager the world is not stepped at all, so characters stand still too.
    if (!bodies)
        return;
    // The retries come before the reconcile for two reasons: a body made here can get its joints
    // in the same step, and an impulse waiting for that body is applied before the reconcile would
    // clear it.
    RetryStaticCapsules(dt);
    RetryPendingBodies();
    ReconcileActiveState();

    // For kinematic bodies the entity leads and the body follows, the reverse of the dynamic
    // bodies at the end. The poses go in before Step so that this step already works with them.
    for (uint64_t i = 0; i < bodies->Components().Size(); ++i)
    {
        RigidBodyComponent& body = bodies->Components()[i];
        if (!body.body.IsValid() || body.motion != MotionKind::Kinematic)
            continue;
        Float3 position, scale;
        Quaternion rotation;
        if (core::Decompose(m_scene->GetWorldMatrix(bodies->OwnerHandles()[i]), position, rotation, scale))
            m_world->MoveKinematic(body.body, position, rotation, dt);
    }
    // The switch and the target velocity are sent at each step, so a change on the component takes
    // effect in the next one. Limits, distances and the motor limit are read when the joint is
    // created.
    if (JointComponentManager* joints = m_scene->GetSystem<JointComponentManager>())
        for (JointComponent& joint : joints->Components())
            if (joint.joint.IsValid())
                m_world->SetJointMotor(joint.joint, joint.motorEnabled, joint.motorTargetVelocity);

    m_world->Step(dt, CollisionStepsOf(m_settings));

    // Characters move before the drain, so that the triggers they enter or leave in this step reach
    // the listeners with the bodies' contacts of the same step.
    if (CharacterComponentManager* characters = m_scene->GetSystem<CharacterComponentManager>())
        for (CharacterComponent& character : characters->Components())
            if (character.character.IsValid())
                StepCharacter(*m_world, character, dt);

    // Emptied first, so that no contact of the previous step is dispatched again.
    m_events.Clear();
    m_world->DrainContacts(m_events);
    DispatchContacts();

    // A listener may have stopped the scene or removed components.
    if (!m_world)
        return;
    // Looked up again because listener code has run since the first lookup.
    bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    if (!bodies)
        return;
    for (RigidBodyComponent& body : bodies->Components())
    {
        if (!body.body.IsValid() || body.motion != MotionKind::Dynamic)
            continue;
        // The old current pose becomes the previous one before the world overwrites it. A body
        // that moves from x = 1.0 to 1.2 ends with the pair 1.0 and 1.2, which ApplyInterpolation
        // blends.
        body.prevPosition = body.currPosition;
        body.prevRotation = body.currRotation;
        m_world->GetBodyTransform(body.body, body.currPosition, body.currRotation);
    }
}

void PhysicsSceneSystem::RetryStaticCapsules(float dt)
{
    if (m_pendingSources.Size() == 0)
        return;
    // The list is moved out first because CollectCapsules puts a source that is still not ready
    // back into m_pendingSources, which must not grow while it is being walked.
    core::Array<fs::IStaticColliderSource*> sources = static_cast<core::Array<fs::IStaticColliderSource*>&&>(
        m_pendingSources);
    m_pendingSources.Clear();
    for (fs::IStaticColliderSource* source : sources)
        CollectCapsules(*source);
    // Time adds up only while some source is waiting, because of the early return above. At 60
    // steps a second the warning comes after about 300 such steps, and once only until the scene
    // stops.
    m_retrySeconds += dt;
    if (m_pendingSources.Size() > 0 && m_retrySeconds > kPendingWarnSeconds && !m_retryWarned)
    {
        m_retryWarned = true;
        core::Logf(LogLevel::Warning, u8"Physics",
                   u8"{} static collider source(s) still not ready after 5 s: their content is not solid until it is",
                   m_pendingSources.Size());
    }
}

void PhysicsSceneSystem::RetryPendingBodies()
{
    if (m_pendingBodies.Size() == 0)
        return;
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    // Moved out for the same reason as the sources: CreateBodyForEntity queues an entity again if
    // its shape is still loading.
    core::Array<fs::EntityHandle> waiting = static_cast<core::Array<fs::EntityHandle>&&>(m_pendingBodies);
    m_pendingBodies.Clear();
    for (const fs::EntityHandle entity : waiting)
    {
        RigidBodyComponent* body = bodies ? bodies->Get(entity) : nullptr;
        // Turned off meanwhile: turning it on again asks anew.
        if (!body || body->body.IsValid() || !m_scene->IsEffectivelyActive(entity))
            continue;
        CreateBodyForEntity(*body, entity);
    }
}

// Brings the ids in line with which entities are effectively active. Joints go first, so that one
// whose entity or named target was turned off is destroyed while its bodies still exist. The price
// is that a body made in the loop after them gets its joints one fixed step later.
void PhysicsSceneSystem::ReconcileActiveState()
{
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    if (JointComponentManager* joints = m_scene->GetSystem<JointComponentManager>())
        for (uint64_t i = 0; i < joints->Components().Size(); ++i)
        {
            JointComponent& joint = joints->Components()[i];
            const fs::EntityHandle entity = joints->OwnerHandles()[i];
            // For joints the flag is only a record. What happens next depends on whether the ids
            // are valid, so a missing joint is tried at each step and not just when the entity
            // changes state.
            joint.wasActive = m_scene->IsEffectivelyActive(entity);
            if (!joint.wasActive)
            {
                DestroyJointOf(joint);
                continue;
            }
            if (joint.targetEntity.IsNil())
            {
                if (!joint.joint.IsValid())
                    CreateJointForEntity(joint, entity, false);
                continue;
            }
            const fs::EntityHandle target = m_scene->FindEntity(joint.targetEntity.Id());
            const RigidBodyComponent* targetBody =
                bodies && m_scene->IsEffectivelyActive(target) ? bodies->Get(target) : nullptr;
            if (!targetBody)
            {
                DestroyJointOf(joint);
                continue;
            }
            // Equal means nothing to do: either both exist, or both are missing and the joint
            // waits. A joint without its target body is destroyed, and a target body without its
            // joint gets one.
            if (targetBody->body.IsValid() == joint.joint.IsValid())
                continue;
            if (joint.joint.IsValid())
                DestroyJointOf(joint);
            else
                CreateJointForEntity(joint, entity, false);
        }

    if (bodies)
        for (uint64_t i = 0; i < bodies->Components().Size(); ++i)
        {
            RigidBodyComponent& body = bodies->Components()[i];
            const fs::EntityHandle entity = bodies->OwnerHandles()[i];
            const bool active = m_scene->IsEffectivelyActive(entity);
            // Bodies act on a change of state only, so one that the world refused is not tried
            // again at each step. While an active component has no body its impulse is cleared
            // here, so that pushes do not pile up and fire at once when the body appears.
            if (active != body.wasActive)
            {
                body.wasActive = active;
                if (active)
                {
                    if (!body.body.IsValid())
                        CreateBodyForEntity(body, entity);
                }
                else
                {
                    DestroyBodyOf(body);
                    body.pendingImpulse = Float3{};
                }
            }
            else if (!body.body.IsValid())
                body.pendingImpulse = Float3{};
        }

    if (CharacterComponentManager* characters = m_scene->GetSystem<CharacterComponentManager>())
        for (uint64_t i = 0; i < characters->Components().Size(); ++i)
        {
            CharacterComponent& character = characters->Components()[i];
            const fs::EntityHandle entity = characters->OwnerHandles()[i];
            const bool active = m_scene->IsEffectivelyActive(entity);
            // As with bodies, only a change counts, so a failed creation is not repeated while the
            // entity stays active.
            if (active == character.wasActive)
                continue;
            character.wasActive = active;
            if (active && !character.character.IsValid())
                CreateCharacterForEntity(character, entity);
            else if (!active)
                ForgetCharacter(character);
        }
}

void PhysicsSceneSystem::DispatchContacts()
{
    if (!m_listeners || m_listeners->Size() == 0 || !m_scene || m_events.Size() == 0)
        return;
    // By index, re-reading the sizes: a listener may stop the scene (which empties the events).
    for (uint64_t i = 0; i < m_events.Size(); ++i)
    {
        // A copy, since a listener that stops the scene empties m_events while this contact is
        // still being handed out.
        const fp::ContactEvent event = m_events[i];
        EntityContact contact;
        contact.kind = event.kind;
        contact.scene = m_scene;
        contact.entityA = EntityFromUserData(event.userDataA);
        contact.entityB = EntityFromUserData(event.userDataB);
        // The entity may be gone by now, for example destroyed by a listener during an earlier
        // contact of this same loop.
        if (!m_scene->IsValid(contact.entityA))
            contact.entityA = fs::EntityHandle{};
        if (!m_scene->IsValid(contact.entityB))
            contact.entityB = fs::EntityHandle{};
        // A contact with one known side is still delivered, such as an entity against a trunk, so
        // listeners have to expect a null handle on either side.
        if (contact.entityA.IsNull() && contact.entityB.IsNull())
            continue;
        contact.point = event.point;
        contact.normal = event.normal;
        contact.approachSpeed = event.approachSpeed;
        // The list and its size are read again at each turn because OnContact may change them;
        // null entries are skipped.
        for (uint64_t l = 0; m_listeners && l < m_listeners->Size(); ++l)
            if (IContactListener* listener = (*m_listeners)[l])
                listener->OnContact(contact);
    }
}

// --- interpolation and queries ------------------------------------------------------------------

void PhysicsSceneSystem::ApplyInterpolation(float alpha)
{
    if (!m_world || !m_scene || !m_scene->SimulationEnabled())
        return;
    RigidBodyComponentManager* bodies = m_scene->GetSystem<RigidBodyComponentManager>();
    if (!bodies)
        return;
    for (uint64_t i = 0; i < bodies->Components().Size(); ++i)
    {
        const RigidBodyComponent& body = bodies->Components()[i];
        // Kinematic bodies are left out because the fixed step reads their pose from the entity;
        // writing it here would feed the body its own pose.
        if (!body.body.IsValid() || body.motion != MotionKind::Dynamic)
            continue;
        const fs::EntityHandle entity = bodies->OwnerHandles()[i];
        // Alpha 0 gives the previous step and 1 the current one: between 1.0 and 1.2, alpha 0.25
        // gives 1.05. What is shown therefore trails the world by up to one step.
        const Float3 position = body.prevPosition + (body.currPosition - body.prevPosition) * alpha;
        const Quaternion rotation = InterpolateRotation(body.prevRotation, body.currRotation, alpha);
        // Starts from the present local transform so that the entity keeps its scale, which
        // physics does not carry.
        core::Transform local = m_scene->GetLocalTransform(entity);
        const fs::EntityHandle parent = m_scene->GetParent(entity);
        if (parent.IsNull())
        {
            local.position = position;
            local.rotation = rotation;
        }
        else
        {
            const core::Transform worldPose{position, rotation, Float3(1.0f, 1.0f, 1.0f)};
            // With row vectors world = local * parent, so the local pose is the world pose times
            // the parent's inverse; the other order would be wrong for a rotated or moved parent.
            // The scale that comes out is the parent's inverse and is dropped. If the result
            // cannot be decomposed, the entity keeps its old local pose.
            const core::Float4x4 relative = worldPose.ToMatrix() * core::Inverse(m_scene->GetWorldMatrix(parent));
            Float3 p, s;
            Quaternion r;
            if (core::Decompose(relative, p, r, s))
            {
                local.position = p;
                local.rotation = r;
            }
        }
        m_scene->SetLocalTransform(entity, local);
    }
    if (CharacterComponentManager* characters = m_scene->GetSystem<CharacterComponentManager>())
        for (uint64_t i = 0; i < characters->Components().Size(); ++i)
        {
            const CharacterComponent& character = characters->Components()[i];
            if (!character.character.IsValid())
                continue;
            const fs::EntityHandle entity = characters->OwnerHandles()[i];
            // Only the position is blended; the rotation stays whatever the entity has.
            Float3 position =
                character.previousPosition + (character.position - character.previousPosition) * alpha;
            const fs::EntityHandle parent = m_scene->GetParent(entity);
            if (!parent.IsNull())
                position = TransformPoint(core::Inverse(m_scene->GetWorldMatrix(parent)), position);
            core::Transform local = m_scene->GetLocalTransform(entity);
            local.position = position;
            m_scene->SetLocalTransform(entity, local);
        }
}

bool PhysicsSceneSystem::CastRay(Float3 origin, Float3 direction, float maxDistance, uint32_t groupMask,
                                 fs::SceneRayHit& out)
{
    // Before the start and after the stop there is no world and each ray misses. On a miss out is
    // left untouched, so callers must go by the return value.
    if (!m_world)
        return false;
    fp::RayHit hit;
    if (!m_world->RayCast(origin, direction, maxDistance, hit, groupMask, true))
        return false;
    // The hit comes back as a fraction of the ray: 0.2 of a maxDistance of 50 is a distance of 10.
    out.distance = maxDistance * hit.fraction;
    out.point = hit.point;
    out.normal = hit.normal;
    return true;
}

// --- the managers' removal hooks ----------------------------------------------------------------

namespace {
// Null when there is no scene or the scene has no physics system; the hooks then have nothing to
// release.
PhysicsSceneSystem* PhysicsSystemOf(fs::Scene* scene)
{
    return scene ? scene->GetSystem<PhysicsSceneSystem>() : nullptr;
}
} // namespace

// Runs while the component can still be read, as its id is the only way from it to the body.
// Without this the body would stay in the world and go on colliding with nothing behind it.
void RigidBodyComponentManager::OnComponentDestroyed(RigidBodyComponent& component, fs::EntityHandle entity)
{
    (void)entity;
    if (PhysicsSceneSystem* system = PhysicsSystemOf(m_scene))
        system->ForgetBody(component);
}

// Releases the joint alone; the two bodies it tied stay in the world and move freely.
void JointComponentManager::OnComponentDestroyed(JointComponent& component, fs::EntityHandle entity)
{
    (void)entity;
    if (PhysicsSceneSystem* system = PhysicsSystemOf(m_scene))
        system->ForgetJoint(component);
}

// Takes the character out of the world along with its component, so that no contacts are reported
// for it afterwards.
void CharacterComponentManager::OnComponentDestroyed(CharacterComponent& component, fs::EntityHandle entity)
{
    (void)entity;
    if (PhysicsSceneSystem* system = PhysicsSystemOf(m_scene))
        system->ForgetCharacter(component);
}

} // namespace engine::physics
