#include "Foundation/AudioResource/AudioClipResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"

#include <mutex>

namespace foundation::audio {

using namespace core;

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
        variants.Clear();
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
        {
            Variant variant;
            s.Key("clip");
            s.GuidValue(variant.clip);
            KeyedScalar(s, "weight", variant.weight);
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

UniquePtr<IStream> ContentInstanceStreamSource::OpenStream() { return m_instance.ReadData(u8"data"); }

RefPtr<Object> AudioClipFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return BuildClip(instance);
}

RefPtr<Object> AudioClipFactory::BuildClip(content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const AudioClipSource* source = Cast<AudioClipSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    RefPtr<AudioClip> clip = MakeRef<AudioClip>(m_allocator);
    if (!clip)
        return RefPtr<Object>();
    static_cast<AudioClipProperties&>(*clip) = static_cast<const AudioClipProperties&>(*source);
    if (clip->stream)
    {
        auto* streamSource = m_allocator.New<ContentInstanceStreamSource>(instance);
        if (!streamSource)
            return RefPtr<Object>();
        clip->streamSource = UniquePtr<IAudioStreamSource>(streamSource, &m_allocator);
        return RefPtr<Object>(clip);
    }
    UniquePtr<IStream> data = instance.ReadData(u8"data");
    if (!data)
        return RefPtr<Object>();
    // The file's own size, checked before anything is allocated for it.
    const int64_t size = data->Size();
    if (size <= 0 || size > kMaxClipDataBytes)
        return RefPtr<Object>();
    clip->data.Resize(static_cast<uint64_t>(size));
    if (data->Read(clip->data.Data(), size) != size)
        return RefPtr<Object>();
    return RefPtr<Object>(clip);
}

RefPtr<Object> SoundCueFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const SoundCueSource* source = Cast<SoundCueSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    RefPtr<SoundCue> cue = MakeRef<SoundCue>(m_allocator);
    if (!cue)
        return RefPtr<Object>();
    cue->mode = source->mode;
    cue->pitchMin = source->pitchMin;
    cue->pitchMax = source->pitchMax;
    cue->volumeMin = source->volumeMin;
    cue->volumeMax = source->volumeMax;
    cue->variants.Reserve(source->variants.Size());
    for (const SoundCueSource::Variant& variant : source->variants)
    {
        SoundCueVariant built;
        built.weight = variant.weight;
        if (!variant.clip.IsNil())
        {
            RefPtr<resource::ResourceHandle> handle = manager.Bind(AudioClip::StaticType(), variant.clip);
            if (handle)
                built.clip = RefPtr<AudioClip>(Cast<AudioClip>(handle->Get()));
        }
        cue->variants.PushBack(static_cast<SoundCueVariant&&>(built));
    }
    return RefPtr<Object>(cue);
}

void RegisterAudioResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        TypeRegistry& types = GlobalTypeRegistry();
        types.Register(AudioClipSource::StaticType(), kRuntimeTypeDomain);
        types.Register(AudioClip::StaticType(), kRuntimeTypeDomain);
        types.Register(AudioBusLayoutSource::StaticType(), kRuntimeTypeDomain);
        types.Register(AudioBusLayoutResource::StaticType(), kRuntimeTypeDomain);
        types.Register(SoundCueSource::StaticType(), kRuntimeTypeDomain);
        types.Register(SoundCue::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<AudioClipSource>(GlobalSerializableRegistry());
        RegisterSerializable<AudioBusLayoutSource>(GlobalSerializableRegistry());
        RegisterSerializable<SoundCueSource>(GlobalSerializableRegistry());
    });
}

} // namespace foundation::audio
