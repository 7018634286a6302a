// The UI scene components as data: their defaults, records in both encodings and their sizes, the
// type records and their ids, reflected writes, the managers a scene gets, resource binding, an
// older canvas record in a scene file, and the seed corpus of the record fuzz target.
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"

#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Render/RenderRecordSupport.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace ui = engine::ui;
namespace core = foundation::core;
namespace fs = foundation::scene;
namespace res = foundation::resource;

using render_test::GiveHandle;
using render_test::NoAssets;
using render_test::ReadWith;
using render_test::StoredBytes;
using render_test::WriteWith;

namespace {

// The registry hands out views of char8_t text. Each name is copied by pointer and length into a
// std::string, so the facade test can count exact matches with std::count.
std::vector<std::string> ExtraNames()
{
    std::vector<std::string> names;
    for (const core::StringView name : foundation::script::ExtraFacadeNames())
        names.emplace_back(reinterpret_cast<const char*>(name.Data()), name.Size());
    return names;
}

// AgeFirstCanvasWithTheDocument searches XML for this Guid spelled out as text,
// 11112222-3333-4444-5555-666677778888. A change here must be made in that literal too, or the
// search finds nothing.
constexpr core::Guid kDocumentGuid{0x1111222233334444ull, 0x5555666677778888ull};
// Has to differ from kDocumentGuid: the binding test uses it to force a rebind, and the scene file
// test uses it to keep the first canvas out of the search for the middle one.
constexpr core::Guid kOtherDocumentGuid{0x0102030405060708ull, 0x090a0b0c0d0e0f10ull};
constexpr core::Guid kThemeGuid{0x7e7e7e7e00000000ull, 0x3ull};

// The data-version block before every record: a count, one type id and one version.
constexpr size_t kVersionBlockBytes = 4 + 8 + 4;

// Every stored field away from its default, with values that print exactly.
ui::UICanvasComponent FilledCanvas()
{
    // Being away from the defaults is what gives the round trip its strength: a field that was
    // dropped on write or read would come back at its default and change the second write. A new
    // stored field needs a non-default value here as well.
    ui::UICanvasComponent canvas;
    canvas.document.SetAssetGuid(kDocumentGuid);
    canvas.theme.SetAssetGuid(kThemeGuid);
    canvas.order = -3;
    canvas.visible = false;
    canvas.interactive = false;
    canvas.scalerMode = ui::CanvasScalerMode::ReferenceResolution;
    // 720.5 has an exact binary fraction, so the text encoding can print it and read back the same
    // float.
    canvas.referenceResolution = core::Float2{1280.0f, 720.5f};
    canvas.renderMode = ui::CanvasRenderMode::RenderTexture;
    canvas.renderTextureWidth = 256;
    canvas.renderTextureHeight = 128;
    return canvas;
}

ui::UIBillboardComponent FilledBillboard()
{
    ui::UIBillboardComponent billboard;
    billboard.document.SetAssetGuid(kDocumentGuid);
    billboard.offset = core::Float3{0.5f, 2.0f, -1.25f};
    // Screen is enumerator 0 while the default, Cylindrical, is 1, so here the non-default value
    // is the zero one.
    billboard.orientation = ui::BillboardOrientation::Screen;
    billboard.scaleMode = ui::BillboardScale::Distance;
    billboard.referenceDistance = 4.5f;
    billboard.minScale = 0.25f;
    billboard.maxScale = 3.0f;
    billboard.visible = false;
    return billboard;
}

ui::UIWorldPanelComponent FilledPanel()
{
    ui::UIWorldPanelComponent panel;
    panel.document.SetAssetGuid(kDocumentGuid);
    panel.theme.SetAssetGuid(kThemeGuid);
    panel.sizeMeters = core::Float2{2.0f, 1.5f};
    panel.pixelsPerMeter = 128.0f;
    panel.interactive = false;
    panel.visible = false;
    return panel;
}

// A scene with the UI managers.
struct UiScene
{
    // The scene member has its own initializer and is built before this body runs, so the managers
    // are added to a finished scene.
    UiScene() { ui::AddUISceneManagers(scene); }
    template <typename M>
    M& Manager()
    {
        // Looks the manager up by its C++ type. Tests that only know the stored name go through
        // FindManagerBySerializationId instead.
        M* manager = scene.GetSystem<M>();
        EXPECT_NE(manager, nullptr);
        return *manager;
    }
    fs::Scene scene{core::DefaultAllocator(), u8"ui components"};
};

// Linear search by name in the reflected property table. The table is filled by
// RegisterUIComponentReflection, so tests call that before they write through this. An unknown
// name records a test failure and gives null.
const core::PropertyInfo* Property(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    ADD_FAILURE() << "no property " << name;
    return nullptr;
}

// Writes a member the way reflection users do: finds the property by name, then calls its setter
// on a type-erased instance, so the setter's own type checks decide the result.
template <typename T>
core::ErrorCode Write(T& component, const char* name, const core::Variant& value)
{
    const core::PropertyInfo* property = Property(core::TypeOf<T>(), name);
    if (!property)
        return core::ErrorCode::Internal;
    return property->set(core::Instance::From(&component), value).Code();
}

// A value that is not a String gives an empty string, so an attribute of the wrong type shows up
// as a failed comparison with the expected text rather than as a bad cast.
std::string Text(const core::Variant& value)
{
    return value.Is<core::String>() ? test::Std(*static_cast<const core::String*>(value.Data())) : std::string();
}

// The corpus lies beside the test data directory, not in it, hence the step up. The fuzz target
// and these tests share the same files.
std::string SeedPath(const std::string& name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/ui_component_records/" + name;
}

// The file's bytes; with ENGINE_WRITE_UI_GOLDENS set (make_goldens.sh), `actual` is written over
// it first.
std::string ReadSeed(const std::string& name, const std::string& actual)
{
    // Only the presence of the variable is checked, so setting it to 0 also rewrites the seeds.
    if (std::getenv("ENGINE_WRITE_UI_GOLDENS"))
    {
        // Binary mode keeps newline bytes unchanged and trunc drops the tail of a longer old seed.
        // The stream closes at the end of this block, which flushes it before the same path is
        // opened for reading.
        std::ofstream out(SeedPath(name), std::ios::binary | std::ios::trunc);
        out.write(actual.data(), std::streamsize(actual.size()));
    }
    // A seed that cannot be opened reads as an empty string. That never equals the expected bytes,
    // which start with at least the selector byte, so the comparison fails.
    std::ifstream in(SeedPath(name), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// --- data ----------------------------------------------------------------------------------------

TEST(UIComponents, DefaultsOfFreshComponents)
{
    UiScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    auto& canvases = world.Manager<ui::UICanvasComponentManager>();
    auto& billboards = world.Manager<ui::UIBillboardComponentManager>();
    auto& panels = world.Manager<ui::UIWorldPanelComponentManager>();
    ASSERT_TRUE(canvases.AddDefaultComponent(entity));
    // An entity holds at most one component of a kind: the second add is refused with false.
    EXPECT_FALSE(canvases.AddDefaultComponent(entity));
    ASSERT_TRUE(billboards.AddDefaultComponent(entity));
    ASSERT_TRUE(panels.AddDefaultComponent(entity));

    const ui::UICanvasComponent& canvas = *canvases.Get(entity);
    EXPECT_TRUE(canvas.document.AssetGuid().IsNil());
    EXPECT_TRUE(canvas.theme.AssetGuid().IsNil());
    // Naming an asset and being bound to it are separate states. The handle stays null until
    // resources are resolved, whatever the Guid says.
    EXPECT_EQ(canvas.document.Handle().Get(), nullptr);
    EXPECT_EQ(canvas.order, 0);
    EXPECT_TRUE(canvas.visible);
    EXPECT_TRUE(canvas.interactive);
    EXPECT_EQ(canvas.scalerMode, ui::CanvasScalerMode::ConstantPixel);
    EXPECT_EQ(canvas.referenceResolution, (core::Float2{1920.0f, 1080.0f}));
    EXPECT_EQ(canvas.renderMode, ui::CanvasRenderMode::ScreenOverlay);
    EXPECT_EQ(canvas.renderTextureWidth, 512u);
    EXPECT_EQ(canvas.renderTextureHeight, 512u);
    // From here to targetView are runtime members. None of them is among the stored keys of the
    // record, so they must start null, and a loaded component starts with nothing built.
    EXPECT_EQ(canvas.rootView.Get(), nullptr);
    EXPECT_EQ(canvas.hostView.Get(), nullptr);
    EXPECT_EQ(canvas.textureRoot.Get(), nullptr);
    EXPECT_EQ(canvas.builtDocument, nullptr);
    EXPECT_EQ(canvas.themeSheet.Get(), nullptr);
    EXPECT_EQ(canvas.sheetTheme, nullptr);
    EXPECT_EQ(canvas.targetTexture, nullptr);
    EXPECT_EQ(canvas.targetView, nullptr);

    const ui::UIBillboardComponent& billboard = *billboards.Get(entity);
    EXPECT_TRUE(billboard.document.AssetGuid().IsNil());
    EXPECT_EQ(billboard.offset, (core::Float3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(billboard.orientation, ui::BillboardOrientation::Cylindrical);
    EXPECT_EQ(billboard.scaleMode, ui::BillboardScale::Fixed);
    EXPECT_EQ(billboard.referenceDistance, 10.0f);
    // Exact comparison works although 0.3 has no exact float form, because both sides are the same
    // rounded float literal.
    EXPECT_EQ(billboard.minScale, 0.3f);
    EXPECT_EQ(billboard.maxScale, 2.0f);
    EXPECT_TRUE(billboard.visible);
    EXPECT_EQ(billboard.rootView.Get(), nullptr);
    EXPECT_EQ(billboard.builtDocument, nullptr);

    const ui::UIWorldPanelComponent& panel = *panels.Get(entity);
    EXPECT_TRUE(panel.document.AssetGuid().IsNil());
    EXPECT_TRUE(panel.theme.AssetGuid().IsNil());
    EXPECT_EQ(panel.sizeMeters, (core::Float2{1.6f, 0.9f}));
    EXPECT_EQ(panel.pixelsPerMeter, 200.0f);
    EXPECT_TRUE(panel.interactive);
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(panel.rootView.Get(), nullptr);
    EXPECT_EQ(panel.textureRoot.Get(), nullptr);
    EXPECT_EQ(panel.themeSheet.Get(), nullptr);
    EXPECT_EQ(panel.targetView, nullptr);
}

// Each manager writes the version block and the record; both encodings read back equal values;
// binary records take their natural widths after the block; XML names one element per key, in the
// record's order.
TEST(UIComponents, RecordsRoundTripInBothEncodings)
{
    struct Case
    {
        const char* name;
        // Size of the payload alone. The data-version block of 16 bytes is added when a manager
        // writes the record.
        size_t bytes;
        std::vector<const char*> keys; // in stored order
    };
    // The sizes are sums of field widths, with 16 for a Guid and 1 for a bool or an enumeration.
    // Canvas: 16+16+4+1+1+8+1+1+4+4 = 56. Billboard: 16+12+1+1+4+4+4+1 = 43. World panel:
    // 16+16+8+4+1+1 = 46. A new or widened field changes the sum.
    const Case cases[] = {
        {"ui.Canvas",
         56,
         {"document", "theme", "order", "visible", "scalerMode", "referenceResolution", "interactive", "renderMode",
          "renderTextureWidth", "renderTextureHeight"}},
        {"ui.Billboard",
         43,
         {"document", "offset", "orientation", "scaleMode", "referenceDistance", "minScale", "maxScale", "visible"}},
        {"ui.WorldPanel", 46, {"document", "theme", "sizeMeters", "pixelsPerMeter", "interactive", "visible"}},
    };
    UiScene world;
    const fs::EntityHandle source = world.scene.CreateEntity();
    *world.Manager<ui::UICanvasComponentManager>().Add(source) = FilledCanvas();
    *world.Manager<ui::UIBillboardComponentManager>().Add(source) = FilledBillboard();
    *world.Manager<ui::UIWorldPanelComponentManager>().Add(source) = FilledPanel();
    // Same order as the cases, since one index walks both arrays.
    const std::string stored[] = {StoredBytes(*world.Manager<ui::UICanvasComponentManager>().Get(source)),
                                  StoredBytes(*world.Manager<ui::UIBillboardComponentManager>().Get(source)),
                                  StoredBytes(*world.Manager<ui::UIWorldPanelComponentManager>().Get(source))};
    for (int i = 0; i < 3; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // From here on the test works through the base class and the stored type name alone, the
        // way a loader that knows no concrete component type would.
        fs::ComponentManagerBase* manager = world.scene.FindManagerBySerializationId(core::StringView(
            reinterpret_cast<const char8_t*>(c.name), std::strlen(c.name)));
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(stored[i].size(), c.bytes);
        for (const bool binary : {true, false})
        {
            SCOPED_TRACE(binary ? "binary" : "xml");
            const std::string written =
                WriteWith(binary, [&](core::ISerializer& s) { manager->WriteComponent(s, source); });
            if (binary)
                EXPECT_EQ(written.size(), kVersionBlockBytes + c.bytes);
            else
            {
                // Each search starts where the previous key was found, so a key that is present
                // but written too early fails as well. The quotes around the name keep a key from
                // matching as part of a longer one.
                size_t at = 0;
                for (const char* key : c.keys)
                {
                    const size_t found = written.find(std::string("name=\"") + key + "\"", at);
                    ASSERT_NE(found, std::string::npos) << key << " after position " << at << "\n" << written;
                    at = found;
                }
            }
            // A fresh entity for each encoding: ReadComponent has to create the component itself,
            // and nothing left from the other encoding can hide a field that was not read.
            const fs::EntityHandle reader = world.scene.CreateEntity();
            ASSERT_EQ(ReadWith(written, binary, [&](core::ISerializer& s) { manager->ReadComponent(s, reader); }),
                      core::ErrorCode::Ok);
            ASSERT_TRUE(manager->HasComponent(reader));
            // Comparing a second write with the first covers every stored field at once, so the
            // test needs no list of members and no equality operator on the components.
            const std::string again =
                WriteWith(binary, [&](core::ISerializer& s) { manager->WriteComponent(s, reader); });
            EXPECT_EQ(again, written);
        }
    }
    // An entity without the component writes nothing.
    const fs::EntityHandle bare = world.scene.CreateEntity();
    EXPECT_EQ(WriteWith(true, [&](core::ISerializer& s) {
                  world.Manager<ui::UICanvasComponentManager>().WriteComponent(s, bare);
              }),
              "");
}

// The records tools and scripts see: names and ids as scene files carry them, attributes, data
// versions, properties in table order without flags, and the four enumerations.
TEST(UIComponents, TypeRecordsInTheUiNamespace)
{
    // Has to come first: the property and enumerator tables checked below are filled by this call.
    ui::RegisterUIComponentReflection();
    struct Case
    {
        const core::TypeInfo* type;
        const char* name;
        const char* displayName;
        uint32_t version;
        std::vector<const char*> properties;
    };
    // The canvas order here is not the stored order. Reflection lists interactive right after
    // visible, while the record stores it after referenceResolution. The two lists are kept apart
    // on purpose in these tests and must not be copied from one another.
    const Case cases[] = {
        {&core::TypeOf<ui::UICanvasComponent>(),
         "UICanvasComponent",
         "UI Canvas",
         2,
         {"document", "theme", "order", "visible", "interactive", "scalerMode", "referenceResolution", "renderMode",
          "renderTextureWidth", "renderTextureHeight"}},
        {&core::TypeOf<ui::UIBillboardComponent>(),
         "UIBillboardComponent",
         "UI Billboard",
         1,
         {"document", "offset", "orientation", "scaleMode", "referenceDistance", "minScale", "maxScale", "visible"}},
        {&core::TypeOf<ui::UIWorldPanelComponent>(),
         "UIWorldPanelComponent",
         "UI World Panel",
         1,
         {"document", "theme", "sizeMeters", "pixelsPerMeter", "interactive", "visible"}},
    };
    UiScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity();
    // Gives the one entity a default component from each manager, so that every case below can
    // write a real record for it. Systems that are not component managers return null and are
    // passed over.
    for (fs::SceneSystem* system : world.scene.Systems())
        if (fs::ComponentManagerBase* manager = system->AsComponentManager())
            manager->AddDefaultComponent(entity);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const core::TypeInfo& type = *c.type;
        EXPECT_STREQ(type.name, c.name);
        EXPECT_STREQ(type.ns, "rtti::engine::ui");
        // FNV-1a 64 of the whole qualified name.
        uint64_t fnv = 0xcbf29ce484222325ull;
        // The hash takes the namespace, the separator and the type name byte by byte, xor first
        // and then multiply. The cast to uint8_t keeps a negative char from spreading sign bits
        // into the upper bytes. Renaming a type or its namespace changes this id, and with it the
        // id in stored version blocks.
        for (const char ch : std::string("rtti::engine::ui::") + c.name)
            fnv = (fnv ^ uint8_t(ch)) * 0x100000001b3ull;
        EXPECT_EQ(type.id, fnv);
        EXPECT_EQ(type.base, nullptr);
        EXPECT_EQ(type.dataVersion, c.version);
        EXPECT_EQ(type.minDataVersion, 0u);
        // Asserted, not expected, because the next lines index both attributes. The same holds for
        // the property count below.
        ASSERT_EQ(type.attributeCount, 2u);
        EXPECT_STREQ(type.attributes[0].name, "displayName");
        EXPECT_EQ(Text(type.attributes[0].value), c.displayName);
        EXPECT_STREQ(type.attributes[1].name, "category");
        EXPECT_EQ(Text(type.attributes[1].value), "UI");
        ASSERT_EQ(type.propertyCount, c.properties.size());
        for (uint32_t i = 0; i < type.propertyCount; ++i)
        {
            EXPECT_STREQ(type.properties[i].name, c.properties[i]);
            EXPECT_EQ(type.properties[i].flags, core::PropertyFlags::None) << c.properties[i];
            EXPECT_EQ(type.properties[i].attributeCount, 0u) << c.properties[i];
        }
        // The scene file's version block carries the same id and version.
        fs::ComponentManagerBase* manager = world.scene.FindManagerByComponentType(type);
        ASSERT_NE(manager, nullptr);
        const std::string written =
            WriteWith(true, [&](core::ISerializer& s) { manager->WriteComponent(s, entity); });
        // Guards the copies below, which read the first 16 bytes.
        ASSERT_GE(written.size(), kVersionBlockBytes);
        uint32_t count = 0, version = 0;
        uint64_t id = 0;
        // Block layout: count at byte 0, type id at 4, version at 12. The id is not aligned to 8
        // bytes there, so the values are copied out with memcpy instead of being read through a
        // cast pointer.
        std::memcpy(&count, written.data(), 4);
        std::memcpy(&id, written.data() + 4, 8);
        std::memcpy(&version, written.data() + 12, 4);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(id, fnv);
        EXPECT_EQ(version, c.version);
    }
    const struct
    {
        const core::TypeInfo* type;
        const char* name;
        const char* zero;
        const char* one;
    } enums[] = {
        {&core::TypeOf<ui::CanvasScalerMode>(), "CanvasScalerMode", "ConstantPixel", "ReferenceResolution"},
        {&core::TypeOf<ui::CanvasRenderMode>(), "CanvasRenderMode", "ScreenOverlay", "RenderTexture"},
        {&core::TypeOf<ui::BillboardOrientation>(), "BillboardOrientation", "Screen", "Cylindrical"},
        {&core::TypeOf<ui::BillboardScale>(), "BillboardScale", "Fixed", "Distance"},
    };
    for (const auto& e : enums)
    {
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(e.type->name, e.name);
        EXPECT_STREQ(e.type->ns, "rtti::engine::ui");
        // One byte per enumeration is also what the record sizes count on: orientation and
        // scaleMode add 2 to the billboard's 43.
        EXPECT_EQ(e.type->size, 1u);
        ASSERT_EQ(e.type->enumeratorCount, 2u);
        EXPECT_STREQ(e.type->enumerators[0].name, e.zero);
        // The numeric values are fixed along with the names, because records hold the number:
        // swapping two enumerators would change the meaning of data already written.
        EXPECT_EQ(e.type->enumerators[0].value, 0);
        EXPECT_STREQ(e.type->enumerators[1].name, e.one);
        EXPECT_EQ(e.type->enumerators[1].value, 1);
    }
}

// Registration may run from several places, so a repeat must leave the tables alone. The array
// addresses are taken after the first call and compared after the later ones; rebuilding would
// move them, and appending would raise the canvas's property count above 10.
TEST(UIComponents, ReflectionRegistersOnce)
{
    ui::RegisterUIComponentReflection();
    const core::TypeInfo& canvas = core::TypeOf<ui::UICanvasComponent>();
    const core::PropertyInfo* properties = canvas.properties;
    const core::EnumValue* enumerators = core::TypeOf<ui::BillboardScale>().enumerators;
    ui::RegisterUIComponentReflection();
    // Calls the canvas's own registration directly as well, so the repeat is covered at both
    // levels.
    ui::RttiRegisterValue_UICanvasComponent();
    EXPECT_EQ(canvas.properties, properties);
    EXPECT_EQ(canvas.propertyCount, 10u);
    EXPECT_EQ(core::TypeOf<ui::BillboardScale>().enumerators, enumerators);
    EXPECT_EQ(core::TypeOf<ui::BillboardScale>().enumeratorCount, 2u);
}

// Writes accept only the member's exact type; an enumeration also takes an integer or a finite
// double naming one of its enumerators. Every refused write leaves the member as it was.
TEST(UIComponents, ReflectedWritesCheckTypesAndEnumerators)
{
    ui::RegisterUIComponentReflection();
    struct Case
    {
        const char* name;
        const char* property;
        core::Variant value;
        core::ErrorCode expected;
        // For a refused write this is 0, the default of both scalerMode and renderMode, which
        // shows that the member was not touched.
        uint8_t stored; // the enumeration byte afterwards
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A double is truncated before it is matched, so 1.9 names enumerator 1. NaN and infinity have
    // no integer value, and converting them would be undefined behaviour, so they have to be
    // refused before the conversion. A float of 1.0 is refused by its type, even though the same
    // number as a double would pass.
    const Case cases[] = {
        {"double 1.9", "scalerMode", core::Variant::From(1.9), core::ErrorCode::Ok, 1},
        {"enumerator", "scalerMode", core::Variant::From(ui::CanvasScalerMode::ReferenceResolution),
         core::ErrorCode::Ok, 1},
        {"integer 1", "renderMode", core::Variant::From(int64_t(1)), core::ErrorCode::Ok, 1},
        {"integer 7", "scalerMode", core::Variant::From(int64_t(7)), core::ErrorCode::InvalidArgument, 0},
        {"integer -1", "scalerMode", core::Variant::From(int64_t(-1)), core::ErrorCode::InvalidArgument, 0},
        {"double -1", "scalerMode", core::Variant::From(-1.0), core::ErrorCode::InvalidArgument, 0},
        {"NaN", "scalerMode", core::Variant::From(nan), core::ErrorCode::InvalidArgument, 0},
        {"infinity", "renderMode", core::Variant::From(inf), core::ErrorCode::InvalidArgument, 0},
        {"value 3 of the type", "renderMode", core::Variant::From(static_cast<ui::CanvasRenderMode>(3)),
         core::ErrorCode::InvalidArgument, 0},
        {"f32", "scalerMode", core::Variant::From(1.0f), core::ErrorCode::InvalidArgument, 0},
        {"text", "renderMode", core::Variant::From(core::String(u8"1")), core::ErrorCode::InvalidArgument, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new canvas for each case, so that an accepted write of 1 cannot leak into the next
        // case's expected 0.
        ui::UICanvasComponent canvas;
        EXPECT_EQ(Write(canvas, c.property, c.value), c.expected);
        // The cases use only these two properties, so anything other than scalerMode is read as
        // renderMode. A case on a third property needs another branch here.
        const uint8_t stored = std::strcmp(c.property, "scalerMode") == 0 ? uint8_t(canvas.scalerMode)
                                                                          : uint8_t(canvas.renderMode);
        EXPECT_EQ(stored, c.stored);
    }

    ui::UICanvasComponent canvas;
    // Starts away from both the default 0 and the attempted 2, so either a write or a reset would
    // be noticed.
    canvas.order = 4;
    // Conversion is a privilege of enumerations. For a plain integer member neither a float nor a
    // double is accepted, even when it holds a whole number.
    EXPECT_EQ(Write(canvas, "order", core::Variant::From(2.0f)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Write(canvas, "order", core::Variant::From(2.0)), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(canvas.order, 4);
    EXPECT_EQ(Write(canvas, "order", core::Variant::From(int32_t(-2))), core::ErrorCode::Ok);
    EXPECT_EQ(canvas.order, -2);

    ui::UIBillboardComponent billboard;
    // The default orientation is 1, so ending at Screen, which is 0, proves that the write
    // happened.
    EXPECT_EQ(Write(billboard, "orientation", core::Variant::From(0.0)), core::ErrorCode::Ok);
    EXPECT_EQ(billboard.orientation, ui::BillboardOrientation::Screen);
    // 2 is the first value past the last enumerator, the tightest upper bound to test.
    EXPECT_EQ(Write(billboard, "scaleMode", core::Variant::From(int64_t(2))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(billboard.scaleMode, ui::BillboardScale::Fixed);
    EXPECT_EQ(Write(billboard, "minScale", core::Variant::From(0.5f)), core::ErrorCode::Ok);
    EXPECT_EQ(billboard.minScale, 0.5f);
}

// Reading a record whose Guid equals the held one keeps the binding; another Guid drops the handle
// and the held product until resources are resolved again.
TEST(UIComponents, AnEqualGuidKeepsTheBindingAnotherDropsIt)
{
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        ui::UICanvasComponent written = FilledCanvas();
        const std::string same =
            WriteWith(binary, [&](core::ISerializer& s) { ui::Serialize(s, written); });
        // Only the document changes between the two records. The theme Guid stays equal in both,
        // which lets the last check show that each reference is judged on its own.
        written.document.SetAssetGuid(kOtherDocumentGuid);
        const std::string other =
            WriteWith(binary, [&](core::ISerializer& s) { ui::Serialize(s, written); });

        ui::UICanvasComponent canvas = FilledCanvas();
        GiveHandle(canvas.document);
        GiveHandle(canvas.theme);
        // The raw address is kept to compare identity: a handle that was dropped and made again
        // could not pass for the one that was kept.
        const res::ResourceHandle* document = canvas.document.Handle().Get();
        ASSERT_EQ(ReadWith(same, binary, [&](core::ISerializer& s) { ui::Serialize(s, canvas); }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(canvas.document.Handle().Get(), document);
        ASSERT_EQ(ReadWith(other, binary, [&](core::ISerializer& s) { ui::Serialize(s, canvas); }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(canvas.document.AssetGuid(), kOtherDocumentGuid);
        EXPECT_EQ(canvas.document.Handle().Get(), nullptr);
        EXPECT_NE(canvas.theme.Handle().Get(), nullptr); // its Guid did not change
    }
}

// Named references bind, nil ones stay unbound; a billboard has only its document to bind.
TEST(UIComponents, ResolvingBindsDocumentsAndThemes)
{
    UiScene world;
    NoAssets assets;
    // Binding is judged by handles alone in this test: a non-null handle means the reference was
    // taken up, with no claim about a loaded product.
    res::ResourceManager resources(core::DefaultAllocator(), assets, nullptr);
    const fs::EntityHandle named = world.scene.CreateEntity();
    const fs::EntityHandle bare = world.scene.CreateEntity();
    auto& canvases = world.Manager<ui::UICanvasComponentManager>();
    auto& billboards = world.Manager<ui::UIBillboardComponentManager>();
    auto& panels = world.Manager<ui::UIWorldPanelComponentManager>();
    *canvases.Add(named) = FilledCanvas();
    // Names a document but no theme, so one component shows both outcomes: the document binds and
    // the nil theme stays unbound.
    canvases.Add(bare)->document.SetAssetGuid(kDocumentGuid);
    *billboards.Add(named) = FilledBillboard();
    *panels.Add(named) = FilledPanel();

    // Resolves all canvases of the manager in one call. The billboards and panels below go through
    // the call for a single entity, so both ways in are covered.
    canvases.ResolveResources(resources);
    EXPECT_NE(canvases.Get(named)->document.Handle().Get(), nullptr);
    EXPECT_NE(canvases.Get(named)->theme.Handle().Get(), nullptr);
    EXPECT_NE(canvases.Get(bare)->document.Handle().Get(), nullptr);
    EXPECT_EQ(canvases.Get(bare)->theme.Handle().Get(), nullptr);

    billboards.ResolveEntityResources(bare, resources); // no billboard there: nothing happens
    billboards.ResolveEntityResources(named, resources);
    EXPECT_NE(billboards.Get(named)->document.Handle().Get(), nullptr);

    panels.ResolveEntityResources(named, resources);
    EXPECT_NE(panels.Get(named)->document.Handle().Get(), nullptr);
    EXPECT_NE(panels.Get(named)->theme.Handle().Get(), nullptr);
}

// The three managers in order, under their stored type ids, as serializable systems.
TEST(UIComponents, ScenesGetThreeManagersInOrder)
{
    UiScene world;
    const char* const expected[] = {"ui.Canvas", "ui.Billboard", "ui.WorldPanel"};
    std::vector<std::string> ids;
    // Follows the scene's own system order, which is what the test pins down.
    for (fs::SceneSystem* system : world.scene.Systems())
        if (fs::ComponentManagerBase* manager = system->AsComponentManager())
        {
            EXPECT_TRUE(manager->IsSerializable());
            const core::StringView id = manager->SerializationTypeId();
            ids.emplace_back(reinterpret_cast<const char*>(id.Data()), id.Size());
        }
    ASSERT_EQ(ids.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ids[i], expected[i]);
    // Compares addresses, not names: the manager must point at the very type record that TypeOf
    // returns, since FindManagerByComponentType is also given that record.
    EXPECT_EQ(world.Manager<ui::UICanvasComponentManager>().ComponentType(), &core::TypeOf<ui::UICanvasComponent>());
}

// --- an older canvas record ----------------------------------------------------------------------

namespace {

// The canvas record of `canvas` with its data-version block claiming `version`.
std::string CanvasAtVersion(ui::UICanvasComponent canvas, uint32_t version, bool binary)
{
    // The canvas is taken by value because the same function reads and writes and therefore needs
    // an object it may modify. Only the version is patched afterwards; the payload stays in the
    // current layout.
    std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { ui::SerializeCanvasPayload(s, canvas); });
    if (binary)
        std::memcpy(bytes.data() + 12, &version, 4);
    else
    {
        // This is the exact text of the version element at the canvas's current version, 2. When
        // that version is raised, this literal and the one in AgeFirstCanvasWithTheDocument must
        // follow.
        const std::string from = "<u32 name=\"version\">2</u32>";
        const size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << bytes;
        // The expectation above does not stop the function, and replace throws when given npos, so
        // the position is tested again.
        if (at != std::string::npos)
            bytes.replace(at, from.size(), "<u32 name=\"version\">" + std::to_string(version) + "</u32>");
    }
    return bytes;
}

} // namespace

// Version 1 passes the block but no key is read from it: the canvas keeps its values, with one
// Warning that names the record. Versions the canvas never had fail the payload, also unread.
TEST(UIComponents, AnOlderCanvasRecordIsSkippedNotMisread)
{
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        {
            test::LogRecorder log;
            ui::UICanvasComponent canvas;
            // Neither the default 0 nor the record's -3, so a reset and a misread would both be
            // caught.
            canvas.order = 9;
            // Starts as true so that the later false can only have come from the call.
            bool visited = true;
            // An older version is not an error: the read ends with Ok, and the caller learns only
            // from the return value that no field was visited.
            EXPECT_EQ(ReadWith(CanvasAtVersion(FilledCanvas(), 1, binary), binary,
                               [&](core::ISerializer& s) { visited = ui::SerializeCanvasPayload(s, canvas); }),
                      core::ErrorCode::Ok);
            EXPECT_FALSE(visited);
            EXPECT_EQ(canvas.order, 9);
            EXPECT_TRUE(canvas.document.AssetGuid().IsNil());
            ASSERT_EQ(log.entries.size(), 1u);
            EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
            EXPECT_NE(log.entries[0].message.find("ui.Canvas"), std::string::npos) << log.entries[0].message;
        }
        // The values on either side of the known versions 1 and 2. Unlike version 1 they fail the
        // read with NotSupported.
        for (const uint32_t version : {0u, 3u})
        {
            SCOPED_TRACE(version);
            ui::UICanvasComponent canvas;
            bool visited = true;
            EXPECT_EQ(ReadWith(CanvasAtVersion(FilledCanvas(), version, binary), binary,
                               [&](core::ISerializer& s) { visited = ui::SerializeCanvasPayload(s, canvas); }),
                      core::ErrorCode::NotSupported);
            EXPECT_FALSE(visited);
            // Equal stored bytes mean that no stored field was touched, although the rejected
            // record carried non-default values throughout.
            ui::UICanvasComponent defaults;
            EXPECT_EQ(StoredBytes(canvas), StoredBytes(defaults));
        }
    }
}

namespace {

// Marks the first canvas record whose document is kDocumentGuid as written at data version 1.
void AgeFirstCanvasWithTheDocument(std::string& bytes, bool binary)
{
    if (binary)
    {
        // Its block (id, version 2) right before the document's Guid.
        const uint64_t id = core::TypeOf<ui::UICanvasComponent>().id;
        // Builds a 28 byte pattern: type id 8, version 4, Guid 16. Id and version alone would
        // match the first canvas in the file; the Guid is what singles out the wanted one. This
        // relies on the document being the first field after the block.
        std::string pattern(reinterpret_cast<const char*>(&id), 8);
        const uint32_t two = 2;
        pattern.append(reinterpret_cast<const char*>(&two), 4);
        pattern.append(reinterpret_cast<const char*>(&kDocumentGuid), 16);
        const size_t at = bytes.find(pattern);
        ASSERT_NE(at, std::string::npos);
        const uint32_t one = 1;
        // The version sits 8 bytes into the match, right after the type id. It is overwritten in
        // place, so no later offset in the file moves.
        std::memcpy(bytes.data() + at + 8, &one, 4);
        return;
    }
    // In XML the search runs the other way round: find the document's Guid first, then step back
    // to the nearest version element before it, which belongs to the same record's block.
    const size_t document = bytes.find("11112222-3333-4444-5555-666677778888");
    ASSERT_NE(document, std::string::npos);
    const std::string version = "<u32 name=\"version\">2</u32>";
    const size_t at = bytes.rfind(version, document);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, version.size(), "<u32 name=\"version\">1</u32>");
}

} // namespace

// A scene file with a version-1 canvas between two current ones: both neighbours and the rest of
// the scene load intact, the old one comes in at the defaults, and one Warning names "ui.Canvas".
TEST(UIComponents, AnOlderCanvasInASceneFileLeavesItsNeighboursIntact)
{
    // Carries the other Guid so that the search passes over it and ages the middle canvas. The
    // last canvas shares its Guid with the middle one and is spared only because it comes later in
    // the file.
    ui::UICanvasComponent first = FilledCanvas();
    first.document.SetAssetGuid(kOtherDocumentGuid);
    ui::UICanvasComponent last = FilledCanvas();
    // These two values set the last canvas apart from the plain fixture, which has order -3 and
    // width 256, so neighbours that were mixed up would not compare equal.
    last.order = 12;
    last.renderTextureWidth = 64;
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        std::string bytes;
        {
            UiScene source;
            auto& canvases = source.Manager<ui::UICanvasComponentManager>();
            const fs::EntityHandle a = source.scene.CreateEntity(u8"a");
            const fs::EntityHandle b = source.scene.CreateEntity(u8"b");
            const fs::EntityHandle c = source.scene.CreateEntity(u8"c");
            *canvases.Add(a) = first;
            *canvases.Add(b) = FilledCanvas();
            *canvases.Add(c) = last;
            // Placed on the same entity as the aged canvas, to show that skipping one component
            // does not lose another one of that entity.
            source.Manager<ui::UIBillboardComponentManager>().Add(b)->minScale = 0.5f;
            bytes = test::SceneBytes(source.scene, binary ? fs::detail::SceneStreamEncoding::Binary
                                                               : fs::detail::SceneStreamEncoding::Xml);
        }
        AgeFirstCanvasWithTheDocument(bytes, binary);
        // An ASSERT inside the helper returns only from the helper. Without this check the test
        // would go on with bytes that were never aged.
        ASSERT_FALSE(HasFatalFailure());

        UiScene loaded;
        // Created after the file has been written, so the warnings counted below come from
        // loading.
        test::LogRecorder log;
        EXPECT_EQ(test::ReadScene(bytes, loaded.scene), core::ErrorCode::Ok);
        auto& canvases = loaded.Manager<ui::UICanvasComponentManager>();
        // Still three: the old canvas is skipped as data, but its component exists on the entity.
        ASSERT_EQ(canvases.ComponentCount(), 3u);
        ui::UICanvasComponent* read[3] = {};
        for (uint32_t i = 0; i < 3; ++i)
        {
            const fs::EntityHandle owner = canvases.OwnerHandles()[i];
            const core::StringView name = loaded.scene.GetEntityName(owner);
            // Sorted by entity name, so the test does not depend on the order in which the manager
            // holds its components. Any name other than a or b lands in slot 2; a wrong or
            // repeated name leaves a slot null, which the next assertion catches.
            read[name == core::StringView(u8"a") ? 0 : name == core::StringView(u8"b") ? 1 : 2] = canvases.Get(owner);
        }
        ASSERT_TRUE(read[0] && read[1] && read[2]);
        EXPECT_EQ(StoredBytes(*read[0]), StoredBytes(first));
        ui::UICanvasComponent defaults;
        EXPECT_EQ(StoredBytes(*read[1]), StoredBytes(defaults));
        EXPECT_EQ(StoredBytes(*read[2]), StoredBytes(last));
        ASSERT_EQ(loaded.Manager<ui::UIBillboardComponentManager>().ComponentCount(), 1u);
        EXPECT_EQ(loaded.Manager<ui::UIBillboardComponentManager>().Components()[0].minScale, 0.5f);
        int warnings = 0;
        // Lower levels are ignored, so informational messages do not break the test. Errors count
        // too, since anything from Warning up is included.
        for (const test::LogRecorder::Entry& entry : log.entries)
            if (entry.level >= core::LogLevel::Warning)
            {
                ++warnings;
                EXPECT_NE(entry.message.find("ui.Canvas"), std::string::npos) << entry.message;
            }
        EXPECT_EQ(warnings, 1);
    }
}

// --- seeds ---------------------------------------------------------------------------------------

namespace {

// The fuzz target's seeds of one record: its defaults and the filled fixture in both encodings,
// each after the byte that selects the record (kind x 2, plus 1 for binary).
template <typename Manager, typename T>
void CheckSeeds(int kind, const std::string& name, T fixture)
{
    SCOPED_TRACE(name);
    UiScene world;
    Manager& manager = world.Manager<Manager>();
    const fs::EntityHandle defaults = world.scene.CreateEntity();
    manager.Add(defaults);
    const fs::EntityHandle filled = world.scene.CreateEntity();
    *manager.Add(filled) = fixture;
    // Four seeds per record: two encodings times two entities. Each file holds exactly what the
    // manager writes, so a change to the layout, a default or a data version fails here until the
    // corpus is rewritten.
    for (const bool binary : {true, false})
        for (const fs::EntityHandle entity : {defaults, filled})
        {
            // Canvas gives 0 for XML and 1 for binary, billboard 2 and 3, world panel 4 and 5. The
            // count and character constructor is needed because the byte may be zero, which a C
            // string could not carry.
            std::string seed(1, char(kind * 2 + (binary ? 1 : 0)));
            seed += WriteWith(binary, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
            // For example, world_panel-filled.bin starts with byte 5. With the golden variable set
            // the file has just been written from the same bytes, so the comparison then checks
            // only that writing worked.
            const std::string file = name + (entity == defaults ? "-defaults" : "-filled") + (binary ? ".bin" : ".xml");
            EXPECT_EQ(ReadSeed(file, seed), seed) << file;
        }
}

} // namespace

// Scripts reach each component by "of" (an entity's component, found anew at each use) and take its
// document's root with "root"; wrong arguments fail, and registering twice registers once.
TEST(UIComponentFacades, OfAndRootOnEveryComponent)
{
    ui::RegisterUiComponentScriptFacades();
    // The repeat is deliberate: the counts of exactly 1 below would become 2 if registration
    // appended again.
    ui::RegisterUiComponentScriptFacades();
    const core::TypeInfo* types[] = {&core::TypeOf<ui::UICanvasComponent>(), &core::TypeOf<ui::UIBillboardComponent>(),
                                     &core::TypeOf<ui::UIWorldPanelComponent>()};
    const char* names[] = {"UICanvasComponent", "UIBillboardComponent", "UIWorldPanelComponent"};
    fs::Scene scene(core::DefaultAllocator(), u8"facades");
    ui::AddUISceneManagers(scene);
    fs::Scene bare(core::DefaultAllocator(), u8"bare");
    // No component is ever added to this entity. That "of" still returns a value of the component
    // type for it shows that the lookup waits until the value is used.
    const fs::EntityHandle e = scene.CreateEntity(u8"holder");
    const fs::EntityHandle stranger = bare.CreateEntity(u8"stranger");
    // A root with two children, so the handle's child count can be told apart from the 0 of an
    // empty handle.
    auto group = core::MakeRef<foundation::ui::FrameLayout>(core::DefaultAllocator());
    group->AddView(core::MakeRef<foundation::ui::FrameLayout>(core::DefaultAllocator()).Get());
    group->AddView(core::MakeRef<foundation::ui::FrameLayout>(core::DefaultAllocator()).Get());
    ui::UICanvasComponent canvas;
    ui::UIBillboardComponent billboard;
    ui::UIWorldPanelComponent panel;
    // The root is set by hand in place of a built document. All three components are plain locals
    // outside any scene, because "root" works on the instance it is given.
    canvas.rootView = group;
    void* components[] = {&canvas, &billboard, &panel};
    for (int i = 0; i < 3; ++i)
    {
        const core::TypeInfo& type = *types[i];
        SCOPED_TRACE(names[i]);
        const std::vector<std::string> facadeNames = ExtraNames();
        EXPECT_EQ(std::count(facadeNames.begin(), facadeNames.end(), std::string(names[i])), 1);
        const auto roots = foundation::script::ExtraScriptRootTypes();
        EXPECT_EQ(std::count(roots.begin(), roots.end(), &type), 1);
        EXPECT_EQ(core::GlobalTypeRegistry().FindByName("rtti::engine::ui", names[i]), &type);

        // After the properties: "of" (static) and "root".
        ASSERT_EQ(type.methodCount, 2u);
        const core::MethodInfo& of = type.methods[0];
        const core::MethodInfo& root = type.methods[1];
        EXPECT_STREQ(of.name, "of");
        EXPECT_TRUE(of.isStatic);
        EXPECT_STREQ(root.name, "root");
        EXPECT_FALSE(root.isStatic);

        const core::Variant entity[] = {core::Variant::From(foundation::script::Entity(&scene, e))};
        // A static method gets an empty instance; the entity travels as the only argument.
        const core::Result<core::Variant> found = of.invoke(core::Instance(), core::Span<const core::Variant>(entity, 1));
        ASSERT_TRUE(found.HasValue());
        EXPECT_EQ(found.Value().Type(), &type);
        // An entity that refers to nothing is a normal question with an empty answer: the call
        // succeeds and the returned Variant is empty. The same goes for a scene without the
        // manager, whereas a wrong number of arguments is an error.
        const core::Variant none[] = {core::Variant::From(foundation::script::Entity())};
        const core::Result<core::Variant> empty = of.invoke(core::Instance(), core::Span<const core::Variant>(none, 1));
        ASSERT_TRUE(empty.HasValue());
        EXPECT_TRUE(empty.Value().IsEmpty());
        const core::Variant elsewhere[] = {core::Variant::From(foundation::script::Entity(&bare, stranger))};
        const core::Result<core::Variant> unmanaged = of.invoke(core::Instance(), core::Span<const core::Variant>(elsewhere, 1));
        ASSERT_TRUE(unmanaged.HasValue());
        EXPECT_TRUE(unmanaged.Value().IsEmpty()) << "a scene without the component's manager";
        const core::Variant two[] = {entity[0], entity[0]};
        EXPECT_EQ(of.invoke(core::Instance(), core::Span<const core::Variant>()).Error(), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(of.invoke(core::Instance(), core::Span<const core::Variant>(two, 2)).Error(), core::ErrorCode::InvalidArgument);

        // Pairs an untyped pointer with its type record. Both arrays are indexed by i and must
        // keep the same order, or the method would treat one component as another.
        const core::Instance instance(components[i], &type);
        EXPECT_EQ(root.invoke(instance, core::Span<const core::Variant>(entity, 1)).Error(), core::ErrorCode::InvalidArgument);
        const core::Result<core::Variant> rooted = root.invoke(instance, core::Span<const core::Variant>());
        ASSERT_TRUE(rooted.HasValue());
        ASSERT_TRUE(rooted.Value().Is<engine::uiscript::ViewGroup>());
        // Refers into the result above and is valid only while that result lives. The type was
        // asserted first, since this cast checks nothing itself.
        const auto& handle = *static_cast<const engine::uiscript::ViewGroup*>(rooted.Value().Data());
        // Only the canvas has a built document here; the others give an empty handle.
        EXPECT_EQ(handle.Get(), i == 0 ? group.Get() : nullptr);
        // An empty handle answers 0 children instead of failing, so a script can ask before
        // anything is built.
        EXPECT_EQ(handle.childCount(), i == 0 ? 2 : 0);
    }
}

// Ties each record to its selector number and to the stem of its file names. Reordering the
// numbers changes the first byte of every seed and which record the fuzz target reads from it.
TEST(UIComponentGoldens, SeedCorpusOfTheRecordFuzzTarget)
{
    CheckSeeds<ui::UICanvasComponentManager>(0, "canvas", FilledCanvas());
    CheckSeeds<ui::UIBillboardComponentManager>(1, "billboard", FilledBillboard());
    CheckSeeds<ui::UIWorldPanelComponentManager>(2, "world_panel", FilledPanel());
}
