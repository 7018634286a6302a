// Arbitrary bytes as precompiled Luau code: as a serialized blob record (a script class's
// "bytecode"), as a blob's own bytes, and as a whole binary ScriptClassSource whose classes are then
// loaded. Only the engine's envelope is ever parsed, in text mode; anything else must be refused
// with a status, and what a sound envelope carries runs under the sandbox's budgets. The context
// must answer a call afterwards.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Foundation/ScriptResource/ScriptClass.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::script;

namespace {

class QuietErrors final : public IScriptErrorHandler
{
public:
    void OnError(const ScriptError&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(core::DefaultAllocator());
    luavm::SandboxLimits limits;
    limits.instructionBudget = 1'000'000;
    limits.memoryBudget = 8ull << 20;
    limits.deadlineSeconds = 2.0;
    static_cast<LuauScriptManager&>(*manager).SetSandboxLimits(limits);
    core::RefPtr<IScriptContext> context = manager->CreateContext();
    if (!context)
        std::abort();
    QuietErrors errors;
    context->SetErrorHandler(&errors);
    const core::Span<const uint8_t> bytes(data, size);

    const BehaviorModuleClass asRecord[] = {{u8"record.luau", u8"", bytes}};
    (void)context->LoadBehaviorModule(core::Span<const BehaviorModuleClass>(asRecord, 1), u8"fuzz");

    core::RefPtr<IScriptBlob> blob = manager->CreateBlob();
    static_cast<LuauScriptBlob&>(*blob).SetBytecode(data, size);
    (void)context->LoadBlob(*blob);

    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(data, static_cast<int64_t>(size));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::RefPtr<ScriptClassSource> source = core::MakeRef<ScriptClassSource>(core::DefaultAllocator());
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    source->Serialize(reader);
    if (reader.IsOk())
    {
        const BehaviorModuleClass asClass[] = {{source->sourceName.GetView(), source->source.GetView(),
                                                core::Span<const uint8_t>(source->bytecode)}};
        (void)context->LoadBehaviorModule(core::Span<const BehaviorModuleClass>(asClass, 1), u8"fuzz");
        (void)context->CreateInstance(source->className.GetView(), core::Span<const core::Variant>());
    }

    if (!context->Load(u8"function __probe() return 1 end", u8"probe").IsOk() ||
        !context->Call(u8"__probe", core::Span<const core::Variant>()).HasValue())
        std::abort();
    context->SetErrorHandler(nullptr);
    return 0;
}
