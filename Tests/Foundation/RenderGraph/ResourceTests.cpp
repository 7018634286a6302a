// The resource table: slot reuse with fresh generations, every lookup, imports, persistent
// ping-pong pairs, and the GPU objects transients receive; plus the transient texture pool.
#include "GraphTestSupport.h"

#include <gtest/gtest.h>
#include <iterator>

namespace foundation::rendergraph {
namespace {

using rhi::ResourceState;
using rhi::TextureFormat;

// A fixed size, so the tests that use it do not depend on the graph's output size.
const RGTextureDesc kColour(TextureFormat::RGBA8Unorm, 64, 64);

// A handle is a slot index plus a generation. Reusing a slot raises its generation, which lets
// checked lookups tell an old handle from the current occupant.
TEST(ResourceTableTest, FreedSlotsAreReusedLastFirstAndAStaleHandleNoLongerResolvesChecked)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device);
    RGHandle old[3];
    for (int i = 0; i < 3; ++i)
        old[i] = graph.CreateTransient(u8"t", kColour);
    // Three transients fill slots 0 to 2, and a slot's first occupant has generation 1.
    EXPECT_EQ(old[2], RGHandle(2, 1));

    graph.BeginFrame(1);
    // BeginFrame drops the transients of the previous frame. The count covers occupied slots, not
    // the size of the table.
    EXPECT_EQ(graph.ResourceCount(), 0u);
    const RGHandle a = graph.CreateTransient(u8"a", kColour);
    const RGHandle b = graph.CreateTransient(u8"b", kColour);
    // Slots were freed in the order 0, 1, 2 and are taken from the end, so a gets 2, b gets 1, and
    // slot 0 stays empty for the check further down.
    EXPECT_EQ(a.Index(), 2u);
    EXPECT_EQ(b.Index(), 1u);
    EXPECT_EQ(a.Generation(), 2u);
    // The pass uses both textures and cannot be culled, so Compile gives them real GPU objects.
    // Otherwise the null results for old handles would prove nothing.
    graph.AddPass(u8"p", RGPassType::Render, [&](PassBuilder& pass) {
        pass.SetColorTarget(0, a).SetColorTarget(1, b).NeverCull();
    });
    ASSERT_FALSE(graph.Compile());

    ASSERT_NE(graph.GetTexture(a), nullptr);
    EXPECT_EQ(graph.ResolveChecked(a), graph.Resolve(a));
    // The old handle of slot 2 names an earlier occupant: every checked lookup refuses it, while
    // Resolve by index alone still finds the slot's resource.
    EXPECT_EQ(graph.GetTexture(old[2]), nullptr);
    EXPECT_EQ(graph.GetTextureView(old[2]), nullptr);
    EXPECT_EQ(graph.ResolveChecked(old[2]), nullptr);
    // 0 is the answer for a handle that does not resolve.
    EXPECT_EQ(graph.GetTextureGeneration(old[2]), 0u);
    EXPECT_EQ(graph.Resolve(old[2]), graph.Resolve(a));
    EXPECT_EQ(graph.GetTexture(old[0]), nullptr); // an empty slot

    // Generation 0 never names a resource.
    const RGHandle zero(a.Index(), 0);
    EXPECT_EQ(graph.GetTexture(zero), nullptr);
    EXPECT_EQ(graph.Resolve(zero), graph.Resolve(a));
    EXPECT_EQ(graph.Resolve(RGHandle()), nullptr);
    // An index beyond the table gives null, even in the lookup that ignores generations.
    EXPECT_EQ(graph.Resolve(RGHandle(99, 1)), nullptr);
}

