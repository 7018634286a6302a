/*
 * Drives the Luau script backend through the engine's interfaces for managers, contexts, script
 * objects and blobs. The fixture tests load text into a context, call into it, and then check both
 * the returned code and the entries the error handler recorded, because some refusals must stay
 * silent while others must be reported. The blob tests take lowered text from the manager, through
 * serialization or deliberate damage, back into a context. Other tests build their own manager,
 * for example to give it a failing allocator, to hold two contexts or to run without an error
 * handler.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "LuauTestSupport.h"
#include "Support/AssertCapture.h"

#include <cmath>

using namespace foundation;
using namespace foundation::script;
using test::LuauFixture;
using test::ViewOf;

namespace {

constexpr const char* kGameClass = R"(
Game = {}
Game.__index = Game
function Game.new(hp) return setmetatable({ hp = hp or 3, name = "hero" }, Game) end
function Game:hit(n) self.hp = self.hp - n return self.hp end
function Game:fail() error("no way") end
Game.greeting = "from the class"
)";

// Gives a blob in the form that the bytecode field of a BehaviorModuleClass is filled with below:
// the record Serialize writes.
std::vector<uint8_t> SerializedRecord(LuauScriptBlob& blob)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The block destroys the writer before the stream is read, so whatever it does on
        // destruction is already in the bytes.
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        blob.Serialize(writer);
    }
    const uint8_t* bytes = stream.Bytes().Data();
    // Copied out because the stream is a local and its bytes go with it.
    return std::vector<uint8_t>(bytes, bytes + stream.Bytes().Size());
}

} // namespace

TEST(LuauBackend, RegistersUnderItsLanguageAndExtension)
{
    // Registration has to come before the lookups, which go to the process-wide registry.
    RegisterLuauScriptBackend();
    const ScriptBackendDesc* byExtension = ScriptBackendRegistry::Get().FindByExtension(u8"luau");
    ASSERT_NE(byExtension, nullptr);
    // Both keys must lead to the same descriptor object, so pointers are compared and not fields.
    EXPECT_EQ(byExtension, ScriptBackendRegistry::Get().FindByLanguage(u8"luau"));
    EXPECT_EQ(byExtension->displayName, u8"Luau");
    // The language key is matched by case: "Luau" is the display name only and finds nothing.
    EXPECT_EQ(ScriptBackendRegistry::Get().FindByLanguage(u8"Luau"), nullptr);
    core::RefPtr<IScriptManager> made = byExtension->factory(core::DefaultAllocator());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made->CreateContext(), nullptr);
}

// The line number is taken from the message text, so a message without a colon, digits and a
// second colon gives -1. In the third row the run after "C" is 7 followed by x, so the search goes
// on and finds 9.
TEST(LuauErrorLine, TakesTheFirstColonDigitsColonRun)
{
    const struct
    {
        const char* message;
        int32_t line;
    } rows[] = {
        {"Game:12: attempt to call a nil value", 12},
        {"scripts/a.luau:3: x", 3},
        {"C:7x:9: the first run does not end in a colon", 9},
        {"no position here", -1},
        {"Game:12 missing the second colon", -1},
        {":", -1},
        {"", -1},
        {"a:1:", 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LuauErrorLine(core::StringView(reinterpret_cast<const char8_t*>(row.message))), row.line)
            << row.message;
}

// Extra results are dropped, so `many` gives 7 out of 7, 8, 9. A function that returns nothing
// still succeeds, with an empty variant, which keeps it apart from a missing function, which fails
// with NotFound.
TEST_F(LuauFixture, CallGivesTheFirstResultOrNothing)
{
    ASSERT_TRUE(Load("function many() return 7, 8, 9 end\n"
                     "function none() end\n"
                     "function echo(a, b) return b end\n"
                     "function text() return 'a\\0b' end\n")
                    .IsOk());
    EXPECT_EQ(Number("many"), 7.0);
    auto none = Call("none");
    ASSERT_TRUE(none.HasValue());
    EXPECT_TRUE(none.Value().IsEmpty());
    // Returning the second argument shows that arguments arrive in order and that a number and a
    // string can be mixed.
    auto echoed = Call("echo", {core::Variant::From(1.0), core::Variant::From(core::String(u8"second"))});
    ASSERT_TRUE(echoed.HasValue());
    EXPECT_EQ(Text(echoed.Value()), "second");
    auto text = Call("text");
    ASSERT_TRUE(text.HasValue());
    // The length is passed because the text holds a zero byte; built from the pointer alone, the
    // expected string would stop after "a".
    EXPECT_EQ(Text(text.Value()), std::string("a\0b", 3));
    auto missing = Call("absent");
    ASSERT_FALSE(missing.HasValue());
    EXPECT_EQ(missing.Error(), core::ErrorCode::NotFound);
    // Calling an absent function is answered by the code alone and must not reach the error
    // handler.
    EXPECT_TRUE(errors.entries.empty());
}

// A yield and a raised error both leave a call unfinished. A good call follows each of them, so a
// thread handed back in a suspended or failed state would show at once.
TEST_F(LuauFixture, AYieldOutsideACoroutineFailsAndThePooledThreadServesTheNextCall)
{
    ASSERT_TRUE(Load("function pause() coroutine.yield(1) return 2 end\n"
                     "function raise() error('boom') end\n"
                     "function fine() return 5 end\n")
                    .IsOk());
    for (const char* failing : {"pause", "raise"})
    {
        auto result = Call(failing);
        ASSERT_FALSE(result.HasValue());
        EXPECT_EQ(result.Error(), core::ErrorCode::Unknown);
        EXPECT_EQ(Number("fine"), 5.0);
    }
    ASSERT_EQ(errors.entries.size(), 2u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "pause");
    EXPECT_EQ(errors.entries[0].message, "script call yielded outside a coroutine");
    EXPECT_EQ(errors.entries[0].line, -1);
    EXPECT_EQ(errors.entries[1].message, "Game:2: boom");
    EXPECT_EQ(errors.entries[1].line, 2);
    // The main stack is left as it was.
    EXPECT_EQ(luavm::GetTop(static_cast<LuauScriptContext*>(context.Get())->State()), 0);
}

// Compile errors return InvalidArgument and errors raised while the chunk runs return Unknown; the
// handler gets the matching kind.
TEST_F(LuauFixture, ASyntaxErrorReportsCompileWithItsLineAndKeepsEarlierGlobals)
{
    ASSERT_TRUE(Load("kept = 41\nfunction keep() return kept + 1 end").IsOk());
    const core::Status status = Load("x = 1\n\nlocal = = 3\n", "scripts/broken.luau");
    EXPECT_EQ(status, core::ErrorCode::InvalidArgument);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
    EXPECT_EQ(errors.entries[0].source, "scripts/broken.luau");
    EXPECT_EQ(errors.entries[0].line, 3);
    EXPECT_EQ(errors.entries[0].message.rfind("scripts/broken.luau:3:", 0), 0u) << errors.entries[0].message;
    EXPECT_EQ(Number("keep"), 42.0);
    // `x = 1` stands before the bad line, yet x stays unset: the chunk is compiled whole before
    // any of it runs.
    EXPECT_TRUE(context->GetGlobal(u8"x").IsEmpty());

    EXPECT_EQ(Load("error('at load')", "Run"), core::ErrorCode::Unknown);
    EXPECT_EQ(errors.entries.back().kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries.back().message, "Run:1: at load");
}

// Classes load in order and the first failure ends the module. What ran before it is not undone,
// so `first` stays set, while `third` is never reached. The error names the failing class and not
// the module. An empty module is a success.
TEST_F(LuauFixture, ABehaviourModuleStopsAtTheFirstClassThatFails)
{
    const BehaviorModuleClass classes[] = {
        {u8"first.luau", u8"first = 1", {}},
        {u8"second.luau", u8"second = = 2", {}},
        {u8"third.luau", u8"third = 3", {}},
    };
    EXPECT_EQ(context->LoadBehaviorModule(core::Span<const BehaviorModuleClass>(classes, 3), u8"module"),
              core::ErrorCode::InvalidArgument);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
    EXPECT_EQ(errors.entries[0].source, "second.luau");
    EXPECT_EQ(errors.entries[0].line, 1);
    EXPECT_FALSE(context->GetGlobal(u8"first").IsEmpty());
    EXPECT_TRUE(context->GetGlobal(u8"third").IsEmpty());
    EXPECT_TRUE(context->LoadBehaviorModule(core::Span<const BehaviorModuleClass>(), u8"module").IsOk());
}

// `new` takes hp as its first parameter, so it must be called without a self: a colon call would
// put the class table where 10 is expected. Methods do get the instance, and `hit` with 2 gives 10
// - 2 = 8.
TEST_F(LuauFixture, InstancesAreMadeByADotCallOfNew)
{
    ASSERT_TRUE(Load(kGameClass).IsOk());
    const core::Variant hp = core::Variant::From(10.0);
    core::RefPtr<ScriptObject> game = context->CreateInstance(u8"Game", core::Span<const core::Variant>(&hp, 1));
    ASSERT_NE(game, nullptr);

    const core::Variant two = core::Variant::From(2.0);
    auto hit = game->Invoke(u8"hit", core::Span<const core::Variant>(&two, 1));
    ASSERT_TRUE(hit.HasValue());
    EXPECT_EQ(*static_cast<const double*>(hit.Value().Data()), 8.0);
    const core::Variant five = core::Variant::From(5.0);
    // A method name ending in "=" assigns the field, as the read that follows shows.
    EXPECT_TRUE(game->Invoke(u8"hp=", core::Span<const core::Variant>(&five, 1)).HasValue());
    auto read = game->GetProperty(u8"hp");
    ASSERT_TRUE(read.HasValue());
    EXPECT_EQ(*static_cast<const double*>(read.Value().Data()), 5.0);
    // Raw reads: what only the class provides is not a property, but its methods are callable.
    EXPECT_EQ(game->GetProperty(u8"greeting").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(game->GetProperty(u8"hit").Error(), core::ErrorCode::NotFound);
    EXPECT_EQ(game->Invoke(u8"absent", core::Span<const core::Variant>()).Error(), core::ErrorCode::NotFound);
    EXPECT_TRUE(errors.entries.empty());
    EXPECT_EQ(game->Invoke(u8"fail", core::Span<const core::Variant>()).Error(), core::ErrorCode::Unknown);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].source, "fail");
    EXPECT_EQ(errors.entries[0].line, 6);
}

// A name that does not give a usable class yields null with no report: a `new` that returns a
// number, a table without `new`, a global that is no table, and an absent global. Only a `new`
// that raises is reported, under the class name as its source.
TEST_F(LuauFixture, CreateInstanceRefusesWhatIsNotAClassSilentlyAndReportsARaisingNew)
{
    ASSERT_TRUE(Load("NumberMaker = { new = function() return 42 end }\n"
                     "NoNew = {}\n"
                     "NotATable = 5\n"
                     "Raising = { new = function() error('cannot build') end }\n")
                    .IsOk());
    for (const char8_t* name : {u8"NumberMaker", u8"NoNew", u8"NotATable", u8"Missing"})
        EXPECT_EQ(context->CreateInstance(name, core::Span<const core::Variant>()), nullptr);
    EXPECT_TRUE(errors.entries.empty());
    EXPECT_EQ(context->CreateInstance(u8"Raising", core::Span<const core::Variant>()), nullptr);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Runtime);
    EXPECT_EQ(errors.entries[0].source, "Raising");
    EXPECT_EQ(errors.entries[0].message, "Game:4: cannot build");
    // Neither the refusals nor the raise may leave values on the main stack, where they would pile
    // up call after call.
    EXPECT_EQ(luavm::GetTop(static_cast<LuauScriptContext*>(context.Get())->State()), 0);
}

// Numbers of different C++ types become plain script numbers: 2.5 * 2 + -4 + 1 = 2, where the 1
// shows that the bool arrived as true.
TEST_F(LuauFixture, GlobalsCrossAsPlainValues)
{
    context->SetGlobal(u8"speed", core::Variant::From(2.5f));
    context->SetGlobal(u8"label", core::Variant::From(core::String(u8"ok")));
    context->SetGlobal(u8"flag", core::Variant::From(true));
    context->SetGlobal(u8"count", core::Variant::From(int32_t(-4)));
    ASSERT_TRUE(Load("function sum() return speed * 2 + count + (flag and 1 or 0) end\n"
                     "function describe() return label .. '!' end")
                    .IsOk());
    EXPECT_EQ(Number("sum"), 2.0);
    EXPECT_EQ(Text(Call("describe").Value()), "ok!");
    EXPECT_TRUE(context->HasFunction(u8"sum"));
    // HasFunction asks for a function, so a global that holds a string does not count.
    EXPECT_FALSE(context->HasFunction(u8"label"));
    EXPECT_FALSE(context->HasFunction(u8"nothing"));
    EXPECT_TRUE(context->GetGlobal(u8"nothing").IsEmpty());
}

// With a metatable on _G, reading or writing an absent global runs script code. A raise there must
// come back as an error, and an endless loop must end at the budget even though the host only
// asked to set a value.
TEST_F(LuauFixture, GlobalLookupsThatRaiseAreReportedNotFatal)
{
    ASSERT_TRUE(Load("setmetatable(_G, { __index = function(_, k) error('no global ' .. k) end,\n"
                     "                   __newindex = function() while true do end end })")
                    .IsOk());
    EXPECT_EQ(Call("ghost").Error(), core::ErrorCode::Unknown);
    EXPECT_EQ(LastMessage(), "Game:1: no global ghost");
    EXPECT_FALSE(context->HasFunction(u8"ghost"));
    context->SetGlobal(u8"fresh", core::Variant::From(1.0));
    // SetGlobal's result is not looked at here; the handler's entry is what shows that the write
    // was stopped.
    EXPECT_EQ(LastMessage(), "Game:2: script exceeded its instruction budget");
    EXPECT_EQ(luavm::GetTop(static_cast<LuauScriptContext*>(context.Get())->State()), 0);
}

TEST_F(LuauFixture, BlobsCarryLoweredTextInTheEnginesEnvelope)
{
    auto compiled = manager->CompileToBlob(u8"function fromBlob() return 11 end", u8"blobbed.luau");
    ASSERT_TRUE(compiled.HasValue());
    // The blob comes from the manager and is loaded into a context, so compiling needs no context
    // of its own.
    EXPECT_TRUE(context->LoadBlob(*compiled.Value()).IsOk());
    EXPECT_EQ(Number("fromBlob"), 11.0);

    // Through the serialized record, as a script class stores it.
    auto& blob = static_cast<LuauScriptBlob&>(*compiled.Value());
    std::vector<uint8_t> record = SerializedRecord(blob);
    core::RefPtr<IScriptBlob> reread = manager->CreateBlob();
    {
        core::MemoryStream stream(core::DefaultAllocator());
        // Writing leaves the position at the end, so without the seek the reader would find
        // nothing to read.
        stream.Write(record.data(), int64_t(record.size()));
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        reread->Serialize(reader);
        ASSERT_TRUE(reader.IsOk());
    }
    // Only the sizes are compared; the content of the reread blob is not checked here.
    EXPECT_EQ(static_cast<LuauScriptBlob&>(*reread).Bytecode().Size(), blob.Bytecode().Size());

    auto broken = manager->CompileToBlob(u8"function (", u8"broken.luau");
    ASSERT_FALSE(broken.HasValue());
    EXPECT_EQ(broken.Error(), core::ErrorCode::InvalidArgument);
    // The manager reports a failed compile through its result only, so the context's handler stays
    // empty.
    EXPECT_TRUE(errors.entries.empty());
    core::RefPtr<IScriptBlob> empty = manager->CreateBlob();
    // A blob that was never filled is refused without a report, unlike the damaged blobs of the
    // next test.
    EXPECT_EQ(context->LoadBlob(*empty), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(errors.entries.empty());
}

TEST_F(LuauFixture, AnythingButASoundEnvelopeIsRefused)
{
    // If string.dump is absent this assigns nil, which leaves the global empty for the check
    // further down.
    ASSERT_TRUE(Load("dumped = string.dump").IsOk());
    auto compiled = manager->CompileToBlob(u8"x = 1", u8"x.luau");
    ASSERT_TRUE(compiled.HasValue());
    const core::Span<const uint8_t> good = static_cast<LuauScriptBlob&>(*compiled.Value()).Bytecode();
    // The span points into the blob, so it is copied once and each variant then damages its own
    // copy in one place.
    const std::vector<uint8_t> sound(good.begin(), good.end());

    auto flipped = sound;
    // Flipping one bit keeps the length right, so the checksum is what has to catch it.
    flipped[16] ^= 1; // a byte of the text
    auto otherVm = sound;
    otherVm[6] = 'X';
    auto truncated = sound;
    truncated.pop_back();
    // Both lengths are spelled out because of the zero bytes. The padding brings it to 44 bytes,
    // so it is refused for how it begins and not for being too short.
    const std::string bytecodeLike = std::string("\x1bLJ\x02", 4) + std::string(40, '\0');
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* why;
    } rows[] = {
        {"flipped", flipped, "checksum mismatch"},
        {"other VM", otherVm, "made for another VM"},
        {"truncated", truncated, "length does not match"},
        {"VM bytecode", std::vector<uint8_t>(bytecodeLike.begin(), bytecodeLike.end()), "not an engine script blob"},
        {"short", {1, 2, 3}, "too short"},
    };
    for (const auto& row : rows)
    {
        // Cleared for each row so that the count of one below belongs to this row alone.
        errors.entries.clear();
        core::RefPtr<IScriptBlob> blob = manager->CreateBlob();
        static_cast<LuauScriptBlob&>(*blob).SetBytecode(row.bytes.data(), row.bytes.size());
        EXPECT_EQ(context->LoadBlob(*blob), core::ErrorCode::InvalidArgument) << row.name;
        ASSERT_EQ(errors.entries.size(), 1u) << row.name;
        EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
        EXPECT_EQ(errors.entries[0].source, "blob");
        EXPECT_EQ(errors.entries[0].message, std::string("blob: not a Luau script blob (") + row.why + ")") << row.name;
    }
    EXPECT_TRUE(context->GetGlobal(u8"dumped").IsEmpty()); // string.dump is not there to make real bytecode

    // A blob type of another backend: LoadBlob has to notice this before treating the object as a
    // LuauScriptBlob, and it gives this case its own reason.
    class ForeignBlob final : public IScriptBlob
    {
    public:
        void Serialize(core::ISerializer&) override {}
    };
    core::RefPtr<ForeignBlob> foreign = core::MakeRef<ForeignBlob>(core::DefaultAllocator());
    errors.entries.clear();
    EXPECT_EQ(context->LoadBlob(*foreign), core::ErrorCode::InvalidArgument);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].message, "blob: not a Luau script blob (made by another backend)");
}

// The first class has bytecode and source that set the same global to opposite values, so true
// proves the bytecode ran. The second has junk for bytecode, and its global can only come from the
// source.
TEST_F(LuauFixture, ClassBytecodeIsLoadedAndARefusedOneFallsBackToItsSource)
{
    auto compiled = manager->CompileToBlob(u8"fromBytecode = true", u8"a.luau");
    ASSERT_TRUE(compiled.HasValue());
    const std::vector<uint8_t> record = SerializedRecord(static_cast<LuauScriptBlob&>(*compiled.Value()));
    const uint8_t junk[] = {0x1b, 'L', 'J', 2, 0, 0, 0};
    const BehaviorModuleClass classes[] = {
        {u8"a.luau", u8"fromBytecode = false", core::Span<const uint8_t>(record.data(), record.size())},
        {u8"b.luau", u8"fromSource = true", core::Span<const uint8_t>(junk, sizeof(junk))},
    };
    test::LogRecorder log;
    EXPECT_TRUE(context->LoadBehaviorModule(core::Span<const BehaviorModuleClass>(classes, 2), u8"m").IsOk());
    // A refusal that the source makes good is a log entry and not a script error.
    EXPECT_TRUE(errors.entries.empty());
    EXPECT_TRUE(*static_cast<const bool*>(context->GetGlobal(u8"fromBytecode").Data()));
    EXPECT_TRUE(*static_cast<const bool*>(context->GetGlobal(u8"fromSource").Data()));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].message, "b.luau: precompiled code refused (not a serialized blob record) - compiling its source");

    // Without a source to fall back to, the refusal is the class's compile error.
    const BehaviorModuleClass bare[] = {{u8"c.luau", u8"", core::Span<const uint8_t>(junk, sizeof(junk))}};
    EXPECT_EQ(context->LoadBehaviorModule(core::Span<const BehaviorModuleClass>(bare, 1), u8"m"),
              core::ErrorCode::InvalidArgument);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].source, "c.luau");
    EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
}

// The manager lists its living contexts in order of creation without keeping them alive: dropping
// the last reference to the first one takes it off the list.
TEST(LuauManager, TracksContextsAndCollectsInEach)
{
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(core::DefaultAllocator());
    auto& luau = static_cast<LuauScriptManager&>(*manager);
    core::RefPtr<IScriptContext> a = manager->CreateContext();
    core::RefPtr<IScriptContext> b = manager->CreateContext();
    ASSERT_EQ(luau.Contexts().Size(), 2u);
    EXPECT_EQ(luau.Contexts()[0], a.Get());
    a = nullptr;
    ASSERT_EQ(luau.Contexts().Size(), 1u);
    EXPECT_EQ(luau.Contexts()[0], b.Get());
    // Runs after one context is gone, when the list has already shrunk to the other.
    manager->CollectGarbage();
    EXPECT_EQ(manager->CreateProfiler(), nullptr);
    EXPECT_EQ(manager->Capabilities(), 27u);

    const core::TypeInfo& type = core::TypeOf<int32_t>();
    manager->RegisterType(type);
    // Registering the same type again is harmless and leaves one entry.
    manager->RegisterType(type);
    EXPECT_EQ(luau.RegisteredTypes().Size(), 1u);
}

TEST(LuauManager, AStateThatCannotBeMadeGivesNoContext)
{
    // Fails by returning null for large blocks and passes the rest on. The object is declared
    // before the manager, so it is destroyed after it and can still take back the manager's
    // memory.
    class Refusing final : public core::IAllocator
    {
    public:
        void* Allocate(uint64_t size, uint64_t alignment) override
        {
            if (size > 1024) // the manager fits; a VM state does not
                return nullptr;
            return core::DefaultAllocator().Allocate(size, alignment);
        }
        void Free(void* block) override { core::DefaultAllocator().Free(block); }
    } refusing;
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(refusing);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->CreateContext(), nullptr);
    // The context that failed must not stay behind in the manager's list.
    EXPECT_EQ(static_cast<LuauScriptManager&>(*manager).Contexts().Size(), 0u);
}

// The manager is built by hand here, and no error handler is set on the context. The capture has
// to begin before the load, since the message is written while the chunk fails.
TEST(LuauContext, WithoutAHandlerErrorsGoToTheConsole)
{
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(core::DefaultAllocator());
    core::RefPtr<IScriptContext> context = manager->CreateContext();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(context->Load(u8"error('loud')", u8"Quiet"), core::ErrorCode::Unknown);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quiet:1: loud\n");
}

TEST(LuauManager, FinalizeTypesReportsADuplicateScriptName)
{
    const char* const vec = "Vec";
    // Static, so the attribute array that both type records point to outlives them and the
    // manager.
    static const core::Attribute alias[] = {{"scriptName", core::Variant::From(vec)}};
    core::TypeInfo a;
    a.name = "Float3";
    a.attributes = alias;
    a.attributeCount = 1;
    // The copy shares the alias, so Float3 and Double3 differ in class name but both ask for the
    // script name Vec.
    core::TypeInfo b = a;
    b.name = "Double3";
    core::RefPtr<IScriptManager> manager = CreateLuauScriptManager(core::DefaultAllocator());
    manager->RegisterType(a);
    manager->RegisterType(b);
    // Both recorders must be in place before FinalizeTypes, which asserts and logs as it finds the
    // clash; the captured assert lets the test go on.
    test::ScopedAssertCapture asserts;
    test::LogRecorder log;
    manager->FinalizeTypes();
    ASSERT_EQ(asserts.Count(), 1);
    EXPECT_EQ(asserts.Last().expression,
              "collision == nullptr && \"duplicate script-facing type name (class name or scriptName)\"");
    EXPECT_EQ(asserts.Last().function, "ValidateScriptTypeNames");
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].message, "two reflected types bind to the same script name 'Vec' (a class name or a "
                                      "scriptName alias) - names must be unique across the bound surface");
    EXPECT_NE(manager->CreateContext(), nullptr); // binding goes on
}
