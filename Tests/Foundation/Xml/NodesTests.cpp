/*
 * Exercises the XML node tree through its public calls: building, linking, moving, removing,
 * renaming, searching and printing nodes, with gtest checks after the changes. The ownership tests
 * share one pattern: a counting allocator is declared first, documents live in an inner block, and
 * the count of live blocks is compared with zero once they are gone. Nodes taken out of a tree
 * belong to the test from then on, so it must destroy them or hand them to another document before
 * that check. Small helpers turn element and attribute lists into strings, so one comparison
 * covers content and order together.
 */
#include "XmlTestSupport.h"

#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace xmltest;
using foundation::core::Array;
using foundation::core::IAllocator;

namespace {

// Counts live blocks so ownership faults (leaks, frees through the wrong allocator) show.
class CountingAllocator final : public IAllocator
{
public:
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded
    // up: 20 bytes at alignment 16 become (20 + 15) / 16 * 16 = 32.
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        // A refused request is not counted, since no Free will follow for it.
        if (failNext)
            return nullptr;
        ++live;
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    }
    void Free(void* ptr) override
    {
        // Freeing null is allowed and must not lower the count, or a leaked block elsewhere could
        // be cancelled out and go unnoticed.
        if (ptr)
            --live;
        std::free(ptr);
    }
    // Blocks handed out minus blocks given back. A positive rest means a leak, a negative one a
    // block freed here that came from elsewhere or was freed twice.
    int live = 0;
    // Stays in force until it is set back, so it refuses every later request and not just one.
    bool failNext = false;
};

// Writes each element as its tag, "#" and its id, then a space. The "#" depends on HasAttribute,
// so an empty id and an absent one differ: <c id=''/> gives "c# " while <d/> gives "d ".
std::string Names(const Array<XmlElement*>& elements)
{
    std::string names;
    for (const XmlElement* e : elements)
        names += S(e->TagName()) + (e->HasAttribute(V("id")) ? "#" + S(e->GetAttribute(V("id"))) : "") + " ";
    return names;
}

// Writes the attributes in array order with a space after each, so the expected strings also pin
// down where a new or replaced attribute lands.
std::string AttributeNames(const XmlElement& element)
{
    std::string names;
    for (const XmlAttribute* a : element.Attributes())
        names += S(a->Name()) + "=" + S(a->Value()) + " ";
    return names;
}

TEST(XmlNodes, TreeOwnershipFreesEveryNodeThroughItsAllocator)
{
    // Declared outside the inner block so that it outlives the document, whose destructor still
    // frees through it, and so that the count can be read afterwards.
    CountingAllocator allocator;
    {
        XmlDocument document(allocator);
        // The input mixes a declaration, comment, attributes, element, text, CDATA and
        // instruction, so the teardown meets these different kinds of node in a single tree.
        ASSERT_EQ(Code(document.Parse(V("<?xml version='1.0'?><!--c--><a x='1' y='2'><b>t</b><![CDATA[d]]><?p?></a>"))),
                  "0");
        EXPECT_GT(allocator.live, 0);
        // An element that was created but never linked has no parent to free it. The test must
        // destroy it, and that must release its attribute as well.
        XmlElement* detached = document.CreateElement(V("loose"));
        detached->SetAttribute(V("k"), V("v"));
        XmlNode::Destroy(detached);
        XmlNode* b = document.RootElement()->FirstChild();
        // RemoveChild only unlinks. The node stays alive with a null parent, which is why it can
        // still be read on the next line and must be destroyed by hand.
        document.RootElement()->RemoveChild(b);
        EXPECT_EQ(b->Parent(), nullptr);
        XmlNode::Destroy(b); // removed nodes belong to the caller
        ASSERT_EQ(Code(document.Parse(V("<z/>"))), "0"); // a second parse clears the first tree
    }
    EXPECT_EQ(allocator.live, 0);
    allocator.failNext = true;
    // The document is built after the flag is set, so whatever it asks of this allocator is
    // refused. The create calls must answer with null instead of building a node on a missing
    // block.
    XmlDocument document(allocator);
    EXPECT_EQ(document.CreateElement(V("a")), nullptr);
    EXPECT_EQ(document.CreateTextNode(V("a")), nullptr);
}

