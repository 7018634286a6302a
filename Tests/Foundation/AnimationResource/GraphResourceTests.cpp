/*
 * Builds small animation graph records, loads them through the resource manager and checks the
 * resulting graphs, log lines and played poses. GraphLoader sets up a database with three clips
 * and a skeleton, registers the factories, and turns an edited record into a bound graph. The
 * clips hold bone 0 at x = 1, 2 and 3, so a single pose value tells which clip is playing or how
 * far a fade has gone. Other tests skip the manager and compare or damage the record's serialized
 * bytes directly.
 */
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/Animation/GraphPlayer.h"
#include "Foundation/Resource/ResourceManager.h"

#include "Support/AllocationCount.h"
#include "Support/AnimationAssets.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::animation;
using core::Guid;

namespace {

// A one-second looping clip holding bone 0 at x = `x`.
AnimationClip Held(float x)
{
    // The single key makes the pose the same at any time, so expected values depend on the state
    // and fade weight, not on the clip's playback time.
    AnimationClip clip(u8"held", 1.0f, true);
    clip.GetOrCreatePositionTrack(0)->keys.PushBack({0.0f, {x, 0, 0}, {}, {}});
    return clip;
}

// Counts its live bytes, to show a graph gives back all it took.
class LiveBytes final : public core::IAllocator
{
public:
    // Puts a 16-byte header before the memory handed out and keeps the requested size in it,
    // because Free gets only a pointer. A request for 100 bytes takes 116 from the default
    // allocator but counts as 100.
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        void* block = core::DefaultAllocator().Allocate(size + 16, alignment > 16 ? alignment : 16);
        if (!block)
            return nullptr;
        *static_cast<uint64_t*>(block) = size;
        // Counted only after the null check, so a failed allocation leaves the total as it was.
        live += int64_t(size);
        return static_cast<char*>(block) + 16;
    }
    void Free(void* block) override
    {
        // Null must return early: stepping back 16 bytes from it would read a header that does not
        // exist.
        if (!block)
            return;
        // Steps back over the header to the block's real start, which is the address the default
        // allocator gave out and must get back.
        char* start = static_cast<char*>(block) - 16;
        live -= int64_t(*reinterpret_cast<uint64_t*>(start));
        core::DefaultAllocator().Free(start);
    }
    // Sum of requested sizes still allocated, headers left out. It returns to 0 when each
    // successful Allocate has been matched by a Free.
    int64_t live = 0;
};

// One database, its factories and a manager per test or case. Member order matters: the manager's
// constructor uses the database in assets, and destruction runs backwards, so handles go first,
// then the manager, then the factories it points to.
struct GraphLoader
{
    // Only the graph factory gets graphAllocator; the clip and skeleton factories and the manager
    // stay on the default one. A counting allocator passed here therefore does not see their
    // memory.
    explicit GraphLoader(bool binary, core::IAllocator& graphAllocator = core::DefaultAllocator())
        : assets(binary), graphs(graphAllocator), manager(core::DefaultAllocator(), *assets.db, nullptr)
    {
        manager.AddFactory(&skeletons);
        manager.AddFactory(&clips);
        manager.AddFactory(&graphs);
        // The order of these calls decides the ids: the byte-for-byte test expects idle and walk
        // to have the first two dependency ids. Put new assets after them.
        idle = assets.AddClip("idle", Held(1.0f))->Id();
        walk = assets.AddClip("walk", Held(2.0f))->Id();
        run = assets.AddClip("run", Held(3.0f))->Id();
        Skeleton skeleton(4);
        skeleton.FindRootBones();
        skeleton.BuildChildIndices();
        bones = assets.AddSkeleton("rig", skeleton)->Id();
    }
    // The graph built from `record`, or null.
    AnimationGraph* Build(AnimationGraphSource& record)
    {
        content::Instance* instance = assets.Add("graph", record);
        if (!instance)
            return nullptr;
        // Kept so that a test can bind the same graph again after a reload.
        graphId = instance->Id();
        // The stored handle keeps a reference for the loader's lifetime. Build returns a plain
        // pointer, so a caller that needs the graph past a reload takes its own RefPtr.
        handles.push_back(manager.Bind(AnimationGraph::StaticType(), graphId));
        return handles.back() ? core::Cast<AnimationGraph>(handles.back()->Get()) : nullptr;
    }

