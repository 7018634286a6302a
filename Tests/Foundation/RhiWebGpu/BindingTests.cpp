// WebGPU binding: shifted binding numbers in layouts and groups, pipeline layouts with the
// emulated push-constant group, and the emulator's per-draw blocks, on the stand-in library; then
// a group of each binding type on the machine's device (lavapipe in CI) through the engine's shim.
#include "Foundation/RhiWebGpu/Binding.h"
#include "Foundation/RhiWebGpu/Resources.h"
#include "StandInFixtures.h"

#include <atomic>
#include <vector>

namespace foundation::rhi::webgpu {
namespace {

// Adds a ready device to StandInDevice and keeps the bind group layouts the tests make through
// Layout(). What a call passed to the library is then read from `control`, which holds the entries
// of the latest layout or group, so a check has to follow its call before the next one overwrites
// them.
class StandInBinding : public StandInDevice
{
protected:
    void SetUp() override
    {
        StandInDevice::SetUp();
        ASSERT_EQ(Create(), kStatusOk);
    }
    // Makes a layout and checks the status against `expected`. A layout that was made belongs to
    // the fixture, which destroys it in TearDown, so tests use the pointer without destroying it.
    // A refused one returns null.
    BindGroupLayout* Layout(std::vector<BindGroupLayoutEntry> entries, int expected = kStatusOk)
    {
        BindGroupLayout* layout = nullptr;
        EXPECT_EQ(device->CreateBindGroupLayout(
                      BindGroupLayoutDesc{Span<const BindGroupLayoutEntry>(entries.data(), entries.size()), {}}, layout),
            expected);
        // Refused layouts stay out of the list, so TearDown passes only real ones to the device.
        if (layout != nullptr)
            layouts.push_back(layout);
        return layout;
    }
    void TearDown() override
    {
        // The layouts go back while the device still exists, so this loop has to run before the
        // base class's TearDown.
        for (BindGroupLayout*& layout : layouts)
            device->DestroyBindGroupLayout(layout);
        StandInDevice::TearDown();
    }
    std::vector<BindGroupLayout*> layouts;
};

// The visibility includes Mesh on purpose: WebGPU has no such stage, and the numbering test checks
// that only Fragment reaches the library. Tests on a real device replace it.
BindGroupLayoutEntry Entry(uint32_t binding, BindingType type, uint32_t count = 1)
{
    BindGroupLayoutEntry entry;
    entry.binding = binding;
    entry.type = type;
    entry.count = count;
    entry.visibility = ShaderStage::Fragment | ShaderStage::Mesh;
    return entry;
}

// WebGPU has one number space per group, so the backend shifts a binding by its class: uniform
// buffers by 0, read-only buffers and sampled textures by 100, storage buffers and both kinds of
// storage texture by 200, samplers by 300. Binding 2 thus becomes 2, 102, 202 or 302. Layout and
// group must shift alike, or the group would not fit its layout.
TEST_F(StandInBinding, LayoutsAndGroupsNumberEachTypeByItsRegisterClass)
{
    const struct
    {
        BindingType type;
        uint32_t number;
    } rows[] = {
        {BindingType::UniformBuffer, 2},
        {BindingType::ReadOnlyStorageBuffer, 102},
        {BindingType::StorageBuffer, 202},
        {BindingType::SampledTexture, 102},
        {BindingType::ReadOnlyStorageTexture, 202},
        {BindingType::StorageTexture, 202},
        {BindingType::Sampler, 302},
        {BindingType::ComparisonSampler, 302},
    };
    BufferDesc bufferDesc;
    bufferDesc.size = 64;
    bufferDesc.usage = BufferUsage::Uniform;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, buffer), kStatusOk);
    for (const auto& row : rows)
    {
        BindGroupLayout* layout = Layout({Entry(2, row.type)});
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(control->layoutEntryCount, 1u);
        EXPECT_EQ(control->layoutEntries[0].binding, row.number) << static_cast<int>(row.type);
        EXPECT_EQ(control->layoutEntries[0].visibility, WGPUShaderStage_Fragment) << "mesh has no WebGPU stage";
        BindGroupEntry entry = BindGroupEntry::BufferEntry(buffer, 16, 0);
        BindGroup* group = nullptr;
        ASSERT_EQ(device->CreateBindGroup(BindGroupDesc{layout, Span<const BindGroupEntry>(&entry, 1), {}}, group), kStatusOk);
        EXPECT_EQ(control->groupEntries[0].binding, row.number);
        EXPECT_EQ(control->groupEntries[0].offset, 16u);
        EXPECT_EQ(control->groupEntries[0].size, WGPU_WHOLE_SIZE) << "size 0: the whole buffer";
        // The group remembers the layout it was made with, by the caller's pointer.
        EXPECT_EQ(group->Layout(), layout);
        device->DestroyBindGroup(group);
    }
    device->DestroyBuffer(buffer);

