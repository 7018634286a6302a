// IScriptManager: one backend instance. It learns every reflected type once (RegisterType, then
// FinalizeTypes), then creates contexts, advances coroutines, collects garbage and makes debuggers
// and bytecode blobs.
//
// Threads: the creating thread.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Script/ScriptContext.h"

namespace foundation::script {

// Bits of IScriptManager::Capabilities that callers test.
inline constexpr uint32_t kScriptCapabilityCoroutines = 1u << 0;
inline constexpr uint32_t kScriptCapabilityDebugger = 1u << 1;

// The deepest nesting a game script's source may have, whichever backend runs it; past it the
// source is a compile error "nesting is deeper than <bound> levels" in the same words on every
// backend. The Luau VM's own parser takes a few levels more than this and no further.
inline constexpr uint32_t kScriptMaxNesting = 200;

// A backend's profiler; no operations yet, and no backend makes one.
class IScriptProfiler
{
public:
    virtual ~IScriptProfiler() = default;
};

class IScriptManager : public core::Object
{
public:
    ~IScriptManager() override = default;

    virtual void RegisterType(const core::TypeInfo& type) = 0;
    virtual void FinalizeTypes() {}
    // Null on failure.
    virtual core::RefPtr<IScriptContext> CreateContext() = 0;
    virtual void CollectGarbage() {}
    virtual void AdvanceCoroutines(double dt) { (void)dt; }
    virtual void CancelCoroutinesFor(ScriptObject& object) { (void)object; }
    virtual uint32_t Capabilities() const { return 0; }
    virtual Array<ScriptApiType> DescribeBoundApi() const { return Array<ScriptApiType>(); }
    virtual core::UniquePtr<IScriptDebugger> CreateDebugger() { return core::UniquePtr<IScriptDebugger>(); }
    virtual core::UniquePtr<IScriptProfiler> CreateProfiler() { return core::UniquePtr<IScriptProfiler>(); }
    virtual Result<core::RefPtr<IScriptBlob>, ErrorCode> CompileToBlob(StringView source, StringView chunkName)
    {
        (void)source;
        (void)chunkName;
        return ErrorCode::NotSupported;
    }
    virtual core::RefPtr<IScriptBlob> CreateBlob() { return core::RefPtr<IScriptBlob>(); }
    // Each source followed by one "\n", in order.
    virtual String AssembleBehaviorModuleSource(Span<const StringView> sources) const;
};

} // namespace foundation::script
