// `TabView`: a strip of tabs along one edge and a content area showing the selected tab's content.
// Every content is a child, but only the selected one is visible, measured and laid out; the others
// are gone. A press on a tab selects it, a press on a closable tab's close box asks the owner on
// `TabCloseRequested` (the tab stays until the owner removes it), Left and Right move the
// selection, and a strip longer than the view scrolls with the wheel and follows the selection.
//
// Removing a tab keeps the selected tab selected when another one goes; when the selected tab
// itself goes its successor (or none) is selected and announced on `SelectionChanged`, so the
// index never silently names another tab. A disabled tab view ignores presses.
//
// Styles select "TabView" and its parts "strip", "content", "tab" and "close-button". UI thread
// only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/Vg/Shapes.h"

namespace foundation::fonts {
class CachedFont;
class IFontService;
} // namespace foundation::fonts

namespace foundation::ui {

class Drawable;

enum class TabPlacement : int32_t
{
    Top = 0,
    Bottom = 1,
    Left = 2,
    Right = 3,
};

class TabView : public ViewGroup
{
public:
    struct TabItem
    {
        core::String title;
        View* content = nullptr; // a child while the tab exists
        bool closable = false;
    };

    // Focusable.
    TabView();
    ~TabView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TabView" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    void OnMouseLeave() override;
    void OnKeyDown(KeyEventArgs& e) override;
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    // Appends a tab (closable when asked or when TabsClosable is set) with its content gone; the
    // first tab becomes selected. Null content adds nothing and gives -1.
    int AddTab(core::StringView title, View* content, bool closable = false);
    // Out of range does nothing.
    void RemoveTab(int index);
    int SelectedIndex() const noexcept { return m_selected; }
    int TabCount() const noexcept { return int(m_tabs.Size()); }
    int HoveredTabIndex() const noexcept { return m_hovered; }
    const TabItem& TabAt(int index) const noexcept { return m_tabs[uint64_t(index)]; }
    // Ignored when equal, negative or past the end.
    void SetSelectedIndex(int index);

    // The tabs' rectangles in view coordinates, from the size, font and scroll of now.
    void RebuildTabRects();
    const core::Array<core::Rectangle>& TabRects() const noexcept { return m_tabRects; }
    // Across a vertical strip: the widest title + 24 (+ the close room when tabs are closable);
    // 100 without a font; 0 for a horizontal strip.
    float ComputeStripWidth();
    core::Rectangle StripRect();
    core::Rectangle ContentRect();
    float StripScroll() const noexcept { return m_scroll; }
    bool StripOverflows() const noexcept { return m_overflows; }
    void EnsureTitleWidths(fonts::CachedFont* font, core::StringView family, float size);
    // Keeps the corners that face away from the content (tab) or the strip (content).
    vg::CornerRadii MaskRadiiForTab(vg::CornerRadii radii) const noexcept;
    vg::CornerRadii MaskRadiiForContent(vg::CornerRadii radii) const noexcept;

    Property<float> TabHeight{28.0f};
    Property<TabPlacement> Placement{TabPlacement::Top};
    Property<bool> TabsClosable{false};
    Property<float> CloseButtonSize{12.0f};
    Property<float> MinTabWidth{50.0f};

    Event<void(TabView*, int)> SelectionChanged;
    Event<void(TabView*, int)> TabCloseRequested;

private:
    bool Horizontal() const noexcept;
    fonts::CachedFont* TabFont(fonts::IFontService* service, core::String* family, float* size) const;
    // The tab under a local point, -1 for none.
    int TabAtPoint(core::Float2 local) const noexcept;
    core::Float2 PointerLocal() const noexcept;
    void SetHovered(int index);
    View* SelectedContent() const noexcept;
    void DrawRegion(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect);
    void DrawTabRegion(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect, ControlState state);
    void DrawContentRegion(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect);

    core::Array<TabItem> m_tabs;
    int m_selected = -1;
    int m_hovered = -1;
    core::Array<core::Rectangle> m_tabRects;
    core::Array<float> m_titleWidths;
    int m_revision = 0;
    int m_cachedRevision = -1;
    float m_cachedSize = -1.0f;
    core::String m_cachedFamily;
    float m_scroll = 0.0f;
    bool m_overflows = false;
    bool m_revealSelected = false;
};

} // namespace foundation::ui
