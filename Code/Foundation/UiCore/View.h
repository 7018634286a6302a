// The view tree: `View`, the reference-counted node every control derives from; `ViewGroup`, a view
// that owns an ordered list of children (one strong reference each); and `RootView`, the group at
// the top of one tree, sized in device pixels with a DPI scale and holding the tree's popup-layer
// slot.
//
// A view carries its identity (a process-unique `ViewId`), flags, render transform (drawn and hit
// tested, ignored by coordinate conversion), its declared and effective layout, and the virtual
// slots controls override: drawing, events, measuring and layout. Groups hit-test and draw their
// visual children in z-order through a fixed 64-entry buffer. Measure and layout are in
// ViewLayout.cpp, the per-child drawing sequence and hit testing in ViewDraw.cpp.
//
// Ownership: parents own their children; hosts own roots; the attached UIContext refers to views by
// id. Adding, inserting or removing while the context draws is a contract violation: such edits go
// through the context's MutationQueue. UI thread only, except that views (and so ids) may be
// constructed on any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Controls/PropertyOwner.h"
#include "Foundation/UiCore/InputTypes.h"
#include "Foundation/UiCore/LayoutTypes.h"
#include "Foundation/UiCore/Style/StyleProperty.h"
#include "Foundation/UiCore/Style/StyleValue.h"

#include <atomic>
#include <cstdint>

namespace foundation::ui {

class UIContext;
class UIDrawContext;
class ViewGroup;
class RootView;
class PopupLayer;
class StyleSheet;
class IAcceleratorHandler;
class ITooltipProvider;
class IDragSource;
class IDropTarget;
class StyleRule;
class TransitionList;
struct DrawBlend;

// The rules matched for one view under one key: the sum of the versions of the sheets in scope, the
// context's sheet epoch and style generation, and the control state. Rebuilt only when the key
// moves, so a steady frame answers style queries without matching.
struct StyleCache
{
    bool valid = false;
    uint32_t styleGeneration = 0;
    uint32_t sheetVersionSum = 0;
    uint32_t sheetEpoch = 0;
    ControlState controlState = ControlState::None;
    // Bit p set: some matched rule declares property p.
    uint64_t styledMask = 0;
    // In ascending precedence: global sheet, local sheets outermost first, inline sheet.
    core::Array<StyleRule const*> matchedRules;
    // The last matched rule declaring each styled property, in property order: a view is styled in
    // a handful of its properties, and every view keeps its cache.
    core::Array<StyleRule const*> winners;

    bool Styled(StyleProperty p) const noexcept { return (styledMask >> uint32_t(p)) & 1u; }
    // The rule that decides property p; null when none declares it.
    StyleRule const* Winner(StyleProperty p) const noexcept
    {
        const uint32_t bit = uint32_t(p);
        if (bit >= kStylePropertyCount || !((styledMask >> bit) & 1u))
            return nullptr;
        return winners[uint64_t(__builtin_popcountll(styledMask & ((uint64_t(1) << bit) - 1u)))];
    }
};
static_assert(kStylePropertyCount <= 64, "StyleCache::styledMask has a bit per property");

// 0 is no view. Ids come from one atomic process-wide counter and are never reused, so a stale id
// simply finds nothing.
struct ViewId
{
    uint32_t value = 0;