// Parsed nodes share one block of the document's memory; a node taken out of the tree or moved to
// another document must stay usable after its first document is gone.
TEST(XmlNodes, ParsedNodesOutliveTheirDocument)
{
    // Locals are destroyed in reverse order, so the allocator has to come before the second
    // document, which returns its blocks through it.
    CountingAllocator allocator;
    XmlNode* detached = nullptr;
    XmlDocument other(allocator);
    {
        XmlDocument document(allocator);
        ASSERT_EQ(Code(document.Parse(V("<a><b k='v'>text</b><c><d/></c></a>"))), "0");
        XmlNode* b = document.RootElement()->FirstChild();
        document.RootElement()->RemoveChild(b);
        detached = b;
        XmlNode* c = document.RootElement()->FirstChild();
        document.RootElement()->RemoveChild(c);
        // The element changes documents together with its child <d>, although both were made by
        // the first document's parse. From here on the second document owns them.
        other.AppendChild(c);
        // A reparse while nodes of the first tree are still out must not hand their memory out again.
        ASSERT_EQ(Code(document.Parse(V("<x y='zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'>wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww</x>"))), "0");
        // The long value and text are there to overwrite reused memory. If the reparse took the
        // old block again, the checks on b and c further down would read these letters.
        EXPECT_EQ(S(document.RootElement()->GetAttribute(V("y"))), "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    }
    auto* b = static_cast<XmlElement*>(detached);
    EXPECT_EQ(S(b->TagName()), "b");
    EXPECT_EQ(S(b->GetAttribute(V("k"))), "v");
    b->SetAttribute(V("k2"), V("v2")); // grows the attribute array after the document is gone
    // Reads the text child of b, which shows that the whole removed subtree survived and not just
    // its top node.
    XmlString inner;
    b->GetInnerText(inner);
    EXPECT_EQ(S(inner.GetView()), "text");
    XmlNode::Destroy(b);
    ASSERT_NE(other.RootElement(), nullptr);
    EXPECT_EQ(S(other.RootElement()->TagName()), "c");
    EXPECT_NE(other.RootElement()->FirstChildElement(), nullptr);
    EXPECT_GT(allocator.live, 0);
    // Drops c and <d>, the last nodes still holding memory from the first parse. The count must
    // reach zero while the second document itself is still alive, so an emptied document may keep
    // no block from this allocator.
    other.ClearChildren();
    EXPECT_EQ(allocator.live, 0);
}

// A parsed tree is let go of without a walk only while nothing changed it; every kind of change
// that takes a node out or brings in one that needs destroying must still end with every block
// back (the leak checker sees the namespace tables, which come from the default allocator).
TEST(XmlNodes, ChangedParsedTreesGiveEverythingBack)
{
    // One kind of change to a freshly parsed tree. A change that takes a node out and wants it to
    // outlive the document stores it in the second argument; the others leave that null.
    struct Case
    {
        const char* name;
        void (*change)(XmlDocument& document, XmlNode*& kept);
    };
    const Case cases[] = {
        {"unchanged", [](XmlDocument&, XmlNode*&) {}},
        {"element appended", [](XmlDocument& d, XmlNode*&) {
             // Puts a separately created element below a parsed one, so the change sits one level
             // under the root and the teardown must still find it.
             d.RootElement()->FirstChildElement()->AppendChild(d.CreateElement(V("n")));
         }},
        {"element inserted", [](XmlDocument& d, XmlNode*&) {
             d.RootElement()->InsertBefore(d.CreateTextNode(V("t")), d.RootElement()->FirstChild());
         }},
        {"attribute node set", [](XmlDocument& d, XmlNode*&) {
             d.RootElement()->SetAttributeNode(d.CreateAttribute(V("n")));
         }},
        {"attribute set", [](XmlDocument& d, XmlNode*&) {
             // The parsed element already has k='v', so this replaces an existing value with one
             // too long for the place of the old one.
             d.RootElement()->SetAttribute(V("k"), V("a longer value than the parsed one"));
         }},
        {"text replaced", [](XmlDocument& d, XmlNode*&) {
             d.RootElement()->FirstChildElement()->SetTextContent(V("replaced"));
         }},
        {"namespace declared", [](XmlDocument& d, XmlNode*&) {
             d.RootElement()->SetAttribute(V("xmlns:p"), V("urn:p"));
         }},
        {"namespace parsed", [](XmlDocument& d, XmlNode*&) {
             // Here the change is itself a parse, which replaces the tree with one that declares
             // namespaces on two levels. A failing ASSERT leaves only this lambda, not the test
             // around it.
             ASSERT_EQ(Code(d.Parse(V("<r xmlns='urn:d' k='v'><a xmlns:p='urn:p'/></r>"))), "0");
         }},
        {"child kept", [](XmlDocument& d, XmlNode*& kept) {
             // The pointer is saved first, because after the removal the tree no longer leads to
             // the node.
             kept = d.RootElement()->FirstChild();
             d.RootElement()->RemoveChild(kept);
         }},
        {"root kept", [](XmlDocument& d, XmlNode*& kept) {
             // Removing the root takes the whole element tree along, so the kept node carries the
             // other parsed elements with it while the document keeps only the declaration and the
             // comment.
             kept = d.RootElement();
             d.RemoveChild(kept);
         }},
        {"attribute kept", [](XmlDocument& d, XmlNode*& kept) {
             kept = d.RootElement()->GetAttributeNode(V("k"));
             // The slot holds a plain node pointer, so it is cast back to the attribute type that
             // was stored in it one line earlier.
             d.RootElement()->RemoveAttributeNode(static_cast<XmlAttribute*>(kept));
         }},
        {"child destroyed", [](XmlDocument& d, XmlNode*&) {
             XmlNode* child = d.RootElement()->FirstChild();
             d.RootElement()->RemoveChild(child);
             // Destroys a parsed node while its document still lives. The later teardown must
             // neither visit it again nor count its memory as still in use.
             XmlNode::Destroy(child);
         }},
    };
    // The changes rely on this shape: the root has an attribute k, and its first child is the
    // element <a> with a text in it.
    const XmlStringView text = V("<?xml version='1.0'?><!--c--><r k='v'><a>x</a><?p d?><![CDATA[y]]><b/></r>");
    for (const Case& c : cases)
    {
        CountingAllocator allocator;
        // One slot for each of the two documents below, since the same change runs on both and
        // each may keep a node.
        XmlNode* kept[2] = {};
        {
            XmlDocument document(allocator);
            ASSERT_EQ(Code(document.Parse(text)), "0") << c.name;
            // This document goes away through its destructor at the end of the block, still
            // holding the changed tree. The next one drops its changed tree by parsing again, so
            // both ways out are covered.
            c.change(document, kept[0]);
            // A reparse drops the tree as the destructor does, and must not hand out memory a
            // kept node still uses.
            XmlDocument again(allocator);
            ASSERT_EQ(Code(again.Parse(text)), "0") << c.name;
            c.change(again, kept[1]);
            ASSERT_EQ(Code(again.Parse(V("<x y='zzzzzzzzzzzzzzzzzzzzzzzzzzzz'>wwwwwwwwwwwwwwwwwwwwwwwww</x>"))), "0");
            EXPECT_EQ(S(again.RootElement()->GetAttribute(V("y"))), "zzzzzzzzzzzzzzzzzzzzzzzzzzzz") << c.name;
        }
        for (XmlNode* node : kept)
        {
            // Most changes keep nothing, and then only the final count matters.
            if (!node)
                continue;
            XmlString markup;
            // Printing walks the names, attributes and children of the kept node after both
            // documents are gone, so memory released too early would be read here.
            node->GetOuterXml(markup);
            EXPECT_FALSE(markup.IsEmpty()) << c.name;
            // The kept node's memory must still be counted as live; a zero here would mean that it
            // was given back under the node.
            EXPECT_GT(allocator.live, 0) << c.name;
            XmlNode::Destroy(node);
        }
        // The name in the message tells which change leaked, as the loop runs the same checks for
        // each of them.
        EXPECT_EQ(allocator.live, 0) << c.name;
    }
}

TEST(XmlNodes, LinkingOperationsKeepOrderAndLinks)
{
    // The calls below build the order step by step: b, then a b, a b c, a b d c, a e b d c, a e b
    // d c f, and at last g a e b d c f.
    XmlDocument document;
    XmlElement* root = document.CreateElement(V("r"));
    document.AppendChild(root);
    XmlElement* b = document.CreateElement(V("b"));
    root->AppendChild(b);
    root->PrependChild(document.CreateElement(V("a")));
    root->InsertBefore(document.CreateElement(V("c")), nullptr); // null reference appends
    root->InsertAfter(document.CreateElement(V("d")), b);
    root->InsertBefore(document.CreateElement(V("e")), b);
    root->InsertAfter(document.CreateElement(V("f")), root->LastChild()); // after the last: becomes last
    root->InsertAfter(document.CreateElement(V("g")), nullptr);           // null reference prepends
    Array<XmlElement*> children;
    // An empty name matches every child element here, so the list shows the complete order.
    root->GetChildElements(V(""), children);
    EXPECT_EQ(Names(children), "g a e b d c f ");
    EXPECT_EQ(root->ChildCount(), 7u);
    EXPECT_EQ(root->FirstChild()->PrevSibling(), nullptr);
    EXPECT_EQ(root->LastChild()->NextSibling(), nullptr);
    // Going back one and forward one must lead to b again. It fails if an insertion updates only
    // one of the two neighbouring links.
    EXPECT_EQ(b->PrevSibling()->NextSibling(), b);
    EXPECT_EQ(b->OwnerDocument(), &document);
    b->RemoveFromParent();
    b->RemoveFromParent(); // no parent: nothing
    // The owner follows the node's place in the tree and not the document that created it, so it
    // turns null as soon as b is unlinked.
    EXPECT_EQ(b->OwnerDocument(), nullptr);
    XmlNode::Destroy(b);
    std::string walked;
    // Walks the sibling links themselves as a second witness beside GetChildElements. The cast
    // holds because only elements were put under this root.
    for (XmlNode* node : root->Children())
        walked += S(static_cast<XmlElement*>(node)->TagName());
    EXPECT_EQ(walked, "gaedcf");
}

TEST(XmlNodes, MisuseIsReportedAndLeavesTheTreeIntact)
{
    XmlDocument document;
    XmlElement* root = document.CreateElement(V("r"));
    document.AppendChild(root);
    XmlElement* child = document.CreateElement(V("c"));
    root->AppendChild(child);
    // Never linked to anything, so it serves as a node that is no child of root, and the test has
    // to destroy it at the end.
    XmlElement* stranger = document.CreateElement(V("s"));

    struct Case
    {
        const char* expression;
        const char* message;
        const char* function;
    };
    // While this is alive a failed assert is recorded and the call returns, which lets the test go
    // on and look at the tree after the misuse.
    test::ScopedAssertCapture capture;
    // Compares the latest capture only, so it has to be called right after each misuse and before
    // the next one.
    const auto expect = [&](const Case& c) {
        EXPECT_EQ(capture.Last().expression, c.expression);
        EXPECT_EQ(capture.Last().message, c.message);
        EXPECT_EQ(capture.Last().function, c.function);
    };
    root->AppendChild(child);
    expect({"child->m_parent == nullptr", "Node already has a parent", "AppendChild"});
    root->PrependChild(child);
    expect({"child->m_parent == nullptr", "Node already has a parent", "PrependChild"});
    XmlElement* unlinked = document.CreateElement(V("x"));
    root->InsertBefore(unlinked, stranger);
    expect({"refChild->m_parent == this", "Reference child is not a child of this node", "InsertBefore"});
    // The same node is both the new one and the reference. As a reference it would be fine, being
    // a child of root, so the report must come from the check on the new node's parent.
    root->InsertAfter(child, child);
    expect({"newChild->m_parent == nullptr", "New node already has a parent", "InsertAfter"});
    root->RemoveChild(stranger);
    expect({"child->m_parent == this", "Node is not a child of this node", "RemoveChild"});
    // Five misuses and five reports: none of the calls may raise a second assert on its way out,
    // and none of the proper calls may raise one.
    EXPECT_EQ(capture.Count(), 5);
    EXPECT_EQ(root->ChildCount(), 1u);
    // A refused insertion leaves the node unlinked, so it still belongs to the test and is
    // destroyed below.
    EXPECT_EQ(unlinked->Parent(), nullptr);
    XmlNode::Destroy(unlinked);
    XmlNode::Destroy(stranger);
}

TEST(XmlNodes, AttributeChangesFollowTheirRules)
{
    XmlDocument document;
    XmlElement* e = document.CreateElement(V("e"));
    document.AppendChild(e);
    e->SetAttribute(V("a"), V("1"));
    e->SetAttribute(V("b"), V("2"));
    e->SetAttribute(V("a"), V("3")); // in place
    EXPECT_EQ(AttributeNames(*e), "a=3 b=2 ");
    XmlAttribute* replacement = document.CreateAttribute(V("a"));
    replacement->SetValue(V("4"));
    // Replacing by node differs from replacing by value: a value change keeps the attribute's
    // place, while a node change removes the old a=3 and appends the new a=4 after b.
    e->SetAttributeNode(replacement); // the old one is destroyed, the new one goes last
    EXPECT_EQ(AttributeNames(*e), "b=2 a=4 ");
    EXPECT_EQ(replacement->OwnerElement(), e);

    e->SetAttributeNS(V("urn:x"), V("x:k"), V("5"));
    // The match is on URI and local name, not on the prefix. The attribute therefore keeps its
    // first name x:k and only its value becomes 6.
    e->SetAttributeNS(V("urn:x"), V("y:k"), V("6")); // same URI and local name: value only
    EXPECT_EQ(AttributeNames(*e), "b=2 a=4 x:k=6 ");
    EXPECT_EQ(S(e->GetAttributeNS(V("urn:x"), V("k"))), "6");
    EXPECT_TRUE(e->HasAttributeNS(V("urn:x"), V("k")));
    // For attributes an empty URI is a real value to compare with, not a wildcard.
    EXPECT_FALSE(e->HasAttributeNS(V(""), V("k")));

    EXPECT_FALSE(e->HasAttribute(V("missing")));
    // A missing attribute and an empty one both read as an empty string, so only HasAttribute can
    // tell them apart.
    EXPECT_EQ(S(e->GetAttribute(V("missing"))), "");
    e->SetAttribute(V("empty"), V(""));
    EXPECT_TRUE(e->HasAttribute(V("empty")));

    e->RemoveAttribute(V("b"));
    e->RemoveAttributeNS(V("urn:x"), V("k"));
    EXPECT_EQ(AttributeNames(*e), "a=4 empty= ");
    // Removal by name destroys the attribute, but removal by node hands it back to the caller. The
    // pointer stays usable and has to be destroyed at the end of the test.
    e->RemoveAttributeNode(replacement);
    EXPECT_EQ(replacement->OwnerElement(), nullptr);
    EXPECT_EQ(AttributeNames(*e), "empty= ");
    XmlNode::Destroy(replacement);
}

// An attribute handed over while an element still owns it must end up in exactly one array, or it
// is printed twice and destroyed twice.
TEST(XmlNodes, SetAttributeNodeTakesAnOwnedAttributeAway)
{
    CountingAllocator allocator;
    {
        XmlDocument document(allocator);
        XmlElement* e = document.CreateElement(V("e"));
        XmlElement* other = document.CreateElement(V("o"));
        document.AppendChild(e);
        e->AppendChild(other);
        e->SetAttribute(V("a"), V("1"));
        e->SetAttribute(V("b"), V("2"));
        other->SetAttribute(V("c"), V("3"));

        // The attribute is already in the array it is being added to. It must be taken out before
        // it is appended, which turns a, b into b, a without destroying it.
        e->SetAttributeNode(e->GetAttributeNode(V("a"))); // its own attribute moves to the end
        EXPECT_EQ(AttributeNames(*e), "b=2 a=1 ");
        XmlAttribute* c = other->GetAttributeNode(V("c"));
        // Takes c away from the other element first, so that list must come out empty and the
        // owner must change along with the place.
        e->SetAttributeNode(c);
        EXPECT_EQ(AttributeNames(*e), "b=2 a=1 c=3 ");
        EXPECT_EQ(AttributeNames(*other), "");
        EXPECT_EQ(c->OwnerElement(), e);
    }
    // An attribute left in two arrays would be freed twice and push the count below zero; one
    // dropped from both would leave it above.
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, NamespaceBindingsFollowDeclarations)
{
    XmlDocument document;
    ASSERT_EQ(Code(document.Parse(V("<r xmlns='urn:default' xmlns:p='urn:u1'><c/></r>"))), "0");
    XmlElement* r = document.RootElement();
    XmlElement* c = r->FirstChildElement();
    // c declares nothing itself, so the lookup has to climb to its parent to find the binding.
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V(""))), "urn:default");
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("p"))), "urn:u1");
    EXPECT_EQ(S(c->ResolveNamespaceUri(V("urn:u1"))), "p");
    // The prefixes xml and xmlns are bound by the namespace standard, so they resolve in both
    // directions without a declaration in the document.
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("xml"))), "http://www.w3.org/XML/1998/namespace");
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("xmlns"))), "http://www.w3.org/2000/xmlns/");
    EXPECT_EQ(S(c->ResolveNamespaceUri(V("http://www.w3.org/XML/1998/namespace"))), "xml");
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("q"))), "");

    // A second SetAttribute changes the value, not the binding; a new node rebinds.
    r->SetAttribute(V("xmlns:p"), V("urn:u2"));
    EXPECT_EQ(S(r->GetAttribute(V("xmlns:p"))), "urn:u2");
    // The attribute now reads urn:u2, yet lookups still answer urn:u1, as the binding is stored
    // apart from the attribute's value.
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("p"))), "urn:u1");
    XmlAttribute* declaration = document.CreateAttribute(V("xmlns:p"));
    declaration->SetValue(V("urn:u3"));
    EXPECT_TRUE(declaration->IsNamespaceDeclaration());
    EXPECT_EQ(S(declaration->DeclaredPrefix()), "p");
    EXPECT_EQ(S(declaration->DeclaredNamespaceUri()), "urn:u3");
    // Setting a whole declaration node is what updates the stored binding; setting just the value,
    // as above, does not.
    r->SetAttributeNode(declaration);
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("p"))), "urn:u3");
    r->RemoveAttribute(V("xmlns:p"));
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("p"))), "urn:u3"); // removal keeps the binding
    // Unlike the removal of a single declaration, clearing the attributes also empties the stored
    // bindings.
    r->ClearAttributes();
    EXPECT_EQ(S(c->ResolveNamespacePrefix(V("p"))), "");
    EXPECT_EQ(r->AttributeCount(), 0u);

    // The name starts with "xmlns" but has no colon after it, so it is an ordinary attribute. It
    // is built on the stack, outside any document.
    XmlAttribute plain(foundation::core::DefaultAllocator(), V("xmlnsx"), V("v"));
    EXPECT_FALSE(plain.IsNamespaceDeclaration());
    EXPECT_EQ(S(plain.DeclaredNamespaceUri()), "");
}

