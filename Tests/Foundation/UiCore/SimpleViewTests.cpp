// The plain building blocks: panels (padding, border and stacked children), spacers, separators,
// colour views and image views (scale modes, sources through the resource provider, refused
// sources), and the type records and registry names of these and of labels.
#include "UiTreeSupport.h"

#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace foundation::ui {
// Named, so the helpers stay apart from other files' in a unity build.
namespace simple_view_test {

using uitest::New;

// Default constraints, which the tests below use as unbounded on both axes.
constexpr BoxConstraints kLoose{};

// Copies by size instead of stopping at a NUL, so a path with an embedded NUL would be noted in
// full.
std::string Str(core::StringView s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }
// Makes a view, not a copy: the characters must outlive it, and it ends at the first NUL.
core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

// The box around every vertex of a batch, and whether they all have one colour.
struct Painted
{
    explicit Painted(const vg::VGBatch& batch)
    {
        for (uint64_t i = 0; i < batch.vertices.Size(); ++i)
        {
            const vg::VGVertex& v = batch.vertices[i];
            // The first vertex seeds a box of no size. Without this the default rectangle would
            // count as a painted point and stretch the box.
            if (i == 0)
            {
                box = {v.position.x, v.position.y, 0, 0};
                colour = v.color;
            }
            // Right and bottom are taken before x and y move. With a box at x 10 and width 0, a
            // vertex at 4 gives right 10, then x 4 and width 6; moving x first would give right 4
            // and lose the width.
            const float right = std::max(box.x + box.width, v.position.x);
            const float bottom = std::max(box.y + box.height, v.position.y);
            box.x = std::min(box.x, v.position.x);
            box.y = std::min(box.y, v.position.y);
            box.width = right - box.x;
            box.height = bottom - box.y;
            oneColour = oneColour && v.color == colour;
        }
        // An empty batch leaves `oneColour` true, so that flag alone does not show that something
        // was painted.
        empty = batch.vertices.IsEmpty();
    }
    core::Rectangle box;
    core::Color colour;
    bool oneColour = true;
    bool empty = true;
};

core::Rectangle Rect(const View& v) { return v.Bounds(); }
// Exact comparison works because the expected rectangles are small whole numbers, which floats
// hold exactly.
bool SameRect(const core::Rectangle& a, const core::Rectangle& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Draws a view laid out at (0, 0) with the given size on its own, as its group would.
const vg::VGBatch& DrawAlone(View& view, vg::VGContext& vgc)
{
    UIDrawContext context(vgc, 1.0f, nullptr);
    view.OnDraw(context);
    // The result refers to the batch inside `vgc`, so the context has to outlive its use. Nothing
    // is cleared here; pass a new context to see one drawing alone.
    return vgc.GetBatch();
}

// Counts what its group asks of it.
class CountingView : public View
{
public:
    void OnMeasure(const BoxConstraints& c) override
    {
        ++measures;
        // 30 is taller than the 20 of the in-flow child in the panel test, so a panel that wrongly
        // counted this view would also come out 10 too high.
        SetMeasuredSize({c.ConstrainWidth(30), c.ConstrainHeight(30)});
    }
    void OnLayout(float, float, float, float) override { ++layouts; }
    int measures = 0;
    int layouts = 0;
};

TEST(UiSimpleViews, EachHasItsTypeRecordAndRegistryName)
{
    // Has to run before the names are resolved below.
    UITypeRegistry::RegisterBuiltins();
    const struct
    {
        const char* name;
        core::TypeInfo const* type;
        core::TypeInfo const* base;
        core::RefPtr<View> instance;
    } rows[] = {
        {"Panel", &Panel::StaticType(), &ViewGroup::StaticType(), New<Panel>()},
        {"Label", &Label::StaticType(), &View::StaticType(), New<Label>()},
        {"ImageView", &ImageView::StaticType(), &View::StaticType(), New<ImageView>()},
        {"ColorView", &ColorView::StaticType(), &View::StaticType(), New<ColorView>()},
        {"Separator", &Separator::StaticType(), &View::StaticType(), New<Separator>()},
        {"Spacer", &Spacer::StaticType(), &View::StaticType(), New<Spacer>()},
    };
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->ns, "rtti::ui") << row.name;
        EXPECT_EQ(row.type->base, row.base) << row.name;
        EXPECT_EQ(row.instance->GetType(), row.type) << row.name;
        // Pointers are compared, so the registry, the instance and the static accessor must share
        // one record, not merely equal ones.
        EXPECT_EQ(UITypeRegistry::Resolve(Utf8(row.name)), row.type) << row.name;
    }
}