    static ViewId Create() noexcept;
    constexpr bool IsValid() const noexcept { return value != 0; }
    constexpr bool operator==(const ViewId&) const noexcept = default;
};

enum class Visibility : uint32_t
{
    Visible = 0, // drawn, hit-testable, takes part in layout
    Hidden = 1,  // keeps its place in layout only
    Gone = 2,    // skipped by layout too
};

class View : public core::Object, public IPropertyOwner
{
public:
    View() noexcept;
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // ---- virtual slots, in the order controls rely on ----
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "View" in "rtti::ui", base Object.
    static core::TypeInfo const& StaticType() noexcept;
    // The cursor asked for at a local point; None defers to the ancestors.
    virtual CursorType CursorAt(core::Float2) const { return m_cursor; }
    // Visual: InvalidateVisual; anything else: Invalidate.
    void OnPropertyChanged(InvalidationKind kind) override;
    // Distance from the top to the first baseline; -1 for none.
    virtual float GetBaseline() const { return -1.0f; }
    virtual void OnDraw(UIDrawContext&) {}
    // Hovered (1), focus visible (4), disabled (8) here; controls add their own bits.
    virtual ControlState GetControlState() const;
    // Bubbling handlers; set `handled` on the record to take the event.
    virtual void OnMouseDown(MouseEventArgs&) {}
    virtual void OnMouseUp(MouseEventArgs&) {}
    virtual void OnMouseMove(MouseEventArgs&) {}
    virtual void OnMouseWheel(MouseWheelEventArgs&) {}
    virtual void OnMouseEnter() {}
    virtual void OnMouseLeave() {}
    virtual void OnKeyDown(KeyEventArgs&) {}
    virtual void OnKeyUp(KeyEventArgs&) {}
    virtual void OnTextInput(TextInputEventArgs&) {}
    virtual void OnFocusGained() {}
    virtual void OnFocusLost() {}
    // Tunnelling handlers, called root first.
    virtual void OnMouseDownCapture(MouseEventArgs&) {}
    virtual void OnMouseUpCapture(MouseEventArgs&) {}
    virtual void OnMouseMoveCapture(MouseEventArgs&) {}
    virtual void OnMouseWheelCapture(MouseWheelEventArgs&) {}
    virtual void OnKeyDownCapture(KeyEventArgs&) {}
    virtual void OnKeyUpCapture(KeyEventArgs&) {}
    virtual void OnTextInputCapture(TextInputEventArgs&) {}
    virtual void OnActivate() {}
    // Hands the request up the tree; nothing at the top.
    virtual void OnCancel();
    virtual IAcceleratorHandler* AsAcceleratorHandler() { return nullptr; }
    virtual ITooltipProvider* AsTooltipProvider() { return nullptr; }
    virtual IDragSource* AsDragSource() { return nullptr; }
    virtual IDropTarget* AsDropTarget() { return nullptr; }
    // True for views that edit text: while such a view has focus the host collects text input.
    virtual bool WantsTextInput() const { return false; }
    // A view that hosts one content view returns it.
    virtual View* ContentChild() const { return nullptr; }
    virtual void SetContentChild(core::RefPtr<View>) {}
    // The hit view (this or a descendant) at a point in this view's own coordinates, or null.
    virtual View* HitTest(core::Float2 local);
    virtual void MeasureAbsoluteChildren(float, float) {}
    virtual void LayoutAbsoluteChildren() {}
    virtual void RefreshChildEffectiveLayouts() {}
    virtual Thickness OwnPaddingField() const { return {}; }
    virtual Thickness DefaultStylePadding() const { return {}; }
    // The content-box size for the inner constraints; a negative width means "call OnMeasure".
    virtual core::Float2 OnMeasureContent(const BoxConstraints&) { return {-1.0f, -1.0f}; }
    // Gets the outer constraints (margins off, fixed sizes and limits on); stores the measured size.
    virtual void OnMeasure(const BoxConstraints& constraints);
    virtual void OnLayout(float, float, float, float) {}
    // Whether OnDraw draws from nothing but what marks the view for a redraw when it changes (its
    // own fields and properties, its matched style, its size, control and enabled state) and the
    // drawing state it is drawn under. Such a view's drawing is recorded once it has stayed the
    // same for a frame and replayed on the frames after, until one of those changes.
    virtual bool CanReplayDrawing() const { return false; }

    // ---- identity ----
    ViewId Id() const noexcept { return m_id; }
    // The id that id selectors and name lookups match.
    core::StringView Name() const noexcept { return m_name; }
    void SetName(core::StringView name) { m_name = core::String(name); }
    // Style classes, compared byte-wise. Adding a present class or removing an absent one changes
    // nothing; any other edit restyles the view.
    void AddClass(core::StringView name);
    void RemoveClass(core::StringView name);
    void ToggleClass(core::StringView name);
    bool HasClass(core::StringView name) const noexcept;
    // The same test with the class name's FNV-1a 64 hash given, as selectors keep it.
    bool HasClassHashed(uint64_t hash, core::StringView name) const noexcept;
    // Whether some class has that hash: a quick rejection before the names are compared.
    bool HasClassHash(uint64_t hash) const noexcept
    {
        for (const StyleClass& c : m_classes)
            if (c.hash == hash)
                return true;
        return false;
    }
    uint64_t ClassCount() const noexcept { return m_classes.Size(); }

