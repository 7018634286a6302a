// The render component and settings records as scripts write them: the conversions of their
// setters and the material list's container operations, through the records alone.
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"

#include <gtest/gtest.h>

#include <cstring>

namespace render = engine::render;
namespace core = foundation::core;
namespace res = foundation::resource;

namespace {

// order() below turns these into the letters a, b and c, so they must differ from one another. It
// tests for A and B and calls anything else c, a nil reference included.
constexpr core::Guid kBindingsA{0xa0ull, 0x1ull};
constexpr core::Guid kBindingsB{0xb0ull, 0x2ull};
constexpr core::Guid kBindingsC{0xc0ull, 0x3ull};

// Searches the type's property table by name. A missing name fails the test but does not stop it:
// the caller gets a reference to a static empty record, which stays valid, and Write then sees
// that it has no setter.
const core::PropertyInfo& PropertyOf(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return type.properties[i];
    ADD_FAILURE() << "no property " << name;
    static const core::PropertyInfo s_none{};
    return s_none;
}

// Goes through the reflected setter instead of the C++ field, which is where the conversions
// happen. The Instance wraps the address of the caller's record, so a successful write is visible
// in that record at once.
template <typename T>
core::ErrorCode Write(T& record, const char* name, const core::Variant& value)
{
    render::RegisterRenderComponentReflection();
    const core::TypeInfo& type = core::TypeOf<T>();
    const core::PropertyInfo& property = PropertyOf(type, name);
    // No case expects NotFound, so a property that is missing or cannot be written shows up as a
    // mismatch and not as a refused value.
    if (!property.set)
        return core::ErrorCode::NotFound;
    return property.set(core::Instance(&record, &type), value).Code();
}

} // namespace

