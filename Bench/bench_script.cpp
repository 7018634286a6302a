// The Luau backend. Lowering/GameScript lowers a 2,000-line game script that uses every Luau
// construct; LuaJIT/Parse loads the already lowered text (lowering plus parsing should cost at
// most twice the parse alone).
//
// The binding of reflected types, measured in one sandboxed context (the JIT off and the budget step
// in the lowered text, as in the player) against hand-written functions in the same state: Luau/FacadeCall1M calls
// a reflected static a million times against LuaJIT/PlainCFunction1M, a lua_CFunction adding two
// numbers; Luau/PropertyGet and Luau/PropertySet read and write a float property of a reflected
// value against LuaJIT/PropertyGet and LuaJIT/PropertySet, __index/__newindex written by hand over
// a plain userdata (goals: at most 1.5x). Luau/EntitySetPosition moves an entity of a real scene;
// Luau/CollectGarbage16MiB is the full collection the game instance runs every frame, over 16 MiB
// of script tables. Luau/CreateContext binds the full composition's types into a new context and
// reports the bytes its objects then take ("bytes", goal at most 1 MiB; creation at most 5 ms);
// Luau/SandboxedState makes the bare sandboxed state ("bytes", goal at most 64 KiB; "allLibraries":
// its bytes once the libraries installed at first use are in). "held" is what the state holds from
// the allocator: its record, its set-up region and the blocks beyond it.
//
// Luau/Update10kEntries: 600 frames, each an entry into a game script's update(dt) that moves 10,000
// table entries, in a sandboxed context; LuaJIT/Update10kEntries runs the same text in a plain state
// with the JIT off, no hook and no lowering: the floor (goal: at most 1.15x).
#include "Engine/Composition/Composition.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptLuau/LuauLowering.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <luajit.h>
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

// --- the binding -----------------------------------------------------------------------------------

namespace benchscript {

struct BenchMath
{
    static double add(double a, double b) { return a + b; }
};

struct BenchBody
{
    float speed = 1.0f;
};

} // namespace benchscript

