/*
 * Once per frame this blends the physics poses of each watched scene into its entities and, where
 * a scene asks for it, draws wireframes of its bodies and characters. The scene watch runs from
 * OnReady to OnShutdown and reports scenes through OnSystemsReady and OnDestroying, which add and
 * remove the entries that Update walks. All systems with an entry share one contact listener array
 * by pointer, so registering a listener touches only that array.
 */
#include "Engine/Physics/PhysicsSubsystem.h"

#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

#include <algorithm>

namespace engine::physics {

namespace {

using foundation::core::Color;
using foundation::core::Float3;
using foundation::core::Float4x4;
using foundation::core::Quaternion;

constexpr int32_t kDebugSegments = 24;
// Caps the half extent of the plane grid: a plane with half extent 1000 is drawn as a 50 by 50
// patch around its body.
constexpr float kPlaneDrawLimit = 25.0f;

// Treats p as a row vector with w = 1, so the translation comes from row 3 of the matrix and there
// is no perspective divide. Only affine matrices give a correct point.
Float3 DebugViewPoint(const Float4x4& m, Float3 p)
{
    return Float3(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                  p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                  p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]);
}

// The order of the tests matters: a trigger is yellow whatever its motion kind, and only dynamic
// bodies are asked whether they are awake. Static and kinematic bodies share the blue.
Color BodyDebugColour(const RigidBodyComponent& body, const fp::PhysicsWorld& world)
{
    if (body.isTrigger)
        return Color(1.0f, 0.8f, 0.2f, 1.0f);
    if (body.motion == MotionKind::Dynamic)
        return world.IsActive(body.body) ? Color(0.3f, 1.0f, 0.4f, 1.0f) : Color(0.5f, 0.6f, 0.5f, 1.0f);
    return Color(0.4f, 0.6f, 1.0f, 1.0f);
}

// Draws at the pose held by the physics world, not at the entity's interpolated transform, so the
// two can differ slightly while a body moves.
void DrawBodyDebugShape(fs::Scene& scene, fs::EntityHandle entity, const RigidBodyComponent& body,
                        const fp::PhysicsWorld& world, foundation::render::debug::DebugDraw& draw)
{
    Float3 position;
    Quaternion rotation;
    world.GetBodyTransform(body.body, position, rotation);
    Float4x4 m = foundation::core::Transform{position, rotation, Float3(1.0f, 1.0f, 1.0f)}.ToMatrix();
    const Color colour = BodyDebugColour(body, world);
    switch (body.shape)
    {
    case ShapeKind::Box:
        draw.DrawTransformedBox(-body.halfExtents, body.halfExtents, m, colour);
        break;
    case ShapeKind::Sphere:
        draw.DrawWireSphere(position, body.radius, colour, kDebugSegments);
        break;
    case ShapeKind::Capsule: {
        const float r = body.radius;
        const float h = body.halfHeight;
        draw.DrawWireSphere(position, r, colour, kDebugSegments);
        // halfHeight leaves out the round ends, so the box adds the radius: r = 0.5 and h = 1 give
        // a box from -1.5 to 1.5 along local Y.
        draw.DrawTransformedBox(Float3(-r, -(r + h), -r), Float3(r, r + h, r), m, colour);
        break;
    }
    case ShapeKind::Cooked: {
        const fp::CollisionShape* cooked = body.collisionShape.Get();
        if (!cooked)
            return;
        Float3 p, s;
        Quaternion q;
        // The body's pose has no scale, so the scale is taken from the entity's world matrix and
        // joined to the body's position and rotation. If the matrix can't be decomposed, the
        // outline is drawn at unit scale.
        if (foundation::core::Decompose(scene.GetWorldMatrix(entity), p, q, s))
            m = foundation::core::Transform{position, rotation, s}.ToMatrix();
        const core::Array<Float3>& outline = cooked->outline;
        if (outline.Size() < 3)
            return;
        // Every three points form one triangle. Seven points draw two triangles and the last point
        // is ignored.
        for (uint64_t i = 0; i + 3 <= outline.Size(); i += 3)
        {
            const Float3 a = DebugViewPoint(m, outline[i]);
            const Float3 b = DebugViewPoint(m, outline[i + 1]);
            const Float3 c = DebugViewPoint(m, outline[i + 2]);
            draw.DrawLine(a, b, colour);
            draw.DrawLine(b, c, colour);
            draw.DrawLine(c, a, colour);
        }
        break;
    }
    case ShapeKind::Plane: {
        const float e = std::min(body.planeHalfExtent, kPlaneDrawLimit);
        // Gives 21 lines in each direction on the local plane y = 0. With e = 25 they lie 2.5
        // apart.
        for (int32_t k = -10; k <= 10; ++k)
        {
            const float t = float(k) * e / 10.0f;
            draw.DrawLine(DebugViewPoint(m, Float3(-e, 0.0f, t)), DebugViewPoint(m, Float3(e, 0.0f, t)), colour);
            draw.DrawLine(DebugViewPoint(m, Float3(t, 0.0f, -e)), DebugViewPoint(m, Float3(t, 0.0f, e)), colour);
        }
        break;
    }
    case ShapeKind::Heightfield: {
        const fh::Heightfield* field = body.heightfield.Get();
        if (!field)
            return;
        const foundation::core::Float2 w = field->WorldSize();
        draw.DrawTransformedBox(Float3(-w.x / 2.0f, field->MinY(), -w.y / 2.0f),
                                Float3(w.x / 2.0f, field->MaxY(), w.y / 2.0f), m, colour);
        break;
    }
    default:
        break;
    }
}

} // namespace

