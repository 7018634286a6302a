// MarkupRegistry: the process-wide vocabulary of UI markup. Element names map to view factories,
// (element, attribute) pairs to text setters; the registry also fixes how attribute texts read
// (numbers, flags, number lists, keywords, gravity names, size rules) and applies the 23 layout
// attributes every element accepts to a `LayoutStyle`. The markup loader (MarkupLoader.h) asks it
// to create each element's view and hands it every attribute the loader does not handle itself.
//
// The tables start empty; MarkupLoader::Initialize registers the built-in vocabulary once, and
// other modules add their elements through RegisterView and RegisterProperty. Registrations are
// never removed; a later one under the same name or key replaces the earlier. Names compare byte
// for byte, so case matters.
//
// Threads: only the built-in registration is serialised (RegistrationLock with the built-ins flag).
// Lookups and other registrations take no lock and must not overlap a registration elsewhere; in
// the player all of it happens on the main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Core/Threading/Mutex.h"
#include "Foundation/UiCore/LayoutTypes.h"
#include "Foundation/UiCore/Thickness.h"
#include "Foundation/Vg/Shapes.h"

#include <cstdint>

namespace foundation::ui {

class View;

// Makes a new view, attached to no context and no parent, with MakeRef over the allocator.
using ViewFactory = core::RefPtr<View> (*)(core::IAllocator&);
// Reads an attribute's text (UTF-8, as written) into the view. False when the view is null or not
// of the class the setter is for (nothing is changed then); true otherwise, also when the text did
// not read and the setting stayed as it was.
using PropertySetter = bool (*)(View*, core::StringView);

class MarkupRegistry
{
public:
    MarkupRegistry() = delete;

    // ---- registration and lookup ----
    static void RegisterView(core::StringView name, ViewFactory factory);
    static void RegisterProperty(core::StringView element, core::StringView attribute, PropertySetter setter);
    // The setter key: element, one byte 0x1F, attribute.
    static core::String Key(core::StringView element, core::StringView attribute);
    // Null when no factory is registered under the name.
    static core::RefPtr<View> CreateView(core::StringView name, core::IAllocator& allocator);
    // False when no setter is registered under (element, attribute); otherwise the setter is
    // called and the answer is true, whether or not it changed anything (a view of another class,
    // or null, is left as it was).
    static bool SetProperty(core::StringView element, View* view, core::StringView attribute,
                            core::StringView value);
    static bool IsRegistered(core::StringView name);
    // Empties `out` (keeping its capacity) and lists each registered element once, in table order.
    static void CollectElementNames(core::Array<core::String>& out);
    // Empties `out`, lists the element's own attributes (table order), then the layout attributes
    // in LayoutAttributeNames order, each name once. The loader's common attributes are not listed.
    static void CollectAttributeNames(core::StringView element, core::Array<core::String>& out);

    // The statics above: made on first use with the default allocator, destroyed at process exit.
    static core::HashMap<core::String, ViewFactory>& ViewFactories();
    static core::HashMap<core::String, PropertySetter>& ViewProps();
    static core::Mutex& RegistrationLock();
    static bool& BuiltinsRegisteredFlag();

    // Registers the built-in vocabulary, one control family after the other (MarkupBuiltins.cpp).
    // MarkupLoader::Initialize calls it once under the registration lock.
    static void RegisterBuiltinsBody();

    // ---- value forms (whitespace: space, tab, line feed, carriage return) ----
    // One decimal number, fixed or exponent notation, as a whole between optional whitespace,
    // rounded to float; a unit or any other trailing byte gives no value.
    static core::Optional<float> PF(core::StringView text) noexcept;
    // True only for exactly "true".
    static bool PB(core::StringView text) noexcept;
    // A decimal integer (the core ParseInt) that fits 32 signed bits; a larger one gives no value,
    // like any other text that does not read, rather than being cut to its low bits.
    static core::Optional<int32_t> ParseInt32(core::StringView text) noexcept;
    // Up to four numbers from the pieces between single spaces; pieces that are no number take no
    // slot. Returns the count stored.
    static int ParseNumbers(core::StringView text, float (&out)[4]) noexcept;
    // One number: every side; two: top and bottom, left and right; three: top, left and right,
    // bottom; four: top, right, bottom, left; none: 0 everywhere.
    static Thickness ParseThickness(core::StringView text) noexcept;
    // Four numbers in field order; one to three: the first everywhere; none: 0.
    static vg::CornerRadii ParseCornerRadii(core::StringView text) noexcept;
    // "start" 0, "end" 1, "center" 2, "stretch" 3, "baseline" 4.
    static core::Optional<int32_t> ParseAlign(core::StringView text) noexcept;
    // "left" 0, "top" 1, "right" 2, "bottom" 3, "fill" 4.
    static core::Optional<int32_t> ParseDock(core::StringView text) noexcept;
    // The union of the bits of the PascalCase names between "|"; each unknown name (stripped) is
    // appended to `unknown` when given.
    static uint32_t ParseGravity(core::StringView text, core::Array<core::String>* unknown);
    // "wrap": wrap the content; "match": match the parent; a length of the style-sheet language:
    // that fixed length; anything else: wrap the content.
    static SizeSpec ParseSizeSpec(core::StringView text) noexcept;

    // ---- layout attributes ----
    static constexpr uint64_t kLayoutAttributeCount = 23;
    // The 23 names in their fixed order.
    static core::Span<const core::StringView> LayoutAttributeNames() noexcept;
    // False when `name` is no layout attribute; true otherwise, whether or not the value read.
    static bool ApplyLayoutAttribute(LayoutStyle& layout, core::StringView name, core::StringView value);

    // ---- string helpers ----
    // An empty suffix always matches; a longer one never does.
    static bool EndsWith(core::StringView text, core::StringView suffix) noexcept;
    // Without the last `n` bytes; empty when `n` passes the length.
    static core::StringView Chop(core::StringView text, uint64_t n) noexcept;
    // Without whitespace at either end.
    static core::StringView Strip(core::StringView text) noexcept;
};

} // namespace foundation::ui
