/*
 * Turns RHI bind group layouts and bind groups into Vulkan descriptor set layouts and sets. A
 * layout is built first and keeps its entries; a group then takes a set of that layout from the
 * pool manager and fills it by walking the same entries. Both sides derive binding numbers and
 * descriptor types with the same helpers, which is what makes the writes match the layout.
 * Bindless slots are left empty at creation and filled later through UpdateBindless.
 */
#include "Foundation/RhiVulkan/BindGroups.h"

#include "Foundation/RhiVulkan/AccelStruct.h"
#include "Foundation/RhiVulkan/Resources.h"

namespace foundation::rhi::vulkan {

namespace {

// Size of a binding declared with kUnboundedBindingCount, used both as the layout's upper limit
// and as the count allocated for each set.
constexpr uint32_t kBindlessArraySize = 16384;

bool IsBufferType(BindingType type)
{
    return type == BindingType::UniformBuffer || type == BindingType::ReadOnlyStorageBuffer ||
           type == BindingType::StorageBuffer;
}

} // namespace

// A range test, so the bindless types must stay next to each other in BindingType, with these two
// at the ends.
bool isBindlessType(BindingType type)
{
    return type >= BindingType::BindlessTextures && type <= BindingType::BindlessStorageTextures;
}

// Used for the layout and for the writes, which must agree on the type. The dynamic offset flag
// matters only for the ordinary buffer types; the others ignore it.
VkDescriptorType toVkDescriptorType(BindingType type, bool hasDynamicOffset)
{
    switch (type)
    {
    case BindingType::UniformBuffer:
        return hasDynamicOffset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingType::ReadOnlyStorageBuffer:
    case BindingType::StorageBuffer:
        return hasDynamicOffset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingType::SampledTexture:
    case BindingType::BindlessTextures: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingType::ReadOnlyStorageTexture:
    case BindingType::StorageTexture:
    case BindingType::BindlessStorageTextures: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case BindingType::Sampler:
    case BindingType::ComparisonSampler:
    case BindingType::BindlessSamplers: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingType::BindlessStorageBuffers: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingType::AccelStruct: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    }
    return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

// The bit values of ShaderStage are written out here as numbers, so a change to that enum must be
// repeated in this list. For example, 3 gives vertex and fragment, and 96 gives ray generation and
// closest hit.
VkShaderStageFlags toVkShaderStages(ShaderStage stages)
{
    const uint32_t s = uint32_t(stages);
    VkShaderStageFlags f = 0;
    if (s & 1) f |= VK_SHADER_STAGE_VERTEX_BIT;
    if (s & 2) f |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (s & 4) f |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (s & 8) f |= VK_SHADER_STAGE_MESH_BIT_EXT;
    if (s & 16) f |= VK_SHADER_STAGE_TASK_BIT_EXT;
    if (s & 32) f |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (s & 64) f |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (s & 128) f |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (s & 256) f |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (s & 512) f |= VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    if (s & 1024) f |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return f;
}

// ---- Descriptor pools -----------------------------------------------------------------------------

VkDescriptorPoolManager::VkDescriptorPoolManager(VkDevice device, uint32_t setsPerPool, bool accelStructs)
    : m_device(device), m_setsPerPool(setsPerPool), m_accelStructs(accelStructs)
{
}

// Sizes a pool for m_setsPerPool sets. A bindless pool gets 64 times as many of the types that
// bindless arrays use: with 100 sets per pool, sampled images go from 400 to 25600, while uniform
// buffers stay at 200.
int VkDescriptorPoolManager::createPool(bool bindless)
{
    const uint32_t n = m_setsPerPool;
    const uint32_t k = bindless ? 64 : 1;
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_SAMPLER, n * k},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4 * n * k},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, n * k},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2 * n},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 * n * k},
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, n},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, n},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4 * n * k},
        {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, n},
        {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, n},
        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, n},
        {VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, n},
    };
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // The free flag is what allows free to return single sets. The update-after-bind flag is
    // required for sets whose layout was created with the matching pool flag.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT |
                 (bindless ? VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT : 0);
    info.maxSets = n;
    // The acceleration structure entry must stay last in `sizes`, because the shorter count drops
    // it when m_accelStructs is false.
    info.poolSizeCount = m_accelStructs ? 12 : 11;
    info.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(m_device, &info, nullptr, &pool) != VK_SUCCESS)
        return kStatusBackendFailure;
    m_pools.PushBack({pool, bindless, 0});
    return kStatusOk;
}

