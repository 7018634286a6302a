// The records and small interfaces every script backend shares: errors reported to the context's
// owner, script callables carried in a Variant (IScriptDelegate), precompiled blobs, and the
// debugger and API-listing records.
//
// Ownership: delegates and blobs are reference counted (Object); error handlers and debugger
// listeners are never owned by the side that calls them.
// Threads: the thread that created the script manager.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::script {

using core::Array;
using core::ErrorCode;
using core::Result;
using core::Span;
using core::String;
using core::StringView;
using core::Variant;

enum class ScriptErrorKind : uint32_t
{
    Compile = 0, // compiling or loading code
    Runtime = 1, // while script code ran
};

// Every text views storage valid only during the handler's call.
struct ScriptError
{
    ScriptErrorKind kind = ScriptErrorKind::Runtime;
    StringView source;  // chunk, file, module or function the error is attributed to
    int32_t line = -1;  // -1 when the backend cannot tell
    StringView message;
};

class IScriptErrorHandler
{
public:
    virtual ~IScriptErrorHandler() = default;
    virtual void OnError(const ScriptError& error) = 0;
};

// A script callable handed to native code.
class IScriptDelegate : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "IScriptDelegate" in "rtti::script", base Object.
    static core::TypeInfo const& StaticType() noexcept;
    virtual Result<Variant, ErrorCode> Invoke(Span<const Variant> arguments) = 0;
};

// A backend's precompiled code, reading and writing itself through the serializer contract.
class IScriptBlob : public core::Object
{
public:
    virtual void Serialize(core::ISerializer& s) = 0;
};

enum class ScriptDebuggerState : uint32_t
{
    Running = 0,
    BreakpointHit = 1,
    Paused = 2,
    Finished = 3,
};

class IScriptDebuggerListener
{
public:
    virtual ~IScriptDebuggerListener() = default;
    virtual void OnDebuggerStateChanged(ScriptDebuggerState state) = 0;
};

struct ScriptStackFrame
{
    String source;
    String function;
    int32_t line = 0;
};

struct ScriptVariable
{
    String name;
    String typeText;
    String valueText;
    uint64_t objectId = 0; // 0: nothing to expand
};

class IScriptDebugger
{
public:
    virtual ~IScriptDebugger() = default;
    virtual void SetBreakpoint(StringView source, int32_t line) = 0;
    virtual void RemoveBreakpoint(StringView source, int32_t line) = 0;
    virtual void Break() = 0;
    virtual void Continue() = 0;
    virtual void StepInto() = 0;
    virtual void StepOver() = 0;
    virtual Array<ScriptStackFrame> CaptureStackFrames() = 0;
    virtual Array<ScriptVariable> CaptureLocals(uint32_t frameIndex) = 0;
    virtual Array<ScriptVariable> CaptureObject(uint64_t objectId) = 0;
    virtual void SetListener(IScriptDebuggerListener* listener) = 0;
};

struct ScriptApiMember
{
    String name;
    String signature;
    bool isStatic = false;
    bool readOnly = false;
    uint8_t kind = 0; // 0 method, 1 property, 3 operator
};

struct ScriptApiType
{
    String name;
    uint64_t typeId = 0;
    bool flag = false;
    Array<ScriptApiMember> members;
};

} // namespace foundation::script