    // ---- flags ----
    Visibility GetVisibility() const noexcept { return m_visibility; }
    void SetVisibility(Visibility visibility);
    bool IsEnabled() const noexcept { return m_enabled; }
    void SetEnabled(bool enabled);
    bool IsHitTestVisible() const noexcept { return m_hitTestVisible; }
    void SetHitTestVisible(bool on) noexcept { m_hitTestVisible = on; }
    bool IsHitTestSelf() const noexcept { return m_hitTestSelf; }
    void SetHitTestSelf(bool on) noexcept { m_hitTestSelf = on; }
    bool IsFocusable() const noexcept { return m_focusable; }
    void SetFocusable(bool on) noexcept { m_focusable = on; }
    bool IsTabStop() const noexcept { return m_tabStop; }
    void SetTabStop(bool on) noexcept { m_tabStop = on; }
    int32_t TabIndex() const noexcept { return m_tabIndex; }
    void SetTabIndex(int32_t index) noexcept { m_tabIndex = index; }
    bool ClipsContent() const noexcept { return m_clipsContent; }
    void SetClipsContent(bool on);
    bool AcceptsTab() const noexcept { return m_acceptsTab; }
    void SetAcceptsTab(bool on) noexcept { m_acceptsTab = on; }
    bool IsPendingRemoval() const noexcept { return m_pendingRemoval; }
    core::StringView TooltipText() const noexcept { return m_rare ? m_rare->tooltipText.GetView() : core::StringView(); }
    void SetTooltipText(core::StringView text);
    // 0 below, 1 above, 2 right, 3 left, 4 at the pointer.
    int32_t TooltipPlacement() const noexcept { return m_rare ? m_rare->tooltipPlacement : 0; }
    void SetTooltipPlacement(int32_t placement) noexcept;
    bool TooltipInteractive() const noexcept { return m_rare && m_rare->tooltipInteractive; }
    void SetTooltipInteractive(bool on) noexcept;
    // Explicit targets of directional focus moves: 0 up, 1 down, 2 left, 3 right.
    core::Optional<ViewId> FocusNeighbour(uint32_t side) const noexcept
    {
        return side < 4 && m_rare ? m_rare->focusNeighbours[side] : core::Optional<ViewId>();
    }
    void SetFocusNeighbour(uint32_t side, core::Optional<ViewId> id) noexcept;
    CursorType Cursor() const noexcept { return m_cursor; }
    void SetCursor(CursorType cursor) noexcept { m_cursor = cursor; }

    // ---- render transform (logical units, radians; the pivot is a fraction of the size) ----
    float Opacity() const noexcept { return m_opacity; }
    void SetOpacity(float opacity);
    core::Float2 Translation() const noexcept { return m_translation; }
    void SetTranslation(core::Float2 t);
    float Rotation() const noexcept { return m_rotation; }
    void SetRotation(float radians);
    core::Float2 RenderScale() const noexcept { return m_scale; }
    void SetRenderScale(core::Float2 s);
    core::Float2 Pivot() const noexcept { return m_pivot; }
    void SetPivot(core::Float2 p);
    bool HasRenderTransform() const noexcept
    {
        return m_translation.x != 0.0f || m_translation.y != 0.0f || m_rotation != 0.0f || m_scale.x != 1.0f ||
               m_scale.y != 1.0f;
    }

    // ---- tree and state ----
    // Null at the top. Set by the group that holds the view.
    ViewGroup* Parent() const noexcept { return m_parent; }
    UIContext* Context() const noexcept { return m_context; }
    bool IsAttached() const noexcept { return m_context != nullptr; }
    // The nearest ancestor-or-self that is a RootView.
    RootView* Root() const noexcept;
    // Every ancestor-or-self visible up to a RootView; false without a root at the top.
    bool IsEffectivelyVisible() const noexcept;
    bool IsEffectivelyEnabled() const noexcept;
    bool IsHovered() const noexcept;
    bool IsFocused() const noexcept;
    // Focused, and editing text or focused from the keyboard.
    bool IsFocusVisible() const noexcept;
    bool IsFocusWithin() const noexcept;
    // The first non-zero CursorAt of this view and then its ancestors, at a point in root units.
    CursorType EffectiveCursor(core::Float2 rootPoint) const;
    bool EffectiveClipsContent() const noexcept { return m_clipsContent || m_overflowClip; }
    const core::Rectangle& Bounds() const noexcept { return m_bounds; }
    float Width() const noexcept { return m_bounds.width; }
    float Height() const noexcept { return m_bounds.height; }
    core::Float2 MeasuredSize() const noexcept { return m_measured; }
    // Measured size plus the margins.
    core::Float2 MarginBoxSize() const noexcept;
    bool NeedsRedraw() const noexcept { return m_needsRedraw; }
    void ClearRedrawFlag() noexcept { m_needsRedraw = false; }
    // OnDraw, or the replay of its recording when the view can replay and nothing it draws from
    // changed (ViewDraw.cpp); what groups call for each child.
    void DrawContent(UIDrawContext& context);
    // Asks the memory system for what DrawContent reads of a recorded view (its recording), ahead
    // of drawing it: a steady frame's walk is bound by fetching each view's recording.
    void PrefetchDrawing() const noexcept;

