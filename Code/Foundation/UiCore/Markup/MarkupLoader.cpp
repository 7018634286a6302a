/*
 * Builds a view tree from UI markup without recursing over the elements. LoadFromString parses the
 * text, refuses trees over the element cap and hands the root to BuildView, which keeps a heap
 * stack of open elements. An element's view is created and given its attributes before its
 * children are visited. Its text is applied once they are done, and only then does the finished
 * view go to its parent. Problems collect in an optional message list that the steps pass along.
 * Names resolve through MarkupRegistry, so Initialize has to run before a load that uses the
 * built-in elements.
 */
#include "Foundation/UiCore/Markup/MarkupLoader.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/SSSParser.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/Xml/Document.h"

namespace foundation::ui {

namespace {

using Messages = core::Array<core::String>;

// Names and words quoted in a message come from the markup: escaped, no input can end the line or
// forge another.
core::String Quoted(core::StringView text) { return core::EscapeForLog(text); }

// An attribute value or element text longer than a label lays out is cut to that many characters:
// a text property keeps the whole copy otherwise, whatever shows of it.
core::StringView BoundedValue(core::StringView value, core::StringView name, core::StringView tag, Messages* messages)
{
    // A UTF-8 character takes at least one byte, so a value with no more bytes than the limit
    // cannot hold too many characters. This spares ordinary values the character count.
    if (value.Size() <= Label::kMaxCharacters)
        return value;
    const core::StringView kept = Label::FirstCharacters(value, Label::kMaxCharacters);
    // More bytes than the limit need not mean more characters. With a limit of 10, six two-byte
    // letters are 12 bytes and get past the test above, yet nothing is cut and nothing is
    // reported.
    if (kept.Size() != value.Size())
    {
        const core::String line = core::Format(u8"'{}' on <{}> of {} bytes cut to its first {} characters",
                                               Quoted(name), Quoted(tag), value.Size(), Label::kMaxCharacters);
        // ApplyTextContent passes no list, so a cut in an element's own text goes to the log,
        // while a cut attribute value goes to the load's list when there is one.
        if (messages)
            messages->PushBack(line);
        else
            core::Logf(core::LogLevel::Warning, u8"UI", u8"{}", line);
    }
    return kept;
}

// Reached for "Include" below the root too, because CreateElementView answers null for it just as
// for an unregistered name.
void AddUnknownElement(Messages* messages, core::StringView child, core::StringView parent)
{
    if (messages)
        messages->PushBack(core::Format(u8"unknown element <{}> dropped (inside <{}>)", Quoted(child), Quoted(parent)));
}

// One element under construction: its view, and the next child element still to consider.
struct PendingElement
{
    // Points into the XML document, which has to stay alive until BuildView returns.
    xml::XmlElement* element = nullptr;
    // Holds the view until Adopt hands it to the parent; if the parent refuses it, this reference
    // goes away with the entry.
    core::RefPtr<View> view;
    // Null once every child element has been considered; that is the signal to finish this
    // element.
    xml::XmlElement* nextChild = nullptr;
    // True when Adopt may add any number of children; false when the view can take at most one as
    // its content.
    bool group = false;
    // Used only when `group` is false: set once the view has accepted a child, after which further
    // children are dropped unbuilt.
    bool contentTaken = false;
};

// The element's view with its attributes applied, before its children; null for "Include" and
// for names no factory is registered under.
core::RefPtr<View> CreateElementView(core::IAllocator& allocator, xml::XmlElement* element, UIContext* context,
                                     Messages* messages)
{
    const core::StringView tag = element->TagName();
    // Tested before the registry is asked, so a factory registered under this name would not be
    // reached from markup.
    if (tag == u8"Include")
        return {};
    core::RefPtr<View> view = MarkupRegistry::CreateView(tag, allocator);
    if (view)
        MarkupLoader::ApplyAttributes(element, tag, view.Get(), context, messages);
    return view;
}

PendingElement Pending(xml::XmlElement* element, core::RefPtr<View> view)
{
    PendingElement pending;
    pending.element = element;
    // An expander's children are its header and its one body: the element's child is that body.
    pending.group = core::Cast<ViewGroup>(view.Get()) != nullptr && !core::Cast<Expander>(view.Get());
    // Moved only now, because the casts above still read `view`.
    pending.view = static_cast<core::RefPtr<View>&&>(view);
    pending.nextChild = element->FirstChildElement();
    return pending;
}

// Once its children are done, the element's own text becomes its "text" attribute; an element
// without a text setter ignores it.
void ApplyTextContent(const PendingElement& done)
{
    core::String text;
    MarkupLoader::GetTextContent(done.element, text);
    // Blank text is skipped so that it cannot overwrite a "text" attribute. Text that is present
    // reaches the setter after the attributes did, so it has the last word.
    if (!text.IsEmpty())
        MarkupRegistry::SetProperty(done.element->TagName(), done.view.Get(), u8"text",
                                    BoundedValue(text.GetView(), u8"text", done.element->TagName(), nullptr));
}

// Hands a finished child to its parent: a group adds it, any other view may take it as its one
// content.
void Adopt(PendingElement& parent, const PendingElement& child, Messages* messages)
{
    // `group` was computed in Pending from the same view, which is what makes the unchecked cast
    // to ViewGroup below valid.
    if (parent.group)
    {
        // Each child of a tab view is a tab, titled by its name.
        if (TabView* tabs = core::Cast<TabView>(parent.view.Get()))
            tabs->AddTab(child.view->Name(), child.view.Get());
        else
            static_cast<ViewGroup*>(parent.view.Get())->AddView(child.view.Get());
        return;
    }
    // The view decides whether it takes the child, so the result is read back through
    // ContentChild. After a refusal contentTaken stays false, and the next sibling is still built
    // and offered.
    parent.view->SetContentChild(child.view);
    if (parent.view->ContentChild() == child.view.Get())
        parent.contentTaken = true;
    else if (messages)
        messages->PushBack(core::Format(u8"<{}> dropped: <{}> holds no children", Quoted(child.element->TagName()),
                                        Quoted(parent.element->TagName())));
}

void AppendParseFailure(Messages& messages, xml::XmlParseStatus status, const xml::XmlDocument& document)
{
    // The parser reports four capital letters as its status.
    const char8_t code[4] = {char8_t(status >> 24), char8_t(status >> 16), char8_t(status >> 8), char8_t(status)};
    // The status is unpacked from the highest byte down: 0x41424344 reads "ABCD". The array has no
    // terminator, hence the explicit length of 4.
    messages.PushBack(core::Format(u8"markup is not XML: {} at line {}, column {}", core::StringView(code, 4),
                                   document.ErrorLine(), document.ErrorColumn()));
}

} // namespace

void MarkupLoader::Initialize()
{
    // The lock covers the test, the registration and the flag together, so a second caller waits
    // until the tables are filled rather than finding them half done. RegisterView and
    // RegisterProperty take no lock themselves.
    core::Mutex& lock = MarkupRegistry::RegistrationLock();
    lock.Lock();
    if (!MarkupRegistry::BuiltinsRegisteredFlag())
    {
        MarkupRegistry::RegisterBuiltinsBody();
        // Set after the registration, so a true flag means the built-in vocabulary is complete.
        MarkupRegistry::BuiltinsRegisteredFlag() = true;
    }
    lock.Unlock();
}

bool MarkupLoader::ExceedsElements(const xml::XmlElement* root, uint64_t limit)
{
    if (!root)
        return false;
    // Depth-first through the parent links: no stack, no allocation.
    uint64_t count = 0;
    const xml::XmlElement* at = root;
    while (at)
    {
        // Counts each element on first arrival. With a limit of 3, a tree of exactly three
        // elements passes and the fourth makes the answer true.
        if (++count > limit)
            return true;
        if (const xml::XmlElement* child = at->FirstChildElement())
        {
            at = child;
            continue;
        }
        // At a leaf, climb until some ancestor has a sibling not yet visited. For a root holding A
        // (with child a1) and B, the walk is root, A, a1, back up to A, then B, then up to the
        // root: four elements counted.
        while (at && at != root && !at->NextSiblingElement())
            at = static_cast<const xml::XmlElement*>(at->Parent());
        // Stopping at the root keeps the root's own siblings out of the count when the caller
        // passes an element from inside a larger tree.
        at = at && at != root ? at->NextSiblingElement() : nullptr;
    }
    return false;
}

core::RefPtr<View> MarkupLoader::LoadFromString(core::IAllocator& allocator, core::StringView markup,
                                                UIContext* context, Messages* messages, core::StringView documentName)
{
    xml::XmlDocument document(allocator);
    const xml::XmlParseStatus status = document.Parse(markup);
    // A parse failure is told only through the list; without one the caller sees just the null
    // result.
    if (status != xml::XmlStatus::Ok)
    {
        if (messages)
            AppendParseFailure(*messages, status, document);
        return {};
    }
    xml::XmlElement* root = document.RootElement();
    if (!root)
        return {};
    // Has to come before BuildView, which would otherwise create views for a document that is then
    // refused.
    if (ExceedsElements(root, kMaxElements))
    {
        const core::String what = documentName.IsEmpty() ? core::String(u8"UI markup")
                                                         : core::Format(u8"UI markup '{}'", Quoted(documentName));
        const core::String line =
            core::Format(u8"{} holds more than {} elements; not loaded", what, kMaxElements);
        // Logged even when a list is given. The finished line is passed as an argument, so braces
        // in a document name are not taken for placeholders.
        core::Logf(core::LogLevel::Warning, u8"UI", u8"{}", line);
        if (messages)
            messages->PushBack(line);
        return {};
    }
    return BuildView(allocator, root, context, messages);
}

core::RefPtr<View> MarkupLoader::BuildView(core::IAllocator& allocator, xml::XmlElement* element, UIContext* context,
                                           Messages* messages)
{
    if (!element)
        return {};
    // A root that names no view ends the load with null and adds no "unknown element" line, unlike
    // an unknown child.
    core::RefPtr<View> rootView = CreateElementView(allocator, element, context, messages);
    if (!rootView)
        return {};
    // The elements from the root down to the one being built, so that depth costs heap, not stack.
    core::Array<PendingElement> open;
    open.PushBack(Pending(element, static_cast<core::RefPtr<View>&&>(rootView)));
    while (true)
    {
        // Refers into the array, so it must not be used after a PushBack or PopBack, either of
        // which can invalidate it. The loop fetches it again on each pass.
        PendingElement& top = open.Back();
        if (xml::XmlElement* child = top.nextChild)
        {
            // Advanced before the child is judged, so each `continue` below moves on to the next
            // sibling instead of meeting the same child again.
            top.nextChild = child->NextSiblingElement();
            const core::StringView tag = child->TagName();
            // Checked before the view is created: a surplus child costs no allocation, and its
            // attributes and subtree add no messages of their own.
            if (!top.group && top.contentTaken)
            {
                if (messages)
                    messages->PushBack(core::Format(
                        u8"<{}> holds one element as its content: <{}> dropped (wrap several in a Flex)",
                        Quoted(top.element->TagName()), Quoted(tag)));
                continue;
            }
            // The stack size is the level of the current element, the root being level 1. With 255
            // open, the child becomes level 256 and is built; with 256 open, it is dropped.
            if (open.Size() >= uint64_t(kMaxDepth))
            {
                if (messages)
                    messages->PushBack(
                        core::Format(u8"<{}> dropped: nesting deeper than {} levels", Quoted(tag), kMaxDepth));
                continue;
            }
            core::RefPtr<View> view = CreateElementView(allocator, child, context, messages);
            if (!view)
            {
                AddUnknownElement(messages, tag, top.element->TagName());
                continue;
            }
            // The next pass works on this child, so its whole subtree is finished before its next
            // sibling is looked at.
            open.PushBack(Pending(child, static_cast<core::RefPtr<View>&&>(view)));
            continue;
        }
        ApplyTextContent(top);
        // Moved out first, because PopBack destroys the slot `top` refers to.
        PendingElement done = static_cast<PendingElement&&>(top);
        open.PopBack();
        // Only the root has no open element beneath it on the stack, so an empty stack means the
        // tree is complete.
        if (open.IsEmpty())
            return done.view;
        // After the pop the last entry is the parent. Siblings finish one after another, so a
        // parent receives its children in document order.
        Adopt(open.Back(), done, messages);
    }
}

void MarkupLoader::ApplyAttributes(xml::XmlElement* element, core::StringView tag, View* view, UIContext*,
                                   Messages* messages)
{
    if (!element || !view)
        return;
    // The declared layout: what the style sheet completes stays the sheet's.
    LayoutStyle layout = view->DeclaredLayout();
    // When two attributes write the same setting, the later one in the document wins.
    for (const xml::XmlAttribute* attribute : element->Attributes())
    {
        const core::StringView name = attribute->Name();
        // Applied before the name is examined, so the limit holds for class lists and inline
        // styles as well as for visible text.
        const core::StringView value = BoundedValue(attribute->Value(), name, tag, messages);
        // Both names write the same setting. It is also the title Adopt gives a tab when the
        // parent is a tab view.
        if (name == u8"id" || name == u8"name")
            view->SetName(value);
        else if (name == u8"class")
        {
            uint64_t start = 0;
            // Runs one step past the last byte so that the end of the text closes the final piece.
            // For "a  b" the pieces are "a", an empty one that is skipped, and "b".
            for (uint64_t i = 0; i <= value.Size(); ++i)
                if (i == value.Size() || value[i] == ' ')
                {
                    const core::StringView piece = MarkupRegistry::Strip(value.SubStr(start, i - start));
                    if (!piece.IsEmpty())
                        view->AddClass(piece);
                    start = i + 1;
                }
        }
        else if (name == u8"style")
            SSSParser::ApplyInlineStyle(view, value);
        else if (name == u8"visibility")
        {
            if (value == u8"visible")
                view->SetVisibility(Visibility::Visible);
            else if (value == u8"hidden")
                view->SetVisibility(Visibility::Hidden);
            else if (value == u8"gone")
                view->SetVisibility(Visibility::Gone);
        }
        else if (name == u8"opacity")
        {
            // Tests whether a number was read, not whether it is nonzero, so opacity="0" is
            // applied.
            if (const core::Optional<float> opacity = MarkupRegistry::PF(value))
                view->SetOpacity(*opacity);
        }
        else if (name == u8"cursor")
        {
            const struct
            {
                const char8_t* word;
                CursorType cursor;
            } cursors[] = {{u8"arrow", CursorType::Arrow},
                           {u8"hand", CursorType::Hand},
                           {u8"ibeam", CursorType::IBeam},
                           {u8"crosshair", CursorType::Crosshair},
                           {u8"move", CursorType::Move}};
            for (const auto& known : cursors)
                if (value == known.word)
                    view->SetCursor(known.cursor);
        }
        else if (name == u8"tooltip")
            view->SetTooltipText(value);
        else if (name == u8"is-focusable")
            view->SetFocusable(MarkupRegistry::PB(value));
        else if (name == u8"is-tab-stop")
            view->SetTabStop(MarkupRegistry::PB(value));
        else if (name == u8"is-enabled")
            view->SetEnabled(MarkupRegistry::PB(value));
        else if (name == u8"tab-index")
        {
            if (const core::Optional<int32_t> index = MarkupRegistry::ParseInt32(value))
                view->SetTabIndex(*index);
        }
        else if (name == u8"padding")
        {
            // Unlike opacity, padding has no "did not read" result: text without any number gives
            // zeros, which are then set.
            const Thickness padding = MarkupRegistry::ParseThickness(value);
            if (ViewGroup* group = core::Cast<ViewGroup>(view))
                group->SetPadding(padding);
            else
                view->SetStyle(StyleProperty::Padding, padding);
        }
        else if (name == u8"clips-content")
            view->SetClipsContent(MarkupRegistry::PB(value));
        else
        {
            // This pass only collects unknown words for the messages; its bits are discarded.
            // ApplyLayoutAttribute below parses the value again without a list and stores the
            // result.
            if (name == u8"gravity" && messages)
            {
                core::Array<core::String> unknown;
                MarkupRegistry::ParseGravity(value, &unknown);
                for (const core::String& word : unknown)
                    messages->PushBack(core::Format(u8"unknown gravity '{}' on <{}> (the names are PascalCase: Left, "
                                                    u8"Right, Top, Bottom, Center, Fill, TopRight, ...)",
                                                    Quoted(word), Quoted(tag)));
            }
            // Layout names are tried first, so an element's own setter registered under a name
            // such as "width" is not reached from markup.
            if (MarkupRegistry::ApplyLayoutAttribute(layout, name, value))
                continue;
            // True means that a setter exists for the name. A setter that could not read the value
            // still counts, so no "unknown attribute" line follows.
            if (MarkupRegistry::SetProperty(tag, view, name, value))
                continue;
            if (messages)
                messages->PushBack(core::Format(u8"unknown attribute '{}' on <{}>", Quoted(name), Quoted(tag)));
        }
    }
    // Written once after the loop, so all layout attributes gather in the local copy before the
    // view sees any of them.
    view->SetLayout(layout);
}

void MarkupLoader::GetTextContent(xml::XmlElement* element, core::String& out)
{
    if (!element)
        return;
    for (const xml::XmlNode* node : element->Children())
    {
        // Only direct text nodes count; text inside a child element belongs to that child.
        if (node->NodeType() != xml::XmlNodeType::Text)
            continue;
        const core::StringView text = MarkupRegistry::Strip(static_cast<const xml::XmlText*>(node)->Text());
        // Skips the line breaks and indentation between child tags, which would otherwise add
        // stray spaces.
        if (text.IsEmpty())
            continue;
        // Tests `out` itself, so text already in it on entry is also separated by a space.
        // "Hello", a child element and "world" give "Hello world".
        if (!out.IsEmpty())
            out.PushBack(u8' ');
        out.Append(text);
    }
}

} // namespace foundation::ui