TEST(XmlNodes, SearchesWalkInPreOrder)
{
    XmlDocument document;
    // In document order the elements are a#r, b#1, c#, b#2, n:c and d, with the text t between the
    // outer b and n:c. The expected lists below are cut from this order.
    ASSERT_EQ(Code(document.Parse(V("<a id='r'><b id='1'><c id=''/><b id='2'/></b>t<n:c xmlns:n='u'/><d/></a>"))),
              "0");
    XmlElement* a = document.RootElement();
    Array<XmlElement*> found;
    document.GetElementsByTagName(V("b"), found);
    EXPECT_EQ(Names(found), "b#1 b#2 ");
    found.Clear();
    document.GetElementsByTagName(V(""), found);
    EXPECT_EQ(Names(found), "a#r b#1 c# b#2 n:c d ");
    found.Clear();
    // Looks at direct children only, so the c and b#2 inside the first b are missing here although
    // the search over the document found them.
    a->GetChildElements(V(""), found);
    EXPECT_EQ(Names(found), "b#1 n:c d ");
    found.Clear();
    document.GetElementsByTagNameNS(V(""), V("c"), found);
    EXPECT_EQ(Names(found), "c# n:c "); // local names match, URIs are empty until set
    a->LastChildElement()->SetQualifiedName(V("m"), V("d"), V("urn:m"));
    found.Clear();
    // An empty local name stands for any name under the given URI. Only the element renamed on the
    // line before carries that URI.
    document.GetElementsByTagNameNS(V("urn:m"), V(""), found);
    EXPECT_EQ(Names(found), "m:d ");

    EXPECT_EQ(a->GetFirstChildElement(V("n:c"))->NextSiblingElement(), a->LastChildElement());
    // An empty name finds nothing in this call, while GetChildElements takes it as a match for
    // everything.
    EXPECT_EQ(a->GetFirstChildElement(V("")), nullptr);
    EXPECT_EQ(S(document.GetElementById(V("2"))->TagName()), "b");
    EXPECT_EQ(S(document.GetElementById(V(""))->TagName()), "c"); // empty or absent id
    EXPECT_EQ(document.GetElementById(V("9")), nullptr);
    // The starting point is the text t, which is no element itself; the search must step over it
    // and land on n:c.
    EXPECT_EQ(XmlElement::NextElement(a->FirstChildElement()->NextSibling(), true), a->GetFirstChildElement(V("n:c")));
}

