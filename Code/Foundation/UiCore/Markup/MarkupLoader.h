// MarkupLoader: turns UI markup (UTF-8 XML with one root element) into a tree of views. Each element
// names a view class of the markup registry; its attributes set common view settings, layout
// settings, an inline style and element properties; its child elements become child views (for
// groups) or the view's one content; its own text becomes its "text" attribute.
//
// Markup is game content, so it is outside input: unknown elements and attributes, refused or
// surplus children and elements nested deeper than kMaxDepth are dropped, never fatal; with a
// message list each drop adds one line, and markup that is not XML adds the parser's status and
// position. Values that do not read leave their setting and add nothing. The one thing logged is
// the refusal of a document past the element cap (a Warning naming the cap and the document).
//
// The views come from the caller's allocator, attached to no context and no parent; the XML
// document lives only during the load. Main thread; the registry must not change during a load.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::xml {
class XmlElement;
}

namespace foundation::ui {

class UIContext;
class View;

class MarkupLoader
{
public:
    MarkupLoader() = delete;

    // Element levels built below and including the element handed to BuildView; deeper elements
    // are dropped with their subtrees. Well inside the XML parser's own bound.
    static constexpr int kMaxDepth = 256;

    // Elements a document may hold, counted over the whole XML tree (dropped ones included): past
    // it the load fails before any view is built, so a document's size cannot decide how long a
    // start-up takes or how much memory it holds.
    static constexpr uint64_t kMaxElements = 65536;

    // Registers the built-in vocabulary once per process; later calls do nothing. Safe to call
    // from several threads at once.
    static void Initialize();

    // The root view of the markup, or null (not XML, no root, an unknown root, or "Include").
    // `messages`, when given, receives one line per problem in the order met and is never cleared.
    // `documentName` names the document in the cap's Warning (may be empty).
    static core::RefPtr<View> LoadFromString(core::IAllocator& allocator, core::StringView markup, UIContext* context,
                                             core::Array<core::String>* messages,
                                             core::StringView documentName = core::StringView());
    // Whether the element tree under `root` (itself included) holds more than `limit` elements;
    // walked without recursion, and stops counting at the first one past the limit.
    static bool ExceedsElements(const xml::XmlElement* root, uint64_t limit);
    // The view of one element with its whole subtree, or null when the element names no view.
    static core::RefPtr<View> BuildView(core::IAllocator& allocator, xml::XmlElement* element, UIContext* context,
                                        core::Array<core::String>* messages);
    // Every attribute of the element onto its view, in document order; `tag` is the element name.
    static void ApplyAttributes(xml::XmlElement* element, core::StringView tag, View* view, UIContext* context,
                                core::Array<core::String>* messages);
    // Appends the element's own text nodes, each stripped, joined by single spaces.
    static void GetTextContent(xml::XmlElement* element, core::String& out);
};

} // namespace foundation::ui
