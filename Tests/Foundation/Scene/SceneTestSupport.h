// Shared helpers of the scene tests: a scene on the default allocator, a system that records the
// hooks it hears, and matrix comparison.
#pragma once

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Scene/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace scenetest {

using foundation::core::DefaultAllocator;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;

// Appends one line per hook to a shared journal, prefixed with its label.
class RecordingSystem : public foundation::scene::SceneSystem
{
public:
    // The journal is kept by reference and can be shared between systems, which gives one common
    // order of events; it must outlive the system. The order and the simulation flag are simply
    // handed back to the scene through the overrides.
    RecordingSystem(std::vector<std::string>& journal, std::string label, int32_t order = 0, bool simulationOnly = false)
        : m_journal(journal), m_label(std::move(label)), m_order(order), m_simulationOnly(simulationOnly)
    {
    }

    void OnSceneCreate(Scene& scene) override
    {
        // Kept because OnEntityDestroyed receives just a handle and needs the scene to look up the
        // name.
        m_scene = &scene;
        Note("create");
    }
    void OnSceneStarted() override { Note("started"); }
    void OnSceneStopped() override { Note("stopped"); }
    void OnEntityDestroyed(EntityHandle entity) override
    {
        // The name is read inside the hook, so the scene must call it while the entity's name can
        // still be looked up.
        Note("destroyed " + std::string(reinterpret_cast<const char*>(m_scene->GetEntityName(entity).Data()),
                                        m_scene->GetEntityName(entity).Size()));
    }
    void OnEntityActiveChanged(EntityHandle, bool active) override { Note(active ? "active" : "inactive"); }
    void OnUpdate(foundation::scene::ScenePhase phase, float) override
    {
        // Phases are written as numbers, so renumbering ScenePhase changes the expected lines.
        Note("phase " + std::to_string(int(phase)));
    }
    void OnFixedUpdate(float) override { Note("fixed"); }
    int32_t UpdateOrder() const override { return m_order; }
    bool IsSimulationOnly() const override { return m_simulationOnly; }

    const std::string& Label() const { return m_label; }

private:
    void Note(const std::string& what) { m_journal.push_back(m_label + ": " + what); }

    std::vector<std::string>& m_journal;
    std::string m_label;
    int32_t m_order;
    bool m_simulationOnly;
    Scene* m_scene = nullptr;
};

// Uses EXPECT rather than ASSERT, so one call reports every differing element with its row and
// column. The tolerance is absolute, not relative to the size of the values.
inline void ExpectMatrixNear(const foundation::core::Float4x4& a, const foundation::core::Float4x4& b,
                             float tolerance = 1e-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "row " << r << " column " << c;
}

} // namespace scenetest
