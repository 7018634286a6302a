// Test support of the mesh renderer and mesh cache tests: a null device that keeps a ledger of
// every live object with its kind, label and size, whose graphics queue records every transfer
// (writing the bytes into the null buffers, so read-backs see them) and can refuse batches, and
// which can refuse buffers, bind groups or pipeline layouts on request; and a mesh renderer over it.
#pragma once

#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/RhiNull/NullBackend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace foundation::render::mesh_test {

using namespace foundation::rhi;

// Keeps a ledger of what a renderer creates on a null device, so tests can check for leaks, sizes,
// labels and failure paths. Each create override on the device calls the null backend and then
// records the result in `live`; the matching destroy override erases it. Uploads go through the
// graphics queue, which hands out one shared batch, so the writes of a whole test pile up in one
// place. Tests set the refusal flags between calls, and the rig puts a mesh renderer on top of the
// device.
struct LedgerEntry
{
    std::string kind;
    std::string label;
    uint64_t size = 0; // buffers only
};

// The buffer pointer is only an identity here: it isn't owned, and it may dangle once the renderer
// destroys the buffer, so compare it rather than follow it.
struct RecordedWrite
{
    Buffer* buffer = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
};

class RecordingBatch final : public TransferBatch
{
public:
    void WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data) override
    {
        writes.push_back({dst, dstOffset, data.Size()});
        // A write that doesn't fit is still recorded but copies nothing: 32 bytes at offset 48 of
        // a 64-byte buffer end at 80, so the buffer keeps its old content.
        if (dst != nullptr && dstOffset + data.Size() <= dst->GetSize() && data.Size() != 0)
            std::memcpy(static_cast<uint8_t*>(dst->Map()) + dstOffset, data.Data(), data.Size());
    }
    void WriteTexture(Texture* dst, Span<const uint8_t>, const TextureDataLayout&, Extent3D, uint32_t,
                      uint32_t arrayLayer) override
    {
        textureWrites.push_back({dst, arrayLayer});
        // The texels are dropped; only the tracked state moves on, as if the upload had finished
        // and left the texture ready for sampling.
        if (dst)
            dst->state = ResourceState::ShaderRead;
    }
    int Submit() override
    {
        // Refused submits count too. The bytes were already copied by WriteBuffer, so a failed
        // submit doesn't undo them.
        ++submits;
        return failSubmit ? 1 : kStatusOk;
    }
    int SubmitAsync(Fence*, uint64_t) override { return kStatusOk; }
    // Keeps the recorded writes, because the queue reuses this one batch and a test may look at
    // them after the renderer has reset it.
    void Reset() override {}
    void Destroy() override {}

    std::vector<RecordedWrite> writes;
    std::vector<std::pair<Texture*, uint32_t>> textureWrites;
    int submits = 0;
    bool failSubmit = false;
};

class LedgerQueue final : public null::NullQueue
{
public:
    LedgerQueue() : NullQueue(QueueType::Graphics) {}
    int CreateTransferBatch(TransferBatch*& out) override
    {
        if (refuseBatches)
        {
            // The out pointer is cleared as well, so a caller that ignores the status can't go on
            // with a stale batch. Refusals don't raise batchesOpened.
            out = nullptr;
            return kStatusOutOfMemory;
        }
        ++batchesOpened;
        out = &batch;
        return kStatusOk;
    }
    // The batch is a member of the queue, so there is nothing to free. Equal opened and closed
    // counts show that each batch handed out was given back.
    void DestroyTransferBatch(TransferBatch*&) override { ++batchesClosed; }

    RecordingBatch batch;
    bool refuseBatches = false;
    int batchesOpened = 0;
    int batchesClosed = 0;
};

class LedgerDevice final : public null::NullDevice
{
public:
    LedgerDevice() : NullDevice(core::DefaultAllocator()) {}

    Queue* GetQueue(QueueType type, uint32_t index) override
    {
        // Hides the queues of every type, not only the graphics one.
        if (noQueue)
            return nullptr;
        return type == QueueType::Graphics && index == 0 ? &queue : NullDevice::GetQueue(type, index);
    }

