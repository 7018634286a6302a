// An AngelScript manager for fuzz targets, under budgets tight enough that a hostile input ends
// quickly, and an error handler that swallows what the input provokes.
#pragma once

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

#include <cstdlib>

namespace fuzz {

class SwallowScriptErrors final : public foundation::script::IScriptErrorHandler
{
public:
    void OnError(const foundation::script::ScriptError&) override {}
};

// Aborts when the library makes no engine: every input needs one.
inline foundation::core::RefPtr<foundation::script::AngelScriptManager> MakeFuzzAngelScriptManager()
{
    using namespace foundation;
    core::RefPtr<script::AngelScriptManager> manager =
        script::MakeAngelScriptManager(core::DefaultAllocator(), script::kAngelScriptLibraryVersion);
    if (!manager)
        std::abort();
    script::AngelScriptLimits limits;
    limits.instructionBudget = 100'000;
    limits.memoryBudget = 8ull << 20;
    manager->SetLimits(limits);
    return manager;
}

} // namespace fuzz