// Stacked means on top of one another: in-flow children share the same inner area instead of
// following each other along an axis.
TEST(UiSimpleViews, PanelPadsAndStacksItsInFlowChildren)
{
    struct Case
    {
        const char* name;
        float padding;
        float border;
        // Given as minimum and maximum width, then minimum and maximum height.
        BoxConstraints constraints;
        core::Float2 size;
        core::Rectangle child; // when the panel is laid out at its measured size
    };
    // Chrome is padding plus border on both sides: 50 + 2 * 10 = 70 wide, or 50 + 2 * 12 = 74 with
    // the border. In the third row 70 x 40 is clamped to 60 x 80, leaving 40 x 60 inside. In the
    // last, 60 - 2 * 40 is negative and the child gets 0.
    const Case cases[] = {
        {"padding 10 around a 50 x 20 child", 10, 0, kLoose, {70, 40}, {10, 10, 50, 20}},
        {"the border adds to the padding", 10, 2, kLoose, {74, 44}, {12, 12, 50, 20}},
        {"clamped by the constraints; the child gets what is left", 10, 0, {0, 60, 80, 100}, {60, 80},
         {10, 10, 40, 60}},
        {"the chrome alone leaves no negative room", 40, 0, {0, 60, 0, 60}, {60, 60}, {40, 40, 0, 0}},
    };
    for (const Case& c : cases)
    {
        core::RefPtr<Panel> panel = New<Panel>();
        panel->SetPadding(Thickness(c.padding));
        if (c.border > 0.0f)
            panel->SetStyle(StyleProperty::BorderWidth, c.border);
        core::RefPtr<View> child = New<uitest::ContentView>(core::Float2{50, 20});
        panel->AddView(child.Get());
        // Neither a gone child nor an absolute one sizes the panel.
        core::RefPtr<CountingView> gone = New<CountingView>();
        // A gone child must be neither measured nor laid out, which its counters confirm below.
        // The absolute child after it is larger than any expected panel, so counting it would show
        // in the size.
        gone->SetVisibility(Visibility::Gone);
        panel->AddView(gone.Get());
        panel->AddView(New<uitest::ContentView>(core::Float2{10, 10}).Get(), uitest::Placed(0, 0, 300, 300));

        panel->Measure(c.constraints);
        EXPECT_EQ(panel->MeasuredSize().x, c.size.x) << c.name;
        EXPECT_EQ(panel->MeasuredSize().y, c.size.y) << c.name;
        panel->Layout(0, 0, panel->MeasuredSize().x, panel->MeasuredSize().y);
        EXPECT_TRUE(SameRect(Rect(*child), c.child))
            << c.name << ": child at (" << child->Bounds().x << ", " << child->Bounds().y << ") "
            << child->Bounds().width << " x " << child->Bounds().height;
        EXPECT_EQ(gone->measures + gone->layouts, 0) << c.name;
        EXPECT_EQ(panel->EffectivePadding().left, c.padding + c.border) << c.name;
    }

    // Laid out larger than measured, every child gets the whole inner area.
    core::RefPtr<Panel> panel = New<Panel>();
    panel->SetPadding(Thickness(10));
    core::RefPtr<View> a = New<uitest::ContentView>(core::Float2{50, 20});
    core::RefPtr<View> b = New<uitest::ContentView>(core::Float2{20, 50});
    panel->AddView(a.Get());
    panel->AddView(b.Get());
    // The width comes from one child and the height from the other: 50 + 20 = 70 on both axes.
    panel->Measure(kLoose);
    EXPECT_EQ(panel->MeasuredSize().x, 70.0f);
    EXPECT_EQ(panel->MeasuredSize().y, 70.0f) << "the per-axis maximum of the children";
    // The inner area is 200 - 20 by 100 - 20, starting at (10, 10). Both children receive it
    // whole, whatever they measured.
    panel->Layout(0, 0, 200, 100);
    EXPECT_TRUE(SameRect(Rect(*a), {10, 10, 180, 80}));
    EXPECT_TRUE(SameRect(Rect(*b), {10, 10, 180, 80}));
}

