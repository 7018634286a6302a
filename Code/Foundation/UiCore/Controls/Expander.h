// `Expander`: a collapsible section. Its first child is an `ExpanderHeader` band (a chevron, the
// title and an optional actions view at its right end) that toggles the section when pressed; the
// one content view below it is visible while the section is expanded and gone while collapsed.
// Changes are immediate and each one is published once on `ExpandedChanged`.
//
// Styles select "Expander" and its parts "header" and "chevron", resolved on the expander with the
// checked bit set while expanded. The header's owner link is not counted: the expander holds the
// header as its child, so the header never outlives it inside the tree. UI thread only.
#pragma once

#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class Expander;

class ExpanderHeader : public ViewGroup
{
public:
    // A hand cursor; `owner` is not counted.
    explicit ExpanderHeader(Expander* owner);
    ~ExpanderHeader() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ExpanderHeader" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // The band, the chevron, the title left of the actions, then the actions view.
    void OnDraw(UIDrawContext& context) override;
    // A primary press nobody took yet (an actions button that took it keeps the section as it is)
    // toggles an enabled owner.
    void OnMouseDown(MouseEventArgs& e) override;
    // At least the owner's HeaderHeight, or the actions view's height + 4.
    void OnMeasure(const BoxConstraints& constraints) override;
    // The actions view 4 from the right edge, centred vertically.
    void OnLayout(float x, float y, float width, float height) override;

    // Replaces the actions view; null only removes the old one.
    void SetActions(View* actions);
    void SetActions(View* actions, const LayoutStyle& layout);
    View* Actions() const noexcept { return m_actions; }
    // The actions view's width + 8 while it is not gone, else 0.
    float ReservedActionsWidth() const noexcept;
    // Where the title is drawn: right of the chevron, left of the actions.
    core::Rectangle TitleRect() const noexcept;
    Expander* Owner() const noexcept { return m_owner; }

private:
    Expander* m_owner;
    View* m_actions = nullptr; // a child while set
};

class Expander : public ViewGroup
{
public:
    Expander();
    explicit Expander(core::StringView headerText);
    ~Expander() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Expander" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // The children, then the border when "border-width" is positive.
    void OnDraw(UIDrawContext& context) override;
    // Enter and Space toggle; Right expands a collapsed section, Left collapses an expanded one.
    // Anything else (Right on an expanded section too) is left to the ancestors.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnActivate() override;
    // The header, then the content below BodySpacing while it is not gone; 200 wide unbounded.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    bool IsExpanded() const noexcept { return m_expanded; }
    // Nothing when equal; else the content's visibility follows, a new layout, ExpandedChanged.
    void SetIsExpanded(bool expanded);
    void Expand() { SetIsExpanded(true); }
    void Collapse() { SetIsExpanded(false); }
    // Always changes, so always fires.
    void Toggle() { SetIsExpanded(!m_expanded); }

    // Replaces the content; null only removes the old one.
    void SetContent(View* content);
    void SetContent(View* content, const LayoutStyle& layout);
    View* Content() const noexcept { return m_content; }
    void SetHeaderActions(View* actions) { m_header->SetActions(actions); }
    void SetHeaderActions(View* actions, const LayoutStyle& layout) { m_header->SetActions(actions, layout); }
    ExpanderHeader* Header() const noexcept { return m_header; }
    // The body is the one content a markup element gives it.
    View* ContentChild() const override { return m_content; }
    void SetContentChild(core::RefPtr<View> content) override { SetContent(content.Get()); }

    core::StringView HeaderText() const noexcept { return m_headerText.GetView(); }
    void SetHeaderText(core::StringView text);
    // The header child's measured height.
    float HeaderBandHeight() const noexcept;
    // Padding plus border, with no top: the header sits on the top edge.
    Thickness BodyInset() const;

    Property<float> HeaderHeight{28.0f};
    Property<float> BodySpacing{4.0f};
    Event<void(Expander*, bool)> ExpandedChanged;

private:
    void Init();
    Visibility ContentVisibility() const noexcept { return m_expanded ? Visibility::Visible : Visibility::Gone; }

    core::String m_headerText;
    ExpanderHeader* m_header = nullptr; // the first child
    View* m_content = nullptr;          // a child while set
    bool m_expanded = true;
};

} // namespace foundation::ui