    // ---- style (ViewStyle.cpp) ----
    struct StyleTransition
    {
        StyleProperty property = StyleProperty::Background;
        StyleValue from;
        StyleValue to;
        float elapsed = 0.0f;
        float duration = 0.0f;
        float delay = 0.0f;
        uint8_t easing = 1;
    };
    // The running property transitions and the cross-fade between two control states' looks.
    struct TransitionState
    {
        core::Array<StyleTransition> transitions;
        bool active = false;
        ControlState fromState = ControlState::None;
        ControlState toState = ControlState::None;
        float elapsed = 0.0f;
        float duration = 0.0f;
        float delay = 0.0f;
        uint8_t easing = 1;
    };
    // Longest chain of variable references followed before the fallback applies.
    static constexpr int kMaxVariableDepth = 9;

    // Current for the present key; matching runs only when the key moved.
    const StyleCache& EnsureStyleCache() const
    {
        // Checked once per pass: what the key reads cannot move until the pass ends or an edit
        // ends the pass's memos.
        const uint32_t pass = ActivePassStamp();
        if (pass != 0 && m_pass.styleStamp == pass && m_styleCache.valid)
            return m_styleCache;
        return CheckStyleCache(pass);
    }
    StyleValue RawStyleValue(StyleProperty property) const;
    // The cascaded value with keywords and variables resolved, inherited where the property inherits.
    StyleValue ComputeStyle(StyleProperty property) const;
    // ComputeStyle, or the running transition's value in between.
    StyleValue ResolveStyle(StyleProperty property) const;
    StyleValue ResolveKeywords(StyleProperty property, const StyleValue& value, int depth) const;
    StyleValue ResolveVariableValue(const StyleValue& value, int depth) const;
    // The custom property ("--name") the nearest view up the tree defines; none when none does.
    StyleValue CustomProperty(core::StringView name) const;

    // Typed resolvers: the caller's default when the resolved value has another kind.
    core::Color ResolveStyleColor(StyleProperty property, core::Color fallback) const;
    // A float unchanged, a length resolved against a basis of 0.
    float ResolveStyleFloat(StyleProperty property, float fallback) const;
    Thickness ResolveStyleThickness(StyleProperty property, Thickness fallback) const;
    // A float unchanged, a length against `basis` for percentages.
    float ResolveStyleLength(StyleProperty property, float basis, float fallback) const;
    // Kept alive by the rule that declares it.
    Drawable* ResolveStyleDrawable(StyleProperty property) const;
    bool ResolveStyleBool(StyleProperty property, bool fallback) const;
    core::String ResolveStyleString(StyleProperty property, core::StringView fallback) const;
    core::Optional<BoxShadow> ResolveStyleBoxShadow(StyleProperty property) const;
    TransitionList* ResolveStyleTransitions(StyleProperty property) const;
    // The "font-family" style, else the font service's default family, else empty.
    core::String ResolveStyleFontFamily() const;
    core::String ResolveStyleFontFamily(core::StringView family) const;

    // Part styles ("Type::part" rules), matched afresh on every call: query them sparingly. No
    // inheritance and no transitions.
    StyleValue ResolvePartStyle(core::StringView part, StyleProperty property, ControlState state) const;
    core::Color ResolvePartColor(core::StringView part, StyleProperty property, ControlState state,
                                 core::Color fallback) const;
    // Floats only: a length gives the default.
    float ResolvePartFloat(core::StringView part, StyleProperty property, ControlState state, float fallback) const;
    Drawable* ResolvePartDrawable(core::StringView part, StyleProperty property, ControlState state) const;