    // Arrays and the bindless types have no WebGPU form; a group must fill its layout exactly.
    Layout({Entry(0, BindingType::SampledTexture, 2)}, kStatusNotSupported);
    Layout({Entry(0, BindingType::BindlessTextures)}, kStatusNotSupported);
    BindGroupLayout* two = Layout({Entry(0, BindingType::UniformBuffer), Entry(1, BindingType::Sampler)});
    const BindGroupEntry one[] = {BindGroupEntry{}};
    // A non-null start value shows that a refused call sets its output to null and does not merely
    // leave it alone.
    BindGroup* group = reinterpret_cast<BindGroup*>(1);
    EXPECT_EQ(device->CreateBindGroup(BindGroupDesc{two, Span<const BindGroupEntry>(one, 1), {}}, group), kStatusInvalidArgument);
    EXPECT_EQ(group, nullptr);
    // The count fits the layout this time, but neither entry names a resource, so the group is
    // still refused.
    const BindGroupEntry empty[] = {BindGroupEntry{}, BindGroupEntry{}};
    EXPECT_EQ(device->CreateBindGroup(BindGroupDesc{two, Span<const BindGroupEntry>(empty, 2), {}}, group), kStatusInvalidArgument);
    EXPECT_EQ(device->CreateBindGroup(BindGroupDesc{nullptr, {}, {}}, group), kStatusInvalidArgument);
}