TEST(ResourceTableTest, PersistentResourcesKeepTheirSlotAndHandleAcrossFrames)
{
    rhi::null::NullTexture texture;
    rhi::null::NullTextureView view;
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    // Declared first so that slot 0 becomes free at BeginFrame while the persistent resource stays
    // in slot 1.
    const RGHandle first = graph.CreateTransient(u8"t", kColour);
    const RGHandle persistent = graph.RegisterPersistent(u8"history", &texture, &view);
    graph.BeginFrame(1);
    EXPECT_EQ(graph.GetTexture(persistent), &texture);
    EXPECT_EQ(graph.GetTextureView(persistent), &view);
    // Only the persistent resource is left after the transient has been dropped.
    EXPECT_EQ(graph.ResourceCount(), 1u);
    const RGHandle next = graph.CreateTransient(u8"t", kColour);
    EXPECT_EQ(next.Index(), first.Index());
    // The lookup returns a handle equal to the one from registration, so the generation did not
    // change across the frame either.
    EXPECT_EQ(graph.GetResource(u8"history"), persistent);
}

TEST(ResourceTableTest, ImportsTakeTheirStartStateFromTheCallerOrTheTexture)
{
    rhi::null::NullTexture texture;
    // The texture carries a state of its own, different from the one passed in below, so the test
    // can tell which source was used.
    texture.state = ResourceState::CopyDest;
    rhi::null::NullTextureView view, depthOnly;
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    // The fourth argument is the state the texture must end in and the fifth the state it starts
    // in. An explicit start state wins over the texture's own.
    const RGHandle given = graph.ImportTarget(u8"given", &texture, &view, ResourceState::Present, ResourceState::RenderTarget);
    const RGHandle recorded = graph.ImportTarget(u8"recorded", &texture, &view);
    // With neither a start state nor a texture to ask, the state is Undefined.
    const RGHandle none = graph.ImportTarget(u8"none", nullptr, nullptr);
    // This form also takes a depth-only view. Both states are left empty.
    const RGHandle depth = graph.ImportTarget(u8"depth", &texture, &view, &depthOnly, {}, {});
    EXPECT_EQ(graph.GetResourceState(given), ResourceState::RenderTarget);
    EXPECT_EQ(graph.GetResourceState(recorded), ResourceState::CopyDest);
    EXPECT_EQ(graph.GetResourceState(none), ResourceState::Undefined);
    EXPECT_EQ(graph.GetDepthOnlyTextureView(depth), &depthOnly);
    EXPECT_EQ(*graph.Resolve(given)->finalState, ResourceState::Present);
    // When no final state is given, the value stays empty, which differs from asking for a
    // particular state.
    EXPECT_FALSE(graph.Resolve(recorded)->finalState.HasValue());
    EXPECT_EQ(graph.Resolve(given)->lifetime, RGResourceLifetime::Imported);
    // Imports keep the default record; their size comes from the texture.
    EXPECT_EQ(graph.Resolve(given)->textureDesc.width, 0u);

    rhi::null::NullBuffer buffer;
    const RGHandle imported = graph.ImportBuffer(u8"buffer", &buffer);
    EXPECT_EQ(graph.GetBuffer(imported), &buffer);
    EXPECT_EQ(graph.Resolve(imported)->type, RGResourceType::Buffer);
    // A buffer counts as having one mip level.
    EXPECT_EQ(graph.Resolve(imported)->TotalMipLevels(), 1u);
}

TEST(ResourceTableTest, RelativeTransientsAreSizedByTheOutputSizeWhenDeclared)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    EXPECT_EQ(graph.OutputWidth(), 1920u);
    // Half of the default 1920x1080 is fixed at this call as 960x540. The new output size set on
    // the next line must not change it.
    const RGHandle early = graph.CreateTransient(u8"early", {TextureFormat::RGBA8Unorm, SizeMode::Half});
    graph.SetOutputSize(640, 480);
    // A quarter of 640x480 gives 160x120.
    const RGHandle late = graph.CreateTransient(u8"late", {TextureFormat::RGBA8Unorm, SizeMode::Quarter});
    EXPECT_EQ(graph.Resolve(early)->textureDesc.width, 960u);
    EXPECT_EQ(graph.Resolve(early)->textureDesc.height, 540u);
    EXPECT_EQ(graph.Resolve(late)->textureDesc.width, 160u);
    EXPECT_EQ(graph.Resolve(late)->textureDesc.height, 120u);
    const RGHandle buffer = graph.CreateTransientBuffer(u8"buffer", {256, rhi::BufferUsage::Storage});
    EXPECT_EQ(graph.Resolve(buffer)->bufferDesc.size, 256u);
}

