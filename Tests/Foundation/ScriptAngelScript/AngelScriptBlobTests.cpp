/*
 * Compiles small scripts to bytecode blobs, loads them back through several entry points and
 * compares the outcome with running the same source. The fixture makes a manager with one bound
 * struct, and the contexts made from it report into one shared error log, so tests clear that log
 * before they count reports. Bytes pass from a compile into an envelope (header, library bytes,
 * checksum), which a blob holds and Serialize turns into the record a script class carries. Later
 * tests alter those bytes and expect a refusal with a stated reason, or a build from the class's
 * source. The last test compares the listing of the bound API with a fixed table.
 */
#include "AngelScriptTestSupport.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/ScriptAngelScript/AngelScriptBlob.h"

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::script;

namespace angel_blob_test {

enum class Mood : int32_t
{
    Calm = 0,
    Wild = 1,
};

// The static functions are bound both under their names and as operators, with the first argument
// as the left operand. Each Vec they return sets len alone, so mood falls back to Calm.
struct Vec
{
    float len = 0.0f;
    Mood mood = Mood::Calm;
    static Vec Make(float x) { return Vec{x}; }
    static Vec Plus(Vec a, Vec b) { return Vec{a.len + b.len}; }
    static bool Same(Vec a, Vec b) { return a.len == b.len; }
    static Vec Flip(Vec a) { return Vec{-a.len}; }
    static float Scale(Vec a, float by) { return a.len * by; }
    float Twice() const { return len * 2.0f; }
};

} // namespace angel_blob_test

namespace {

namespace blobt = angel_blob_test;

StringView BlobView(const char* text) { return StringView(reinterpret_cast<const char8_t*>(text)); }

// Both statics are initialised on the first call, so the many fixtures that ask for the type build
// it once per process. Mood is built ahead of Vec, which has a property of that enum.
core::TypeInfo const& BlobVecType()
{
    static const bool s_built = [] {
        core::EnumBuilder<blobt::Mood>("Mood", "angel_blob_test").Value("Calm", blobt::Mood::Calm).Value("Wild", blobt::Mood::Wild).Build();
        // An Operator call applies to the Method just before it, so the two must stay adjacent.
        // The order of this chain is also the member order that the listing test at the end
        // expects.
        static const core::TypeData s_type = core::TypeBuilder<blobt::Vec>("Vec", "angel_blob_test")
                                                 .Property<&blobt::Vec::len>("len", core::PropertyFlags::ReadOnly)
                                                 .Property<&blobt::Vec::mood>("mood")
                                                 .Method<&blobt::Vec::Make>("Make", {"x"})
                                                 .Method<&blobt::Vec::Plus>("Plus", {"a", "b"})
                                                 .Operator(core::MethodOperator::Add)
                                                 .Method<&blobt::Vec::Same>("Same", {"a", "b"})
                                                 .Operator(core::MethodOperator::Equals)
                                                 .Method<&blobt::Vec::Flip>("Flip", {"a"})
                                                 .Operator(core::MethodOperator::Neg)
                                                 .Method<&blobt::Vec::Scale>("Scale", {"a", "by"})
                                                 .Operator(core::MethodOperator::Mul)
                                                 .Method<&blobt::Vec::Twice>("Twice")
                                                 .BuildInPlace();
        (void)s_type;
        return true;
    }();
    (void)s_built;
    return core::TypeOf<blobt::Vec>();
}

// Loading this runs main, which adds lengths 2 and 3 through the bound Vec and leaves total at 5.
// A total of 5 therefore shows that main ran and that the calls into Vec were linked; report gives
// the same value through a script call.
constexpr const char* kGameSource = "float total = 0;\n"
                                    "void main() { Vec@ v = Vec::Plus(Vec::Make(2), Vec::Make(3)); total = v.len; }\n"
                                    "float report() { return total; }\n";

class AngelBlob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = MakeManager(true);
        ASSERT_TRUE(manager);
    }

    // Passing false leaves Vec unbound, which gives an engine with a different API surface for the
    // test where a blob meets a manager it was not compiled for. A failed creation comes back as
    // null for the caller to assert on.
    static core::RefPtr<AngelScriptManager> MakeManager(bool withVec)
    {
        core::RefPtr<AngelScriptManager> made = MakeAngelScriptManager(core::DefaultAllocator(), kAngelScriptLibraryVersion);
        if (made && withVec)
            made->RegisterType(BlobVecType());
        return made;
    }

    // Each context made here writes to the same errors member, so a count of reports covers
    // whatever contexts the test has used since the last clear.
    core::RefPtr<AngelScriptContext> MakeContext(AngelScriptManager& owner)
    {
        core::RefPtr<IScriptContext> made = owner.CreateContext();
        if (!made)
            return core::RefPtr<AngelScriptContext>();
        made->SetErrorHandler(&errors);
        return core::RefPtr<AngelScriptContext>(static_cast<AngelScriptContext*>(made.Get()));
    }

    // Script floats arrive as double variants. Anything else gives -1, which no test here expects,
    // so a missing or wrongly typed value fails the comparison instead of being read through the
    // wrong type.
    static double Number(Variant const& value)
    {
        return value.Is<double>() ? *static_cast<double const*>(value.Data()) : -1.0;
    }

    // Gives the record form of a blob, which is what the class loading calls take; LoadBlob takes
    // the blob object itself. The bytes are copied out because the span points into a stream that
    // ends with this function.
    static std::vector<uint8_t> Serialized(IScriptBlob& blob)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer serializer(stream, core::SerializeMode::Write);
        blob.Serialize(serializer);
        const Span<const uint8_t> bytes = stream.Bytes();
        return std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    // Compiles through the manager, without a context. A failed compile gives null, so callers
    // assert before they dereference. The runtime type is compared first because the static_cast
    // below checks nothing.
    core::RefPtr<AngelScriptScriptBlob> Compile(const char* source)
    {
        Result<core::RefPtr<IScriptBlob>, ErrorCode> made = manager->CompileToBlob(BlobView(source), BlobView("game.as"));
        if (!made)
            return core::RefPtr<AngelScriptScriptBlob>();
        EXPECT_EQ(made.Value()->GetType(), &AngelScriptScriptBlob::StaticType());
        return core::RefPtr<AngelScriptScriptBlob>(static_cast<AngelScriptScriptBlob*>(made.Value().Get()));
    }

    core::RefPtr<AngelScriptManager> manager;
    test::ErrorLog errors;
};

} // namespace