// Without immediates the push constants become a uniform block in a bind group of their own. The
// last range names that group, and indices between the given layouts and the block are filled,
// because the library takes its layouts as an array without gaps.
TEST_F(StandInBinding, PipelineLayoutsPutTheEmulatedBlockAtTheLastRangesGroup)
{
    BindGroupLayout* real = Layout({Entry(0, BindingType::UniformBuffer)});
    // The two ranges name different groups so that the test can tell which one counts. The block
    // reaches to the furthest end, 64 + 16 = 80 bytes, and the last range puts it at group 2.
    const PushConstantRange twoRanges[] = {{ShaderStage::Vertex, 0, 64, 3}, {ShaderStage::Fragment, 64, 16, 2}};
    const PushConstantRange atThree[] = {{ShaderStage::Compute, 0, 20, 3}};
    struct Row
    {
        const char* what;
        uint32_t realLayouts;
        Span<const PushConstantRange> ranges;
        int status;
        int32_t group;
        uint32_t block;
        // The number of layouts handed to the library: the block's group plus one, or just the
        // given layouts when there are no ranges.
        size_t libraryLayouts;
        // Groups that neither the caller nor the block occupies and that need a placeholder
        // layout.
        uint64_t fillers;
    };
    // With two layouts given and the block at group 3, indices 0 and 1 are the caller's, 2 is a
    // filler and 3 is the block: four layouts, one filler. Four given layouts already occupy index
    // 3, so that row is refused.
    const Row rows[] = {
        {"two ranges, none given", 0, Span<const PushConstantRange>(twoRanges, 2), kStatusOk, 2, 80, 3, 2},
        {"two given, group 3", 2, Span<const PushConstantRange>(atThree, 1), kStatusOk, 3, 20, 4, 1},
        {"four given, group 3", 4, Span<const PushConstantRange>(atThree, 1), kStatusInvalidArgument, -1, 0, 0, 0},
        {"no ranges", 1, {}, kStatusOk, -1, 0, 1, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Cleared for each row, so that the count checked below comes from this row's call.
        control->pipelineLayoutCount = 0;
        std::vector<BindGroupLayout*> given(row.realLayouts, real);
        PipelineLayout* layout = reinterpret_cast<PipelineLayout*>(1);
        ASSERT_EQ(device->CreatePipelineLayout(
                      PipelineLayoutDesc{Span<BindGroupLayout* const>(given.data(), given.size()), row.ranges, {}}, layout),
            row.status);
        if (row.status != kStatusOk)
        {
            EXPECT_EQ(layout, nullptr);
            continue;
        }
        const WebGpuPipelineLayout* own = static_cast<WebGpuPipelineLayout*>(layout);
        EXPECT_EQ(own->EmulatedPushConstantGroup(), row.group);
        EXPECT_EQ(own->EmulatedPushConstantBlockSize(), row.block);
        EXPECT_EQ(own->FillerCount(), row.fillers);
        // The ranges must not be passed as immediate data as well, since the device was not
        // granted any.
        EXPECT_EQ(control->immediateSize, 0u);
        ASSERT_EQ(control->pipelineLayoutCount, row.libraryLayouts);
        if (row.group >= 0)
        {
            // The block's layout has to stand at exactly the index that the layout object reports,
            // because the emulator later binds its group there.
            EXPECT_EQ(control->pipelineLayouts[row.group], own->EmulatedPushConstantLayout());
            // The indices between the given layouts and the block must hold neither a caller's
            // layout nor the block's.
            for (uint32_t i = row.realLayouts; i < static_cast<uint32_t>(row.group); ++i)
            {
                EXPECT_NE(control->pipelineLayouts[i], static_cast<WebGpuBindGroupLayout*>(real)->Handle()) << i;
                EXPECT_NE(control->pipelineLayouts[i], own->EmulatedPushConstantLayout()) << i;
            }
        }
        device->DestroyPipelineLayout(layout);
    }
    // The block's own layout: one uniform buffer at binding 0 for the union of the stages.
    control->layoutEntryCount = 0;
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(twoRanges, 2), {}}, layout),
        kStatusOk);
    ASSERT_EQ(control->layoutEntryCount, 1u);
    EXPECT_EQ(control->layoutEntries[0].binding, 0u);
    EXPECT_EQ(control->layoutEntries[0].visibility, WGPUShaderStage_Vertex | WGPUShaderStage_Fragment);
    EXPECT_EQ(control->layoutEntries[0].buffer.type, WGPUBufferBindingType_Uniform);
    device->DestroyPipelineLayout(layout);
    // Neither layouts nor ranges is a valid request and gives an empty pipeline layout.
    EXPECT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{Span<BindGroupLayout* const>(layouts.data(), 0), {}, {}}, layout),
        kStatusOk);
    device->DestroyPipelineLayout(layout);
    // A null among the given layouts is refused, not treated as a gap to fill.
    BindGroupLayout* const missing[] = {nullptr};
    EXPECT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{Span<BindGroupLayout* const>(missing, 1), {}, {}}, layout),
        kStatusInvalidArgument);
}

// With immediates granted (and no "ENV_WEBGPU_WGSL") the ranges become the library's immediate data.
TEST_F(StandInDevice, WithImmediatesTheRangesAreImmediateData)
{
    // Has to be set before Create(), which is where the device learns whether immediates are
    // granted.
    control->pushConstants = true;
    ASSERT_EQ(Create(), kStatusOk);
    const PushConstantRange ranges[] = {{ShaderStage::Vertex, 0, 64, 3}, {ShaderStage::Fragment, 64, 16, 2}};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(ranges, 2), {}}, layout),
        kStatusOk);
    // One size covers both ranges: the second ends at 64 + 16 = 80. The groups named in the ranges
    // have no effect here, so no layout is added and the emulation group is -1.
    EXPECT_EQ(control->immediateSize, 80u);
    EXPECT_EQ(control->pipelineLayoutCount, 0u);
    EXPECT_EQ(static_cast<WebGpuPipelineLayout*>(layout)->EmulatedPushConstantGroup(), -1);
    device->DestroyPipelineLayout(layout);
}