TEST(ResourceTableTest, LookupByNameFindsTheFirstExactMatchInSlotOrder)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    // An empty name is an ordinary name for the lookup: it finds this resource and not the later
    // one that is also unnamed.
    const RGHandle empty = graph.CreateTransient(u8"", kColour);
    const RGHandle a = graph.CreateTransient(u8"a", kColour);
    // Duplicate names are accepted. The later resource is reachable only through its handle,
    // because the lookup returns the first match.
    graph.CreateTransient(u8"a", kColour);
    graph.CreateTransient(u8"", kColour);
    EXPECT_EQ(graph.GetResource(u8""), empty);
    EXPECT_EQ(graph.GetResource(u8"a"), a);
    // Names are compared with case and over their whole length, so neither "A" nor the longer "ab"
    // matches "a".
    EXPECT_FALSE(graph.GetResource(u8"A").IsValid());
    EXPECT_FALSE(graph.GetResource(u8"ab").IsValid());
}

TEST(ResourceTableTest, PingPongPairsAlternateAndSingleTexturesStay)
{
    rhi::null::NullTexture a, b, single;
    rhi::null::NullTextureView viewA, viewB, singleView;
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    const RGHandle pair = graph.RegisterPersistentPingPong(u8"pair", &a, &b, &viewA, &viewB);
    const RGHandle one = graph.RegisterPersistent(u8"one", &single, &singleView);
    // Holding a reference shows that swaps change this same record instead of replacing it.
    const PersistentResource& record = *graph.Resolve(pair)->persistent;
    EXPECT_TRUE(record.IsPingPong());
    EXPECT_EQ(record.PreviousTexture(), &b);
    // The pair starts with a as current, so three swaps make b, a and b current in turn.
    for (rhi::Texture* expected : {&b, &a, &b})
    {
        graph.SwapPingPong(pair);
        EXPECT_EQ(graph.GetTexture(pair), expected);
        // The resource's own texture pointer must follow the swap too, not only the lookup through
        // the graph.
        EXPECT_EQ(graph.Resolve(pair)->texture, expected);
        EXPECT_EQ(graph.GetTextureView(pair), expected == &a ? &viewA : &viewB);
        EXPECT_EQ(record.PreviousTexture(), expected == &a ? &b : &a);
    }
    // A persistent resource with one texture has nothing to alternate with, so the swap leaves it
    // alone.
    graph.SwapPingPong(one);
    EXPECT_EQ(graph.GetTexture(one), &single);
    // Without a second entry, the previous view is the current one, so code that reads history
    // still gets a valid view.
    EXPECT_EQ(graph.Resolve(one)->persistent->PreviousView(), &singleView);

    // UpdateTexture replaces only the current entry.
    rhi::null::NullTexture replacement;
    // After three swaps b is current, so b is replaced, and a stays as the previous texture.
    graph.Resolve(pair)->persistent->UpdateTexture(&replacement, nullptr);
    EXPECT_EQ(graph.GetTexture(pair), &replacement);
    EXPECT_EQ(record.PreviousTexture(), &a);
}

TEST(ResourceTableTest, RequireReadableAfterWriteAndAddResourceUseTheIndexOnly)
{
    RenderGraph graph(core::DefaultAllocator(), nullptr);
    // The resource is made with the graph's own allocator. It is not deleted here, because the
    // graph takes it over in AddResource.
    auto* made = graph.Allocator().New<RenderGraphResource>(u8"own", RGResourceType::Texture,
                                                             RGResourceLifetime::Imported, graph.Allocator());
    const RGHandle handle = graph.AddResource(made);
    EXPECT_EQ(graph.ResolveChecked(handle), made);
    // Generation 0 would fail a checked lookup, yet the flag below is set, so only the index is
    // used.
    graph.RequireReadableAfterWrite(RGHandle(handle.Index(), 0));
    EXPECT_TRUE(made->readableAfterWrite);
    graph.RequireReadableAfterWrite(RGHandle(42, 1)); // out of range: nothing
    // A null resource gives an invalid handle.
    EXPECT_FALSE(graph.AddResource(nullptr).IsValid());
}

