// Drawables written as functions in style sheets: what each function builds from its positional
// and keyword arguments, what the sheet keeps, the state lists of the palette rules, and the theme
// icons with their shared (and capped) tinted glyphs.
#include "Foundation/Image/ImageData.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Sss/DrawableFactoryRegistry.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/VgSvg/SVGLoader.h"
#include "UiTreeSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace foundation::ui {
namespace {

// Views the string's bytes without copying them, so the string must outlive the view. A temporary
// is fine as an argument, since it lives until the full expression ends.
core::StringView Sv(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

constexpr core::Color kRed{1, 0, 0, 1};
constexpr core::Color kBlue{0, 0, 1, 1};
constexpr core::Color kWhite{1, 1, 1, 1};

// Compares exactly, with no tolerance, so expected colours must be computed the same way as the
// actual ones. A NaN channel makes the result false even for identical inputs.
bool SameColor(core::Color a, core::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

bool SameRadii(vg::CornerRadii a, vg::CornerRadii b)
{
    return a.topLeft == b.topLeft && a.topRight == b.topRight && a.bottomRight == b.bottomRight &&
           a.bottomLeft == b.bottomLeft;
}

bool SameThickness(Thickness a, Thickness b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

template <typename T>
T* As(Drawable* d)
{
    // Matches the exact type: an object of a class derived from T yields null, as does a null
    // input. Tests can therefore use the result both as a type check and as a null check.
    return d && d->GetType() == &T::StaticType() ? static_cast<T*>(d) : nullptr;
}

// The batch a drawable makes in `rect` and state.
vg::VGBatch DrawnBatch(Drawable& drawable, const core::Rectangle& rect, ControlState state = ControlState::None)
{
    // Draws into a context of its own, so the batch holds this drawable's output alone. It is
    // returned by value and stays valid after the context is gone.
    vg::VGContext vgc;
    UIDrawContext context(vgc, 1.0f, nullptr);
    drawable.Draw(context, rect, state);
    return vgc.GetBatch();
}

// One loader with an image named "frame" (and whatever a test registers), reading "background"
// of a one-rule sheet.
struct SheetProbe
{
    // The loader is given the address of `frame`, and a test later compares an image drawable's
    // pointer with it.
    SheetProbe() { loader.RegisterImage(u8"frame", &frame); }

    // Wraps the value in a one-rule sheet and returns the parsed drawable, or null when the rule
    // ended up without a declaration. The pointer is borrowed from the sheet, and each call
    // replaces the sheet, so an earlier result stays valid only if something else holds it.
    Drawable* Background(const std::string& value)
    {
        sheet = loader.Load(Sv("View { background: " + value + " }"), u8"");
        if (sheet->RuleCount() != 1 || sheet->GetRule(0)->PropertyCount() != 1)
            return nullptr;
        return sheet->GetRule(0)->GetProperty(0).value.AsDrawable();
    }

    // Order matters here: the image refers to the pixels and the loader to the image, so each is
    // declared before its user and destroyed after it.
    uint8_t pixels[16 * 16 * 4] = {};
    image::ImageDataRef frame{16, 16, image::PixelFormat::RGBA8, pixels, sizeof(pixels)};
    StyleSheetLoader loader{core::DefaultAllocator()};
    core::RefPtr<StyleSheet> sheet;
};

TEST(UiDrawableFunctions, RegistryHoldsTheElevenBuiltinsOnce)
{
    // The registry is process-wide and other tests may have filled it already, so the test checks
    // for presence and for an unchanged size, not for a change from empty.
    StyleSheetLoader::InitializeGlobals();
    const char8_t* names[] = {u8"color", u8"rounded-rect", u8"gradient", u8"state-list", u8"state-colors",
                              u8"state-rounded", u8"layer", u8"inset", u8"svg", u8"image", u8"nine-slice"};
    for (const char8_t* name : names)
        EXPECT_NE(DrawableFactoryRegistry::Get(name), nullptr) << reinterpret_cast<const char*>(name);
    // Registering a second time must leave the size as it is; the count is taken first for that
    // comparison.
    const uint64_t count = detail::FactoryMap().Size();
    DrawableFactoryRegistry::RegisterBuiltins();
    EXPECT_EQ(detail::FactoryMap().Size(), count);
    EXPECT_TRUE(detail::DrawableBuiltinsRegisteredFlag());
    // Lookup is exact: another letter case finds nothing, and neither does the beginning of a
    // longer name such as "rounded" for "rounded-rect".
    EXPECT_EQ(DrawableFactoryRegistry::Get(u8"Color"), nullptr);
    EXPECT_EQ(DrawableFactoryRegistry::Get(u8"rounded"), nullptr);
}

// Each value is parsed as a sheet's background; `check` looks at what came out and `owned` is how
// many drawables the sheet keeps (the result and every nested one).
struct FunctionCase
{
    const char* value;
    uint64_t owned;
    std::function<void(Drawable*, SheetProbe&)> check;
};

// The direction is checked through the output: a gradient built directly from the enum value and
// the parsed one must produce the same batch for the same 40 x 20 rectangle.
void ExpectGradient(Drawable* d, GradientDirection direction, const char* what)
{
    ASSERT_TRUE(As<GradientDrawable>(d)) << what;
    GradientDrawable expected(kRed, kBlue, direction);
    uitest::ExpectSameBatch(DrawnBatch(*d, {0, 0, 40, 20}), DrawnBatch(expected, {0, 0, 40, 20}), what);
}

void ExpectRounded(Drawable* d, core::Color fill, vg::CornerRadii radii, core::Color border, float width)
{
    RoundedRectDrawable* r = As<RoundedRectDrawable>(d);
    // A fatal failure leaves only this helper, not the test that called it; it is here so that the
    // lines below do not use a null pointer.
    ASSERT_TRUE(r);
    EXPECT_TRUE(SameColor(r->Fill(), fill));
    EXPECT_TRUE(SameRadii(r->Radii(), radii));
    EXPECT_TRUE(SameColor(r->Border(), border));
    EXPECT_EQ(r->BorderWidth(), width);
}

// Checks the wrapper and what it wraps: every inset case in the table uses color(red) as its inner
// drawable.
void ExpectInset(Drawable* d, Thickness inset)
{
    InsetDrawable* i = As<InsetDrawable>(d);
    ASSERT_TRUE(i);
    EXPECT_TRUE(SameThickness(i->DrawablePadding(), inset));
    ColorDrawable* inner = As<ColorDrawable>(i->Inner());
    ASSERT_TRUE(inner);
    EXPECT_TRUE(SameColor(inner->GetColor(), kRed));
}

// The slice insets are read back as the drawable's padding, and the tint from the colour of the
// first vertex. Without a tint argument that colour is white.
void ExpectSlice(Drawable* d, Thickness padding, core::Color tint = kWhite)
{
    NineSliceDrawable* n = As<NineSliceDrawable>(d);
    ASSERT_TRUE(n);
    EXPECT_TRUE(SameThickness(n->DrawablePadding(), padding));
    const vg::VGBatch batch = DrawnBatch(*n, {0, 0, 64, 64});
    // Guards the access to vertex 0 on the next line.
    ASSERT_FALSE(batch.vertices.IsEmpty());
    EXPECT_TRUE(SameColor(batch.vertices[0].color, tint));
}

TEST(UiDrawableFunctions, ArgumentsAndResults)
{
    const core::Color clear{0, 0, 0, 0};
    // This is 2^32 - 256, the largest float below 2^32. The unsigned maximum 4294967295 has no
    // exact float form and would round up to 2^32, which is out of range.
    const float huge = 4294967040.0f;
    // Inset and nine-slice read their numbers differently. For inset, 1, 2, 3, 4 becomes
    // Thickness(4, 1, 2, 3), and a lone 2 sets one side and leaves the rest at zero. Nine-slice
    // keeps 1 2 3 4 in order, a lone 8 fills all sides, and two numbers give zero. Fractions are
    // cut, so 2.9 becomes 2, and -3 is raised to 0.
    const FunctionCase cases[] = {
        {"color(#00ff00)", 1,
         [](Drawable* d, SheetProbe&) {
             ASSERT_TRUE(As<ColorDrawable>(d));
             EXPECT_TRUE(SameColor(As<ColorDrawable>(d)->GetColor(), core::Color{0, 1, 0, 1}));
         }},
        {"gradient(red, blue)", 1, [](Drawable* d, SheetProbe&) { ExpectGradient(d, GradientDirection::TopToBottom, "plain"); }},
        {"gradient(left-to-right, red, blue)", 1,
         [](Drawable* d, SheetProbe&) { ExpectGradient(d, GradientDirection::LeftToRight, "with a comma"); }},
        {"gradient(left-to-right red, blue)", 1,
         [](Drawable* d, SheetProbe&) { ExpectGradient(d, GradientDirection::LeftToRight, "without a comma"); }},
        {"gradient(top-right-to-bottom-left, red blue)", 1,
         [](Drawable* d, SheetProbe&) { ExpectGradient(d, GradientDirection::TopRightToBottomLeft, "diagonal"); }},
        {"rounded-rect(red, 4)", 1,
         [clear](Drawable* d, SheetProbe&) { ExpectRounded(d, kRed, vg::CornerRadii(4), clear, 0); }},
        {"rounded-rect(red, radius=4)", 1,
         [clear](Drawable* d, SheetProbe&) { ExpectRounded(d, kRed, vg::CornerRadii(4), clear, 0); }},
        {"rounded-rect(red, border=blue, border-width=1)", 1,
         [](Drawable* d, SheetProbe&) { ExpectRounded(d, kRed, vg::CornerRadii(0), kBlue, 1); }},
        {"rounded-rect(red, border-width=2, 1 2 3 4, border=blue)", 1,
         [](Drawable* d, SheetProbe&) { ExpectRounded(d, kRed, vg::CornerRadii(1, 2, 3, 4), kBlue, 2); }},
        {"inset(color(red), 2)", 2, [](Drawable* d, SheetProbe&) { ExpectInset(d, Thickness(0, 2, 0, 0)); }},
        {"inset(color(red), 1, 2, 3, 4)", 2, [](Drawable* d, SheetProbe&) { ExpectInset(d, Thickness(4, 1, 2, 3)); }},
        {"nine-slice(frame, 8)", 1, [](Drawable* d, SheetProbe&) { ExpectSlice(d, Thickness(8)); }},
        {"nine-slice(frame, 8 4)", 1, [](Drawable* d, SheetProbe&) { ExpectSlice(d, Thickness(0)); }},
        {"nine-slice(frame 1 2 3 4, tint=blue)", 1,
         [](Drawable* d, SheetProbe&) { ExpectSlice(d, Thickness(1, 2, 3, 4), kBlue); }},
        // Insets are whole pixels in an unsigned field: out of its range they are held to it.
        {"nine-slice(frame, -3 2.9 99999999999 0)", 1,
         [huge](Drawable* d, SheetProbe&) { ExpectSlice(d, Thickness(0, 2, huge, 0)); }},
        {"image(unknown-name)", 0, [](Drawable* d, SheetProbe&) { EXPECT_EQ(d, nullptr); }},
        {"image(unknown-name, radius=4, tint=red)", 0, [](Drawable* d, SheetProbe&) { EXPECT_EQ(d, nullptr); }},
        {"nine-slice(unknown-name, 8)", 0, [](Drawable* d, SheetProbe&) { EXPECT_EQ(d, nullptr); }},
        {"svg(unknown-name)", 0, [](Drawable* d, SheetProbe&) { EXPECT_EQ(d, nullptr); }},
        {"image(frame, radius=3, red)", 1,
         [](Drawable* d, SheetProbe& probe) {
             // A bare colour serves as the tint even when it follows a keyword argument, so
             // positional and keyword arguments may be mixed.
             ImageDrawable* i = As<ImageDrawable>(d);
             ASSERT_TRUE(i);
             EXPECT_EQ(i->Image(), &probe.frame);
             EXPECT_TRUE(SameRadii(i->radii, vg::CornerRadii(3)));
             const vg::VGBatch batch = DrawnBatch(*i, {0, 0, 16, 16});
             ASSERT_FALSE(batch.vertices.IsEmpty());
             EXPECT_TRUE(SameColor(batch.vertices[0].color, kRed));
         }},
        {"state-list(hover=color(red), normal=color(blue))", 3,
         [](Drawable* d, SheetProbe&) {
             // The sheet owns three here: the list and its two fills. The keyword `normal` is the
             // entry for ControlState::None.
             StateListDrawable* s = As<StateListDrawable>(d);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->EntryCount(), 2u);
             ASSERT_TRUE(As<ColorDrawable>(s->Get(ControlState::Hover)));
             EXPECT_TRUE(SameColor(As<ColorDrawable>(s->Get(ControlState::Hover))->GetColor(), kRed));
             ASSERT_TRUE(As<ColorDrawable>(s->Get(ControlState::None)));
             EXPECT_TRUE(SameColor(As<ColorDrawable>(s->Get(ControlState::None))->GetColor(), kBlue));
         }},
        // An entry whose drawable is nothing is skipped; the entries after it still count.
        {"state-list(pressed=image(nowhere), checked=state-list(hover=red), disabled=blue)", 4,
         [](Drawable* d, SheetProbe&) {
             // Four owned: the outer list, the inner list, the fill made from `red` and the fill
             // made from `blue`. A bare colour in a state entry becomes a colour drawable.
             StateListDrawable* s = As<StateListDrawable>(d);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->EntryCount(), 2u);
             EXPECT_TRUE(As<StateListDrawable>(s->Get(ControlState::Checked)));
             EXPECT_TRUE(As<ColorDrawable>(s->Get(ControlState::Disabled)));
         }},
        {"layer(color(red), image(nowhere), inset(color(red), 1))", 4,
         [](Drawable* d, SheetProbe&) {
             LayerDrawable* l = As<LayerDrawable>(d);
             ASSERT_TRUE(l);
             // The unknown image leaves no gap, so the inset moves up to index 1. Fatal, because
             // both indices are read below.
             ASSERT_EQ(l->Layers().Size(), 2u);
             EXPECT_TRUE(As<ColorDrawable>(l->Layers()[0].drawable.Get()));
             EXPECT_TRUE(As<InsetDrawable>(l->Layers()[1].drawable.Get()));
             // The inset belongs to the nested drawable; the layer's own inset stays zero.
             EXPECT_TRUE(SameThickness(l->Layers()[1].inset, Thickness()));
         }},
        {"state-colors(red)", 1,
         [](Drawable* d, SheetProbe&) {
             // Five state entries but an owned count of one: the fills generated from the colour
             // belong to the list and are not counted by the sheet.
             ASSERT_TRUE(As<StateListDrawable>(d));
             EXPECT_EQ(As<StateListDrawable>(d)->EntryCount(), 5u);
         }},
        {"state-rounded(red, radius=1 2 3 4)", 1,
         [clear](Drawable* d, SheetProbe&) {
             ASSERT_TRUE(As<StateListDrawable>(d));
             ExpectRounded(As<StateListDrawable>(d)->Get(ControlState::None), kRed, vg::CornerRadii(1, 2, 3, 4), clear, 0);
         }},
        {"state-rounded(red)", 1,
         [clear](Drawable* d, SheetProbe&) {
             // With no radius given the corners are square, and the hover fill is derived from the
             // base colour by the palette rule.
             ASSERT_TRUE(As<StateListDrawable>(d));
             ExpectRounded(As<StateListDrawable>(d)->Get(ControlState::Hover), Palette::ComputeHover(kRed),
                           vg::CornerRadii(0), clear, 0);
         }},
    };
    for (const FunctionCase& c : cases)
    {
        SCOPED_TRACE(c.value);
        // A new probe per case, so the owned count and the registered images start fresh each
        // time.
        SheetProbe probe;
        Drawable* d = probe.Background(c.value);
        c.check(d, probe);
        // Runs even when `check` hit a fatal failure, since that returns from the lambda alone.
        EXPECT_EQ(probe.sheet->OwnedDrawableCount(), c.owned);
        if (c.owned == 0)
        {
            // A function that yields nothing removes the declaration from the rule; it does not
            // store a null drawable. This is also why Background returns null for it.
            EXPECT_EQ(probe.sheet->GetRule(0)->PropertyCount(), 0u) << "nothing is declared";
        }
    }
}

TEST(UiDrawableFunctions, DrawablesLiveAsLongAsTheirSheet)
{
    SheetProbe probe;
    core::RefPtr<Drawable> nested;
    {
        // Kept in an inner scope because this pointer is borrowed from the sheet, which is
        // released further down.
        Drawable* list = probe.Background("state-list(hover=color(red))");
        ASSERT_TRUE(list);
        nested = core::RefPtr<Drawable>(As<StateListDrawable>(list)->Get(ControlState::Hover));
        ASSERT_TRUE(nested);
    }
    // The sheet, the state list and this test hold the nested fill.
    EXPECT_EQ(nested->RefCount(), 3);
    // Releasing the sheet also releases the list, and with it two of the three references; the
    // test's own keeps the nested fill alive.
    probe.sheet = nullptr;
    EXPECT_EQ(nested->RefCount(), 1);
}

TEST(UiDrawableFunctions, SvgNamesARegisteredTextBeforeABuiltinIcon)
{
    ThemeIconSet& icons = ThemeIconSet::Get();
    // The identity checks below need the shared glyphs; before initialisation each Acquire makes a
    // new drawable.
    icons.Initialize();
    {
        SheetProbe probe;
        Drawable* builtin = probe.Background("svg(checkmark)");
        EXPECT_EQ(builtin, ThemeIconSet::Acquire(ThemeIcon::Checkmark).Get());
        Drawable* tinted = probe.Background("svg(checkmark, tint=red)");
        EXPECT_EQ(tinted, ThemeIconSet::Acquire(ThemeIcon::Checkmark, kRed).Get());
        // A bare colour and the `tint` keyword reach the same shared glyph. `tinted` came from the
        // sheet just replaced, but the icon set still holds it.
        EXPECT_EQ(probe.Background("svg(checkmark, red)"), tinted);

        // From here on the registered text takes the name. The result is a plain SVG drawable with
        // the text's own size of 5 by 7, which tells it apart from the built-in icon.
        probe.loader.RegisterSvg(u8"checkmark", u8"<svg width=\"5\" height=\"7\"><rect width=\"5\" height=\"7\"/></svg>");
        Drawable* registered = probe.Background("svg(checkmark)");
        SVGDrawable* svg = As<SVGDrawable>(registered);
        ASSERT_TRUE(svg);
        // Tint is optional, and unset is different from white: without an argument there is no
        // tint at all.
        EXPECT_FALSE(svg->tint);
        ASSERT_TRUE(svg->IntrinsicSize());
        EXPECT_EQ(svg->IntrinsicSize()->x, 5.0f);
        SVGDrawable* registeredTinted = As<SVGDrawable>(probe.Background("svg(checkmark, tint=blue)"));
        ASSERT_TRUE(registeredTinted);
        ASSERT_TRUE(registeredTinted->tint);
        EXPECT_TRUE(SameColor(*registeredTinted->tint, kBlue));

        // Registered text that does not parse makes nothing, and the built-in stays shadowed.
        probe.loader.RegisterSvg(u8"checkmark", u8"not svg");
        // The second registration replaces the first. Its parse failure is not a reason to fall
        // back to the built-in, so the rule ends up with no background.
        EXPECT_EQ(probe.Background("svg(checkmark)"), nullptr);
        EXPECT_EQ(probe.sheet->OwnedDrawableCount(), 0u);
    }
    // The set is global, so it is shut down again for the tests that follow. The probe and its
    // sheet are already gone by then.
    icons.Shutdown();
}

TEST(UiPaletteStateLists, DarkSurfaceBrightColours)
{
    const core::Color c = ThemePalette::Dark().surfaceBright;
    // Spelled out as numbers instead of read from the palette, because CreateStateColors uses this
    // accent whichever palette the colour came from.
    const core::Color accent{60.0f / 255.0f, 130.0f / 255.0f, 220.0f / 255.0f, 1.0f};
    core::RefPtr<StateListDrawable> list = Palette::CreateStateColors(core::DefaultAllocator(), c);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->EntryCount(), 5u);
    // One row per entry of the list. It is used twice, as the plain and the rounded list must
    // derive the same colours.
    const std::pair<ControlState, core::Color> expected[] = {
        {ControlState::None, c},
        {ControlState::Hover, Palette::ComputeHover(c)},
        {ControlState::Pressed, Palette::ComputePressed(c)},
        {ControlState::Focused, Palette::ComputeFocused(c, accent)},
        {ControlState::Disabled, Palette::ComputeDisabled(c)},
    };
    for (const auto& [state, colour] : expected)
    {
        ColorDrawable* fill = As<ColorDrawable>(list->Get(state));
        ASSERT_TRUE(fill) << uint32_t(state);
        EXPECT_TRUE(SameColor(fill->GetColor(), colour)) << uint32_t(state);
    }
    // The accent is fixed: the palette's own accent is another colour.
    EXPECT_FALSE(SameColor(Palette::ComputeFocused(c, ThemePalette::Dark().primaryAccent),
                           As<ColorDrawable>(list->Get(ControlState::Focused))->GetColor()));
    // Checked has no entry of its own and falls back to normal.
    EXPECT_EQ(list->Get(ControlState::Checked), list->Get(ControlState::None));

    // Four different radii, so a swapped corner would show up.
    const vg::CornerRadii radii(1, 2, 3, 4);
    core::RefPtr<StateListDrawable> rounded = Palette::CreateStateRounded(core::DefaultAllocator(), c, radii);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->EntryCount(), 5u);
    for (const auto& [state, colour] : expected)
    {
        SCOPED_TRACE(uint32_t(state));
        // The rounded fills have no border: transparent and zero wide in each state.
        ExpectRounded(rounded->Get(state), colour, radii, core::Color{0, 0, 0, 0}, 0.0f);
    }
}

