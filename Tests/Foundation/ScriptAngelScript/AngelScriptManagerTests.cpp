/*
 * Checks the script manager from bring-up to message delivery: what its engine offers scripts, how
 * the backend is found and made through the registry, how types are finalised with their name
 * checks, and where compiler messages end up. Tests on AngelFixture get a fresh manager and engine
 * from SetUp, while the AngelScriptBackend tests go through the shared registry or make managers
 * themselves. Since finalising takes effect once per manager, a test that needs another
 * finalisation makes a second manager. The message tests keep one order: begin the capture, build,
 * then end the capture with a handler or null.
 */
#include "AngelScriptTestSupport.h"

#include "Engine/Script/ScriptRunHost.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/ScriptAngelScript/AngelScriptBackend.h"
#include "Support/AssertCapture.h"

#include <cstring>

using namespace foundation;
using namespace foundation::script;
using angel_test::Logged;
using angel_test::AngelFixture;
using angel_test::ViewOf;

namespace angel_manager_test {

// Signatures for the method name checks: AddOne and AddTwo differ in argument count, AddOne and
// AddFloat only in argument type. The tests reflect them under the one name "Add".
struct Shape
{
    int AddOne(int a) { return a; }
    int AddTwo(int a, int b) { return a + b; }
    int AddFloat(float a) { return int(a); }
};

// Plain and Alias are separate C++ types, so two records can share a script name without being the
// same type.
struct Plain
{
};
struct Alias
{
};

} // namespace angel_manager_test

namespace {

using angel_manager_test::Shape;

// Keeps the backend registered for one test and restores the registry after.
struct ScopedBackend
{
    explicit ScopedBackend(ScriptBackendDesc desc) { ScriptBackendRegistry::Get().Register(static_cast<ScriptBackendDesc&&>(desc)); }
    ScopedBackend() { RegisterAngelScriptBackend(); }
    // Unregisters by language name, so a descriptor given to the constructor above must use the
    // language "angelscript" or its entry would stay behind for later tests.
    ~ScopedBackend() { ScriptBackendRegistry::Get().Unregister(StringView(u8"angelscript")); }
};

// Refuses every request. Free has nothing to do because no block was ever handed out.
class FailingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t, uint64_t) override { return nullptr; }
    void Free(void*) override {}
};

} // namespace

