/*
 * Runs AngelScript sources through a manager and its contexts and checks what comes back: return
 * values, globals, error codes and logged errors. The fixture builds a fresh manager and one
 * context per test, and the contexts it makes report to the same error log, so a test clears that
 * log before it counts entries again. Most tests load a small script, call into it by name and
 * read numbers back as doubles. Coroutines move only when a test calls AdvanceCoroutines with a
 * time step, which keeps the timing exact. Expected line numbers are counted within the script
 * literal, so adding a line to a script shifts them.
 */
#include "AngelScriptTestSupport.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/ScriptAngelScript/AngelScriptBlob.h"
#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

#include <angelscript.h>

#include <memory>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::script;

namespace {

// The view borrows the text, so the pointer has to stay valid for as long as the view is in use;
// the tests mostly pass literals.
StringView View(const char* text) { return StringView(reinterpret_cast<const char8_t*>(text)); }

// Tests share nothing through this fixture: manager, log and context are built anew each time,
// which is why context numbers and coroutine counts can be compared with fixed values.
class AngelContext : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = MakeAngelScriptManager(core::DefaultAllocator(), kAngelScriptLibraryVersion);
        ASSERT_TRUE(manager);
        context = MakeContext();
        ASSERT_TRUE(context);
    }

    // Gives null when the manager makes no context, so SetUp can fail with an assertion. The
    // downcast relies on this manager making AngelScriptContext objects. The local pointer drops
    // its reference on return, so the result has to hold one of its own.
    core::RefPtr<AngelScriptContext> MakeContext()
    {
        core::RefPtr<IScriptContext> made = manager->CreateContext();
        if (!made)
            return core::RefPtr<AngelScriptContext>();
        made->SetErrorHandler(&errors);
        return core::RefPtr<AngelScriptContext>(static_cast<AngelScriptContext*>(made.Get()));
    }

    // The name is the section name that comes back as the source of a logged error; tests that
    // check the source pass one of their own.
    core::Status Load(const char* source, const char* name = "game.as")
    {
        return context->Load(View(source), View(name));
    }

    // Script ints and floats both arrive as double. A failed call or a value of another type reads
    // as -1.0, so a test that expects -1 from a script cannot tell the two apart by this number
    // alone.
    double Number(Result<Variant, ErrorCode> const& result)
    {
        if (!result || !result.Value().Is<double>())
            return -1.0;
        return *static_cast<double const*>(result.Value().Data());
    }

    // The arguments are taken by value, so the vector behind the span lives until the call
    // returns.
    Result<Variant, ErrorCode> Call(const char* name, std::vector<Variant> args = {})
    {
        return context->Call(View(name), Span<const Variant>(args.data(), args.size()));
    }

    // Members are destroyed in reverse order: the context goes first, then the log its error
    // handler points to, then the manager that made it. Keep this order when adding members.
    core::RefPtr<AngelScriptManager> manager;
    test::ErrorLog errors;
    core::RefPtr<AngelScriptContext> context;
};

} // namespace

// An empty script is an empty view, whose bytes need not end in a zero: nothing past the view is
// read (the address sanitizer sees a read past this one-byte block).
TEST_F(AngelContext, AnEmptyScriptReadsNothingPastItsView)
{
    const std::unique_ptr<char8_t[]> block(new char8_t[1]{u8'x'});
    EXPECT_TRUE(context->Load(StringView(block.get(), 0), View("empty.as")).IsOk());
    EXPECT_TRUE(errors.entries.empty());
    // Compiling to a blob takes the same empty view without a context, so it is checked apart from
    // Load.
    EXPECT_TRUE(manager->CompileToBlob(StringView(block.get(), 0), View("empty.as")).HasValue());
}

