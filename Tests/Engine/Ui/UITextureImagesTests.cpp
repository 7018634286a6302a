// The game UI's texture images on the null device, with textures made by a factory whose sizes the
// test sets and renderers that record what is registered with them: Guid texts, textures that are
// still loading, reloads of another size (one image per texture), resource-manager changes (images
// retired, views asking again, retired images freed once the renderers caught up), the once-per-
// frame sync, the entry cap against hostile sources; and the theme parses with their provider.
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UITextureImages.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceTestSupport.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Themes/BuiltInThemes.h"
#include "Foundation/UiResource/UIResource.h"

#include "Support/FileTestSupport.h"
#include "Support/LiveBytesAllocator.h"
#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace image = foundation::image;
namespace rhi = foundation::rhi;
namespace resource = foundation::resource;
using engine::ui::IExternalTextures;
using engine::ui::UISubsystem;
using foundation::texture::Texture;
using TextureImages = UISubsystem::TextureImages;

// Textures of the sizes the test sets per asset name, on the null device; a name marked loading
// gets a texture without a GPU view yet, one without a size gets no product.
class SizedTextureFactory final : public resource::IResourceFactory
{
public:
    explicit SizedTextureFactory(rhi::Device& device) : m_device(device) {}
    core::TypeInfo const* ProductType() const override { return &Texture::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &resource_test::TestRecord::StaticType(); }
    // Looks the asset name up in sizes and loading at the moment of the call, so a test changes
    // those first and then loads or reloads to get a texture in the new state.
    core::RefPtr<core::Object> Create(resource::ResourceManager&, foundation::content::Instance& instance) override
    {
        const std::string name = test::Std(instance.Name());
        const auto size = sizes.find(name);
        if (size == sizes.end())
            return core::RefPtr<core::Object>();
        core::RefPtr<Texture> texture = core::MakeRef<Texture>(core::DefaultAllocator());
        // The texture object exists either way; a loading one only lacks its view. A test can
        // therefore call GiveView on that same object later and imitate a load that finishes, with
        // no reload involved.
        if (!loading.count(name))
            GiveView(*texture, size->second.first, size->second.second);
        return core::RefPtr<core::Object>(texture);
    }
    // What the main thread's finalising does to a texture that was loading.
    void GiveView(Texture& texture, uint32_t width, uint32_t height)
    {
        rhi::TextureDesc desc;
        desc.width = width;
        desc.height = height;
        desc.format = rhi::TextureFormat::RGBA8Unorm;
        desc.usage = rhi::TextureUsage::Sampled;
        rhi::Texture* gpu = nullptr;
        rhi::TextureView* view = nullptr;
        EXPECT_EQ(m_device.CreateTexture(desc, gpu), rhi::kStatusOk);
        EXPECT_EQ(m_device.CreateTextureView(gpu, rhi::TextureViewDesc{}, view), rhi::kStatusOk);
        // Adopt gets the same width and height as the GPU texture's description, since these are
        // the numbers the tests expect on the image.
        texture.Adopt(&m_device, gpu, view, nullptr, width, height, desc.format, false);
    }

    // Width and height by asset name. Adding a name after its product was asked for changes
    // nothing until Create runs for it again.
    std::map<std::string, std::pair<uint32_t, uint32_t>> sizes;
    // Read in Create only. GiveView does not take a name out, so another Create for a name left
    // here gives a texture without a view again.
    std::set<std::string> loading;

private:
    rhi::Device& m_device;
};

// A renderer's external-texture table that records every call.
class RecordingRenderer final : public IExternalTextures
{
public:
    // The object's own address, so two recorders in one test count as two renderers with their own
    // sync state.
    const void* Identity() const noexcept override { return this; }
    void RegisterExternalTexture(const image::ImageData* image, rhi::TextureView* view) override
    {
        // Counts calls, not images: registering a known image again raises the count and replaces
        // its view. Two images registered twice give registers 4 and a table of 2.
        ++registers;
        table[image] = view;
    }
    void UnregisterExternalTexture(const image::ImageData* image) override
    {
        ++unregisters;
        table.erase(image);
    }
    bool IsExternalTextureRegistered(const image::ImageData* image) const override { return table.count(image) != 0; }