TEST_F(AngelFixture, EngineComesUpWithTheAddOnsAndTheCoroutineAndDelegateSurface)
{
    EXPECT_EQ(ANGELSCRIPT_VERSION, 23501);
    // Checked before the comparison below: the engine reports a failed lookup as a negative id,
    // and two equal failures would otherwise pass as a match.
    EXPECT_GE(manager->StringTypeId(), 0);
    EXPECT_EQ(manager->StringTypeId(), engine->GetTypeIdByDecl("string"));
    EXPECT_EQ(manager->Capabilities(), 27u);

    using namespace AngelScript;
    const struct
    {
        const char* name;
        const char* declaration;
    } funcdefs[] = {
        {"ScriptCoroutine", "void ScriptCoroutine()"},
        {"CoroutinePredicate", "bool CoroutinePredicate()"},
        {"Action", "void Action()"},
        {"ScriptDelegate", "double ScriptDelegate(double)"},
    };
    // Walks the engine's funcdefs and compares names; gives null when none matches, which the
    // assertion in the loop reports with the name it looked for.
    const auto findFuncdef = [&](const char* name) -> asITypeInfo* {
        for (asUINT i = 0; i < engine->GetFuncdefCount(); ++i)
            if (std::strcmp(engine->GetFuncdefByIndex(i)->GetName(), name) == 0)
                return engine->GetFuncdefByIndex(i);
        return nullptr;
    };
    for (const auto& funcdef : funcdefs)
    {
        asITypeInfo* type = findFuncdef(funcdef.name);
        ASSERT_NE(type, nullptr) << funcdef.name;
        ASSERT_NE(type->GetFuncdefSignature(), nullptr) << funcdef.name;
        EXPECT_STREQ(type->GetFuncdefSignature()->GetDeclaration(), funcdef.declaration);
    }
    asIScriptFunction* start = engine->GetGlobalFunctionByDecl("void startCoroutine(ScriptCoroutine@)");
    asIScriptFunction* wait = engine->GetGlobalFunctionByDecl("void wait(float)");
    ASSERT_NE(start, nullptr);
    ASSERT_NE(wait, nullptr);
    // The auxiliary pointer is how a generic host function finds its manager, so both functions
    // must carry this very manager.
    EXPECT_EQ(start->GetAuxiliary(), manager.Get());
    EXPECT_EQ(wait->GetAuxiliary(), manager.Get());

    // Strings, array<T> with T[] as its default form, and the prelude over the declarations. (The
    // library lays initialisation lists out at 4-byte alignment, so a list of strings would copy
    // into a misaligned std::string, which the sanitizer build's alignment check stops; the sized
    // constructor makes the same array.)
    const StringView prelude = AngelScriptCoroutineModulePrelude();
    // Pins the exact length of the prelude text; a change to the prelude has to change this number
    // too.
    EXPECT_EQ(prelude.Size(), 101u);
    EXPECT_EQ(prelude[prelude.Size() - 1], u8'\n');
    // Put together by hand because the fixture's Build adds a single section and this module needs
    // two. Storing it in `module` is what lets RunFor find f.
    module = engine->GetModule("test", asGM_ALWAYS_CREATE);
    module->AddScriptSection("__coroutine_support", reinterpret_cast<const char*>(prelude.Data()), prelude.Size());
    const std::string source = "bool ready() { return true; }\n"
                               "int f() { int[] a = {1, 2}; array<string> s(1, 'x'); Coroutine::waitUntil(ready);\n"
                               "  return a.length() + s[0].length(); }\n";
    module->AddScriptSection("test.as", source.data(), source.size());
    ASSERT_GE(module->Build(), 0);
    // Two elements in a plus the one character of s[0] give 3.
    EXPECT_EQ(RunFor<int>("int f()"), 3); // ready() holds at once, so wait is never reached

    manager->CollectGarbage();
    EXPECT_EQ(AngelScriptEngineHandle(*manager), static_cast<void*>(engine));
    const StringView parts[] = {StringView(u8"a"), StringView(u8"b")};
    // The last part gets a line end as well, so "a" and "b" become "a\nb\n" and not "a\nb".
    EXPECT_EQ(test::Std(manager->AssembleBehaviorModuleSource(Span<const StringView>(parts, 2)).GetView()), "a\nb\n");
}

TEST(AngelScriptBackend, RegistersUnderItsLanguageAndExtension)
{
    // Declared first and so destroyed last: the entry stays registered until the contexts and the
    // manager made from it are gone.
    ScopedBackend backend;
    const ScriptBackendDesc* desc = ScriptBackendRegistry::Get().FindByExtension(StringView(u8"as"));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(test::Std(desc->language.GetView()), "angelscript");
    EXPECT_EQ(test::Std(desc->displayName.GetView()), "AngelScript");
    ASSERT_EQ(desc->extensions.Size(), 1u);
    // Compares addresses, not contents: both lookups must lead to the same entry.
    EXPECT_EQ(ScriptBackendRegistry::Get().FindByLanguage(StringView(u8"angelscript")), desc);

    core::RefPtr<IScriptManager> made = desc->factory(core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_NE(AngelScriptEngineHandle(*made), nullptr);
    EXPECT_EQ(made->Capabilities(), 27u);
    core::RefPtr<IScriptContext> first = made->CreateContext();
    // Made while the first context is still held, so one manager has to serve both at once.
    core::RefPtr<IScriptContext> second = made->CreateContext();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->Load(StringView(u8"int f() { return 1; }"), StringView(u8"f.as")).IsOk());
}

