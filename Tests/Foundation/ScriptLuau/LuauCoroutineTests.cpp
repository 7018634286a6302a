/*
 * Drives the manager's coroutine scheduler from scripts: startCoroutine queues a record, and each
 * AdvanceCoroutines call is one pass that starts or resumes what is due. The fixture publishes a
 * frame number as a script global before each pass, so a test loads code, advances, and then reads
 * back globals, the record list and the collected errors. Records sit in one list in the manager,
 * shared by its contexts, and carry their context, owner and thread. Nothing queued runs until the
 * next pass, so checks on a coroutine's effects have to come after an advance.
 */
#include "LuauTestSupport.h"

using namespace foundation;
using namespace foundation::script;
using test::LuauFixture;
using test::ViewOf;

namespace {

// The behaviour system hands frame times over as floats widened to double.
const double kFrame = double(0.1f);

// The second argument of startCoroutine is the owner: start passes the instance, startFree passes
// none. The counting closure captures only the name string, not self, so the closure does not keep
// the owner table reachable. The identity test further down depends on that.
constexpr const char* kOwnerClass = R"(
Owner = {}
Owner.__index = Owner
function Owner.new(name) return setmetatable({ name = name }, Owner) end
ticks = {}
function tick(name) return ticks[name] or 0 end
local function counter(name)
  return function() while true do ticks[name] = tick(name) + 1 coroutine.yield() end end
end
function Owner:start() startCoroutine(counter(self.name), self) end
function startFree() startCoroutine(counter("free")) end
)";

class LuauCoroutines : public LuauFixture
{
protected:
    // Runs `frames` advances, telling the script the number of each (from 1) beforehand.
    void Advance(int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            // The global has to be set before the pass, because bodies and waitUntil predicates
            // read it while the pass runs. The first call publishes 1.
            context->SetGlobal(u8"frame", core::Variant::From(double(++m_frame)));
            Luau().AdvanceCoroutines(kFrame);
        }
    }

    // Gives -1 when the call fails or returns something other than a number, which stays distinct
    // from the 0 that the script's tick returns for a name that never counted.
    double Tick(const char* name)
    {
        auto result = Call("tick", {core::Variant::From(core::String(reinterpret_cast<const char8_t*>(name)))});
        return result.HasValue() && result.Value().Is<double>() ? *static_cast<const double*>(result.Value().Data())
                                                                : -1.0;
    }

    // A null name passes an empty argument span, so the constructor is called with no arguments
    // rather than with an empty one. The span points at the local variant, which lives until
    // CreateInstance has returned.
    core::RefPtr<ScriptObject> Instance(const char* className, const char* name = nullptr)
    {
        core::Variant argument;
        if (name)
            argument = core::Variant::From(core::String(reinterpret_cast<const char8_t*>(name)));
        return context->CreateInstance(reinterpret_cast<const char8_t*>(className),
                                       core::Span<const core::Variant>(&argument, name ? 1 : 0));
    }

    // Number of the last frame published. A test that makes a new context per case sets it back to
    // 0 so that expected frames count from 1 again.
    int m_frame = 0;
};