    std::map<const image::ImageData*, rhi::TextureView*> table;
    int registers = 0;
    int unregisters = 0;
};

std::string Text(const core::Guid& id)
{
    // The string below is built with an explicit length of kTextLength, 36 characters, so the
    // spare last character never becomes part of the text.
    char8_t chars[core::Guid::kTextLength + 1];
    id.ToChars(chars);
    return std::string(reinterpret_cast<const char*>(chars), core::Guid::kTextLength);
}

// Points into the given string without owning it. Callers pass temporaries such as View(Text(id)),
// which live to the end of the full expression, so the result must be used up within that
// statement.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// A UI subsystem (on a counting allocator) over a resource manager of sized textures.
struct ImageRig
{
    // Both managers share one factory and one database, so the same Guid can be loaded through
    // either. The tests that switch managers rely on this: after the switch a view finds the same
    // asset again.
    ImageRig()
    {
        manager.AddFactory(&factory);
        other.AddFactory(&factory);
        ui = std::make_unique<UISubsystem>(live, files);
        ui->OnInit();
        ui->SetResourceManager(&manager);
    }
    ~ImageRig()
    {
        // The view member still holds its reference while the subsystem goes, because members are
        // destroyed after this body has run. Its source is therefore replaced before the shutdown.
        if (view)
            view->Source.SetValue(core::String());
        ui->OnShutdown();
        ui.reset();
    }
    TextureImages& Images() { return ui->Images(); }
    // The name is the link between the two halves: the factory finds the size under it, and the
    // world gives the asset its Guid. The size is stored first so it is there for the first load.
    core::Guid Add(const std::string& name, uint32_t width, uint32_t height)
    {
        factory.sizes[name] = {width, height};
        return world.Add(name);
    }
    Texture* TextureOf(const core::Guid& id)
    {
        // Goes through the entry's handle on every call, so after a reload it gives the new
        // texture and not the one the image was first made from. Null if there is no entry, no
        // handle or no product of this type.
        const TextureImages::Entry* entry = Images().Find(id);
        return entry && entry->handle ? core::Cast<Texture>(entry->handle->Get()) : nullptr;
    }
    // An image view at its natural size in the shared screen root.
    fui::ImageView& NewView(const std::string& source)
    {
        // The rig keeps one view, and its destructor resets the source of that one only, so a test
        // calls NewView or Show once.
        view = core::MakeRef<fui::ImageView>(core::DefaultAllocator());
        view->Source.SetValue(core::String(View(source)));
        ui->ScreenRoot()->SetPhysicalSize({400.0f, 300.0f});
        ui->ScreenRoot()->AddView(view.Get());
        return *view;
    }
    // The point at which views act: they ask for their image and measure here. After a sync or a
    // manager change a test must lay out before it looks at GetImage.
    void Layout() { ui->Context().UpdateRootView(ui->ScreenRoot()); }
    // What a laid-out view of the texture shows.
    const image::ImageData* Show(const core::Guid& id)
    {
        NewView(Text(id));
        Layout();
        return view->GetImage();
    }
    float NaturalWidth()
    {
        // The bounds are loose and wider than the test images, so the result is the image's own
        // width, for example 64 or 128, and not that of the 400 wide screen root.
        view->Measure(fui::BoxConstraints{0.0f, 1000.0f, 0.0f, 1000.0f});
        return view->MeasuredSize().x;
    }

    // The order of the members matters, as they are destroyed in reverse: the managers are built
    // on the world's database and hold a pointer to the factory, which in turn refers to the
    // device. Each must outlive what uses it.
    resource_test::World world;
    rhi::null::NullDevice device{core::DefaultAllocator()};
    SizedTextureFactory factory{device};
    resource::ResourceManager manager{core::DefaultAllocator(), *world.db, nullptr};
    resource::ResourceManager other{core::DefaultAllocator(), *world.db, nullptr};
    test::MemoryFileSystem files;
    // Only the subsystem allocates from this one. The views come from the default allocator, so
    // live.live shows the UI's own memory without theirs.
    test::LiveBytesAllocator live;
    std::unique_ptr<UISubsystem> ui;
    core::RefPtr<fui::ImageView> view;
};

