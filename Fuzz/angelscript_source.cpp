// Arbitrary bytes as an AngelScript game script: compiled, its globals initialised and its "main"
// run, then a "Game" instance made and its update and a coroutine pass run, all under tight budgets
// so a hostile script ends quickly. Whatever the input did, the context must still load and call a
// probe script afterwards.
#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Support/AngelScriptFuzzManager.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::RefPtr<AngelScriptManager> manager = fuzz::MakeFuzzAngelScriptManager();
    core::RefPtr<IScriptContext> context = manager->CreateContext();
    if (!context)
        std::abort();
    fuzz::SwallowScriptErrors errors;
    context->SetErrorHandler(&errors);

    const StringView source(reinterpret_cast<const char8_t*>(data), size);
    if (context->Load(source, u8"fuzz.as").IsOk())
    {
        if (core::RefPtr<ScriptObject> game = context->CreateInstance(u8"Game", Span<const Variant>()))
        {
            const Variant dt = Variant::From(0.016f);
            (void)game->Invoke(u8"update", Span<const Variant>(&dt, 1));
        }
        manager->AdvanceCoroutines(1.0);
    }

    if (!context->Load(u8"int __probe() { return 1; }", u8"probe.as").IsOk() ||
        !context->Call(u8"__probe", Span<const Variant>()).HasValue())
        std::abort();
    context->SetErrorHandler(nullptr);
    return 0;
}