TEST_F(AngelContext, LoadsRunMainAndReportFailuresWithSectionAndLine)
{
    // Numbers count up per manager: the fixture's context took 0, and the temporary made on the
    // next line takes 1.
    EXPECT_EQ(test::Std(context->Name()), "ctx0");
    EXPECT_EQ(test::Std(MakeContext()->Name()), "ctx1");

    EXPECT_TRUE(Load("int ran = 0;\nvoid other() { ran = 1; }\n").IsOk()) << "no main: nothing runs";
    // GetGlobal returns a plain Variant, so it is wrapped in a Result for Number to read. The
    // value is still 0 because only main would be run by the load, and other is not called.
    EXPECT_EQ(Number(Result<Variant, ErrorCode>(context->GetGlobal(View("ran")))), 0.0);
    EXPECT_TRUE(errors.entries.empty());

    // The array is empty, so the write to index 3 on the fourth line throws while main runs. A
    // script that compiles but throws gives Internal, and the failure is logged once.
    EXPECT_EQ(Load("void main()\n{\n  int[] a;\n  a[3] = 1;\n}\n", "throws.as"), core::Status(ErrorCode::Internal));
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "throws.as");
    EXPECT_EQ(errors.entries[0].line, 4);
    EXPECT_EQ(errors.entries[0].message, "Index out of bounds");

    errors.entries.clear();
    // Globals are initialised during the load, so the division by zero happens there even though
    // the script has no main. It counts as a runtime error, not a compile error.
    EXPECT_EQ(Load("int zero = 0;\nint broken = 1 / zero;\n", "globals.as"), core::Status(ErrorCode::Internal));
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "globals.as");

    errors.entries.clear();
    // A script that does not compile gives InvalidArgument, where one that throws gives Internal.
    // Only the first entry is checked, so further compiler messages do not matter.
    EXPECT_EQ(Load("void main() { undefined(); }\n", "bad.as"), core::Status(ErrorCode::InvalidArgument));
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
    EXPECT_EQ(errors.entries[0].source, "bad.as");
    EXPECT_EQ(errors.entries[0].line, 1);
}

TEST_F(AngelContext, ModulesAreNumberedAndTheLastLoadedWins)
{
    // Both scripts declare value and f. The second load adds a module beside the first instead of
    // replacing it, so the names exist twice in the context.
    ASSERT_TRUE(Load("int value = 1;\nint f() { return 1; }\n").IsOk());
    ASSERT_TRUE(Load("int value = 2;\nint f() { return 2; }\nint g(int a) { return a; }\n").IsOk());
    ASSERT_EQ(context->Modules().Size(), 2u);
    // A module is named after its context, with its index in that context after the colon.
    EXPECT_STREQ(context->Modules()[0]->GetName(), "ctx0:0");
    EXPECT_STREQ(context->Modules()[1]->GetName(), "ctx0:1");
    // Lookup prefers the newest module, for functions and globals alike: f gives 2 and value reads
    // 2, although the first module still holds its own pair.
    EXPECT_EQ(Number(Call("f")), 2.0);
    EXPECT_EQ(Number(Result<Variant, ErrorCode>(context->GetGlobal(View("value")))), 2.0);
    // The write has to reach the same module as the read after it; if the two searched in
    // different orders, the read would still give 2.
    context->SetGlobal(View("value"), Variant::From(7));
    EXPECT_EQ(Number(Result<Variant, ErrorCode>(context->GetGlobal(View("value")))), 7.0);
    EXPECT_TRUE(context->HasFunction(View("g")));
    EXPECT_FALSE(context->HasFunction(View("h")));
    // A missing global is an empty Variant, not an error code, so callers have to test for
    // emptiness.
    EXPECT_TRUE(context->GetGlobal(View("missing")).IsEmpty());
}

TEST_F(AngelContext, CallsFindTheOverloadOfTheirArity)
{
    ASSERT_TRUE(Load("double f(double a) { return a; }\ndouble f(double a, double b) { return a * b; }\n"
                     "double only(double a) { return a; }\nstring echo(const string &in s) { return s + '!'; }\n")
                    .IsOk());
    // The number of arguments picks the overload: two give 3 * 4 = 12, one gives the value back.
    EXPECT_EQ(Number(Call("f", {Variant::From(3.0), Variant::From(4.0)})), 12.0);
    EXPECT_EQ(Number(Call("f", {Variant::From(3.0)})), 3.0);
    // One argument too many makes the function count as not found; the surplus is not dropped and
    // the call does not run.
    const Result<Variant, ErrorCode> missing = Call("only", {Variant::From(1.0), Variant::From(2.0)});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Error(), ErrorCode::NotFound);
    EXPECT_EQ(Call("nothing").Error(), ErrorCode::NotFound);
    // Text goes in as a String and comes back as a String, with the script's own '!' appended in
    // between.
    const Result<Variant, ErrorCode> echoed = Call("echo", {Variant::From(String(u8"hi"))});
    ASSERT_TRUE(echoed);
    ASSERT_TRUE(echoed.Value().Is<String>());
    EXPECT_EQ(test::Std(static_cast<String const*>(echoed.Value().Data())->GetView()), "hi!");
}

