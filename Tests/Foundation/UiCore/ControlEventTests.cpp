/*
 * Checks the callback and value machinery that controls are built on: an event that hands out ids
 * for its handlers, a property that announces its changes, and the arithmetic that places a child
 * in an area. The event tests pin down id numbering, call order, storage growth and what happens
 * when handlers add or remove handlers while the event is running. The property tests build on
 * that: setting a differing value runs the Changed event's listeners and then tells the bound
 * owner which kind of invalidation is due. The gravity test is a table of inputs and exact
 * rectangles and shares no state with the rest.
 */
#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Layouts/Gravity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

using Calls = std::vector<int>;

TEST(UiEvent, IdsCountUpPerEventAndEmptyHandlersAreNotStored)
{
    // Each event counts its own ids from 1, so an id means something only together with the event
    // that returned it.
    Event<void(int)> first;
    Event<void(int)> second;
    Calls calls;
    EXPECT_EQ(first.Add([&](int v) { calls.push_back(v); }), 1u);
    EXPECT_EQ(first.Add(Event<void(int)>::Handler()), 0u); // empty: names nothing
    // Gets 2, not 3: the refused empty handler used up no id.
    EXPECT_EQ(first.Add([&](int v) { calls.push_back(v * 10); }), 2u);
    EXPECT_EQ(second.Add([](int) {}), 1u);
    EXPECT_EQ(first.Count(), 2u);
    first.Invoke(3);
    // The call operator does the same as Invoke. The argument 4 reaches both stored handlers, in
    // the order they were added, giving 4 and then 40.
    first(4);
    EXPECT_EQ(calls, (Calls{3, 30, 4, 40}));
    // 0 is what Add returns for an empty handler, so passing such a result on to Remove finds
    // nothing and reports false.
    EXPECT_FALSE(first.Remove(0));
}

