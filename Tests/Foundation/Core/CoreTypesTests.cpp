#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/ContentFit.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/ConstantRegistry.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/ISerializer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

using namespace foundation::core;

namespace {

std::vector<std::string> EnumeratorNames(TypeInfo const& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.enumeratorCount; ++i)
    {
        EXPECT_EQ(type.enumerators[i].value, static_cast<int64_t>(i)) << type.enumerators[i].name;
        names.push_back(type.enumerators[i].name);
    }
    return names;
}

int64_t IndexInRegistry(TypeInfo const* type)
{
    Array<TypeInfo const*> const& all = GlobalTypeRegistry().All();
    for (uint64_t i = 0; i < all.Size(); ++i)
    {
        if (all[i] == type)
            return static_cast<int64_t>(i);
    }
    return -1;
}

} // namespace

// Runs before RegisterCoreTypes in this process: the record is built but not registered, and the
// later registration takes that same record.
TEST(CoreTypes, EnumBuiltEarlyIsTheRecordRegisteredLater)
{
    if (GlobalTypeRegistry().FindByName("rtti::core", "LogLevel"))
        GTEST_SKIP() << "core types were registered earlier in this process";
    TypeInfo const* early = &TypeOf<FitMode>();
    RttiRegisterEnum_FitMode();
    EXPECT_STREQ(early->name, "FitMode");
    EXPECT_EQ(early->enumeratorCount, 4u);
    EXPECT_EQ(GlobalTypeRegistry().FindByName("rtti::core", "FitMode"), nullptr);

    RegisterCoreTypes();
    EXPECT_EQ(GlobalTypeRegistry().FindByName("rtti::core", "FitMode"), early);
}

TEST(CoreTypes, EnumerationRecordsMatchTheirEnumerations)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        TypeInfo const* native;
        uint32_t size;
        std::vector<std::string> enumerators;
    };
    const Case cases[] = {
        {"LogLevel", &TypeOf<LogLevel>(), 1, {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "Off"}},
        {"ErrorCode", &TypeOf<ErrorCode>(), 4,
         {"Ok", "Unknown", "InvalidArgument", "OutOfRange", "OutOfMemory", "NotFound", "NotSupported",
          "AlreadyExists", "Internal"}},
        {"SerializeMode", &TypeOf<SerializeMode>(), 4, {"Read", "Write"}},
        {"FileMode", &TypeOf<sys::FileMode>(), 4, {"Read", "Write", "ReadWrite", "Append"}},
        {"FitMode", &TypeOf<FitMode>(), 4, {"Stretch", "Letterbox", "Crop", "IntegerScale"}},
        {"SeekOrigin", &TypeOf<sys::SeekOrigin>(), 4, {"Begin", "Current", "End"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TypeInfo const* found = GlobalTypeRegistry().FindByName("rtti::core", c.name);
        ASSERT_EQ(found, c.native);
        EXPECT_EQ(found->id, ComputeTypeId("rtti::core", c.name));
        EXPECT_EQ(GlobalTypeRegistry().FindById(found->id), found);
        EXPECT_EQ(found->size, c.size);
        EXPECT_EQ(found->alignment, c.size);
        EXPECT_EQ(EnumeratorNames(*found), c.enumerators);
        EXPECT_EQ(found->attributeCount, 0u);
    }
    EXPECT_NE(TypeOf<SerializeMode>().id, TypeOf<sys::FileMode>().id);
}

TEST(CoreTypes, EnumerationsRegisterInTheirOrderAndOnlyOnce)
{
    RegisterCoreTypes();
    const uint64_t count = GlobalTypeRegistry().Count();
    RegisterCoreTypes();
    EXPECT_EQ(GlobalTypeRegistry().Count(), count);

    TypeInfo const* order[] = {&TypeOf<LogLevel>(),      &TypeOf<ErrorCode>(),        &TypeOf<SerializeMode>(),
                               &TypeOf<sys::FileMode>(), &TypeOf<sys::SeekOrigin>(), &TypeOf<FitMode>()};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
    {
        SCOPED_TRACE(order[i]->name);
        EXPECT_EQ(IndexInRegistry(order[i]), IndexInRegistry(order[i - 1]) + 1);
    }
}

TEST(CoreTypes, MathConstantsHaveExactFloatBits)
{
    RegisterCoreTypes();
    struct Case
    {
        const char* name;
        uint32_t bits;
    };
    const Case cases[] = {
        {"kPi", 0x40490fdb},       {"kTwoPi", 0x40c90fdb},    {"kHalfPi", 0x3fc90fdb},  {"kInvPi", 0x3ea2f983},
        {"kDegToRad", 0x3c8efa35}, {"kRadToDeg", 0x42652ee0}, {"kEpsilon", 0x358637bd}, {"kFloatMax", 0x7f7fffff},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NamedConstant const* constant = GlobalConstantRegistry().Find("rtti::core", c.name);
        ASSERT_NE(constant, nullptr);
        EXPECT_EQ(constant->type, &TypeOf<float>());
        ASSERT_TRUE(constant->value.Is<float>());
        uint32_t bits = 0;
        std::memcpy(&bits, constant->value.ValuePointer(), sizeof(bits));
        EXPECT_EQ(bits, c.bits);
    }
    EXPECT_EQ(std::bit_cast<float>(0x358637bdu), 1e-6f);
    EXPECT_EQ(std::bit_cast<float>(0x42652ee0u), 57.295776f);
}
