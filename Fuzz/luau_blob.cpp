// Arbitrary bytes as precompiled Luau code: as a serialized blob record (a script class's
// "bytecode"), as a blob's own bytes, and as a whole binary ScriptClassSource whose classes are then
// loaded. Only the engine's envelope is ever parsed, in text mode; anything else must be refused
// with a status, and what a sound envelope carries runs under the sandbox's budgets. The context
// must answer a call afterwards.
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/LuauFuzzContext.h"
#include "Foundation/ScriptResource/ScriptClass.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::LuauFuzzContext sandbox;
    IScriptManager* manager = sandbox.manager.Get();
    IScriptContext* context = sandbox.context.Get();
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

    return 0;
}