TEST_F(AngelContext, InstancesTakeMembersByNameAndRunTheirMethods)
{
    // The fail method sits on the eighth line of this literal, which is the line expected in the
    // log below.
    ASSERT_TRUE(Load("class Player {\n  int hp = 1;\n  string tag;\n  array<int>@ list;\n"
                     "  Player() {}\n  Player(int start) { hp = start; }\n"
                     "  int heal(int by) { hp += by; return hp; }\n"
                     "  void fail() { int zero = 0; hp = hp / zero; }\n}\n"
                     "class Empty {}\n")
                    .IsOk());
    core::RefPtr<ScriptObject> player = context->CreateInstance(View("Player"), Span<const Variant>());
    ASSERT_TRUE(player);
    const Variant five = Variant::From(5);
    // A name that ends in '=' sets the member before the sign, so hp becomes 5 here. The heal call
    // then adds 5 and returns 10, which shows that both work on the same object.
    EXPECT_TRUE(player->Invoke(View("hp="), Span<const Variant>(&five, 1)));
    EXPECT_EQ(Number(player->GetProperty(View("hp"))), 5.0);
    EXPECT_EQ(Number(player->Invoke(View("heal"), Span<const Variant>(&five, 1))), 10.0);
    EXPECT_EQ(player->Invoke(View("mana="), Span<const Variant>(&five, 1)).Error(), ErrorCode::NotFound);
    // Methods are matched by argument count too: heal without its argument is not found.
    EXPECT_EQ(player->Invoke(View("heal"), Span<const Variant>()).Error(), ErrorCode::NotFound);
    EXPECT_EQ(player->GetProperty(View("mana")).Error(), ErrorCode::NotFound);
    // The method is found and started, then divides by zero, hence Internal and a log entry. The
    // three lookups before it logged nothing, which is why the log holds exactly one.
    EXPECT_EQ(player->Invoke(View("fail"), Span<const Variant>()).Error(), ErrorCode::Internal);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].line, 8);

    // The constructor is picked by argument count as well: with one argument Player(int) runs and
    // sets hp to 5 in place of its initial 1.
    core::RefPtr<ScriptObject> started = context->CreateInstance(View("Player"), Span<const Variant>(&five, 1));
    ASSERT_TRUE(started);
    EXPECT_EQ(Number(started->GetProperty(View("hp"))), 5.0);
    core::RefPtr<ScriptObject> empty = context->CreateInstance(View("Empty"), Span<const Variant>());
    ASSERT_TRUE(empty);
    // A class without any members has to answer a set with NotFound like any other unknown name.
    // An unknown class gives a null object instead of an error code.
    EXPECT_EQ(empty->Invoke(View("hp="), Span<const Variant>(&five, 1)).Error(), ErrorCode::NotFound);
    EXPECT_FALSE(context->CreateInstance(View("Nobody"), Span<const Variant>()));
}

