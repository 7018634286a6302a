/*
 * Checks how type ids are hashed and that a type has a single record whichever translation unit,
 * loaded module or thread asks for it. Records sit in slots shared by the whole process and keyed
 * by a signature id; a slot starts as a placeholder and is later filled in place by a builder. A
 * registration made in one test therefore lasts for the tests after it, and synthetic ids use a
 * separate range per test. The last tests walk the base chain of a small class hierarchy.
 */
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Threading/Thread.h"
#include "Foundation/Core/Reflection/ReflectionTestTypes.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace foundation::core;

namespace reflection_test {
// No header declares these two, so signature and namespace here must match their definitions or
// the link fails.
TypeInfo const* ProbeTypeOfFromOtherUnit();
TypeInfo const* SharedPointTypeOfFromOtherUnit();

// The static local makes the build run on the first call only; later calls do nothing. Building in
// place writes into the record TypeOf already returns, so pointers taken earlier stay valid and
// see the new contents.
void RttiRegisterValue_SharedPoint()
{
    static const TypeData s_type = TypeBuilder<SharedPoint>("SharedPoint", "rtti::test")
                                       .Property<&SharedPoint::x>("x")
                                       .Property<&SharedPoint::y>("y")
                                       .BuildInPlace();
}

// No builder is ever applied to it here, so its record keeps the placeholder contents.
struct Unregistered
{
    double value[3];
};

enum class Small : uint8_t
{
    A = 1,
    B = 2,
};

// Each class builds its record on first use and asks its parent for the parent's record while
// doing so, which guarantees that the base exists before anything points at it. GetType is
// virtual, so a call through Object reaches the record of the real class.
class Base : public Object
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Base>("Base", "rtti::test", Object::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};
// Adds a level between Leaf and Base, so a cast from Leaf to Base has to take more than one step.
class Middle : public Base
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Middle>("Middle", "rtti::test", Base::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};
class Leaf : public Middle
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Leaf>("Leaf", "rtti::test", Middle::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};
// Shares only Object with the chain above, which makes it the case where a cast must fail.
class Unrelated : public Object
{
public:
    static TypeInfo const& StaticType()
    {
        static const TypeData s_type = TypeBuilder<Unrelated>("Unrelated", "rtti::test", Object::StaticType()).Build();
        return s_type.info;
    }
    TypeInfo const* GetType() const override { return &StaticType(); }
};

} // namespace reflection_test

using namespace reflection_test;

namespace {

// FNV-1a in 64 bits: each byte is mixed in before the multiplication. The cast keeps bytes above
// 0x7F from being sign-extended. Being separate from ComputeTypeId, it gives an independent
// expected value.
uint64_t Fnv(const char* text)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (; *text; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 0x100000001b3ull;
    return hash;
}

} // namespace

TEST(ReflectionTypeId, HashesNamespaceSeparatorAndName)
{
    struct Case
    {
        const char* ns;
        const char* name;
        uint64_t expected;
    };
    // Null and empty parts hash alike, and the "::" separator is hashed even when the namespace or
    // the name is absent.
    const Case cases[] = {
        {"rtti::core", "BoundedArray", 0xe9f66aa715ea0679ull},
        {nullptr, "Object", Fnv("::Object")},
        {"", "Object", Fnv("::Object")},
        {"rtti::core", "", Fnv("rtti::core::")},
        {"rtti::core", nullptr, Fnv("rtti::core::")},
        {nullptr, nullptr, 0x81e0e07b4d9f795ull},
    };
    // Null is replaced by a text because streaming a null char pointer is not allowed.
    for (const Case& c : cases)
        EXPECT_EQ(ComputeTypeId(c.ns, c.name), c.expected) << (c.ns ? c.ns : "(null)") << " " << (c.name ? c.name : "(null)");
    // The same hash must also come out at compile time.
    static_assert(ComputeTypeId("rtti::core", "BoundedArray") == 0xe9f66aa715ea0679ull);
}

TEST(ReflectionTypeOf, PlaceholderBeforeRegistration)
{
    TypeInfo const& record = TypeOf<Unregistered>();
    EXPECT_STREQ(record.name, "<value>");
    EXPECT_STREQ(record.ns, "");
    EXPECT_EQ(record.size, sizeof(Unregistered));
    EXPECT_EQ(record.alignment, alignof(Unregistered));
    // Until registration the id is the signature id, not a hash of namespace and name. Size and
    // alignment are already the real ones.
    EXPECT_EQ(record.id, detail::kSignatureId<Unregistered>);
    EXPECT_EQ(record.propertyCount, 0u);
    EXPECT_NE(detail::kSignatureId<Unregistered>, detail::kSignatureId<ProbeValue>);
    // The const qualifier is dropped, so both spellings share one record.
    EXPECT_EQ(&TypeOf<const Unregistered>(), &record);
}

