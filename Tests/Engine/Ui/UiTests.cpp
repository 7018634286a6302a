/*
 * Checks how resource modules are wired into the domains. One test reads the UI domain's module
 * list and the script domain's settings; the other takes the fonts module alone through type
 * registration, factory creation and teardown. In both, a type is registered first and then looked
 * up by id in the global registry, so that order must stay.
 */
#include "Engine/Ui/UIResources.h"
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UiDomain.h"
#include "Engine/UiScript/UiScriptDomain.h"
#include "Engine/UiScript/UiScreenBinding.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/UiGamekit/ScreenStack.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <gtest/gtest.h>

namespace ui = engine::ui;
namespace core = foundation::core;

// The domain installs the UI resource module "ui" (documents, themes, vector images), then its own
// "fonts"; its reflection step registers the UI resource records.
TEST(UIResources, TheDomainInstallsTheUiAndFontsModules)
{
    const auto& domain = ui::UiDomain();
    ASSERT_EQ(domain.resources.Size(), 2u);
    EXPECT_EQ(domain.resources[0], &foundation::ui::kUIResourceModule);
    EXPECT_EQ(domain.resources[0]->factoryCount, 3u);
    EXPECT_EQ(domain.resources[1], &ui::kFontResourceModule);
    EXPECT_EQ(domain.resources[1]->factoryCount, 1u);
    ui::RegisterUIComponentReflection();
    EXPECT_TRUE(core::GlobalSerializableRegistry().Create(foundation::ui::UIThemeSource::StaticType().id));
    const auto& script = engine::uiscript::UiScriptDomain();
    EXPECT_FALSE(script.HasScene());
    EXPECT_NE(script.registerScriptFacades, nullptr);

    engine::uiscript::UiScreenScriptBinding binding;
    foundation::ui::gamekit::ScreenStack shared;
    // The binding holds a plain pointer to the stack. Asked for that same stack, it must hand back
    // the same address.
    binding.shared = &shared;
    EXPECT_EQ(binding.StackFor(&shared), &shared);
}

// The "fonts" module registers the cooked record and makes the cooked font factory with the
// resource system's allocator.
TEST(UIResources, TheFontsModuleMakesTheCookedFontFactory)
{
    namespace resource = foundation::resource;
    EXPECT_EQ(ui::kFontResourceModule.name, core::StringView(u8"fonts"));
    ui::kFontResourceModule.RegisterTypes();
    EXPECT_TRUE(core::GlobalSerializableRegistry().Create(foundation::fonts::FontResource::StaticType().id));
    resource::ResourceFactorySet set;
    const resource::ResourceModule* modules[] = {&ui::kFontResourceModule};
    // The set is created with no resource services at all. The font factory must still be made, so
    // the count is 1 and nothing is skipped.
    set.Create(core::Span<const resource::ResourceModule* const>(modules, 1), core::DefaultAllocator(),
               resource::NoResourceServices());
    EXPECT_EQ(set.Count(), 1u);
    EXPECT_TRUE(set.Skipped().IsEmpty());
    // Factories are found by what they produce, Font, while the registry check above uses the
    // cooked record, FontResource.
    EXPECT_TRUE(set.Has(foundation::fonts::Font::StaticType().id));
    set.Clear();
}
