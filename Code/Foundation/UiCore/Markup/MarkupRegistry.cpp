/*
 * Keeps the tables that turn markup names into views and setters, and the parsers that turn
 * attribute text into values. Registration fills two hash maps held as function statics;
 * CreateView and SetProperty look names up there, so a name used before its registration is simply
 * not found. ApplyLayoutAttribute needs no table: it compares names in a fixed chain and writes to
 * the layout it is given. Several parsers report unreadable text as an empty optional, which lets
 * callers keep the old setting, but flags, thicknesses, corner radii, gravity and size rules yield
 * a value for whatever text they get.
 */
#include "Foundation/UiCore/Markup/MarkupRegistry.h"

#include "Foundation/UiCore/Sss/StyleValueParser.h"
#include "Foundation/UiCore/View.h"

#include <cstring>

namespace foundation::ui {

namespace {

// XML allows this control character in no name, so it keeps pairs apart that would otherwise join
// to the same text, such as ("ab", "c") and ("a", "bc").
constexpr char8_t kKeySeparator = 0x1F;

// Compares single bytes. This works on UTF-8 because the bytes of a multi-byte character are all
// 0x80 or above and match none of these four.
bool IsMarkupBlank(char8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct GravityName
{
    const char8_t* name;
    // The low four bits place the view horizontally, the high four vertically.
    uint32_t bits;
};

// The combined names are unions of the single ones: "TopLeft" is 0x10 | 0x01 = 0x11, so it equals
// "Top|Left", and "Center" is 0x04 | 0x40 = 0x44. Comparison is exact, so "left" is not found.
constexpr GravityName kGravityNames[] = {
    {u8"Left", 0x01},     {u8"Right", 0x02},      {u8"CenterH", 0x04},  {u8"FillH", 0x08},
    {u8"Top", 0x10},      {u8"Bottom", 0x20},     {u8"CenterV", 0x40},  {u8"FillV", 0x80},
    {u8"Center", 0x44},   {u8"Fill", 0x88},       {u8"TopLeft", 0x11},  {u8"TopRight", 0x12},
    {u8"BottomLeft", 0x21}, {u8"BottomRight", 0x22},
};

// This list, kLayoutAttributeCount and the chain in ApplyLayoutAttribute have to change together.
// Too many names for the count do not compile, while too few leave empty entries at the end that
// CollectAttributeNames would report.
constexpr core::StringView kLayoutNames[MarkupRegistry::kLayoutAttributeCount] = {
    u8"width",      u8"height",     u8"margin",    u8"flex-grow",  u8"flex-shrink", u8"align-self",
    u8"gravity",    u8"dock",       u8"left",      u8"top",        u8"right",       u8"bottom",
    u8"position",   u8"z-index",    u8"min-width", u8"min-height", u8"max-width",   u8"max-height",
    u8"flex-basis", u8"grid-row",   u8"grid-column", u8"grid-row-span", u8"grid-column-span",
};

// Calls `piece` with each non-empty, stripped piece of `text` between `separator` bytes; stops
// early when it returns false.
template <typename Piece>
void ForEachPiece(core::StringView text, char8_t separator, Piece&& piece)
{
    uint64_t start = 0;
    // Goes one step past the end so that the last piece is closed without a trailing separator.
    // For "Left| Top" with '|', i = 4 yields "Left" and i = 9 yields " Top", stripped to "Top".
    for (uint64_t i = 0; i <= text.Size(); ++i)
    {
        // The bounds test comes first, so the byte past the end is not read.
        if (i < text.Size() && text[i] != separator)
            continue;
        const core::StringView part = MarkupRegistry::Strip(text.SubStr(start, i - start));
        start = i + 1;
        // An empty piece is passed over; only a false from the callback ends the walk.
        if (!part.IsEmpty() && !piece(part))
            return;
    }
}

// Sets the field only when the text reads, so a bad value neither declares the field nor disturbs
// an earlier declaration.
void DeclareLength(Declared<Unit>& field, core::StringView value) noexcept
{
    if (const core::Optional<Unit> length = StyleValueParser::ParseLengthText(value))
        field.Set(*length);
}

void DeclareNumber(Declared<float>& field, core::StringView value) noexcept
{
    if (const core::Optional<float> number = MarkupRegistry::PF(value))
        field.Set(*number);
}

// The target is a plain integer with no declared state, so after a bad value it simply keeps the
// number it had.
void SetInteger(int32_t& field, core::StringView value) noexcept
{
    if (const core::Optional<int32_t> number = MarkupRegistry::ParseInt32(value))
        field = *number;
}

} // namespace

// ---------------------------------------------------------------- tables

core::HashMap<core::String, ViewFactory>& MarkupRegistry::ViewFactories()
{
    // A function static is constructed on first use, so registrations run during another module's
    // static initialisation still find a live table. The language makes that construction
    // thread-safe, but not later access to the contents.
    static core::HashMap<core::String, ViewFactory> s_factories(core::DefaultAllocator());
    return s_factories;
}

core::HashMap<core::String, PropertySetter>& MarkupRegistry::ViewProps()
{
    static core::HashMap<core::String, PropertySetter> s_props(core::DefaultAllocator());
    return s_props;
}

core::Mutex& MarkupRegistry::RegistrationLock()
{
    static core::Mutex s_lock;
    return s_lock;
}

bool& MarkupRegistry::BuiltinsRegisteredFlag()
{
    // Returned by reference so that MarkupLoader::Initialize can both test and set it, which it
    // does while holding RegistrationLock.
    static bool s_registered = false;
    return s_registered;
}

void MarkupRegistry::RegisterView(core::StringView name, ViewFactory factory)
{
    ViewFactories().InsertOrAssign(core::String(name), factory);
}

void MarkupRegistry::RegisterProperty(core::StringView element, core::StringView attribute, PropertySetter setter)
{
    ViewProps().InsertOrAssign(Key(element, attribute), setter);
}

core::String MarkupRegistry::Key(core::StringView element, core::StringView attribute)
{
    core::String key;
    // Reserves the exact size: "Label" and "text" need 5 + 1 + 4 = 10 bytes.
    key.Reserve(element.Size() + 1 + attribute.Size());
    key.Append(element);
    key.PushBack(kKeySeparator);
    key.Append(attribute);
    return key;
}

core::RefPtr<View> MarkupRegistry::CreateView(core::StringView name, core::IAllocator& allocator)
{
    const ViewFactory* factory = ViewFactories().Find(core::String(name));
    // A null factory stored under the name counts as none here, although IsRegistered still
    // answers true for it.
    return factory && *factory ? (*factory)(allocator) : core::RefPtr<View>();
}

bool MarkupRegistry::SetProperty(core::StringView element, View* view, core::StringView attribute,
                                 core::StringView value)
{
    // Looks up the exact pair only. A setter registered for one element does not serve another,
    // even if their view classes are related.
    const PropertySetter* setter = ViewProps().Find(Key(element, attribute));
    if (!setter || !*setter)
        return false;
    // The setter refuses a view of another class by itself; for the caller the attribute is known
    // all the same (nothing it does depends on whether the view took it).
    (*setter)(view, value);
    return true;
}

bool MarkupRegistry::IsRegistered(core::StringView name) { return ViewFactories().Contains(core::String(name)); }

void MarkupRegistry::CollectElementNames(core::Array<core::String>& out)
{
    out.Clear();
    for (const auto& entry : ViewFactories())
        out.PushBack(entry.key);
}

void MarkupRegistry::CollectAttributeNames(core::StringView element, core::Array<core::String>& out)
{
    out.Clear();
    // Appends a name unless it is already present. The linear search keeps the table order and
    // suits short lists.
    const auto append = [&out](core::StringView name) {
        for (const core::String& present : out)
            if (present.GetView() == name)
                return;
        out.PushBack(core::String(name));
    };
    for (const auto& entry : ViewProps())
    {
        const core::StringView key = entry.key.GetView();
        // An empty key is kept away from memchr, which must not be given a null pointer even with
        // a length of 0.
        const void* found = key.IsEmpty() ? nullptr : std::memchr(key.Data(), kKeySeparator, key.Size());
        if (!found)
            continue;
        // Splits the key at the separator. For "Label", 0x1F, "text" this is 5: the element is
        // bytes 0 to 4, and the attribute starts at 6 with 10 - 5 - 1 = 4 bytes.
        const uint64_t at = uint64_t(static_cast<const char8_t*>(found) - key.Data());
        if (key.SubStr(0, at) == element)
            append(key.SubStr(at + 1, key.Size() - at - 1));
    }
    // Added last, so an element's own attribute that shares a layout name keeps its earlier place
    // and is not listed twice.
    for (const core::StringView name : LayoutAttributeNames())
        append(name);
}

// ---------------------------------------------------------------- value forms

core::StringView MarkupRegistry::Strip(core::StringView text) noexcept
{
    uint64_t begin = 0;
    uint64_t end = text.Size();
    while (begin < end && IsMarkupBlank(text[begin]))
        ++begin;
    // Bounded by `begin`, so text made only of blanks ends as an empty view instead of running
    // past its start.
    while (end > begin && IsMarkupBlank(text[end - 1]))
        --end;
    return text.SubStr(begin, end - begin);
}

core::Optional<float> MarkupRegistry::PF(core::StringView text) noexcept
{
    const core::StringView number = Strip(text);
    double value = 0.0;
    // Parsed as a double and narrowed to float only on return. Zero is a valid result; failure
    // shows only as an empty optional.
    if (number.IsEmpty() || !core::detail::FloatFromChars(number.begin(), number.end(), value))
        return {};
    return float(value);
}

// Does not strip, and has no "did not read" result: "True", "1" and " true" are all false. A flag
// attribute with such a value is therefore switched off rather than left alone.
bool MarkupRegistry::PB(core::StringView text) noexcept { return text == u8"true"; }

core::Optional<int32_t> MarkupRegistry::ParseInt32(core::StringView text) noexcept
{
    // Read as 64 bits first so that the range can be checked before narrowing: 3000000000 gives no
    // value instead of wrapping to a negative number.
    const core::Optional<int64_t> value = core::ParseInt(text);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return {};
    return int32_t(*value);
}

int MarkupRegistry::ParseNumbers(core::StringView text, float (&out)[4]) noexcept
{
    int count = 0;
    ForEachPiece(text, ' ', [&](core::StringView piece) {
        // Only readable pieces advance the count: "4 px 8" stores 4 and 8 and returns 2.
        if (const core::Optional<float> number = PF(piece))
            out[count++] = *number;
        // Stops the walk after the fourth number, which keeps the next write inside `out`. Further
        // numbers in the text are ignored.
        return count < 4;
    });
    return count;
}

Thickness MarkupRegistry::ParseThickness(core::StringView text) noexcept
{
    // Zeroed because ParseNumbers leaves the slots past its count untouched.
    float numbers[4] = {};
    const int count = ParseNumbers(text, numbers);
    return StyleValueParser::ParseThickness(numbers, count);
}

vg::CornerRadii MarkupRegistry::ParseCornerRadii(core::StringView text) noexcept
{
    float numbers[4] = {};
    const int count = ParseNumbers(text, numbers);
    // "1 2 3" has three numbers and so gives radius 1 at each corner. "1 2 3 4 5" still counts as
    // four, since reading stops there.
    if (count == 4)
        return vg::CornerRadii(numbers[0], numbers[1], numbers[2], numbers[3]);
    return vg::CornerRadii(count > 0 ? numbers[0] : 0.0f);
}

core::Optional<int32_t> MarkupRegistry::ParseAlign(core::StringView text) noexcept
{
    // The position in this list is the result, and ApplyLayoutAttribute casts it straight to
    // AlignSelf. Reordering or inserting words changes what existing markup means, and the loop
    // bound has to follow the length.
    const char8_t* const words[] = {u8"start", u8"end", u8"center", u8"stretch", u8"baseline"};
    for (int32_t i = 0; i < 5; ++i)
        if (text == words[i])
            return i;
    return {};
}

core::Optional<int32_t> MarkupRegistry::ParseDock(core::StringView text) noexcept
{
    // The index is stored unchanged as the layout's dock value, so the order here is part of the
    // contract with whoever reads that field.
    const char8_t* const words[] = {u8"left", u8"top", u8"right", u8"bottom", u8"fill"};
    for (int32_t i = 0; i < 5; ++i)
        if (text == words[i])
            return i;
    return {};
}

uint32_t MarkupRegistry::ParseGravity(core::StringView text, core::Array<core::String>* unknown)
{
    uint32_t bits = 0;
    ForEachPiece(text, '|', [&](core::StringView piece) {
        for (const GravityName& known : kGravityNames)
            if (piece == known.name)
            {
                // Names accumulate without a check for conflicts: "Left|Right" gives 0x01 | 0x02 =
                // 0x03.
                bits |= known.bits;
                return true;
            }
        // An unknown word does not stop the parse. "Left|foo|Top" yields 0x11 and reports "foo".
        if (unknown)
            unknown->PushBack(core::String(piece));
        return true;
    });
    return bits;
}

SizeSpec MarkupRegistry::ParseSizeSpec(core::StringView text) noexcept
{
    // The untouched default is the answer for "wrap" and for text that is neither a keyword nor a
    // length.
    SizeSpec spec;
    if (text == u8"match")
        spec.mode = SizeMode::Fill;
    else if (text != u8"wrap")
        if (const core::Optional<Unit> length = StyleValueParser::ParseLengthText(text))
        {
            spec.mode = SizeMode::Length;
            spec.length = *length;
        }
    return spec;
}

// ---------------------------------------------------------------- layout attributes

core::Span<const core::StringView> MarkupRegistry::LayoutAttributeNames() noexcept
{
    // The span points at a constant table with static lifetime, so callers may keep it.
    return core::Span<const core::StringView>(kLayoutNames, kLayoutAttributeCount);
}

bool MarkupRegistry::ApplyLayoutAttribute(LayoutStyle& layout, core::StringView name, core::StringView value)
{
    // Width, height and margin are declared even when the text does not read, because their
    // parsers fall back to a value. The number and length fields below are set only on success.
    if (name == u8"width")
        layout.width.Set(ParseSizeSpec(value));
    else if (name == u8"height")
        layout.height.Set(ParseSizeSpec(value));
    else if (name == u8"margin")
        layout.margin.Set(ParseThickness(value));
    else if (name == u8"flex-grow")
        DeclareNumber(layout.flexGrow, value);
    else if (name == u8"flex-shrink")
        DeclareNumber(layout.flexShrink, value);
    else if (name == u8"align-self")
    {
        const core::Optional<int32_t> align = ParseAlign(value);
        // An unreadable word clears any earlier align-self, whereas "dock" just below keeps its
        // old value.
        layout.alignSelf = align ? core::Optional<AlignSelf>(AlignSelf(*align)) : core::Optional<AlignSelf>();
    }
    else if (name == u8"gravity")
        layout.gravity = int32_t(ParseGravity(value, nullptr));
    else if (name == u8"dock")
    {
        if (const core::Optional<int32_t> dock = ParseDock(value))
            layout.dock = *dock;
    }
    else if (name == u8"left")
        DeclareNumber(layout.left, value);
    else if (name == u8"top")
        DeclareNumber(layout.top, value);
    else if (name == u8"right")
        DeclareNumber(layout.right, value);
    else if (name == u8"bottom")
        DeclareNumber(layout.bottom, value);
    else if (name == u8"position")
    {
        // Any other word leaves the position undeclared or as it was, yet the name still counts as
        // handled.
        if (value == u8"absolute")
            layout.absolute.Set(true);
        else if (value == u8"static")
            layout.absolute.Set(false);
    }
    else if (name == u8"z-index")
    {
        if (const core::Optional<int32_t> z = ParseInt32(value))
            layout.zIndex.Set(*z);
    }
    else if (name == u8"min-width")
        DeclareLength(layout.minWidth, value);
    else if (name == u8"min-height")
        DeclareLength(layout.minHeight, value);
    else if (name == u8"max-width")
        DeclareLength(layout.maxWidth, value);
    else if (name == u8"max-height")
        DeclareLength(layout.maxHeight, value);
    else if (name == u8"flex-basis")
        DeclareLength(layout.flexBasis, value);
    else if (name == u8"grid-row")
        SetInteger(layout.gridRow, value);
    else if (name == u8"grid-column")
        SetInteger(layout.gridColumn, value);
    else if (name == u8"grid-row-span")
        SetInteger(layout.gridRowSpan, value);
    else if (name == u8"grid-column-span")
        SetInteger(layout.gridColumnSpan, value);
    else
        return false;
    // Reached by each branch that recognised the name, which tells the loader not to look for an
    // element setter.
    return true;
}

// ---------------------------------------------------------------- string helpers

bool MarkupRegistry::EndsWith(core::StringView text, core::StringView suffix) noexcept
{
    // The size test has to come first: the sizes are unsigned, and with a longer suffix the
    // subtraction would wrap to a huge offset.
    return suffix.Size() <= text.Size() && text.SubStr(text.Size() - suffix.Size(), suffix.Size()) == suffix;
}

core::StringView MarkupRegistry::Chop(core::StringView text, uint64_t n) noexcept
{
    // The test keeps the unsigned subtraction from wrapping. Chopping 2 from "12px" leaves "12";
    // chopping 5 gives an empty view.
    return n > text.Size() ? core::StringView(text.Data(), 0) : text.SubStr(0, text.Size() - n);
}

} // namespace foundation::ui