TEST(UiThemeIcons, NamesAndTextsParse)
{
    struct Expected
    {
        const char* name;
        core::StringView (*text)();
        float width, height;
        vg::svg::SVGElementType type;
        float strokeWidth; // 0: filled
    };
    using T = vg::svg::SVGElementType;
    // Rows stand in enum order, as the loop checks that the row index equals the icon's value and
    // its place in the name table. A new icon needs its row at the matching position.
    const Expected icons[kThemeIconCount] = {
        {"checkmark", &ThemeIcons::Checkmark, 16, 16, T::Path, 2.0f},
        {"arrow-down", &ThemeIcons::ArrowDown, 12, 12, T::Path, 1.5f},
        {"arrow-up", &ThemeIcons::ArrowUp, 12, 12, T::Path, 1.5f},
        {"chevron-right", &ThemeIcons::ChevronRight, 10, 12, T::Path, 1.5f},
        {"chevron-down", &ThemeIcons::ChevronDown, 12, 10, T::Path, 1.5f},
        {"close", &ThemeIcons::Close, 12, 12, T::Path, 1.5f},
        {"plus", &ThemeIcons::Plus, 12, 12, T::Path, 1.5f},
        {"minus", &ThemeIcons::Minus, 12, 12, T::Path, 1.5f},
        {"radio-mark-square", &ThemeIcons::RadioMarkSquare, 8, 8, T::Rect, 0.0f},
        {"radio-mark-round", &ThemeIcons::RadioMarkRound, 8, 8, T::Circle, 0.0f},
    };
    for (uint32_t i = 0; i < kThemeIconCount; ++i)
    {
        const Expected& e = icons[i];
        SCOPED_TRACE(e.name);
        // Ties the name table's order to the enum, before the lookup by name is tried.
        EXPECT_EQ(core::StringView(ThemeIconFromName::kNames[i].name), core::StringView(Sv(e.name)));
        const core::Optional<ThemeIcon> icon = ThemeIconFromName(Sv(e.name));
        ASSERT_TRUE(icon);
        EXPECT_EQ(uint32_t(*icon), i);
        EXPECT_EQ(ThemeIconSet::Svg(*icon), e.text());

        core::Result<vg::svg::SVGDocument> doc = vg::svg::SVGLoader::Load(e.text());
        ASSERT_TRUE(doc.HasValue());
        EXPECT_EQ(doc.Value().width, e.width);
        EXPECT_EQ(doc.Value().height, e.height);
        // Fatal, because the single element is read right after. An icon made of several shapes
        // would fail here.
        ASSERT_EQ(doc.Value().elements.Size(), 1u);
        const vg::svg::SVGElement& element = doc.Value().elements[0];
        EXPECT_EQ(element.type, e.type);
        ASSERT_TRUE(element.path);
        // An icon is either stroked or filled, never both; a stroke width of 0 in the table
        // selects the filled branch. Both kinds are drawn in white.
        if (e.strokeWidth > 0.0f)
        {
            EXPECT_FALSE(element.fill);
            ASSERT_TRUE(element.stroke);
            EXPECT_TRUE(SameColor(*element.stroke, kWhite));
            EXPECT_EQ(element.strokeWidth, e.strokeWidth);
        }
        else
        {
            EXPECT_FALSE(element.stroke);
            ASSERT_TRUE(element.fill);
            EXPECT_TRUE(SameColor(*element.fill, kWhite));
        }
    }
    // Names must match in full and in letter case, as with the function registry.
    EXPECT_FALSE(ThemeIconFromName(u8"Checkmark"));
    EXPECT_FALSE(ThemeIconFromName(u8"check"));
    // The ten icons are 0 to 9, so 10 is the first value past the end and 255 one far beyond it.
    // Both must give empty text and not read outside the table.
    EXPECT_TRUE(ThemeIconSet::Svg(ThemeIcon(10)).IsEmpty());
    EXPECT_TRUE(ThemeIconSet::Svg(ThemeIcon(255)).IsEmpty());
}