    // Inline styles: the view's own sheet, above every other source.
    void SetStyle(StyleProperty property, core::Color color);
    void SetStyle(StyleProperty property, float number);
    void SetStyle(StyleProperty property, Thickness thickness);
    void SetStyle(StyleProperty property, bool flag);
    void SetStyle(StyleProperty property, core::RefPtr<Drawable> drawable);
    void SetStyle(StyleProperty property, core::StringView text);
    // A literal is text, not a flag.
    void SetStyle(StyleProperty property, const char8_t* text) { SetStyle(property, core::StringView(text)); }
    void SetPartStyle(core::StringView part, StyleProperty property, core::Color color);
    void SetPartStyle(core::StringView part, StyleProperty property, float number);
    void SetPartStyle(core::StringView part, StyleProperty property, core::RefPtr<Drawable> drawable);
    void ClearInlineStyle(StyleProperty property);
    void ClearInlineStyles();
    StyleValue GetInlineStyle(StyleProperty property) const;
    bool HasInlineStyle(StyleProperty property) const noexcept;
    bool HasAnyInlineStyles() const noexcept;
    // The sheet that holds this view's own declarations (markup "style" attributes); made on first
    // use with the view's allocator.
    StyleSheet* InlineSheet() const noexcept;
    StyleSheet& GetOrCreateInlineSheet() { return EnsureInlineSheet(); }
    StyleSheet& EnsureInlineSheet();

    // A sheet for this view and its subtree, above the global sheet and farther ancestors' sheets.
    void SetLocalStyleSheet(core::RefPtr<StyleSheet> sheet);
    StyleSheet* GetLocalStyleSheet() const noexcept { return m_localSheet.Get(); }

    // Matching may differ: re-match (keeping transitions) and lay out again.
    void InvalidateStyle();
    // A sheet in scope was replaced: re-match everywhere and drop transitions.
    void InvalidateStyleSheets();

    // Starts the transitions the change from `previousRules` (42 winners) and `previous` asks for.
    void BeginTransitions(const StyleRule* const* previousRules, ControlState previous, ControlState current);
    // One frame of time; false once nothing runs any more (the view then leaves the context's list).
    bool AdvanceTransitions(float dt);
    // The cross-fades the drawing installs around OnDraw; the default blend without transitions.
    DrawBlend CurrentDrawBlend() const noexcept;
    void ClearTransitions();
    uint64_t ActiveTransitionCount() const noexcept;
    bool IsTransitioning() const noexcept;
    // Enters the context's list of transitioning views once.
    void RegisterTransitioning();

    // ---- invalidation ----
    // Redraw and, when attached, a new layout pass.
    void Invalidate();
    // Redraw only.
    void InvalidateVisual();

    // ---- coordinates (bounds offsets only; render transforms are not applied) ----
    core::Float2 ScreenToLocal(core::Float2 p) const noexcept;
    core::Float2 LocalToScreen(core::Float2 p) const noexcept;

    // ---- user data: host pointers by key, not owned ----
    void SetUserData(core::StringView key, void* data);
    void* GetUserData(core::StringView key) const noexcept;

    // ---- deferred removal: only for an attached view without one outstanding ----
    void QueueRemove();
    void QueueDestroy() { QueueRemove(); }

    // ---- measure and layout (ViewLayout.cpp) ----
    void Measure(const BoxConstraints& constraints);
    // Places the view in a margin box given in the parent's coordinates, snapped to device pixels.
    void Layout(float x, float y, float width, float height);
    const LayoutStyle& Layout() const noexcept { return *m_effectiveLayout; }
    const LayoutStyle& DeclaredLayout() const noexcept
    {
        return m_declaredLayout ? *m_declaredLayout : DefaultLayoutStyle();
    }
    void SetLayout(const LayoutStyle& layout);
    void RefreshEffectiveLayout();
    BoxMetrics ResolveBoxMetrics() const;
    static bool IsInFlow(const View* view) noexcept;
    // The root's DPI scale, at least 0.01; 1 without a root.
    float LayoutDpi() const noexcept;
    // The resolved "font-size"; 16 without one.
    float FontSize() const;

