// runtime::Context: the root of the engine's run-time services. It owns the engine subsystems
// (one object per subsystem type, found by type), keeps them in one list sorted by update order,
// drives their life cycle and their four per-frame calls, and holds the time scale and fixed time
// step that subsystems read.
//
// The context never reads its own time scale or fixed step: the application host scales the
// frame time and sets the step each frame. Subsystems are created from the context's allocator
// and destroyed through it. No operation reports an error; a failed allocation is a contract
// violation of the allocator. IRegistrationRecorder, the interface through which the plug-in host
// records and undoes what a plug-in registers, lives here too.
//
// Main thread only: nothing is locked.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Runtime/Subsystem.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace foundation::runtime {

// Records the registrations made in one registry while armed, and undoes them one by one. The
// recorder owns nothing of the sink: the caller keeps the array alive while armed.
class IRegistrationRecorder
{
public:
    virtual ~IRegistrationRecorder() = default;
    // From now on append the id of every registration made in the recorder's registry to `sink`.
    virtual void Arm(core::Array<uint64_t>& sink) = 0;
    // Stop appending.
    virtual void Disarm() = 0;
    // Undo the registration with that id.
    virtual void Reverse(uint64_t id) = 0;
};

class Context
{
public:
    static constexpr float kDefaultFixedTimeStep = 1.0f / 60.0f;

    explicit Context(core::IAllocator& allocator) noexcept;
    // Disposes when Dispose has not run: a running context shuts down first.
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Creates a T from the context's allocator, keeps it until RemoveByType or disposal and
    // registers it under T's type id (a second T replaces the first in lookups, both stay in the
    // update list). Added while running, it is initialised and readied at once.
    template <typename T, typename... Args>
    T* AddSubsystem(Args&&... args)
    {
        static_assert(std::is_base_of_v<Subsystem, T>, "a subsystem derives from Subsystem");
        T* subsystem = m_allocator->New<T>(std::forward<Args>(args)...);
        CORE_ASSERT_MSG(subsystem != nullptr, "subsystem allocation failed");
        if (subsystem == nullptr)
            return nullptr;
        m_owned.PushBack(core::UniquePtr<Subsystem>(subsystem, m_allocator));
        RegisterInternal(&core::TypeOf<T>(), subsystem);
        return subsystem;
    }

    // The subsystem registered under T's type id; null when there is none. No check beyond the id.
    template <typename T>
    T* GetSubsystem() const noexcept
    {
        static_assert(std::is_base_of_v<Subsystem, T>, "a subsystem derives from Subsystem");
        Subsystem* const* found = m_byType.Find(core::TypeOf<T>().id);
        return found != nullptr ? static_cast<T*>(*found) : nullptr;
    }

    // Maps the type's id to the subsystem (replacing an earlier entry), sorts it into the update
    // list after every subsystem of lower or equal order, calls OnRegister(this) and, while
    // running, Init and Ready. Ownership stays with the caller.
    void RegisterInternal(core::TypeInfo const* type, Subsystem* subsystem);
    // Prepares (when running) and shuts the type's subsystem down, unregisters it, takes it out
    // of every list and destroys it when the context owns it. Nothing for an unknown type.
    void RemoveByType(core::TypeInfo const* type);

    // Init on every subsystem in update order, then Ready on every one, then running.
    void Startup();
    // Not running; PrepareShutdown on every subsystem from last to first, then Shutdown likewise.
    // Repeating it repeats only the PrepareShutdown calls.
    void Shutdown();
    // Once: shuts down when running, then destroys the subsystems first-added first, without
    // OnUnregister.
    void Dispose();

    // The same-named operation of every subsystem in update order; no flag is tested.
    void BeginFrame(float dt);
    void Update(float dt);
    void PostUpdate(float dt);
    void EndFrame();

    bool IsRunning() const noexcept { return m_running; }
    // The subsystems in the order they are updated.
    core::Span<Subsystem* const> UpdateList() const noexcept
    {
        return core::Span<Subsystem* const>(m_updates.Data(), m_updates.Size());
    }
    core::IAllocator& Allocator() const noexcept { return *m_allocator; }

    // Negative scales are stored as 0.
    void SetTimeScale(float scale) noexcept { m_timeScale = scale < 0.0f ? 0.0f : scale; }
    float TimeScale() const noexcept { return m_timeScale; }
    // Seconds, stored unchanged.
    void SetFixedTimeStep(float step) noexcept { m_fixedTimeStep = step; }
    float FixedTimeStep() const noexcept { return m_fixedTimeStep; }

private:
    void InsertSorted(Subsystem* subsystem);

    core::IAllocator* m_allocator;
    core::HashMap<uint64_t, Subsystem*> m_byType;
    core::Array<Subsystem*> m_updates;
    core::Array<core::UniquePtr<Subsystem>> m_owned;
    bool m_running = false;
    float m_fixedTimeStep = kDefaultFixedTimeStep;
    float m_timeScale = 1.0f;
    bool m_disposed = false;
};

} // namespace foundation::runtime