    // Declared first because the manager is constructed from its database and must be destroyed
    // before it.
    test::AnimationAssets assets;
    SkeletonFactory skeletons{core::DefaultAllocator()};
    AnimationClipFactory clips{core::DefaultAllocator()};
    AnimationGraphFactory graphs;
    resource::ResourceManager manager;
    std::vector<core::RefPtr<resource::ResourceHandle>> handles;
    Guid idle, walk, run, bones, graphId;
};

// Leaves the node kind at its default, which plays clipRef. Tests that want a blend tree set
// node.kind and the entry arrays afterwards, and may pass an empty Guid here.
GraphStateData ClipState(const char8_t* name, Guid clip)
{
    GraphStateData state;
    state.name = name;
    state.node.clipRef = clip;
    return state;
}

// Idle and Walk, Idle -> Walk when "moving" is true, over 0.2 s.
AnimationGraphSource IdleWalk(const GraphLoader& loader)
{
    // The record has one parameter and two states, so 0 is the only valid parameter index and 0
    // and 1 are the valid states. The out-of-range cases below rely on these counts.
    AnimationGraphSource record;
    record.paramNames.PushBack(u8"moving");
    record.paramTypes.PushBack(uint8_t(AnimationParameterType::Bool));
    GraphLayerData& layer = record.layers.EmplaceBack();
    layer.name = u8"base";
    layer.states.PushBack(ClipState(u8"Idle", loader.idle));
    layer.states.PushBack(ClipState(u8"Walk", loader.walk));
    GraphTransitionData& t = layer.transitions.EmplaceBack();
    t.src = 0;
    t.dst = 1;
    t.duration = 0.2f;
    // Reads as parameter 0 equals 1.0: a Bool is compared as a number, with true as 1.
    t.conditions.PushBack({0, uint8_t(ComparisonOp::Equal), 1.0f});
    return record;
}

// T is deduced from a flat list such as {0.5f, 1.5f}, but nested braces give nothing to deduce
// from, so Float2 lists must name it.
template <typename T>
core::Array<T> Of(std::initializer_list<T> values)
{
    core::Array<T> out;
    for (const T& v : values)
        out.PushBack(v);
    return out;
}

// Returns -1 for a null clip, a value none of the test clips hold. A clip that is not null must
// have a position track with at least one key.
float ClipX(const AnimationClip* clip) { return clip ? clip->PositionTracks()[0]->keys[0].value.x : -1.0f; }

} // namespace