// Names and texts live in blocks of the node's own allocator: setters handed a view of the node's
// own text, growth by appending, and names split into prefix and local name must all hold.
TEST(XmlNodes, TextsAndNamesSurviveEveryChange)
{
    CountingAllocator allocator;
    {
        XmlDocument document(allocator);
        ASSERT_EQ(Code(document.Parse(V("<p:root xmlns:p='urn:p' p:k='value'>some text here</p:root>"))), "0");
        XmlElement* root = document.RootElement();
        // The argument points into the very text that the call replaces, so the setter must not
        // free or overwrite the old name before it has read the new one.
        root->SetTagName(root->LocalName()); // a view of its own name
        EXPECT_EQ(S(root->TagName()), "root");
        EXPECT_EQ(S(root->Prefix()), "");
        root->SetQualifiedName(V("q"), root->TagName(), V("urn:q"));
        EXPECT_EQ(S(root->TagName()), "q:root");
        EXPECT_EQ(S(root->LocalName()), "root");
        EXPECT_EQ(S(root->NamespaceUri()), "urn:q");
        // The parts are taken as given: with an empty prefix the colon stays in the local name.
        // SetTagName, called next, does split at the colon, and a leading one leaves the prefix
        // empty.
        root->SetQualifiedName(V(""), V("a:b"), V(""));
        EXPECT_EQ(S(root->Prefix()), "");
        EXPECT_EQ(S(root->LocalName()), "a:b");
        root->SetTagName(V(":x"));
        EXPECT_EQ(S(root->Prefix()), "");
        EXPECT_EQ(S(root->LocalName()), "x");

        XmlAttribute* attribute = root->GetAttributeNode(V("p:k"));
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(S(attribute->Prefix()), "p");
        attribute->SetValue(XmlLexer::Rest(attribute->Value(), 2));
        EXPECT_EQ(S(attribute->Value()), "lue");

        auto* text = static_cast<XmlText*>(root->FirstChild());
        // The new text is the tail of the old one in the same memory, so source and target may
        // overlap: dropping 5 bytes of "some text here" leaves "text here".
        text->SetText(XmlLexer::Rest(text->Text(), 5));
        EXPECT_EQ(S(text->Text()), "text here");
        std::string expected = "text here";
        for (int i = 0; i < 12; ++i)
        {
            // Appends the text to itself, so growing the block may move the bytes being read.
            // Twelve doublings take 9 bytes to 9 * 4096 = 36864, which forces growth along the
            // way.
            text->AppendText(text->Text());
            expected += expected;
        }
        EXPECT_EQ(S(text->Text()), expected);
        EXPECT_FALSE(text->IsWhitespace());
        text->Clear();
        EXPECT_TRUE(text->IsWhitespace());
        EXPECT_EQ(text->Text().Size(), 0u);
        EXPECT_EQ(text->Text().Data()[0], 0); // texts stay terminated
    }
    EXPECT_EQ(allocator.live, 0);
}