TEST(UiSimpleViews, PanelPaintsItsBackgroundUnderItsChildren)
{
    core::RefPtr<Panel> panel = New<Panel>();
    const core::Color grey{0.3f, 0.3f, 0.3f, 1}, blue{0, 0, 1, 1};
    core::RefPtr<ColorView> child = New<ColorView>(blue, 20.0f, 10.0f);
    panel->SetPadding(Thickness(5));
    panel->AddView(child.Get());
    panel->Measure(kLoose);
    // Larger than the child needs, so the child and its parent's background cover different areas.
    panel->Layout(0, 0, 60, 40);

    vg::VGContext bare;
    EXPECT_FALSE(Painted(DrawAlone(*panel, bare)).empty) << "the children without a background";
    EXPECT_TRUE(Painted(bare.GetBatch()).colour == blue);

    panel->SetStyle(StyleProperty::Background, New<ColorDrawable>(grey));
    // A separate context keeps the vertices of the first drawing out of this batch; otherwise its
    // first vertex would be the earlier blue one.
    vg::VGContext vgc;
    const vg::VGBatch& batch = DrawAlone(*panel, vgc);
    // Stops the test here if nothing was drawn, since the next lines index the first and last
    // vertex.
    ASSERT_FALSE(batch.vertices.IsEmpty());
    // Vertices are stored in drawing order, so a grey first vertex means that the background went
    // in before the child.
    EXPECT_TRUE(batch.vertices[0].color == grey);
    EXPECT_TRUE(batch.vertices[batch.vertices.Size() - 1].color == blue) << "the child is drawn last";
}

TEST(UiSimpleViews, SpacersSeparatorsAndColourViewsMeasure)
{
    struct Case
    {
        const char* name;
        core::RefPtr<View> view;
        BoxConstraints constraints;
        core::Float2 size;
    };
    core::RefPtr<Separator> thick = New<Separator>(Orientation::Vertical);
    thick->Thickness.SetValue(3.0f);
    // Along its length a separator takes the maximum it is offered, 250 or 40 here, and falls back
    // to 100 where there is none; across it, it is 1 unless Thickness says otherwise. A spacer's
    // size is clamped like any other: (8, 0) with minimums 10 and 4 becomes (10, 4). A negative
    // width counts as 0 without affecting the height.
    const Case cases[] = {
        {"horizontal separator, unbounded row", New<Separator>(), kLoose, {100, 1}},
        {"vertical separator, unbounded column", New<Separator>(Orientation::Vertical), kLoose, {1, 100}},
        {"horizontal separator, bounded", New<Separator>(), {0, 250, 0, 40}, {250, 1}},
        {"vertical separator, bounded and thick", thick, {0, 250, 0, 40}, {3, 40}},
        {"spacer (8, 0)", New<Spacer>(8.0f, 0.0f), kLoose, {8, 0}},
        {"spacer, constrained", New<Spacer>(8.0f, 0.0f), {10, 20, 4, 20}, {10, 4}},
        {"colour view without a size", New<ColorView>(), kLoose, {0, 0}},
        {"colour view, a negative width as 0", New<ColorView>(core::Color::White, -5.0f, 12.0f), kLoose, {0, 12}},
    };
    for (const Case& c : cases)
    {
        c.view->Measure(c.constraints);
        EXPECT_EQ(c.view->MeasuredSize().x, c.size.x) << c.name;
        EXPECT_EQ(c.view->MeasuredSize().y, c.size.y) << c.name;
    }
}