TEST_F(AngelBlob, CompiledBlobsRunTheSameMainAsTheirSource)
{
    core::RefPtr<AngelScriptContext> fromSource = MakeContext(*manager);
    ASSERT_TRUE(fromSource->Load(BlobView(kGameSource), BlobView("game.as")).IsOk());
    // Nothing has called main explicitly, so this value shows that Load ran it.
    EXPECT_EQ(Number(fromSource->GetGlobal(BlobView("total"))), 5.0);

    core::RefPtr<AngelScriptScriptBlob> blob = Compile(kGameSource);
    ASSERT_TRUE(blob);
    EXPECT_EQ(manager->Engine()->GetModule("__blobcompile"), nullptr) << "the compile module is discarded";
    // A new context has no total of its own, so the 5 below has to come from the blob and not from
    // the source run above.
    core::RefPtr<AngelScriptContext> fromBlob = MakeContext(*manager);
    ASSERT_TRUE(fromBlob->LoadBlob(*blob).IsOk());
    EXPECT_EQ(Number(fromBlob->GetGlobal(BlobView("total"))), 5.0);
    EXPECT_EQ(Number(fromBlob->Call(BlobView("report"), Span<const Variant>()).Value()), 5.0);

    // The binary record of the blob is what a behaviour class carries as its bytecode.
    const std::vector<uint8_t> record = Serialized(*blob);
    core::RefPtr<AngelScriptContext> fromRecord = MakeContext(*manager);
    ASSERT_TRUE(fromRecord->LoadClassBytecode(Span<const uint8_t>(record.data(), record.size())).IsOk());
    EXPECT_EQ(Number(fromRecord->GetGlobal(BlobView("total"))), 5.0);

    // Read back into a fresh blob, the record gives the same bytes and the same record again.
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(record.data(), static_cast<int64_t>(record.size()));
    // Writing leaves the position at the end of the stream; without the seek the reader would
    // start past the record.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    core::RefPtr<IScriptBlob> copy = manager->CreateBlob();
    ASSERT_TRUE(copy);
    copy->Serialize(reader);
    ASSERT_TRUE(reader.IsOk());
    const Span<const uint8_t> original = blob->Bytecode();
    const Span<const uint8_t> readBack = static_cast<AngelScriptScriptBlob&>(*copy).Bytecode();
    // The spans are copied into vectors so that the comparison is by content and length, not by
    // address.
    EXPECT_EQ(std::vector<uint8_t>(readBack.Data(), readBack.Data() + readBack.Size()),
              std::vector<uint8_t>(original.Data(), original.Data() + original.Size()));
    // Comparing the second serialisation with the first catches a field that is written but not
    // restored, which equal bytecode alone would miss.
    EXPECT_EQ(Serialized(*copy), record);
    EXPECT_TRUE(errors.entries.empty());

    // A module of a context gives the same kind of blob.
    core::RefPtr<IScriptBlob> saved = AngelScriptBlobFromModule(fromSource->Modules()[0], core::DefaultAllocator());
    ASSERT_TRUE(saved);
    core::RefPtr<AngelScriptContext> fromSaved = MakeContext(*manager);
    EXPECT_TRUE(fromSaved->LoadBlob(*saved).IsOk());
    EXPECT_EQ(Number(fromSaved->GetGlobal(BlobView("total"))), 5.0);
    // A null module gives an empty reference instead of a blob, so callers have to test the
    // result.
    EXPECT_FALSE(AngelScriptBlobFromModule(nullptr, core::DefaultAllocator()));
    EXPECT_EQ(AngelScriptBytecodeVersion(), 23501u);
}

