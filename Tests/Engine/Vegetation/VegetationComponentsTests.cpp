// The vegetation layers and component: their defaults, the records tools and scripts see (names,
// labels and descriptions verbatim), the placement's number writes, the reflected layer lists and
// the scatter rules a layer turns into.
#include "Engine/Vegetation/VegetationComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core = foundation::core;
namespace ev = engine::vegetation;
using ev::VegetationPlacement;

namespace {

// Takes the length from Size(), so the result does not depend on a terminator.
std::string Str(const core::String& s)
{
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

// "name=value;" for every attribute, in order.
std::string Attributes(const core::Attribute* attributes, uint32_t count)
{
    std::string text;
    for (uint32_t i = 0; i < count; ++i)
    {
        EXPECT_TRUE(attributes[i].value.Is<core::String>()) << attributes[i].name;
        // A property with both texts becomes "displayName=Fade End;description=Metres from the
        // camera: nothing beyond.;". Expected() builds the same form, so the two can be compared
        // as plain strings.
        text += std::string(attributes[i].name) + "=" +
                Str(*static_cast<const core::String*>(attributes[i].value.Data())) + ";";
    }
    return text;
}

// One expected property. A null text means that the attribute must be absent, which differs from
// an attribute with empty text.
struct PropertyRow
{
    const char* name;
    const char* displayName; // null: absent
    const char* description; // null: absent
};

// Puts displayName before description, so the comparison also fixes the order in which the
// attributes are registered. A row with two nulls gives an empty string, meaning no attributes at
// all.
std::string Expected(const PropertyRow& row)
{
    std::string text;
    if (row.displayName)
        text += std::string("displayName=") + row.displayName + ";";
    if (row.description)
        text += std::string("description=") + row.description + ";";
    return text;
}

// The fields shared by both layer types, in the order of their property records. A new shared
// field needs a row at its own position here, or the count check fails for both layer types.
const PropertyRow kBaseRows[] = {
    {"name", nullptr, "The layer's label in the list."},
    {"mesh", nullptr, "The instanced mesh: a grass card, a tuft, a rock."},
    {"materials", nullptr, "One per mesh slot, as on a mesh: one covers the whole mesh."},
    {"scaleRange", "Scale Range", nullptr},
    {"maxSlopeDegrees", "Max Slope", "Degrees from flat above which nothing grows or stands."},
    {"heightRange", "Height Range", "Terrain-local Y window the layer lives in."},
    {"alignToNormal", "Align To Normal", nullptr},
    {"fadeStart", "Fade Start", "Metres from the camera: full density inside."},
    {"fadeEnd", "Fade End", "Metres from the camera: nothing beyond."},
    {"castShadows", "Cast Shadows",
     "Off for grass (the single most expensive thing a grass layer can do); on for rocks and props."},
    {"maxInstancesPerChunk", "Max Per Chunk",
     "Instances one 64 x 64 quad terrain chunk holds; a chunk that fills stops placing and logs once."},
    {"visible", nullptr, nullptr},
    {"collisionRadius", "Collision Radius",
     "A solid trunk this radius round (metres, scaled with each instance); 0 is scenery only."},
    {"collisionHeight", "Collision Height",
     "The trunk's height from its foot to its top (metres, scaled with each instance)."},
    {"collisionGroup", "Collision Group",
     "The physics collision group of the trunks (0 to 31): the scene's group matrix decides what they stop, and a "
     "query finds them by it."},
};

// What a procedural layer adds. These rows follow the 15 shared ones, which makes 20 properties.
const PropertyRow kProceduralRows[] = {
    {"placement", nullptr,
     "Where it grows: everywhere (Uniform), where a terrain splat layer is painted (Splat), where a plane of the "
     "component's mask is painted (Mask - the default; paint it with Paint Vegetation), or both (SplatTimesMask)."},
    {"splatLayer", "Splat Layer", "Splat placement: the terrain palette index to follow."},
    {"splatThreshold", "Splat Threshold", "Splat placement: the painted share (0..1) below which nothing grows."},
    {"maskPlane", "Mask Plane",
     "Mask placement: the plane of the component's mask this layer follows (the Paint Vegetation brush paints it)."},
    {"density", nullptr, "Instances per square metre."},
};

// Expected properties of the component itself; the two lists are properties whose element types
// are checked separately.
const PropertyRow kComponentRows[] = {
    {"proceduralLayers", "Procedural Layers",
     "Layers the scatter grows from a source: grass from a splat layer, flowers from a painted mask plane. Each slot "
     "edits below the list."},
    {"propLayers", "Prop Layers",
     "Layers of placed props: rocks, stumps. Paint them with the Paint Props brush; each slot edits its rules below "
     "the list."},
    {"mask", nullptr,
     "The painted vegetation mask (one density plane per procedural layer that uses Mask placement); paint it with "
     "the Paint Vegetation brush."},
    {"visible", nullptr, nullptr},
};

// The count is checked first and fatally, because the loop runs over the type's properties and
// uses the same index into rows. The fatal check leaves this helper, not the calling test.
// Position matters: a swapped pair fails on both names.
void ExpectProperties(const core::TypeInfo& type, const std::vector<PropertyRow>& rows)
{
    ASSERT_EQ(type.propertyCount, rows.size()) << type.name;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        const core::PropertyInfo& p = type.properties[i];
        EXPECT_STREQ(p.name, rows[i].name) << type.name << " #" << i;
        EXPECT_EQ(p.flags, core::PropertyFlags::None) << p.name;
        EXPECT_EQ(Attributes(p.attributes, p.attributeCount), Expected(rows[i])) << type.name << "." << p.name;
    }
}

// Joins the tables in the order given, which has to be the order of the property records.
std::vector<PropertyRow> Concat(std::initializer_list<std::vector<PropertyRow>> parts)
{
    std::vector<PropertyRow> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The size is deduced from the array, so a row added to a table is counted without further
// changes.
template <size_t N>
std::vector<PropertyRow> Rows(const PropertyRow (&rows)[N])
{
    return std::vector<PropertyRow>(rows, rows + N);
}

// Shared by the two current layers and the version 1 layer, so a changed default has to hold for
// all three. The floats are compared exactly, since they are stored literals and not computed.
// what names the layer in a failure message.
void ExpectBaseDefaults(const ev::VegetationLayerBase& l, const char* what)
{
    EXPECT_TRUE(l.name.IsEmpty()) << what;
    EXPECT_TRUE(l.mesh.AssetGuid().IsNil()) << what;
    EXPECT_TRUE(l.materials.IsEmpty()) << what;
    EXPECT_EQ(l.scaleRange.x, 0.8f) << what;
    EXPECT_EQ(l.scaleRange.y, 1.2f) << what;
    EXPECT_EQ(l.maxSlopeDegrees, 35.0f) << what;
    EXPECT_EQ(l.heightRange.x, -1000000.0f) << what;
    EXPECT_EQ(l.heightRange.y, 1000000.0f) << what;
    EXPECT_FALSE(l.alignToNormal) << what;
    EXPECT_EQ(l.fadeStart, 40.0f) << what;
    EXPECT_EQ(l.fadeEnd, 80.0f) << what;
    EXPECT_FALSE(l.castShadows) << what;
    EXPECT_EQ(l.maxInstancesPerChunk, 4096u) << what;
    EXPECT_TRUE(l.visible) << what;
    EXPECT_EQ(l.collisionRadius, 0.0f) << what;
    EXPECT_EQ(l.collisionHeight, 0.0f) << what;
    EXPECT_EQ(l.collisionGroup, 0) << what;
}

// For properties whose type is a list: the container record holds the operations and the element
// type. The property name is given in the failure message when the type has no such record.
const core::ContainerInfo& ListOf(const core::TypeInfo& component, const char* property)
{
    const core::TypeInfo* type = test::PropertyNamed(component, property).type;
    EXPECT_NE(type, nullptr);
    EXPECT_NE(type->container, nullptr) << property;
    return *type->container;
}

} // namespace

TEST(VegetationComponents, FieldsStartAtTheirDefaults)
{
    const ev::TerrainVegetationComponent c;
    EXPECT_TRUE(c.proceduralLayers.IsEmpty());
    EXPECT_TRUE(c.propLayers.IsEmpty());
    EXPECT_TRUE(c.mask.AssetGuid().IsNil());
    // Without a Guid or a bound object the reference yields null, so users of the mask have to
    // allow for its absence.
    EXPECT_EQ(c.mask.Get(), nullptr);
    EXPECT_TRUE(c.visible);

    const ev::ProceduralVegetationLayer procedural;
    ExpectBaseDefaults(procedural, "procedural");
    // A new layer grows where the mask is painted, and the component starts without a mask.
    EXPECT_EQ(procedural.placement, VegetationPlacement::Mask);
    EXPECT_EQ(procedural.splatLayer, 0u);
    EXPECT_EQ(procedural.splatThreshold, 0.25f);
    EXPECT_EQ(procedural.maskPlane, 0u);
    EXPECT_EQ(procedural.density, 2.0f);

    const ev::PropVegetationLayer prop;
    ExpectBaseDefaults(prop, "prop");
    EXPECT_TRUE(prop.instances.IsEmpty());

    // The version 1 layer held both the placement rules and the placed instances, which are now
    // split over two layer types.
    const ev::legacy::VegetationLayerV1 old;
    ExpectBaseDefaults(old, "version 1");
    EXPECT_EQ(old.placement, ev::legacy::kPlacementScatteredV1);
    // 3 is the number that the current enum skips between Mask (2) and SplatTimesMask (4). Giving
    // it to a new placement would make it collide with the old meaning.
    EXPECT_EQ(ev::legacy::kPlacementScatteredV1, 3);
    EXPECT_EQ(old.splatThreshold, 0.25f);
    EXPECT_EQ(old.density, 2.0f);
    EXPECT_TRUE(old.instances.IsEmpty());
}

TEST(VegetationComponents, TypeRecordsCarryNamesAttributesVersionsAndPropertiesVerbatim)
{
    ev::RegisterVegetationComponentReflection();
    ev::RegisterVegetationComponentReflection(); // a second call changes nothing

    const core::TypeInfo& placement = core::TypeOf<VegetationPlacement>();
    EXPECT_STREQ(placement.name, "VegetationPlacement");
    EXPECT_STREQ(placement.ns, "rtti::foundation::vegetation");
    // The enum occupies one byte, which is why numbers written to it are cut to eight bits.
    EXPECT_EQ(placement.size, 1u);
    EXPECT_EQ(placement.attributeCount, 0u);
    ASSERT_EQ(placement.enumeratorCount, 4u);
    // The values are fixed along with the names, gap included: numbering them 0 to 3 in sequence
    // would change SplatTimesMask.
    const std::pair<const char*, int64_t> values[] = {{"Uniform", 0}, {"Splat", 1}, {"Mask", 2}, {"SplatTimesMask", 4}};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(placement.enumerators[i].name, values[i].first);
        EXPECT_EQ(placement.enumerators[i].value, values[i].second);
    }