    int CreateBuffer(const BufferDesc& desc, Buffer*& out) override
    {
        // Refuses before the null backend is reached, so no object exists and the ledger stays as
        // it was.
        if (refuseBuffers)
            return Refuse(out);
        const int status = NullDevice::CreateBuffer(desc, out);
        return Track(status, out, "buffer", desc.label, desc.size);
    }
    int CreateTexture(const TextureDesc& desc, Texture*& out) override
    {
        const int status = NullDevice::CreateTexture(desc, out);
        return Track(status, out, "texture", desc.label, 0);
    }
    int CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out) override
    {
        const int status = NullDevice::CreateTextureView(texture, desc, out);
        return Track(status, out, "view", desc.label, 0);
    }
    int CreateSampler(const SamplerDesc& desc, Sampler*& out) override
    {
        const int status = NullDevice::CreateSampler(desc, out);
        return Track(status, out, "sampler", desc.label, 0);
    }
    int CreateBindGroupLayout(const BindGroupLayoutDesc& desc, BindGroupLayout*& out) override
    {
        const int status = NullDevice::CreateBindGroupLayout(desc, out);
        // Copied into a vector so the entries outlive the descriptor. They aren't erased with the
        // layout: a later layout at the same address overwrites them.
        if (status == kStatusOk && out != nullptr)
            layoutEntries[out].assign(desc.entries.Data(), desc.entries.Data() + desc.entries.Size());
        return Track(status, out, "bindGroupLayout", desc.label, 0);
    }
    int CreateBindGroup(const BindGroupDesc& desc, BindGroup*& out) override
    {
        if (refuseBindGroups)
            return Refuse(out);
        // Counted after the refusal check, so refused requests don't show up in the number.
        ++bindGroupsCreated;
        const int status = NullDevice::CreateBindGroup(desc, out);
        return Track(status, out, "bindGroup", desc.label, 0);
    }
    int CreatePipelineLayout(const PipelineLayoutDesc& desc, PipelineLayout*& out) override
    {
        if (refusePipelineLayouts)
            return Refuse(out);
        const int status = NullDevice::CreatePipelineLayout(desc, out);
        return Track(status, out, "pipelineLayout", desc.label, 0);
    }
    int CreateCommandPool(QueueType type, CommandPool*& out) override
    {
        const int status = NullDevice::CreateCommandPool(type, out);
        return Track(status, out, "commandPool", {}, 0);
    }

    // In all these overrides Untrack runs first, because the null backend takes the pointer by
    // reference and may clear it. A null pointer erases nothing, since Track never stores one.
    void DestroyBuffer(Buffer*& object) override { Untrack(object), NullDevice::DestroyBuffer(object); }
    void DestroyTexture(Texture*& object) override { Untrack(object), NullDevice::DestroyTexture(object); }
    void DestroyTextureView(TextureView*& object) override { Untrack(object), NullDevice::DestroyTextureView(object); }
    void DestroySampler(Sampler*& object) override { Untrack(object), NullDevice::DestroySampler(object); }
    void DestroyBindGroupLayout(BindGroupLayout*& object) override
    {
        Untrack(object), NullDevice::DestroyBindGroupLayout(object);
    }
    void DestroyBindGroup(BindGroup*& object) override { Untrack(object), NullDevice::DestroyBindGroup(object); }
    void DestroyPipelineLayout(PipelineLayout*& object) override
    {
        Untrack(object), NullDevice::DestroyPipelineLayout(object);
    }
    void DestroyCommandPool(CommandPool*& object) override { Untrack(object), NullDevice::DestroyCommandPool(object); }

    // Looks up the address without following it, so it also works for an object already destroyed.
    // A new object at the same address counts as live again.
    bool IsLive(const void* object) const { return live.count(object) != 0; }
    // Live objects of a kind, optionally with one label.
    int Count(const std::string& kind, const std::string& label = std::string()) const
    {
        int n = 0;
        for (const auto& [object, entry] : live)
            n += entry.kind == kind && (label.empty() || entry.label == label) ? 1 : 0;
        return n;
    }
    // The live buffers labelled `label`, by size, in creation order of their addresses.
    std::vector<uint64_t> BufferSizes(const std::string& label) const
    {
        // The map walks its keys by address, so of two buffers with 64 and 256 bytes either size
        // may come first.
        std::vector<uint64_t> sizes;
        for (const auto& [object, entry] : live)
            if (entry.kind == "buffer" && entry.label == label)
                sizes.push_back(entry.size);
        return sizes;
    }

    // Holds only the kinds whose create method is overridden above; render pipelines, for
    // instance, never appear.
    std::map<const void*, LedgerEntry> live;
    // The null backend's layouts keep no entries; the ledger does.
    std::map<const void*, std::vector<BindGroupLayoutEntry>> layoutEntries;
    LedgerQueue queue;
    bool noQueue = false;
    bool refuseBuffers = false;
    bool refuseBindGroups = false;
    bool refusePipelineLayouts = false;
    int bindGroupsCreated = 0;

private:
    template <typename T>
    static int Refuse(T*& out)
    {
        out = nullptr;
        return kStatusOutOfMemory;
    }
    template <typename T>
    int Track(int status, T* object, const char* kind, StringView label, uint64_t size)
    {
        // The label is copied with its explicit length, because a view need not end in a zero and
        // may not outlive the call.
        if (status == kStatusOk && object != nullptr)
            live[object] = LedgerEntry{kind, std::string(reinterpret_cast<const char*>(label.Data()), label.Size()), size};
        return status;
    }
    void Untrack(const void* object) { live.erase(object); }
};

// Collects the rendering hardware interface's log lines while alive.
class LogCapture
{
public:
    // The sink receives `this`, hence no copying. The destructor clears the sink instead of
    // restoring an earlier one, so captures must not be nested.
    LogCapture() { SetLogSink(&LogCapture::Sink, this); }
    ~LogCapture() { SetLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    static bool Sink(void* context, bool, const char* text)
    {
        static_cast<LogCapture*>(context)->lines.emplace_back(text);
        return true;
    }
};

// A mesh renderer over a ledger device, not yet initialised.
struct MeshRendererRig
{
    explicit MeshRendererRig(uint32_t framesInFlight = 2)
    {
        // A constructor can't use the ASSERT macros, which return from the function, so a failure
        // here is reported and construction goes on.
        EXPECT_EQ(materialSystem.Initialize(device), 0);
        renderer = std::make_unique<render::MeshRenderer>(core::DefaultAllocator(), device, shaderSystem, pipelineCache,
                                                  materialSystem, framesInFlight);
    }
    ~MeshRendererRig()
    {
        // The renderer was built with the material system, so it goes first, while that system is
        // still running.
        renderer.reset();
        materialSystem.Shutdown();
    }

    // Declared first because the members below take it in their initialisers; reverse destruction
    // then keeps it alive until they are gone.
    LedgerDevice device;
    shaders::ShaderSystem shaderSystem{device};
    materials::PipelineStateCache pipelineCache{shaderSystem, device};
    materials::MaterialSystem materialSystem;
    std::unique_ptr<render::MeshRenderer> renderer;
};

} // namespace foundation::render::mesh_test