TEST(UiSimpleViews, SeparatorsAndColourViewsFillTheirBounds)
{
    const core::Color green{0, 1, 0, 1}, red{1, 0, 0, 1};
    // What a separator uses when no style gives it a colour. If that default changes, this value
    // has to follow.
    const core::Color border{80.0f / 255.0f, 80.0f / 255.0f, 90.0f / 255.0f, 1};
    core::RefPtr<Separator> styled = New<Separator>();
    styled->SetStyle(StyleProperty::BorderColor, green);
    // A colour view consults no style.
    core::RefPtr<ColorView> colour = New<ColorView>(red);
    colour->SetStyle(StyleProperty::BorderColor, green);
    colour->SetStyle(StyleProperty::Background, New<ColorDrawable>(green));
    const struct
    {
        const char* name;
        core::RefPtr<View> view;
        core::Color colour;
    } cases[] = {
        {"separator in the default border colour", New<Separator>(), border},
        {"separator in its \"border-color\"", styled, green},
        {"colour view", colour, red},
    };
    for (const auto& c : cases)
    {
        // The height of 6 is forced on a separator whose own thickness is 1. The box check below
        // then shows that it paints its whole bounds and not just a line of its thickness.
        c.view->Measure(BoxConstraints::Exact(40, 6));
        c.view->Layout(0, 0, 40, 6);
        vg::VGContext vgc;
        const Painted painted(DrawAlone(*c.view, vgc));
        // The first vertex has the wanted colour and the others agree with it, so no second colour
        // hides in the batch.
        EXPECT_TRUE(painted.oneColour && painted.colour == c.colour) << c.name;
        EXPECT_TRUE(SameRect(painted.box, {0, 0, 40, 6})) << c.name;
    }
    vg::VGContext vgc;
    core::RefPtr<Spacer> spacer = New<Spacer>(8.0f, 8.0f);
    // Given a real area on purpose, so an empty batch cannot be explained by a view of no size.
    spacer->Layout(0, 0, 8, 8);
    EXPECT_TRUE(Painted(DrawAlone(*spacer, vgc)).empty) << "a spacer draws nothing";
}

// A 100 x 50 image (its pixels never read: the batch only names it).
struct Pictures
{
    image::ImageDataRef wide{100, 50, image::PixelFormat::RGBA8};
    // No width but some height: an image without area that is still not a null image.
    image::ImageDataRef hairline{0, 10, image::PixelFormat::RGBA8};
};

TEST(UiImageView, ScaleModesPickTheDestinationAndSourceRectangles)
{
    Pictures pictures;
    const vg::CornerRadii radii(6.0f);
    const core::Color tint{1, 0.5f, 0.5f, 1};
    struct Case
    {
        const char* name;
        ImageScaleMode mode;
        float width, height;
        bool draws;
        core::Rectangle dest, src;
    };
    const core::Rectangle whole{0, 0, 100, 50};
    // For the 100 x 50 image in a 200 x 200 view, Fit takes the smaller ratio, min(2, 4) = 2,
    // giving 200 x 100 with (200 - 100) / 2 = 50 above it. Fill takes the larger, 4, so 200 / 4 =
    // 50 of the image's width is visible, starting at (100 - 50) / 2 = 25. None ignores the view's
    // size, which is why it draws even in an empty view.
    const Case cases[] = {
        {"Fit: scaled by 2, centred vertically", ImageScaleMode::Fit, 200, 200, true, {0, 50, 200, 100}, whole},
        {"Fill: the central 50 x 50 over the whole view", ImageScaleMode::Fill, 200, 200, true, {0, 0, 200, 200},
         {25, 0, 50, 50}},
        {"None: natural size at the top left", ImageScaleMode::None, 200, 200, true, whole, whole},
        {"Stretch: the view's size", ImageScaleMode::Stretch, 200, 200, true, {0, 0, 200, 200}, whole},
        {"another value draws nothing", ImageScaleMode(7), 200, 200, false, {}, {}},
        {"Fill in an empty view draws nothing", ImageScaleMode::Fill, 0, 0, false, {}, {}},
        {"Fit in an empty view draws nothing", ImageScaleMode::Fit, 0, 0, false, {}, {}},
        {"None in an empty view still draws", ImageScaleMode::None, 0, 0, true, whole, whole},
    };
    for (const Case& c : cases)
    {
        core::RefPtr<ImageView> view = New<ImageView>(&pictures.wide);
        view->ScaleMode.SetValue(c.mode);
        view->Radii.SetValue(radii);
        view->Tint.SetValue(tint);
        // Laid out without a Measure, so the rectangles depend on the bounds given here and not on
        // a measured size.
        view->Layout(0, 0, c.width, c.height);
        vg::VGContext actual;
        DrawAlone(*view, actual);
        // The expected batch comes from the same drawing call with the rectangles written out by
        // hand, so the comparison covers radii and tint as well. For a row that draws nothing it
        // stays empty.
        vg::VGContext expected;
        if (c.draws)
            expected.DrawImageRounded(&pictures.wide, c.dest, c.src, radii, tint);
        uitest::ExpectSameBatch(actual.GetBatch(), expected.GetBatch(), c.name);
    }
}