// Namespace URIs are kept apart from the other texts and grow, shrink and clear in their own
// block; a setter may be handed a view of the URI it replaces.
TEST(XmlNodes, NamespaceUrisSurviveEveryChange)
{
    CountingAllocator allocator;
    {
        XmlDocument document(allocator);
        // The element starts without a URI and the attribute with one, so the steps below run from
        // both starting states.
        XmlElement* element = document.CreateElement(V("p"), V("e"), V(""));
        XmlAttribute* attribute = document.CreateAttribute(V("p"), V("k"), V("urn:a"));
        ASSERT_NE(element, nullptr);
        ASSERT_NE(attribute, nullptr);
        element->SetAttributeNode(attribute);
        document.AppendChild(element);
        EXPECT_EQ(S(element->NamespaceUri()), "");
        EXPECT_EQ(S(attribute->NamespaceUri()), "urn:a");
        // 304 bytes, far longer than the other URIs in the table, so the steps before and after it
        // have to grow and shrink the storage.
        const std::string longUri = "urn:" + std::string(300, 'n');
        struct Step
        {
            const char* what;
            std::string uri; // "@n": the current URI from byte n on
        };
        const Step steps[] = {
            {"set", "urn:x"},          {"grow", longUri}, {"own tail", "@4"}, {"shrink", "u"},
            {"own whole", "@0"},       {"clear", ""},     {"clear again", ""}, {"set after clear", "urn:back"},
            {"own empty tail", "@8"},
        };
        // The steps depend on their order, since each starts from the URI the last one left. For
        // instance "@4" after the long URI drops "urn:" and keeps 300 letters, and "@8" after
        // "urn:back" is an empty view at its very end.
        for (const Step& step : steps)
        {
            for (int node = 0; node < 2; ++node)
            {
                const XmlStringView current = node == 0 ? element->NamespaceUri() : attribute->NamespaceUri();
                std::string expected = step.uri;
                XmlStringView given = V(step.uri);
                if (!step.uri.empty() && step.uri[0] == '@')
                {
                    given = XmlLexer::Rest(current, std::stoul(step.uri.substr(1)));
                    // Copied into a string before the setter runs, because the view points at the
                    // bytes that are about to change.
                    expected = S(given);
                }
                if (node == 0)
                    element->SetQualifiedName(V("p"), V("e"), given);
                else
                    attribute->SetQualifiedName(V("p"), V("k"), given);
                const XmlStringView now = node == 0 ? element->NamespaceUri() : attribute->NamespaceUri();
                EXPECT_EQ(S(now), expected) << step.what << " node " << node;
                EXPECT_EQ(now.Data()[now.Size()], 0) << step.what; // terminated
                // The names are passed again unchanged with each URI, so a change of length in the
                // URI must not disturb them.
                EXPECT_EQ(S(node == 0 ? element->LocalName() : attribute->LocalName()), node == 0 ? "e" : "k");
            }
        }
        // Lookups by URI see the URI as it is now.
        attribute->SetQualifiedName(V("p"), V("k"), V("urn:z"));
        EXPECT_EQ(element->GetAttributeNodeNS(V("urn:z"), V("k")), attribute);
        // This URI was set in an earlier step and has since been replaced, so finding it would
        // mean that the lookup uses stale data.
        EXPECT_EQ(element->GetAttributeNodeNS(V("urn:back"), V("k")), nullptr);
    }
    EXPECT_EQ(allocator.live, 0);
}