TEST(UiThemeIcons, SharingFollowsInitialisation)
{
    ThemeIconSet& icons = ThemeIconSet::Get();
    // Forces the uninitialised state, whatever an earlier test did to the global set.
    icons.Shutdown();
    const core::Color tint{0.2f, 0.4f, 0.6f, 1.0f};

    // Uninitialised: fresh vector drawables, nothing cached or bakeable.
    core::RefPtr<Drawable> a = ThemeIconSet::Acquire(ThemeIcon::Checkmark);
    core::RefPtr<Drawable> b = ThemeIconSet::Acquire(ThemeIcon::Checkmark);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(a->GetType(), &SVGDrawable::StaticType());
    core::RefPtr<Drawable> t = ThemeIconSet::Acquire(ThemeIcon::Plus, tint);
    ASSERT_TRUE(As<SVGDrawable>(t.Get()));
    EXPECT_TRUE(SameColor(*As<SVGDrawable>(t.Get())->tint, tint));
    // `t` is still held during this comparison, so the new drawable cannot end up at the same
    // address by reuse.
    EXPECT_NE(ThemeIconSet::Acquire(ThemeIcon::Plus, tint).Get(), t.Get());
    EXPECT_TRUE(icons.TintedGlyphs().IsEmpty());
    core::Array<BakedSVGDrawable*> bakeable;
    icons.CollectBakeable(bakeable);
    EXPECT_TRUE(bakeable.IsEmpty());

    icons.Initialize();
    EXPECT_TRUE(icons.IsInitialized());
    core::RefPtr<Drawable> shared = ThemeIconSet::Acquire(ThemeIcon::Checkmark);
    EXPECT_EQ(shared.Get(), ThemeIconSet::Acquire(ThemeIcon::Checkmark).Get());
    // Once initialised, Acquire hands out the bakeable type where it made plain SVG drawables
    // before.
    EXPECT_EQ(shared->GetType(), &BakedSVGDrawable::StaticType());
    icons.Initialize(); // again: the same glyphs
    EXPECT_EQ(shared.Get(), ThemeIconSet::Acquire(ThemeIcon::Checkmark).Get());

    // Tinted: one glyph per (icon, tint); an alpha-only difference is another tint.
    core::RefPtr<Drawable> first = ThemeIconSet::Acquire(ThemeIcon::Close, tint);
    EXPECT_EQ(icons.TintedGlyphs().Size(), 1u);
    EXPECT_EQ(ThemeIconSet::Acquire(ThemeIcon::Close, tint).Get(), first.Get());
    EXPECT_EQ(icons.TintedGlyphs().Size(), 1u);
    core::Color faded = tint;
    faded.a = 0.5f;
    EXPECT_NE(ThemeIconSet::Acquire(ThemeIcon::Close, faded).Get(), first.Get());
    // Same tint, other icon: the key is the pair. That makes three entries so far: Close with
    // `tint`, Close with `faded`, Minus with `tint`.
    EXPECT_NE(ThemeIconSet::Acquire(ThemeIcon::Minus, tint).Get(), first.Get());
    EXPECT_EQ(icons.TintedGlyphs().Size(), 3u);
    EXPECT_EQ(first->GetType(), &BakedSVGDrawable::StaticType());
    EXPECT_NE(first.Get(), ThemeIconSet::Acquire(ThemeIcon::Close).Get()) << "the untinted glyph is its own";

    // An icon value past the ten has no text: nothing to draw, and nothing cached.
    EXPECT_EQ(ThemeIconSet::Acquire(ThemeIcon(10)), nullptr);
    EXPECT_EQ(ThemeIconSet::Acquire(ThemeIcon(10), tint), nullptr);
    EXPECT_EQ(icons.TintedGlyphs().Size(), 3u);

    // The baker sees the ten glyphs, then the tinted ones; clearing drops every variant.
    icons.CollectBakeable(bakeable);
    // Ten built-in glyphs plus three tinted ones. Index 0 is the checkmark, the first icon, and
    // index 10 is the earliest tinted glyph, so tinted ones are listed in the order they were
    // made.
    ASSERT_EQ(bakeable.Size(), 13u);
    EXPECT_EQ(bakeable[0], shared.Get());
    EXPECT_EQ(bakeable[10], first.Get());
    // A single white pixel is enough, because the test asks only whether variants are present and
    // does not draw from them.
    uint8_t pixel[4] = {255, 255, 255, 255};
    image::ImageDataRef atlas(1, 1, image::PixelFormat::RGBA8, pixel, sizeof(pixel));
    // Gives each glyph a variant first, so that the check after clearing has something to lose.
    // Tinted glyphs are included, as clearing must reach them too.
    for (BakedSVGDrawable* glyph : bakeable)
    {
        core::Array<BakedSVGDrawable::BakedVariant> variants;
        variants.PushBack({&atlas, {0, 0, 1, 1}, 16.0f});
        glyph->SetBakedVariants(variants);
    }
    icons.ClearBakedVariants();
    for (BakedSVGDrawable* glyph : bakeable)
        EXPECT_FALSE(glyph->HasBakedVariants());

    // Glyphs held elsewhere (here by a sheet) outlive the set's references and still draw.
    SheetProbe probe;
    // The hex digits work out to 0x33 / 255 = 0.2, 0x66 / 255 = 0.4 and 0x99 / 255 = 0.6. The
    // probe's sheet holds this glyph through the shutdown below.
    Drawable* held = probe.Background("svg(close, tint=#336699)");
    ASSERT_TRUE(held);
    icons.Shutdown();
    EXPECT_FALSE(icons.IsInitialized());
    EXPECT_TRUE(icons.TintedGlyphs().IsEmpty());
    // The array holds raw pointers, and after the shutdown some of those glyphs may have no owner
    // left, so it is emptied before being filled again.
    bakeable.Clear();
    icons.CollectBakeable(bakeable);
    EXPECT_TRUE(bakeable.IsEmpty());
    EXPECT_FALSE(DrawnBatch(*held, {0, 0, 24, 24}).vertices.IsEmpty());
    EXPECT_FALSE(DrawnBatch(*shared, {0, 0, 24, 24}).vertices.IsEmpty());
    // Back to the uninitialised behaviour: a fresh drawable, although the old shared one is still
    // alive.
    EXPECT_NE(ThemeIconSet::Acquire(ThemeIcon::Checkmark).Get(), shared.Get());
}

