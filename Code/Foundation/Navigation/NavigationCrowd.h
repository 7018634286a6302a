// NavigationCrowd: a crowd of agents steered by DetourCrowd on one NavigationMesh. This type fixes
// only what goes into Detour and what is read back; steering, corridors, the path queue and
// obstacle avoidance are DetourCrowd's, with its default avoidance settings and filters.
//
// Agents are added with collision query range radius x 12, path optimisation range radius x 30,
// separation weight 2, update flags 0x1F (anticipate turns, obstacle avoidance, separation,
// visibility and topology optimisation), obstacle avoidance set 3 and query filter 0.
//
// Binding: like NavigationMeshQuery, the crowd keeps using the Detour mesh its NavigationMesh held
// at construction and must not outlive it; the owner rebuilds it before a Load.
//
// Hostile values: agent indices are checked against the crowd's capacity before Detour sees them;
// positions and targets that are not finite (or lie beyond Detour's tile coordinates) are refused;
// agent parameters that are not finite are refused and negative ones taken as 0; an agent radius
// above kCrowdAgentRadiusLimit x the crowd's maximum agent radius is taken as that limit, since
// DetourCrowd's neighbour grid is cut for the maximum radius and its search grows with the square
// of the excess; a count above kCrowdMaxAgents (Detour keeps agent indices in 16 bits) makes the
// crowd invalid. Nothing asserts and nothing logs.
//
// Threads: main thread only; no locks.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Navigation/NavigationMesh.h"

#include <cstdint>

namespace foundation::navigation {

inline constexpr int kCrowdMaxAgents = 65535;
inline constexpr float kCrowdDefaultAgentRadius = 0.6f;
inline constexpr float kCrowdAgentRadiusLimit = 16.0f;

struct NavigationAgentParams
{
    float radius = 0.0f;
    float height = 0.0f;
    float maxSpeed = 0.0f;
    float maxAcceleration = 0.0f;
};

// Codes of NavigationAgentState::state.
inline constexpr uint8_t kAgentStateInvalid = 0; // not on the mesh
inline constexpr uint8_t kAgentStateWalking = 1;
inline constexpr uint8_t kAgentStateOffMesh = 2;
// Codes of NavigationAgentState::targetState.
inline constexpr uint8_t kAgentTargetNone = 0;
inline constexpr uint8_t kAgentTargetPending = 1; // requested, or waiting for the path queue or a path
inline constexpr uint8_t kAgentTargetValid = 2;   // a path is being followed
inline constexpr uint8_t kAgentTargetVelocity = 3;
// The request failed, or the agent stands at the end of a path that stops short of the target's
// polygon (the target cannot be reached from where it is).
inline constexpr uint8_t kAgentTargetFailed = 4;

// All zero for an index that names no active agent.
struct NavigationAgentState
{
    bool valid = false; // the agent exists and is active
    uint8_t state = 0;
    uint8_t targetState = 0;
    float desiredSpeed = 0.0f;
    int32_t corners = 0; // straight-path corners the agent steers along now
};

class NavigationCrowd
{
public:
    // Valid when the mesh holds a Detour mesh, 0 < maxAgents <= kCrowdMaxAgents and Detour's crowd
    // initialises. The maximum agent radius is maxAgentRadius when it is finite and above 0, else
    // kCrowdDefaultAgentRadius.
    NavigationCrowd(core::IAllocator& allocator, const NavigationMesh& mesh, int maxAgents, float maxAgentRadius);
    ~NavigationCrowd();
    NavigationCrowd(NavigationCrowd&& other) noexcept;
    NavigationCrowd& operator=(NavigationCrowd&& other) noexcept;
    NavigationCrowd(const NavigationCrowd&) = delete;
    NavigationCrowd& operator=(const NavigationCrowd&) = delete;

    bool IsValid() const noexcept;
    // Detour's agent index; -1 when the crowd is invalid, the position or a parameter is not
    // finite, or Detour has no free slot.
    int AddAgent(core::Float3 position, const NavigationAgentParams& params);
    // For an active agent with finite parameters: replaces radius, height, speeds and the two
    // ranges, keeps the rest of its Detour parameters.
    void SetAgentParams(int agent, const NavigationAgentParams& params);
    void RemoveAgent(int agent);
    // Requests a move to the nearest polygon point around `target`, searched within
    // kQueryHalfExtents as NavigationMeshQuery searches; false when none is found or Detour
    // refuses the request.
    bool SetTarget(int agent, core::Float3 target);
    void ClearTarget(int agent);
    // Steps the crowd by dt seconds when dt is finite and above 0.
    void Update(float dt);

    core::Float3 AgentPosition(int agent) const;
    core::Float3 AgentVelocity(int agent) const; // the actual velocity
    bool IsAgentValid(int agent) const;
    NavigationAgentState AgentState(int agent) const;

    // The Detour crowd (a dtCrowd), null when invalid; for tests and benchmarks that read Detour's
    // own records.
    void* NativeHandle() const noexcept;

private:
    struct Impl;
    void Release() noexcept;

    Impl* m_impl = nullptr;
    core::IAllocator* m_allocator = nullptr;
};

} // namespace foundation::navigation