// Follows one emulator through its states: no pipeline, a pipeline with nothing written, a written
// block, a write past the end, a full block and release. A flush returns true when the caller has
// a new group to bind before its draw.
TEST_F(StandInBinding, TheEmulatorWritesABlockBeforeEachDrawThatFollowsAChange)
{
    // A range of size 0 still makes the layout an emulating one. The single real layout takes
    // index 0, so the block lands at group 1.
    const PushConstantRange range[] = {{ShaderStage::Vertex, 0, 0, 1}};
    BindGroupLayout* real = Layout({Entry(0, BindingType::UniformBuffer)});
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(
                  PipelineLayoutDesc{Span<BindGroupLayout* const>(&real, 1), Span<const PushConstantRange>(range, 1), {}}, layout),
        kStatusOk);
    const PushConstantEmulation emulation = static_cast<WebGpuPipelineLayout*>(layout)->EmulationInfo();
    ASSERT_EQ(emulation.group, 1);

    PushConstantEmulator emulator;
    emulator.Begin(&static_cast<WebGpuBackend*>(backend)->Api(), Own()->Handle());
    int32_t group = -7;
    WGPUBindGroup bindGroup = nullptr;
    // False tells the caller that the emulator did not take the bytes, so nothing is pending and
    // the flush below has nothing to bind either.
    EXPECT_FALSE(emulator.Write(0, 4, "abcd")) << "no emulating pipeline bound";
    EXPECT_FALSE(emulator.FlushBeforeDraw(group, bindGroup));

    // Bound with nothing written: a 16-byte block all the same.
    EXPECT_EQ(emulator.SetPipeline(emulation), 1);
    control->buffer = WGPUBufferDescriptor{};
    // Counting starts here; the two flushes that follow give the writeCount of 2 checked further
    // down.
    control->writeCount = 0;
    // Binding the pipeline is enough to need a block, since its layout has a group that must be
    // bound for a draw even if no constants were set.
    ASSERT_TRUE(emulator.FlushBeforeDraw(group, bindGroup));
    EXPECT_EQ(group, 1);
    EXPECT_NE(bindGroup, nullptr);
    EXPECT_EQ(control->buffer.size, 16u);
    EXPECT_EQ(control->buffer.usage, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
    EXPECT_FALSE(emulator.FlushBeforeDraw(group, bindGroup)) << "nothing changed since";

    // 20 bytes used: a 32-byte block, at binding 0 of the emulated group.
    const uint8_t twenty[20] = {};
    // The block size is the used size rounded up to a multiple of 16, so 20 bytes need 32.
    EXPECT_TRUE(emulator.Write(0, 20, twenty));
    ASSERT_TRUE(emulator.FlushBeforeDraw(group, bindGroup));
    EXPECT_EQ(control->buffer.size, 32u);
    EXPECT_EQ(control->groupEntries[0].binding, 0u);
    EXPECT_EQ(control->groupEntries[0].size, 32u);
    EXPECT_EQ(control->writeCount, 2);

    // Past the block: dropped, yet the next draw still binds a block.
    EXPECT_TRUE(emulator.Write(250, 16, twenty));
    // Bytes 250 to 266 do not fit into 256, so the used size stays at 20. Write still returns true
    // because an emulating pipeline is bound, and the state becomes dirty.
    EXPECT_EQ(emulator.UsedSize(), 20u);
    EXPECT_TRUE(emulator.Dirty());
    EXPECT_TRUE(emulator.FlushBeforeDraw(group, bindGroup));
    // 240 + 16 is exactly 256, the largest end that still fits, so this write is kept and the
    // block grows to its full size.
    EXPECT_TRUE(emulator.Write(240, 16, twenty));
    EXPECT_TRUE(emulator.FlushBeforeDraw(group, bindGroup));
    EXPECT_EQ(control->buffer.size, 256u);
    emulator.Release();
    // After Release no pipeline is bound to the emulator any more, so there is nothing to flush.
    EXPECT_FALSE(emulator.FlushBeforeDraw(group, bindGroup));
    device->DestroyPipelineLayout(layout);
}

