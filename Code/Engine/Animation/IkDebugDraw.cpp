/*
 * Turns the recorded result of a solve into lines and wire spheres. The joints arrive as one flat
 * array of points, cut into chains of equal length; chain and joints are drawn alike for each
 * kind, then the kind decides whether a target and pole or the ground under each leg is added.
 */
#include "Engine/Animation/IkDebugDraw.h"

#include "Foundation/Render/DebugDraw.h"

namespace engine::animation {

namespace {

const core::Color kChain(0.3f, 0.7f, 1.0f, 1.0f);
const core::Color kFound(0.2f, 0.9f, 0.3f, 1.0f);
const core::Color kMissed(1.0f, 0.55f, 0.1f, 1.0f);
const core::Color kPole(0.8f, 0.4f, 1.0f, 1.0f);

constexpr float kJointRadius = 0.02f;
constexpr int32_t kJointSegments = 8;
constexpr float kTargetRadius = 0.05f;
constexpr int32_t kTargetSegments = 12;
constexpr float kGroundRadius = 0.04f;
constexpr int32_t kGroundSegments = 10;
constexpr bool kOverlay = true;

} // namespace

void DrawIk(foundation::render::debug::DebugDraw& draw, const IkRuntime& runtime)
{
    const IkModifier* m = runtime.modifier.Get();
    if (!m || !m->hasResult || runtime.status != IkStatus::Active)
        return;
    // The points array is fixed; a count past it is never read.
    constexpr uint64_t kCapacity = sizeof(m->drawnPoints) / sizeof(m->drawnPoints[0]);
    const uint64_t count = m->drawnCount < kCapacity ? m->drawnCount : kCapacity;
    // With a chain length of 3, point 3 starts the second leg and gets no line from point 2. A
    // length of 0 means one chain, and testing it first keeps the modulo from dividing by zero.
    for (uint64_t i = 1; i < count; ++i)
        // Separate chains (the legs of foot IK) are not joined.
        if (m->drawnChainLength == 0 || i % m->drawnChainLength != 0)
            draw.DrawLine(m->drawnPoints[i - 1], m->drawnPoints[i], kChain, kOverlay);
    for (uint64_t i = 0; i < count; ++i)
        draw.DrawWireSphere(m->drawnPoints[i], kJointRadius, kChain, kJointSegments, kOverlay);

    if (m->kind != IkKind::Foot)
    {
        draw.DrawWireSphere(runtime.drawnTarget, kTargetRadius, m->result.reached ? kFound : kMissed, kTargetSegments,
                            kOverlay);
        if (runtime.hasDrawnPole && count >= 2)
            draw.DrawLine(m->drawnPoints[1], runtime.drawnPole, kPole, kOverlay);
        return;
    }
    const uint64_t legs = m->legs.Size() < fa::kMaxFootIkLegs ? m->legs.Size() : fa::kMaxFootIkLegs;
    // Leg j owns points 3j to 3j + 2, the last being its foot. With 5 points recorded, leg 0 is
    // drawn (2 < 5) and leg 1 is not (5 < 5 fails).
    for (uint64_t j = 0; j < legs && 3 * j + 2 < count; ++j)
    {
        const core::Float3 foot = m->drawnPoints[3 * j + 2];
        if (m->groundHit[j])
        {
            draw.DrawLine(foot, m->groundPoint[j], kFound, kOverlay);
            draw.DrawWireSphere(m->groundPoint[j], kGroundRadius, kFound, kGroundSegments, kOverlay);
        }
        else
            draw.DrawWireSphere(foot, kGroundRadius, kMissed, kGroundSegments, kOverlay);
    }
}

} // namespace engine::animation