    // Asks the cache for the fields a pass reads, ahead of the pass reaching the view: a group's
    // children are separate blocks the hardware cannot guess.
    void PrefetchPassFields() const noexcept
    {
        __builtin_prefetch(&m_parent);
        __builtin_prefetch(m_effectiveLayout);
        __builtin_prefetch(reinterpret_cast<const char*>(m_effectiveLayout) + 64);
        __builtin_prefetch(&m_styleCache);
    }

protected:
    friend class ViewGroup;
    friend class UIContext;
    friend class MutationQueue;
    // Popups are parented to the layer without being in its child list.
    friend class PopupLayer;
    // Its setters write the render fields without invalidating: an animating context redraws anyway.
    friend struct ViewAnimator;

    void SetMeasuredSize(core::Float2 size) noexcept { m_measured = size; }
    void SetBounds(const core::Rectangle& bounds) noexcept { m_bounds = bounds; }

    // Every change that asks for a redraw: the flag, and the serial a recorded drawing is keyed by.
    void MarkRedraw() noexcept
    {
        m_needsRedraw = true;
        ++m_drawSerial;
    }

    // Set by RootView's constructor: the root test without a type lookup.
    bool m_isRoot = false;

    // Drops every view's pass memos.
    static void InvalidatePassMemos() noexcept;

private:
    // Every outermost Measure or Layout call is one pass. Within a pass each view remembers what it
    // asked of its ancestors (DPI, enabled chain, local sheets in scope), that its style key was
    // checked and that its effective layout is current, so the pass walks neither to the root nor
    // through the cascade more than once per view. Any edit to the tree or its styles ends those
    // memos; edits to a sheet's rules made while a pass runs take effect from the next pass.
    class PassScope
    {
    public:
        PassScope() noexcept;
        ~PassScope();
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;
    };
    // The running pass's stamp, never 0; 0 outside a pass.
    static uint32_t ActivePassStamp() noexcept
    {
        return s_passDepth > 0 ? s_passStamp.load(std::memory_order_relaxed) : 0;
    }
    // Shared by every thread so that an edit made anywhere ends the memos everywhere; the depth is
    // per thread, as passes are.
    static inline std::atomic<uint32_t> s_passStamp{1};
    static inline thread_local uint32_t s_passDepth = 0;

    // What one pass learnt about the view's place in the tree; current while `stamp` is the
    // running pass's stamp.
    struct PassMemo
    {
        uint32_t stamp = 0;
        // The style key was checked, or the effective layout refreshed, in the pass of this stamp.
        uint32_t styleStamp = 0;
        uint32_t layoutStamp = 0;
        // Versions of the local sheets on this view and its ancestors, summed.
        uint32_t localSheetVersions = 0;
        float dpi = 1.0f;
        bool enabled = true;
        bool anyLocalSheet = false;
    };
    // This pass's memo, filled from the parent's; null outside a pass.
    const PassMemo* PassInfo() const noexcept
    {
        const uint32_t pass = ActivePassStamp();
        if (pass != 0 && m_pass.stamp == pass)
            return &m_pass;
        return pass != 0 ? FillPassInfo(pass) : nullptr;
    }
    const PassMemo* FillPassInfo(uint32_t pass) const noexcept;
    const StyleCache& CheckStyleCache(uint32_t pass) const;
    void RecomputeEffectiveLayout();
    void SetEffectiveLayout(const LayoutStyle& layout) noexcept;

    struct StyleClass
    {
        uint64_t hash;
        core::String name;
    };

    void ClearPendingRemoval() noexcept { m_pendingRemoval = false; }

    // The resolved value without a copy when the winning value is final; otherwise it is computed
    // into `scratch`. Valid until the next style change.
    const StyleValue& ResolvedStyleRef(StyleProperty property, StyleValue& scratch) const;
    const StyleValue& ComputedStyleRef(StyleProperty property, StyleValue& scratch) const;
    StyleValue CustomPropertyAt(uint64_t hash, core::StringView name, int depth) const;
    // Matching sources in ascending precedence: the global sheet, local sheets outermost first,
    // the inline sheet.
    template <typename Visit>
    void ForEachSheetInScope(Visit&& visit) const;
    void RebuildStyleCache(ControlState state, uint32_t generation, uint32_t epoch, uint32_t versionSum) const;
    void DropTransitions() const noexcept;
    TransitionState& EnsureTransitionState();
    // The first running transition of the property whose end value is no drawable, or null.
    const StyleTransition* ValueTransition(StyleProperty property) const noexcept;