TEST(ReflectionTypeOf, OneRecordAcrossUnitsAndLoadedModules)
{
    TypeInfo const* here = &TypeOf<ProbeValue>();
    EXPECT_EQ(ProbeTypeOfFromOtherUnit(), here);

    sys::LibraryHandle module = sys::LibraryOpen(REFLECTION_PROBE_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    // The symbol arrives as an untyped address, so this function type must agree with the one the
    // module exports. Argument 0 yields the ProbeValue record and 1 the SharedPoint record.
    auto probe = reinterpret_cast<const void* (*)(int)>(sys::LibrarySymbol(module, "ReflectionProbeTypeOf"));
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe(0), here);

    // Registration in place: every earlier holder of the address sees the registered record.
    TypeInfo const* point = static_cast<TypeInfo const*>(probe(1));
    // Holds only while nothing in the process has registered SharedPoint, so this test has to run
    // before any other that does.
    EXPECT_STREQ(point->name, "<value>");
    RttiRegisterValue_SharedPoint();
    RttiRegisterValue_SharedPoint();
    EXPECT_EQ(&TypeOf<SharedPoint>(), point);
    EXPECT_EQ(SharedPointTypeOfFromOtherUnit(), point);
    EXPECT_STREQ(point->name, "SharedPoint");
    EXPECT_STREQ(point->ns, "rtti::test");
    EXPECT_EQ(point->id, ComputeTypeId("rtti::test", "SharedPoint"));
    EXPECT_EQ(point->propertyCount, 2u);
    EXPECT_EQ(probe(1), point);
    // The probe pointer leads into the module, so unloading comes after the last call through it.
    sys::LibraryClose(module);
}

TEST(ReflectionTypeOf, SlotNeverResetsARegisteredRecord)
{
    // Makes the test independent of whether an earlier one has registered the type.
    RttiRegisterValue_SharedPoint();
    TypeInfo placeholder;
    placeholder.name = "<value>";
    placeholder.size = 8;
    placeholder.alignment = 4;
    // The slot already exists, so the placeholder passed in is ignored and the registered name, id
    // and properties remain.
    TypeInfo const* again = detail::TypeInfoSlot(detail::kSignatureId<SharedPoint>, placeholder);
    EXPECT_EQ(again, &TypeOf<SharedPoint>());
    EXPECT_STREQ(again->name, "SharedPoint");
    EXPECT_EQ(again->id, ComputeTypeId("rtti::test", "SharedPoint"));
    EXPECT_EQ(again->propertyCount, 2u);
}

TEST(ReflectionTypeOf, AddressesSurvivePoolAndIndexGrowth)
{
    // Synthetic signature ids far from real ones: enough records to chain new pool blocks and to
    // grow the index past its static table.
    std::vector<TypeInfo const*> records;
    for (uint64_t i = 0; i < 9000; ++i)
    {
        TypeInfo initial;
        initial.id = 0xfeed000000000000ull + i;
        initial.size = static_cast<uint32_t>(i);
        records.push_back(detail::TypeInfoSlot(0xfeed000000000000ull + i, initial));
    }
    TypeInfo const* early = &TypeOf<ProbeValue>();
    // The second pass leaves initial.id unset, so the id check proves that the record still holds
    // what the first pass stored.
    for (uint64_t i = 0; i < records.size(); ++i)
    {
        TypeInfo initial;
        initial.size = static_cast<uint32_t>(i);
        ASSERT_EQ(detail::TypeInfoSlot(0xfeed000000000000ull + i, initial), records[i]) << i;
        ASSERT_EQ(records[i]->id, 0xfeed000000000000ull + i);
    }
    EXPECT_EQ(&TypeOf<ProbeValue>(), early);
    EXPECT_EQ(TypeOf<ProbeValue>().size, sizeof(ProbeValue));
}

