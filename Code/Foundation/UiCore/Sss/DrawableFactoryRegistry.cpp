/*
 * Turns the drawable functions a style sheet can write, such as rounded-rect(...) or layer(...),
 * into Drawable objects by way of a process-wide map from name to factory. RegisterBuiltins fills
 * the map and has to run before Get can find a built-in. The parser's ParseDrawableValue looks the
 * name up, calls the factory at the first argument and takes the closing parenthesis itself. The
 * state-list, layer and inset factories call ParseDrawableValue again for nested values, so they
 * recurse through the parser, which counts the depth. Arguments come straight off the parser's
 * tokens, so the order of the reads matters.
 */
#include "Foundation/UiCore/Sss/DrawableFactoryRegistry.h"

#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/Style/Palette.h"
#include "Foundation/UiCore/Style/ThemeIcons.h"
#include "Foundation/UiCore/SvgDrawable.h"

namespace foundation::ui {

namespace {

// Stands in when the sheet gives no tint, for the image drawables whose constructors take a plain
// colour and not an optional one.
constexpr core::Color kNoTint{1.0f, 1.0f, 1.0f, 1.0f};

// Every function ends here: the sheet keeps what was made alive as long as it lives.
core::RefPtr<Drawable> Owned(StyleSheet& sheet, core::RefPtr<Drawable> drawable)
{
    // The sheet gets its own reference and the caller another, so a nested drawable can also be
    // handed on to its parent.
    sheet.OwnDrawable(drawable);
    return drawable;
}

// A slice inset in whole pixels. The numbers are the sheet's, so a negative or huge one is held
// to what the unsigned field can take instead of converting out of range.
uint32_t SliceInset(float v) noexcept
{
    constexpr float kLargest = 4294967040.0f; // the largest float below 2^32
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0.
    if (!(v > 0.0f))
        return 0;
    // 7.9 becomes 7 and 1e10 becomes 4294967040. The limit is not the largest uint32_t, since that
    // rounds up to 2^32 as a float and would be out of range when converted back.
    return v < kLargest ? uint32_t(v) : uint32_t(kLargest);
}

// ", tint = colour" or ", colour" after a name; no comma leaves the tint unset.
core::Optional<core::Color> ParseOptionalTint(SSSParser& parser)
{
    if (!parser.MatchComma())
        return {};
    // The keyword is optional, so its name and equals sign are dropped and both spellings meet at
    // the same colour read.
    if (parser.PeekKeywordArg() == u8"tint")
        parser.ConsumeKeywordArg();
    return parser.ParseColorArg();
}

core::RefPtr<Drawable> MakeColor(SSSParser& parser, StyleSheet& sheet)
{
    return Owned(sheet, core::MakeRef<ColorDrawable>(parser.Allocator(), parser.ParseColorArg()));
}

// Reads the fill first, then any number of comma-separated extras in any order. A bare value
// counts as the radius, so "red, 4, border = black, border-width = 1" gives radius 4 and a black
// border of width 1. If an extra is repeated, the last one wins.
core::RefPtr<Drawable> MakeRoundedRect(SSSParser& parser, StyleSheet& sheet)
{
    const core::Color fill = parser.ParseColorArg();
    vg::CornerRadii radii(0.0f);
    core::Color border{0.0f, 0.0f, 0.0f, 0.0f};
    float borderWidth = 0.0f;
    // Each pass has to consume a comma first, so the loop cannot spin on a token that no branch
    // reads.
    while (parser.MatchComma())
    {
        const core::StringView keyword = parser.PeekKeywordArg();
        if (keyword == u8"border-width")
        {
            parser.ConsumeKeywordArg();
            borderWidth = parser.ParseFloatValue();
        }
        else if (keyword == u8"border")
        {
            parser.ConsumeKeywordArg();
            border = parser.ParseColorArg();
        }
        else
        {
            if (keyword == u8"radius")
                parser.ConsumeKeywordArg();
            // Takes up to four numbers separated by spaces, not commas, because a comma here
            // starts the next extra.
            radii = parser.ParseCornerRadiiValue();
        }
    }
    return Owned(sheet, core::MakeRef<RoundedRectDrawable>(parser.Allocator(), fill, radii, border, borderWidth));
}

// Takes an optional direction and then two colours; the commas between them may be left out.
core::RefPtr<Drawable> MakeGradient(SSSParser& parser, StyleSheet& sheet)
{
    struct Named
    {
        const char8_t* name;
        GradientDirection direction;
    };
    static constexpr Named kDirections[] = {
        {u8"top-to-bottom", GradientDirection::TopToBottom},
        {u8"left-to-right", GradientDirection::LeftToRight},
        {u8"top-left-to-bottom-right", GradientDirection::TopLeftToBottomRight},
        {u8"top-right-to-bottom-left", GradientDirection::TopRightToBottomLeft},
    };
    GradientDirection direction = GradientDirection::TopToBottom;
    // Only peeked at, because the first argument may already be a colour. A word that matches no
    // direction stays unread for ParseColorArg, and the direction stays top to bottom.
    const core::StringView ident = parser.PeekIdent();
    for (const Named& named : kDirections)
        if (ident == named.name)
        {
            direction = named.direction;
            parser.ConsumeIdent();
            parser.MatchComma();
            break;
        }
    const core::Color first = parser.ParseColorArg();
    parser.MatchComma();
    const core::Color second = parser.ParseColorArg();
    return Owned(sheet, core::MakeRef<GradientDrawable>(parser.Allocator(), first, second, direction));
}

// Reads "name = drawable" pairs until a pair lacks its name and equals sign or no comma follows.
// Each value may itself be a drawable function or a plain colour.
core::RefPtr<Drawable> MakeStateList(SSSParser& parser, StyleSheet& sheet)
{
    core::RefPtr<StateListDrawable> list = core::MakeRef<StateListDrawable>(parser.Allocator());
    if (!list)
        return nullptr;
    for (;;)
    {
        const core::StringView name = parser.PeekKeywordArg();
        if (name.IsEmpty())
            break;
        parser.ConsumeKeywordArg();
        // An entry that reads as nothing is left out of the list, but a comma after it still leads
        // on to the next pair.
        if (core::RefPtr<Drawable> entry = parser.ParseDrawableValue(sheet))
            list->Set(detail::ParseStateName(name), static_cast<core::RefPtr<Drawable>&&>(entry));
        if (!parser.MatchComma())
            break;
    }
    return Owned(sheet, list);
}

core::RefPtr<Drawable> MakeStateColors(SSSParser& parser, StyleSheet& sheet)
{
    return Owned(sheet, Palette::CreateStateColors(parser.Allocator(), parser.ParseColorArg()));
}

// Takes one colour and an optional radius, with or without the "radius =" keyword, and leaves the
// making of the drawable to Palette. Without a radius the corners are 0.
core::RefPtr<Drawable> MakeStateRounded(SSSParser& parser, StyleSheet& sheet)
{
    const core::Color c = parser.ParseColorArg();
    vg::CornerRadii radii(0.0f);
    if (parser.MatchComma())
    {
        if (parser.PeekKeywordArg() == u8"radius")
            parser.ConsumeKeywordArg();
        radii = parser.ParseCornerRadiiValue();
    }
    return Owned(sheet, Palette::CreateStateRounded(parser.Allocator(), c, radii));
}

core::RefPtr<Drawable> MakeLayer(SSSParser& parser, StyleSheet& sheet)
{
    core::RefPtr<LayerDrawable> layers = core::MakeRef<LayerDrawable>(parser.Allocator());
    if (!layers)
        return nullptr;
    // Testing for the parenthesis first lets an empty list, or a comma just before the closing
    // parenthesis, end the loop without trying to read a layer.
    while (!parser.IsAtRParen())
    {
        // A layer that reads as nothing consumes nothing, so without a comma after it the
        // list ends there.
        if (core::RefPtr<Drawable> layer = parser.ParseDrawableValue(sheet))
            layers->AddLayer(static_cast<core::RefPtr<Drawable>&&>(layer), Thickness());
        if (!parser.MatchComma())
            break;
    }
    return Owned(sheet, layers);
}

// Reads the inner drawable and then up to four comma-separated distances. Reading stops at the
// first missing comma and the remaining sides stay 0, so a single 8 insets only the top.
core::RefPtr<Drawable> MakeInset(SSSParser& parser, StyleSheet& sheet)
{
    core::RefPtr<Drawable> inner = parser.ParseDrawableValue(sheet);
    float sides[4] = {}; // top, right, bottom, left
    for (float& side : sides)
    {
        if (!parser.MatchComma())
            break;
        side = parser.ParseFloatValue();
    }
    // The sheet's order starts at the top while Thickness is given the left side first, so the
    // values are rotated: 1, 2, 3, 4 is passed as 4, 1, 2, 3.
    return Owned(sheet, core::MakeRef<InsetDrawable>(parser.Allocator(), static_cast<core::RefPtr<Drawable>&&>(inner),
                                                     Thickness(sides[3], sides[0], sides[1], sides[2])));
}

// Text registered under the name wins over a built-in icon of the same name.
core::RefPtr<Drawable> MakeSvg(SSSParser& parser, StyleSheet& sheet)
{
    const core::StringView name = parser.ConsumeIdent();
    // Read before the name is looked up, so the tint's tokens are consumed even if the name is
    // unknown.
    const core::Optional<core::Color> tint = ParseOptionalTint(parser);
    core::RefPtr<Drawable> result;
    if (const core::Optional<core::StringView> text = parser.ResolveSvg(name))
        result = tint ? SVGDrawable::FromString(parser.Allocator(), *text, *tint)
                      : SVGDrawable::FromString(parser.Allocator(), *text);
    else if (const core::Optional<ThemeIcon> icon = ThemeIconFromName(name))
        result = tint ? ThemeIconSet::Acquire(*icon, *tint) : ThemeIconSet::Acquire(*icon);
    return Owned(sheet, static_cast<core::RefPtr<Drawable>&&>(result));
}

core::RefPtr<Drawable> MakeImage(SSSParser& parser, StyleSheet& sheet)
{
    const core::StringView name = parser.ConsumeIdent();
    core::Color tint = kNoTint;
    vg::CornerRadii radii(0.0f);
    while (parser.MatchComma())
    {
        const core::StringView keyword = parser.PeekKeywordArg();
        if (keyword == u8"radius")
        {
            parser.ConsumeKeywordArg();
            radii = parser.ParseCornerRadiiValue();
        }
        else
        {
            if (keyword == u8"tint")
                parser.ConsumeKeywordArg();
            tint = parser.ParseColorArg();
        }
    }
    // Looked up only after all arguments are read. Returning earlier for an unknown name would
    // leave the extras in front of the closing parenthesis that ParseDrawableValue expects next.
    image::ImageData const* picture = parser.ResolveImage(name);
    if (!picture)
        return nullptr;
    core::RefPtr<ImageDrawable> drawable = core::MakeRef<ImageDrawable>(parser.Allocator(), picture, tint);
    if (drawable)
        drawable->radii = radii;
    return Owned(sheet, drawable);
}

core::RefPtr<Drawable> MakeNineSlice(SSSParser& parser, StyleSheet& sheet)
{
    const core::StringView name = parser.ConsumeIdent();
    parser.MatchComma();
    float numbers[4] = {};
    int count = 0;
    // The insets are separated by spaces, as in "8 8 4 4", and a fifth number is left unread.
    while (count < 4 && parser.PeekIsNumber())
        numbers[count++] = parser.ParseFloatValue();
    image::NineSlice slice;
    // One number serves all four edges and four are passed on in the order written. With any other
    // count the slice stays as it was constructed.
    if (count == 1)
        slice.left = slice.top = slice.right = slice.bottom = SliceInset(numbers[0]);
    else if (count == 4)
        slice = {SliceInset(numbers[0]), SliceInset(numbers[1]), SliceInset(numbers[2]), SliceInset(numbers[3])};
    const core::Optional<core::Color> tint = ParseOptionalTint(parser);
    image::ImageData const* picture = parser.ResolveImage(name);
    if (!picture)
        return nullptr;
    return Owned(sheet, core::MakeRef<NineSliceDrawable>(parser.Allocator(), picture, slice, tint ? *tint : kNoTint));
}

} // namespace

core::HashMap<core::String, DrawableFactory>& detail::FactoryMap()
{
    // A function-local static is built when first asked for, so it is ready even for code that
    // runs during static initialisation, whatever the order of the translation units.
    static core::HashMap<core::String, DrawableFactory> map;
    return map;
}

core::Mutex& detail::DrawableRegistrationLock()
{
    static core::Mutex mutex;
    return mutex;
}

bool& detail::DrawableBuiltinsRegisteredFlag()
{
    static bool registered = false;
    return registered;
}

// Fills the map under the lock, so threads that arrive together cannot both insert. The lock is
// released by hand, so a return added between Lock and Unlock would leave it held and block the
// next caller.
void DrawableFactoryRegistry::RegisterBuiltins()
{
    core::Mutex& lock = detail::DrawableRegistrationLock();
    lock.Lock();
    if (!detail::DrawableBuiltinsRegisteredFlag())
    {
        detail::DrawableBuiltinsRegisteredFlag() = true;
        struct Builtin
        {
            const char8_t* name;
            DrawableFactory factory;
        };
        static constexpr Builtin kBuiltins[] = {
            {u8"color", &MakeColor},
            {u8"rounded-rect", &MakeRoundedRect},
            {u8"gradient", &MakeGradient},
            {u8"state-list", &MakeStateList},
            {u8"state-colors", &MakeStateColors},
            {u8"state-rounded", &MakeStateRounded},
            {u8"layer", &MakeLayer},
            {u8"inset", &MakeInset},
            {u8"svg", &MakeSvg},
            {u8"image", &MakeImage},
            {u8"nine-slice", &MakeNineSlice},
        };
        // InsertOrAssign lets a built-in replace a factory already stored under its name. One
        // stored after this call stays, because the flag keeps the loop from running again.
        for (const Builtin& builtin : kBuiltins)
            detail::FactoryMap().InsertOrAssign(core::String(builtin.name), builtin.factory);
    }
    lock.Unlock();
}

DrawableFactory DrawableFactoryRegistry::Get(core::StringView name)
{
    // The map is keyed by String, so the view is converted for the lookup. The function pointer is
    // copied out, so callers hold no pointer into the map.
    const DrawableFactory* found = detail::FactoryMap().Find(core::String(name));
    return found ? *found : nullptr;
}

} // namespace foundation::ui
