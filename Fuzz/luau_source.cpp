// Arbitrary bytes run as a Luau game script chunk in a sandboxed context with a 1,000,000-instruction
// and 8 MiB budget. Whatever the script does (syntax errors, runaway loops, recursion through
// metamethods and library callbacks, memory growth, hostile patterns), the call must come back with
// a status, never a crash, a hang or an unbounded allocation, and the context must answer the next
// chunk.
#include "Foundation/ScriptLuau/LuauScript.h"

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
    const core::StringView source(reinterpret_cast<const char8_t*>(data), size);
    (void)context->Load(source, u8"fuzz.luau");
    if (context->HasFunction(u8"update"))
    {
        const core::Variant dt = core::Variant::From(0.016);
        (void)context->Call(u8"update", core::Span<const core::Variant>(&dt, 1));
    }
    (void)context->CreateInstance(u8"Game", core::Span<const core::Variant>());
    // The context survives whatever ran.
    if (!context->Load(u8"function __probe() return 1 end", u8"probe").IsOk() ||
        !context->Call(u8"__probe", core::Span<const core::Variant>()).HasValue())
        std::abort();
    context->SetErrorHandler(nullptr);
    return 0;
}
