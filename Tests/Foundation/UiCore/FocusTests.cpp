/*
 * Checks how keyboard focus moves between views: tab order, wrapping, arrow moves, saving and
 * restoring, and what happens when the focused view is removed. Tests build a Stage, which owns a
 * context with one root, add named focusable views at fixed positions and lay them out before
 * asking for anything that depends on geometry. Focus is then driven either by key presses through
 * the input manager or by direct calls on the focus manager. Results are read back as view names,
 * and as the gained and lost calls that the probe views write to the stage's shared log.
 */
#include "InputSupport.h"

#include "Foundation/UiCore/UIContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::Log;
using uitest::New;
using uitest::Placed;
using uitest::ProbeGroup;
using uitest::ProbeView;

namespace {

// A 400 x 400 root at DPI 4 (so half units are whole pixels) with a stage of views placed on it.
struct Stage
{
    Stage()
    {
        root = uitest::NewRoot(context, 1600, 1600, 4.0f);
        stage = New<ViewGroup>();
        root->AddView(stage.Get());
    }
    // Runs before any member is destroyed, so the root leaves the context while the context, the
    // log and the views are all still alive.
    ~Stage() { context.RemoveRootView(root.Get()); }

    // The name given here goes to the probe for its log lines; Focused() and Order() read
    // View::Name(), which tests set by wrapping the call in Named(). The position is relative to
    // the parent, which is the stage unless another group is passed. The local reference ends on
    // return, so the tree keeps the view alive and the raw pointer must not be used after the view
    // is removed.
    template <typename V = ProbeView>
    V* Add(const char* name, float x, float y, float w = 20, float h = 20, ViewGroup* into = nullptr)
    {
        core::RefPtr<V> v = New<V>(&log, name);
        v->SetFocusable(true);
        v->SetTabStop(true);
        (into ? into : stage.Get())->AddView(v.Get(), Placed(x, y, w, h));
        return v.Get();
    }
    // Needed after adding views and before any tab or arrow check, since both compare laid-out
    // positions.
    void Layout() { context.UpdateRootView(root.Get()); }
    FocusManager& Focus() { return *context.GetFocusManager(); }
    // Goes through the input manager, so the mapping from Tab and arrow keys to focus moves is
    // tested along with the moves.
    bool Key(KeyCode key, KeyModifiers modifiers = KeyModifiers::None)
    {
        return context.GetInputManager()->ProcessKeyDown(key, modifiers, false, 0);
    }
    // A dash stands for no focus, which keeps it apart from a focused view with an empty name.
    std::string Focused() const
    {
        const View* v = context.GetFocusManager()->FocusedView();
        return v ? std::string(reinterpret_cast<const char*>(v->Name().Data()), v->Name().Size()) : "-";
    }
    // Gives the tab order without moving the focus: the candidates are collected from the tree
    // under the given view and then sorted.
    std::vector<std::string> Order(View* under)
    {
        core::Array<View*> views;
        FocusManager::CollectFocusable(under, views);
        FocusManager::SortByTabIndex(views);
        std::vector<std::string> names;
        for (View* v : views)
            names.emplace_back(reinterpret_cast<const char*>(v->Name().Data()), v->Name().Size());
        return names;
    }

    // Members are destroyed in reverse, so the view references go first, then the log the probes
    // write to, and the context last. Keep this order.
    UIContext context{core::DefaultAllocator()};
    Log log;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
};

// Returns the view with its own type, so the call can wrap Add() and still be chained.
template <typename V>
V* Named(V* view, const char* name)
{
    view->SetName(core::StringView(reinterpret_cast<const char8_t*>(name)));
    return view;
}

struct Placement
{
    const char* name;
    float x, y;
    int32_t tabIndex;
};

} // namespace