TEST_F(AngelContext, CoroutinesWaitTheirTimeAndCancelPerObject)
{
    // Here walker waits on time, waiter on a condition, and the two Ticker methods yield on each
    // pass. The start functions let the host launch them, since startCoroutine is called from
    // script.
    ASSERT_TRUE(Load("int steps = 0;\nint ticks = 0;\nbool flag = false;\n"
                     "void walker() { steps = 1; wait(1.0f); steps = 2; }\n"
                     "bool ready() { return flag; }\n"
                     "void waiter() { Coroutine::waitUntil(ready); steps = 10; }\n"
                     "class Ticker { void run() { while (true) { ticks++; wait(0.0f); } } }\n"
                     "Ticker a; Ticker b;\n"
                     "void startWalker() { startCoroutine(walker); }\n"
                     "void startWaiter() { startCoroutine(waiter); }\n"
                     "void startTickers() { startCoroutine(ScriptCoroutine(a.run)); startCoroutine(ScriptCoroutine(b.run)); }\n"
                     "Ticker@ first() { return a; }\n"
                     "void plainWait() { wait(1.0f); }\n")
                    .IsOk());
    const auto global = [&](const char* name) { return Number(Result<Variant, ErrorCode>(context->GetGlobal(View(name)))); };
    ASSERT_TRUE(Call("startWalker"));
    EXPECT_EQ(global("steps"), 1.0) << "a coroutine runs at once until it waits";
    ASSERT_EQ(manager->Coroutines().Size(), 1u);
    // Nine steps of 0.1 leave the one-second wait 0.1 short. The next step brings the total to
    // 0.99995, which is 0.00005 short and inside the tolerance, so rounding in the steps cannot
    // delay a coroutine by a whole tick.
    for (int i = 0; i < 9; ++i)
        manager->AdvanceCoroutines(0.1);
    EXPECT_EQ(global("steps"), 1.0) << "0.9 s of 1";
    manager->AdvanceCoroutines(0.09995);
    EXPECT_EQ(global("steps"), 2.0) << "ready within 0.0001 s";
    EXPECT_TRUE(manager->Coroutines().IsEmpty());

    ASSERT_TRUE(Call("startWaiter"));
    // The condition is looked at when coroutines are advanced: with flag false the waiter stays
    // put and steps keeps the 2 from walker; once flag is true the next advance lets it finish,
    // even with a step of zero.
    manager->AdvanceCoroutines(0.0);
    EXPECT_EQ(global("steps"), 2.0);
    context->SetGlobal(View("flag"), Variant::From(true));
    manager->AdvanceCoroutines(0.0);
    EXPECT_EQ(global("steps"), 10.0);

    // The call fails with Internal, yet nothing is logged, as the next check shows.
    EXPECT_EQ(Call("plainWait").Error(), ErrorCode::Internal) << "wait outside a coroutine";
    EXPECT_TRUE(errors.entries.empty());

    // Cancelling for one object leaves the other's coroutine running.
    ASSERT_TRUE(Call("startTickers"));
    // Each ticker runs up to its first wait when started, so two starts give two ticks before any
    // advance.
    EXPECT_EQ(global("ticks"), 2.0);
    core::RefPtr<ScriptObject> a = context->CreateInstance(View("Ticker"), Span<const Variant>());
    ASSERT_TRUE(a);
    manager->CancelCoroutinesFor(*a);
    EXPECT_EQ(manager->Coroutines().Size(), 2u) << "a new Ticker owns none";
    // The global a (the library hands out the object itself for a global held by value).
    AngelScript::asIScriptModule* module = context->Modules()[context->Modules().Size() - 1];
    // The address is used as the object pointer itself, with no further dereference, because a is
    // held by value.
    auto* instanceA = static_cast<AngelScript::asIScriptObject*>(
        module->GetAddressOfGlobalVar(static_cast<AngelScript::asUINT>(module->GetGlobalVarIndexByName("a"))));
    ASSERT_NE(instanceA, nullptr);
    // This extra reference is for the wrapper to hold, so that the one the module has on its
    // global is not used up.
    instanceA->AddRef();
    core::RefPtr<AngelScriptObject> wrapped =
        core::MakeRef<AngelScriptObject>(core::DefaultAllocator(), context, instanceA);
    // The wrapper was made just now, after the coroutine started, so the match has to go by the
    // script object inside it and not by the wrapper.
    manager->CancelCoroutinesFor(*wrapped);
    ASSERT_EQ(manager->Coroutines().Size(), 1u);
    // One coroutine is left, so one advance raises ticks by one, from 2 to 3.
    manager->AdvanceCoroutines(0.0);
    EXPECT_EQ(global("ticks"), 3.0) << "only b still ticks";
    wrapped = nullptr;

    // A context's coroutines go with it (the objects kept it alive until now).
    a = nullptr;
    context = nullptr;
    EXPECT_TRUE(manager->Coroutines().IsEmpty());
    // Advancing once the context is gone must be harmless: the list is empty and nothing in it may
    // still point to the context.
    manager->AdvanceCoroutines(1.0);
}

TEST_F(AngelContext, DelegatesCallBackAndFailAfterTheirContextGoes)
{
    ASSERT_TRUE(Load("double twice(double v) { return v * 2; }\n").IsOk());
    // The second argument is the arity to look for; further down, -1 finds functions of either
    // arity used there.
    AngelScript::asIScriptFunction* function = context->FindFunction(View("twice"), 1);
    ASSERT_NE(function, nullptr);
    Variant made;
    {
        // A delegate is bound to the context that is current when it is made. The scope makes this
        // context current, and the inner block ends it so that the later attempt without a scope
        // can be shown to give an empty value.
        ScriptCallScope scope(context.Get());
        made = manager->MakeDelegateVariant(function);
    }
    ASSERT_FALSE(made.IsEmpty());
    // The Variant holds a counted pointer to the delegate. Copying the pointer lets the delegate
    // live on when made is emptied below.
    core::RefPtr<IScriptDelegate> delegate = *static_cast<core::RefPtr<IScriptDelegate> const*>(made.Data());
    ASSERT_TRUE(delegate);
    const Variant three = Variant::From(3.0);
    EXPECT_EQ(Number(delegate->Invoke(Span<const Variant>(&three, 1))), 6.0);
    EXPECT_TRUE(manager->MakeDelegateVariant(function).IsEmpty()) << "no current context";
    made = Variant();
    context = nullptr;
    // The delegate does not keep its context alive. With the context released, a call through it
    // has to fail with Internal instead of running.
    EXPECT_EQ(delegate->Invoke(Span<const Variant>(&three, 1)).Error(), ErrorCode::Internal);
}