TEST_F(LuauCoroutines, WaitsEndInTheAdvanceTheirConditionIsMet)
{
    struct Case
    {
        const char* body;
        int resumedAt;
    };
    // The frame is a widened float, slightly above 0.1, so five of them just exceed 0.5 and the
    // first wait ends in frame 5. A wait with a non-numeric duration is no error here: it resumes
    // in frame 1, like the plain yield.
    const Case cases[] = {
        // 0.5 s of 0.1 s frames, the starting frame included.
        {"waitSeconds(0.5)", 5},
        // A plain yield leaves no wait behind: it resumes at once.
        {"coroutine.yield()", 1},
        {"waitUntil(function() return frame >= 3 end)", 3},
        {"waitSeconds('soon')", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        MakeContext(Limits());
        errors.entries.clear();
        m_frame = 0;
        ASSERT_TRUE(Load(std::string("startCoroutine(function() ") + c.body + " resumedAt = frame end)").IsOk());
        EXPECT_EQ(Luau().Coroutines().Size(), 1u);
        EXPECT_FALSE(Luau().Coroutines()[0].started); // nothing runs before the first advance
        // Eight passes go beyond the latest expected resume, frame 5, so the list must be empty
        // afterwards.
        Advance(8);
        const core::Variant resumedAt = context->GetGlobal(u8"resumedAt");
        ASSERT_TRUE(resumedAt.Is<double>());
        EXPECT_EQ(*static_cast<const double*>(resumedAt.Data()), c.resumedAt);
        EXPECT_TRUE(Luau().Coroutines().IsEmpty());
        EXPECT_TRUE(errors.entries.empty());
    }
}

// The inner wait of 0.15 s counts 0.1 s in the first pass and reaches about 0.2 s in the second,
// so "inner again" appears there. Growing the list while the outer coroutine runs must not disturb
// the record being resumed.
TEST_F(LuauCoroutines, ACoroutineStartedInsideAnotherRunsInTheSamePass)
{
    ASSERT_TRUE(Load(R"(
log = {}
function joined() return table.concat(log, ",") end
startCoroutine(function()
  log[#log + 1] = "outer"
  startCoroutine(function() log[#log + 1] = "inner" waitSeconds(0.15) log[#log + 1] = "inner again" end)
  -- Enough more that the list must grow while this coroutine runs.
  for i = 1, 40 do startCoroutine(function() waitSeconds(10) end) end
  waitSeconds(10)
end)
)")
                    .IsOk());
    Advance(1);
    EXPECT_EQ(Text(Call("joined").Value()), "outer,inner");
    // The outer coroutine, the inner one and the 40 fillers make 42. The next pass ends only the
    // inner one.
    EXPECT_EQ(Luau().Coroutines().Size(), 42u);
    Advance(1);
    EXPECT_EQ(Text(Call("joined").Value()), "outer,inner,inner again");
    EXPECT_EQ(Luau().Coroutines().Size(), 41u);
    for (const LuauScriptManager::Coroutine& coroutine : Luau().Coroutines())
        EXPECT_TRUE(coroutine.started);
}

TEST_F(LuauCoroutines, CancellingAnOwnerDropsOnlyItsCoroutines)
{
    ASSERT_TRUE(Load(kOwnerClass).IsOk());
    core::RefPtr<ScriptObject> a = Instance("Owner", "a");
    core::RefPtr<ScriptObject> b = Instance("Owner", "b");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->Invoke(u8"start", core::Span<const core::Variant>()).HasValue());
    ASSERT_TRUE(b->Invoke(u8"start", core::Span<const core::Variant>()).HasValue());
    ASSERT_TRUE(Call("startFree").HasValue());
    Advance(1);
    // The counts are taken as a baseline instead of a fixed 1, because a single pass can both
    // start a coroutine and resume it after a plain yield, as the wait table above shows.
    const double before[] = {Tick("a"), Tick("b"), Tick("free")};
    EXPECT_GT(before[0], 0.0);

    Luau().CancelCoroutinesFor(*a);
    Advance(2);
    EXPECT_EQ(Tick("a"), before[0]);
    EXPECT_EQ(Tick("b"), before[1] + 2);
    EXPECT_EQ(Tick("free"), before[2] + 2);
    ASSERT_EQ(Luau().Coroutines().Size(), 2u);
    // An owner is recorded as the address of its script table, and a coroutine started without one
    // has null. Dropping the first record left the others in starting order: b, then the free one.
    EXPECT_EQ(Luau().Coroutines()[0].owner, static_cast<LuauScriptObject&>(*b).TablePointer());
    EXPECT_EQ(Luau().Coroutines()[1].owner, nullptr);

    // An object of another kind owns nothing here.
    class Foreign final : public ScriptObject
    {
    public:
        core::Result<core::Variant, core::ErrorCode> Invoke(core::StringView, core::Span<const core::Variant>) override
        {
            return core::ErrorCode::NotFound;
        }
        core::Result<core::Variant, core::ErrorCode> GetProperty(core::StringView) override
        {
            return core::ErrorCode::NotFound;
        }
    } foreign;
    // Cancelling takes any ScriptObject, so an implementation with no Luau table behind it must
    // match no record, and in particular not the ownerless one whose owner is null.
    Luau().CancelCoroutinesFor(foreign);
    EXPECT_EQ(Luau().Coroutines().Size(), 2u);
}

TEST_F(LuauCoroutines, AnOwnerKeepsItsIdentityWhileItsCoroutineLives)
{
    // The owner table is reachable from script code only through a weak table, so nothing but
    // the coroutine's record can keep it; Again.new hands the engine the very same table.
    ASSERT_TRUE(Load(std::string(kOwnerClass) + R"(
weak = setmetatable({}, { __mode = "v" })
Again = {}
function Again.new() return weak[1] end
function startOwned()
  local owner = Owner.new("owned")
  weak[1] = owner
  owner:start()
end
)")
                    .IsOk());
    ASSERT_TRUE(Call("startOwned").HasValue());
    Advance(1);
    manager->CollectGarbage();
    // Owners are compared by table address. Were the owned table collected, one of these 300 new
    // tables could get its address, and cancelling for that newcomer would end the wrong
    // coroutine.
    for (int i = 0; i < 300; ++i)
    {
        core::RefPtr<ScriptObject> other = Instance("Owner", "other");
        ASSERT_NE(other, nullptr);
        Luau().CancelCoroutinesFor(*other);
    }
    const double running = Tick("owned");
    Advance(1);
    EXPECT_EQ(Tick("owned"), running + 1);

    // The constructor returns weak[1], so this new script object wraps the original owner table.
    // Cancelling through it must find the record even though it is not the object that started the
    // coroutine.
    core::RefPtr<ScriptObject> owner = Instance("Again");
    ASSERT_NE(owner, nullptr);
    Luau().CancelCoroutinesFor(*owner);
    EXPECT_TRUE(Luau().Coroutines().IsEmpty());
    Advance(1);
    EXPECT_EQ(Tick("owned"), running + 1);
}

TEST_F(LuauCoroutines, MisusedGlobalsRaiseTheirOwnTexts)
{
    struct Case
    {
        const char* code;
        const char* message;
    };
    // Passing level 0 to error rethrows the caught text without a second position prefix, so the
    // message can be compared exactly. waitUntil has one text for both a bad predicate and a call
    // outside a coroutine.
    const Case cases[] = {
        {"waitSeconds(1)", "Game:1: waitSeconds outside a startCoroutine coroutine"},
        {"local ok, e = coroutine.resume(coroutine.create(function() waitSeconds(1) end)) error(e, 0)",
         "Game:1: waitSeconds outside a startCoroutine coroutine"},
        {"waitUntil(function() return true end)", "Game:1: waitUntil expects a predicate, inside a coroutine"},
        {"startCoroutine(5)", "Game:1: startCoroutine expects a function"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        errors.entries.clear();
        EXPECT_EQ(Load(c.code).Code(), core::ErrorCode::Unknown);
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
        EXPECT_EQ(errors.entries[0].message, c.message);
    }

    // Inside a scheduled coroutine: the same texts, reported once as the coroutine's failure.
    const Case inside[] = {
        {"waitUntil(42)", "Game:1: waitUntil expects a predicate, inside a coroutine"},
        {"local ok, e = coroutine.resume(coroutine.create(function() waitSeconds(1) end)) error(e, 0)",
         "Game:1: waitSeconds outside a startCoroutine coroutine"},
    };
    for (const Case& c : inside)
    {
        SCOPED_TRACE(c.code);
        errors.entries.clear();
        ASSERT_TRUE(Load(std::string("startCoroutine(function() ") + c.code + " end)").IsOk());
        // The first pass raises the error; the second shows that the failed record is gone and
        // does not report again.
        Advance(2);
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].source, "coroutine");
        EXPECT_EQ(errors.entries[0].message, c.message);
        EXPECT_TRUE(Luau().Coroutines().IsEmpty());
    }
    // Both the failed loads and the failed coroutines must leave the context's main stack
    // balanced.
    EXPECT_EQ(luavm::GetTop(static_cast<LuauScriptContext*>(context.Get())->State()), 0);
}

// A coroutine that fails in its own body is reported, while a waitUntil predicate that raises,
// overruns the budget or yields ends its coroutine silently. In both situations the second
// coroutine must go on counting.
TEST_F(LuauCoroutines, FailuresEndTheCoroutineAndOnlyItsOwnAreReported)
{
    struct Case
    {
        const char* body;
        const char* report; // null: ends without a report
    };
    const Case cases[] = {
        {"waitSeconds(0.1) error('broken')", "Game:1: broken"},
        {"waitSeconds(0.1) while true do end", "Game:1: script exceeded its instruction budget"},
        {"waitUntil(function() error('bad condition') end)", nullptr},
        {"waitUntil(function() while true do end end)", nullptr},
        {"waitUntil(function() coroutine.yield() end)", nullptr},
    };
    Limits limits;
    // Small enough that the endless loops are cut off quickly, in a body as well as in a
    // predicate.
    limits.instructionBudget = 200'000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        // Each case needs its own context, since the survivor of the previous one would otherwise
        // still be in the list and break the size check below.
        MakeContext(limits);
        errors.entries.clear();
        ASSERT_TRUE(Load(std::string("startCoroutine(function() ") + c.body +
                         " end)\nstartCoroutine(function() while true do survivor = (survivor or 0) + 1 "
                         "coroutine.yield() end end)\nfunction count() return survivor end")
                        .IsOk());
        Advance(4);
        if (c.report)
        {
            ASSERT_EQ(errors.entries.size(), 1u);
            EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
            EXPECT_EQ(errors.entries[0].source, "coroutine");
            EXPECT_EQ(errors.entries[0].message, c.report);
        }
        else
            EXPECT_TRUE(errors.entries.empty());
        ASSERT_EQ(Luau().Coroutines().Size(), 1u); // only the survivor
        const double counted = Number("count");
        Advance(1);
        EXPECT_EQ(Number("count"), counted + 1);
    }
}

// The script stores its own thread in a global and a second chunk resumes it by hand, which
// finishes it while its record still waits. When the 0.3 s are over, the manager's resume meets a
// dead thread, reports that and drops the record.
TEST_F(LuauCoroutines, ACoroutineThatScriptCodeFinishedItselfIsDroppedWithAReport)
{
    ASSERT_TRUE(Load("startCoroutine(function() me = coroutine.running() waitSeconds(0.3) end)").IsOk());
    Advance(1);
    ASSERT_TRUE(Load("assert(coroutine.resume(me))", "Meddler").IsOk());
    Advance(3);
    EXPECT_TRUE(Luau().Coroutines().IsEmpty());
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].source, "coroutine");
    EXPECT_EQ(errors.entries[0].message, "cannot resume dead coroutine");
}