TEST_F(AngelBlob, CompileErrorsGoToStandardErrorAsInvalidArgument)
{
    // CompileToBlob has no context and so no error handler to report to, which is why the message
    // is looked for on standard error. The capture is closed right after the compile so that later
    // output is not swallowed.
    testing::internal::CaptureStderr();
    Result<core::RefPtr<IScriptBlob>, ErrorCode> made =
        manager->CompileToBlob(BlobView("void main() { undefinedThing(); }\n"), BlobView("broken.as"));
    const std::string text = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.Error(), ErrorCode::InvalidArgument);
    EXPECT_NE(text.find("undefinedThing"), std::string::npos) << text;
    // A failed compile must also give up its temporary module, or the name would still be taken in
    // the shared engine.
    EXPECT_EQ(manager->Engine()->GetModule("__blobcompile"), nullptr);
}

TEST_F(AngelBlob, BlobsOfAnotherSurfaceOrDamagedAreRefusedAndClassesFallBackToSource)
{
    core::RefPtr<AngelScriptScriptBlob> blob = Compile(kGameSource);
    ASSERT_TRUE(blob);
    const Span<const uint8_t> sound = blob->Bytecode();
    // The variants below are built from this copy, so the blob keeps its bytes for the record that
    // is made from it later in the test.
    const std::vector<uint8_t> good(sound.Data(), sound.Data() + sound.Size());
    const uint64_t surface = AngelScriptSurfaceHash(manager->Engine());

    // What the envelope refuses, each with the reason in the report.
    const auto rechecksummed = [](std::vector<uint8_t> bytes) {
        const uint64_t covered = bytes.size() - 8;
        const uint64_t sum = core::Fnv1a64(bytes.data(), covered);
        for (int i = 0; i < 8; ++i)
            bytes[covered + i] = static_cast<uint8_t>(sum >> (8 * i));
        return bytes;
    };
    std::vector<uint8_t> flipped = good;
    // One bit changes and the stored sum stays as it was, so this case has to end in a checksum
    // mismatch.
    flipped[flipped.size() / 2] ^= 0x40;
    std::vector<uint8_t> otherVersion = good;
    // The version is stored lowest byte first from offset 8: 0x5c + 0x5d * 256 = 92 + 23808 =
    // 23900.
    otherVersion[8] = 0x5c; // 23900, the bytecode of a newer library
    otherVersion[9] = 0x5d;
    std::vector<uint8_t> otherMagic = good;
    otherMagic[1] = 'L';
    // An envelope has 24 bytes ahead of the library's bytes and the 8 byte sum behind them.
    std::vector<uint8_t> library(good.begin() + 24, good.end() - 8); // the library's bytes alone
    // The expected reasons also fix the order of the checks. The truncated case loses nine bytes,
    // the sum and the last library byte, so its sum is wrong as well, yet the length has to be the
    // reason given.
    const struct
    {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"empty", {}, "too short"},
        {"library bytes without envelope", library, "not an engine script blob"},
        {"another VM's envelope", rechecksummed(otherMagic), "not an engine script blob"},
        {"bytecode of 2.39", rechecksummed(otherVersion), "bytecode of another library version"},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 9), "length does not match"},
        {"flipped byte", flipped, "checksum mismatch"},
    };
    // One context takes all the cases, so the check after the loop shows that none of the refused
    // blobs left a module behind.
    core::RefPtr<AngelScriptContext> context = MakeContext(*manager);
    for (const auto& c : cases)
    {
        Span<const uint8_t> unused;
        // The reader returns the reason for a refusal as text, and null when the envelope is
        // accepted. LoadBlob below must put the same text in its report.
        EXPECT_STREQ(ReadAngelScriptBlobEnvelope(Span<const uint8_t>(c.bytes.data(), c.bytes.size()), surface, unused),
                     c.why)
            << c.label;
        AngelScriptScriptBlob bad;
        bad.SetBytecode(c.bytes.data(), c.bytes.size());
        errors.entries.clear();
        EXPECT_EQ(context->LoadBlob(bad), core::Status(ErrorCode::InvalidArgument)) << c.label;
        ASSERT_EQ(errors.entries.size(), 1u) << c.label;
        EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
        EXPECT_EQ(errors.entries[0].message, std::string("blob: not an AngelScript script blob (") + c.why + ")");
    }
    EXPECT_TRUE(context->Modules().IsEmpty());

    // A manager with another bound surface refuses the blob; a class with its source builds that.
    core::RefPtr<AngelScriptManager> bare = MakeManager(false);
    core::RefPtr<AngelScriptContext> elsewhere = MakeContext(*bare);
    const std::vector<uint8_t> record = Serialized(*blob);
    const Span<const uint8_t> recordBytes(record.data(), record.size());
    errors.entries.clear();
    const BehaviorModuleClass bytecodeOnly[] = {{BlobView("Spinner.as"), BlobView(""), recordBytes}};
    // The report has to name the class's own source, Spinner.as, and not the module name
    // behaviors#0.
    EXPECT_EQ(elsewhere->LoadBehaviorModule(Span<const BehaviorModuleClass>(bytecodeOnly, 1), BlobView("behaviors#0")),
              core::Status(ErrorCode::InvalidArgument));
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].source, "Spinner.as");
    EXPECT_EQ(errors.entries[0].message, "Spinner.as: not an AngelScript script blob (compiled against a different bound API)");
    const BehaviorModuleClass withSource[] = {{BlobView("Spinner.as"), BlobView("float total = 7;\n"), recordBytes}};
    EXPECT_TRUE(elsewhere->LoadBehaviorModule(Span<const BehaviorModuleClass>(withSource, 1), BlobView("behaviors#1")).IsOk());
    // The bytecode would have given 5 and the source gives 7, so the value tells which of the two
    // was built.
    EXPECT_EQ(Number(elsewhere->GetGlobal(BlobView("total"))), 7.0) << "the source, not the bytecode, was built";
    // The log was not cleared since the first load, which left one report. The second shows that
    // refused bytecode is still reported when the source makes the load succeed.
    EXPECT_EQ(errors.entries.size(), 2u);
}

