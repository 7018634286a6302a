// Subsystem: the base class of every engine subsystem (scene, input, render, audio, ...).
//
// A subsystem is owned by one runtime::Context, which registers it, drives its life cycle
// (Init -> Ready -> PrepareShutdown -> Shutdown) and calls its four per-frame operations in
// update order. Every virtual operation has a default, so a subsystem overrides only what it
// needs. An override of OnRegister calls the base first and an override of OnUnregister calls it
// last, so that GetContext() stays right.
//
// Main thread only.
#pragma once

#include <cstdint>

namespace foundation::runtime {

class Context;

// The update orders the engine's subsystems declare; lower orders update first, every subsystem
// not listed uses kDefault.
namespace update_order {
inline constexpr int32_t kUi = -650;
inline constexpr int32_t kPhysics = -600;
inline constexpr int32_t kScene = -500;
inline constexpr int32_t kAudio = -100;
inline constexpr int32_t kDefault = 0;
inline constexpr int32_t kRender = 1000;
} // namespace update_order

class Subsystem
{
public:
    Subsystem() noexcept = default;
    virtual ~Subsystem();
    Subsystem(const Subsystem&) = delete;
    Subsystem& operator=(const Subsystem&) = delete;

    // Asked at each comparison while the context sorts a new subsystem in; must not change while
    // the subsystem is registered.
    virtual int32_t UpdateOrder() const;
    // Stores the context.
    virtual void OnRegister(Context* context);
    // Clears the context.
    virtual void OnUnregister();

    // The per-frame calls, in this order each frame; `dt` in seconds (BeginFrame unscaled,
    // Update and PostUpdate scaled by the context's time scale).
    virtual void BeginFrame(float dt);
    virtual void Update(float dt);
    virtual void PostUpdate(float dt);
    virtual void EndFrame();

    // Life cycle hooks. A subsystem that fails in OnInit or OnReady logs and carries on: the
    // context never learns of it.
    virtual void OnInit();
    virtual void OnReady();
    virtual void OnPrepareShutdown();
    virtual void OnShutdown();

    // Null before registration.
    Context* GetContext() const noexcept { return m_context; }
    bool IsInitialized() const noexcept { return m_initialized; }

    // OnInit once: nothing when already initialised.
    void Init();
    // OnReady, every call.
    void Ready();
    // OnPrepareShutdown, every call.
    void PrepareShutdown();
    // OnShutdown only when initialised; clears the flag.
    void Shutdown();

private:
    Context* m_context = nullptr;
    bool m_initialized = false;
};

} // namespace foundation::runtime