// Tries the existing pools from the oldest on, so room given back by free is used again before a
// new pool is made. The pool comes back in `outPool` and the set in m_lastSet, which the next
// successful call overwrites.
int VkDescriptorPoolManager::allocate(VkDescriptorSetLayout layout, VkDescriptorPool& outPool, bool bindless,
                                      uint32_t variableCount)
{
    VkDescriptorSetVariableDescriptorCountAllocateInfo variable{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    variable.descriptorSetCount = 1;
    variable.pDescriptorCounts = &variableCount;
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    // Zero means the layout has no variable-sized binding, and the extra structure is left out.
    info.pNext = variableCount != 0 ? &variable : nullptr;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    const auto tryPool = [&](Pool& pool) {
        // Spares a driver call on a pool that has reached its maxSets. A pool below that limit can
        // still fail when its descriptors of one type run out, and the search then moves on.
        if (pool.liveSets >= m_setsPerPool)
            return false;
        info.descriptorPool = pool.pool;
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (vkAllocateDescriptorSets(m_device, &info, &set) != VK_SUCCESS)
            return false;
        ++pool.liveSets;
        outPool = pool.pool;
        m_lastSet = set;
        return true;
    };
    // An ordinary set may come from a bindless pool, but a bindless set cannot come from an
    // ordinary one.
    for (Pool& p : m_pools)
        if ((!bindless || p.bindless) && tryPool(p))
            return kStatusOk;
    if (createPool(bindless) != kStatusOk)
        return kStatusBackendFailure;
    // A fresh pool can also refuse, for instance when one set needs more descriptors than the
    // whole pool has. A bindless texture array takes 16384, and the pool holds 256 sampled images
    // per set it is sized for.
    return tryPool(m_pools.Back()) ? kStatusOk : kStatusBackendFailure;
}

// `pool` must be the one allocate returned with this set, since both the driver call and the live
// count depend on it.
void VkDescriptorPoolManager::free(VkDescriptorPool pool, VkDescriptorSet set)
{
    vkFreeDescriptorSets(m_device, pool, 1, &set);
    for (Pool& p : m_pools)
        if (p.pool == pool && p.liveSets > 0)
            --p.liveSets;
}

// Destroying a pool frees its sets as well, so no set handed out earlier may be used or freed
// after this.
void VkDescriptorPoolManager::Destroy()
{
    for (const Pool& p : m_pools)
        vkDestroyDescriptorPool(m_device, p.pool, nullptr);
    m_pools.Destroy();
}

// ---- Layouts --------------------------------------------------------------------------------------

int VkBindGroupLayoutImpl::init(VkDevice device, const BindGroupLayoutDesc& desc, const BindingShifts& shifts)
{
    core::Array<VkDescriptorSetLayoutBinding> bindings;
    core::Array<VkDescriptorBindingFlags> flags;
    for (const BindGroupLayoutEntry& e : desc.entries)
    {
        // The order kept here is the order in which writeDescriptors matches a group's entries.
        m_entries.PushBack(e);
        VkDescriptorSetLayoutBinding b{};
        b.binding = shifts.apply(e.type, e.binding);
        b.descriptorType = toVkDescriptorType(e.type, e.hasDynamicOffset);
        b.descriptorCount = e.count;
        b.stageFlags = toVkShaderStages(e.visibility);
        VkDescriptorBindingFlags f = 0;
        if (e.count == kUnboundedBindingCount)
        {
            b.descriptorCount = kBindlessArraySize;
            // Partially bound allows array elements that no one has written, as long as shaders do
            // not use them, and update-after-bind allows writes after the set is bound. Vulkan
            // accepts a variable count only on the binding with the highest number, so an
            // unbounded entry must have that place after shifting.
            f = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
            m_hasBindless = true;
            m_bindlessCount = kBindlessArraySize;
        }
        bindings.PushBack(b);
        flags.PushBack(f);
    }
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagInfo{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    flagInfo.bindingCount = uint32_t(flags.Size());
    flagInfo.pBindingFlags = flags.Data();
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = uint32_t(bindings.Size());
    info.pBindings = bindings.Data();
    // Without an unbounded binding all flags are zero, so the flags structure is left out and the
    // set can come from an ordinary pool.
    if (m_hasBindless)
    {
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
        info.pNext = &flagInfo;
    }
    if (vkCreateDescriptorSetLayout(device, &info, nullptr, &m_layout) != VK_SUCCESS)
    {
        // Keeps cleanup from destroying a handle that was never created.
        m_layout = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkBindGroupLayoutImpl::cleanup(VkDevice device)
{
    if (m_layout)
        vkDestroyDescriptorSetLayout(device, m_layout, nullptr);
    m_layout = VK_NULL_HANDLE;
}

// ---- Groups ---------------------------------------------------------------------------------------

int VkBindGroupImpl::init(VkDevice device, VkDescriptorPoolManager* pools, const BindGroupDesc& desc,
                          const BindingShifts& shifts)
{
    m_device = device;
    // Kept for UpdateBindless, which has to arrive at the same binding numbers as the layout.
    m_shifts = shifts;
    m_layout = static_cast<VkBindGroupLayoutImpl*>(desc.layout);
    if (!m_layout)
        return kStatusInvalidArgument;
    if (pools->allocate(m_layout->handle(), m_pool, m_layout->hasBindless(), m_layout->bindlessCount()) != 0)
        return kStatusBackendFailure;
    // Read straight after allocate, before another allocation can replace it. If writing the
    // descriptors fails, m_set and m_pool remain filled in, so cleanup can still return the set.
    m_set = pools->lastAllocatedSet();
    return writeDescriptors(device, desc);
}

// Entries are matched to slots by position, not by binding number, and bindless slots use up no
// entry. With slots uniform buffer, bindless textures, sampler, entry 0 goes to the buffer and
// entry 1 to the sampler. The driver is called only after every slot has passed, so a failure
// leaves the set unwritten.
int VkBindGroupImpl::writeDescriptors(VkDevice device, const BindGroupDesc& desc)
{
    const Span<const BindGroupLayoutEntry> slots = m_layout->Entries();
    uint64_t slotCount = 0;
    for (const BindGroupLayoutEntry& slot : slots)
        slotCount += isBindlessType(slot.type) ? 0 : 1;
    core::Array<VkWriteDescriptorSet> writes;
    core::Array<VkDescriptorBufferInfo> buffers;
    core::Array<VkDescriptorImageInfo> images;
    // The writes point into these arrays, so none of them may grow past what is reserved here.
    core::Array<VkAccelerationStructureKHR> structures;
    core::Array<VkWriteDescriptorSetAccelerationStructureKHR> structureWrites;
    buffers.Reserve(slotCount);
    images.Reserve(slotCount);
    structures.Reserve(slotCount);
    structureWrites.Reserve(slotCount);
    uint64_t next = 0;
    for (const BindGroupLayoutEntry& slot : slots)
    {
        if (isBindlessType(slot.type))
            continue;
        if (next >= desc.entries.Size())
        {
            LogErrorf("[Vulkan] CreateBindGroup: %llu entries for %llu binding slots", (unsigned long long)desc.entries.Size(),
                      (unsigned long long)slotCount);
            return kStatusInvalidArgument;
        }
        const BindGroupEntry& e = desc.entries[next++];
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = m_set;
        w.dstBinding = m_shifts.apply(slot.type, slot.binding);
        w.descriptorCount = 1;
        w.descriptorType = toVkDescriptorType(slot.type, slot.hasDynamicOffset);
        bool present = false;
        if (IsBufferType(slot.type))
        {
            // The assignment inside the condition is intended: `present` stays false for a missing
            // resource and leads to the shared error below.
            if ((present = e.buffer != nullptr))
            {
                // A size of zero means from the offset to the end of the buffer.
                buffers.PushBack({static_cast<VkBufferImpl*>(e.buffer)->handle(), e.offset,
                                  e.size != 0 ? e.size : VK_WHOLE_SIZE});
                w.pBufferInfo = &buffers.Back();
            }
        }
        else if (slot.type == BindingType::Sampler || slot.type == BindingType::ComparisonSampler)
        {
            if ((present = e.sampler != nullptr))
            {
                images.PushBack({static_cast<VkSamplerImpl*>(e.sampler)->handle(), VK_NULL_HANDLE,
                                 VK_IMAGE_LAYOUT_UNDEFINED});
                w.pImageInfo = &images.Back();
            }
        }
        else if (slot.type == BindingType::SampledTexture || slot.type == BindingType::ReadOnlyStorageTexture ||
                 slot.type == BindingType::StorageTexture)
        {
            if ((present = e.textureView != nullptr))
            {
                const auto* view = static_cast<VkTextureViewImpl*>(e.textureView);
                // The layout named here must be the one the texture is in when a shader reads it,
                // so these choices have to stay in step with stateLayout in Barriers.cpp. Storage
                // textures use GENERAL.
                VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL;
                if (slot.type == BindingType::SampledTexture)
                    layout = isDepthFormat(view->texture->desc.format) ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                      : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                images.PushBack({VK_NULL_HANDLE, view->handle(), layout});
                w.pImageInfo = &images.Back();
            }
        }
        else if (slot.type == BindingType::AccelStruct)
        {
            if ((present = e.accelStruct != nullptr))
            {
                structures.PushBack(static_cast<VkAccelStructImpl*>(e.accelStruct)->handle());
                VkWriteDescriptorSetAccelerationStructureKHR structureWrite{
                    VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
                structureWrite.accelerationStructureCount = 1;
                structureWrite.pAccelerationStructures = &structures.Back();
                // The write has to point at the array's element, because the local structure is
                // gone before the update call. That element in turn points into `structures`.
                structureWrites.PushBack(structureWrite);
                w.pNext = &structureWrites.Back();
            }
        }
        if (!present)
        {
            // `next` has already moved on, hence the minus one to name the entry at fault.
            LogErrorf("[Vulkan] CreateBindGroup: entry %llu has no resource for binding %u",
                      (unsigned long long)(next - 1), slot.binding);
            return kStatusInvalidArgument;
        }
        writes.PushBack(w);
    }
    if (!writes.IsEmpty())
        vkUpdateDescriptorSets(device, uint32_t(writes.Size()), writes.Data(), 0, nullptr);
    return kStatusOk;
}

// Here entryIndex counts all layout entries, bindless or not, unlike the entries given at
// creation. Updates that name another kind of slot or carry no resource are skipped without an
// error, and the rest still go through. The arrayIndex must be below the size of the bindless
// array.
void VkBindGroupImpl::UpdateBindless(Span<const BindlessUpdateEntry> updates)
{
    const Span<const BindGroupLayoutEntry> slots = m_layout->Entries();
    core::Array<VkWriteDescriptorSet> writes;
    core::Array<VkDescriptorBufferInfo> buffers;
    core::Array<VkDescriptorImageInfo> images;
    // Each update adds at most one element to one of these arrays, so the pointers stored in the
    // writes stay valid.
    buffers.Reserve(updates.Size());
    images.Reserve(updates.Size());
    for (const BindlessUpdateEntry& u : updates)
    {
        if (u.entryIndex >= slots.Size() || !isBindlessType(slots[u.entryIndex].type))
            continue;
        const BindGroupLayoutEntry& slot = slots[u.entryIndex];
        VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = m_set;
        w.dstBinding = m_shifts.apply(slot.type, slot.binding);
        w.dstArrayElement = u.arrayIndex;
        w.descriptorCount = 1;
        w.descriptorType = toVkDescriptorType(slot.type, false);
        switch (slot.type)
        {
        case BindingType::BindlessTextures:
        case BindingType::BindlessStorageTextures:
            // This continues the outer loop, not the switch, so the unfinished write is never
            // queued.
            if (!u.textureView)
                continue;
            images.PushBack({VK_NULL_HANDLE, static_cast<VkTextureViewImpl*>(u.textureView)->handle(),
                             slot.type == BindingType::BindlessTextures ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL
                                                                        : VK_IMAGE_LAYOUT_GENERAL});
            w.pImageInfo = &images.Back();
            break;
        case BindingType::BindlessSamplers:
            if (!u.sampler)
                continue;
            images.PushBack({static_cast<VkSamplerImpl*>(u.sampler)->handle(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
            w.pImageInfo = &images.Back();
            break;
        // Of the bindless types, only storage buffers are left by this point.
        default:
            if (!u.buffer)
                continue;
            buffers.PushBack({static_cast<VkBufferImpl*>(u.buffer)->handle(), u.offset, u.size != 0 ? u.size : VK_WHOLE_SIZE});
            w.pBufferInfo = &buffers.Back();
            break;
        }
        writes.PushBack(w);
    }
    if (!writes.IsEmpty())
        vkUpdateDescriptorSets(m_device, uint32_t(writes.Size()), writes.Data(), 0, nullptr);
}

void VkBindGroupImpl::cleanup(VkDevice device, VkDescriptorPoolManager* pools)
{
    (void)device;
    // Also covers a group whose init failed before it got a set. Clearing both handles makes a
    // second call do nothing.
    if (m_set && m_pool)
        pools->free(m_pool, m_set);
    m_set = VK_NULL_HANDLE;
    m_pool = VK_NULL_HANDLE;
}

} // namespace foundation::rhi::vulkan