TEST(AngelScriptBackend, NoEngineMeansNoBackendAndNothingCrashes)
{
    // The version the library refuses leaves the manager without an engine: it stays inert.
    core::RefPtr<AngelScriptManager> inert = core::MakeRef<AngelScriptManager>(core::DefaultAllocator(), 23900u);
    // Making the object succeeds even so; the refusal shows only in the null Engine(), which each
    // call below has to cope with.
    ASSERT_TRUE(inert);
    EXPECT_EQ(inert->Engine(), nullptr);
    inert->RegisterType(core::TypeOf<angel_test::Vec>());
    inert->FinalizeTypes();
    inert->CollectGarbage();
    EXPECT_EQ(inert->CreateContext(), nullptr);
    // Drops the reference here, so the destructor of a manager without an engine runs inside the
    // test too.
    inert = nullptr;
    // Unlike MakeRef above, this function gives back an empty reference instead of an inert
    // manager.
    EXPECT_FALSE(MakeAngelScriptManager(core::DefaultAllocator(), 23900u));

    // Through the registry: a factory whose engine cannot be made, then one whose allocator fails.
    {
        // Same language and extension as the real backend, so the lookup succeeds and only the
        // making of the manager fails.
        ScriptBackendDesc desc;
        desc.language = String(u8"angelscript");
        desc.extensions.PushBack(String(u8"as"));
        desc.factory = [](core::IAllocator& allocator) {
            return core::RefPtr<IScriptManager>(MakeAngelScriptManager(allocator, 23900u));
        };
        ScopedBackend backend(static_cast<ScriptBackendDesc&&>(desc));
        test::LogRecorder log;
        engine::script::ScriptRunHost host;
        // The "as" ending selects the entry above. Its factory returns an empty reference, which
        // the host logs as a missing backend and answers with null.
        EXPECT_EQ(host.EnsureContextForFile(StringView(u8"main.as")), nullptr);
        EXPECT_TRUE(Logged(log, core::LogLevel::Error, "no script backend for language 'angelscript'"));
    }
    {
        // The real factory this time; what fails is the allocator handed to the host.
        ScopedBackend backend;
        FailingAllocator failing;
        test::LogRecorder log;
        engine::script::ScriptRunHost host(failing);
        EXPECT_EQ(host.EnsureContext(StringView(u8"angelscript")), nullptr);
        EXPECT_TRUE(Logged(log, core::LogLevel::Error, "no script backend for language 'angelscript'"));
        EXPECT_FALSE(CreateScriptManager(failing));
    }
}

TEST_F(AngelFixture, TypesRegisterOnceAndFinalizeOnceWithTheTypeNameCheck)
{
    using angel_manager_test::Alias;
    using angel_manager_test::Plain;
    static const core::TypeData vec = core::TypeBuilder<Plain>("Vec", "angel_names").Build();
    // Its own name is Float3, but the alias makes it "Vec" to scripts, which clashes with the
    // record above.
    static const core::TypeData aliased =
        core::TypeBuilder<Alias>("Float3", "angel_names").Attribute("scriptName", static_cast<const char*>("Vec")).Build();
    static const core::TypeData emptyAlias =
        core::TypeBuilder<Alias>("Empty", "angel_names").Attribute("scriptName", static_cast<const char*>("")).Build();
    // The alias text is "Vec" again, but held as a String and not as a C string. If it were
    // honoured, the first finalisation below would find a clash.
    static const core::TypeData textAlias =
        core::TypeBuilder<Alias>("Text", "angel_names").Attribute("scriptName", String(u8"Vec")).Build();

    // Records the assertion raised by a clash, so the test can count it and carry on.
    test::ScopedAssertCapture asserts;
    test::LogRecorder log;
    manager->RegisterType(vec.info);
    manager->RegisterType(emptyAlias.info);
    manager->RegisterType(textAlias.info);
    // A repeated registration adds nothing: four calls leave three types.
    manager->RegisterType(vec.info);
    ASSERT_EQ(manager->RegisteredTypes().Size(), 3u);
    manager->FinalizeTypes();
    EXPECT_EQ(asserts.Count(), 0) << "an empty or non-C-string scriptName keeps the type's own name";

    core::RefPtr<AngelScriptManager> second = angel_test::AngelFixture::MakeForTest();
    second->RegisterType(vec.info);
    second->RegisterType(aliased.info);
    second->FinalizeTypes();
    // The second call must not check again; if it did, the count below would be 2.
    second->FinalizeTypes();
    EXPECT_EQ(asserts.Count(), 1);
    // Pins the text of the assertion and the function it stands in, so rewording or moving it
    // means changing these lines.
    EXPECT_EQ(asserts.Last().expression,
              "collision == nullptr && \"duplicate script-facing type name (class name or scriptName)\"");
    EXPECT_EQ(asserts.Last().function, "ValidateScriptTypeNames");
    EXPECT_TRUE(Logged(log, core::LogLevel::Error,
                       "two reflected types bind to the same script name 'Vec' (a class name or a scriptName alias) - "
                       "names must be unique across the bound surface"));
}

