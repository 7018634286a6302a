// The Luau lowering in front of the VM's parser: Lowering/GameScript lowers a 2,000-line game
// script that uses every Luau construct; LuaJIT/Parse loads the already lowered text. Lowering
// plus parsing should cost at most twice the parse alone.
#include "Foundation/ScriptLuau/LuauLowering.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using namespace foundation;

namespace {

// One 40-line unit of a game script, a block of its own so that the chunk stays within the VM's
// 200 locals; '$' stands for its index, so every unit declares its own names.
constexpr const char* kUnit = R"(do type Actor$ = {
    id: number,
    name: string?,
    position: { x: number, y: number },
    onHit: ((damage: number) -> boolean)?,
}
local actors$: { Actor$ } = {}
local function spawn$<T>(id: number, name: string?): Actor$
    local actor: Actor$ = { id = id, name = name, position = { x = id * 2, y = 0 }, onHit = nil }
    actors$[#actors$ + 1] = actor
    return actor
end
local function update$(dt: number): number
    local moved: typeof(dt) = 0
    for index, actor in actors$ do
        if actor.id % 2 == 0 then
            continue
        end
        actor.position.x += dt * 0x10
        actor.position.y -= dt // 2
        moved += 1
    end
    local i = 0
    while i < 10 do
        i += 1
        if i % 3 == 0 then continue end
        moved *= 1
    end
    return moved
end
local function describe$(actor: Actor$): string
    local label = if actor.name then actor.name elseif actor.id > 100 then "boss" else "minion"
    return `actor {actor.id} "{label}" at ({actor.position.x}, {actor.position.y})`
end
local score$, log$ = 1_000 + 0b1010, ""
repeat
    score$ //= 2
    if score$ % 7 == 0 then continue end
    log$ ..= describe$(spawn$(score$, nil)) :: string
until score$ < 10 end
)";

std::string MakeGameScript()
{
    std::string script = "export type Id = number | string\n";
    for (int index = 0; index < 50; ++index)
    {
        const std::string name = std::to_string(index);
        for (const char* c = kUnit; *c; ++c)
        {
            if (*c == '$')
                script += name;
            else
                script += *c;
        }
    }
    return script;
}

const std::string& GameScript()
{
    static const std::string script = MakeGameScript();
    return script;
}

const script::LuauLoweringResult& LoweredGameScript()
{
    static const script::LuauLoweringResult lowered = script::LowerLuauSource(
        core::StringView(reinterpret_cast<const char8_t*>(GameScript().data()), GameScript().size()), u8"Game");
    return lowered;
}

void Lowering_GameScript(benchmark::State& state)
{
    const std::string& source = GameScript();
    const core::StringView view(reinterpret_cast<const char8_t*>(source.data()), source.size());
    for (auto _ : state)
    {
        script::LuauLoweringResult result = script::LowerLuauSource(view, u8"Game");
        if (!result.status.IsOk())
        {
            state.SkipWithError("the game script does not lower");
            return;
        }
        benchmark::DoNotOptimize(result.text.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(Lowering_GameScript)->Name("Lowering/GameScript");

void LuaJIT_Parse(benchmark::State& state)
{
    const script::LuauLoweringResult& lowered = LoweredGameScript();
    lua_State* lua = luaL_newstate();
    for (auto _ : state)
    {
        if (luaL_loadbuffer(lua, reinterpret_cast<const char*>(lowered.text.Data()), lowered.text.Size(), "=Game") != 0)
        {
            state.SkipWithError(lua_tostring(lua, -1));
            break;
        }
        lua_pop(lua, 1);
    }
    lua_close(lua);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(GameScript().size()));
}
BENCHMARK(LuaJIT_Parse)->Name("LuaJIT/Parse");

} // namespace

BENCHMARK_MAIN();

// --- AngelScript --------------------------------------------------------------------------------------
// AngelScript/FacadeCall1M calls a reflected static (Bench::add, through the backend's generic
// dispatcher and Variant conversions) a million times from a script loop, against
// AngelScript/GenericFunction1M, a hand-registered asCALL_GENERIC function doing the same sum in
// the same context (goal: at most 1.5x). Both run as one entry under the instruction budget, as in
// the player.
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

#include <angelscript.h>

namespace benchangel {

struct BenchMath
{
    static double add(double a, double b) { return a + b; }
};

} // namespace benchangel

namespace {

void AngelHandAdd(AngelScript::asIScriptGeneric* generic)
{
    generic->SetReturnDouble(generic->GetArgDouble(0) + generic->GetArgDouble(1));
}

constexpr const char8_t* kAngelBenchScript =
    u8"double facade(double n) { double s = 0; for (int i = 0; i < int(n); i++) s = Bench::add(s, 1); return s; }\n"
    u8"double generic(double n) { double s = 0; for (int i = 0; i < int(n); i++) s = handAdd(s, 1); return s; }\n";

struct AngelBench
{
    core::RefPtr<script::AngelScriptManager> manager;
    core::RefPtr<script::IScriptContext> context;
    bool ok = false;
};

AngelBench& AngelBenchState()
{
    static AngelBench s_bench = [] {
        static const core::TypeData s_math = core::TypeBuilder<benchangel::BenchMath>("Bench", "rtti::bench_angel")
                                                 .Method<&benchangel::BenchMath::add>("add", {"a", "b"})
                                                 .BuildInPlace();
        (void)s_math;
        AngelBench bench;
        bench.manager = script::MakeAngelScriptManager(core::DefaultAllocator(), script::kAngelScriptLibraryVersion);
        if (!bench.manager)
            return bench;
        bench.manager->RegisterType(core::TypeOf<benchangel::BenchMath>());
        bench.manager->Engine()->RegisterGlobalFunction("double handAdd(double, double)", asFUNCTION(AngelHandAdd),
                                                        AngelScript::asCALL_GENERIC);
        bench.context = bench.manager->CreateContext();
        bench.ok = bench.context && bench.context->Load(kAngelBenchScript, u8"Bench.as").IsOk();
        return bench;
    }();
    return s_bench;
}

void RunAngelLoop(benchmark::State& state, const char8_t* function)
{
    AngelBench& bench = AngelBenchState();
    if (!bench.ok)
    {
        state.SkipWithError("the bench script did not load");
        return;
    }
    const core::Variant count = core::Variant::From(1000000.0);
    for (auto _ : state)
    {
        auto result = bench.context->Call(function, core::Span<const core::Variant>(&count, 1));
        if (!result.HasValue())
        {
            state.SkipWithError("the script call failed");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
}

void AngelScript_FacadeCall1M(benchmark::State& state) { RunAngelLoop(state, u8"facade"); }
BENCHMARK(AngelScript_FacadeCall1M)->Name("AngelScript/FacadeCall1M")->Unit(benchmark::kMillisecond);
void AngelScript_GenericFunction1M(benchmark::State& state) { RunAngelLoop(state, u8"generic"); }
BENCHMARK(AngelScript_GenericFunction1M)->Name("AngelScript/GenericFunction1M")->Unit(benchmark::kMillisecond);

} // namespace