TEST(UiImageView, MeasuresTheNaturalSizeAndAnImageWithoutAreaAsNothing)
{
    Pictures pictures;
    struct Case
    {
        const char* name;
        const image::ImageData* image;
        BoxConstraints constraints;
        core::Float2 size;
    };
    // The minimum width of 5 separates two steps: a missing image asks for 0 x 0 and the
    // constraints then raise it to 5 x 0. The 0 x 10 image gives the same result, so its height of
    // 10 is not used.
    const Case cases[] = {
        {"natural size", &pictures.wide, kLoose, {100, 50}},
        {"clamped", &pictures.wide, {0, 60, 0, 60}, {60, 50}},
        {"no image", nullptr, {5, 60, 0, 60}, {5, 0}},
        {"a 0 x 10 image", &pictures.hairline, {5, 60, 0, 60}, {5, 0}},
    };
    for (const Case& c : cases)
    {
        core::RefPtr<ImageView> view = New<ImageView>(c.image);
        view->Measure(c.constraints);
        EXPECT_EQ(view->MeasuredSize().x, c.size.x) << c.name;
        EXPECT_EQ(view->MeasuredSize().y, c.size.y) << c.name;
    }
    // An image 0 wide has no usable scale, as 200 / 0 is not finite. Nothing may be drawn in None
    // either, although that mode needs no scale.
    for (const ImageScaleMode mode :
         {ImageScaleMode::None, ImageScaleMode::Fit, ImageScaleMode::Stretch, ImageScaleMode::Fill})
    {
        core::RefPtr<ImageView> view = New<ImageView>(&pictures.hairline);
        view->ScaleMode.SetValue(mode);
        view->Layout(0, 0, 200, 200);
        vg::VGContext vgc;
        EXPECT_TRUE(DrawAlone(*view, vgc).IsEmpty()) << "a 0 x 10 image in mode " << uint32_t(mode);
    }
}

// Hands out the images it holds and notes every path it is asked for.
class CountingProvider final : public IResourceProvider
{
public:
    bool LoadText(core::StringView, core::String&) override { return false; }
    const image::ImageData* LoadImage(core::StringView path) override
    {
        // Noted before the lookup, so requests for missing images are counted too.
        asked.push_back(Str(path));
        const auto found = images.find(Str(path));
        // The map lends its pointers; the images belong to the scene that filled it.
        return found == images.end() ? nullptr : found->second;
    }
    // Tests raise the number by hand. Changing `images` alone gives a view no sign that its
    // earlier answer is out of date.
    uint64_t ImageGeneration() const noexcept override { return generation; }
    std::map<std::string, const image::ImageData*> images;
    uint64_t generation = 0;
    std::vector<std::string> asked;
};