namespace {

using benchscript::BenchBody;
using benchscript::BenchMath;

constexpr int kCalls = 1000000;

void RegisterBenchTypes()
{
    static const bool s_once = [] {
        core::RegisterCoreTypes();
        engine::composition::RegisterAllScriptFacades();
        engine::composition::RegisterAllSceneComponentReflection();
        engine::composition::RegisterAllResourceTypes();
        static const core::TypeData s_math = core::TypeBuilder<BenchMath>("Bench", "rtti::bench")
                                                 .Method<&BenchMath::add>("add", {"a", "b"})
                                                 .Constructor<>()
                                                 .BuildInPlace();
        static const core::TypeData s_body = core::TypeBuilder<BenchBody>("BenchBody", "rtti::bench")
                                                 .Property<&BenchBody::speed>("speed")
                                                 .Constructor<>()
                                                 .BuildInPlace();
        core::GlobalTypeRegistry().Register(core::TypeOf<BenchMath>(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(core::TypeOf<BenchBody>(), core::kRuntimeTypeDomain);
        return true;
    }();
    (void)s_once;
}

core::RefPtr<script::IScriptManager> MakeManager()
{
    RegisterBenchTypes();
    core::RefPtr<script::IScriptManager> manager = script::CreateLuauScriptManager(core::DefaultAllocator());
    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
        manager->RegisterType(*type);
    manager->FinalizeTypes();
    return manager;
}

int PlainAdd(lua_State* L)
{
    lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
    return 1;
}

struct PlainBody
{
    float speed = 1.0f;
};

bool IsSpeed(lua_State* L)
{
    size_t length = 0;
    const char* key = lua_tolstring(L, 2, &length);
    return key && length == 5 && std::memcmp(key, "speed", 5) == 0;
}

int PlainIndex(lua_State* L)
{
    auto* body = static_cast<PlainBody*>(lua_touserdata(L, 1));
    if (body && IsSpeed(L))
        lua_pushnumber(L, double(body->speed));
    else
        lua_pushnil(L);
    return 1;
}

int PlainNewIndex(lua_State* L)
{
    auto* body = static_cast<PlainBody*>(lua_touserdata(L, 1));
    if (!body || !IsSpeed(L))
        return luaL_error(L, "no such property");
    body->speed = float(luaL_checknumber(L, 3));
    return 0;
}

constexpr const char8_t* kBenchScript = u8R"(
reflectedBody = BenchBody.new()
function facade(n) local s = 0 for i = 1, n do s = Bench.add(s, 1) end return s end
function plain(n) local s = 0 for i = 1, n do s = Plain.add(s, 1) end return s end
function getReflected(n) local o, s = reflectedBody, 0 for i = 1, n do s = s + o.speed end return s end
function getPlain(n) local o, s = plainBody, 0 for i = 1, n do s = s + o.speed end return s end
function setReflected(n) local o = reflectedBody for i = 1, n do o.speed = i end return o.speed end
function setPlain(n) local o = plainBody for i = 1, n do o.speed = i end return o.speed end
function move(n) local e = benchEntity for i = 1, n do e:setPosition(i, 0, 0) end return e:position().x end
function fill(kib)
	keep = {}
	while collectgarbage("count") < kib do keep[#keep + 1] = { 1, 2, 3, 4, "x" .. #keep } end
	return #keep
end
)";

// One sandboxed context with the full composition's types, the fixtures and the hand-written floors.
struct BindingBench
{
    BindingBench()
    {
        manager = MakeManager();
        context = manager->CreateContext();
        auto& luau = *static_cast<script::LuauScriptContext*>(context.Get());
        lua_State* L = luau.State();
        lua_newtable(L);
        lua_pushcfunction(L, PlainAdd);
        lua_setfield(L, -2, "add");
        lua_setglobal(L, "Plain");
        ::new (lua_newuserdata(L, sizeof(PlainBody))) PlainBody();
        lua_newtable(L);
        lua_pushcfunction(L, PlainIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, PlainNewIndex);
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, -2);
        lua_setglobal(L, "plainBody");
        entity = scene.CreateEntity(u8"Mover");
        context->SetGlobal(u8"benchEntity", core::Variant::From(script::Entity(&scene, entity)));
        ok = context->Load(kBenchScript, u8"Bench.luau").IsOk();
    }

    bool Run(benchmark::State& state, const char8_t* function, double count)
    {
        const core::Variant argument = core::Variant::From(count);
        const auto result = context->Call(function, core::Span<const core::Variant>(&argument, 1));
        if (!result.HasValue())
        {
            state.SkipWithError("the script call failed");
            return false;
        }
        return true;
    }

    core::RefPtr<script::IScriptManager> manager;
    core::RefPtr<script::IScriptContext> context;
    scene::Scene scene{core::DefaultAllocator(), u8"bench"};
    scene::EntityHandle entity;
    bool ok = false;
};

BindingBench& Bench()
{
    static BindingBench* s_bench = new BindingBench();
    return *s_bench;
}

void RunLoop(benchmark::State& state, const char8_t* function, int count)
{
    BindingBench& bench = Bench();
    if (!bench.ok)
    {
        state.SkipWithError("the bench script did not load");
        return;
    }
    for (auto _ : state)
        if (!bench.Run(state, function, double(count)))
            return;
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void Luau_FacadeCall1M(benchmark::State& state) { RunLoop(state, u8"facade", kCalls); }
BENCHMARK(Luau_FacadeCall1M)->Name("Luau/FacadeCall1M")->Unit(benchmark::kMillisecond);
void LuaJIT_PlainCFunction1M(benchmark::State& state) { RunLoop(state, u8"plain", kCalls); }
BENCHMARK(LuaJIT_PlainCFunction1M)->Name("LuaJIT/PlainCFunction1M")->Unit(benchmark::kMillisecond);
void Luau_PropertyGet(benchmark::State& state) { RunLoop(state, u8"getReflected", kCalls); }
BENCHMARK(Luau_PropertyGet)->Name("Luau/PropertyGet")->Unit(benchmark::kMillisecond);
void LuaJIT_PropertyGet(benchmark::State& state) { RunLoop(state, u8"getPlain", kCalls); }
BENCHMARK(LuaJIT_PropertyGet)->Name("LuaJIT/PropertyGet")->Unit(benchmark::kMillisecond);
void Luau_PropertySet(benchmark::State& state) { RunLoop(state, u8"setReflected", kCalls); }
BENCHMARK(Luau_PropertySet)->Name("Luau/PropertySet")->Unit(benchmark::kMillisecond);
void LuaJIT_PropertySet(benchmark::State& state) { RunLoop(state, u8"setPlain", kCalls); }
BENCHMARK(LuaJIT_PropertySet)->Name("LuaJIT/PropertySet")->Unit(benchmark::kMillisecond);
void Luau_EntitySetPosition(benchmark::State& state) { RunLoop(state, u8"move", 100000); }
BENCHMARK(Luau_EntitySetPosition)->Name("Luau/EntitySetPosition")->Unit(benchmark::kMillisecond);

// Plain Lua text, so the floor runs exactly what the game script runs.
constexpr const char* kUpdateScript = R"(
entries = {}
for i = 1, 10000 do entries[i] = { x = i, y = 0, vx = 1, vy = 0.5 } end
function update(dt)
    local list = entries
    for i = 1, #list do
        local e = list[i]
        e.x = e.x + e.vx * dt
        e.y = e.y + e.vy * dt
    end
end
)";
constexpr int kFrames = 600;
constexpr int kEntries = 10000;

void Luau_Update10kEntries(benchmark::State& state)
{
    core::RefPtr<script::IScriptManager> manager = MakeManager();
    core::RefPtr<script::IScriptContext> context = manager->CreateContext();
    if (!context || !context->Load(reinterpret_cast<const char8_t*>(kUpdateScript), u8"Update.luau").IsOk())
    {
        state.SkipWithError("the update script did not load");
        return;
    }
    const core::Variant dt = core::Variant::From(1.0 / 60.0);
    for (auto _ : state)
    {
        for (int frame = 0; frame < kFrames; ++frame)
        {
            if (!context->Call(u8"update", core::Span<const core::Variant>(&dt, 1)).HasValue())
            {
                state.SkipWithError("update failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * kEntries);
}
BENCHMARK(Luau_Update10kEntries)->Name("Luau/Update10kEntries")->Unit(benchmark::kMillisecond);

void LuaJIT_Update10kEntries(benchmark::State& state)
{
    lua_State* lua = luaL_newstate();
    luaJIT_setmode(lua, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    if (luaL_loadbuffer(lua, kUpdateScript, std::strlen(kUpdateScript), "=Update") != 0 || lua_pcall(lua, 0, 0, 0) != 0)
    {
        state.SkipWithError(lua_tostring(lua, -1));
        lua_close(lua);
        return;
    }
    for (auto _ : state)
    {
        for (int frame = 0; frame < kFrames; ++frame)
        {
            lua_getglobal(lua, "update");
            lua_pushnumber(lua, 1.0 / 60.0);
            if (lua_pcall(lua, 1, 0, 0) != 0)
            {
                state.SkipWithError(lua_tostring(lua, -1));
                lua_close(lua);
                return;
            }
        }
    }
    lua_close(lua);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames * kEntries);
}
BENCHMARK(LuaJIT_Update10kEntries)->Name("LuaJIT/Update10kEntries")->Unit(benchmark::kMillisecond);

void Luau_CollectGarbage16MiB(benchmark::State& state)
{
    core::RefPtr<script::IScriptManager> manager = MakeManager();
    core::RefPtr<script::IScriptContext> context = manager->CreateContext();
    const core::Variant kib = core::Variant::From(16384.0);
    if (!context->Load(kBenchScript, u8"Bench.luau").IsOk() ||
        !context->Call(u8"fill", core::Span<const core::Variant>(&kib, 1)).HasValue())
    {
        state.SkipWithError("the tables were not made");
        return;
    }
    for (auto _ : state)
        manager->CollectGarbage();
    state.counters["bytes"] =
        double(script::luavm::BytesInUse(static_cast<script::LuauScriptContext*>(context.Get())->State()));
}
BENCHMARK(Luau_CollectGarbage16MiB)->Name("Luau/CollectGarbage16MiB")->Unit(benchmark::kMillisecond);

// One advance pass over `count` coroutines that each start and go into waitSeconds: every resume
// finds its record again, so the pass stays linear only when that lookup does not grow with the
// list. Each iteration starts its coroutines in a fresh context, outside the timing.
void RunCoroutinesWaiting(benchmark::State& state, int count)
{
    core::RefPtr<script::IScriptManager> manager = MakeManager();
    const core::Variant n = core::Variant::From(double(count));
    for (auto _ : state)
    {
        state.PauseTiming();
        core::RefPtr<script::IScriptContext> context = manager->CreateContext();
        if (!context->Load(u8"function flood(n) for i = 1, n do startCoroutine(function() waitSeconds(1e9) end) end end",
                           u8"Flood.luau")
                 .IsOk() ||
            !context->Call(u8"flood", core::Span<const core::Variant>(&n, 1)).HasValue())
        {
            state.SkipWithError("the coroutines were not started");
            return;
        }
        state.ResumeTiming();
        manager->AdvanceCoroutines(1.0 / 60.0);
        state.PauseTiming();
        context = core::RefPtr<script::IScriptContext>();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

void Luau_Coroutines1kWaiting(benchmark::State& state) { RunCoroutinesWaiting(state, 1000); }
BENCHMARK(Luau_Coroutines1kWaiting)->Name("Luau/Coroutines1kWaiting")->Unit(benchmark::kMillisecond);
void Luau_Coroutines50kWaiting(benchmark::State& state) { RunCoroutinesWaiting(state, 50000); }
BENCHMARK(Luau_Coroutines50kWaiting)->Name("Luau/Coroutines50kWaiting")->Unit(benchmark::kMillisecond);

void Luau_CreateContext(benchmark::State& state)
{
    core::RefPtr<script::IScriptManager> manager = MakeManager();
    uint64_t bytes = 0;
    uint64_t held = 0;
    for (auto _ : state)
    {
        core::RefPtr<script::IScriptContext> context = manager->CreateContext();
        lua_State* L = static_cast<script::LuauScriptContext*>(context.Get())->State();
        bytes = script::luavm::BytesInUse(L);
        held = script::luavm::BytesHeld(L);
        benchmark::DoNotOptimize(context.Get());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["held"] = double(held);
    state.counters["types"] = double(core::GlobalTypeRegistry().Count());
}
BENCHMARK(Luau_CreateContext)->Name("Luau/CreateContext")->Unit(benchmark::kMillisecond);

void Luau_SandboxedState(benchmark::State& state)
{
    uint64_t bytes = 0;
    uint64_t held = 0;
    for (auto _ : state)
    {
        lua_State* L = script::luavm::NewState(core::DefaultAllocator(), script::luavm::SandboxLimits());
        bytes = script::luavm::BytesInUse(L);
        held = script::luavm::BytesHeld(L);
        script::luavm::CloseState(L);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["held"] = double(held);
    // What the state's objects take once a script used every library installed at first use.
    lua_State* L = script::luavm::NewState(core::DefaultAllocator(), script::luavm::SandboxLimits());
    script::luavm::InstallDeferredLibraries(L);
    state.counters["allLibraries"] = double(script::luavm::BytesInUse(L));
    script::luavm::CloseState(L);
}
BENCHMARK(Luau_SandboxedState)->Name("Luau/SandboxedState")->Unit(benchmark::kMicrosecond);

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