TEST(UITextureImages, GuidTextsNameTheSameImageInEitherCaseAndBetweenBraces)
{
    ImageRig rig;
    const core::Guid id = rig.Add("Crate", 64, 32);
    const std::string text = Text(id);
    std::string upper = text;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const image::ImageData* image = rig.Images().LoadImage(View(text));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 64u);
    EXPECT_EQ(image->Height(), 32u);
    EXPECT_EQ(image->Format(), image::PixelFormat::RGBA8);
    // The image carries size and format only. Its texels stay on the GPU and reach a renderer as
    // the texture view registered for this image.
    EXPECT_TRUE(image->PixelData().IsEmpty());

    const struct
    {
        std::string text;
        bool same;
    } cases[] = {
        {"{" + text + "}", true},
        {upper, true},
        {"{" + upper + "}", true},
        {"{" + text, false},             // one brace, 37 characters
        {text + "}", false},             // the other one
        {"{" + text + "x", false},       // 38 characters, a brace at one end only
        {"x" + text + "}", false},
        {text.substr(0, 35), false},     // 35 characters
        {"00000000-0000-0000-0000-000000000000", false},
        {"{00000000-0000-0000-0000-000000000000}", false},
        {"", false},
        {"ui/crate.png", false},
    };
    // The check compares pointers, not sizes: another spelling of the Guid must lead to the very
    // image loaded above, and a text that is no usable Guid to null.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rig.Images().LoadImage(View(c.text)), c.same ? image : nullptr);
    }
    EXPECT_EQ(rig.Images().EntryCount(), 1u) << "texts that are no Guid make no entry";

    // Without a resource manager nothing is bound.
    rig.ui->SetResourceManager(nullptr);
    EXPECT_EQ(rig.Images().LoadImage(View(text)), nullptr);
    // Taking the manager away drops the existing entry, and the failed request above did not make
    // a new one.
    EXPECT_EQ(rig.Images().EntryCount(), 0u);
}