TEST(RenderRecordBindings, SettersConvertOnlyWhatTheirTypeAllows)
{
    struct Case
    {
        const char* name;
        core::Variant value;
        core::ErrorCode expected;
        uint32_t stored; // the enum's number after the write
    };
    // One light runs through the cases in order, so a refused write must show the number left by
    // the case before it: the float and the empty value both leave 7.
    render::LightComponent light;
    const Case lightCases[] = {
        {"from a 64-bit integer", core::Variant::From(int64_t(2)), core::ErrorCode::Ok, 2},
        {"from a double, toward zero", core::Variant::From(2.9), core::ErrorCode::Ok, 2},
        {"outside the enumerators", core::Variant::From(int64_t(7)), core::ErrorCode::Ok, 7},
        {"from a float", core::Variant::From(1.0f), core::ErrorCode::InvalidArgument, 7},
        {"from nothing", core::Variant(), core::ErrorCode::InvalidArgument, 7},
    };
    for (const Case& c : lightCases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(light, "type", c.value), c.expected);
        EXPECT_EQ(uint32_t(light.type), c.stored);
    }

    // forceLod starts at -1. A float is refused for this integer just as for the enum and must
    // leave the -1 untouched.
    render::MeshComponent mesh;
    EXPECT_EQ(Write(mesh, "forceLod", core::Variant::From(1.0f)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(mesh.forceLod, -1);
    EXPECT_EQ(Write(mesh, "forceLod", core::Variant::From(int32_t(2))), core::ErrorCode::Ok);
    EXPECT_EQ(mesh.forceLod, 2);

    render::EnvironmentSettings environment;
    EXPECT_EQ(Write(environment, "skyMode", core::Variant::From(2.9)), core::ErrorCode::Ok);
    EXPECT_EQ(environment.skyMode, render::SkyMode::Color);
    EXPECT_EQ(Write(environment, "skyMode", core::Variant::From(int64_t(9))), core::ErrorCode::Ok);
    EXPECT_EQ(uint32_t(environment.skyMode), 9u);
    // 257 is 256 + 1, so 1 remains, the number of Profile. The write reports Ok although the
    // number did not fit.
    EXPECT_EQ(Write(environment, "source", core::Variant::From(int64_t(257))), core::ErrorCode::Ok);
    EXPECT_EQ(environment.source, render::SettingsSource::Profile); // the low 8 bits
    EXPECT_EQ(Write(environment, "ambientIntensity", core::Variant::From(5.0f)), core::ErrorCode::Ok);
    EXPECT_EQ(environment.ambientIntensity, 5.0f); // ranges are hints, nothing is clamped
    // A valid reference is still refused when it refers to another resource type: this property
    // holds an EnvironmentProfile, not a Texture.
    EXPECT_EQ(Write(environment, "profile", core::Variant::From(res::Ref<foundation::texture::Texture>(kBindingsA))),
              core::ErrorCode::InvalidArgument);
}

TEST(RenderRecordBindings, ReferenceWritesShareTheBinding)
{
    render::RegisterRenderComponentReflection();
    render::MeshComponent from;
    render::MeshComponent to;
    from.mesh = res::Ref<render::StaticMesh>(kBindingsA);
    const core::TypeInfo& type = core::TypeOf<render::MeshComponent>();
    const core::PropertyInfo& property = PropertyOf(type, "mesh");
    // The value goes from getter to setter unopened, so the target must end up with the source's
    // Guid and the same handle pointer, not a second handle for the same asset.
    const core::Variant read = property.get(core::Instance(&from, &type));
    EXPECT_EQ(property.set(core::Instance(&to, &type), read).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(to.mesh.AssetGuid(), kBindingsA);
    EXPECT_EQ(to.mesh.Handle().Get(), from.mesh.Handle().Get());
    render::InstancedMeshComponent instanced;
    EXPECT_EQ(Write(instanced, "material", read), core::ErrorCode::InvalidArgument);
}

TEST(RenderRecordBindings, TheMaterialListIsAContainer)
{
    render::RegisterRenderComponentReflection();
    const core::TypeInfo& type = core::TypeOf<render::MeshComponent>();
    const core::PropertyInfo& property = PropertyOf(type, "materials");
    ASSERT_NE(property.type, nullptr);
    const core::ContainerInfo* list = property.type->container;
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->setAt, nullptr);
    render::MeshComponent mesh;
    // The Instance points at the vector inside mesh, so the container operations can be checked by
    // reading mesh.materials directly.
    const core::Instance materials(&mesh.materials, property.type);
    EXPECT_EQ(list->size(materials), 0u);

    // Inserting: at the end appends a nil reference; past the end does nothing.
    const auto insert = [&](uint64_t index) {
        // A container may offer either of the two operations, and the test accepts both. An empty
        // result means that nothing was inserted.
        return list->insertNew ? list->insertNew(materials, index, *list->elementType)
                               : list->emplaceDefault(materials, index);
    };
    // With sizes 0 and 1, the indices 0 and 1 are both the end and append. At size 2, index 3 lies
    // past the end and is refused.
    EXPECT_FALSE(insert(0).IsEmpty());
    EXPECT_FALSE(insert(1).IsEmpty());
    EXPECT_TRUE(insert(3).IsEmpty());
    // Removal needs an existing element, so an index equal to the size is an error here, though it
    // is valid for an insertion.
    EXPECT_EQ(list->removeAt(materials, 2).Code(), core::ErrorCode::InvalidArgument);
    ASSERT_EQ(list->size(materials), 2u);
    EXPECT_TRUE(mesh.materials[0].AssetGuid().IsNil());
    // The third element is needed by reset(), which overwrites slots 0 to 2 and never grows the
    // list.
    EXPECT_FALSE(insert(2).IsEmpty());

    const core::Guid abc[] = {kBindingsA, kBindingsB, kBindingsC};
    const auto reset = [&] {
        for (uint64_t i = 0; i < 3; ++i)
            ASSERT_EQ(list->setAt(materials, i, core::Variant::From(res::Ref<render::Material>(abc[i]))).Code(),
                      core::ErrorCode::Ok);
    };
    const auto order = [&] {
        std::string text;
        for (const res::Ref<render::Material>& ref : mesh.materials)
            text += ref.AssetGuid() == kBindingsA ? 'a' : ref.AssetGuid() == kBindingsB ? 'b' : 'c';
        return text;
    };
    struct Move
    {
        uint64_t from, to;
        core::ErrorCode expected;
        const char* result;
    };
    // The target is the index the element has after the move. For 0 to 2, taking out a leaves bc,
    // and a at index 2 gives bca. A target of 3 equals the size and is refused with the order
    // unchanged.
    const Move moves[] = {{0, 2, core::ErrorCode::Ok, "bca"},
                          {2, 0, core::ErrorCode::Ok, "cab"},
                          {1, 3, core::ErrorCode::InvalidArgument, "abc"},
                          {1, 1, core::ErrorCode::Ok, "abc"}};
    for (const Move& move : moves)
    {
        SCOPED_TRACE(std::to_string(move.from) + " -> " + std::to_string(move.to));
        reset();
        EXPECT_EQ(list->move(materials, move.from, move.to).Code(), move.expected);
        EXPECT_EQ(order(), move.result);
    }
    // The last move left abc. The refused float must not disturb slot 0, and removing index 1
    // closes the gap, which gives ac.
    EXPECT_EQ(list->setAt(materials, 0, core::Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(list->removeAt(materials, 1).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(order(), "ac");
}
