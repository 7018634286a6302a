// Arbitrary bytes run as a Luau game script chunk in a sandboxed context with a 1,000,000-instruction
// and 8 MiB budget. Whatever the script does (syntax errors, runaway loops, recursion through
// metamethods and library callbacks, memory growth, hostile patterns), the call must come back with
// a status, never a crash, a hang or an unbounded allocation, and the context must answer the next
// chunk.
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/LuauFuzzContext.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
using namespace foundation::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::LuauFuzzContext sandbox;
    IScriptContext* context = sandbox.context.Get();
    const core::StringView source(reinterpret_cast<const char8_t*>(data), size);
    (void)context->Load(source, u8"fuzz.luau");
    if (context->HasFunction(u8"update"))
    {
        const core::Variant dt = core::Variant::From(0.016);
        (void)context->Call(u8"update", core::Span<const core::Variant>(&dt, 1));
    }
    (void)context->CreateInstance(u8"Game", core::Span<const core::Variant>());
    return 0;
}