TEST_F(AngelContext, CallsPassDelegatesThatFitTheFuncdefAndScriptsCallThem)
{
    // Action takes a function without arguments, and ScriptDelegate one that turns a double into a
    // double. Each script function returns -1 for a null handle, which makes a refused binding
    // visible to the test.
    ASSERT_TRUE(Load("int hits = 0;\nvoid bump() { hits++; }\ndouble twice(double v) { return v * 2; }\n"
                     "int runTwice(Action@ f) { if (f is null) return -1; f(); f(); return hits; }\n"
                     "double apply(ScriptDelegate@ f, double v) { if (f is null) return -1; return f(v); }\n")
                    .IsOk());
    // The scope makes the owner current, as binding a delegate requires. Arity -1 lets the same
    // helper find bump, which takes nothing, and twice, which takes one argument.
    const auto delegateOf = [](core::RefPtr<AngelScriptContext> const& owner, const char* name) {
        ScriptCallScope scope(owner.Get());
        return owner->Manager()->MakeDelegateVariant(owner->FindFunction(View(name), -1));
    };
    const Variant bump = delegateOf(context, "bump");
    const Variant twice = delegateOf(context, "twice");
    ASSERT_FALSE(bump.IsEmpty());
    // The script calls the delegate twice, so hits goes from 0 to 2; the second run adds two more
    // and gives 4.
    EXPECT_EQ(Number(Call("runTwice", {bump})), 2.0);
    EXPECT_EQ(Number(Call("runTwice", {bump})), 4.0) << "the delegate outlives the call that took it";
    EXPECT_EQ(Number(Call("apply", {twice, Variant::From(3.0)})), 6.0);

    // A function of another signature, another engine's function or no delegate binds a null handle.
    EXPECT_EQ(Number(Call("runTwice", {twice})), -1.0);
    EXPECT_EQ(Number(Call("apply", {bump, Variant::From(3.0)})), -1.0);
    EXPECT_EQ(Number(Call("runTwice", {Variant::From(1.0)})), -1.0);
    // A second manager brings an engine of its own. Its bump has the signature Action wants, so
    // the engine is the only thing that can make the binding fail.
    core::RefPtr<AngelScriptManager> otherManager = MakeAngelScriptManager(core::DefaultAllocator(), kAngelScriptLibraryVersion);
    core::RefPtr<IScriptContext> made = otherManager->CreateContext();
    core::RefPtr<AngelScriptContext> foreign(static_cast<AngelScriptContext*>(made.Get()));
    ASSERT_TRUE(foreign->Load(View("void bump() {}\n"), View("other.as")).IsOk());
    EXPECT_EQ(Number(Call("runTwice", {delegateOf(foreign, "bump")})), -1.0);
    // Number gives -1.0 for a failed call as well, so the -1 results above are backed by a log
    // without errors.
    EXPECT_TRUE(errors.entries.empty());
}

TEST_F(AngelContext, CallsPassScriptObjectsToHandlesOfTheirClass)
{
    // Boss sets hp to 90 in its constructor, over the 7 of its base. Rock also has an hp but is
    // unrelated to Player, so only the class can decide whether it fits.
    ASSERT_TRUE(Load("interface Named { int tag(); }\n"
                     "class Player : Named { int hp = 7; int tag() { return 31; } }\n"
                     "class Boss : Player { Boss() { hp = 90; } }\nclass Rock { int hp = 3; }\n"
                     "int hpOf(Player@ p) { return p is null ? -1 : p.hp; }\n"
                     "int tagOf(Named@ n) { return n is null ? -1 : n.tag(); }\n"
                     "int keep(Player@ p) { @kept = p; return 0; }\nPlayer@ kept;\n")
                    .IsOk());
    core::RefPtr<ScriptObject> player = context->CreateInstance(View("Player"), Span<const Variant>());
    core::RefPtr<ScriptObject> boss = context->CreateInstance(View("Boss"), Span<const Variant>());
    core::RefPtr<ScriptObject> rock = context->CreateInstance(View("Rock"), Span<const Variant>());
    ASSERT_TRUE(player && boss && rock);
    // Changing hp from 7 to 12 first shows that the script receives this very object and not a new
    // one with initial values.
    const Variant twelve = Variant::From(12);
    ASSERT_TRUE(player->Invoke(View("hp="), Span<const Variant>(&twelve, 1)));
    EXPECT_EQ(Number(Call("hpOf", {Variant::From(player)})), 12.0);
    EXPECT_EQ(Number(Call("hpOf", {Variant::From(boss)})), 90.0) << "a derived class fits its base";
    EXPECT_EQ(Number(Call("hpOf", {Variant::From(rock)})), -1.0) << "another class binds a null handle";
    EXPECT_EQ(Number(Call("tagOf", {Variant::From(player)})), 31.0) << "an interface it implements";

    // The script may keep the handle: the object stays alive past the engine-side reference.
    EXPECT_EQ(Number(Call("keep", {Variant::From(player)})), 0.0);
    player = nullptr;
    // The test has let go of player, so the empty value is written over a handle that only the
    // script was left to hold. This must raise no error.
    context->SetGlobal(View("kept"), Variant());
    EXPECT_TRUE(errors.entries.empty());
}

