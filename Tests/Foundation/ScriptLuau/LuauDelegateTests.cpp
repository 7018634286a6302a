/*
 * Runs Luau functions from C++ through delegates and checks results, failures and lifetimes. Each
 * test loads source into the fixture's context, takes a function out as a variant, turns it into a
 * delegate with DelegateOf and calls it through Invoke. Failures are checked twice: the returned
 * error code says only that the call failed, while the fixture's error list holds kind, source and
 * text, so tests clear that list before provoking a fault. Later tests drop the context, objects
 * and delegates in a set order, because that order decides what still works.
 */
#include "LuauTestSupport.h"

using namespace foundation;
using namespace foundation::script;
using test::LuauFixture;

namespace {

// Gives a null pointer both for a variant without an object and for an object of another type. The
// type must match exactly, which is what makes the static_cast below valid, so callers assert
// non-null before dereferencing.
core::RefPtr<IScriptDelegate> DelegateOf(const core::Variant& value)
{
    core::Object* object = value.AsObject();
    if (!object || object->GetType() != &IScriptDelegate::StaticType())
        return core::RefPtr<IScriptDelegate>();
    return core::RefPtr<IScriptDelegate>(static_cast<IScriptDelegate*>(object));
}

core::Result<core::Variant, core::ErrorCode> Invoke(IScriptDelegate& delegate, std::vector<core::Variant> arguments = {})
{
    // The span only views the by-value vector, which lives until this call has returned. With the
    // default argument it is an empty span.
    return delegate.Invoke(core::Span<const core::Variant>(arguments.data(), arguments.size()));
}

double NumberOf(const core::Result<core::Variant, core::ErrorCode>& result)
{
    // A failed call or a non-double result becomes NaN, which equals nothing, so an EXPECT_EQ on
    // it fails instead of reading the wrong type through Data().
    if (!result.HasValue() || !result.Value().Is<double>())
        return __builtin_nan("");
    return *static_cast<const double*>(result.Value().Data());
}

TEST_F(LuauFixture, FunctionsCrossIntoTheEngineAsDelegates)
{
    ASSERT_TRUE(Load("function scaler(k) return function(x, y) return x * k + (y or 0) end end\n"
                     "handler = function() calls = (calls or 0) + 1 end")
                    .IsOk());
    // The inner function keeps k = 2 as an upvalue after scaler has returned, so the delegate must
    // hold the closure and not just find a function by name.
    core::RefPtr<IScriptDelegate> scale = DelegateOf(Call("scaler", {core::Variant::From(2.0)}).Value());
    ASSERT_NE(scale, nullptr);
    // 21 * 2 + 1 = 43, with the int32_t arriving in the script as an ordinary number. The next
    // call omits y, which is then nil and counts as 0: 0.5 * 2 + 0 = 1.
    EXPECT_EQ(NumberOf(Invoke(*scale, {core::Variant::From(21.0), core::Variant::From(int32_t(1))})), 43.0);
    EXPECT_EQ(NumberOf(Invoke(*scale, {core::Variant::From(0.5)})), 1.0);

    core::RefPtr<IScriptDelegate> handler = DelegateOf(context->GetGlobal(u8"handler"));
    ASSERT_NE(handler, nullptr);
    auto nothing = Invoke(*handler);
    ASSERT_TRUE(nothing.HasValue());
    EXPECT_TRUE(nothing.Value().IsEmpty());
    EXPECT_TRUE(Invoke(*handler).HasValue());
    EXPECT_EQ(context->GetGlobal(u8"calls").Is<double>(), true);
    // Two invocations leave 2 here: the first turned the nil global into 1, the second added to
    // it. A function without a return value still succeeds, with an empty variant.
    EXPECT_EQ(*static_cast<const double*>(context->GetGlobal(u8"calls").Data()), 2.0);
    EXPECT_TRUE(errors.entries.empty());
}

TEST_F(LuauFixture, ADelegateThatFailsReportsAndTheContextCarriesOn)
{
    struct Case
    {
        const char* function;
        const char* message;
    };
    const Case cases[] = {
        {"function() error('refused') end", "Game:1: refused"},
        // A delegate runs on the main state: it may not wait like a coroutine.
        {"function() coroutine.yield() end", "attempt to yield"},
        {"function() waitSeconds(1) end", "Game:1: waitSeconds outside a startCoroutine coroutine"},
        {"function() while true do end end", "Game:1: script exceeded its instruction budget"},
    };
    Limits limits;
    limits.instructionBudget = 200'000;
    // One context serves all cases, so each case also runs on a state in which the earlier ones
    // have already failed. The low budget makes the endless loop stop soon.
    MakeContext(limits);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        errors.entries.clear();
        ASSERT_TRUE(Load(std::string("f = ") + c.function + "\nfunction ok() return 7 end").IsOk());
        core::RefPtr<IScriptDelegate> delegate = DelegateOf(context->GetGlobal(u8"f"));
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(Invoke(*delegate).Error(), core::ErrorCode::Unknown);
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
        EXPECT_EQ(errors.entries[0].source, "delegate");
        EXPECT_NE(errors.entries[0].message.find(c.message), std::string::npos) << errors.entries[0].message;
        // A normal call right after the fault shows that a spent instruction budget does not carry
        // over. The empty stack below shows that neither call left values behind.
        EXPECT_EQ(Number("ok"), 7.0);
        EXPECT_EQ(luavm::GetTop(static_cast<LuauScriptContext*>(context.Get())->State()), 0);
    }
}

