/*
 * Moves bus layouts between their stored form and the run-time resource. One Serialize path serves
 * both directions: the helpers write a count followed by the elements, or read the count and
 * rebuild the list from what follows. The factory then reads the record from a content instance
 * and copies its layout part into a new product.
 */
#include "Foundation/AudioResource/AudioBusLayoutResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"


namespace foundation::audio {

using namespace core;

namespace {

// Writing: the list's size. Reading: the stored count, to be read element by element.
uint32_t Count(ISerializer& s, const char* key, uint64_t size)
{
    uint32_t count = static_cast<uint32_t>(size);
    KeyedScalar(s, key, count);
    return count;
}

// Reads or writes the elements of `list` under a stored count; a read list holds only the elements
// that were there.
template <typename T, typename Visit>
void Elements(ISerializer& s, const char* countKey, Array<T>& list, Visit&& visit)
{
    const uint32_t count = Count(s, countKey, list.Size());
    if (s.Mode() == SerializeMode::Write)
    {
        for (T& element : list)
            visit(element);
        return;
    }
    // Reading replaces the list, so elements left from an earlier use must not stay in front.
    list.Clear();
    // The stored count is only an upper limit: if it says 1000 and the payload ends after 3
    // elements, the fourth read fails, that element is dropped and the loop ends.
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        T element;
        visit(element);
        if (s.IsPayloadOk())
            list.PushBack(static_cast<T&&>(element));
    }
}

// Used for fixed and custom buses alike, so a change to the keys or their order here changes both
// parts of the stored format.
void SerializeBus(ISerializer& s, AudioBusSettings& bus)
{
    KeyedScalar(s, "volume", bus.volume);
    KeyedScalar(s, "muted", bus.muted);
    Elements(s, "effectCount", bus.effects, [&](AudioBusEffectDesc& effect) {
        KeyedScalar(s, "kind", effect.kind);
        KeyedScalar(s, "frequencyHz", effect.frequencyHz);
        KeyedScalar(s, "delaySeconds", effect.delaySeconds);
        KeyedScalar(s, "delayDecay", effect.delayDecay);
        KeyedScalar(s, "roomSize", effect.roomSize);
        KeyedScalar(s, "damping", effect.damping);
        KeyedScalar(s, "wetLevel", effect.wetLevel);
    });
}

} // namespace

void AudioBusLayoutSource::Serialize(ISerializer& s)
{
    uint32_t busCount = Count(s, "busCount", kFixedBusCount);
    // Reset first, so that a fixed bus missing from the payload ends up with defaults and not with
    // values from an earlier read. With a stored count of 2, the last two stay at their defaults.
    if (s.Mode() == SerializeMode::Read)
        for (AudioBusSettings& bus : buses)
            bus = AudioBusSettings();
    for (uint32_t i = 0; i < kFixedBusCount && i < busCount && s.IsPayloadOk(); ++i)
        SerializeBus(s, buses[i]);
    // Names and parents are taken as stored; whether a parent exists is not checked here.
    Elements(s, "customBusCount", customBuses, [&](AudioNamedBus& bus) {
        s.Key("name");
        s.Text(bus.name);
        s.Key("parent");
        s.Text(bus.parent);
        SerializeBus(s, bus.settings);
    });
}

TypeInfo const& AudioBusLayoutSource::StaticType() noexcept
{
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid and has the same address each time.
    static const TypeData s_type =
        TypeBuilder<AudioBusLayoutSource>("AudioBusLayoutSource", "rtti::audio", ISerializable::StaticType(), 2).Build();
    return s_type.info;
}

TypeInfo const& AudioBusLayoutResource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<AudioBusLayoutResource>("AudioBusLayoutResource", "rtti::audio", Object::StaticType()).Build();
    return s_type.info;
}

RefPtr<Object> AudioBusLayoutFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const AudioBusLayoutSource* source = Cast<AudioBusLayoutSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    RefPtr<AudioBusLayoutResource> product = MakeRef<AudioBusLayoutResource>(m_allocator);
    // Both classes derive from AudioBusLayout, and the casts limit the assignment to that part,
    // leaving the product's own Object base untouched.
    if (product)
        static_cast<AudioBusLayout&>(*product) = static_cast<const AudioBusLayout&>(*source);
    return RefPtr<Object>(product);
}

} // namespace foundation::audio