void DrawPhysicsDebugView(fs::Scene& scene, PhysicsSceneSystem& system, foundation::render::debug::DebugDraw& draw)
{
    const fp::PhysicsWorld* world = system.World();
    RigidBodyComponentManager* bodies = scene.GetSystem<RigidBodyComponentManager>();
    if (!world || !bodies)
        return;
    for (uint64_t i = 0; i < bodies->Components().Size(); ++i)
    {
        const RigidBodyComponent& body = bodies->Components()[i];
        // A component whose body is not built, for example because its shape is still loading, has
        // an invalid id and is skipped.
        if (body.body.IsValid())
            DrawBodyDebugShape(scene, bodies->OwnerHandles()[i], body, *world, draw);
    }
    CharacterComponentManager* characters = scene.GetSystem<CharacterComponentManager>();
    if (!characters)
        return;
    for (uint64_t i = 0; i < characters->Components().Size(); ++i)
    {
        const CharacterComponent& character = characters->Components()[i];
        if (!character.character.IsValid())
            continue;
        const Float3 p = world->CharacterPosition(character.character);
        const Color colour = character.groundState == 0 ? Color(0.2f, 0.9f, 0.9f, 1.0f) : Color(0.9f, 0.5f, 0.9f, 1.0f);
        // The spheres sit at the ends of the straight part: radius 0.3 and halfHeight 0.6 reach
        // 0.9 above and below the centre. The offset is along world Y, so the capsule is always
        // drawn upright.
        const Float3 up(0.0f, character.halfHeight, 0.0f);
        draw.DrawWireSphere(p + up, character.radius, colour, kDebugSegments);
        draw.DrawWireSphere(p - up, character.radius, colour, kDebugSegments);
        draw.DrawWireBoxCenter(p, Float3(character.radius, character.halfHeight, character.radius), colour);
    }
}

// Stops the watch even if OnShutdown never ran; after a normal shutdown this is a second Stop.
PhysicsSubsystem::~PhysicsSubsystem()
{
    Unwatch();
}

int32_t PhysicsSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kPhysics;
}

void PhysicsSubsystem::OnInit()
{
    RegisterPhysicsComponentReflection();
}

void PhysicsSubsystem::OnReady()
{
    m_sceneWatch.Start(GetContext(), this);
}

void PhysicsSubsystem::Unwatch()
{
    m_sceneWatch.Stop();
}

void PhysicsSubsystem::OnShutdown()
{
    Unwatch();
}

// dt is unused because the blend factor comes from each scene's own FixedAlpha. Without a render
// subsystem the poses are still written and only the drawing is left out.
void PhysicsSubsystem::Update(float dt)
{
    (void)dt;
    foundation::runtime::Context* context = GetContext();
    if (!context)
        return;
    engine::render::RenderSubsystem* render = context->GetSubsystem<engine::render::RenderSubsystem>();
    for (const SceneEntry& entry : m_scenes)
    {
        entry.system->ApplyInterpolation(entry.scene->FixedAlpha());
        if (render && entry.system->Settings().debugDraw)
            DrawPhysicsDebugView(*entry.scene, *entry.system, render->DebugScene(*entry.scene));
    }
}

// A scene without a physics system gets no entry. The entry holds plain pointers, which must stay
// valid until OnDestroying removes it.
void PhysicsSubsystem::OnSystemsReady(fs::Scene& scene)
{
    PhysicsSceneSystem* system = scene.GetSystem<PhysicsSceneSystem>();
    if (!system)
        return;
    system->SetContactListeners(&m_listeners);
    m_scenes.PushBack(SceneEntry{&scene, system});
}

void PhysicsSubsystem::OnDestroying(fs::Scene& scene)
{
    for (uint64_t i = 0; i < m_scenes.Size(); ++i)
    {
        if (m_scenes[i].scene != &scene)
            continue;
        // Detached while the system still exists, so contacts it might still dispatch reach
        // nobody.
        m_scenes[i].system->SetContactListeners(nullptr);
        m_scenes.RemoveAt(i);
        return;
    }
}

// Keeping entries unique means a listener hears each contact once and a single unregister is
// enough to remove it.
void PhysicsSubsystem::RegisterContactListener(IContactListener* listener)
{
    if (!listener)
        return;
    for (IContactListener* known : m_listeners)
        if (known == listener)
            return;
    m_listeners.PushBack(listener);
}

void PhysicsSubsystem::UnregisterContactListener(IContactListener* listener)
{
    for (uint64_t i = 0; i < m_listeners.Size(); ++i)
    {
        if (m_listeners[i] != listener)
            continue;
        m_listeners.RemoveAt(i);
        return;
    }
}

} // namespace engine::physics
