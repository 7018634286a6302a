/*
 * Maps a binding number into its register class's range by adding the one shift that the binding
 * type selects.
 */
#include "Foundation/Rhi/BindingShifts.h"

namespace foundation::rhi {

uint32_t BindingShifts::apply(BindingType type, uint32_t binding) const
{
    // With the default shifts, binding 3 becomes 203 for a StorageBuffer and 303 for a Sampler;
    // ranges stay apart only while bindings are below 100.
    switch (type)
    {
    case BindingType::UniformBuffer: return binding + shiftB;
    case BindingType::ReadOnlyStorageBuffer:
    case BindingType::SampledTexture:
    case BindingType::BindlessTextures:
    case BindingType::AccelStruct: return binding + shiftT;
    case BindingType::StorageBuffer:
    case BindingType::ReadOnlyStorageTexture:
    case BindingType::StorageTexture:
    case BindingType::BindlessStorageBuffers:
    case BindingType::BindlessStorageTextures: return binding + shiftU;
    case BindingType::Sampler:
    case BindingType::ComparisonSampler:
    case BindingType::BindlessSamplers: return binding + shiftS;
    }
    return binding;
}

} // namespace foundation::rhi
