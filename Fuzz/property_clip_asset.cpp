// Arbitrary bytes as the envelope of a property animation clip asset, bound through the clip
// factory once in the binary encoding and once as XML text. Cooked clips ship with games and mods,
// so building must end in a clip or a null product, never a crash, a hang or an allocation sized
// by a claimed count; and every track of a clip that loads, whatever its kinds, ranges and times,
// must sample, merge-sample and drive a reflected object through the binding its path resolves to.
#include "../Tests/Support/AnimatedTarget.h"
#include "../Tests/Support/AnimationAssets.h"

#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;
namespace pa = foundation::propertyanimation;

namespace {

using fuzz::Check;

void Drive(const pa::PropertyTrack& track, const core::TypeInfo& type, test::AnimatedTarget& target)
{
    const pa::PropertyBinding binding = pa::ResolveBinding(type, track.path.GetView());
    const core::Instance object(&target, &type);
    const float d = track.Duration();
    Check(!(d < 0.0f));
    for (float t : {-1.0f, 0.0f, 0.5f * d, d, 2.0f * d + 0.25f})
    {
        const core::Variant sampled = track.Sample(t);
        (void)track.SampleQuat(t);
        (void)track.SampleMerged(t, sampled);
        (void)track.SampleMerged(t, core::Variant::From(t));
        const core::Variant merged = track.SampleMerged(t, pa::ReadBinding(binding, object));
        const core::Status written = pa::WriteBinding(binding, object, merged);
        Check(binding.IsResolved() || written.Code() == core::ErrorCode::InvalidArgument);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const core::TypeInfo& type = test::AnimatedTargetType();
    for (bool binary : {true, false})
    {
        test::AnimationAssets assets(binary);
        pa::RegisterPropertyAnimationResource();
        pa::PropertyAnimationClipFactory factory;
        resource::ResourceManager manager(core::DefaultAllocator(), *assets.db, nullptr);
        manager.AddFactory(&factory);
        content::Instance* instance = assets.AddRaw(pa::PropertyAnimationClipSource::StaticType(), data, size);
        Check(instance != nullptr);
        const core::RefPtr<resource::ResourceHandle> handle =
            manager.Bind(pa::PropertyAnimationClipResource::StaticType(), instance->Id());
        auto* clip = handle ? core::Cast<pa::PropertyAnimationClipResource>(handle->Get()) : nullptr;
        if (!clip)
            continue;
        (void)clip->clip.ComputeDuration();
        test::AnimatedTarget target;
        for (const pa::PropertyTrack& track : clip->clip.tracks)
            Drive(track, type, target);
    }
    return 0;
}
