#include "AngelScriptTestSupport.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/ScriptAngelScript/AngelScriptContext.h"

#include <angelscript.h>

#include <string>

using namespace foundation;
using namespace foundation::script;

namespace {

StringView View(const char* text) { return StringView(reinterpret_cast<const char8_t*>(text)); }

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

    core::RefPtr<AngelScriptContext> MakeContext()
    {
        core::RefPtr<IScriptContext> made = manager->CreateContext();
        if (!made)
            return core::RefPtr<AngelScriptContext>();
        made->SetErrorHandler(&errors);
        return core::RefPtr<AngelScriptContext>(static_cast<AngelScriptContext*>(made.Get()));
    }

    core::Status Load(const char* source, const char* name = "game.as")
    {
        return context->Load(View(source), View(name));
    }

    double Number(Result<Variant, ErrorCode> const& result)
    {
        if (!result || !result.Value().Is<double>())
            return -1.0;
        return *static_cast<double const*>(result.Value().Data());
    }

    Result<Variant, ErrorCode> Call(const char* name, std::vector<Variant> args = {})
    {
        return context->Call(View(name), Span<const Variant>(args.data(), args.size()));
    }

    core::RefPtr<AngelScriptManager> manager;
    test::ErrorLog errors;
    core::RefPtr<AngelScriptContext> context;
};

} // namespace

TEST_F(AngelContext, LoadsRunMainAndReportFailuresWithSectionAndLine)
{
    EXPECT_EQ(test::Std(context->Name()), "ctx0");
    EXPECT_EQ(test::Std(MakeContext()->Name()), "ctx1");

    EXPECT_TRUE(Load("int ran = 0;\nvoid other() { ran = 1; }\n").IsOk()) << "no main: nothing runs";
    EXPECT_EQ(Number(Result<Variant, ErrorCode>(context->GetGlobal(View("ran")))), 0.0);
    EXPECT_TRUE(errors.entries.empty());

    EXPECT_EQ(Load("void main()\n{\n  int[] a;\n  a[3] = 1;\n}\n", "throws.as"), core::Status(ErrorCode::Internal));
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "throws.as");
    EXPECT_EQ(errors.entries[0].line, 4);
    EXPECT_EQ(errors.entries[0].message, "Index out of bounds");

    errors.entries.clear();
    EXPECT_EQ(Load("int zero = 0;\nint broken = 1 / zero;\n", "globals.as"), core::Status(ErrorCode::Internal));
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "globals.as");

    errors.entries.clear();
    EXPECT_EQ(Load("void main() { undefined(); }\n", "bad.as"), core::Status(ErrorCode::InvalidArgument));
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
    EXPECT_EQ(errors.entries[0].source, "bad.as");
    EXPECT_EQ(errors.entries[0].line, 1);
}

TEST_F(AngelContext, ModulesAreNumberedAndTheLastLoadedWins)
{
    ASSERT_TRUE(Load("int value = 1;\nint f() { return 1; }\n").IsOk());
    ASSERT_TRUE(Load("int value = 2;\nint f() { return 2; }\nint g(int a) { return a; }\n").IsOk());
    ASSERT_EQ(context->Modules().Size(), 2u);
    EXPECT_STREQ(context->Modules()[0]->GetName(), "ctx0:0");
    EXPECT_STREQ(context->Modules()[1]->GetName(), "ctx0:1");
    EXPECT_EQ(Number(Call("f")), 2.0);
    EXPECT_EQ(Number(Result<Variant, ErrorCode>(context->GetGlobal(View("value")))), 2.0);
    context->SetGlobal(View("value"), Variant::From(7));
    EXPECT_EQ(Number(Result<Variant, ErrorCode>(context->GetGlobal(View("value")))), 7.0);
    EXPECT_TRUE(context->HasFunction(View("g")));
    EXPECT_FALSE(context->HasFunction(View("h")));
    EXPECT_TRUE(context->GetGlobal(View("missing")).IsEmpty());
}

TEST_F(AngelContext, CallsFindTheOverloadOfTheirArity)
{
    ASSERT_TRUE(Load("double f(double a) { return a; }\ndouble f(double a, double b) { return a * b; }\n"
                     "double only(double a) { return a; }\nstring echo(const string &in s) { return s + '!'; }\n")
                    .IsOk());
    EXPECT_EQ(Number(Call("f", {Variant::From(3.0), Variant::From(4.0)})), 12.0);
    EXPECT_EQ(Number(Call("f", {Variant::From(3.0)})), 3.0);
    const Result<Variant, ErrorCode> missing = Call("only", {Variant::From(1.0), Variant::From(2.0)});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Error(), ErrorCode::NotFound);
    EXPECT_EQ(Call("nothing").Error(), ErrorCode::NotFound);
    const Result<Variant, ErrorCode> echoed = Call("echo", {Variant::From(String(u8"hi"))});
    ASSERT_TRUE(echoed);
    ASSERT_TRUE(echoed.Value().Is<String>());
    EXPECT_EQ(test::Std(static_cast<String const*>(echoed.Value().Data())->GetView()), "hi!");
}