// Feeds the factory a record whose arrays are too short or hold odd values, and checks what each
// gap turns into. None of these refuses the graph.
TEST(AnimationGraphSource, BuildsParametersNodesAndMasksFromTheRecord)
{
    GraphLoader loader(true);
    AnimationGraphSource record;
    for (const char8_t* name : {u8"a", u8"b", u8"c"})
        record.paramNames.PushBack(name);
    // Three names but one type: the first parameter is a Bool and the other two fall back to
    // Float.
    record.paramTypes.PushBack(uint8_t(AnimationParameterType::Bool));
    record.paramBools.PushBack(2);
    // Value arrays are indexed by parameter, not by position among parameters of that type.
    // Parameter b is at index 1 and so gets 1.5, while 0.5 belongs to the Bool and goes unread as
    // its value.
    record.paramFloats = Of({0.5f, 1.5f});
    GraphLayerData& layer = record.layers.EmplaceBack();
    // Mask weights are clamped to 0..1, so 1.5 becomes 1 and -1 becomes 0.
    layer.maskWeights = Of({1.5f, -1.0f});
    GraphStateData one = ClipState(u8"one", Guid());
    one.node.kind = 1;
    one.node.entryClips = Of({loader.idle, loader.walk, loader.run});
    // Thresholds descend and the third is left out, which tests both the sort and the default:
    // idle 1, walk 0.5, run 0 must come out as run, walk, idle.
    one.node.entryThresholds = Of({1.0f, 0.5f});
    layer.states.PushBack(one);
    GraphStateData two = ClipState(u8"two", Guid());
    two.node.kind = 2;
    // No positions are given, so both entries must land at (0, 0).
    two.node.entryClips = Of({loader.idle, loader.walk});
    layer.states.PushBack(two);
    layer.states.PushBack(ClipState(u8"seven", loader.run));
    layer.states.Back().node.kind = 7;
    layer.states.PushBack(ClipState(u8"skeleton", loader.bones));

    AnimationGraph* graph = loader.Build(record);
    ASSERT_NE(graph, nullptr);
    const auto& params = graph->Parameters();
    ASSERT_EQ(params.Size(), 3u);
    EXPECT_EQ(params[0].type, AnimationParameterType::Bool);
    EXPECT_TRUE(params[0].boolValue) << "a stored 2 is true";
    EXPECT_EQ(params[1].type, AnimationParameterType::Float);
    EXPECT_EQ(params[1].floatValue, 1.5f);
    EXPECT_EQ(params[2].type, AnimationParameterType::Float);

    const AnimationLayer& built = *graph->Layers()[0];
    ASSERT_NE(built.Mask(), nullptr);
    EXPECT_EQ(built.Mask()->BoneCount(), 2);
    EXPECT_EQ(built.Mask()->GetWeight(0), 1.0f);
    EXPECT_EQ(built.Mask()->GetWeight(1), 0.0f);
    ASSERT_EQ(built.States().Size(), 4u);

    auto* tree1 = static_cast<BlendTree1D*>(built.GetState(0)->Node());
    // The static_cast above checks nothing, so the node type is asserted before the entries are
    // read.
    ASSERT_EQ(tree1->Type(), 1);
    ASSERT_EQ(tree1->Entries().Size(), 3u);
    const float thresholds[] = {0.0f, 0.5f, 1.0f};
    const float clips[] = {3.0f, 2.0f, 1.0f}; // run had no threshold, so 0
    for (uint64_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(tree1->Entries()[i].threshold, thresholds[i]) << i;
        EXPECT_EQ(ClipX(tree1->Entries()[i].clip), clips[i]) << i;
    }
    auto* tree2 = static_cast<BlendTree2D*>(built.GetState(1)->Node());
    ASSERT_EQ(tree2->Type(), 2);
    ASSERT_EQ(tree2->Entries().Size(), 2u);
    for (const BlendTree2DEntry& e : tree2->Entries())
        EXPECT_TRUE(e.position.x == 0.0f && e.position.y == 0.0f);
    ASSERT_EQ(built.GetState(2)->Node()->Type(), 0) << "kind 7 plays its clip";
    EXPECT_EQ(ClipX(static_cast<ClipStateNode*>(built.GetState(2)->Node())->Clip()), 3.0f);
    EXPECT_EQ(static_cast<ClipStateNode*>(built.GetState(3)->Node())->Clip(), nullptr) << "a skeleton is no clip";
}

TEST(AnimationGraphSource, RoundTripsInBothEncodings)
{
    // Both passes compare binary bytes, even for XML, so a value the text form drops or rounds
    // shows up. 0.8 has no exact float, which makes it a useful probe for lost digits.
    for (bool binary : {true, false})
    {
        GraphLoader loader(binary);
        AnimationGraphSource record = IdleWalk(loader);
        record.paramFloats.PushBack(0.25f);
        record.paramInts.PushBack(-3);
        record.paramBools.PushBack(1);
        GraphStateData tree = ClipState(u8"tree", Guid());
        tree.node.kind = 2;
        tree.node.paramIndexX = 0;
        tree.node.entryClips = Of({loader.walk, loader.run});
        tree.node.entryPositions = Of<core::Float2>({{1.0f, -2.0f}, {0.5f, 4.0f}});
        // A 2D tree places its entries by position, but the record must still carry thresholds it
        // does not use.
        tree.node.entryThresholds.PushBack(0.75f);
        record.layers[0].states.PushBack(tree);
        record.layers[0].maskWeights = Of({0.5f});
        record.layers[0].transitions[0].hasExitTime = true;
        record.layers[0].transitions[0].exitTime = 0.8f;
        GraphLayerData& upper = record.layers.EmplaceBack();
        upper.name = u8"upper";
        upper.blendMode = 1;
        upper.weight = 0.5f;
        // This layer has no states, so 3 points nowhere. That is fine here, as the record is only
        // written and read and no graph is built.
        upper.defaultState = 3;

        content::Instance* instance = loader.assets.Add("graph", record);
        ASSERT_NE(instance, nullptr);
        core::RefPtr<core::ISerializable> read = instance->ReadObject();
        ASSERT_TRUE(read && core::Cast<AnimationGraphSource>(read.Get())) << binary;
        EXPECT_EQ(test::BinaryRecord(*read), test::BinaryRecord(record)) << (binary ? "binary" : "XML");
    }
}