TEST(UiFocus, TabOrderPutsPositiveIndexesFirstThenReadingOrder)
{
    struct Case
    {
        const char* what;
        std::vector<Placement> views;
        std::vector<std::string> order;
    };
    // In the first case c (1) and a (2) lead because their indexes are positive; d and b have
    // index 0 and follow by row, y 10 before y 50. In the fourth case a lies 0.5 right of b but
    // still comes first, so the sort has to keep tree order for ties.
    const Case cases[] = {
        {"indexes 2, 0, 1, 0", {{"a", 0, 0, 2}, {"b", 0, 50, 0}, {"c", 0, 100, 1}, {"d", 50, 10, 0}}, {"c", "a", "d", "b"}},
        {"rows 0.5 apart are one row, left to right", {{"a", 50, 0.5f, 0}, {"b", 0, 0, 0}}, {"b", "a"}},
        {"rows 1.5 apart, top to bottom", {{"a", 50, 0, 0}, {"b", 0, 1.5f, 0}}, {"a", "b"}},
        {"within a unit across, tree order", {{"a", 0.5f, 0, 0}, {"b", 0, 0, 0}}, {"a", "b"}},
        // Against a negative index even a positive one goes by position.
        {"negative indexes by position", {{"a", 0, 30, -1}, {"b", 0, 0, 0}, {"c", 0, 60, 3}}, {"b", "a", "c"}},
    };
    for (const Case& c : cases)
    {
        Stage s;
        for (const Placement& p : c.views)
            Named(s.Add(p.name, p.x, p.y), p.name)->SetTabIndex(p.tabIndex);
        s.Layout();
        EXPECT_EQ(s.Order(s.root.Get()), c.order) << c.what;
    }
}

TEST(UiFocus, TabAndShiftTabWrapAndOnlyChangeTheSourceOfALoneView)
{
    Stage s;
    Named(s.Add("a", 0, 0), "a");
    Named(s.Add("b", 0, 30), "b");
    Named(s.Add("c", 0, 60), "c");
    s.Layout();
    EXPECT_TRUE(s.Key(KeyCode::Tab));
    EXPECT_EQ(s.Focused(), "a");
    EXPECT_EQ(s.Focus().Source(), FocusSource::Keyboard);
    // With nothing focused, Tab starts at the first view and Shift+Tab at the last, so the focus
    // is cleared to test the second start.
    s.Focus().ClearFocus();
    EXPECT_TRUE(s.Key(KeyCode::Tab, KeyModifiers::LeftShift));
    EXPECT_EQ(s.Focused(), "c");
    EXPECT_TRUE(s.Key(KeyCode::Tab));
    EXPECT_EQ(s.Focused(), "a") << "wraps from the last to the first";
    // The earlier press used LeftShift; the combined Shift value has to work as well.
    EXPECT_TRUE(s.Key(KeyCode::Tab, KeyModifiers::Shift));
    EXPECT_EQ(s.Focused(), "c") << "and back";

    Stage lone;
    ProbeView* only = Named(lone.Add("only", 0, 0), "only");
    lone.Layout();
    lone.Focus().SetFocus(only, FocusSource::Pointer);
    lone.Focus().SetFocus(only, FocusSource::Pointer);
    EXPECT_EQ(lone.log, Log{"only.Gained"}) << "a second pointer focus does nothing";
    EXPECT_FALSE(only->IsFocusVisible());
    lone.log.clear();
    // Tab wraps from the lone view to itself. The focus does not move, but the source changes from
    // pointer to keyboard, and that alone makes the focus visible.
    EXPECT_TRUE(lone.Key(KeyCode::Tab));
    EXPECT_TRUE(lone.log.empty()) << "no gained or lost calls";
    EXPECT_EQ(lone.Focus().Source(), FocusSource::Keyboard);
    EXPECT_TRUE(only->IsFocusVisible());
}