TEST_F(AngelBlob, OnlyEnvelopesThisProcessMadeReachTheLoaderSoForgedOnesAreSurvived)
{
    core::RefPtr<AngelScriptScriptBlob> blob = Compile(kGameSource);
    ASSERT_TRUE(blob);
    const Span<const uint8_t> sound = blob->Bytecode();
    const uint64_t surface = AngelScriptSurfaceHash(manager->Engine());
    // Skips the 24 byte header and leaves out the 8 byte sum at the end, 32 bytes in total.
    const Span<const uint8_t> library(sound.Data() + 24, sound.Size() - 32);

    // Altered library bytes in an envelope whose checksum is made again, as a forger would make
    // them: many of these alterations abort or crash the library's loader when they reach it.
    std::vector<Array<uint8_t>> forged;
    // Each round inverts one byte of a new copy, at offsets 0, 5, 10 and so on. A library part of
    // 100 bytes would give 20 envelopes, the last one altered at offset 95.
    for (uint64_t at = 0; at < library.Size(); at += 5)
    {
        std::vector<uint8_t> altered(library.Data(), library.Data() + library.Size());
        altered[at] ^= 0xff;
        forged.push_back(MakeAngelScriptBlobEnvelope(Span<const uint8_t>(altered.data(), altered.size()), surface));
    }
    // Sound bytecode of a compile this process did not envelope itself stands for a pak's.
    core::RefPtr<AngelScriptContext> source = MakeContext(*manager);
    ASSERT_TRUE(source->Load(BlobView("float total = 9;\n"), BlobView("other.as")).IsOk());
    Array<uint8_t> otherBytecode;
    // The library's calls return a negative code on failure, so zero or more counts as success.
    ASSERT_GE(SaveModuleBytecode(source->Modules()[0], otherBytecode), 0);
    // This last entry is undamaged bytecode for the same surface, so its refusal below can rest on
    // nothing but where it was compiled.
    forged.push_back(MakeAngelScriptBlobEnvelope(Span<const uint8_t>(otherBytecode.Data(), otherBytecode.Size()), surface));

    core::RefPtr<AngelScriptContext> context = MakeContext(*manager);
    for (const Array<uint8_t>& bytes : forged)
    {
        Span<const uint8_t> unused;
        // Has to pass first: it shows that header, surface and checksum are in order, so the
        // refusal below comes from the later check for bytecode this process compiled.
        ASSERT_EQ(ReadAngelScriptBlobEnvelope(Span<const uint8_t>(bytes.Data(), bytes.Size()), surface, unused), nullptr)
            << "the envelope itself is sound";
        AngelScriptScriptBlob bad;
        bad.SetBytecode(bytes.Data(), bytes.Size());
        errors.entries.clear();
        EXPECT_EQ(context->LoadBlob(bad), core::Status(ErrorCode::InvalidArgument));
        ASSERT_EQ(errors.entries.size(), 1u);
        EXPECT_EQ(errors.entries[0].kind, ScriptErrorKind::Compile);
        EXPECT_EQ(errors.entries[0].message, "blob: not an AngelScript script blob (bytecode not compiled by this process)");
    }
    EXPECT_TRUE(context->Modules().IsEmpty());

    // A class carrying forged bytecode builds from its source; without one it is refused.
    AngelScriptScriptBlob bad;
    bad.SetBytecode(forged[0].Data(), forged[0].Size());
    const std::vector<uint8_t> record = Serialized(bad);
    const Span<const uint8_t> recordBytes(record.data(), record.size());
    EXPECT_EQ(context->LoadClassBytecode(recordBytes, BlobView("Spinner.as")), core::Status(ErrorCode::InvalidArgument));
    const BehaviorModuleClass withSource[] = {{BlobView("Spinner.as"), BlobView("float total = 7;\n"), recordBytes}};
    // The refused LoadClassBytecode above also reported, so the log is emptied before the single
    // report of the next load is counted.
    errors.entries.clear();
    // The load succeeds and still leaves one report, which tells that the class fell back to its
    // source.
    EXPECT_TRUE(context->LoadBehaviorModule(Span<const BehaviorModuleClass>(withSource, 1), BlobView("behaviors#0")).IsOk());
    EXPECT_EQ(Number(context->GetGlobal(BlobView("total"))), 7.0);
    ASSERT_EQ(errors.entries.size(), 1u);
    EXPECT_EQ(errors.entries[0].message, "Spinner.as: not an AngelScript script blob (bytecode not compiled by this process)");

    // What this process compiled still loads, as a blob and as a record, on any of its managers.
    core::RefPtr<AngelScriptManager> second = MakeManager(true);
    core::RefPtr<AngelScriptContext> elsewhere = MakeContext(*second);
    ASSERT_TRUE(elsewhere->LoadBlob(*blob).IsOk());
    EXPECT_EQ(Number(elsewhere->Call(BlobView("report"), Span<const Variant>()).Value()), 5.0);
    const std::vector<uint8_t> goodRecord = Serialized(*blob);
    EXPECT_TRUE(context->LoadClassBytecode(Span<const uint8_t>(goodRecord.data(), goodRecord.size())).IsOk());
    // In this context total was 7 from the class's source, so 5 can come from the record alone.
    EXPECT_EQ(Number(context->GetGlobal(BlobView("total"))), 5.0);
}