TEST(AnimationGraphSource, AClaimedLayerCountFailsWithoutAllocatingForIt)
{
    AnimationGraphSource record;
    record.layers.EmplaceBack().name = u8"base";
    std::vector<uint8_t> bytes = test::BinaryRecord(record);
    // The size is fixed at 64 bytes, so the 4294967295 layers claimed by four 0xff bytes cannot be
    // there and the read has to fail.
    bytes.resize(64);
    // Five empty parameter arrays of one count each, then the layer count.
    std::memset(bytes.data() + 5 * 4, 0xff, 4);
    AnimationGraphSource damaged;
    EXPECT_FALSE(test::ReadBinaryRecord(bytes, damaged, &test::ResetLargestThreadAllocation));
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    // Failing is not enough: a reader that reserved the array first would also fail, but only
    // after a huge request. This limit tells the two apart where allocations are counted.
    EXPECT_LE(test::LargestThreadAllocation(), 1024u) << "nothing sized from the claim";
#endif
}

TEST(AnimationGraphFactory, ABoundGraphRunsIdleToWalkOnABool)
{
    for (bool binary : {true, false})
    {
        GraphLoader loader(binary);
        AnimationGraphSource record = IdleWalk(loader);
        AnimationGraph* graph = loader.Build(record);
        ASSERT_NE(graph, nullptr) << binary;
        Skeleton skeleton(1);
        AnimationGraphPlayer player(*graph, skeleton);
        // With "moving" still false the condition fails, so the pose is exactly the idle clip's x
        // of 1.
        player.Update(0.1f);
        EXPECT_EQ(player.GetLocalPoses()[0].position.x, 1.0f);
        player.SetBool(u8"moving", true);
        player.Update(0.1f);
        EXPECT_TRUE(player.IsTransitioning(0));
        // The target becomes the current state as soon as the fade starts, not when it ends. The
        // update that starts the fade also advances it: 0.1 of 0.2 s is weight 0.5, giving 1 + 0.5
        // * (2 - 1) = 1.5.
        EXPECT_EQ(player.GetCurrentStateIndex(0), 1);
        EXPECT_NEAR(player.GetLocalPoses()[0].position.x, 1.5f, 1e-5f) << "half-way through the fade";
        player.Update(0.1f);
        EXPECT_FALSE(player.IsTransitioning(0));
        EXPECT_EQ(player.GetLocalPoses()[0].position.x, 2.0f);
    }
}