    const core::TypeInfo& procedural = core::TypeOf<ev::ProceduralVegetationLayer>();
    const core::TypeInfo& prop = core::TypeOf<ev::PropVegetationLayer>();
    const core::TypeInfo& component = core::TypeOf<ev::TerrainVegetationComponent>();
    // The expected type record: attributes in the "name=value;" form, then the current data
    // version and the oldest one accepted.
    struct TypeRow
    {
        const core::TypeInfo* type;
        const char* name;
        const char* attributes;
        uint32_t version;
        uint32_t oldest;
    };
    // The component alone carries a version, 4 with 1 as the oldest; the layer records stay at 0.
    const TypeRow types[] = {
        {&procedural, "ProceduralVegetationLayer", "displayName=Procedural Layer;", 0, 0},
        {&prop, "PropVegetationLayer", "displayName=Prop Layer;", 0, 0},
        {&component, "TerrainVegetationComponent", "displayName=Terrain Vegetation;category=Terrain;", 4, 1},
    };
    for (const TypeRow& row : types)
    {
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->ns, "rtti::engine::vegetation") << row.name;
        // The layers do share a C++ base, but their records do not point to one. Each record
        // therefore has to list the shared properties itself, as the tables below expect.
        EXPECT_EQ(row.type->base, nullptr) << row.name;
        EXPECT_EQ(Attributes(row.type->attributes, row.type->attributeCount), row.attributes) << row.name;
        EXPECT_EQ(row.type->dataVersion, row.version) << row.name;
        EXPECT_EQ(row.type->minDataVersion, row.oldest) << row.name;
    }

    ExpectProperties(procedural, Concat({Rows(kBaseRows), Rows(kProceduralRows)}));
    // Exactly the shared rows: the placed instances of a prop layer are not a reflected property,
    // so tools and scripts do not see them in this list.
    ExpectProperties(prop, Rows(kBaseRows));
    ExpectProperties(component, Rows(kComponentRows));

    // Type records are compared by address: each type has one record, so equal pointers mean the
    // same type.
    EXPECT_EQ(test::PropertyNamed(procedural, "placement").type, &placement);
    EXPECT_EQ(test::PropertyNamed(procedural, "collisionGroup").type, &core::TypeOf<uint8_t>());
    EXPECT_EQ(test::PropertyNamed(prop, "mesh").type, &core::TypeOf<ev::Ref<ev::StaticMesh>>());
    EXPECT_EQ(test::PropertyNamed(component, "mask").type, &core::TypeOf<ev::Ref<ev::VegetationMask>>());
    // References reach their asset's Guid, target type and unbinding through reflection.
    const core::TypeInfo* mask = test::PropertyNamed(component, "mask").type;
    // Fatal, because the operations are used on the next lines.
    ASSERT_NE(mask->referenceOps, nullptr);
    // The product type tells a tool which kind of asset may be assigned to the reference.
    EXPECT_EQ(mask->referenceOps->productType(), &ev::VegetationMask::StaticType());
    EXPECT_EQ(test::PropertyNamed(prop, "mesh").type->referenceOps->productType(), &ev::StaticMesh::StaticType());
    EXPECT_EQ(core::TypeOf<ev::Ref<ev::Material>>().referenceOps->productType(), &ev::Material::StaticType());
    ev::TerrainVegetationComponent c;
    c.mask = ev::Ref<ev::VegetationMask>(core::Guid(7, 8));
    // guid() takes the address of the reference and returns a pointer to its Guid, so an asset can
    // be read without knowing the type behind Ref.
    EXPECT_EQ(*mask->referenceOps->guid(&c.mask), core::Guid(7, 8));
    EXPECT_EQ(ListOf(component, "proceduralLayers").elementType, &procedural);
    EXPECT_EQ(ListOf(component, "propLayers").elementType, &prop);
}

