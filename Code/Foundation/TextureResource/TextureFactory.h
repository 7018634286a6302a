#pragma once

// TextureFactory: makes texture::Texture products from TextureResource and RenderTextureResource
// assets, at once (Create) or in two stages (DecodeStage reads the record and the texel blob on a
// job worker without touching the GPU; FinalizeStage creates the GPU objects on the main thread).
// Every upload of a texture goes through one TransferBatch submitted to the graphics queue without
// waiting for it (a wait there would also wait for every frame queued before it): the product is
// returned at once, its texture's recorded state is ShaderRead, and work submitted later on that
// queue samples the uploaded texels. The factory keeps one batch (and the batch's staging memory)
// from one texture to the next while a texture's bytes stay within kKeptBatchBytes: fresh staging
// memory for every texture costs more than the upload itself. A larger texture, or one that comes
// while the kept batch's upload is still on the GPU, gets a batch of its own, released once its
// upload is complete; at most kMaxOwnBatches of those are in flight (a further one waits for the
// oldest), so a backend whose fences rise late cannot pile up staging memory.
//
// A cooked record is outside input: it is checked against the limits below and the device before
// any GPU call; a record that fails gives a null product and a Warning (category "Texture")
// naming the asset. Other failures give a null product without a message (the resource manager
// reports missing products).
//
// Ownership: products are allocated from the factory's allocator and hold the factory's device,
// which must outlive them. Threads: DecodeStage and ReadCookedPixels on any thread; everything
// else on the main thread.

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cstddef>
#include <cstdint>

namespace foundation::texture {

class TextureFactory final : public resource::IResourceFactory
{
public:
    // Limits of a cooked record, on top of the device's own.
    static constexpr uint32_t kMaxSide = 16384;
    static constexpr uint32_t kMaxLayers = 2048;
    // The largest upload whose staging memory the factory keeps for the next texture.
    static constexpr uint64_t kKeptBatchBytes = 64ull << 20;
    // Uploads in batches of their own that may be in flight at once.
    static constexpr uint64_t kMaxOwnBatches = 8;
    // The zero buffer levels missing from a blob are cleared from.
    static constexpr uint64_t kZeroBufferBytes = 1ull << 20;

    TextureFactory(core::IAllocator& allocator, rhi::Device& device) noexcept : m_allocator(allocator), m_device(device)
    {
    }
    // Waits for the uploads still in flight and destroys the batches; the device must still be
    // alive.
    ~TextureFactory() override;
    TextureFactory(const TextureFactory&) = delete;
    TextureFactory& operator=(const TextureFactory&) = delete;

    core::TypeInfo const* ProductType() const override { return &Texture::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &TextureResource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    // A DecodedTexture, or null without a record or with one of another type.
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    // Only a DecodedTexture is accepted; null otherwise.
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager,
                                             core::RefPtr<core::Object> decoded) override;

    // The texture, its view (Cube for a cube, D2Array for a layered 2D texture, else D2) and its
    // sampler, with the blob's levels uploaded and what it lacks uploaded as zeros. `assetName`
    // names the asset in the Warning of a record that fails CheckRecord or that the device refuses.
    core::RefPtr<Texture> BuildTexture(const TextureResource& record, const core::Array<uint8_t>& texels,
                                       core::StringView assetName = {});
    // A zeroed colour target; null for a record that is not IsValid or exceeds the device's sides,
    // or one the device refuses, with one Warning naming the asset (`assetName`) and the field.
    core::RefPtr<Texture> BuildRenderTexture(const RenderTextureResource& record, core::StringView assetName = {});
    // Whether the record can become a texture on this device: sides 1 to kMaxSide and the device's
    // limit, mip levels 1 to floor(log2(max side)) + 1, layers 1 to kMaxLayers and the device's
    // limit, a square cube, a colour format the device can sample, all levels and layers within the
    // device's largest texture (AdapterInfo::Features::maxTextureBytes). Otherwise one Warning
    // naming the asset.
    bool CheckRecord(const TextureResource& record, core::StringView assetName);

    // The side data "data" in one read into one allocation of its size; empty without the file,
    // for an empty one, or when the read comes up short.
    static core::Array<uint8_t> ReadCookedPixels(const content::Instance& instance);
    static rhi::FilterMode ToFilterMode(TextureFilter filter) noexcept;
    static rhi::AddressMode ToAddressMode(TextureWrap wrap) noexcept;
    // The sampler of a cooked record.
    static rhi::SamplerDesc SamplerFor(const TextureResource& record) noexcept;

private:
    // Submits the planned writes of `texels` in one batch, then clears every subresource they
    // leave out on the GPU. Nothing without a graphics queue or a batch.
    void Upload(rhi::Texture& texture, const TextureResource& record, const core::Array<uint8_t>& texels);
    // Submits `batch` signalling the upload fence; the value to wait for, 0 when there is nothing
    // to wait for (no fence could be made and the batch was submitted synchronously, or the
    // submission failed and signals nothing).
    uint64_t SubmitUpload(rhi::TransferBatch& batch);
    // Destroys the own batches whose uploads are complete, or all of them after waiting with `all`.
    void ReleaseOwnBatches(bool all);
    // Copies zeros into each listed subresource from one buffer of at most kZeroBufferBytes (at
    // least one row), waits for it and leaves the texture in ShaderRead.
    void ClearOnGpu(rhi::Texture& texture, rhi::TextureFormat format, const core::Array<TextureWrite>& missing,
                    rhi::Queue& queue);
    core::RefPtr<Texture> Wrap(rhi::Texture* texture, rhi::TextureView* view, rhi::Sampler* sampler,
                               uint32_t width, uint32_t height, rhi::TextureFormat format, bool isCube);

    core::IAllocator& m_allocator;
    rhi::Device& m_device;
    struct OwnBatch
    {
        rhi::TransferBatch* batch = nullptr;
        rhi::Queue* queue = nullptr;
        uint64_t value = 0; // the upload fence's value when its upload is complete
    };

    rhi::Queue* m_batchQueue = nullptr; // the queue of m_batch
    rhi::TransferBatch* m_batch = nullptr;
    uint64_t m_batchValue = 0;          // the upload fence's value when m_batch's upload is complete
    rhi::Fence* m_uploadFence = nullptr; // made with the first upload
    uint64_t m_uploadsSubmitted = 0;
    core::Array<OwnBatch> m_ownBatches; // oldest first
};

// The further record type the texture factory takes: index 0 gives RenderTextureResource, any
// other index none.
core::TypeInfo const* TextureAlsoCooked(size_t index);

namespace detail {
constexpr resource::ResourceFactoryDesc TextureFactoryDesc() noexcept
{
    resource::ResourceFactoryDesc desc = resource::FactoryWithService<Texture, TextureResource, TextureFactory, rhi::Device>();
    desc.alsoCooked = &TextureAlsoCooked;
    return desc;
}
} // namespace detail

// Textures need the rendering device: without one among the services there is no texture factory.
inline constexpr resource::ResourceFactoryDesc kTextureResourceFactories[] = {detail::TextureFactoryDesc()};

inline constexpr resource::ResourceModule kTextureResourceModule = {
    u8"texture", &RegisterTextureResource, kTextureResourceFactories,
    sizeof(kTextureResourceFactories) / sizeof(kTextureResourceFactories[0])};

} // namespace foundation::texture