TEST(TransientAllocationTest, DepthStencilFormatsGetADepthOnlyViewAndUsageForTheirRole)
{
    test::LoggingDevice device;
    struct Row
    {
        TextureFormat format;
        rhi::TextureUsage usage;
        // Whether a second view of the depth part alone is expected. The rows show it only for
        // formats that combine depth and stencil.
        bool depthOnly;
    };
    const Row rows[] = {
        {TextureFormat::RGBA8Unorm, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled, false},
        {TextureFormat::Depth16Unorm, rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled, false},
        {TextureFormat::Depth24PlusStencil8, rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled, true},
        {TextureFormat::Depth32Float, rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled, false},
        {TextureFormat::Depth32FloatStencil8, rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled, true},
        {TextureFormat::Stencil8, rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled, false},
    };
    for (const Row& row : rows)
    {
        RenderGraphResource resource(u8"r", RGResourceType::Texture, RGResourceLifetime::Transient);
        resource.textureDesc = RGTextureDesc(row.format, 8, 8);
        // A usage requested by the declaration has to survive: allocation adds the usage for the
        // format's role and does not replace what was there.
        resource.textureDesc.usage = rhi::TextureUsage::CopySrc;
        ASSERT_EQ(resource.AllocateTexture(device), 0);
        EXPECT_EQ(resource.texture->desc.usage, row.usage | rhi::TextureUsage::CopySrc) << int(row.format);
        EXPECT_EQ(test::Std(resource.texture->desc.label), "r");
        ASSERT_NE(resource.view, nullptr);
        // The default view covers a single mip level and a single array layer.
        EXPECT_EQ(resource.view->desc.mipLevelCount, 1u);
        EXPECT_EQ(resource.view->desc.arrayLayerCount, 1u);
        EXPECT_EQ(resource.view->desc.aspect, rhi::TextureAspect::All);
        EXPECT_EQ(resource.depthOnlyView != nullptr, row.depthOnly) << int(row.format);
        if (resource.depthOnlyView)
        {
            EXPECT_EQ(resource.depthOnlyView->desc.aspect, rhi::TextureAspect::DepthOnly);
            EXPECT_EQ(test::Std(resource.depthOnlyView->desc.label), "RGDepthOnlyView");
        }
        // Clears the log so that it holds only what the release destroys.
        device.destroyed.clear();
        resource.ReleaseTransient(device);
        // Views are destroyed before the texture they refer to, and a depth-only view adds one
        // more entry.
        const std::vector<std::string> expected =
            row.depthOnly ? std::vector<std::string>{"view", "view", "texture"} : std::vector<std::string>{"view", "texture"};
        EXPECT_EQ(device.destroyed, expected);
        EXPECT_EQ(resource.texture, nullptr);
    }

    // A refused texture leaves nothing; imported objects are never released by the graph.
    device.maxWidth = 4;
    // The declared width of 8 exceeds the device's limit of 4, so creating the texture fails. The
    // error code is passed on, and neither a texture nor a view is left behind.
    RenderGraphResource refused(u8"big", RGResourceType::Texture, RGResourceLifetime::Transient);
    refused.textureDesc = RGTextureDesc(TextureFormat::RGBA8Unorm, 8, 8);
    EXPECT_EQ(refused.AllocateTexture(device), 1);
    EXPECT_EQ(refused.texture, nullptr);
    EXPECT_EQ(refused.view, nullptr);
    rhi::null::NullTexture kept;
    RenderGraphResource imported(u8"imp", RGResourceType::Texture, RGResourceLifetime::Imported);
    imported.texture = &kept;
    // The lifetime decides: for an imported resource the call must leave the pointer in place,
    // since the object belongs to the caller.
    imported.ReleaseTransient(device);
    EXPECT_EQ(imported.texture, &kept);

    RenderGraphResource buffer(u8"buf", RGResourceType::Buffer, RGResourceLifetime::Transient);
    buffer.bufferDesc = {64, rhi::BufferUsage::Storage};
    // A leftover state that allocation must reset. A new buffer starts as Undefined, whatever the
    // resource held before.
    buffer.initialState = ResourceState::ShaderRead;
    ASSERT_EQ(buffer.AllocateBuffer(device), 0);
    EXPECT_EQ(buffer.buffer->desc.memory, rhi::MemoryLocation::GpuOnly);
    EXPECT_EQ(buffer.buffer->desc.size, 64u);
    EXPECT_EQ(buffer.initialState, ResourceState::Undefined);
    buffer.ReleaseTransient(device);
    EXPECT_EQ(buffer.buffer, nullptr);
}