TEST(UITextureImages, AStillLoadingTextureGivesNothingNowAndItsImageLater)
{
    ImageRig rig;
    const core::Guid id = rig.Add("Banner", 64, 64);
    // Must come before the first LoadImage, since that request makes the factory create the
    // texture.
    rig.factory.loading.insert("Banner");
    EXPECT_EQ(rig.Images().LoadImage(View(Text(id))), nullptr);
    ASSERT_EQ(rig.Images().EntryCount(), 1u) << "the entry waits for the texture";
    const uint64_t generation = rig.Images().Generation();

    // A view asking now gets nothing, and asks again once the texture is there.
    fui::ImageView& view = rig.NewView(Text(id));
    rig.Layout();
    EXPECT_EQ(view.GetImage(), nullptr);

    // Nothing announces the new view. The sync below polls the waiting entry, finds the view,
    // raises the generation and registers the image, all in one call.
    rig.factory.GiveView(*rig.TextureOf(id), 64, 64);
    RecordingRenderer renderer;
    rig.Images().SyncOn(renderer, 1);
    EXPECT_GT(rig.Images().Generation(), generation);
    const image::ImageData* image = rig.Images().LoadImage(View(Text(id)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 64u);
    EXPECT_EQ(renderer.table[image], rig.TextureOf(id)->View());
    // The source has not changed since the first layout. It is the newer generation that makes the
    // view ask again.
    rig.Layout();
    EXPECT_EQ(view.GetImage(), image);
    EXPECT_EQ(rig.NaturalWidth(), 64.0f);
}

TEST(UITextureImages, TheSameManagerTwiceKeepsTheGenerationAnotherRetiresEveryImage)
{
    ImageRig rig;
    const core::Guid id = rig.Add("Crate", 16, 16);
    const image::ImageData* image = rig.Images().LoadImage(View(Text(id)));
    ASSERT_NE(image, nullptr);
    const uint64_t generation = rig.Images().Generation();
    rig.ui->SetResourceManager(&rig.manager);
    EXPECT_EQ(rig.Images().Generation(), generation);
    EXPECT_EQ(rig.Images().EntryCount(), 1u);
    EXPECT_EQ(rig.ui->ResourceManager(), &rig.manager);

    // A renderer that maps the image keeps the retired one until it syncs, then lets it go.
    RecordingRenderer renderer;
    // The renderer has to map the image before the manager changes; otherwise the later sync would
    // have nothing to unregister.
    rig.Images().SyncOn(renderer, 1);
    ASSERT_TRUE(renderer.IsExternalTextureRegistered(image));
    rig.ui->SetResourceManager(&rig.other);
    EXPECT_EQ(rig.Images().Generation(), generation + 1);
    EXPECT_EQ(rig.Images().EntryCount(), 0u);
    // The image moved from the entries to the retired list and is still alive, because the
    // renderer's table refers to it.
    EXPECT_EQ(rig.Images().RetiredCount(), 1u);
    // This sync unregisters the image and then frees it. From here on the pointer serves as a
    // lookup key only and must not be read through.
    rig.Images().SyncOn(renderer, 2);
    EXPECT_FALSE(renderer.IsExternalTextureRegistered(image));
    EXPECT_EQ(rig.Images().RetiredCount(), 0u);
}

TEST(UITextureImages, SyncRefreshesOncePerFrameAndRegistersOnlyOnANewGeneration)
{
    ImageRig rig;
    const core::Guid a = rig.Add("A", 8, 8);
    const core::Guid b = rig.Add("B", 4, 4);
    const image::ImageData* imageA = rig.Images().LoadImage(View(Text(a)));
    const image::ImageData* imageB = rig.Images().LoadImage(View(Text(b)));
    ASSERT_NE(imageA, nullptr);
    ASSERT_NE(imageB, nullptr);
    RecordingRenderer first, second;

    rig.Images().SyncOn(first, 1);
    EXPECT_EQ(first.registers, 2);
    EXPECT_EQ(rig.Images().RendererGeneration(&first), rig.Images().Generation());
    // The same generation: nothing more, also on a later frame.
    rig.Images().SyncOn(first, 1);
    rig.Images().SyncOn(first, 2);
    EXPECT_EQ(first.registers, 2);
    // Another renderer is brought up on its own.
    rig.Images().SyncOn(second, 2);
    EXPECT_EQ(second.registers, 2);

    // A reload within a frame is seen at the next frame number only.
    ASSERT_TRUE(rig.manager.Reload(a));
    // The last frame is already 2, so the textures are not polled and the table still has the view
    // from before the reload.
    rig.Images().SyncOn(first, 2);
    EXPECT_EQ(first.registers, 2);
    EXPECT_NE(first.table[imageA], rig.TextureOf(a)->View());
    rig.Images().SyncOn(first, 3);
    // The poll at frame 3 finds A's new view and raises the generation. The renderer then
    // registers both images again, also the unchanged B: 2 + 2 = 4.
    EXPECT_EQ(first.registers, 4);
    EXPECT_EQ(first.table[imageA], rig.TextureOf(a)->View());
    EXPECT_EQ(rig.Images().LastFrame(), 3u);

    // Counted per renderer: each renderer of the drawing is one format.
    IExternalTextures* renderers[] = {&first, &second};
    const core::Span<IExternalTextures* const> both(renderers, 2);
    // The second renderer has not synced since the reload but still maps the image. Counting asks
    // only whether it is registered, not how recent the view is.
    EXPECT_EQ(TextureImages::CountShowing(both, imageA), 2u);
    // Called on the renderer directly, so the texture images do not learn of it. Only the count,
    // which asks the renderer itself, changes.
    second.UnregisterExternalTexture(imageA);
    EXPECT_EQ(TextureImages::CountShowing(both, imageA), 1u);
    EXPECT_EQ(TextureImages::CountShowing(both, nullptr), 0u);
    EXPECT_EQ(rig.ui->RenderersShowing(imageA), 0u) << "no drawing, no renderer";

    // A forgotten renderer (destroyed by the drawing) starts over.
    rig.Images().ForgetRenderer(&second);
    // 0 stands for a renderer that was never brought up. The sync below repeats frame 3, so it
    // registers the images without another poll.
    EXPECT_EQ(rig.Images().RendererGeneration(&second), 0u);
    rig.Images().SyncOn(second, 3);
    EXPECT_EQ(TextureImages::CountShowing(both, imageA), 2u);
}

// A texture that reloads with another size keeps its image object: views and renderers keep the
// identity they know and see the new size and texels.
TEST(UITextureImages, AReloadOfAnotherSizeResizesTheImageInPlace)
{
    ImageRig rig;
    const core::Guid id = rig.Add("Banner", 64, 64);
    const image::ImageData* image = rig.Show(id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(rig.NaturalWidth(), 64.0f);
    RecordingRenderer renderer;
    rig.Images().SyncOn(renderer, 1);

    // Set before the reload, because the factory reads the size when it creates the new product.
    rig.factory.sizes["Banner"] = {128, 128};
    ASSERT_TRUE(rig.manager.Reload(id));
    rig.Images().SyncOn(renderer, 2);
    EXPECT_EQ(rig.Images().LoadImage(View(Text(id))), image);
    EXPECT_EQ(image->Width(), 128u);
    EXPECT_EQ(renderer.table[image], rig.TextureOf(id)->View());
    EXPECT_EQ(rig.Images().RetiredCount(), 0u);
    rig.Layout();
    EXPECT_EQ(rig.view->GetImage(), image);
    // The image pointer is the same as before, so comparing pointers would not show the view that
    // anything changed; the width proves that it measured again.
    EXPECT_EQ(rig.NaturalWidth(), 128.0f) << "the view measures the new size";
}

// After a manager change the views let go of the retired image and ask again; the retired images
// never pile up, and the UI's memory stays flat over reloads and manager changes.
TEST(UITextureImages, ManagerChangesAndReloadsKeepRetiredImagesAndMemoryFlat)
{
    ImageRig rig;
    const core::Guid id = rig.Add("Banner", 64, 64);
    ASSERT_NE(rig.Show(id), nullptr);
    fui::ImageView& view = *rig.view;
    RecordingRenderer renderer;
    // Goes up with every sync. With a repeated number the textures would not be polled, and a
    // reload would go unnoticed.
    uint64_t frame = 1;
    rig.Images().SyncOn(renderer, frame++);

    uint64_t baseline = 0;
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE(round);
        // Four rounds make a cycle: change to the other manager at 128, back to the first at 64,
        // reload there at 128, reload there at 64. Every cycle thus ends in the same state, the
        // first manager with a 64 wide texture.
        rig.factory.sizes["Banner"] = {round % 2 ? 64u : 128u, 64u};
        resource::ResourceManager& next = round % 2 ? rig.manager : rig.other;
        if (round % 4 < 2)
            rig.ui->SetResourceManager(&next);
        else
            ASSERT_TRUE(rig.ui->ResourceManager()->Reload(id));
        // A manager change retires one image and a reload none, as the image is resized in place.
        // More than one would mean the sync of an earlier round left something behind.
        EXPECT_LE(rig.Images().RetiredCount(), 1u);
        // Must come before the sync: the view lets go of the retired image here, and an image that
        // is still held is not freed.
        rig.Layout();
        ASSERT_NE(view.GetImage(), nullptr);
        EXPECT_EQ(view.GetImage(), rig.Images().LoadImage(View(Text(id))));
        rig.Images().SyncOn(renderer, frame++);
        EXPECT_EQ(rig.Images().RetiredCount(), 0u);
        EXPECT_EQ(renderer.table.size(), 1u) << "only the live image stays registered";
        if (round == 3)
            baseline = rig.live.live;
        // Rounds 7, 11 and so on to 99 are at the same point of the cycle as round 3, so the byte
        // counts can be compared exactly. Other rounds differ in manager or size.
        if (round > 3 && round % 4 == 3)
        {
            EXPECT_EQ(rig.live.live, baseline) << "GameUI live bytes";
        }
    }
}

TEST(UITextureImages, HostileSourcesStopAtTheEntryCapAndFailedEntriesGoAtTheNextPoll)
{
    ImageRig rig;
    test::LogRecorder log;
    // A fixed seed gives the same Guids on every run. None of them was added to the world, so no
    // source has an asset behind it.
    core::Random random(1234);
    core::RefPtr<fui::FrameLayout> page = core::MakeRef<fui::FrameLayout>(core::DefaultAllocator());
    rig.ui->ScreenRoot()->SetPhysicalSize({400.0f, 300.0f});
    rig.ui->ScreenRoot()->AddView(page.Get());
    // 5000 sources against a limit of 4096 leave 904 that get no entry. The single warning
    // expected below shows that it is logged once and not for each of them.
    for (int i = 0; i < 5000; ++i)
    {
        core::RefPtr<fui::ImageView> view = core::MakeRef<fui::ImageView>(core::DefaultAllocator());
        view->Source.SetValue(core::String(View(Text(core::Guid::Generate(random)))));
        page->AddView(view.Get());
    }
    rig.Layout();
    // A Guid without an asset takes up an entry too, until the next poll finds that its load
    // failed.
    EXPECT_EQ(rig.Images().EntryCount(), TextureImages::kMaxEntries);
    int warnings = 0;
    for (const auto& entry : log.entries)
        if (entry.level == core::LogLevel::Warning && entry.category == "UI")
        {
            ++warnings;
            EXPECT_EQ(entry.message, "UI texture image limit (4096) reached - further image sources show nothing");
        }
    EXPECT_EQ(warnings, 1);

    RecordingRenderer renderer;
    rig.Images().SyncOn(renderer, 1);
    EXPECT_EQ(rig.Images().EntryCount(), 0u) << "no such assets: dropped";
    rig.Layout();
    EXPECT_EQ(rig.Images().EntryCount(), 0u) << "views do not ask again for what failed";
    // The rig's destructor deals with its own view only, so the page with its 5000 views is taken
    // out of the root here.
    rig.ui->ScreenRoot()->RemoveView(page.Get(), false);
}

// ---- themes ----

core::RefPtr<fui::UITheme> Theme(const char8_t* sheet)
{
    core::RefPtr<fui::UITheme> theme = core::MakeRef<fui::UITheme>(core::DefaultAllocator());
    theme->stylesheet = core::String(sheet);
    return theme;
}

TEST(UIThemes, TheDefaultThemeIsTheProjectsSheetOrTheBuiltInGameTheme)
{
    ImageRig rig;
    // Taken from the built-in theme itself, so the expectations follow when rules are added to it.
    const uint64_t gameRules = fui::GameTheme::Create(core::DefaultAllocator())->RuleCount();
    const struct
    {
        const char* what;
        core::RefPtr<fui::UITheme> theme;
        bool parsed;
        const char* warning;
    } cases[] = {
        {"no theme", nullptr, false, nullptr},
        {"an empty sheet", Theme(u8""), false, nullptr},
        {"a sheet", Theme(u8"Label { color: $primary; font-size: 20; }"), true, nullptr},
        {"a broken sheet", Theme(u8"Label { color: red; "), false,
         "default UI theme failed to parse - keeping the built-in GameTheme"},
        {"stray closers", Theme(u8"}}} ;;; )))"), false,
         "default UI theme failed to parse - keeping the built-in GameTheme"},
        {"no rule", Theme(u8"/* only a comment */"), false,
         "default UI theme failed to parse - keeping the built-in GameTheme"},
    };
    // The cases share one rig and run in order. The broken sheet follows one that parsed, so it
    // also shows that a failure leads back to the built-in theme and not to the project sheet set
    // before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::LogRecorder log;
        fui::StyleSheet* before = rig.ui->DefaultStyleSheet();
        rig.ui->SetDefaultTheme(c.theme.Get());
        fui::StyleSheet* sheet = rig.ui->DefaultStyleSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_NE(sheet, before) << "a fresh sheet every time";
        EXPECT_EQ(rig.ui->Context().GetStyleSheet(), sheet);
        // Holds for the sheets that fail too: the subsystem reports the theme it was given,
        // whether or not its rules are in use.
        EXPECT_EQ(rig.ui->DefaultTheme(), c.theme.Get());
        if (c.parsed)
            EXPECT_EQ(sheet->RuleCount(), 2u) << "the palette's rule and the sheet's";
        else
            EXPECT_EQ(sheet->RuleCount(), gameRules);
        std::vector<std::string> lines;
        for (const auto& entry : log.entries)
            if (entry.category == "UI")
                lines.push_back(entry.message);
        // Compares the whole list, so a second UI message of any level fails the case. An empty
        // sheet counts as no theme and is silent, while one with only a comment gets the warning.
        EXPECT_EQ(lines, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
}

TEST(UIThemes, ASheetsTextsComeFromTheThemesIconsOnlyAndItsImagesFromTheTextures)
{
    ImageRig rig;
    core::RefPtr<fui::UITheme> theme = Theme(u8"@import \"base.sss\";");
    fui::UIThemeIcon icon;
    icon.id = core::String(u8"base.sss");
    icon.svg = core::String(u8"Label { color: red; }");
    theme->icons.PushBack(icon);
    const std::string blue = "Label { color: blue; }";
    // Put where the subsystem's own files are, so the failed LoadText below shows that a theme's
    // text is not looked up there.
    rig.files.files["other.sss"] = std::vector<uint8_t>(blue.begin(), blue.end());

    engine::ui::ThemeSheetResources resources(theme.Get(), &rig.Images());
    // A marker for the output: success replaces it, a failure must leave it as it was.
    core::String text(u8"untouched");
    EXPECT_TRUE(resources.LoadText(u8"base.sss", text));
    EXPECT_EQ(test::Std(text), "Label { color: red; }");
    text = core::String(u8"untouched");
    EXPECT_FALSE(resources.LoadText(u8"other.sss", text)) << "never the data root";
    EXPECT_FALSE(resources.LoadText(u8"missing", text));
    EXPECT_EQ(test::Std(text), "untouched");
    // Both pointers may be null. Texts and images are then simply not found.
    engine::ui::ThemeSheetResources none(nullptr, nullptr);
    EXPECT_FALSE(none.LoadText(u8"base.sss", text));
    EXPECT_EQ(none.LoadImage(u8"x"), nullptr);

    // The import comes from the icon table.
    core::RefPtr<fui::StyleSheet> sheet = rig.ui->ParseTheme(*theme);
    ASSERT_NE(sheet, nullptr);
    // The palette's rule and the imported Label rule. The theme's own sheet has no rule besides
    // the import, so a lost import would show in the count.
    EXPECT_EQ(sheet->RuleCount(), 2u);

    // A sheet's image is a texture image, kept through a manager change since the sheet holds it.
    const core::Guid id = rig.Add("Frame", 32, 32);
    const image::ImageData* image = resources.LoadImage(View(Text(id)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(rig.Images().LoadImage(View(Text(id))), image);
    rig.ui->SetResourceManager(&rig.other);
    RecordingRenderer renderer;
    rig.Images().SyncOn(renderer, 1);
    // This renderer never mapped the image, so it is not what keeps it. The sheet resources still
    // hold it, and it stays retired through the sync, where an image without a holder would be
    // freed.
    EXPECT_EQ(rig.Images().RetiredCount(), 1u);
    EXPECT_EQ(image->Width(), 32u);
}

} // namespace