// 16 bytes at 250 in each of two passes of one device: dropped each time, said once, and each
// draw still gets its block.
TEST_F(StandInBinding, WritesPastTheBlockAreDroppedWithOneLinePerDevice)
{
    const PushConstantRange range[] = {{ShaderStage::Fragment, 0, 16, 0}};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(range, 1), {}}, layout),
        kStatusOk);
    const uint8_t bytes[16] = {};
    // Each pass has an emulator of its own, so an emulator could not know that the line was
    // already logged.
    for (int pass = 0; pass < 2; ++pass)
    {
        PushConstantEmulator emulator;
        // The third argument is the device's flag, shared by both emulators; it is what limits the
        // message to one line per device.
        emulator.Begin(&static_cast<WebGpuBackend*>(backend)->Api(), Own()->Handle(), Own()->PushConstantOverflowTold());
        emulator.SetPipeline(static_cast<WebGpuPipelineLayout*>(layout)->EmulationInfo());
        EXPECT_TRUE(emulator.Write(250, 16, bytes));
        int32_t group = -1;
        WGPUBindGroup bindGroup = nullptr;
        EXPECT_TRUE(emulator.FlushBeforeDraw(group, bindGroup)) << pass;
        emulator.Release();
    }
    // The whole list is compared, so a second line would fail as well. The range in the text is
    // the offset and its end, 250 + 16 = 266.
    EXPECT_EQ(g_log.errors,
        std::vector<std::string>{"[webgpu] push constants at 250..266 exceed the 256-byte emulated block; dropped"});
    device->DestroyPipelineLayout(layout);
}

// The device's count of what it made, which a steady frame leaves as it is: every object made
// through it, and the emulator's block and group for each flush; not what it refused.
TEST_F(StandInBinding, TheDeviceCountsTheObjectsItAndItsEmulatorsMake)
{
    // The fixture has made objects already, so the test compares against this value and not
    // against 0.
    const uint64_t before = Own()->createdObjectCount();
    const PushConstantRange range[] = {{ShaderStage::Fragment, 0, 16, 0}};
    PipelineLayout* layout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(range, 1), {}}, layout),
        kStatusOk);
    Buffer* refused = nullptr;
    BufferDesc tooLarge;
    // One byte above the device's limit, so the device refuses the buffer.
    tooLarge.size = Own()->features.maxBufferSize + 1;
    tooLarge.usage = BufferUsage::Uniform;
    EXPECT_NE(device->CreateBuffer(tooLarge, refused), kStatusOk);
    // One more and not two: the pipeline layout counts, the refused buffer does not.
    EXPECT_EQ(Own()->createdObjectCount(), before + 1);

    // A separate counter stands in for the device's, so that the emulator's objects can be counted
    // alone. The null before it in Begin means there is no flag for the overflow message.
    std::atomic<uint64_t> created{0};
    PushConstantEmulator emulator;
    emulator.Begin(&static_cast<WebGpuBackend*>(backend)->Api(), Own()->Handle(), nullptr, &created);
    emulator.SetPipeline(static_cast<WebGpuPipelineLayout*>(layout)->EmulationInfo());
    const uint8_t bytes[16] = {};
    int32_t group = -1;
    WGPUBindGroup bindGroup = nullptr;
    EXPECT_TRUE(emulator.Write(0, 16, bytes));
    EXPECT_TRUE(emulator.FlushBeforeDraw(group, bindGroup));
    EXPECT_FALSE(emulator.FlushBeforeDraw(group, bindGroup)) << "nothing changed since";
    // The same bytes again still count as a change: the emulator does not compare contents.
    EXPECT_TRUE(emulator.Write(0, 16, bytes));
    EXPECT_TRUE(emulator.FlushBeforeDraw(group, bindGroup));
    // Two flushes with a change, each making a buffer and a bind group: 2 × 2 = 4. The flush
    // between them adds nothing.
    EXPECT_EQ(created.load(), 4u);
    emulator.Release();
    device->DestroyPipelineLayout(layout);
}

// ---- On the machine's device ------------------------------------------------------------------