// ---- Transient texture pool -----------------------------------------------------------------------

rhi::TextureDesc Desc(uint32_t width, rhi::TextureUsage usage = rhi::TextureUsage::None, core::StringView label = {})
{
    // Format and height are the same in all descriptions, so two of them differ only in what the
    // arguments change.
    rhi::TextureDesc desc;
    desc.format = TextureFormat::RGBA8Unorm;
    desc.width = width;
    desc.height = 16;
    desc.usage = usage;
    desc.label = label;
    return desc;
}

// A texture with its view, since the pool takes and hands out the two together. The struct does
// not destroy them; the tests return them to a pool, which does.
struct Made
{
    rhi::Texture* texture = nullptr;
    rhi::TextureView* view = nullptr;
};

Made Make(rhi::Device& device, const rhi::TextureDesc& desc)
{
    Made made;
    device.CreateTexture(desc, made.texture);
    device.CreateTextureView(made.texture, {}, made.view);
    return made;
}

TEST(TransientPoolTest, DescriptionsMatchOnTheirNineFieldsButNotTheLabel)
{
    const rhi::TextureDesc base = Desc(16, rhi::TextureUsage::None, u8"a");
    // Labels only name a texture for debugging, so a texture made under one label can serve a
    // request with another.
    EXPECT_TRUE(TransientTexturePool::DescriptorsMatch(base, Desc(16, rhi::TextureUsage::None, u8"other")));
    using Change = void (*)(rhi::TextureDesc&);
    // Each entry changes one field that makes a texture unfit for the request. If a field were
    // left out of the comparison, the index in the failure message would point to it.
    const Change changes[] = {
        [](rhi::TextureDesc& d) { d.dimension = rhi::TextureDimension::D3; },
        [](rhi::TextureDesc& d) { d.format = TextureFormat::RGBA16Float; },
        [](rhi::TextureDesc& d) { d.width = 17; },
        [](rhi::TextureDesc& d) { d.height = 17; },
        [](rhi::TextureDesc& d) { d.depth = 2; },
        [](rhi::TextureDesc& d) { d.arrayLayers = 2; },
        [](rhi::TextureDesc& d) { d.mipLevels = 2; },
        [](rhi::TextureDesc& d) { d.sampleCount = 4; },
        [](rhi::TextureDesc& d) { d.usage = rhi::TextureUsage::DepthStencil; },
    };
    for (uint64_t i = 0; i < std::size(changes); ++i)
    {
        // Every change starts from a new copy, so the fields are tested one at a time.
        rhi::TextureDesc changed = base;
        changes[i](changed);
        EXPECT_FALSE(TransientTexturePool::DescriptorsMatch(base, changed)) << "field " << i;
    }
}

