// A sandboxed Luau context for fuzz targets: tight budgets so a hostile input ends quickly, errors
// swallowed, and a probe that the context still answers after whatever the input did.
#pragma once

#include "Foundation/ScriptLuau/LuauScript.h"

#include <cstdlib>

namespace fuzz {

class LuauFuzzContext final : public foundation::script::IScriptErrorHandler
{
public:
    LuauFuzzContext()
    {
        using namespace foundation;
        manager = script::CreateLuauScriptManager(core::DefaultAllocator());
        script::luavm::SandboxLimits limits;
        limits.instructionBudget = 1'000'000;
        limits.memoryBudget = 8ull << 20;
        limits.deadlineSeconds = 2.0;
        static_cast<script::LuauScriptManager&>(*manager).SetSandboxLimits(limits);
        context = manager->CreateContext();
        if (!context)
            std::abort();
        context->SetErrorHandler(this);
    }

    // Aborts unless the context still loads and calls a chunk.
    ~LuauFuzzContext() override
    {
        using namespace foundation;
        if (!context->Load(u8"function __probe() return 1 end", u8"probe").IsOk() ||
            !context->Call(u8"__probe", core::Span<const core::Variant>()).HasValue())
            std::abort();
        context->SetErrorHandler(nullptr);
    }

    void OnError(const foundation::script::ScriptError&) override {}

    foundation::core::RefPtr<foundation::script::IScriptManager> manager;
    foundation::core::RefPtr<foundation::script::IScriptContext> context;
};

} // namespace fuzz
