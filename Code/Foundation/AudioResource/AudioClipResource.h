// Clips and sound cues as resources: AudioClipSource and SoundCueSource (the cooked records),
// ContentInstanceStreamSource (a streamed clip's voices open its "data" side stream anew each), the
// factories that build AudioClip and SoundCue products from them, and the registration of the audio
// resource types.
//
// Threads: registration, the cue factory and the clip factory's Create and FinalizeStage on the
// main thread; the clip factory's DecodeStage on a job worker. Products are immutable once made.
#pragma once

#include "Foundation/Audio/Clip.h"
#include "Foundation/Audio/Cue.h"
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::audio {

// The most bytes a clip's encoded file may hold.
inline constexpr int64_t kMaxClipDataBytes = int64_t(512) << 20;
// The lowest pitch factor a cue's range keeps: the voice engine's own lowest pitch.
inline constexpr float kMinCuePitch = 0.01f;

class AudioClipSource final : public core::ISerializable, public AudioClipProperties
{
public:
    // As recorded at import; kept in the record only.
    core::String containerExtension;

    // The eleven keys in field order.
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AudioClipSource" in "rtti::audio", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

class SoundCueSource final : public core::ISerializable
{
public:
    struct Variant
    {
        core::Guid clip;
        float weight = 1.0f;
    };
    core::Array<Variant> variants;
    uint8_t mode = 0;
    float pitchMin = 1.0f;
    float pitchMax = 1.0f;
    float volumeMin = 1.0f;
    float volumeMax = 1.0f;

    // "variantCount", then "clip" and "weight" per variant, then "mode", "pitchMin", "pitchMax",
    // "volumeMin", "volumeMax". Reading grows the list only with the variants actually read; a list
    // left shorter than the count is filled with nil / 1.0 variants only when the count is at most
    // the bytes the payload had left (an input that cannot tell is not filled).
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SoundCueSource" in "rtti::audio", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

// Opens the instance's side data "data" anew on every call; the instance is not owned and must
// outlive the source (the content database's instances outlive the clips built from them).
class ContentInstanceStreamSource final : public IAudioStreamSource
{
public:
    explicit ContentInstanceStreamSource(content::Instance& instance) noexcept : m_instance(instance) {}
    core::UniquePtr<core::IStream> OpenStream() override;

private:
    content::Instance& m_instance;
};

class AudioClipFactory final : public resource::IResourceFactory
{
public:
    explicit AudioClipFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &AudioClip::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &AudioClipSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override { return BuildClip(instance); }
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager&, core::RefPtr<core::Object> decoded) override
    {
        return decoded;
    }
    // The clip of the instance's record: a streamed one with its stream source, any other with the
    // whole "data" side stream read in one call (never decoded). Null without a clip record, or for
    // a non-streamed clip whose data is missing, empty, above 512 MiB or short.
    core::RefPtr<core::Object> BuildClip(content::Instance& instance);

private:
    core::IAllocator& m_allocator;
};

class SoundCueFactory final : public resource::IResourceFactory
{
public:
    explicit SoundCueFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &SoundCue::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &SoundCueSource::StaticType(); }
    // The cue with each variant's clip bound at once; a variant whose clip is nil or does not
    // resolve to an audio clip keeps a null clip, so the indices stay the record's.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

inline constexpr resource::ResourceFactoryDesc kAudioClipFactory =
    resource::FactoryWithAllocator<AudioClip, AudioClipSource, AudioClipFactory>();
inline constexpr resource::ResourceFactoryDesc kSoundCueFactory =
    resource::FactoryWithAllocator<SoundCue, SoundCueSource, SoundCueFactory>();

} // namespace foundation::audio
