/*
 * Converts property animation clips to and from a flat record of parallel arrays, and builds the
 * loaded resource from such a record. FromClip appends the keys of all channels to one shared pool
 * and notes where each range starts; FillClip walks the same tables back into tracks. The channel
 * table holds no track index, so both directions must step through it by ChannelCount of each
 * track's kind, in track order. The factory reads the record, casts it and lets FillClip fill a
 * new resource. Registration enters both types in the global registry and adds a maker for the
 * record.
 */
#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"

#include "Foundation/AnimationResource/RecordArrays.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Resource/AssetRecord.h"

#include <algorithm>
#include <cmath>

namespace foundation::propertyanimation {

using namespace core;
using animation::detail::At;

namespace {

// The stored range [start, start + count) clipped to a pool of `size` entries and to what is left
// of the clip's budget. The end is taken in 64 bits: a start near the top of u32 must not wrap
// around to the pool's beginning.
struct KeyRange
{
    uint64_t first = 0;
    uint64_t end = 0;
};

// Each call lowers `budget` by the number of entries it grants, so calls that share one budget
// also share its limit. With size 10 and budget 20, start 8 and count 5 give [8, 10) and leave 18;
// with budget 1 they give [8, 9) and leave 0.
KeyRange ClipRange(uint32_t start, uint32_t count, uint64_t size, uint64_t& budget) noexcept
{
    KeyRange range;
    range.first = start;
    range.end = std::min<uint64_t>(uint64_t(start) + uint64_t(count), size);
    // Has to come before the subtraction below: start 12 in a pool of 10 gives end 10, and the
    // unsigned difference would wrap. A zero count ends here too, with the budget untouched.
    if (range.end <= range.first)
        return KeyRange{};
    range.end = std::min(range.end, range.first + budget);
    budget -= range.end - range.first;
    return range;
}

// Curve::AddKey's order (stable by time) in n log n, since a record may store its keys in
// descending order; a NaN time, which orders nothing, goes after every number.
bool EarlierKey(const CurveKey& a, const CurveKey& b) noexcept
{
    // Two NaN times compare false both ways and so count as equal, which keeps this a strict weak
    // ordering as the standard sort requires. Times 2, NaN, 1 sort to 1, 2, NaN.
    if (std::isnan(a.time))
        return false;
    return std::isnan(b.time) || a.time < b.time;
}

void SortLikeAddKey(Curve& curve)
{
    Array<CurveKey>& keys = curve.Keys();
    // Keys already in order cost one linear pass; stable_sort, which may allocate a temporary
    // buffer, runs only for the rest.
    if (std::is_sorted(keys.begin(), keys.end(), &EarlierKey))
        return;
    std::stable_sort(keys.begin(), keys.end(), &EarlierKey);
}

} // namespace

TypeInfo const& PropertyAnimationClipSource::StaticType() noexcept
{
    // Built on the first call and shared by all later ones, so the returned reference does not
    // dangle.
    static const TypeData s_type = TypeBuilder<PropertyAnimationClipSource>(
                                       "PropertyAnimationClipSource", "rtti::propertyanimation",
                                       ISerializable::StaticType(), 0)
                                       .Build();
    return s_type.info;
}

TypeInfo const& PropertyAnimationClipResource::StaticType() noexcept
{
    static const TypeData s_type = TypeBuilder<PropertyAnimationClipResource>(
                                       "PropertyAnimationClipResource", "rtti::propertyanimation",
                                       Object::StaticType(), 0)
                                       .Build();
    return s_type.info;
}

void PropertyAnimationClipSource::Serialize(ISerializer& s)
{
    KeyedScalar(s, "duration", duration);
    KeyedArray(s, "trackComponent", trackComponent);
    KeyedArray(s, "trackPath", trackPath);
    KeyedArray(s, "trackKind", trackKind);
    KeyedArray(s, "channelKeyStart", channelKeyStart);
    KeyedArray(s, "channelKeyCount", channelKeyCount);
    KeyedArray(s, "keyTime", keyTime);
    KeyedArray(s, "keyValue", keyValue);
    KeyedArray(s, "keyTangentIn", keyTangentIn);
    KeyedArray(s, "keyTangentOut", keyTangentOut);
    KeyedArray(s, "keyInterp", keyInterp);
    KeyedArray(s, "trackQuatStart", trackQuatStart);
    KeyedArray(s, "trackQuatCount", trackQuatCount);
    KeyedArray(s, "quatTime", quatTime);
    // The elements are structs, so each one passes through the callback as four floats, 16 bytes
    // in total.
    animation::detail::StructArrayKey(s, "quatValue", quatValue, 4 * sizeof(float), Float4{},
                                      [](ISerializer& ser, Float4& v) {
                                          animation::detail::FloatsObject<Float4, 4>(ser, v);
                                      });
}

void PropertyAnimationClipSource::FromClip(const PropertyAnimationClip& clip, PropertyAnimationClipSource& record)
{
    record.duration = clip.duration;
    // Everything below appends, and the starts are taken from the pool sizes, so a reused record
    // must be emptied first.
    record.trackComponent.Clear();
    record.trackPath.Clear();
    record.trackKind.Clear();
    record.channelKeyStart.Clear();
    record.channelKeyCount.Clear();
    record.keyTime.Clear();
    record.keyValue.Clear();
    record.keyTangentIn.Clear();
    record.keyTangentOut.Clear();
    record.keyInterp.Clear();
    record.trackQuatStart.Clear();
    record.trackQuatCount.Clear();
    record.quatTime.Clear();
    record.quatValue.Clear();
    for (const PropertyTrack& track : clip.tracks)
    {
        record.trackComponent.PushBack(track.component);
        record.trackPath.PushBack(track.path);
        record.trackKind.PushBack(uint8_t(track.kind));
        // Only the channels the kind uses are stored; FillClip counts the same way, which keeps
        // the table aligned.
        for (int c = 0; c < ChannelCount(track.kind); ++c)
        {
            const Curve& channel = track.channels[c];
            // Taken before the keys are pushed, so it is the index of the first one. A Float3
            // track with 2, 0 and 3 keys in an empty pool gives starts 0, 2, 2 and counts 2, 0, 3.
            record.channelKeyStart.PushBack(uint32_t(record.keyTime.Size()));
            record.channelKeyCount.PushBack(uint32_t(channel.KeyCount()));
            for (const CurveKey& key : channel.Keys())
            {
                record.keyTime.PushBack(key.time);
                record.keyValue.PushBack(key.value);
                record.keyTangentIn.PushBack(key.tangentIn);
                record.keyTangentOut.PushBack(key.tangentOut);
                record.keyInterp.PushBack(uint8_t(key.interpolation));
            }
        }
        // Written for every track, also those without quaternion keys, so this table is indexed by
        // track number, unlike the channel table.
        record.trackQuatStart.PushBack(uint32_t(record.quatTime.Size()));
        record.trackQuatCount.PushBack(uint32_t(track.quatKeys.Size()));
        for (const QuatKey& key : track.quatKeys)
        {
            record.quatTime.PushBack(key.time);
            record.quatValue.PushBack({key.value.x, key.value.y, key.value.z, key.value.w});
        }
    }
}

void PropertyAnimationClipSource::FillClip(PropertyAnimationClip& clip) const
{
    clip.duration = duration;
    clip.tracks.Clear();
    const uint64_t tracks = trackKind.Size();
    clip.tracks.Reserve(tracks);
    // The shorter array sets the pool size, so the quaternion loop can index both arrays without a
    // check of its own.
    const uint64_t quatKeys = std::min(quatTime.Size(), quatValue.Size());
    uint64_t channelBudget = keyTime.Size();
    uint64_t quatBudget = quatKeys;
    const String none;
    // Runs on across tracks and is not reset: after a Float3 track in first place, the next
    // track's first channel is entry 3. Quaternion tracks leave it where it is.
    uint64_t c = 0;
    for (uint64_t t = 0; t < tracks; ++t)
    {
        PropertyTrack& track = clip.tracks.EmplaceBack();
        track.component = At(trackComponent, t, none);
        track.path = At(trackPath, t, none);
        track.kind = trackKind[t] < 4 ? TrackValueKind(trackKind[t]) : TrackValueKind::Float;
        if (track.kind == TrackValueKind::Quaternion)
        {
            // The track stays in the clip with its kind and names, only without keys, so track
            // numbers still match the record.
            if (t >= trackQuatStart.Size() || t >= trackQuatCount.Size())
                continue;
            const KeyRange range = ClipRange(trackQuatStart[t], trackQuatCount[t], quatKeys, quatBudget);
            track.quatKeys.Reserve(range.end - range.first);
            for (uint64_t k = range.first; k < range.end; ++k)
            {
                const Float4& v = quatValue[k];
                track.quatKeys.PushBack({quatTime[k], {v.x, v.y, v.z, v.w}});
            }
            continue;
        }
        const int n = ChannelCount(track.kind);
        for (int j = 0; j < n && c < channelKeyStart.Size(); ++j, ++c)
        {
            // The loop header still advances `c` here, so this channel stays empty and later ones
            // keep their entries.
            if (c >= channelKeyCount.Size())
                continue;
            // One budget serves all channels. If the pool has 3 entries and two channels both
            // claim [0, 3), the first takes all three and the second gets none.
            const KeyRange range = ClipRange(channelKeyStart[c], channelKeyCount[c], keyTime.Size(), channelBudget);
            Curve& channel = track.channels[j];
            channel.Keys().Reserve(range.end - range.first);
            for (uint64_t k = range.first; k < range.end; ++k)
            {
                CurveKey key;
                key.time = keyTime[k];
                key.value = At(keyValue, k, 0.0f);
                key.tangentIn = At(keyTangentIn, k, 0.0f);
                key.tangentOut = At(keyTangentOut, k, 0.0f);
                // A missing entry reads as 1. The range is checked before the cast, so a stored 7
                // becomes Linear and not an enum value outside the known ones.
                const uint8_t interp = At(keyInterp, k, uint8_t(1));
                key.interpolation = interp <= 2 ? CurveInterpolation(interp) : CurveInterpolation::Linear;
                channel.Keys().PushBack(key);
            }
            // The keys went straight into the array and not through AddKey, so their order is
            // restored here, once the whole range is in.
            SortLikeAddKey(channel);
        }
    }
}

RefPtr<Object> PropertyAnimationClipFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    // A record that does not read, or is of another type, is refused with a line naming the asset.
    const RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, u8"Animation");
    const auto* record = object ? Cast<PropertyAnimationClipSource>(object.Get()) : nullptr;
    if (!record)
    {
        resource::WarnWrongRecord(instance, u8"Animation", object.Get(), u8"property clip");
        return RefPtr<Object>();
    }
    RefPtr<PropertyAnimationClipResource> product = MakeRef<PropertyAnimationClipResource>(DefaultAllocator());
    // A failed allocation also ends in null, but without a warning.
    if (!product)
        return RefPtr<Object>();
    record->FillClip(product->clip);
    return RefPtr<Object>(product);
}

void RegisterPropertyAnimationResource()
{
    // Both registries replace or ignore a repeated id, so a second call changes nothing.
    TypeRegistry& types = GlobalTypeRegistry();
    types.Register(PropertyAnimationClipResource::StaticType(), kRuntimeTypeDomain);
    types.Register(PropertyAnimationClipSource::StaticType(), kRuntimeTypeDomain);
    // Only the record gets a maker; the resource is not an ISerializable, and the factory creates
    // it.
    RegisterSerializable<PropertyAnimationClipSource>(GlobalSerializableRegistry());
}

} // namespace foundation::propertyanimation