TEST_F(AngelFixture, FinalizeChecksMethodNames)
{
    // One name with one and with two arguments is allowed, as the argument count tells the methods
    // apart.
    static const core::TypeData arities =
        core::TypeBuilder<Shape>("Arities", "angel_names").Method<&Shape::AddOne>("Add").Method<&Shape::AddTwo>("Add").Build();
    // Both take one argument, and int against float is not enough to tell them apart, so this pair
    // is reported.
    static const core::TypeData clashing = core::TypeBuilder<Shape>("Clashing", "angel_names")
                                               .Method<&Shape::AddOne>("Add")
                                               .Method<&Shape::AddFloat>("Add")
                                               .Build();
    test::ScopedAssertCapture asserts;
    test::LogRecorder log;
    manager->RegisterType(arities.info);
    manager->FinalizeTypes();
    EXPECT_EQ(asserts.Count(), 0);

    core::RefPtr<AngelScriptManager> second = angel_test::AngelFixture::MakeForTest();
    second->RegisterType(clashing.info);
    second->FinalizeTypes();
    EXPECT_EQ(asserts.Count(), 1);
    EXPECT_EQ(asserts.Last().expression,
              "collision == nullptr && \"overloaded methods need distinct overloadedName for scripting\"");
    EXPECT_EQ(asserts.Last().function, "ValidateScriptMethodNames");
    EXPECT_TRUE(Logged(log, core::LogLevel::Error,
                       "reflected type 'Clashing' binds two methods to the script name 'Add' - give each overload a "
                       "distinct .OverloadedName(...)"));
}

TEST_F(AngelFixture, CompilerErrorsCapturedDuringABuildReachTheHandlerAsCompileErrors)
{
    test::ErrorLog errors;
    // Has to come before the build, as messages arrive while it runs and would otherwise go
    // straight to standard error.
    manager->BeginMessageCapture();
    EXPECT_FALSE(Build("void ok() {}\nvoid broken() { int x = ; }\n"));
    manager->EndMessageCapture(&errors, ScriptErrorKind::Compile);
    EXPECT_FALSE(manager->IsCapturingMessages());
    ASSERT_FALSE(errors.entries.empty());
    for (const auto& error : errors.entries)
    {
        EXPECT_EQ(error.kind, ScriptErrorKind::Compile);
        EXPECT_EQ(error.source, "test.as");
        EXPECT_EQ(error.line, 2);
        EXPECT_FALSE(error.message.empty());
    }

    // The capture is emptied: a second build reports only its own errors, with the kind given.
    errors.entries.clear();
    manager->BeginMessageCapture();
    EXPECT_FALSE(Build("\n\n\nint g = ;\n"));
    manager->EndMessageCapture(&errors, ScriptErrorKind::Runtime);
    ASSERT_FALSE(errors.entries.empty());
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].line, 4);
}

TEST_F(AngelFixture, WithoutAHandlerTheBareTextsGoToStandardErrorEscaped)
{
    // Two faulty functions give at least two errors, so a separator between the texts would show.
    const std::string source = "void broken() { int x = ; }\nvoid worse() { y; }\n";
    test::ErrorLog errors;
    manager->BeginMessageCapture();
    Build(source);
    manager->EndMessageCapture(&errors, ScriptErrorKind::Compile);
    ASSERT_GE(errors.entries.size(), 2u);
    // The expected output is gathered from a first build with a handler, not written out, so the
    // test doesn't depend on the library's wording.
    std::string texts;
    for (const auto& error : errors.entries)
        texts += error.message;

    manager->BeginMessageCapture();
    Build(source);
    // Starts after the build, so what is compared is only the output of EndMessageCapture.
    testing::internal::CaptureStderr();
    manager->EndMessageCapture(nullptr, ScriptErrorKind::Compile);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), texts); // no section, row or separator
    errors.entries.clear();

    // Outside a capture each error goes straight out; warnings and information are dropped; a
    // control character cannot start a line of its own.
    AngelScript::asSMessageInfo message{"s.as", 1, 1, AngelScript::asMSGTYPE_ERROR, "bad\nthing"};
    AngelScript::asSMessageInfo warning{"s.as", 1, 1, AngelScript::asMSGTYPE_WARNING, "just a warning"};
    testing::internal::CaptureStderr();
    AngelScriptManager::OnMessage(&message, manager.Get());
    AngelScriptManager::OnMessage(&warning, manager.Get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad\\nthing");

    // A warning is dropped inside a capture as well, so the handler receives nothing.
    manager->BeginMessageCapture();
    AngelScriptManager::OnMessage(&warning, manager.Get());
    manager->EndMessageCapture(&errors, ScriptErrorKind::Compile);
    EXPECT_TRUE(errors.entries.empty());
}