TEST_F(AngelBlob, ListingsFollowTheBoundDeclarations)
{
    manager->FinalizeTypes();
    const Array<ScriptApiType> listing = manager->DescribeBoundApi();
    // Both pointers refer to elements of listing, which must stay alive and unchanged while they
    // are used.
    const ScriptApiType* vec = nullptr;
    const ScriptApiType* mood = nullptr;
    for (const ScriptApiType& type : listing)
    {
        if (test::Std(type.name.GetView()) == "Vec")
            vec = &type;
        if (test::Std(type.name.GetView()) == "Mood")
            mood = &type;
    }
    ASSERT_NE(vec, nullptr);
    ASSERT_NE(mood, nullptr);
    EXPECT_EQ(vec->typeId, BlobVecType().id);
    EXPECT_FALSE(vec->flag);
    EXPECT_TRUE(mood->members.IsEmpty()) << "enums are listed without members";

    // In the table below kind is 0 for functions, 1 for properties and 3 for operators.
    struct Expected
    {
        const char* name;
        const char* signature;
        bool isStatic;
        bool readOnly;
        uint8_t kind;
    };
    // An operator has its own row right after the function it is bound to. It is listed as not
    // static even though that function is, since its first argument becomes the left operand:
    // Scale(a, by) reads as Vec * float.
    const Expected expected[] = {
        {"len", "Vec.len (read only)", false, true, 1},
        {"mood", "Vec.mood", false, false, 1},
        {"Make", "Vec@ Vec::Make(float x)", true, false, 0},
        {"Plus", "Vec@ Vec::Plus(Vec@ a, Vec@ b)", true, false, 0},
        {"+", "Vec + Vec@ -> Vec@ (and +=)", false, false, 3},
        {"Same", "bool Vec::Same(Vec@ a, Vec@ b)", true, false, 0},
        {"==", "Vec == Vec@ -> bool", false, false, 3},
        {"Flip", "Vec@ Vec::Flip(Vec@ a)", true, false, 0},
        {"-x", "-Vec -> Vec@", false, false, 3},
        {"Scale", "float Vec::Scale(Vec@ a, float by)", true, false, 0},
        {"*", "Vec * float -> float", false, false, 3},
        {"Twice", "float Twice()", false, false, 0},
    };
    // Stops the test on a different count, since the loop indexes both lists by the same position.
    ASSERT_EQ(vec->members.Size(), std::size(expected));
    for (uint64_t i = 0; i < std::size(expected); ++i)
    {
        const ScriptApiMember& member = vec->members[i];
        EXPECT_EQ(test::Std(member.name.GetView()), expected[i].name) << i;
        EXPECT_EQ(test::Std(member.signature.GetView()), expected[i].signature) << i;
        EXPECT_EQ(member.isStatic, expected[i].isStatic) << expected[i].name;
        EXPECT_EQ(member.readOnly, expected[i].readOnly) << expected[i].name;
        EXPECT_EQ(member.kind, expected[i].kind) << expected[i].name;
    }
}