// A fault the engine's own protected call catches (a delegate, a predicate, a field thunk) reads
// as Luau's even where the wording needs the failing frame; every other kind keeps its status and
// value: a memory fault stays one, the budget's text and a script's own error values are untouched.
TEST_F(LuauFixture, FaultsTheEngineCatchesReadAsLuauAndKeepTheirKinds)
{
    Limits limits;
    limits.instructionBudget = 2'000'000;
    // 8 MiB is used up after about 83 kept strings of 100,000 bytes, long before the loop's 1e6
    // rounds. The instruction budget has to be large enough for the memory row to reach that point
    // first.
    limits.memoryBudget = 8ull << 20;
    MakeContext(limits);
    const struct
    {
        const char* body;
        int status;
        // Compared as the whole text, unlike the fragments of the previous test. error('refused',
        // 2) blames the caller, which is native code without a script line, so that row has no
        // "Game:2:" prefix.
        const char* message;
    } rows[] = {
        {"for i = nil, 2 do end", luavm::kStatusRuntimeError,
         "Game:2: invalid 'for' initial value (number expected, got nil)"},
        {"for i = 1, {} do end", luavm::kStatusRuntimeError, "Game:2: invalid 'for' limit (number expected, got table)"},
        {"local s = 'x' for i = 1, 2, s do end", luavm::kStatusRuntimeError,
         "Game:2: invalid 'for' step (number expected, got string)"},
        {"local t = {} t:foo()", luavm::kStatusRuntimeError, "Game:2: attempt to call missing method 'foo' of table"},
        {"local s = 'x' s:foo()", luavm::kStatusRuntimeError, "Game:2: attempt to call missing method 'foo' of string"},
        // Texts that only look like the VM's, from the script itself, stay as raised.
        {"error(\"'for' initial value must be a number\")", luavm::kStatusRuntimeError,
         "Game:2: 'for' initial value must be a number"},
        {"error('refused', 2)", luavm::kStatusRuntimeError, "refused"},
        {"error(kept)", luavm::kStatusRuntimeError, "(error object is a table value)"},
        {"while true do end", luavm::kStatusRuntimeError, "Game:2: script exceeded its instruction budget"},
        {"local t = {} for i = 1, 1e6 do t[i] = string.rep('x', 1e5) .. i end", luavm::kStatusMemoryError,
         "not enough memory"},
    };
    lua_State* L = static_cast<LuauScriptContext*>(context.Get())->State();
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.body);
        ASSERT_TRUE(Load(std::string("kept = {}\nf = function() ") + row.body + " end").IsOk());
        luavm::RawGetField(L, 0, u8"f");
        EXPECT_EQ(luavm::ProtectedCall(L, 0, 1), row.status);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(luavm::ErrorText(L, -1).CStr())), row.message);
        // Pushes kept above the error value, so -1 is the table and -2 the error. Equal pointers
        // mean that the script's own table came through the protected call unreplaced, which only
        // the error(kept) row may show.
        luavm::RawGetField(L, 0, u8"kept");
        const bool sameTable = luavm::ToPointer(L, -1) == luavm::ToPointer(L, -2);
        EXPECT_EQ(sameTable, std::string(row.body) == "error(kept)");
        luavm::Pop(L, 2);
        ASSERT_EQ(luavm::GetTop(L), 0);

        // The same fault as the delegate's report names it.
        errors.entries.clear();
        core::RefPtr<IScriptDelegate> delegate = DelegateOf(context->GetGlobal(u8"f"));
        ASSERT_NE(delegate, nullptr);
        EXPECT_EQ(Invoke(*delegate).Error(), core::ErrorCode::Unknown);
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].message, row.message);
    }
}

