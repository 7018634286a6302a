#include "Foundation/Core/Log.h"
#include "Foundation/Messaging/EventBus.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using messaging::EventBus;

namespace {

const core::StringHash kHit(u8"hit");
const core::StringHash kScore(u8"score");

core::Variant Int(int value) { return core::Variant::From(value); }

int ReadInt(const core::Variant& payload)
{
    EXPECT_TRUE(payload.Is<int>());
    return payload.Is<int>() ? *static_cast<const int*>(payload.Data()) : -1;
}

// Each call appends "<name>:<payload>" to the shared log.
struct Recorder
{
    std::vector<std::string> calls;
    EventBus::Handler Handler(std::string name)
    {
        return EventBus::Handler([this, name](const core::Variant& payload) {
            calls.push_back(name + ":" + std::to_string(ReadInt(payload)));
        });
    }
};

} // namespace

TEST(EventBusTest, EventWithoutSubscribersIsQueuedAndDrainedWithoutCalls)
{
    EventBus bus;
    Recorder recorder;
    bus.Subscribe(kScore, recorder.Handler("score"));
    bus.Publish(kHit, Int(1));
    EXPECT_EQ(bus.PendingCount(), 1u);
    bus.Drain();
    EXPECT_EQ(bus.PendingCount(), 0u);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(EventBusTest, DeliversInPublishOrderToSubscribersInSubscriptionOrder)
{
    EventBus bus;
    Recorder recorder;
    bus.Subscribe(kHit, recorder.Handler("a"));
    bus.Subscribe(kScore, recorder.Handler("s"));
    bus.Subscribe(kHit, recorder.Handler("b"));
    bus.Publish(kHit, Int(1));
    bus.Publish(kScore, Int(2));
    bus.Publish(kHit, Int(3));
    bus.Drain();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a:1", "b:1", "s:2", "a:3", "b:3"}));
    bus.Drain();
    EXPECT_EQ(recorder.calls.size(), 5u);
}

// A handler that re-publishes its own topic: events of pass n are delivered in pass n + 1, and a
// chain longer than the cap is cut after eight passes with one Warning.
TEST(EventBusTest, ChainedPublishingIsCutAtThePassCap)
{
    struct Case
    {
        int republishBelow; // the handler re-publishes while the payload is below this
        size_t warnings;
    };
    for (const Case& c : {Case{8, 0}, Case{1000, 1}})
    {
        test::LogRecorder sink;
        EventBus bus;
        std::vector<int> seen;
        bus.Subscribe(kHit, EventBus::Handler([&](const core::Variant& payload) {
                          const int value = ReadInt(payload);
                          seen.push_back(value);
                          if (value < c.republishBelow)
                              bus.Publish(kHit, Int(value + 1));
                      }));
        bus.Publish(kHit, Int(1));
        bus.Drain();
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(bus.PendingCount(), 0u);
        EXPECT_EQ(bus.SubscriberCount(), 1u);
        ASSERT_EQ(sink.entries.size(), c.warnings);
        if (c.warnings > 0)
        {
            EXPECT_EQ(sink.entries[0].level, core::LogLevel::Warning);
            EXPECT_EQ(sink.entries[0].category, "Messaging");
            EXPECT_EQ(sink.entries[0].message, "event bus drain hit the 8 pass cap - dropping the rest (runaway emit?)");
        }
        bus.Drain();
        EXPECT_EQ(seen.size(), 8u);
        EXPECT_EQ(sink.entries.size(), c.warnings);
    }
}

TEST(EventBusTest, SubscriptionIdsCountOnAndUnsubscribeRemovesOnlyThatId)
{
    EventBus bus;
    Recorder recorder;
    EXPECT_EQ(bus.Subscribe(kHit, recorder.Handler("a")), 1u);
    EXPECT_EQ(bus.Subscribe(kHit, recorder.Handler("b")), 2u);
    EXPECT_EQ(bus.Subscribe(kHit, recorder.Handler("c")), 3u);

    bus.Unsubscribe(0);
    bus.Unsubscribe(99);
    EXPECT_EQ(bus.SubscriberCount(), 3u);
    bus.Unsubscribe(2);
    bus.Unsubscribe(2);
    EXPECT_EQ(bus.SubscriberCount(), 2u);
    bus.Publish(kHit, Int(7));
    bus.Drain();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a:7", "c:7"}));

    bus.Publish(kHit, Int(8));
    bus.Clear();
    EXPECT_EQ(bus.SubscriberCount(), 0u);
    EXPECT_EQ(bus.PendingCount(), 0u);
    EXPECT_EQ(bus.Subscribe(kHit, recorder.Handler("d")), 4u);
    bus.Drain();
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// Subscribing from a handler: the new subscriber misses the event being delivered but gets the
// next one of the same pass. Enough subscriptions are added to make the list grow while the
// subscribing handler runs and still reads its own captures.
TEST(EventBusTest, SubscribingDuringDrainTakesEffectFromTheNextEvent)
{
    EventBus bus;
    Recorder recorder;
    bool subscribed = false;
    const std::string label = "a long label that does not fit in any inline buffer";
    bus.Subscribe(kHit, EventBus::Handler([&, label](const core::Variant& payload) {
                      recorder.calls.push_back("first:" + std::to_string(ReadInt(payload)));
                      if (subscribed)
                          return;
                      subscribed = true;
                      for (int i = 0; i < 40; ++i)
                          bus.Subscribe(kScore, EventBus::Handler([](const core::Variant&) {}));
                      bus.Subscribe(kHit, recorder.Handler("late"));
                      recorder.calls.push_back(label.substr(0, 6));
                  }));
    bus.Publish(kHit, Int(1));
    bus.Publish(kHit, Int(2));
    bus.Drain();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first:1", "a long", "first:2", "late:2"}));
    EXPECT_EQ(bus.SubscriberCount(), 42u);
}

// Unsubscribing from a handler: the removed subscriber gets nothing more, not even the rest of
// the current event; the others all still get it, whichever side of the removed one they are on.
TEST(EventBusTest, UnsubscribingDuringDrainSkipsOnlyTheRemovedSubscriber)
{
    struct Case
    {
        const char* what;
        int removeIndex; // which of the three subscribers the first handler call removes
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"itself", 0, {"a:1", "b:1", "c:1", "b:2", "c:2"}},
        {"the next", 1, {"a:1", "c:1", "a:2", "c:2"}},
        {"the last", 2, {"a:1", "b:1", "a:2", "b:2"}},
    };
    for (const Case& c : cases)
    {
        EventBus bus;
        Recorder recorder;
        uint32_t ids[3] = {};
        bool removed = false;
        const std::string capture = "held by the handler, freed only after the drain";
        ids[0] = bus.Subscribe(kHit, EventBus::Handler([&, capture](const core::Variant& payload) {
                                   recorder.calls.push_back("a:" + std::to_string(ReadInt(payload)));
                                   if (!removed)
                                   {
                                       removed = true;
                                       bus.Unsubscribe(ids[c.removeIndex]);
                                       EXPECT_EQ(capture.size(), 47u); // still alive while it runs
                                   }
                               }));
        ids[1] = bus.Subscribe(kHit, recorder.Handler("b"));
        ids[2] = bus.Subscribe(kHit, recorder.Handler("c"));
        bus.Publish(kHit, Int(1));
        bus.Publish(kHit, Int(2));
        bus.Drain();
        EXPECT_EQ(recorder.calls, c.expected) << c.what;
        EXPECT_EQ(bus.SubscriberCount(), 2u) << c.what;

        // Once the drain is over the removal is final and the order of the rest is kept.
        recorder.calls.clear();
        bus.Publish(kHit, Int(3));
        bus.Drain();
        EXPECT_EQ(recorder.calls.size(), 2u) << c.what;
    }
}

TEST(EventBusTest, ClearDuringDrainStopsDeliveryAndDropsTheQueue)
{
    EventBus bus;
    Recorder recorder;
    bus.Subscribe(kHit, EventBus::Handler([&](const core::Variant& payload) {
                      recorder.calls.push_back("a:" + std::to_string(ReadInt(payload)));
                      bus.Publish(kHit, Int(100));
                      bus.Clear();
                  }));
    bus.Subscribe(kHit, recorder.Handler("b"));
    bus.Publish(kHit, Int(1));
    bus.Publish(kHit, Int(2));
    bus.Drain();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"a:1"}));
    EXPECT_EQ(bus.SubscriberCount(), 0u);
    EXPECT_EQ(bus.PendingCount(), 0u);
    EXPECT_EQ(bus.Subscribe(kHit, recorder.Handler("c")), 3u);
}
