// The resource module "propertyanimation": the cooked record of a property animation clip
// (PropertyAnimationClipSource), the resource that owns the clip built from it
// (PropertyAnimationClipResource), its factory, and the registration of both types.
//
// The record is outside input. Its arrays are read through the one serializer contract (the keys
// are the file keys, their order the binary format); a stored count the input cannot hold fails
// the payload before anything is reserved. Any record that reads is turned into a clip: short or
// inconsistent arrays only leave values at their defaults or tracks without keys, and key ranges
// never leave their pools. Loading is synchronous. Nothing here logs.
//
// Threads: registration once during start-up; builds on the thread that binds the asset; a loaded
// clip is never changed.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/PropertyAnimation/PropertyAnimation.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::propertyanimation {

namespace content = foundation::content;
namespace resource = foundation::resource;

// Keys in order: "duration", then per track "trackComponent", "trackPath", "trackKind" (its length
// is the number of tracks), the channel table "channelKeyStart", "channelKeyCount", the shared key
// pool "keyTime", "keyValue", "keyTangentIn", "keyTangentOut", "keyInterp", the per-track
// quaternion table "trackQuatStart", "trackQuatCount" and the quaternion pool "quatTime",
// "quatValue". Channel entries follow one another in track order: a Float track takes 1, a Float3
// track 3, a Color track 4, a Quaternion track none.
class PropertyAnimationClipSource : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PropertyAnimationClipSource" in "rtti::propertyanimation", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    // Every track of `clip`, each channel's keys a range of its own in the pool.
    static void FromClip(const PropertyAnimationClip& clip, PropertyAnimationClipSource& record);
    // Replaces the clip's tracks; never fails. A kind of 4 or more reads as Float; channel keys end
    // up sorted by time, quaternion keys keep their stored order. A clip holds no more channel keys
    // than the key pool has entries, nor more quaternion keys than the quaternion pool: ranges that
    // overlap cannot make a small record a large clip. "duration" is taken as stored.
    void FillClip(PropertyAnimationClip& clip) const;

    float duration = 0.0f;
    core::Array<core::String> trackComponent;
    core::Array<core::String> trackPath;
    core::Array<uint8_t> trackKind;
    core::Array<uint32_t> channelKeyStart;
    core::Array<uint32_t> channelKeyCount;
    core::Array<float> keyTime;
    core::Array<float> keyValue;
    core::Array<float> keyTangentIn;
    core::Array<float> keyTangentOut;
    core::Array<uint8_t> keyInterp;
    core::Array<uint32_t> trackQuatStart;
    core::Array<uint32_t> trackQuatCount;
    core::Array<float> quatTime;
    // (x, y, z, w)
    core::Array<core::Float4> quatValue;
};

// What property animator components reference; the clip is never changed after loading.
class PropertyAnimationClipResource : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PropertyAnimationClipResource" in "rtti::propertyanimation", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    PropertyAnimationClip clip;
};

// Products on DefaultAllocator(); synchronous only. Null for an unreadable asset or a record of
// another type; the manager argument is not used.
class PropertyAnimationClipFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &PropertyAnimationClipResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &PropertyAnimationClipSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// In order, under kRuntimeTypeDomain: PropertyAnimationClipResource, PropertyAnimationClipSource;
// then the record's serializable maker. Repeating it adds nothing.
void RegisterPropertyAnimationResource();

inline constexpr resource::ResourceFactoryDesc kPropertyAnimationResourceFactories[] = {
    resource::FactoryByDefault<PropertyAnimationClipResource, PropertyAnimationClipSource,
                               PropertyAnimationClipFactory>(),
};

inline constexpr resource::ResourceModule kPropertyAnimationResourceModule = {
    u8"propertyanimation", &RegisterPropertyAnimationResource, kPropertyAnimationResourceFactories,
    sizeof(kPropertyAnimationResourceFactories) / sizeof(kPropertyAnimationResourceFactories[0])};

} // namespace foundation::propertyanimation