TEST(TransientPoolTest, TheOldestMatchIsHandedOutAndAnEmptyPoolGivesNothing)
{
    test::LoggingDevice device;
    TransientTexturePool pool(device);
    // Deliberately not null, and never dereferenced: the checks below prove that a failed
    // TryAcquire clears all three outputs instead of leaving old values.
    rhi::Texture* texture = reinterpret_cast<rhi::Texture*>(1);
    rhi::TextureView* view = reinterpret_cast<rhi::TextureView*>(1);
    uint64_t generation = 9;
    EXPECT_FALSE(pool.TryAcquire(Desc(16), texture, view, generation));
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(generation, 0u);
    // Ending a frame with an empty pool must be harmless.
    pool.EndFrame();
    EXPECT_TRUE(device.destroyed.empty());
    EXPECT_EQ(pool.IdleLimit(), 4);

    // Two textures match a request for width 16, with a different one between them, so both the
    // choice of the oldest and the remaining order can be seen.
    const Made first = Make(device, Desc(16)), other = Make(device, Desc(32)), second = Make(device, Desc(16));
    pool.ReturnToPool(Desc(16, rhi::TextureUsage::None, u8"x"), first.texture, first.view, 1);
    pool.ReturnToPool(Desc(32), other.texture, other.view, 2);
    pool.ReturnToPool(Desc(16), second.texture, second.view, 3);
    // The entry is stored without the label, which plays no part in matching.
    EXPECT_TRUE(pool.Entries()[0].desc.label.IsEmpty());

    // A request that differs only in usage finds nothing.
    EXPECT_FALSE(pool.TryAcquire(Desc(16, rhi::TextureUsage::DepthStencil), texture, view, generation));
    // Both width 16 textures fit. The one returned first is handed out, along with the view and
    // the generation it was returned with.
    ASSERT_TRUE(pool.TryAcquire(Desc(16, rhi::TextureUsage::None, u8"y"), texture, view, generation));
    EXPECT_EQ(texture, first.texture);
    EXPECT_EQ(view, first.view);
    EXPECT_EQ(generation, 1u);
    ASSERT_EQ(pool.Entries().Size(), 2u);
    EXPECT_EQ(pool.Entries()[0].texture, other.texture); // order kept
    ASSERT_TRUE(pool.TryAcquire(Desc(16), texture, view, generation));
    EXPECT_EQ(texture, second.texture);
    // The two acquired textures go back so that the pool destroys them with the rest when it goes
    // out of scope.
    pool.ReturnToPool(Desc(16), first.texture, first.view, 1);
    pool.ReturnToPool(Desc(16), second.texture, second.view, 3);
}

TEST(TransientPoolTest, AnUnaskedTextureLivesFourFrameEndsAndIsDestroyedInTheFifth)
{
    test::LoggingDevice device;
    {
        TransientTexturePool pool(device);
        const Made idle = Make(device, Desc(16));
        pool.ReturnToPool(Desc(16), idle.texture, idle.view, 1);
        for (int frame = 1; frame <= 4; ++frame)
        {
            pool.EndFrame();
            ASSERT_EQ(pool.Entries().Size(), 1u) << frame;
            // Each frame end adds one to the count. At 4, which equals the idle limit, the texture
            // is still kept.
            EXPECT_EQ(pool.Entries()[0].idleFrames, uint32_t(frame));
        }
        EXPECT_TRUE(device.destroyed.empty());
        // The count now passes the limit of 4, so the entry is removed and its view and texture
        // are destroyed, in that order.
        pool.EndFrame();
        EXPECT_TRUE(pool.Entries().IsEmpty());
        EXPECT_EQ(device.destroyed, (std::vector<std::string>{"view", "texture"}));

        // Acquiring and returning restarts the count; destruction takes what is left.
        const Made again = Make(device, Desc(16));
        pool.ReturnToPool(Desc(16), again.texture, again.view, 2);
        pool.EndFrame();
        pool.EndFrame();
        rhi::Texture* texture;
        rhi::TextureView* view;
        uint64_t generation;
        // After two idle frame ends the texture is taken out and returned, and the new entry
        // starts again at 0 instead of 2.
        ASSERT_TRUE(pool.TryAcquire(Desc(16), texture, view, generation));
        pool.ReturnToPool(Desc(16), texture, view, generation);
        EXPECT_EQ(pool.Entries()[0].idleFrames, 0u);
        // Only what the pool's destructor destroys should be in the log that is checked after the
        // scope.
        device.destroyed.clear();
    }
    EXPECT_EQ(device.destroyed, (std::vector<std::string>{"view", "texture"}));
}

} // namespace
} // namespace foundation::rendergraph