TEST(UiFocus, ContainersThatAreNotVisibleAndEnabledHideTheirControls)
{
    struct Case
    {
        const char* what;
        Visibility visibility;
        bool enabled;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"visible", Visibility::Visible, true, {"before", "inner", "after"}},
        {"gone", Visibility::Gone, true, {"before", "after"}},
        {"hidden", Visibility::Hidden, true, {"before", "after"}},
        {"disabled", Visibility::Visible, false, {"before", "after"}},
    };
    for (const Case& c : cases)
    {
        Stage s;
        Named(s.Add("before", 0, 0), "before");
        core::RefPtr<ViewGroup> panel = New<ViewGroup>();
        s.stage->AddView(panel.Get(), Placed(0, 30, 100, 40));
        Named(s.Add("inner", 0, 0, 20, 20, panel.Get()), "inner");
        Named(s.Add("after", 0, 80), "after");
        // The state is set on the panel and not on the inner view, so leaving the inner view out
        // depends on checking its ancestors.
        panel->SetVisibility(c.visibility);
        panel->SetEnabled(c.enabled);
        s.Layout();
        EXPECT_EQ(s.Order(s.root.Get()), c.order) << c.what;
        // The first Tab lands on "before", so the second one tells the cases apart: "inner" when
        // the panel is usable, otherwise "after".
        std::vector<std::string> tabbed;
        for (int i = 0; i < 3; ++i)
        {
            s.Key(KeyCode::Tab);
            tabbed.push_back(s.Focused());
        }
        EXPECT_EQ(tabbed[1], c.order[1]) << c.what << ": Tab never lands in a hidden or disabled panel";
        // The order has three names just when the inner view is reachable, and then FocusFirstIn
        // must find it; otherwise it must report failure.
        EXPECT_EQ(s.Focus().FocusFirstIn(panel.Get()), c.order.size() == 3) << c.what;
    }
}

TEST(UiFocus, ArrowsUseUsableNeighboursEnterGroupsAndScoreByDistance)
{
    Stage s;
    ProbeView* focused = Named(s.Add("focused", 90, 0), "focused");
    ProbeView* offset = Named(s.Add("offset", 100, 40), "offset"); // 40 below, 10 across: 60
    ProbeView* straight = Named(s.Add("straight", 90, 50), "straight"); // 50 below: 50
    ProbeView* far = Named(s.Add("far", 90, 200), "far"); // below, yet the explicit up neighbour
    ProbeView* disabled = Named(s.Add("disabled", 300, 300), "disabled");
    disabled->SetEnabled(false);
    ProbeGroup* group = Named(s.Add<ProbeGroup>("group", 200, 0, 100, 100), "group");
    // As a non-stop the group stays out of its own entry list, so entering it lands on a child.
    group->SetTabStop(false);
    // g2 comes first both in the tree and by position. The tab indexes reverse that, which shows
    // that entering the group follows tab order.
    ProbeView* g2 = Named(s.Add("g2", 50, 0, 20, 20, group), "g2");
    ProbeView* g1 = Named(s.Add("g1", 0, 50, 20, 20, group), "g1");
    g2->SetTabIndex(2);
    g1->SetTabIndex(1);
    s.Layout();
    (void)offset;

    // Focus starts with the pointer as its source so that the keyboard source checked after the
    // move must come from the move.
    s.Focus().SetFocus(focused, FocusSource::Pointer);
    EXPECT_TRUE(s.Focus().MoveFocus(FocusDirection::Down));
    EXPECT_EQ(s.Focused(), "straight") << "score 50 beats 60";
    EXPECT_EQ(s.Focus().Source(), FocusSource::Keyboard);

    // An explicit neighbour wins over geometry, unless it cannot take the focus.
    straight->SetFocusNeighbour(uint32_t(FocusDirection::Up), far->Id());
    EXPECT_TRUE(s.Key(KeyCode::Up));
    EXPECT_EQ(s.Focused(), "far");
    // The disabled view also lies below, so an upward search from "far" cannot reach it. The
    // search finds "straight", 150 above and in line, ahead of "offset", 160 above and 10 across.
    far->SetFocusNeighbour(uint32_t(FocusDirection::Up), disabled->Id());
    EXPECT_TRUE(s.Focus().MoveFocus(FocusDirection::Up));
    EXPECT_EQ(s.Focused(), "straight") << "a disabled neighbour is passed over for the search";

    // A focused group is entered: Down and Right at its first entry in tab order, Up and Left at its last.
    s.Focus().SetFocus(group, FocusSource::Unspecified);
    EXPECT_TRUE(s.Focus().MoveFocus(FocusDirection::Down));
    EXPECT_EQ(s.Focused(), "g1");
    s.Focus().SetFocus(group, FocusSource::Unspecified);
    EXPECT_TRUE(s.Focus().MoveFocus(FocusDirection::Up));
    EXPECT_EQ(s.Focused(), "g2");
    // Now the group is a stop and all indexes are 0, so position decides: the group's own corner
    // comes before g2 to its right and g1 below. Down therefore picks the group, which already has
    // the focus.
    group->SetTabStop(true);
    g1->SetTabIndex(0);
    g2->SetTabIndex(0);
    s.Focus().SetFocus(group, FocusSource::Unspecified);
    s.log.clear();
    EXPECT_TRUE(s.Focus().MoveFocus(FocusDirection::Down));
    EXPECT_EQ(s.Focused(), "group") << "a tab-stop group is the first of its own list";
    EXPECT_TRUE(s.log.empty()) << "only the source changed";
    EXPECT_EQ(s.Focus().Source(), FocusSource::Keyboard);

    // Arrow moves need a view to start from and fail without one, whereas Tab picks an end of the
    // order.
    s.Focus().ClearFocus();
    EXPECT_FALSE(s.Focus().MoveFocus(FocusDirection::Down)) << "nothing focused";
}

