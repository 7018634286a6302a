/*
 * Samples keyframed tracks and carries the values to and from reflected properties. ResolveBinding
 * turns a dotted path into a chain of property records once; ReadBinding and WriteBinding then
 * walk that chain from a given object to the one holding the leaf, and use the leaf's getter or
 * setter. Sampling is separate from this: a track gives a Variant for a time, either from its keys
 * alone or merged with a current value, such as one from ReadBinding.
 */
#include "Foundation/PropertyAnimation/PropertyAnimation.h"

#include "Foundation/Core/Math/Color.h"

#include <cstring>

namespace foundation::propertyanimation {

using namespace core;

int ChannelCount(TrackValueKind kind) noexcept
{
    switch (kind)
    {
    case TrackValueKind::Float: return 1;
    case TrackValueKind::Float3: return 3;
    case TrackValueKind::Color: return 4;
    default: return 0;
    }
}

float PropertyTrack::Duration() const noexcept
{
    float d = 0.0f;
    // A Quaternion track has a channel count of 0, so this loop is skipped and its length comes
    // from the quaternion keys below.
    for (int c = 0; c < ChannelCount(kind); ++c)
    {
        const float end = channels[c].Duration();
        if (end > d)
            d = end;
    }
    // Only the last key is looked at, which relies on the keys being in ascending time.
    if (!quatKeys.IsEmpty() && quatKeys.Back().time > d)
        d = quatKeys.Back().time;
    return d;
}

Quaternion PropertyTrack::SampleQuat(float time) const noexcept
{
    const uint64_t n = quatKeys.Size();
    if (n == 0)
        return Quaternion::Identity;
    const QuatKey* keys = quatKeys.Data();
    // This and the next test clamp to the end keys, so the search below normally has a key on both
    // sides of the time.
    if (n == 1 || time <= keys[0].time)
        return keys[0].value;
    if (time >= keys[n - 1].time)
        return keys[n - 1].value;
    // Finds the first key strictly later than the time. With keys at 0, 1 and 3 s, time 1.5 stops
    // at i = 2, and the blend factor is (1.5 - 1) / (3 - 1) = 0.25. With two keys at the same
    // time, landing on it passes both, so the later one becomes the lower key.
    uint64_t i = 1;
    while (i < n && !(keys[i].time > time))
        ++i;
    // Keys out of order, or a time that compares with nothing (NaN), find no upper key.
    if (i == n)
        return keys[n - 1].value;
    const QuatKey& lo = keys[i - 1];
    const QuatKey& hi = keys[i];
    const float gap = hi.time - lo.time;
    // Keeps the division below away from a zero or tiny gap.
    if (gap <= 1e-6f)
        return hi.value;
    return Slerp(lo.value, hi.value, (time - lo.time) / gap);
}

Variant PropertyTrack::Sample(float time) const
{
    switch (kind)
    {
    case TrackValueKind::Float: return Variant::From(channels[0].Evaluate(time));
    case TrackValueKind::Float3:
        return Variant::From(
            Float3{channels[0].Evaluate(time), channels[1].Evaluate(time), channels[2].Evaluate(time)});
    case TrackValueKind::Quaternion: return Variant::From(SampleQuat(time));
    case TrackValueKind::Color:
        return Variant::From(Color{channels[0].Evaluate(time), channels[1].Evaluate(time), channels[2].Evaluate(time),
                                   channels[3].Evaluate(time)});
    default: return Variant();
    }
}

// Starts from the current value's components and overwrites those whose channel has keys. A Float3
// of (1, 2, 3) on a track with keys only in channel 1, evaluating to 5, gives (1, 5, 3).
Variant PropertyTrack::SampleMerged(float time, const Variant& current) const
{
    // Only channels with keys replace a component; the others keep what the object holds.
    const auto merge = [&](float* components, int count) {
        for (int c = 0; c < count; ++c)
            if (!channels[c].IsEmpty())
                components[c] = channels[c].Evaluate(time);
    };
    switch (kind)
    {
    case TrackValueKind::Float:
        return channels[0].IsEmpty() ? current : Variant::From(channels[0].Evaluate(time));
    case TrackValueKind::Float3:
    {
        // The type test must come before the cast, since Data() is read as a Float3 without any
        // further check.
        Float3 v = current.Is<Float3>() ? *static_cast<const Float3*>(current.Data()) : Float3{};
        float components[3] = {v.x, v.y, v.z};
        merge(components, 3);
        return Variant::From(Float3{components[0], components[1], components[2]});
    }
    case TrackValueKind::Quaternion: return quatKeys.IsEmpty() ? current : Variant::From(SampleQuat(time));
    case TrackValueKind::Color:
    {
        // The fallback alpha is 1, so a track that animates only r, g and b on a value of another
        // type gives an opaque colour.
        Color v = current.Is<Color>() ? *static_cast<const Color*>(current.Data()) : Color{0, 0, 0, 1};
        float components[4] = {v.r, v.g, v.b, v.a};
        merge(components, 4);
        return Variant::From(Color{components[0], components[1], components[2], components[3]});
    }
    default: return current;
    }
}

float PropertyAnimationClip::ComputeDuration() const noexcept
{
    float d = 0.0f;
    for (const PropertyTrack& track : tracks)
    {
        const float end = track.Duration();
        if (end > d)
            d = end;
    }
    return d;
}

namespace {

// The first property named `name` on `type`, its own before its bases', byte for byte.
PropertyInfo const* FindPropertyOnChain(const TypeInfo& type, StringView name) noexcept
{
    // Starting at the type itself lets a derived property hide a base property of the same name.
    for (const TypeInfo* t = &type; t; t = t->base)
    {
        for (uint32_t i = 0; i < t->propertyCount; ++i)
        {
            const PropertyInfo& property = t->properties[i];
            if (!property.name)
                continue;
            const uint64_t length = std::strlen(property.name);
            // The lengths are compared first, so memcmp stays inside both strings; the name is a
            // slice of the path and need not end in a terminator.
            if (length == name.Size() && std::memcmp(property.name, name.Data(), length) == 0)
                return &property;
        }
    }
    return nullptr;
}

// The object that holds the leaf: each nested level's address in turn. False when a level has no
// address function or answers null.
bool WalkToLeafOwner(const PropertyBinding& binding, const Instance& object, Instance& owner)
{
    owner = object;
    // Stops before the leaf, so a chain of one leaves the owner as the object itself. Writing the
    // bound as i + 1 also keeps an empty chain from wrapping the unsigned size.
    for (uint64_t i = 0; i + 1 < binding.chain.Size(); ++i)
    {
        const PropertyInfo* property = binding.chain[i];
        // The address is asked of the current owner, not of the starting object, because each
        // property belongs to the type reached by the level before it.
        void* address = property->address ? property->address(owner) : nullptr;
        if (!address)
            return false;
        owner = Instance(address, property->type);
    }
    return true;
}

} // namespace

PropertyBinding ResolveBinding(const TypeInfo& type, StringView path)
{
    PropertyBinding binding;
    if (path.Size() == 0)
        return binding;
    const TypeInfo* current = &type;
    uint64_t position = 0;
    // Each pass takes one name. For "a.b" the first ends at 1 and the next starts at 2. For "a."
    // the second starts at the path's end, is empty and clears the chain, as does the empty name
    // in "a..b".
    for (;;)
    {
        uint64_t end = position;
        while (end < path.Size() && path[end] != u8'.')
            ++end;
        const PropertyInfo* found =
            end > position ? FindPropertyOnChain(*current, path.SubStr(position, end - position)) : nullptr;
        if (!found)
        {
            binding.chain.Clear();
            return binding;
        }
        binding.chain.PushBack(found);
        // Tested before the nested check, so the last name may be a property of either sort,
        // nested or plain.
        if (end == path.Size())
            return binding;
        if (!HasFlag(found->flags, PropertyFlags::Nested) || !found->type)
        {
            binding.chain.Clear();
            return binding;
        }
        current = found->type;
        position = end + 1;
    }
}

Variant ReadBinding(const PropertyBinding& binding, const Instance& object)
{
    if (!binding.IsResolved() || object.IsEmpty())
        return Variant();
    Instance owner;
    if (!WalkToLeafOwner(binding, object, owner))
        return Variant();
    const PropertyInfo* leaf = binding.chain.Back();
    // A leaf without a getter reads as an empty Variant, the same result as a failed walk.
    return leaf->get ? leaf->get(owner) : Variant();
}

Status WriteBinding(const PropertyBinding& binding, const Instance& object, const Variant& value)
{
    if (!binding.IsResolved() || object.IsEmpty())
        return ErrorCode::InvalidArgument;
    Instance owner;
    // The walk comes before the read-only test, so a chain that fails both reports NotFound. It
    // only obtains addresses; the value is not written until the setter call at the end.
    if (!WalkToLeafOwner(binding, object, owner))
        return ErrorCode::NotFound;
    // A read-only level anywhere on the way refuses the write: its fields are not the asset's to
    // change, even though its address would reach them.
    for (const PropertyInfo* property : binding.chain)
        if (HasFlag(property->flags, PropertyFlags::ReadOnly))
            return ErrorCode::NotSupported;
    const PropertyInfo* leaf = binding.chain.Back();
    return leaf->set ? leaf->set(owner, value) : Status(ErrorCode::NotSupported);
}

} // namespace foundation::propertyanimation