TEST(VegetationComponents, PlacementTakesNumbersTruncatedToItsByteAndOtherWritesNeedTheExactType)
{
    ev::RegisterVegetationComponentReflection();
    const core::TypeInfo& type = core::TypeOf<ev::ProceduralVegetationLayer>();
    const core::PropertyInfo& placement = test::PropertyNamed(type, "placement");
    ev::ProceduralVegetationLayer layer;
    // Wraps the address of the layer, so a set through reflection changes this object and the
    // checks can read its fields directly.
    const core::Instance self = core::Instance::From(&layer);

    // Reading gives the enum type, although writing also takes plain numbers.
    EXPECT_EQ(test::As<VegetationPlacement>(placement.get(self)), VegetationPlacement::Mask);
    struct Row
    {
        core::Variant value;
        uint8_t stored;
    };
    // 4.9 loses its fraction and becomes 4. 259 is 256 + 3, so its low byte 3 is stored, although
    // no enumerator has that value. -0.5 is cut towards zero and gives 0. The enum value itself is
    // stored as it is.
    const Row rows[] = {
        {core::Variant::From(4.9), 4},
        {core::Variant::From(int64_t(259)), 3},
        {core::Variant::From(-0.5), 0},
        {core::Variant::From(VegetationPlacement::Splat), 1},
    };
    for (const Row& row : rows)
    {
        EXPECT_TRUE(placement.set(self, row.value).IsOk());
        // Compared as a byte, because 3 has no enumerator to compare with.
        EXPECT_EQ(uint8_t(layer.placement), row.stored);
    }
    layer.placement = VegetationPlacement::SplatTimesMask;
    EXPECT_EQ(uint8_t(test::As<VegetationPlacement>(placement.get(self))), 4);

    // Every other property wants exactly its own type.
    const core::PropertyInfo& density = test::PropertyNamed(type, "density");
    // 3.0 is a double and the field is a float: the write is refused rather than converted, and
    // the next check shows the old value of 2 intact.
    EXPECT_EQ(density.set(self, core::Variant::From(3.0)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(layer.density, 2.0f);
    EXPECT_TRUE(density.set(self, core::Variant::From(3.0f)).IsOk());
    EXPECT_EQ(layer.density, 3.0f);
    const core::PropertyInfo& name = test::PropertyNamed(type, "name");
    EXPECT_TRUE(name.set(self, core::Variant::From(core::String(u8"grass"))).IsOk());
    EXPECT_EQ(Str(layer.name), "grass");
    EXPECT_EQ(Str(test::As<core::String>(name.get(self))), "grass");
    // A number is not turned into text for a string property either.
    EXPECT_EQ(name.set(self, core::Variant::From(int64_t(1))).Code(), core::ErrorCode::InvalidArgument);
    const core::PropertyInfo& range = test::PropertyNamed(type, "scaleRange");
    EXPECT_TRUE(range.set(self, core::Variant::From(core::Float2(0.5f, 3.0f))).IsOk());
    EXPECT_EQ(layer.scaleRange.y, 3.0f);
}

TEST(VegetationComponents, ReflectedLayerListsInsertRemoveMoveAndEditInPlace)
{
    ev::RegisterVegetationComponentReflection();
    const core::TypeInfo& componentType = core::TypeOf<ev::TerrainVegetationComponent>();
    const core::ContainerInfo& list = ListOf(componentType, "proceduralLayers");
    ev::TerrainVegetationComponent c;
    // Points at the component's own list, so the operations below edit c directly.
    const core::Instance layers = core::Instance::From(&c.proceduralLayers);
    // Joins the names in list order, so a single string shows both the content and the order after
    // an operation.
    auto names = [&] {
        std::string text;
        for (const ev::ProceduralVegetationLayer& l : c.proceduralLayers)
            text += Str(l.name);
        return text;
    };

    // Insert at 0..count; past the count nothing.
    for (const char* n : {"B", "A", "C"})
    {
        // B goes into the empty list, A is put at 0 before it, and C goes to the end at index 2,
        // which gives "ABC". This covers inserting at the front and at the count.
        const uint64_t at = std::string(n) == "A" ? 0 : list.size(layers);
        core::Instance added = list.emplaceDefault(layers, at);
        ASSERT_FALSE(added.IsEmpty()) << n;
        EXPECT_EQ(added.Type(), &core::TypeOf<ev::ProceduralVegetationLayer>());
        auto* layer = static_cast<ev::ProceduralVegetationLayer*>(added.Pointer());
        EXPECT_EQ(layer->placement, VegetationPlacement::Mask);
        EXPECT_EQ(layer->density, 2.0f);
        // The returned instance points at the stored element, so the name given here is the one
        // that names() reads back.
        layer->name = core::String(reinterpret_cast<const char8_t*>(n));
    }
    EXPECT_EQ(names(), "ABC");
    // With three elements, 3 would be the last valid insert position; 4 gives an empty instance
    // and leaves the list alone.
    EXPECT_TRUE(list.emplaceDefault(layers, 4).IsEmpty());
    EXPECT_EQ(list.size(layers), 3u);

    // Moves travel by swaps.
    EXPECT_TRUE(list.move(layers, 0, 2).IsOk());
    // A is swapped with B and then with C: ABC, BAC, BCA. The elements in between keep their
    // order, which a single swap of the two ends would not do.
    EXPECT_EQ(names(), "BCA");
    EXPECT_TRUE(list.move(layers, 2, 0).IsOk());
    EXPECT_EQ(names(), "ABC");
    EXPECT_TRUE(list.move(layers, 1, 1).IsOk());
    EXPECT_EQ(names(), "ABC");
    // Unlike an insert, a move needs both indices below the size: 3 is refused as target and as
    // source, and the order stays as it was.
    EXPECT_EQ(list.move(layers, 0, 3).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(list.move(layers, 3, 0).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(names(), "ABC");

    // Elements: copies out, exact type in, and instances that edit the stored layer.
    core::Variant copy = list.getAt(layers, 1);
    ASSERT_TRUE(copy.Is<ev::ProceduralVegetationLayer>());
    // B is read from the variant, which holds its own copy.
    EXPECT_EQ(Str(static_cast<const ev::ProceduralVegetationLayer*>(copy.Data())->name), "B");
    ev::ProceduralVegetationLayer replacement;
    replacement.name = core::String(u8"D");
    EXPECT_TRUE(list.setAt(layers, 1, core::Variant::From(replacement)).IsOk());
    EXPECT_EQ(names(), "ADC");
    // The two layer types share their base fields, but an element of the other type is still
    // refused.
    EXPECT_EQ(list.setAt(layers, 1, core::Variant::From(ev::PropVegetationLayer())).Code(),
              core::ErrorCode::InvalidArgument);
    core::Instance element = list.elementAt(layers, 2);
    ASSERT_FALSE(element.IsEmpty());
    const core::PropertyInfo& density =
        test::PropertyNamed(core::TypeOf<ev::ProceduralVegetationLayer>(), "density");
    // The instance from elementAt serves as the object for a property write, so tools can edit one
    // field without copying the layer out and back.
    EXPECT_TRUE(density.set(element, core::Variant::From(7.5f)).IsOk());
    EXPECT_EQ(c.proceduralLayers[2].density, 7.5f);
    EXPECT_TRUE(list.elementAt(layers, 3).IsEmpty());

    // Remove: later elements move down; past the end fails.
    EXPECT_TRUE(list.removeAt(layers, 0).IsOk());
    EXPECT_EQ(names(), "DC");
    // Two elements are left, so index 2 is already past the end.
    EXPECT_EQ(list.removeAt(layers, 2).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(names(), "DC");

    // The component's list property copies the whole list.
    const core::PropertyInfo& property = test::PropertyNamed(componentType, "proceduralLayers");
    core::Variant whole = property.get(core::Instance::From(&c));
    ASSERT_TRUE(whole.Is<ev::ProceduralVegetationLayerArray>());
    // The variant holds an array of its own with both layers, so reading the property costs a copy
    // of the whole list; the element operations above avoid that.
    EXPECT_EQ(static_cast<const ev::ProceduralVegetationLayerArray*>(whole.Data())->Size(), 2u);

    // The prop list inserts default prop layers.
    const core::ContainerInfo& props = ListOf(componentType, "propLayers");
    const core::Instance propLayers = core::Instance::From(&c.propLayers);
    EXPECT_FALSE(props.emplaceDefault(propLayers, 0).IsEmpty());
    ASSERT_EQ(c.propLayers.Size(), 1u);
    // A default prop layer starts without placed instances.
    EXPECT_TRUE(c.propLayers[0].instances.IsEmpty());
}

TEST(VegetationComponents, LayersTurnIntoScatterRulesAndTheirHash)
{
    ev::ProceduralVegetationLayer procedural;
    // The hash of the default rules is pinned to a recorded number. A change in the defaults, in
    // the fields that are hashed or in the way they are combined shows up here.
    EXPECT_EQ(foundation::vegetation::LayerScatterHash(procedural.ToScatterLayer()), 0xd59229dca4f04ed8ull);
    procedural.fadeStart = 1.0f;
    procedural.fadeEnd = 2.0f;
    procedural.castShadows = true;
    // Fade distances and shadows affect drawing, not where instances stand, so changing them
    // leaves the hash as it was.
    EXPECT_EQ(foundation::vegetation::LayerScatterHash(procedural.ToScatterLayer()), 0xd59229dca4f04ed8ull);

    // Each rule is moved away from its default, so a field that the conversion forgets shows up as
    // a default value below.
    procedural.placement = VegetationPlacement::SplatTimesMask;
    procedural.splatLayer = 5;
    procedural.splatThreshold = 0.7f;
    procedural.maskPlane = 9;
    procedural.density = 11.0f;
    procedural.scaleRange = {0.5f, 0.6f};
    procedural.maxSlopeDegrees = 10.0f;
    procedural.heightRange = {-2.0f, 3.0f};
    procedural.alignToNormal = true;
    procedural.maxInstancesPerChunk = 12;
    procedural.collisionRadius = 1.0f; // not a scatter rule
    const ev::ScatterLayer rules = procedural.ToScatterLayer();
    EXPECT_EQ(rules.placement, VegetationPlacement::SplatTimesMask);
    EXPECT_EQ(rules.splatLayer, 5u);
    EXPECT_EQ(rules.splatThreshold, 0.7f);
    EXPECT_EQ(rules.maskPlane, 9u);
    EXPECT_EQ(rules.density, 11.0f);
    EXPECT_EQ(rules.scaleRange.x, 0.5f);
    EXPECT_EQ(rules.scaleRange.y, 0.6f);
    EXPECT_EQ(rules.maxSlopeDegrees, 10.0f);
    EXPECT_EQ(rules.heightRange.x, -2.0f);
    EXPECT_EQ(rules.heightRange.y, 3.0f);
    EXPECT_TRUE(rules.alignToNormal);
    // The fade distances and the shadow flag are still copied into the rules, although the hash
    // leaves them out.
    EXPECT_EQ(rules.fadeStart, 1.0f);
    EXPECT_EQ(rules.fadeEnd, 2.0f);
    EXPECT_TRUE(rules.castShadows);
    EXPECT_EQ(rules.maxInstancesPerChunk, 12u);

    ev::PropVegetationLayer prop;
    prop.maxSlopeDegrees = 60.0f;
    prop.fadeEnd = 300.0f;
    prop.castShadows = true;
    prop.instances.PushBack(core::Float4x4());
    const ev::ScatterLayer propRules = prop.ToScatterLayer();
    // A prop layer has no source to grow from, so its rules get Uniform placement and a density of
    // 0, where a default procedural layer would give Mask and 2. Its instances are placed by hand.
    EXPECT_EQ(propRules.placement, VegetationPlacement::Uniform);
    EXPECT_EQ(propRules.splatLayer, 0u);
    EXPECT_EQ(propRules.splatThreshold, 0.25f);
    EXPECT_EQ(propRules.maskPlane, 0u);
    EXPECT_EQ(propRules.density, 0.0f);
    EXPECT_EQ(propRules.maxSlopeDegrees, 60.0f);
    EXPECT_EQ(propRules.fadeEnd, 300.0f);
    EXPECT_TRUE(propRules.castShadows);

    // FillScatterLayer leaves the placement fields alone.
    ev::ScatterLayer filled;
    // Both values differ from what a prop layer's own conversion gives (Uniform and 0), so
    // overwriting either would be noticed.
    filled.placement = VegetationPlacement::Splat;
    filled.density = 9.0f;
    prop.FillScatterLayer(filled);
    EXPECT_EQ(filled.placement, VegetationPlacement::Splat);
    EXPECT_EQ(filled.density, 9.0f);
    // The shared rules are written: 60 comes from the prop layer above.
    EXPECT_EQ(filled.maxSlopeDegrees, 60.0f);
}

TEST(VegetationComponents, CopiesShareBoundReferencesAndMovesHandThemOver)
{
    core::RefPtr<ev::StaticMesh> mesh = core::MakeRef<ev::StaticMesh>(core::DefaultAllocator());
    ev::PropVegetationLayer layer;
    layer.name = core::String(u8"rocks");
    layer.mesh = ev::Ref<ev::StaticMesh>(core::Guid(1, 2));
    // The reference now has both a Guid and a bound object. Get() returns the bound mesh without
    // loading anything.
    layer.mesh.SetDirect(mesh);
    layer.instances.PushBack(core::Float4x4());
    {
        // The inner scope ends the copy's life early, so the check after it can show that
        // releasing the copy's reference does not unbind the original.
        ev::PropVegetationLayer copy = layer;
        // The copy points at the same mesh object; the asset itself is not duplicated.
        EXPECT_EQ(copy.mesh.Get(), mesh.Get());
        EXPECT_EQ(copy.instances.Size(), 1u);
    }
    EXPECT_EQ(layer.mesh.Get(), mesh.Get()) << "destroying the copy leaves the original bound";
    // The binding, the name and the instances arrive in the new layer. The source is not read
    // again after this line.
    ev::PropVegetationLayer moved = std::move(layer);
    EXPECT_EQ(moved.mesh.Get(), mesh.Get());
    EXPECT_EQ(Str(moved.name), "rocks");
    EXPECT_EQ(moved.instances.Size(), 1u);
}