    // What every measure and layout pass reads comes first, to share as few cache lines as a
    // view's size allows.
    ViewGroup* m_parent = nullptr;
    UIContext* m_context = nullptr;
    // Style queries are logically const; the cache and what a rebuild starts are not.
    mutable TransitionState* m_transitionState = nullptr;
    core::RefPtr<StyleSheet> m_inlineSheet;
    core::RefPtr<StyleSheet> m_localSheet;
    core::Float2 m_measured;
    core::Rectangle m_bounds;
    mutable PassMemo m_pass;
    ViewId m_id;
    Visibility m_visibility = Visibility::Visible;
    bool m_enabled = true;
    bool m_needsRedraw = true;
    // The effective layout is the declared one: no style rule sets a layout field.
    bool m_effectiveIsDeclared = false;
    bool m_overflowClip = false;
    // The effective layout fixes a size or sets a limit.
    bool m_sizeRules = false;
    // The declared layout (often the shared default) or, where style rules complete it, the
    // view's own styled copy: a plain view keeps no layout record of its own.
    const LayoutStyle* m_effectiveLayout = &DefaultLayoutStyle();
    core::UniquePtr<LayoutStyle> m_styledLayout;
    mutable StyleCache m_styleCache;

    core::String m_name;
    core::Array<StyleClass> m_classes;
    bool m_hitTestVisible = true;
    bool m_hitTestSelf = true;
    bool m_focusable = false;
    bool m_tabStop = false;
    int32_t m_tabIndex = 0;
    bool m_clipsContent = false;
    bool m_acceptsTab = false;
    bool m_pendingRemoval = false;
    float m_opacity = 1.0f;
    core::Float2 m_translation{0.0f, 0.0f};
    float m_rotation = 0.0f;
    core::Float2 m_scale{1.0f, 1.0f};
    core::Float2 m_pivot{0.5f, 0.5f};
    CursorType m_cursor = CursorType::None;
    // Most views never declare a layout in code; the default one is shared until one does.
    core::UniquePtr<LayoutStyle> m_declaredLayout;
    static const LayoutStyle& DefaultLayoutStyle() noexcept;
    bool m_transitionRegistered = false;
    // What few views set: made by the first setter, so the many plain views of a document do not
    // carry it. A failed allocation leaves the setter without effect.
    struct RareState
    {
        core::String tooltipText;
        int32_t tooltipPlacement = 0;
        bool tooltipInteractive = false;
        core::Optional<ViewId> focusNeighbours[4];
        core::HashMap<core::String, void*> userData;
    };
    core::UniquePtr<RareState> m_rare;
    RareState* EnsureRare() noexcept;
    // The recorded drawing of a view that can replay (ViewDrawRecording.h); made at its first draw.
    struct DrawRecording;
    core::UniquePtr<DrawRecording> m_drawRecording;
    // DrawContent's work once no drawable runs are lent to the view.
    void DrawLive(UIDrawContext& context);
    uint32_t m_drawSerial = 0;
    // DrawContent did not replay the view last frame (what PrefetchDrawing asks for).
    bool m_drewLive = false;
};

// A view with children in order; it keeps one reference on each child.
class ViewGroup : public View
{
public:
    ViewGroup() noexcept = default;
    ~ViewGroup() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // Draws the children (DrawChildren).
    void OnDraw(UIDrawContext& context) override;
    View* HitTest(core::Float2 local) override;
    void MeasureAbsoluteChildren(float availableWidth, float availableHeight) override;
    void LayoutAbsoluteChildren() override;
    void RefreshChildEffectiveLayouts() override;
    Thickness OwnPaddingField() const override { return m_padding; }
    // Stacks the in-flow children at the content origin.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    // What drawing, hit testing and attaching walk; the children unless a group shows others.
    virtual uint64_t VisualChildCount() const { return m_children.Size(); }
    virtual View* GetVisualChild(uint64_t index) const
    {
        return index < m_children.Size() ? m_children[index].Get() : nullptr;
    }
    // Appends; moves a child out of its old group first. Null, itself and present children are
    // ignored.
    virtual void AddView(View* child);

    void AddView(View* child, const LayoutStyle& layout);
    // At min(index, ChildCount()).
    void InsertView(View* child, uint64_t index);
    void InsertView(View* child, uint64_t index, const LayoutStyle& layout);
    // Detaches the child and drops the group's reference; absent children are ignored.
    void RemoveView(View* child, bool = false);
    void RemoveAllViews(bool = false);
    // To min(index, ChildCount() - 1).
    void MoveView(View* child, uint64_t index);