// An image view in a context with the counting provider.
struct SourceScene
{
    // The view is created but not attached, so a test can also look at it before it has a context.
    // Call Attach before expecting a load.
    SourceScene() : context(core::DefaultAllocator())
    {
        provider.images["ui/a.png"] = &a;
        provider.images["ui/b.png"] = &b;
        provider.images["ui/x..y.png"] = &b;
        context.SetResourceProvider(&provider);
        root = uitest::NewRoot(context, 400, 300);
        stage = New<ViewGroup>();
        root->AddView(stage.Get());
        view = New<ImageView>();
    }
    ~SourceScene() { context.RemoveRootView(root.Get()); }
    // At the top left, at its natural size.
    void Attach()
    {
        // Only the position is fixed. With no width or height set, the view's size follows its
        // image, and the tests read MeasuredSize to see whether a new layout took place.
        LayoutStyle at;
        at.absolute.Set(true);
        at.left.Set(0.0f);
        at.top.Set(0.0f);
        stage->AddView(view.Get(), at);
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            context.BeginFrame(1.0f / 60.0f);
            context.UpdateRootView(root.Get());
            // Cleared between layout and drawing, so the batch holds the current frame alone.
            vg.Clear();
            context.DrawRootView(root.Get(), vg);
        }
    }
    // The default size, all bits set, means "up to the first NUL". An explicit size lets a source
    // carry a NUL inside it, where strlen would stop.
    void SetSource(const char* source, uint64_t size = ~uint64_t(0))
    {
        view->Source.SetValue(core::String(core::StringView(reinterpret_cast<const char8_t*>(source),
                                                            size == ~uint64_t(0) ? std::strlen(source) : size)));
    }

    image::ImageDataRef a{100, 50, image::PixelFormat::RGBA8};
    image::ImageDataRef b{10, 10, image::PixelFormat::RGBA8};
    // Declared before the context and so destroyed after it: the context holds a pointer to this
    // provider for as long as it lives.
    CountingProvider provider;
    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    core::RefPtr<ImageView> view;
    vg::VGContext vg;
};

TEST(UiImageView, LoadsEachSourceOnceAndDoesNotRetryOneThatFailed)
{
    SourceScene scene;
    scene.SetSource("ui/a.png");
    scene.view->Measure(kLoose);
    EXPECT_TRUE(scene.provider.asked.empty()) << "detached: nothing to ask";
    scene.Attach();
    scene.Frames(10);
    // The first of the ten frames triggers the request and the others reuse its answer.
    EXPECT_EQ(scene.provider.asked, (std::vector<std::string>{"ui/a.png"}));
    EXPECT_EQ(scene.view->GetImage(), &scene.a);

    scene.SetSource("missing.png");
    scene.Frames(10);
    // One request for a.png plus one for the missing file: a failure is remembered just like a
    // success.
    EXPECT_EQ(scene.provider.asked.size(), 2u) << "one load of the failing source over ten frames";
    EXPECT_EQ(scene.view->GetImage(), nullptr);

    // Back to the first source: it shows again, loaded anew.
    scene.SetSource("ui/a.png");
    // Results are not kept per source, so returning to a.png costs a third request. The full list
    // below shows it.
    scene.Frames(3);
    EXPECT_EQ(scene.view->GetImage(), &scene.a);
    scene.SetSource("ui/b.png");
    scene.Frames(3);
    EXPECT_EQ(scene.provider.asked, (std::vector<std::string>{"ui/a.png", "missing.png", "ui/a.png", "ui/b.png"}));
    EXPECT_EQ(scene.view->GetImage(), &scene.b);
    EXPECT_EQ(scene.view->MeasuredSize().x, 10.0f) << "a new source lays the view out again";
}

// A provider's answers hold for its image generation: under a new one a failed source is tried
// again (the image may have arrived), a loaded one is asked for again (it may have been let go or
// resized in place), and a refused path is still never tried.
TEST(UiImageView, ANewImageGenerationAsksTheProviderAgain)
{
    SourceScene scene;
    scene.Attach();
    // Not in the provider's map yet, so the first request fails.
    scene.SetSource("ui/late.png");
    scene.Frames(3);
    EXPECT_EQ(scene.view->GetImage(), nullptr);
    EXPECT_EQ(scene.provider.asked.size(), 1u);

    // The image is now available, but with the generation unchanged the remembered failure still
    // stands.
    scene.provider.images["ui/late.png"] = &scene.a;
    scene.Frames(3);
    EXPECT_EQ(scene.provider.asked.size(), 1u) << "the same generation: not asked again";
    ++scene.provider.generation;
    scene.Frames(3);
    EXPECT_EQ(scene.provider.asked.size(), 2u) << "once per generation";
    EXPECT_EQ(scene.view->GetImage(), &scene.a);
    // The late image also changes the layout, which shows that the view was measured again and not
    // just redrawn.
    EXPECT_EQ(scene.view->MeasuredSize().x, 100.0f);

    // The provider let the image go: the view lets go too.
    scene.provider.images.erase("ui/late.png");
    // The view must not keep a pointer the provider has withdrawn, so the new generation has to
    // lead to a request, the third, and its null answer has to replace the old image.
    ++scene.provider.generation;
    scene.Frames(2);
    EXPECT_EQ(scene.view->GetImage(), nullptr);
    EXPECT_EQ(scene.provider.asked.size(), 3u);

    ::test::LogRecorder log;
    scene.SetSource("../x.png");
    scene.Frames(2);
    ++scene.provider.generation;
    scene.Frames(2);
    EXPECT_EQ(log.entries.size(), 1u) << "a refusal is logged once, whatever the generation";
    // Still the three requests for late.png: the path is refused before the provider is reached.
    EXPECT_EQ(scene.provider.asked.size(), 3u);
}