// A node or transition index that names no parameter or state fails the graph's load with one
// Warning naming the asset and the index; -1 where it means none, indices a node of another kind
// does not use, and default states still load. A record of another type is one line too.
TEST(AnimationGraphFactory, AnIndexOutOfRangeFailsTheLoadNamingTheIndex)
{
    // Each row makes one edit to a fresh IdleWalk record. The says field sets both the expected
    // result and the expected log text.
    struct Case
    {
        const char* what;
        std::function<void(AnimationGraphSource&)> edit;
        const char* says; // null: the graph loads without a line
    } cases[] = {
        {"the record as it is", [](AnimationGraphSource&) {}, nullptr},
        {"a 1D tree's parameter past the end",
         [](AnimationGraphSource& r) {
             r.layers[0].states[1].node.kind = 1;
             r.layers[0].states[1].node.paramIndex = 1;
         },
         "layer 0 state 1: node paramIndex 1 is outside the 1 parameters"},
        {"a 1D tree without a parameter", [](AnimationGraphSource& r) { r.layers[0].states[1].node.kind = 1; }, nullptr},
        {"a 2D tree's y parameter past the end",
         [](AnimationGraphSource& r) {
             // The x index is set to a valid 0 so that y is the only bad index and must be the one
             // reported.
             r.layers[0].states[0].node.kind = 2;
             r.layers[0].states[0].node.paramIndexX = 0;
             r.layers[0].states[0].node.paramIndexY = 5;
         },
         "layer 0 state 0: node paramIndexY 5 is outside the 1 parameters"},
        {"a clip node's unused parameter", [](AnimationGraphSource& r) { r.layers[0].states[0].node.paramIndex = 9; },
         nullptr},
        {"a source past the states", [](AnimationGraphSource& r) { r.layers[0].transitions[0].src = 2; },
         "layer 0 transition 0: src 2 is outside the 2 states"},
        {"a transition from any state", [](AnimationGraphSource& r) { r.layers[0].transitions[0].src = -1; }, nullptr},
        {"a target of -1", [](AnimationGraphSource& r) { r.layers[0].transitions[0].dst = -1; },
         "layer 0 transition 0: dst -1 is outside the 2 states"},
        {"a target past the states in a second layer",
         [](AnimationGraphSource& r) {
             // Layer 0 stays valid, so the message has to name layer 1; a check that stopped after
             // the first layer would miss it.
             r.layers.PushBack(r.layers[0]);
             r.layers[1].transitions[0].dst = 2;
         },
         "layer 1 transition 0: dst 2 is outside the 2 states"},
        {"a condition's parameter past the end",
         [](AnimationGraphSource& r) { r.layers[0].transitions[0].conditions.PushBack({1, 0, 0.0f}); },
         "layer 0 transition 0 condition 1: paramIndex 1 is outside the 1 parameters"},
        {"a condition's parameter of -1",
         [](AnimationGraphSource& r) { r.layers[0].transitions[0].conditions[0].paramIndex = -1; },
         "layer 0 transition 0 condition 0: paramIndex -1 is outside the 1 parameters"},
        {"a default state past the states", [](AnimationGraphSource& r) { r.layers[0].defaultState = 9; }, nullptr},
    };
    // A new loader per row keeps assets and handles of one case out of the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GraphLoader loader(true);
        AnimationGraphSource record = IdleWalk(loader);
        c.edit(record);
        // Asks the record directly as well as through the factory, so the check and the load must
        // agree on each row.
        EXPECT_EQ(record.IndexOutOfRange().IsEmpty(), c.says == nullptr);
        // Created after the loader, so lines logged while the fixtures were set up do not count.
        test::LogRecorder log;
        AnimationGraph* graph = loader.Build(record);
        EXPECT_EQ(graph != nullptr, c.says == nullptr);
        if (!c.says)
        {
            // The streamed message is evaluated only when the check fails, so entries[0] is not
            // read from an empty list.
            EXPECT_TRUE(log.entries.empty()) << log.entries[0].message;
            continue;
        }
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].category, "Animation");
        EXPECT_NE(log.entries[0].message.find("'graph': " + std::string(c.says) + " - the graph is refused"),
                  std::string::npos)
            << log.entries[0].message;
    }

    // Binds the idle clip's id as a graph. Build cannot be used for this, since it stores a graph
    // record first.
    GraphLoader loader(true);
    test::LogRecorder log;
    loader.handles.push_back(loader.manager.Bind(AnimationGraph::StaticType(), loader.idle));
    // A failed load shows as a handle without an object, so the handle itself is dereferenced
    // here.
    EXPECT_EQ(loader.handles.back()->Get(), nullptr);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_NE(log.entries[0].message.find("'idle' holds a AnimationClipSource record, not a graph"), std::string::npos)
        << log.entries[0].message;
}

