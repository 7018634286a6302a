// Both script backends hold a hostile script to the same budgets and say so in the same words: the
// instruction budget, the wall clock, the memory budget and nesting too deep for their parsers.
#include "AngelScriptTestSupport.h"

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Foundation/ScriptLuau/LuauLowering.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/ScriptErrorLog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace foundation;
using namespace foundation::script;

namespace {

using angel_test::ViewOf;

struct Budgets
{
    uint64_t instructions = 100'000;
    uint64_t memory = 8ull << 20;
    double seconds = 10.0;
};

// One backend: a context under the budgets, its nesting bound (every backend's) and, for each kind
// of fault, a script whose "f" (or whose load, for nesting) provokes it.
struct Backend
{
    const char* name;
    core::RefPtr<IScriptManager> (*make)(Budgets const& budgets);
    uint32_t nestingBound;
    std::string runaway;
    std::string doubling;
    std::string (*nested)(uint32_t depth);
};

core::RefPtr<IScriptManager> MakeLuau(Budgets const& budgets)
{
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(core::DefaultAllocator());
    luavm::SandboxLimits limits;
    limits.instructionBudget = budgets.instructions;
    limits.memoryBudget = budgets.memory;
    limits.deadlineSeconds = budgets.seconds;
    static_cast<LuauScriptManager*>(manager.Get())->SetSandboxLimits(limits);
    return manager;
}

core::RefPtr<IScriptManager> MakeAngel(Budgets const& budgets)
{
    core::RefPtr<AngelScriptManager> manager = MakeAngelScriptManager(core::DefaultAllocator(), kAngelScriptLibraryVersion);
    AngelScriptLimits limits;
    limits.instructionBudget = budgets.instructions;
    limits.memoryBudget = budgets.memory;
    limits.deadlineSeconds = budgets.seconds;
    manager->SetLimits(limits);
    return core::RefPtr<IScriptManager>(manager.Get());
}

std::string Parentheses(uint32_t depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); }

const Backend kBackends[] = {
    {"luau", MakeLuau, kLuauMaxNesting, "function f()\n  while true do end\nend\n",
     "function f()\n  local s = 'x'\n  while true do s = s .. s end\nend\n",
     [](uint32_t depth) { return "local x = " + Parentheses(depth) + "\n"; }},
    {"angelscript", MakeAngel, kAngelScriptMaxNesting, "void f()\n{\n  while (true) {}\n}\n",
     "void f()\n{\n  string s = 'x';\n  while (true) s += s;\n}\n",
     [](uint32_t depth) { return "int x = " + Parentheses(depth) + ";\n"; }},
};

// The text of a report without the "<chunk>:<line>: " the Luau backend puts before the message.
std::string MessageText(test::RecordedError const& error)
{
    const std::string& message = error.message;
    const size_t colon = message.find(": ");
    if (colon == std::string::npos)
        return message;
    const size_t lineColon = message.rfind(':', colon - 1);
    if (lineColon == std::string::npos || lineColon + 1 >= colon)
        return message;
    for (size_t i = lineColon + 1; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(message[i])))
            return message;
    return message.substr(colon + 2);
}

struct Fault
{
    const char* kind;
    Budgets budgets;
    std::string (*text)(Backend const& backend);
};

TEST(ScriptBackendBudgets, EachKindOfFaultReadsTheSameOnBothBackends)
{
    Budgets time;
    time.instructions = ~uint64_t(0);
    time.seconds = 0.05;
    // Copying the doubled text is work as well; the default budget leaves it to the memory budget.
    Budgets memory;
    memory.instructions = 100'000'000;
    const Fault faults[] = {
        {"instruction budget", Budgets(), [](Backend const&) { return std::string("script exceeded its instruction budget"); }},
        {"time", time, [](Backend const&) { return std::string("script exceeded its time budget"); }},
        {"memory", memory, [](Backend const&) { return std::string("not enough memory"); }},
        {"nesting", Budgets(), [](Backend const&) { return std::string("nesting is deeper than 200 levels"); }},
    };
    for (const Fault& fault : faults)
    {
        SCOPED_TRACE(fault.kind);
        std::string texts[2];
        for (int b = 0; b < 2; ++b)
        {
            const Backend& backend = kBackends[b];
            SCOPED_TRACE(backend.name);
            core::RefPtr<IScriptManager> manager = backend.make(fault.budgets);
            ASSERT_TRUE(manager);
            core::RefPtr<IScriptContext> context = manager->CreateContext();
            ASSERT_TRUE(context);
            test::ErrorLog errors;
            context->SetErrorHandler(&errors);
            const bool nesting = std::string(fault.kind) == "nesting";
            const std::string source = nesting                                 ? backend.nested(100'000)
                                       : std::string(fault.kind) == "memory" ? backend.doubling
                                                                               : backend.runaway;
            if (nesting)
            {
                // Well inside the bound the same form loads.
                EXPECT_TRUE(context->Load(ViewOf(backend.nested(backend.nestingBound / 2)), u8"Inside").IsOk());
                EXPECT_TRUE(errors.entries.empty());
                // Near the bound a depth loads or fails with the one text, whichever parser
                // counts the levels (the Luau VM's counts a few more than the bound's).
                for (uint32_t depth = backend.nestingBound - 4; depth <= backend.nestingBound + 1; ++depth)
                {
                    if (context->Load(ViewOf(backend.nested(depth)), u8"Near").IsOk())
                        continue;
                    ASSERT_EQ(errors.entries.size(), 1u) << depth;
                    EXPECT_EQ(MessageText(errors.entries[0]), fault.text(backend)) << depth;
                    errors.entries.clear();
                }
                EXPECT_FALSE(context->Load(ViewOf(source), u8"Game").IsOk());
                ASSERT_EQ(errors.entries.size(), 1u);
                EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
                EXPECT_EQ(errors.entries[0].line, 1);
            }
            else
            {
                ASSERT_TRUE(context->Load(ViewOf(source), u8"Game").IsOk());
                EXPECT_FALSE(context->Call(u8"f", Span<const Variant>()).HasValue());
                ASSERT_EQ(errors.entries.size(), 1u);
                EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
            }
            texts[b] = MessageText(errors.entries[0]);
            EXPECT_EQ(texts[b], fault.text(backend));
            context->SetErrorHandler(nullptr);
        }
        EXPECT_EQ(texts[0], texts[1]);
    }
}

} // namespace