TEST(UiImageView, SourcesThatLeaveTheRootReachNoProvider)
{
    const struct
    {
        const char* source;
        // Written out because of the last row, 8 + 1 + 4 = 13 bytes. Measured up to the NUL it
        // would be "ui/a.png", which the provider does hold, and the row would test nothing.
        uint64_t size;
        // The message shows the source escaped: a backslash is doubled and a NUL byte appears as
        // \x00.
        const char* warning;
    } refused[] = {
        {"../x.png", 8, "image source \"../x.png\" refused: \"..\" segment"},
        {"ui/../../x.png", 14, "image source \"ui/../../x.png\" refused: \"..\" segment"},
        {"/etc/x.png", 10, "image source \"/etc/x.png\" refused: absolute"},
        {"ui\\x.png", 8, "image source \"ui\\\\x.png\" refused: backslash"},
        {"ui/a.png\0.txt", 13, "image source \"ui/a.png\\x00.txt\" refused: NUL byte"},
    };
    for (const auto& r : refused)
    {
        SourceScene scene;
        scene.Attach();
        // Starting with an image makes the later null meaningful: a refused source also removes
        // the picture that was set directly.
        scene.view->SetImage(&scene.b);
        ::test::LogRecorder log;
        scene.SetSource(r.source, r.size);
        // Several frames, yet one log entry is expected, so the refusal must not be repeated per
        // frame.
        scene.Frames(3);
        EXPECT_TRUE(scene.provider.asked.empty()) << r.warning;
        EXPECT_EQ(scene.view->GetImage(), nullptr) << r.warning;
        // Must stop the test on failure, because the following lines read the first entry.
        ASSERT_EQ(log.entries.size(), 1u) << r.warning;
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].message, r.warning);
    }
    // ".." inside a name is no parent segment.
    SourceScene scene;
    scene.Attach();
    // The provider knows this name, so a load proves that the check looks at whole segments and
    // not for two dots anywhere.
    scene.SetSource("ui/x..y.png");
    scene.Frames(1);
    EXPECT_EQ(scene.provider.asked, (std::vector<std::string>{"ui/x..y.png"}));
    EXPECT_EQ(scene.view->GetImage(), &scene.b);
}

TEST(UiImageView, ClearingTheSourceDropsALoadedImageButKeepsAGivenOne)
{
    SourceScene scene;
    scene.Attach();
    scene.SetSource("ui/a.png");
    scene.Frames(1);
    ASSERT_EQ(scene.view->GetImage(), &scene.a);
    scene.SetSource("");
    // The cleared source takes effect on the image and on the layout: the width falls from 100 to
    // 0.
    scene.Frames(1);
    EXPECT_EQ(scene.view->GetImage(), nullptr);
    EXPECT_EQ(scene.view->MeasuredSize().x, 0.0f);

    scene.view->SetImage(&scene.b);
    scene.Frames(1);
    EXPECT_EQ(scene.view->GetImage(), &scene.b);
    EXPECT_EQ(scene.view->MeasuredSize().x, 10.0f) << "a new image lays the view out again";
    scene.SetSource("ui/a.png");
    // No frame runs between the two calls, so a.png is not requested and the given image stays.
    // Had a frame run in between, the loaded picture would have taken its place.
    scene.SetSource("");
    scene.Frames(1);
    EXPECT_EQ(scene.view->GetImage(), &scene.b) << "a source set and cleared before any load";
    // The single request is the one from the start of the test.
    EXPECT_TRUE(scene.provider.asked.size() == 1u);
}

} // namespace simple_view_test
} // namespace foundation::ui
