// XmlDocument: the root of a tree (Nodes.h), its node factories and searches, and the parser
// that fills it from UTF-8 text (the grammar steps are private members, in Parser.cpp).
//
// The parser accepts an optional XML declaration, comments, processing instructions, elements
// with attributes, character data with the five predefined entities and numeric character
// references, and CDATA sections. It does not read document type declarations, user-defined
// entities or other encodings, and resolves no namespaces; a leading UTF-8 byte-order mark is
// skipped. It reports the first fault as an XmlParseStatus and the error line and column; there
// is no recovery and no message text.
//
// Ownership: the document owns every node linked below it; nodes its factories create come from
// the allocator given at construction. Nodes the parser creates come from an arena the document
// draws from that allocator: the arena lives while the document or any of its nodes does, so a
// parsed node removed from the tree, or moved to another tree, stays valid until it is destroyed. Threads: one document belongs to one thread at a time;
// different documents may be parsed on different threads at once.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Memory/Arena.h"
#include "Foundation/Xml/Nodes.h"

namespace foundation::xml {

struct XmlWriteSettings;
class XmlSerializer;
namespace detail {
class XmlReadSerializerContext;
}

struct XmlParseSettings
{
    // Whitespace-only text becomes a text node instead of being dropped.
    bool preserveWhitespace = false;
    // Comments are checked and consumed but make no node.
    bool ignoreComments = false;
    // Processing instructions are checked and consumed but make no node; "xml" is not refused.
    bool ignoreProcessingInstructions = false;

    static constexpr XmlParseSettings Default() noexcept { return {}; }
};

class XmlDocument final : public XmlNode
{
public:
    explicit XmlDocument(core::IAllocator& allocator = core::DefaultAllocator());
    ~XmlDocument() override;

    // Links like the base; a declaration becomes the declaration (replacing the pointer), an
    // element becomes the root element when there is none yet. Removing or clearing that node
    // through the base operations clears the pointer.
    void AppendChild(XmlNode* child) override;
    // The root element's inner text; nothing without a root.
    void GetInnerText(XmlString& out) const override;
    // The document text as WriteTo with default settings.
    void GetOuterXml(XmlString& out) const override;

    XmlDeclaration* Declaration() const noexcept { return m_declaration; }
    XmlElement* RootElement() const noexcept { return m_rootElement; }
    const XmlParseSettings& ParseSettings() const noexcept { return m_settings; }
    // 1-based position of the last parse failure (column in code points); both 1 otherwise.
    int32_t ErrorLine() const noexcept { return m_errorLine; }
    int32_t ErrorColumn() const noexcept { return m_errorColumn; }

    // Unattached nodes from the document's allocator; null when it gives no memory.
    XmlElement* CreateElement(XmlStringView tagName);
    XmlElement* CreateElement(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri);
    XmlAttribute* CreateAttribute(XmlStringView name);
    XmlAttribute* CreateAttribute(XmlStringView prefix, XmlStringView localName, XmlStringView namespaceUri);
    XmlText* CreateTextNode(XmlStringView text);
    XmlCData* CreateCDataSection(XmlStringView data);
    XmlComment* CreateComment(XmlStringView text);
    XmlProcessingInstruction* CreateProcessingInstruction(XmlStringView target, XmlStringView data);

    // The root (when its tag equals `name` or `name` is empty), then its matching descendants.
    void GetElementsByTagName(XmlStringView name, core::Array<XmlElement*>& out) const;
    // Pre-order from the root; an empty argument matches anything.
    void GetElementsByTagNameNS(XmlStringView namespaceUri, XmlStringView localName,
                                core::Array<XmlElement*>& out) const;
    // The first element in pre-order whose "id" attribute equals `id`; null when none.
    XmlElement* GetElementById(XmlStringView id) const;

    // Clears the document and parses `text`. 0 on success; otherwise the status, with the error
    // line and column set and the nodes appended before the fault left in place.
    XmlParseStatus Parse(XmlStringView text);
    XmlParseStatus Parse(XmlStringView text, const XmlParseSettings& settings);
    // For readers of serializer output (the XML serializer, scene streams). Parses like Parse
    // with whitespace preserved, except that whitespace-only text is kept only where it is its
    // element's only child. Serializer input keeps such text so that a string of
    // spaces reads back as written; beside other children it is layout, though: the writer puts
    // every child of such an element on a line of its own and would print that text again with
    // its own line breaks and tabs around it, so kept it would grow with every read and write of
    // an asset. Decided while parsing, so the layout never becomes nodes; comments and
    // instructions make nodes here (the defaults), since what follows a text decides its fate.
    XmlParseStatus ParseKeepingLoneWhitespace(XmlStringView text);

    // Appends the document text to `out`. A refused write (see XmlWriter) leaves `out` as it was.
    XmlWriteStatus WriteTo(XmlString& out) const;
    XmlWriteStatus WriteTo(XmlString& out, const XmlWriteSettings& settings) const;

private:
    friend class XmlNode;
    friend class XmlSerializer;
    friend class detail::XmlReadSerializerContext;

