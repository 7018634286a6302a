/*
 * Builds playable clips and sound cues from cooked content records, and registers the audio
 * resource types. A factory reads the record, checks that it has the expected type, copies its
 * fields into a new product and validates the numbers. A clip then either gets a stream source for
 * later reading or loads its encoded bytes at once and has its format checked against them; a cue
 * binds its variants' clips through the resource manager. A refused asset is logged and gives a
 * null reference, while values that can be repaired are corrected with a warning.
 */
#include "Foundation/AudioResource/AudioClipResource.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"

#include <cmath>
#include <mutex>

namespace foundation::audio {

using namespace core;

// The same calls read and write, so the key order is identical in both directions. Nothing is
// validated here; BuildClip checks the gain and, for clips loaded whole, the channels and sample
// rate.
void AudioClipSource::Serialize(ISerializer& s)
{
    KeyedScalar(s, "channels", channels);
    KeyedScalar(s, "sampleRate", sampleRate);
    KeyedScalar(s, "frameCount", frameCount);
    KeyedScalar(s, "durationSeconds", durationSeconds);
    KeyedScalar(s, "gain", gain);
    KeyedScalar(s, "loop", loop);
    KeyedScalar(s, "loopStartFrame", loopStartFrame);
    KeyedScalar(s, "loopEndFrame", loopEndFrame);
    KeyedScalar(s, "stream", stream);
    KeyedScalar(s, "keepCompressed", keepCompressed);
    s.Key("containerExtension");
    s.Text(containerExtension);
}

TypeInfo const& AudioClipSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<AudioClipSource>("AudioClipSource", "rtti::audio", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

void SoundCueSource::Serialize(ISerializer& s)
{
    // When writing, this is the number stored. When reading, KeyedScalar replaces it with the
    // stored count, and the current size no longer matters.
    uint32_t count = static_cast<uint32_t>(variants.Size());
    KeyedScalar(s, "variantCount", count);
    if (s.Mode() == SerializeMode::Write)
        for (Variant& variant : variants)
        {
            s.Key("clip");
            s.GuidValue(variant.clip);
            KeyedScalar(s, "weight", variant.weight);
        }
    else
    {
        // The count is outside input: the list grows only with the variants that are there.
        const int64_t left = s.RemainingBytes();
        // Emptied before reading, so a reused record does not keep old variants ahead of the new
        // ones.
        variants.Clear();
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
        {
            Variant variant;
            s.Key("clip");
            s.GuidValue(variant.clip);
            KeyedScalar(s, "weight", variant.weight);
            // A variant whose read failed part way is dropped, not kept with a half-filled clip or
            // weight.
            if (s.IsPayloadOk())
                variants.PushBack(variant);
        }
        if (s.IsPayloadOk() && variants.Size() < count && left >= 0 && count <= uint64_t(left))
            while (variants.Size() < count)
                variants.PushBack(Variant{});
    }
    KeyedScalar(s, "mode", mode);
    KeyedScalar(s, "pitchMin", pitchMin);
    KeyedScalar(s, "pitchMax", pitchMax);
    KeyedScalar(s, "volumeMin", volumeMin);
    KeyedScalar(s, "volumeMax", volumeMax);
}

TypeInfo const& SoundCueSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<SoundCueSource>("SoundCueSource", "rtti::audio", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

namespace {

// The one line a refused audio asset logs.
void Refuse(const content::Instance& instance, const char* kind, const char* why)
{
    Logf(LogLevel::Warning, u8"Audio", u8"{} '{}' refused: {}", kind, EscapeForLog(instance.Path()), why);
}

// A gain or range value of a record: a non-finite one refuses the asset (false), one below `lowest`
// becomes `lowest` with a Warning naming the field.
bool CheckValue(const content::Instance& instance, const char* kind, const char* field, float& value, float lowest)
{
    // Tested before the range, because NaN compares false with everything and would pass the check
    // below, as would positive infinity. With lowest 0.01, a value of -1 becomes 0.01, while NaN
    // refuses the asset.
    if (!std::isfinite(value))
    {
        Logf(LogLevel::Warning, u8"Audio", u8"{} '{}' refused: its {} is not a finite number", kind,
             EscapeForLog(instance.Path()), field);
        return false;
    }
    if (value < lowest)
    {
        Logf(LogLevel::Warning, u8"Audio", u8"{} '{}': {} {} is below {}; {} is used", kind,
             EscapeForLog(instance.Path()), field, value, lowest, lowest);
        value = lowest;
    }
    return true;
}

// The stored format against the encoded data's own: the voice engine plays the data as it is, so a
// record that disagrees (a wrong or crafted rate would resample everything, or fail the voice) gives
// way to the data, with a Warning naming the field. Data the decoder cannot open is left to the
// voice engine, which refuses it at play; the Warning here names the clip and the reason.
void MatchStoredFormat(const content::Instance& instance, AudioClip& clip)
{
    AudioClipMetadata meta;
    const char* refusal = nullptr;
    // A failed probe is not a refusal: the clip keeps the record's format and BuildClip still
    // returns it.
    if (!ProbeAudioClipMetadata(clip.EncodedBytes(), meta, &refusal))
    {
        Logf(LogLevel::Warning, u8"Audio", u8"audio clip '{}': its data will not play: {}", EscapeForLog(instance.Path()),
             refusal ? refusal : "it holds no channels or no sample rate");
        return;
    }
    if (clip.sampleRate != meta.sampleRate)
    {
        Logf(LogLevel::Warning, u8"Audio", u8"audio clip '{}': sampleRate {} does not match its data's {}; the data's is used",
             EscapeForLog(instance.Path()), clip.sampleRate, meta.sampleRate);
        // Only the sample rate and channel count are replaced. Frame count, duration and loop
        // frames stay as the record gave them.
        clip.sampleRate = meta.sampleRate;
    }
    if (clip.channels != meta.channels)
    {
        Logf(LogLevel::Warning, u8"Audio", u8"audio clip '{}': channels {} does not match its data's {}; the data's is used",
             EscapeForLog(instance.Path()), clip.channels, meta.channels);
        clip.channels = meta.channels;
    }
}

constexpr const char* kClipKind = "audio clip";
constexpr const char* kCueKind = "sound cue";

} // namespace

// Called when a streamed clip needs its bytes; it opens the same "data" side file that BuildClip
// loads whole for other clips.
UniquePtr<IStream> ContentInstanceStreamSource::OpenStream() { return m_instance.ReadData(u8"data"); }

// The resource manager is not needed, since a clip refers to no other resource.
RefPtr<Object> AudioClipFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildClip(instance);
}

// Goes from the cheapest check to the most expensive: record type, gain, stream choice, side file
// size, and only then the read. Each early return drops the partly built clip through its RefPtr.
RefPtr<Object> AudioClipFactory::BuildClip(content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const AudioClipSource* source = Cast<AudioClipSource>(object.Get());
    if (!source)
    {
        Refuse(instance, kClipKind, "its record is not an AudioClipSource");
        return RefPtr<Object>();
    }
    RefPtr<AudioClip> clip = MakeRef<AudioClip>(m_allocator);
    if (!clip)
        return RefPtr<Object>();
    // Copies just the properties base that record and clip share; the clip's data and stream
    // source are filled in below.
    static_cast<AudioClipProperties&>(*clip) = static_cast<const AudioClipProperties&>(*source);
    // Done before the streaming branch, so the gain of streamed clips is checked too.
    if (!CheckValue(instance, kClipKind, "gain", clip->gain, 0.0f))
        return RefPtr<Object>();
    // A streamed clip returns without touching its side file. A missing or empty file, or a format
    // that differs from the record, is therefore not noticed here.
    if (clip->stream)
    {
        auto* streamSource = m_allocator.New<ContentInstanceStreamSource>(instance);
        if (!streamSource)
            return RefPtr<Object>();
        // The pointer is given the allocator that made the object, so that it is freed through the
        // same one.
        clip->streamSource = UniquePtr<IAudioStreamSource>(streamSource, &m_allocator);
        return RefPtr<Object>(clip);
    }
    UniquePtr<IStream> data = instance.ReadData(u8"data");
    if (!data)
    {
        Refuse(instance, kClipKind, "it has no \"data\" side file");
        return RefPtr<Object>();
    }
    // The file's own size, checked before anything is allocated for it.
    const int64_t size = data->Size();
    if (size <= 0 || size > kMaxClipDataBytes)
    {
        Refuse(instance, kClipKind, size <= 0 ? "its \"data\" side file is empty" : "its \"data\" side file is too large");
        return RefPtr<Object>();
    }
    // The size is known to be between 1 and kMaxClipDataBytes here, so the cast from signed cannot
    // wrap.
    clip->data.Resize(static_cast<uint64_t>(size));
    // A short read refuses the clip, since the rest of the buffer would not hold the file's data.
    if (data->Read(clip->data.Data(), size) != size)
    {
        Refuse(instance, kClipKind, "its \"data\" side file could not be read whole");
        return RefPtr<Object>();
    }
    // Has to follow the read, because it probes the bytes now held by the clip.
    MatchStoredFormat(instance, *clip);
    return RefPtr<Object>(clip);
}

RefPtr<Object> SoundCueFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const SoundCueSource* source = Cast<SoundCueSource>(object.Get());
    if (!source)
    {
        Refuse(instance, kCueKind, "its record is not a SoundCueSource");
        return RefPtr<Object>();
    }
    RefPtr<SoundCue> cue = MakeRef<SoundCue>(m_allocator);
    if (!cue)
        return RefPtr<Object>();
    // Copied field by field because the variants differ in type: the record stores clip ids, while
    // the cue holds references to clips.
    cue->mode = source->mode;
    cue->pitchMin = source->pitchMin;
    cue->pitchMax = source->pitchMax;
    cue->volumeMin = source->volumeMin;
    cue->volumeMax = source->volumeMax;
    // Pitch as the voice engine takes it (at least 0.01), volumes not below 0.
    if (!CheckValue(instance, kCueKind, "pitchMin", cue->pitchMin, kMinCuePitch) ||
        !CheckValue(instance, kCueKind, "pitchMax", cue->pitchMax, kMinCuePitch) ||
        !CheckValue(instance, kCueKind, "volumeMin", cue->volumeMin, 0.0f) ||
        !CheckValue(instance, kCueKind, "volumeMax", cue->volumeMax, 0.0f))
        return RefPtr<Object>();
    // Sized by the variants actually read into the record, not by a count taken from the file.
    cue->variants.Reserve(source->variants.Size());
    for (const SoundCueSource::Variant& variant : source->variants)
    {
        SoundCueVariant built;
        built.weight = variant.weight;
        // A nil id, a failed bind or a resource of another type leaves the clip empty, but the
        // variant is still added. The cue thus keeps the record's order, number of variants and
        // weights: with three variants and the second unresolved, the third stays at index 2.
        if (!variant.clip.IsNil())
        {
            RefPtr<resource::ResourceHandle> handle = manager.Bind(AudioClip::StaticType(), variant.clip);
            // The cue takes its own reference to the clip; the handle is released at the end of
            // this block.
            if (handle)
                built.clip = RefPtr<AudioClip>(Cast<AudioClip>(handle->Get()));
        }
        // Moved, so the clip reference passes into the list without another count.
        cue->variants.PushBack(static_cast<SoundCueVariant&&>(built));
    }
    return RefPtr<Object>(cue);
}

void RegisterAudioResource()
{
    static std::once_flag s_once;
    // Further calls do nothing, and a call from a second thread waits until the first has
    // finished, so on return the types are registered in either case.
    std::call_once(s_once, [] {
        TypeRegistry& types = GlobalTypeRegistry();
        types.Register(AudioClipSource::StaticType(), kRuntimeTypeDomain);
        types.Register(AudioClip::StaticType(), kRuntimeTypeDomain);
        types.Register(AudioBusLayoutSource::StaticType(), kRuntimeTypeDomain);
        types.Register(AudioBusLayoutResource::StaticType(), kRuntimeTypeDomain);
        types.Register(SoundCueSource::StaticType(), kRuntimeTypeDomain);
        types.Register(SoundCue::StaticType(), kRuntimeTypeDomain);
        // Only the three stored records are registered here, because they are what gets read from
        // content; the run-time products are built by the factories.
        RegisterSerializable<AudioClipSource>(GlobalSerializableRegistry());
        RegisterSerializable<AudioBusLayoutSource>(GlobalSerializableRegistry());
        RegisterSerializable<SoundCueSource>(GlobalSerializableRegistry());
    });
}

} // namespace foundation::audio