TEST(XmlNodes, InnerTextAndOuterMarkup)
{
    XmlDocument document;
    ASSERT_EQ(Code(document.Parse(V("<?xml version='1.0'?><a k='&quot;\t'>x&lt;<!--no--><b>y</b><![CDATA[<z>]]><?p d?></a>"))),
              "0");
    XmlString inner;
    // Joins the text of "x<", the <b> element and the CDATA section in document order; the comment
    // and the instruction add nothing.
    document.GetInnerText(inner);
    EXPECT_EQ(S(inner.GetView()), "x<y<z>");
    struct Case
    {
        const XmlNode* node;
        const char* outer;
    };
    XmlElement* a = document.RootElement();
    // Attributes are printed in double quotes, so a quote in the value becomes a reference, and so
    // does the tab. The declaration in the input names no encoding, yet its default is written
    // out.
    const Case cases[] = {
        {a, "<a k=\"&quot;&#x9;\">x&lt;<!--no--><b>y</b><![CDATA[<z>]]><?p d?></a>"},
        {a->Attributes()[0], "k=\"&quot;&#x9;\""},
        {document.Declaration(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>"},
        {a->FirstChild(), "x&lt;"},
    };
    for (const Case& c : cases)
    {
        // Starting with a mark shows that the call appends to the string instead of replacing what
        // it holds.
        XmlString out(V("|"));
        c.node->GetOuterXml(out);
        EXPECT_EQ(S(out.GetView()), std::string("|") + c.outer);
    }
    XmlString attributeText;
    a->Attributes()[0]->GetInnerText(attributeText);
    EXPECT_EQ(S(attributeText.GetView()), "\"\t");
    // Replaces the five former children with a single text. The empty string below must leave no
    // child at all, not an empty text node.
    a->SetTextContent(V("only"));
    EXPECT_EQ(a->ChildCount(), 1u);
    a->SetTextContent(V(""));
    EXPECT_FALSE(a->HasChildren());
}

TEST(XmlNodes, DocumentPointersFollowAppendChild)
{
    XmlDocument document;
    // Made directly with the document's allocator, because the document will free it through that
    // allocator after the append.
    auto* first = document.Allocator().New<XmlDeclaration>(document.Allocator());
    auto* second = document.Allocator().New<XmlDeclaration>(document.Allocator(), V("1.1"), V(""), V("no"));
    document.AppendChild(first);
    document.AppendChild(second);
    // The two pointers follow opposite rules: the last declaration appended wins, but the first
    // element appended stays the root.
    EXPECT_EQ(document.Declaration(), second);
    XmlElement* root = document.CreateElement(V("a"));
    document.AppendChild(root);
    document.AppendChild(document.CreateElement(V("b")));
    EXPECT_EQ(document.RootElement(), root);
    XmlString out;
    second->GetOuterXml(out);
    // The encoding was given as an empty string, and empty parts are left out of the printed
    // declaration.
    EXPECT_EQ(S(out.GetView()), "<?xml version=\"1.1\" standalone=\"no\"?>");
}

// The document's pointers must not outlive the nodes they name, whichever way those leave.
TEST(XmlNodes, DocumentPointersFollowRemoval)
{
    XmlDocument document;
    ASSERT_EQ(Code(document.Parse(V("<?xml version='1.0'?><a/><!--c-->"))), "0");
    XmlNode* declaration = document.Declaration();
    XmlNode* root = document.RootElement();
    document.RemoveChild(declaration);
    EXPECT_EQ(document.Declaration(), nullptr);
    EXPECT_EQ(document.RootElement(), root);
    // The removal starts from the node and not from the document, yet the document's root pointer
    // must be cleared all the same.
    root->RemoveFromParent();
    EXPECT_EQ(document.RootElement(), nullptr);
    XmlNode::Destroy(declaration);
    XmlNode::Destroy(root);
    XmlString out;
    // Prints what is left in the tree, to show that both nodes are really gone from the child list
    // and not just from the two pointers.
    document.WriteTo(out);
    EXPECT_EQ(S(out.GetView()), "<!--c-->");

    ASSERT_EQ(Code(document.Parse(V("<?xml version='1.0'?><a/>"))), "0");
    document.ClearChildren();
    EXPECT_EQ(document.Declaration(), nullptr);
    EXPECT_EQ(document.RootElement(), nullptr);
    XmlElement* next = document.CreateElement(V("b"));
    document.AppendChild(next); // the next element becomes the root again
    EXPECT_EQ(document.RootElement(), next);
}

TEST(XmlNodes, WhitespaceFlagTracksEveryChange)
{
    // An empty text counts as whitespace, which is also the state that Clear returns to.
    XmlText text(foundation::core::DefaultAllocator());
    EXPECT_TRUE(text.IsWhitespace());
    text.SetText(V(" \t\r\n"));
    EXPECT_TRUE(text.IsWhitespace());
    // The flag has to cover old and new text together, so one letter after four blanks turns it
    // off.
    text.AppendText(V("x"));
    EXPECT_FALSE(text.IsWhitespace());
    text.Clear();
    EXPECT_TRUE(text.IsWhitespace());
    text.SetText(V("\v")); // vertical tab is no XML whitespace
    EXPECT_FALSE(text.IsWhitespace());
}

TEST(XmlEscaping, TextAndAttributeTables)
{
    struct Case
    {
        const char* input;
        const char* text;
        const char* attribute;
    };
    // Quotes, tabs and line breaks stay as they are in text but become references in attributes.
    // There an XML reader may turn a literal tab or line break into a space, and a bare quote
    // could end the value. Bytes outside ASCII pass through both unchanged.
    const Case cases[] = {
        {"&", "&amp;", "&amp;"},
        {"<", "&lt;", "&lt;"},
        {">", "&gt;", "&gt;"},
        {"\"", "\"", "&quot;"},
        {"'", "'", "&apos;"},
        {"\t", "\t", "&#x9;"},
        {"\n", "\n", "&#xA;"},
        {"\r", "\r", "&#xD;"},
        {"plain \xC3\xA9", "plain \xC3\xA9", "plain \xC3\xA9"},
        {"a<b>&\"c\"", "a&lt;b&gt;&amp;\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
    };
    for (const Case& c : cases)
    {
        XmlString text(V("="));
        XmlString attribute(V("="));
        XmlWriter::EscapeText(V(c.input), text);
        EscapeAttributeValue(V(c.input), attribute);
        EXPECT_EQ(S(text.GetView()), std::string("=") + c.text) << c.input;
        EXPECT_EQ(S(attribute.GetView()), std::string("=") + c.attribute) << c.input;
    }
}

} // namespace