TEST_F(WebGpuOnTheMachine, AGroupOfEachBindingTypeIsMade)
{

    // One buffer serves the uniform row and both storage rows, so it needs both usages.
    BufferDesc bufferDesc;
    bufferDesc.size = 256;
    bufferDesc.usage = BufferUsage::Uniform | BufferUsage::Storage;
    Buffer* buffer = nullptr;
    ASSERT_EQ(device->CreateBuffer(bufferDesc, buffer), kStatusOk);
    TextureDesc textureDesc;
    textureDesc.format = TextureFormat::RGBA8Unorm;
    textureDesc.width = 8;
    textureDesc.height = 8;
    textureDesc.usage = TextureUsage::Sampled | TextureUsage::Storage;
    Texture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(textureDesc, texture), kStatusOk);
    TextureView* view = nullptr;
    ASSERT_EQ(device->CreateTextureView(texture, TextureViewDesc{}, view), kStatusOk);
    textureDesc.format = TextureFormat::R32Float; // storage textures read and written at once
    Texture* storageTexture = nullptr;
    ASSERT_EQ(device->CreateTexture(textureDesc, storageTexture), kStatusOk);
    TextureView* storageView = nullptr;
    ASSERT_EQ(device->CreateTextureView(storageTexture, TextureViewDesc{}, storageView), kStatusOk);
    Sampler* sampler = nullptr;
    ASSERT_EQ(device->CreateSampler(SamplerDesc{}, sampler), kStatusOk);
    SamplerDesc comparisonDesc;
    // A comparison binding accepts only a sampler that was made with a compare function, so the
    // plain sampler cannot serve that row.
    comparisonDesc.compare = CompareFunction::Less;
    Sampler* comparison = nullptr;
    ASSERT_EQ(device->CreateSampler(comparisonDesc, comparison), kStatusOk);

    const struct
    {
        BindingType type;
        BindGroupEntry entry;
        // Storage texture bindings must name a format in the layout, equal to that of the bound
        // view; the other types leave it undefined.
        TextureFormat storageFormat;
    } rows[] = {
        {BindingType::UniformBuffer, BindGroupEntry::BufferEntry(buffer, 0, 64), TextureFormat::Undefined},
        {BindingType::ReadOnlyStorageBuffer, BindGroupEntry::BufferEntry(buffer, 0, 0), TextureFormat::Undefined},
        {BindingType::StorageBuffer, BindGroupEntry::BufferEntry(buffer, 0, 128), TextureFormat::Undefined},
        {BindingType::SampledTexture, BindGroupEntry::TextureEntry(view), TextureFormat::Undefined},
        {BindingType::ReadOnlyStorageTexture, BindGroupEntry::TextureEntry(storageView), TextureFormat::R32Float},
        {BindingType::StorageTexture, BindGroupEntry::TextureEntry(storageView), TextureFormat::R32Float},
        {BindingType::Sampler, BindGroupEntry::SamplerEntry(sampler), TextureFormat::Undefined},
        {BindingType::ComparisonSampler, BindGroupEntry::SamplerEntry(comparison), TextureFormat::Undefined},
    };
    for (const auto& row : rows)
    {
        BindGroupLayoutEntry entry = Entry(1, row.type);
        // Replaces the helper's Fragment and Mesh with a stage in which WebGPU allows each of
        // these binding types.
        entry.visibility = ShaderStage::Compute;
        entry.storageFormat = row.storageFormat;
        BindGroupLayout* layout = nullptr;
        ASSERT_EQ(device->CreateBindGroupLayout(BindGroupLayoutDesc{Span<const BindGroupLayoutEntry>(&entry, 1), {}}, layout),
            kStatusOk);
        BindGroup* group = nullptr;
        EXPECT_EQ(device->CreateBindGroup(BindGroupDesc{layout, Span<const BindGroupEntry>(&row.entry, 1), {}}, group), kStatusOk);
        device->DestroyBindGroup(group);
        device->DestroyBindGroupLayout(layout);
    }
    // A pipeline layout with the emulated block, as every layout with push constants is here.
    const PushConstantRange range[] = {{ShaderStage::Vertex | ShaderStage::Fragment, 0, 64, 1}};
    PipelineLayout* pipelineLayout = nullptr;
    ASSERT_EQ(device->CreatePipelineLayout(PipelineLayoutDesc{{}, Span<const PushConstantRange>(range, 1), {}}, pipelineLayout),
        kStatusOk);
    // No layouts are given and the range names group 1, so index 0 is a filler that the real
    // library has to accept too.
    EXPECT_EQ(static_cast<WebGpuPipelineLayout*>(pipelineLayout)->EmulatedPushConstantGroup(), 1);
    device->DestroyPipelineLayout(pipelineLayout);

    // Released in the reverse order of creation, so each view goes before its texture.
    device->DestroySampler(comparison);
    device->DestroySampler(sampler);
    device->DestroyTextureView(storageView);
    device->DestroyTexture(storageTexture);
    device->DestroyTextureView(view);
    device->DestroyTexture(texture);
    device->DestroyBuffer(buffer);
}

} // namespace
} // namespace foundation::rhi::webgpu