TEST(UiEvent, NineHandlersRunInOrderWithCapacitySixteen)
{
    Event<void()> event;
    EXPECT_EQ(event.Capacity(), 0u);
    Calls calls;
    for (int i = 0; i < 9; ++i)
    {
        event.Add([&calls, i] { calls.push_back(i); });
        // Nothing is reserved before the first Add. That one brings room for 8, and the ninth (i =
        // 8) doubles it to 16.
        EXPECT_EQ(event.Capacity(), i < 8 ? 8u : 16u);
    }
    event.Invoke();
    EXPECT_EQ(calls, (Calls{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(UiEvent, HandlersAddedDuringAnInvocationRunFromTheNextOne)
{
    // Eight handlers fill the first block, so the add made during the call needs a larger one;
    // the running handler reads its own captures after it.
    Event<void()> event;
    Calls calls;
    bool added = false;
    const int tag = 7;
    // The tag is captured by value, so it lives inside the handler's own storage. If growing the
    // event freed that storage during the call, the push of 7 below would read released memory.
    event.Add([&, tag] {
        if (!added)
        {
            added = true;
            event.Add([&calls] { calls.push_back(100); });
        }
        calls.push_back(tag);
    });
    for (int i = 1; i < 8; ++i)
        event.Add([&calls, i] { calls.push_back(i); });
    event.Invoke();
    // The 100 is missing although its handler was added by the first one to run: an invocation
    // covers the handlers present when it began.
    EXPECT_EQ(calls, (Calls{7, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(event.Count(), 9u);
    calls.clear();
    event.Invoke();
    EXPECT_EQ(calls, (Calls{7, 1, 2, 3, 4, 5, 6, 7, 100}));
    EXPECT_EQ(event.Capacity(), 16u);
}

TEST(UiEvent, RemovalTakesEffectAtOnce)
{
    Event<void()> event;
    Calls calls;
    // Both ids are captured by reference because they are assigned only after the lambdas that use
    // them exist. By the time Invoke runs they hold 3 and 2.
    uint64_t third = 0;
    uint64_t self = 0;
    const uint64_t first = event.Add([&] {
        calls.push_back(1);
        EXPECT_TRUE(event.Remove(third)); // later in this invocation: not called
    });
    self = event.Add([&] {
        calls.push_back(2);
        EXPECT_TRUE(event.Remove(self)); // a handler may remove itself
        calls.push_back(22);             // and still finish
    });
    third = event.Add([&] { calls.push_back(3); });
    event.Add([&] { calls.push_back(4); });
    event.Invoke();
    EXPECT_EQ(calls, (Calls{1, 2, 22, 4}));
    EXPECT_FALSE(event.Remove(third)); // used
    EXPECT_FALSE(event.Remove(99));    // unknown
    // Handlers 1 and 4 are left of the four, after 3 was removed by the first and 2 by itself.
    EXPECT_EQ(event.Count(), 2u);
    EXPECT_TRUE(event.Remove(first));
    // Only one handler is left at this point, yet the id is 5: ids of removed handlers are not
    // handed out again, so a stale id cannot remove a newer handler.
    EXPECT_EQ(event.Add([] {}), 5u); // ids keep counting up

    // A handler added and removed within one invocation never runs.
    Event<void()> other;
    int ran = 0;
    other.Add([&] {
        const uint64_t id = other.Add([&] { ++ran; });
        EXPECT_TRUE(other.Remove(id));
    });
    other.Invoke();
    other.Invoke();
    EXPECT_EQ(ran, 0);
}

// Counts copy constructions and leaves moves uncounted, so a test can tell the two apart.
// Assignment is deleted, which makes code that assigns an argument instead of constructing it fail
// to compile.
struct Counted
{
    Counted() = default;
    Counted(const Counted& o) : text(o.text) { ++copies; }
    Counted(Counted&& o) noexcept : text(std::move(o.text)) {}
    Counted& operator=(const Counted&) = delete;
    core::String text;
    static int copies;
};
int Counted::copies = 0;

TEST(UiEvent, ArgumentsAreCopiedOncePerHandler)
{
    Event<void(core::String)> event;
    std::vector<core::String> seen;
    // Each handler moves its parameter away. If handlers shared one argument, the second and third
    // would find it already emptied.
    for (int i = 0; i < 3; ++i)
        event.Add([&](core::String text) { seen.push_back(std::move(text)); });
    event.Invoke(core::String(u8"a text long enough to live on the heap"));
    ASSERT_EQ(seen.size(), 3u);
    for (const core::String& s : seen)
        EXPECT_TRUE(s.GetView() == u8"a text long enough to live on the heap");

    Event<void(Counted)> counted;
    for (int i = 0; i < 3; ++i)
        counted.Add([](Counted) {});
    Counted::copies = 0;
    counted.Invoke(Counted{});
    // One copy for each of the three handlers. Getting the temporary into Invoke adds none.
    EXPECT_EQ(Counted::copies, 3);
}

TEST(UiEvent, DestroyingAnEventReleasesWhatItsHandlersCaptured)
{
    auto held = std::make_shared<int>(5);
    {
        Event<void(int)> event;
        for (int i = 0; i < 20; ++i)
            event.Add([held, text = core::String(u8"captured text that needs a heap block")](int) { (void)held; });
        // One reference held here plus one per handler. The 20 adds outgrow the capacities 8 and
        // 16, so a count of 21 also shows that growing leaves no stray copies of the captures.
        EXPECT_EQ(held.use_count(), 21);
        event.Invoke(1);
    }
    EXPECT_EQ(held.use_count(), 1);
}

class RecordingOwner final : public IPropertyOwner
{
public:
    void OnPropertyChanged(InvalidationKind kind) override { kinds.push_back(kind); }
    std::vector<InvalidationKind> kinds;
};

TEST(UiProperty, ChangesNotifyListenersThenTheOwner)
{
    // Declared before the properties, so it is destroyed after them and the pointer given to Bind
    // stays valid for their lifetime.
    RecordingOwner owner;
    Property<float> opacity(1.0f);
    opacity.Bind(&owner, InvalidationKind::Visual);
    Property<float> width;
    width.Bind(&owner, InvalidationKind::Layout);
    std::vector<float> seen;
    std::vector<size_t> ownerCallsSeenByListener;
    opacity.Changed.Add([&](float v) {
        seen.push_back(v);
        ownerCallsSeenByListener.push_back(owner.kinds.size());
        opacity.SetValue(0.0f); // ignored during the change
    });

    opacity.SetValue(1.0f); // equal: nobody hears of it
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(owner.kinds.empty());
    opacity.SetValue(0.5f);
    EXPECT_EQ(opacity.Value(), 0.5f);
    EXPECT_EQ(seen, (std::vector<float>{0.5f}));
    EXPECT_EQ(ownerCallsSeenByListener, (std::vector<size_t>{0})); // listeners hear first, then the owner
    width.SetValue(10.0f);
    EXPECT_EQ(owner.kinds, (std::vector<InvalidationKind>{InvalidationKind::Visual, InvalidationKind::Layout}));

    // NaN never equals, so setting it twice notifies twice.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    opacity.SetValue(nan);
    opacity.SetValue(nan);
    EXPECT_EQ(seen.size(), 3u);

    // The check-free form still honours the re-entry guard.
    width.SetChangedValue(10.0f);
    // Five calls in all: opacity at 0.5, width at 10, two for NaN, and this one, which notifies
    // although width was already 10.
    EXPECT_EQ(owner.kinds.size(), 5u);

    Property<float> unowned;
    unowned.SetValue(2.0f); // no owner: only the value changes
    EXPECT_EQ(unowned.Value(), 2.0f);
}

struct Radii // a four-corner record, as corner radii are
{
    float topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
    bool operator==(const Radii&) const = default;
};

TEST(UiProperty, ChangeTestPerValueType)
{
    int notified = 0;
    Property<core::Optional<float>> limit;
    limit.Changed.Add([&](core::Optional<float>) { ++notified; });
    limit.SetValue(3.0f);
    limit.SetValue(core::Optional<float>());
    limit.SetValue(core::Optional<float>());
    limit.SetValue(3.0f);
    limit.SetValue(3.0f);
    // Setting 3, clearing, and setting 3 again each notify. Clearing an empty value and repeating
    // 3 are silent.
    EXPECT_EQ(notified, 3);

    notified = 0;
    Property<core::Optional<core::Color>> tint;
    tint.Changed.Add([&](core::Optional<core::Color>) { ++notified; });
    tint.SetValue(core::Color::Red);
    tint.SetValue(core::Color::Red);
    tint.SetValue(core::Color{1, 0, 0, 0.5f});
    EXPECT_EQ(notified, 2);

    notified = 0;
    Property<core::String> text;
    text.Changed.Add([&](core::String) { ++notified; });
    core::String a(u8"same bytes");
    text.SetValue(a);
    text.SetValue(core::String(u8"same bytes")); // another buffer, the same bytes
    text.SetValue(core::String(u8"same bytez"));
    EXPECT_EQ(notified, 2);

    notified = 0;
    Property<Radii> radii;
    radii.Changed.Add([&](Radii) { ++notified; });
    // Each entry differs from the one before in a single corner, the first from the all-zero
    // default. The last repeats its predecessor, so five calls give four notifications.
    const Radii corners[] = {{1, 0, 0, 0}, {1, 2, 0, 0}, {1, 2, 3, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}};
    for (const Radii& r : corners)
        radii.SetValue(r);
    EXPECT_EQ(notified, 4); // every corner counts

    notified = 0;
    Property<bool> flag;
    flag.Changed.Add([&](bool) { ++notified; });
    // Silent, because a default-constructed flag is already false. The two notifications come from
    // the calls below.
    flag.SetValue(false);
    flag.SetValue(true);
    flag.SetChangedValue(true); // known to differ: no test
    EXPECT_EQ(notified, 2);
}

TEST(UiGravity, ApplyTable)
{
    struct Row
    {
        Gravity gravity;
        float areaW, areaH, childW, childH;
        core::Rectangle expected;
    };
    // Centring halves the free space: (200 - 50) / 2 = 75 and (100 - 20) / 2 = 40. It is not
    // clamped, so a child of 100 in an area of 60 starts at -20. In the row with a child of -5 the
    // offset uses the raw size, 200 + 5 = 205, while the resulting size is raised to 0.
    const Row rows[] = {
        {Gravity::None, 200, 100, 50, 20, {0, 0, 50, 20}},
        {Gravity::Left, 200, 100, 50, 20, {0, 0, 50, 20}},
        {Gravity::Right, 200, 100, 50, 20, {150, 0, 50, 20}},
        {Gravity::CenterH, 200, 100, 50, 20, {75, 0, 50, 20}},
        {Gravity::FillH, 200, 100, 50, 20, {0, 0, 200, 20}},
        {Gravity::Top, 200, 100, 50, 20, {0, 0, 50, 20}},
        {Gravity::Bottom, 200, 100, 50, 20, {0, 80, 50, 20}},
        {Gravity::CenterV, 200, 100, 50, 20, {0, 40, 50, 20}},
        {Gravity::FillV, 200, 100, 50, 20, {0, 0, 50, 100}},
        {Gravity::Center, 200, 100, 50, 20, {75, 40, 50, 20}},
        {Gravity::Fill, 200, 100, 50, 20, {0, 0, 200, 100}},
        {Gravity::TopLeft, 200, 100, 50, 20, {0, 0, 50, 20}},
        {Gravity::TopRight, 200, 100, 50, 20, {150, 0, 50, 20}},
        {Gravity::BottomLeft, 200, 100, 50, 20, {0, 80, 50, 20}},
        {Gravity::BottomRight, 200, 100, 50, 20, {150, 80, 50, 20}},
        {Gravity::Center, 60, 100, 100, 20, {-20, 40, 100, 20}},      // larger than the area
        {Gravity::FillH | Gravity::Right, 200, 100, 50, 20, {0, 0, 200, 20}}, // fill wins
        {Gravity::FillV | Gravity::Bottom | Gravity::CenterV, 200, 100, 50, 20, {0, 0, 50, 100}},
        {Gravity::Right | Gravity::CenterH, 200, 100, 50, 20, {150, 0, 50, 20}}, // far side before centre
        {Gravity::Right | Gravity::CenterV, 200, 100, 50, 20, {150, 40, 50, 20}}, // axes independent
        {Gravity::BottomRight, 200, 100, -5, -5, {205, 105, 0, 0}},   // sizes at least 0
        {Gravity::Fill, -10, -10, 50, 20, {0, 0, 0, 0}},
    };
    for (uint64_t i = 0; i < std::size(rows); ++i)
    {
        const Row& r = rows[i];
        const core::Rectangle got = GravityHelper::Apply(r.gravity, r.areaW, r.areaH, r.childW, r.childH);
        EXPECT_EQ(got.x, r.expected.x) << "row " << i;
        EXPECT_EQ(got.y, r.expected.y) << "row " << i;
        EXPECT_EQ(got.width, r.expected.width) << "row " << i;
        EXPECT_EQ(got.height, r.expected.height) << "row " << i;
    }
    // The raw numbers are pinned as well, so renumbering the flags fails here even if the table
    // above still passes.
    EXPECT_EQ(static_cast<uint32_t>(Gravity::Center), 68u);
    EXPECT_EQ(static_cast<uint32_t>(Gravity::Fill), 136u);
    EXPECT_EQ(Gravity::TopLeft, Gravity::Top | Gravity::Left);
    EXPECT_EQ(Gravity::BottomRight, Gravity::Bottom | Gravity::Right);
}

} // namespace