namespace {

// A bound host function that keeps the script function it receives as a delegate.
Variant g_kept;
// The manager arrives as the auxiliary pointer given when the function was registered. The
// argument is turned into a Variant before the handle arguments are released, because the
// conversion still reads the handle.
void KeepDispatch(AngelScript::asIScriptGeneric* generic)
{
    auto* manager = static_cast<AngelScriptManager*>(generic->GetAuxiliary());
    g_kept = manager->ValueFromArg(generic, 0, nullptr);
    ReleaseHandleArgs(generic, manager);
}

} // namespace

TEST_F(AngelContext, RunawayScriptsStopAtTheirInstructionBudgetAndTheNextCallWorks)
{
    // These are the defaults of a manager nobody has configured; 256 << 20 is 268,435,456 bytes.
    EXPECT_EQ(manager->Limits().instructionBudget, 100'000'000u);
    EXPECT_EQ(manager->Limits().memoryBudget, 256ull << 20);
    AngelScriptLimits limits;
    limits.instructionBudget = 10'000; // the default would take seconds under the sanitizers
    manager->SetLimits(limits);
    ASSERT_TRUE(Load("int spins = 0;\nvoid spin()\n{\n  while (true) { spins++; }\n}\n"
                     "int quick() { int s = 0; for (int i = 0; i < 1000; i++) s += i; return s; }\n"
                     "void looper() { while (true) { spins++; wait(0.0f); } }\n"
                     "void runaway() { wait(0.0f); while (true) {} }\n"
                     "void startBoth() { startCoroutine(looper); startCoroutine(runaway); }\n",
                     "spin.as")
                    .IsOk());
    EXPECT_EQ(Call("spin").Error(), ErrorCode::Internal);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "spin.as");
    EXPECT_EQ(errors.entries[0].line, 4);
    EXPECT_EQ(errors.entries[0].message, "script exceeded its instruction budget");
    // The sum of 0 to 999 is 999 * 1000 / 2 = 499500. It runs after spin used up its budget, so it
    // would fail if the count carried over between calls.
    EXPECT_EQ(Number(Call("quick")), 499500.0) << "each entry has a budget of its own";

    // Runaway recursion ends at the call depth limit, long before the budget.
    errors.entries.clear();
    ASSERT_TRUE(Load("int down(int n) { return down(n + 1) + 1; }\nint depth(int n) { return n == 0 ? 0 : depth(n - 1) + 1; }\n",
                     "deep.as")
                    .IsOk());
    // down has no end condition, while depth(500) returns through 501 nested calls and must still
    // fit, so the depth limit may not be set too low for ordinary recursion.
    EXPECT_EQ(Call("down", {Variant::From(0)}).Error(), ErrorCode::Internal);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].message, "Stack overflow");
    EXPECT_EQ(Number(Call("depth", {Variant::From(500)})), 500.0);

    // Each resume is an entry: a coroutine that loops for ever is dropped, one that waits lives on.
    errors.entries.clear();
    ASSERT_TRUE(Call("startBoth"));
    // The first advance resumes both: runaway enters its loop, hits the budget and is dropped with
    // one entry. The later two resume only looper, which waits again after each spin, so the log
    // stays at one.
    for (int i = 0; i < 3; ++i)
        manager->AdvanceCoroutines(0.0);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].line, 8);
    EXPECT_EQ(manager->Coroutines().Size(), 1u);
}