TEST_F(AngelContext, InstancesTakeMembersByNameAndRunTheirMethods)
{
    ASSERT_TRUE(Load("class Player {\n  int hp = 1;\n  string tag;\n  array<int>@ list;\n"
                     "  Player() {}\n  Player(int start) { hp = start; }\n"
                     "  int heal(int by) { hp += by; return hp; }\n"
                     "  void fail() { int zero = 0; hp = hp / zero; }\n}\n"
                     "class Empty {}\n")
                    .IsOk());
    core::RefPtr<ScriptObject> player = context->CreateInstance(View("Player"), Span<const Variant>());
    ASSERT_TRUE(player);
    const Variant five = Variant::From(5);
    EXPECT_TRUE(player->Invoke(View("hp="), Span<const Variant>(&five, 1)));
    EXPECT_EQ(Number(player->GetProperty(View("hp"))), 5.0);
    EXPECT_EQ(Number(player->Invoke(View("heal"), Span<const Variant>(&five, 1))), 10.0);
    EXPECT_EQ(player->Invoke(View("mana="), Span<const Variant>(&five, 1)).Error(), ErrorCode::NotFound);
    EXPECT_EQ(player->Invoke(View("heal"), Span<const Variant>()).Error(), ErrorCode::NotFound);
    EXPECT_EQ(player->GetProperty(View("mana")).Error(), ErrorCode::NotFound);
    EXPECT_EQ(player->Invoke(View("fail"), Span<const Variant>()).Error(), ErrorCode::Internal);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].line, 8);

    core::RefPtr<ScriptObject> started = context->CreateInstance(View("Player"), Span<const Variant>(&five, 1));
    ASSERT_TRUE(started);
    EXPECT_EQ(Number(started->GetProperty(View("hp"))), 5.0);
    core::RefPtr<ScriptObject> empty = context->CreateInstance(View("Empty"), Span<const Variant>());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Invoke(View("hp="), Span<const Variant>(&five, 1)).Error(), ErrorCode::NotFound);
    EXPECT_FALSE(context->CreateInstance(View("Nobody"), Span<const Variant>()));
}

TEST_F(AngelContext, CoroutinesWaitTheirTimeAndCancelPerObject)
{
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
    for (int i = 0; i < 9; ++i)
        manager->AdvanceCoroutines(0.1);
    EXPECT_EQ(global("steps"), 1.0) << "0.9 s of 1";
    manager->AdvanceCoroutines(0.09995);
    EXPECT_EQ(global("steps"), 2.0) << "ready within 0.0001 s";
    EXPECT_TRUE(manager->Coroutines().IsEmpty());

    ASSERT_TRUE(Call("startWaiter"));
    manager->AdvanceCoroutines(0.0);
    EXPECT_EQ(global("steps"), 2.0);
    context->SetGlobal(View("flag"), Variant::From(true));
    manager->AdvanceCoroutines(0.0);
    EXPECT_EQ(global("steps"), 10.0);

    EXPECT_EQ(Call("plainWait").Error(), ErrorCode::Internal) << "wait outside a coroutine";
    EXPECT_TRUE(errors.entries.empty());

    // Cancelling for one object leaves the other's coroutine running.
    ASSERT_TRUE(Call("startTickers"));
    EXPECT_EQ(global("ticks"), 2.0);
    core::RefPtr<ScriptObject> a = context->CreateInstance(View("Ticker"), Span<const Variant>());
    ASSERT_TRUE(a);
    manager->CancelCoroutinesFor(*a);
    EXPECT_EQ(manager->Coroutines().Size(), 2u) << "a new Ticker owns none";
    // The global a (the library hands out the object itself for a global held by value).
    AngelScript::asIScriptModule* module = context->Modules()[context->Modules().Size() - 1];
    auto* instanceA = static_cast<AngelScript::asIScriptObject*>(
        module->GetAddressOfGlobalVar(static_cast<AngelScript::asUINT>(module->GetGlobalVarIndexByName("a"))));
    ASSERT_NE(instanceA, nullptr);
    instanceA->AddRef();
    core::RefPtr<AngelScriptObject> wrapped =
        core::MakeRef<AngelScriptObject>(core::DefaultAllocator(), context, instanceA);
    manager->CancelCoroutinesFor(*wrapped);
    ASSERT_EQ(manager->Coroutines().Size(), 1u);
    manager->AdvanceCoroutines(0.0);
    EXPECT_EQ(global("ticks"), 3.0) << "only b still ticks";
    wrapped = nullptr;

    // A context's coroutines go with it (the objects kept it alive until now).
    a = nullptr;
    context = nullptr;
    EXPECT_TRUE(manager->Coroutines().IsEmpty());
    manager->AdvanceCoroutines(1.0);
}

TEST_F(AngelContext, DelegatesCallBackAndFailAfterTheirContextGoes)
{
    ASSERT_TRUE(Load("double twice(double v) { return v * 2; }\n").IsOk());
    AngelScript::asIScriptFunction* function = context->FindFunction(View("twice"), 1);
    ASSERT_NE(function, nullptr);
    Variant made;
    {
        ScriptCallScope scope(context.Get());
        made = manager->MakeDelegateVariant(function);
    }
    ASSERT_FALSE(made.IsEmpty());
    core::RefPtr<IScriptDelegate> delegate = *static_cast<core::RefPtr<IScriptDelegate> const*>(made.Data());
    ASSERT_TRUE(delegate);
    const Variant three = Variant::From(3.0);
    EXPECT_EQ(Number(delegate->Invoke(Span<const Variant>(&three, 1))), 6.0);
    EXPECT_TRUE(manager->MakeDelegateVariant(function).IsEmpty()) << "no current context";
    made = Variant();
    context = nullptr;
    EXPECT_EQ(delegate->Invoke(Span<const Variant>(&three, 1)).Error(), ErrorCode::Internal);
}