// Tints come from content, so the shared list is capped; later tints are still served, unshared.
TEST(UiThemeIcons, TintedGlyphsShareAtMostTheCap)
{
    ThemeIconSet& icons = ThemeIconSet::Get();
    icons.Initialize();
    std::vector<core::RefPtr<Drawable>> glyphs;
    std::vector<core::Color> tints;
    // 300 distinct tints, 44 more than the cap: red climbs from 0 to 1 while blue falls from 1 to
    // 0. Each glyph is held in `glyphs`, so an unshared one stays alive and its address cannot be
    // reused before the second pass.
    for (int i = 0; i < 300; ++i)
    {
        tints.push_back({float(i) / 299.0f, 0.5f, 1.0f - float(i) / 299.0f, 1.0f});
        glyphs.push_back(ThemeIconSet::Acquire(ThemeIcon::Checkmark, tints.back()));
        ASSERT_TRUE(glyphs.back());
    }
    // The list stops growing at the cap, yet the assertion in the loop shows that the requests
    // past it still got a glyph.
    EXPECT_EQ(icons.TintedGlyphs().Size(), ThemeIconSet::kMaxSharedTints);
    EXPECT_EQ(ThemeIconSet::kMaxSharedTints, 256u);
    for (int i = 0; i < 300; ++i)
    {
        SCOPED_TRACE(i);
        const vg::VGBatch batch = DrawnBatch(*glyphs[size_t(i)], {0, 0, 32, 32});
        ASSERT_FALSE(batch.vertices.IsEmpty());
        // Anti-aliasing fringes fade the alpha; the colour is the tint everywhere.
        const core::Color tint = tints[size_t(i)];
        for (uint64_t v = 0; v < batch.vertices.Size(); ++v)
        {
            const core::Color c = batch.vertices[v].color;
            ASSERT_TRUE(c.r == tint.r && c.g == tint.g && c.b == tint.b && c.a <= tint.a) << v;
        }
        // Asking again tells shared from unshared: tints 0 to 255 return the same object, while
        // 256 to 299 get a new one on each request.
        const bool shared = ThemeIconSet::Acquire(ThemeIcon::Checkmark, tints[size_t(i)]).Get() == glyphs[size_t(i)].Get();
        EXPECT_EQ(shared, i < 256);
    }
    // The second round of requests must not have pushed the list past the cap either.
    EXPECT_EQ(icons.TintedGlyphs().Size(), ThemeIconSet::kMaxSharedTints);

    // A NaN channel never matches, so NaN tints are the quickest way to the cap; they stay under it.
    icons.Shutdown();
    icons.Initialize();
    // NaN compares unequal to itself, so each of the 300 requests looks like a new tint: 256 get
    // stored and the other 44 are served without being kept.
    const core::Color nan{std::nanf(""), 0, 0, 1};
    for (int i = 0; i < 300; ++i)
        ThemeIconSet::Acquire(ThemeIcon::Minus, nan);
    EXPECT_EQ(icons.TintedGlyphs().Size(), ThemeIconSet::kMaxSharedTints);
    icons.Shutdown();
}

} // namespace
} // namespace foundation::ui