    // Called by the base when `child` leaves the child list (null: every child left), so that
    // neither pointer outlives its node.
    void ForgetChild(const XmlNode* child) noexcept;
    // Takes a node just linked as a child as the declaration or root element where it is one.
    void TakeTopLevel(XmlNode* child) noexcept;
    void NoteTreeChange() noexcept
    {
        if (m_parsedTree)
            m_parsedTree->changed = true;
    }
    // Destroys every child. A parsed tree nothing changed is let go of by counting its blocks back
    // to the arena, without visiting a node; a changed one is walked, and an arena that nodes
    // taken out of it still hold is left to them.
    void DropChildren();
    // The nodes of the parse about to start come from the arena through a fresh
    // detail::ParsedTreeAllocator (none when no memory was had: the nodes are then made as before).
    void BeginParsedTree();
    // Marks `node` as made by the parse under way.
    template <typename T>
    T* Parsed(T* node) noexcept
    {
        if (node && m_parsedTree)
            node->m_parsed = true;
        return node;
    }

    XmlParseStatus ParseDocument(XmlStringView& view);
    XmlParseStatus ParseDeclaration(XmlStringView& view);
    XmlParseStatus ParseMisc(XmlStringView& view);
    XmlParseStatus ParseMiscItem(XmlStringView& view, XmlNode* parent);
    XmlParseStatus ParseElement(XmlStringView& view, XmlNode* parent);
    // The start tag; `opened` is the element when content and an end tag follow, else null.
    XmlParseStatus ParseStartTag(XmlStringView& view, XmlNode* parent, XmlElement*& opened);
    XmlParseStatus ParseEndTag(XmlStringView& view, const XmlElement* element);
    XmlParseStatus ParseAttributes(XmlStringView& view, XmlElement* element);
    XmlParseStatus ParseContent(XmlStringView& view, XmlElement* element);
    XmlParseStatus ParseTextContent(XmlStringView& view, XmlNode* parent);
    // Whether a run of blanks before `rest` (the text after it) becomes a text node of `parent`.
    bool KeepsBlankText(const XmlNode* parent, XmlStringView rest) const noexcept;
    // Reads plain text that is all of `element`'s content, and its end tag, when that is what
    // follows the start tag; false (the view untouched) for any other content.
    bool ParseTextLeaf(XmlStringView& view, XmlElement* element);
    XmlParseStatus ParseCData(XmlStringView& view, XmlNode* parent);
    XmlParseStatus ParseComment(XmlStringView& view, XmlNode* parent);
    XmlParseStatus SkipComment(XmlStringView& view);
    XmlParseStatus ParseProcessingInstruction(XmlStringView& view, XmlNode* parent);
    XmlParseStatus SkipProcessingInstruction(XmlStringView& view);

    // Start tags with fewer attributes than this are checked for duplicates by a scan.
    static constexpr uint64_t kAttributeScanLimit = 16;
    bool IsDuplicateAttribute(const XmlElement* element, XmlStringView name);
    bool HasParsedAttribute(const XmlElement* element, XmlStringView name);
    void RecordErrorPosition(XmlStringView text, const char8_t* position);
    static void Advance(XmlStringView& view, uint64_t count) noexcept { view = XmlLexer::Rest(view, count); }
    static void SkipWhitespace(XmlStringView& view) noexcept { Advance(view, XmlLexer::GetWhitespaceLength(view)); }
    static bool EqualsIgnoreCaseAscii(XmlStringView a, XmlStringView b) noexcept;
    static bool HasNonWhitespace(XmlStringView view) noexcept;
    // Where parsed nodes come from: the arena, or the document's allocator when none could be made.
    core::IAllocator& NodeAllocator() noexcept;
    // A parsed node of type T from NodeAllocator(), with `room` bytes for its texts at `at`; the
    // arena is called by its own type, so that its Allocate inlines.
    template <typename T>
    T* NewParsedNode(uint64_t room, char8_t*& at);
    // Links a node the parser made (it has no parent) as the last child of `parent`, without
    // marking the tree changed.
    void AppendParsed(XmlNode* parent, XmlNode* node) noexcept;

    XmlDeclaration* m_declaration = nullptr;
    XmlElement* m_rootElement = nullptr;
    XmlParseSettings m_settings;
    // Set for the parse under way by ParseKeepingLoneWhitespace.
    bool m_dropLayoutWhitespace = false;
    int32_t m_errorLine = 1;
    int32_t m_errorColumn = 1;
    // Element nesting of the parse under way, bounded by XmlLexer::kMaxDepth.
    int32_t m_depth = 0;
    // The elements whose content is being read, outermost first: the grammar keeps its own stack
    // instead of recursing per level.
    core::Array<XmlElement*> m_openElements;
    // Names of the start tag being read once it has many attributes, so that hostile input with
    // thousands of attributes is not checked for duplicates in quadratic time.
    core::HashSet<XmlStringView> m_attributeNames;
    // Made by the first parse; released (not destroyed) with the document, see Ownership above.
    core::ArenaAllocator* m_arena = nullptr;
    // The allocator of the nodes the last parse made, a block of m_arena; null without a parse.
    detail::ParsedTreeAllocator* m_parsedTree = nullptr;
    // Scratch strings reused across the nodes of one parse.
    XmlString m_scratchName;
    XmlString m_scratchValue;
};

} // namespace foundation::xml