TEST_F(LuauCoroutines, ClassifyingResumeStatuses)
{
    // Pairs of resume status and expected class: 0, 1 and 6 have classes of their own, and the
    // other values listed, -1 included, fall into class 3.
    const int expected[][2] = {{0, 0}, {1, 1}, {6, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {-1, 3}};
    for (const auto& row : expected)
        EXPECT_EQ(LuauScriptManager::ClassifyResume(row[0]), row[1]) << row[0];
    ASSERT_TRUE(Load("startCoroutine(function() end)").IsOk());
    // The list is exposed read-only, so the cast is what allows the record to be handed to
    // ProcessCoroutineResume directly. That call does not remove the record, which is why one
    // record can serve all rows and still be found afterwards.
    LuauScriptManager::Coroutine& record = const_cast<LuauScriptManager::Coroutine&>(Luau().Coroutines()[0]);
    // Without a debugger nothing may hold a coroutine.
    for (const auto& row : expected)
        EXPECT_EQ(Luau().ProcessCoroutineResume(record, row[0]), row[1] != 1) << row[0];
    EXPECT_EQ(Luau().FindCoroutine(record.thread), &record);
    // The context's main state is a thread too, but it has no record, so the lookup gives null.
    EXPECT_EQ(Luau().FindCoroutine(static_cast<LuauScriptContext*>(context.Get())->State()), nullptr);
}

TEST_F(LuauCoroutines, AContextTakesItsCoroutinesWithIt)
{
    ASSERT_TRUE(Load("startCoroutine(function() waitSeconds(100) end, {})").IsOk());
    core::RefPtr<IScriptContext> other = manager->CreateContext();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->Load(ViewOf("startCoroutine(function() while true do coroutine.yield() end end)"), ViewOf("Other"))
                    .IsOk());
    Advance(2);
    ASSERT_EQ(Luau().Coroutines().Size(), 2u);
    // Releasing the last reference destroys the context, and its endless coroutine goes with it.
    // Without that, the next pass would resume a thread whose context no longer exists.
    other = nullptr;
    ASSERT_EQ(Luau().Coroutines().Size(), 1u);
    EXPECT_EQ(Luau().Coroutines()[0].context, context.Get());
    // Records can also be dropped by context while that context stays alive.
    Luau().DropCoroutinesOf(static_cast<LuauScriptContext*>(context.Get()));
    EXPECT_TRUE(Luau().Coroutines().IsEmpty());
}