TEST_F(AngelContext, ScriptAllocationsCountAgainstTheEngineAndFailPastItsBudget)
{
    AngelScriptLimits limits;
    // 4 << 20 is 4,194,304 bytes. Each step of grow adds 65536 ints of 4 bytes, or 262,144 bytes,
    // and its 64 steps would need 16 MiB, so it has to fail partway.
    limits.memoryBudget = 4ull << 20;
    manager->SetLimits(limits);
    ASSERT_TRUE(Load("array<int> kept;\n"
                     "void grow() { for (uint i = 0; i < 64; i++) kept.resize(kept.length() + 65536); }\n"
                     "void keep() { kept.resize(1024); }\n"
                     "void drop() { kept.resize(0); }\n"
                     "int small() { array<int> a(100, 2); return a[99]; }\n",
                     "memory.as")
                    .IsOk());
    // Taken after the load, so that memory used for compiling and for the module does not enter
    // the comparison.
    const uint64_t before = manager->CountedBytes();
    ASSERT_TRUE(Call("keep"));
    // 1024 ints of 4 bytes make 4096 bytes; the check is a lower bound, since the array may need
    // some memory beyond its elements.
    EXPECT_GE(manager->CountedBytes(), before + 4096) << "a script's allocation is counted";
    ASSERT_TRUE(Call("drop"));

    EXPECT_EQ(Call("grow").Error(), ErrorCode::Internal);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "memory.as");
    EXPECT_EQ(errors.entries[0].line, 2);
    // A refused request must not stay in the count, or the total would end up above the budget.
    EXPECT_LE(manager->CountedBytes(), limits.memoryBudget);
    // The failed call left kept at the size it had reached, so it is emptied to make room for the
    // next call.
    ASSERT_TRUE(Call("drop"));
    EXPECT_EQ(Number(Call("small")), 2.0) << "memory given back is usable again";
}

TEST_F(AngelContext, ExceptionsInDelegatesAndCoroutinesAreReportedWithSectionAndLine)
{
    // Registered before the load because the script's calls to keep are resolved when it compiles.
    // The manager goes along as the auxiliary pointer that KeepDispatch reads. A negative result
    // means the registration failed.
    ASSERT_GE(manager->Engine()->RegisterGlobalFunction("void keep(ScriptDelegate@ fn)", asFUNCTION(KeepDispatch),
                                                        AngelScript::asCALL_GENERIC, manager.Get()),
              0);
    ASSERT_TRUE(Load("double half(double v) { return v / 2; }\n"
                     "double broken(double v)\n{\n  int[] a;\n  return a[int(v)];\n}\n"
                     "void storeBoth() { keep(half); }\n"
                     "void storeBroken() { keep(broken); }\n"
                     "void crash()\n{\n  wait(0.0f);\n  int[] a;\n  a[1] = 2;\n}\n"
                     "void startCrash() { startCoroutine(crash); }\n",
                     "events.as")
                    .IsOk());
    ASSERT_TRUE(Call("storeBoth"));
    ASSERT_FALSE(g_kept.IsEmpty());
    // A counted copy is taken because storeBroken overwrites g_kept. The script call that handed
    // the function over has already returned, and the delegate must still work: 8 / 2 = 4.
    core::RefPtr<IScriptDelegate> half = *static_cast<core::RefPtr<IScriptDelegate> const*>(g_kept.Data());
    const Variant eight = Variant::From(8.0);
    EXPECT_EQ(Number(half->Invoke(Span<const Variant>(&eight, 1))), 4.0);

    ASSERT_TRUE(Call("storeBroken"));
    core::RefPtr<IScriptDelegate> broken = *static_cast<core::RefPtr<IScriptDelegate> const*>(g_kept.Data());
    // g_kept is a global and would outlive the fixture, so it is emptied before the manager and
    // its engine go.
    g_kept = Variant();
    EXPECT_EQ(broken->Invoke(Span<const Variant>(&eight, 1)).Error(), ErrorCode::Internal);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "events.as");
    EXPECT_EQ(errors.entries[0].line, 5);
    EXPECT_EQ(errors.entries[0].message, "Index out of bounds");

    errors.entries.clear();
    ASSERT_TRUE(Call("startCrash"));
    manager->AdvanceCoroutines(0.0);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "events.as");
    EXPECT_EQ(errors.entries[0].line, 13);
    EXPECT_TRUE(manager->Coroutines().IsEmpty());
}