    uint64_t ChildCount() const noexcept { return m_children.Size(); }
    // A contract violation past the end.
    View* GetChildAt(uint64_t index) const noexcept { return m_children[index].Get(); }
    // Depth-first over the children's subtrees (each view's children before its content child);
    // the group itself and its own content child are not compared. The empty name finds nothing.
    // No native stack per level, so any depth is searched.
    View* FindByName(core::StringView name) const;
    // Depth-first from `start` (itself included), then each view's content child.
    static View* FindInSubtree(View* start, core::StringView name);
    // The own padding's inner rectangle, in the group's coordinates.
    core::Rectangle ContentBounds() const noexcept;
    static float RootDpiScale(const RootView* root) noexcept;
    // The constraints a layout offers a child for a given space.
    static BoxConstraints AvailForChild(float width, float height, const View* child) noexcept;

    Thickness Padding() const noexcept { return m_padding; }
    void SetPadding(Thickness padding);

    // Draws the visual children in z-order: the per-child transform, opacity, shadow, clip and blend.
    void DrawChildren(UIDrawContext& context);
    // For a view the group shows beside its children (a control's own part, a realized row): the
    // group becomes its parent without holding it in the child list, so the group (or a helper of
    // it) keeps it alive and reports it as a visual child. Release lets it go only while it still
    // names this group.
    void AdoptVisual(View* view) noexcept;
    void ReleaseVisual(View* view) noexcept;

protected:
    // The shared insert step; `index` is clamped by the caller.
    void InsertAt(View* child, uint64_t index, const char* function);
    // After RemoveView or RemoveAllViews let a child go (also when it moves to another group),
    // while it is still alive; not called when the group is destroyed.
    virtual void OnChildRemoved(View*) {}

private:
    core::Array<core::RefPtr<View>> m_children;
    Thickness m_padding;
};

// The top of one tree: sized in device pixels by the host, drawn in logical units.
class RootView : public ViewGroup
{
public:
    RootView() noexcept { m_isRoot = true; }
    ~RootView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // Measures to its logical size and gives each child that whole size.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    // Nothing: OnMeasure and OnLayout already gave every child, absolute or not, the whole root;
    // the group's pass would shrink absolute children back to their content.
    void MeasureAbsoluteChildren(float, float) override {}
    void LayoutAbsoluteChildren() override {}
    // Keeps the popup layer the topmost child.
    void AddView(View* child) override;
    using ViewGroup::AddView;

    core::Float2 PhysicalSize() const noexcept { return m_physicalSize; }
    void SetPhysicalSize(core::Float2 size) noexcept { m_physicalSize = size; }
    // As stored; readers that divide by it clamp it to at least 0.01.
    float DpiScale() const noexcept { return m_dpiScale; }
    void SetDpiScale(float scale) noexcept
    {
        m_dpiScale = scale;
        InvalidatePassMemos();
    }
    core::Float2 LogicalSize() const noexcept;

    // The layer in the popup slot, null until one is installed.
    View* PeekPopupLayer() const noexcept { return m_popupLayer.Get(); }
    // Creates the popup layer from the root's allocator on first use (PopupLayer.cpp); null when
    // the slot holds a view that is not a PopupLayer.
    PopupLayer* GetPopupLayer();

    // A view of this tree that confines Tab and arrow moves while no focus-scope popup is open (a
    // screen that covers the ones below it). Kept by id: one that left the tree confines nothing,
    // and the root is the scope again. Null clears.
    void SetFocusScope(View* view) noexcept { m_focusScope = view ? view->Id() : ViewId{}; }
    ViewId FocusScopeId() const noexcept { return m_focusScope; }

protected:
    // Fills the popup slot and appends the layer as the topmost child (the popup layer's own code
    // calls this on first use).
    void InstallPopupLayer(core::RefPtr<View> layer);

private:
    core::Float2 m_physicalSize{0.0f, 0.0f};
    float m_dpiScale = 1.0f;
    core::RefPtr<View> m_popupLayer;
    ViewId m_focusScope;
};

} // namespace foundation::ui

namespace foundation::core {
template <>
struct Hash<ui::ViewId>
{
    uint64_t operator()(ui::ViewId id) const noexcept { return Hash<uint32_t>{}(id.value); }
};
} // namespace foundation::core