// Coroutines started during a pass run in it only up to the bound; the rest wait for the next pass,
// and records dropped in the middle of the list leave every other one findable.
TEST_F(LuauCoroutines, ChainsStartedDuringAPassRunABoundedStepPerPass)
{
    // Each link queues its successor during the pass, so without a bound the first pass would
    // never end. The ten waiters are queued before any pass and therefore do not use up the bound.
    ASSERT_TRUE(Load(R"(
links = 0
function chainLinks() return links end
local function link() links += 1 startCoroutine(link) end
startCoroutine(link)
for i = 1, 10 do startCoroutine(function() waitSeconds(if i % 2 == 0 then 0.15 else 100) end) end
)")
                    .IsOk());
    // One link is waiting when a pass begins, and the bound admits that many more started within
    // it. The last one run leaves a successor queued, so each pass adds the same number.
    const double step = double(1 + LuauScriptManager::kCoroutinesRunPerPassOfTheirStart);
    Advance(1);
    EXPECT_EQ(Number("chainLinks"), step);
    Advance(1);
    EXPECT_EQ(Number("chainLinks"), 2 * step);
    // The five short waits ended; the long ones and the chain's next link remain, each found anew.
    Advance(1);
    EXPECT_EQ(Number("chainLinks"), 3 * step);
    // Five waits of 100 s and one queued link. The lookup has to return the address of the very
    // element, so it must follow records that moved when the short waits were removed from between
    // them.
    ASSERT_EQ(Luau().Coroutines().Size(), 6u);
    for (const LuauScriptManager::Coroutine& coroutine : Luau().Coroutines())
        EXPECT_EQ(Luau().FindCoroutine(coroutine.thread), &coroutine);
}

TEST_F(LuauCoroutines, StartingPastTheLimitIsTheScriptsError)
{
    // Queued coroutines count against the limit before they have run: no pass happens in this
    // test, and the fourth start already fails.
    Luau().SetCoroutineLimit(3);
    ASSERT_TRUE(Load("for i = 1, 3 do startCoroutine(function() waitSeconds(100) end) end").IsOk());
    EXPECT_FALSE(Load("startCoroutine(function() end)").IsOk());
    EXPECT_EQ(LastMessage(), "Game:1: startCoroutine: this script already runs 3 coroutines");
    // A finished coroutine makes room again.
    Luau().DropCoroutineAt(0);
    EXPECT_TRUE(Load("startCoroutine(function() end)").IsOk());
    EXPECT_EQ(Luau().Coroutines().Size(), 3u);
}

} // namespace