// Run under AddressSanitizer this also shows that nothing leaks or is freed twice.
TEST_F(LuauFixture, EverythingTheEngineHoldsSurvivesItsContextCleanly)
{
    ASSERT_TRUE(Load(R"(
Game = {}
Game.__index = Game
function Game.new() return setmetatable({ hp = 3 }, Game) end
function Game:begin() startCoroutine(function() waitUntil(function() return false end) end, self) end
function twice(x) return x * 2 end
startCoroutine(function() while true do waitSeconds(1) end end)
startCoroutine(function() local keep = { string.rep("x", 1000) } coroutine.yield() waitSeconds(100) end)
)")
                    .IsOk());
    core::RefPtr<ScriptObject> game = context->CreateInstance(u8"Game", core::Span<const core::Variant>());
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->Invoke(u8"begin", core::Span<const core::Variant>()).HasValue());
    core::RefPtr<IScriptDelegate> twice = DelegateOf(context->GetGlobal(u8"twice"));
    ASSERT_NE(twice, nullptr);
    {
        // One let go while its context lives leaves the context's list.
        core::RefPtr<IScriptDelegate> early = DelegateOf(context->GetGlobal(u8"twice"));
        ASSERT_NE(early, nullptr);
    }
    // An advance of 0.1 is shorter than both waits, and the waitUntil condition stays false, so no
    // coroutine ends: one from begin and two from the chunk make three.
    Luau().AdvanceCoroutines(0.1);
    ASSERT_EQ(Luau().Coroutines().Size(), 3u);

    // The object keeps the context, so its coroutines and delegates still work.
    context = nullptr;
    EXPECT_EQ(Luau().Coroutines().Size(), 3u);
    EXPECT_EQ(NumberOf(Invoke(*twice, {core::Variant::From(4.0)})), 8.0);
    auto hp = game->GetProperty(u8"hp");
    ASSERT_TRUE(hp.HasValue());

    // The object was the last thing keeping the context, so its release ends the coroutines and
    // unregisters the context. The delegate still held in twice does not prolong the context's
    // life.
    game = nullptr;
    EXPECT_TRUE(Luau().Coroutines().IsEmpty());
    EXPECT_TRUE(Luau().Contexts().IsEmpty());
    // A delegate that outlives its context answers with Internal, not with the Unknown of a script
    // fault, and adds nothing to the error list.
    EXPECT_EQ(Invoke(*twice, {core::Variant::From(4.0)}).Error(), core::ErrorCode::Internal);
    EXPECT_TRUE(errors.entries.empty());
    // Released after its context is gone, the opposite order to early above; both orders have to
    // work.
    twice = nullptr;
}

TEST_F(LuauFixture, AnObjectsTableIsItsIdentity)
{
    // new looks up shared when it is called, so assigning it after Game is enough. Game.new
    // returns the same table each time, Other.new a new one.
    ASSERT_TRUE(Load("Game = { new = function() return shared end }\nshared = {}\n"
                     "Other = { new = function() return {} end }")
                    .IsOk());
    core::RefPtr<ScriptObject> first = context->CreateInstance(u8"Game", core::Span<const core::Variant>());
    core::RefPtr<ScriptObject> second = context->CreateInstance(u8"Game", core::Span<const core::Variant>());
    core::RefPtr<ScriptObject> other = context->CreateInstance(u8"Other", core::Span<const core::Variant>());
    ASSERT_TRUE(first && second && other);
    // The cast relies on each instance being a LuauScriptObject; the last check of the test
    // confirms that type for first.
    auto pointer = [](ScriptObject& object) { return static_cast<LuauScriptObject&>(object).TablePointer(); };
    EXPECT_NE(pointer(*first), nullptr);
    EXPECT_EQ(pointer(*first), pointer(*second));
    EXPECT_NE(pointer(*first), pointer(*other));
    EXPECT_EQ(first->GetType(), &LuauScriptObject::StaticType());
}

} // namespace
