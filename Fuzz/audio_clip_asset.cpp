// Arbitrary bytes read as a cooked audio clip: the first byte chooses the encoding (even: XML, odd:
// binary), the next two give the payload's length (little-endian, clamped to what is there), the
// payload is an AudioClipSource record and the rest is the asset's "data" side stream. A record that
// reads cleanly is stored as an asset and built through the factory's Create and through its
// DecodeStage and FinalizeStage, which must agree; whatever the bytes, no crash, no hang and no
// allocation beyond the side stream's real size.
#include "../Tests/Foundation/AudioResource/AudioAssetWorld.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void VisitClip(foundation::core::ISerializer& s, foundation::audio::AudioClipSource& clip) { clip.Serialize(s); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace foundation;
    if (size < 3)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    size_t payloadSize = size_t(data[1]) | size_t(data[2]) << 8;
    if (payloadSize > size - 3)
        payloadSize = size - 3;
    audio::AudioClipSource record;
    if (!fuzz::ReadRecord(data + 3, payloadSize, binary, record, VisitClip))
        return 0;

    audioworld::AudioWorld world(binary);
    content::Instance* asset = world.Add("clip", record);
    if (!asset)
        std::abort();
    const uint8_t* side = data + 3 + payloadSize;
    world.SetData(*asset, std::vector<uint8_t>(side, data + size));

    audio::AudioClipFactory factory(core::DefaultAllocator());
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    core::RefPtr<core::Object> created = factory.Create(manager, *asset);
    core::RefPtr<core::Object> staged = factory.FinalizeStage(manager, factory.DecodeStage(*asset));
    const auto* a = core::Cast<audio::AudioClip>(created.Get());
    const auto* b = core::Cast<audio::AudioClip>(staged.Get());
    if (!a != !b)
        std::abort();
    if (!a)
        return 0;
    if (a->data.Size() != b->data.Size() || a->stream != record.stream ||
        (!a->data.IsEmpty() && std::memcmp(a->data.Data(), b->data.Data(), a->data.Size()) != 0))
        std::abort();
    if (!record.stream && a->data.Size() != size - 3 - payloadSize)
        std::abort();
    if (record.stream && !a->streamSource)
        std::abort();
    return 0;
}
