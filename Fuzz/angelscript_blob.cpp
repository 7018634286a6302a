// Arbitrary bytes as precompiled AngelScript: as a serialized blob record (a behaviour class's
// "bytecode", alone and beside a source to fall back to), as a blob's own bytes, and as library
// bytecode wrapped in a sound envelope for the bound surface (checksum recomputed, as a forger
// would), into a context with a small reflected surface bound. None of it may load: only envelopes
// this process made reach the library's loader, which crashes on crafted bytes. A blob the process
// compiles itself must still load and run, and so must a probe script afterwards.
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptAngelScript/AngelScriptBlob.h"
#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Support/AngelScriptFuzzManager.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::script;

namespace {

struct FuzzVec
{
    float len = 0.0f;
    static FuzzVec Make(float x) { return FuzzVec{x}; }
    static FuzzVec Plus(FuzzVec a, FuzzVec b) { return FuzzVec{a.len + b.len}; }
    float Twice() const { return len * 2.0f; }
};

core::TypeInfo const& FuzzVecType()
{
    static const core::TypeData s_type = core::TypeBuilder<FuzzVec>("Vec", "fuzz_angelscript_blob")
                                             .Property<&FuzzVec::len>("len")
                                             .Constructor<>()
                                             .Method<&FuzzVec::Make>("Make", {"x"})
                                             .Method<&FuzzVec::Plus>("Plus", {"a", "b"})
                                             .Operator(core::MethodOperator::Add)
                                             .Method<&FuzzVec::Twice>("Twice")
                                             .BuildInPlace();
    (void)s_type;
    return core::TypeOf<FuzzVec>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::RefPtr<AngelScriptManager> manager = fuzz::MakeFuzzAngelScriptManager();
    manager->RegisterType(FuzzVecType());
    core::RefPtr<IScriptContext> made = manager->CreateContext();
    if (!made)
        std::abort();
    auto* context = static_cast<AngelScriptContext*>(made.Get());
    fuzz::SwallowScriptErrors errors;
    context->SetErrorHandler(&errors);

    const Span<const uint8_t> bytes(data, size);
    // Loading is right only for the bytes of an envelope made here (an earlier input's compile).
    (void)context->LoadClassBytecode(bytes, u8"fuzz.as");
    const BehaviorModuleClass withSource[] = {{u8"Fallback.as", u8"int fallback() { return 2; }", bytes}};
    if (!context->LoadBehaviorModule(Span<const BehaviorModuleClass>(withSource, 1), u8"behaviors#0").IsOk())
        std::abort();

    AngelScriptScriptBlob blob;
    blob.SetBytecode(data, size);
    if (context->LoadBlob(blob).IsOk() && !AngelScriptBlobMadeHere(bytes))
        std::abort();

    const Array<uint8_t> forged = MakeAngelScriptBlobEnvelope(bytes, AngelScriptSurfaceHash(manager->Engine()));
    AngelScriptScriptBlob forgedBlob;
    forgedBlob.SetBytecode(forged.Data(), forged.Size());
    if (context->LoadBlob(forgedBlob).IsOk() && !AngelScriptBlobMadeHere(forgedBlob.Bytecode()))
        std::abort();

    auto compiled = manager->CompileToBlob(u8"int __made() { return Vec::Make(3).Twice() > 5 ? 3 : 0; }", u8"made.as");
    if (!compiled || !context->LoadBlob(*compiled.Value()).IsOk() || !context->Call(u8"__made", Span<const Variant>()).HasValue())
        std::abort();

    if (!context->Load(u8"int __probe() { return 1; }", u8"probe.as").IsOk() ||
        !context->Call(u8"__probe", Span<const Variant>()).HasValue())
        std::abort();
    context->SetErrorHandler(nullptr);
    return 0;
}