TEST_F(AngelContext, RebuiltBehaviourModulesReplaceThePreviousOne)
{
    ASSERT_TRUE(Load("int frames = 0;\n", "game.as").IsOk());
    const char* source = "class Spinner { int turns = 0; int turn() { return ++turns; } }\n";
    // An entry holds a section name, the source and the bytecode; the empty span means that this
    // class is built from its source.
    const BehaviorModuleClass classes[] = {{View("spinner.as"), View(source), Span<const uint8_t>()}};
    core::RefPtr<ScriptObject> early;
    for (int load = 0; load < 50; ++load)
    {
        const String name = core::Format(u8"behaviors#{}", load);
        ASSERT_TRUE(context->LoadBehaviorModule(Span<const BehaviorModuleClass>(classes, 1), name.GetView()).IsOk());
        // early comes from the first module, which the next load replaces, so it is the object
        // that has to survive its module.
        if (load == 0)
            early = context->CreateInstance(View("Spinner"), Span<const Variant>());
        // One module for game.as and one for the current behaviours. If replaced modules piled up,
        // the engine would hold 51 after the last load.
        EXPECT_LE(manager->Engine()->GetModuleCount(), 2u) << "load " << load;
    }
    EXPECT_EQ(context->Modules().Size(), 2u);
    ASSERT_TRUE(early);
    EXPECT_EQ(Number(early->Invoke(View("turn"), Span<const Variant>())), 1.0) << "a discarded module's objects live on";

    // A failed rebuild keeps the working module.
    const BehaviorModuleClass broken[] = {{View("spinner.as"), View("class Spinner { oops }"), Span<const uint8_t>()}};
    // The new module has to compile before the old one is given up, so a syntax error returns
    // InvalidArgument and Spinner can still be created.
    EXPECT_EQ(context->LoadBehaviorModule(Span<const BehaviorModuleClass>(broken, 1), View("behaviors#50")),
              core::Status(ErrorCode::InvalidArgument));
    EXPECT_TRUE(context->CreateInstance(View("Spinner"), Span<const Variant>()));
    // A list without any classes is accepted and is not treated as an error.
    EXPECT_TRUE(context->LoadBehaviorModule(Span<const BehaviorModuleClass>(), View("behaviors#51")).IsOk());
}

TEST_F(AngelContext, BytecodeRecordsLoadAsModulesAndBadOnesAreRefused)
{
    // The bytecode of a built module, as a blob and as a serialized blob record.
    ASSERT_TRUE(Load("int answer() { return 42; }\n", "source.as").IsOk());
    // Collects the bytes the library writes when it saves a module. Read fails on purpose, since
    // the stream is only used for saving.
    class Writer final : public AngelScript::asIBinaryStream
    {
    public:
        int Read(void*, AngelScript::asUINT) override { return -1; }
        int Write(const void* ptr, AngelScript::asUINT size) override
        {
            bytes.insert(bytes.end(), static_cast<const uint8_t*>(ptr), static_cast<const uint8_t*>(ptr) + size);
            return 0;
        }
        std::vector<uint8_t> bytes;
    } writer;
    ASSERT_GE(context->Modules()[0]->SaveByteCode(&writer), 0);
    // The raw library bytes are put straight into a blob and refused, while the blob made from the
    // module just below holds the same function in the form LoadBlob accepts.
    AngelScriptScriptBlob bare;
    bare.SetBytecode(writer.bytes.data(), writer.bytes.size());
    EXPECT_EQ(context->LoadBlob(bare), core::Status(ErrorCode::InvalidArgument)) << "library bytes need the envelope";
    core::RefPtr<IScriptBlob> saved = AngelScriptBlobFromModule(context->Modules()[0], core::DefaultAllocator());
    ASSERT_TRUE(saved);
    AngelScriptScriptBlob& blob = static_cast<AngelScriptScriptBlob&>(*saved);

    // A context that never saw the source runs answer from the blob alone, so the result cannot
    // come from the module compiled above.
    core::RefPtr<AngelScriptContext> other = MakeContext();
    ASSERT_TRUE(other->LoadBlob(blob).IsOk());
    EXPECT_EQ(Number(other->Call(View("answer"), Span<const Variant>())), 42.0);

    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer serializer(stream, core::SerializeMode::Write);
    blob.Serialize(serializer);
    // The serialized record goes into the last field, the one left empty when a class is built
    // from source. The entry refers to the stream's bytes, so the stream has to live until the
    // load is done.
    const BehaviorModuleClass classes[] = {{View("answer.as"), View(""), stream.Bytes()}};
    core::RefPtr<AngelScriptContext> third = MakeContext();
    EXPECT_TRUE(third->LoadBehaviorModule(Span<const BehaviorModuleClass>(classes, 1), View("behaviors#0")).IsOk());
    EXPECT_EQ(Number(third->Call(View("answer"), Span<const Variant>())), 42.0);

    // A blob without bytecode and three arbitrary bytes are both turned down with InvalidArgument
    // before anything is loaded from them.
    AngelScriptScriptBlob empty;
    EXPECT_EQ(other->LoadBlob(empty), core::Status(ErrorCode::InvalidArgument));
    const uint8_t junk[] = {1, 2, 3};
    EXPECT_EQ(other->LoadClassBytecode(Span<const uint8_t>(junk, 3)), core::Status(ErrorCode::InvalidArgument));
}