TEST(ReflectionTypeOf, ConcurrentInterningGivesOneRecordPerId)
{
    // Eight threads intern the same 512 fresh ids in different orders.
    constexpr uint64_t kIds = 512;
    constexpr int kThreads = 8;
    // Each thread writes only its own row, so the array needs no lock.
    static TypeInfo const* seen[kThreads][kIds];
    std::vector<Thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            for (uint64_t k = 0; k < kIds; ++k)
            {
                // 7 shares no factor with 512, so every thread visits each index exactly once.
                // Thread 0 goes 0, 7, 14 and thread 1 goes 61, 68, 75.
                uint64_t i = (k * 7 + static_cast<uint64_t>(t) * 61) % kIds;
                TypeInfo initial;
                initial.id = 0xfeed200000000000ull + i;
                initial.size = 4;
                seen[t][i] = detail::TypeInfoSlot(0xfeed200000000000ull + i, initial);
            }
        });
    }
    // Joining first makes all rows complete and visible before they are compared.
    for (Thread& thread : threads)
        thread.Join();
    for (uint64_t i = 0; i < kIds; ++i)
    {
        for (int t = 1; t < kThreads; ++t)
            ASSERT_EQ(seen[t][i], seen[0][i]) << i;
        ASSERT_EQ(seen[0][i]->id, 0xfeed200000000000ull + i);
    }
}

TEST(ReflectionTypeOf, ZeroSignatureIdIsAContractViolation)
{
    test::ScopedAssertCapture capture;
    // The control case: a nonzero id with a default record raises nothing. The id lies outside the
    // ranges used by the other tests.
    detail::TypeInfoSlot(0xfeed100000000000ull, TypeInfo());
    EXPECT_EQ(capture.Count(), 0);
    EXPECT_EQ(detail::TypeInfoSlot(0, TypeInfo()), nullptr);
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "signatureId != 0");
    EXPECT_EQ(capture.Last().message, "signature ids are never 0");
}

TEST(ReflectionTypeOf, EnumerationKeepsItsOwnSize)
{
    // The static result makes the registration run once even if the test is repeated in the same
    // process.
    static const bool s_once = EnumBuilder<Small>("Small", "rtti::test").Value("A", Small::A).Value("B", Small::B).Build();
    (void)s_once;
    TypeInfo const& record = TypeOf<Small>();
    EXPECT_EQ(record.size, 1u);
    EXPECT_STREQ(record.name, "Small");
    EXPECT_EQ(record.id, ComputeTypeId("rtti::test", "Small"));
    ASSERT_EQ(record.enumeratorCount, 2u);
    EXPECT_STREQ(record.enumerators[1].name, "B");
    EXPECT_EQ(record.enumerators[1].value, 2);
}

TEST(ReflectionObject, CastWalksTheBaseChain)
{
    RefPtr<Object> leaf = MakeRef<Leaf>(DefaultAllocator());
    RefPtr<Object> other = MakeRef<Unrelated>(DefaultAllocator());
    // The pointer is typed as Object, so the cast depends on the record from GetType and walks
    // Leaf, Middle, Base.
    EXPECT_EQ(Cast<Base>(leaf.Get()), static_cast<Base*>(static_cast<Leaf*>(leaf.Get())));
    EXPECT_NE(Cast<Leaf>(static_cast<Object const*>(leaf.Get())), nullptr);
    EXPECT_EQ(Cast<Base>(other.Get()), nullptr);
    EXPECT_EQ(Cast<Base>(static_cast<Object*>(nullptr)), nullptr);

    // A separately built record with the same id counts as the same type.
    TypeInfo copy = Base::StaticType();
    EXPECT_TRUE(IsSameOrDerived(&Leaf::StaticType(), copy));

    TypeInfo const& object = Object::StaticType();
    EXPECT_STREQ(object.name, "Object");
    EXPECT_STREQ(object.ns, "rtti::core");
    // The null base is what ends a walk up the chain.
    EXPECT_EQ(object.base, nullptr);
    EXPECT_EQ(object.size, sizeof(Object));
}

TEST(ReflectionObject, MakeTypeInfoDescribesAMemberlessClass)
{
    // The base is whatever the caller passes, here Base although Leaf derives from Middle. Only
    // dataVersion takes the 3; minDataVersion stays 0.
    TypeInfo info = MakeTypeInfo<Leaf>("LeafSource", "rtti::test", &Base::StaticType(), 3);
    EXPECT_EQ(info.id, ComputeTypeId("rtti::test", "LeafSource"));
    EXPECT_EQ(info.size, sizeof(Leaf));
    EXPECT_EQ(info.base, &Base::StaticType());
    EXPECT_EQ(info.dataVersion, 3u);
    EXPECT_EQ(info.minDataVersion, 0u);
    EXPECT_EQ(info.propertyCount + info.methodCount + info.constructorCount, 0u);
}
