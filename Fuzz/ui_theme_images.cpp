// Arbitrary bytes as the project's UI theme and as image sources, as markup and scripts write them:
// the bytes up to the first NUL are the theme's style sheet (also its one icon, "base.sss", so
// imports of it nest), every line after it an image source, set on an image view of the screen
// root and asked of the theme's provider, over a resource manager that finds no asset. Every text
// must end in the built-in or the parsed theme and in no image, with no more entries than the cap
// and none left after a frame.
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UITextureImages.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

namespace {

// Every bind finds nothing.
class NoAssets final : public content::IContentDatabase
{
public:
    content::Group& RootGroup() override { std::abort(); }
    content::Instance* GetInstance(const core::Guid&) override { return nullptr; }
    content::Instance* GetInstance(core::StringView) override { return nullptr; }
    core::RefPtr<core::ISerializable> ReadObject(const core::Guid&) override { return {}; }
};

// Counts nothing as registered.
class NoRenderer final : public engine::ui::IExternalTextures
{
public:
    const void* Identity() const noexcept override { return this; }
    void RegisterExternalTexture(const image::ImageData*, rhi::TextureView*) override { std::abort(); }
    void UnregisterExternalTexture(const image::ImageData*) override {}
    bool IsExternalTextureRegistered(const image::ImageData*) const override { return false; }
};

core::StringView Bytes(const uint8_t* data, size_t size)
{
    return core::StringView(reinterpret_cast<const char8_t*>(data), size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    core::GlobalLogger().SetMinLevel(core::LogLevel::Error);
    static vfs::NativeFileSystem s_files(u8"/nonexistent-ui-theme-images", core::DefaultAllocator());
    NoAssets assets;
    resource::ResourceManager resources(core::DefaultAllocator(), assets, nullptr);
    engine::ui::UISubsystem ui(core::DefaultAllocator(), s_files);
    ui.OnInit();
    ui.SetResourceManager(&resources);

    size_t sheetEnd = 0;
    while (sheetEnd < size && data[sheetEnd] != 0)
        ++sheetEnd;
    core::RefPtr<ui::UITheme> theme = core::MakeRef<ui::UITheme>(core::DefaultAllocator());
    theme->stylesheet = core::String(Bytes(data, sheetEnd));
    ui::UIThemeIcon icon;
    icon.id = core::String(u8"base.sss");
    icon.svg = theme->stylesheet;
    theme->icons.PushBack(icon);
    ui.SetDefaultTheme(theme.Get());
    fuzz::Check(ui.DefaultStyleSheet() != nullptr && ui.Context().GetStyleSheet() == ui.DefaultStyleSheet());

    engine::ui::ThemeSheetResources provider(theme.Get(), &ui.Images());
    ui.ScreenRoot()->SetPhysicalSize({320.0f, 240.0f});
    size_t at = sheetEnd < size ? sheetEnd + 1 : size;
    for (int line = 0; line < 256 && at < size; ++line)
    {
        size_t end = at;
        while (end < size && data[end] != '\n')
            ++end;
        const core::StringView source = Bytes(data + at, end - at);
        fuzz::Check(ui.Images().LoadImage(source) == nullptr);
        fuzz::Check(provider.LoadImage(source) == nullptr);
        core::RefPtr<ui::ImageView> view = core::MakeRef<ui::ImageView>(core::DefaultAllocator());
        view->Source.SetValue(core::String(source));
        ui.ScreenRoot()->AddView(view.Get());
        at = end + 1;
    }
    ui.Context().UpdateRootView(ui.ScreenRoot());
    fuzz::Check(ui.Images().EntryCount() <= engine::ui::UISubsystem::TextureImages::kMaxEntries);
    NoRenderer renderer;
    ui.Images().SyncOn(renderer, 1);
    fuzz::Check(ui.Images().EntryCount() == 0);
    ui.OnShutdown();
    return 0;
}