TEST(UiFocus, SavedFocusComesBackOnlyToAViewThatCanStillTakeIt)
{
    Stage s;
    ProbeView* a = Named(s.Add("a", 0, 0), "a");
    s.Layout();
    s.Focus().SetFocus(a, FocusSource::Keyboard);
    // Saving raises the stack depth by one and takes the focus away; restoring lowers it again.
    FocusManager::SavedFocus saved = s.Focus().SaveAndClearFocus();
    EXPECT_EQ(s.Focus().FocusStackDepth(), 1u);
    EXPECT_EQ(s.Focused(), "-");
    s.Focus().RestoreFocus(saved);
    EXPECT_EQ(s.Focused(), "a");
    EXPECT_EQ(s.Focus().Source(), FocusSource::Keyboard);
    EXPECT_EQ(s.log, (Log{"a.Gained", "a.Lost", "a.Gained"}));

    saved = s.Focus().SaveAndClearFocus();
    // This destroys the saved view, so restoring has to cope with a view that no longer exists.
    // The depth still drops, which keeps saves and restores paired.
    s.stage->RemoveView(a);
    s.Focus().RestoreFocus(saved);
    EXPECT_EQ(s.Focused(), "-") << "the saved view is gone";
    EXPECT_EQ(s.Focus().FocusStackDepth(), 0u);
    // This restore has no save of its own and must leave the depth at 0 instead of wrapping the
    // unsigned count.
    s.Focus().RestoreFocus(saved);
    EXPECT_EQ(s.Focus().FocusStackDepth(), 0u) << "never below 0";
}

TEST(UiFocus, FocusAndCaptureForgetADeletedViewSilently)
{
    Stage s;
    ProbeView* a = Named(s.Add("a", 0, 0), "a");
    s.Layout();
    s.Focus().SetFocus(a, FocusSource::Pointer);
    s.Focus().SetCapture(a);
    EXPECT_TRUE(s.Focus().HasCapture());
    s.log.clear();
    // The tree held the last reference, so the view dies here and the pointer must not be used
    // afterwards. Focus and capture are both dropped without calling the view.
    s.stage->RemoveView(a);
    EXPECT_EQ(s.Focus().FocusedView(), nullptr);
    EXPECT_FALSE(s.Focus().HasCapture());
    EXPECT_TRUE(s.log.empty()) << "no lost call";
    // Source() can thus name a source while nothing is focused; check FocusedView() to learn
    // whether there is a focus.
    EXPECT_EQ(s.Focus().Source(), FocusSource::Pointer) << "the source is left as it was";
}
