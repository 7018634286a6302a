// Arbitrary bytes as precompiled AngelScript: as a serialized blob record (a behaviour class's
// "bytecode", alone and beside a source to fall back to) and as a blob's own bytes, into a context
// with a small reflected surface bound. Only a sound envelope for that surface may reach the
// library's loader; anything else is refused with a status. What loads runs under tight budgets,
// and the context must load and call a probe script afterwards.
#include "Foundation/Core/Reflection/TypeBuilder.h"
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
    if (context->LoadClassBytecode(bytes, u8"fuzz.as").IsOk())
    {
        if (core::RefPtr<ScriptObject> game = context->CreateInstance(u8"Game", Span<const Variant>()))
        {
            const Variant dt = Variant::From(0.016f);
            (void)game->Invoke(u8"update", Span<const Variant>(&dt, 1));
        }
        manager->AdvanceCoroutines(1.0);
    }
    const BehaviorModuleClass withSource[] = {{u8"Fallback.as", u8"int fallback() { return 2; }", bytes}};
    (void)context->LoadBehaviorModule(Span<const BehaviorModuleClass>(withSource, 1), u8"behaviors#0");

    AngelScriptScriptBlob blob;
    blob.SetBytecode(data, size);
    (void)context->LoadBlob(blob);

    if (!context->Load(u8"int __probe() { return 1; }", u8"probe.as").IsOk() ||
        !context->Call(u8"__probe", Span<const Variant>()).HasValue())
        std::abort();
    context->SetErrorHandler(nullptr);
    return 0;
}