TEST(AnimationGraphFactory, AReloadedClipRebuildsTheGraphAndTheOldGraphKeepsItsClip)
{
    GraphLoader loader(true);
    AnimationGraphSource record = IdleWalk(loader);
    // Takes a reference of its own, so the first graph outlives its replacement in the manager.
    core::RefPtr<AnimationGraph> old(loader.Build(record));
    ASSERT_TRUE(old);
    // Idle and walk only; the run clip is in the database but no state names it.
    EXPECT_EQ(old->HeldClipCount(), 2u);

    // The idle clip's asset changes: the graph made from it is rebuilt too.
    AnimationClip moved = Held(5.0f);
    AnimationClipSource source;
    AnimationClipSource::FromClip(moved, source);
    // Overwrites the record inside the same instance, so the id the graph refers to stays valid.
    ASSERT_TRUE(loader.assets.db->GetInstance(loader.idle)->WriteObject(source).IsOk());
    // Only the clip is reloaded by name; the graph must follow through its dependency on it.
    EXPECT_TRUE(loader.manager.Reload(loader.idle));
    core::RefPtr<resource::ResourceHandle> handle = loader.manager.Bind(AnimationGraph::StaticType(), loader.graphId);
    auto* rebuilt = core::Cast<AnimationGraph>(handle->Get());
    ASSERT_NE(rebuilt, nullptr);
    // The old graph is still referenced, so its address cannot have been reused and a different
    // pointer proves a new object.
    EXPECT_NE(rebuilt, old.Get());
    EXPECT_EQ(ClipX(static_cast<ClipStateNode*>(rebuilt->Layers()[0]->GetState(0)->Node())->Clip()), 5.0f);

    // Gives the manager repeated chances to drop the replaced clip, leaving the old graph's own
    // hold as what keeps it usable.
    for (int i = 0; i < 9; ++i)
        loader.manager.CollectGarbage();
    // The old graph still plays the clip it was built with (a freed one would fail under ASan).
    Skeleton skeleton(1);
    AnimationGraphPlayer player(*old, skeleton);
    player.Update(0.1f);
    // 1 is the clip as first loaded; 5 would mean the old graph had been switched to the new one.
    EXPECT_EQ(player.GetLocalPoses()[0].position.x, 1.0f);
}

// A round trip cannot notice a format change made to writer and reader alike. Comparing with fixed
// bytes can.
TEST(AnimationGraphSource, BinaryRecordFollowsTheKeyOrderByteForByte)
{
    // Idle and Walk over clips (0xa1a1, 1) and (0xa1a1, 2), one transition on a Bool. Written out by
    // hand from the key order: counts and lengths u32, Guids as two u64 halves, the u8 parameter
    // types as one blob, the state's node keys straight after its "loop".
    static const char kGolden[] =
        "01000000060000006d6f76696e6701000000020000000000000000000000000100000004000000626173650000000000"
        "0000803f00000000020000000400000049646c650000803f0100a1a10000000000000100000000000000ffffffffffff"
        "ffffffffffff0000000000000000000000000400000057616c6b0000803f0100a1a10000000000000200000000000000"
        "ffffffffffffffffffffffff000000000000000000000000010000000000000001000000cdcc4c3e000000803f000000"
        "000100000000000000000000803f";
    // Needed for the clip ids alone; the bytes compared come from BinaryRecord, not from the
    // database.
    GraphLoader loader(true);
    AnimationGraphSource record = IdleWalk(loader);
    // The clip ids are part of the expected bytes, so a change in how the loader hands them out
    // stops the test here instead of showing up as a confusing hex mismatch.
    ASSERT_EQ(loader.idle, test::GraphDependency(1));
    std::string hex;
    for (uint8_t byte : test::BinaryRecord(record))
    {
        static const char kDigits[] = "0123456789abcdef";
        // High half first, in lower case, to match the expected text: the byte 0x6d, the "m" of
        // "moving", becomes "6d".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    EXPECT_EQ(hex, kGolden);
}

TEST(AnimationGraphFactory, AGraphGivesBackEveryByteAtTeardown)
{
    // Declared outside the inner block because the loader's graph factory holds on to it until the
    // block ends.
    LiveBytes bytes;
    {
        GraphLoader loader(false, bytes);
        AnimationGraphSource record = IdleWalk(loader);
        // Adds a bone mask, so that its memory is part of the count too.
        record.layers[0].maskWeights.PushBack(0.5f);
        AnimationGraph* graph = loader.Build(record);
        ASSERT_NE(graph, nullptr);
        Skeleton skeleton(2);
        AnimationGraphPlayer player(*graph, skeleton);
        player.Update(0.1f);
        // Guards the final check: if the graph never used this allocator, a total of 0 at the end
        // would prove nothing.
        EXPECT_GT(bytes.live, 0) << "the graph and its parts come from the factory's allocator";
    }
    // By now the player and then the loader, with its handles, manager and factories, have been
    // destroyed, so anything left in the count is a leak.
    EXPECT_EQ(bytes.live, 0);
}
