// Bind group layouts, bind groups, the binding-number shifts per register class and the growing set
// of descriptor pools every group is allocated from. Private to the backend.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/BindingShifts.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiVulkan/ObjectSerial.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace foundation::rhi::vulkan {

VkDescriptorType toVkDescriptorType(BindingType type, bool hasDynamicOffset);
VkShaderStageFlags toVkShaderStages(ShaderStage stages);
bool isBindlessType(BindingType type);

class VkDescriptorPoolManager
{
public:
    VkDescriptorPoolManager(VkDevice device, uint32_t setsPerPool, bool accelStructs);

    // 0, with the set in lastAllocatedSet(); 1 when no pool can hold it.
    int allocate(VkDescriptorSetLayout layout, VkDescriptorPool& outPool, bool bindless, uint32_t variableCount);
    void free(VkDescriptorPool pool, VkDescriptorSet set);
    void Destroy();

    VkDescriptorSet lastAllocatedSet() const { return m_lastSet; }
    uint64_t poolCount() const { return m_pools.Size(); }
    VkDescriptorPool pool(uint64_t index) const { return m_pools[index].pool; }

private:
    struct Pool
    {
        VkDescriptorPool pool;
        bool bindless;
        uint32_t liveSets; // some drivers over-allocate past maxSets; the count keeps pools to their size
    };
    int createPool(bool bindless);

    VkDevice m_device;
    core::Array<Pool> m_pools;
    uint32_t m_setsPerPool;
    bool m_accelStructs;
    VkDescriptorSet m_lastSet = VK_NULL_HANDLE;
};

class VkBindGroupLayoutImpl final : public BindGroupLayout
{
public:
    int init(VkDevice device, const BindGroupLayoutDesc& desc, const BindingShifts& shifts);
    void cleanup(VkDevice device);
    Span<const BindGroupLayoutEntry> Entries() const override { return {m_entries.Data(), m_entries.Size()}; }

    VkDescriptorSetLayout handle() const { return m_layout; }
    bool hasBindless() const { return m_hasBindless; }
    uint32_t bindlessCount() const { return m_bindlessCount; }

private:
    VkDescriptorSetLayout m_layout = VK_NULL_HANDLE;
    core::Array<BindGroupLayoutEntry> m_entries;
    bool m_hasBindless = false;
    uint32_t m_bindlessCount = 0;
};

class VkBindGroupImpl final : public BindGroup
{
public:
    // 2 when an entry lacks the resource its slot needs or the layout has more slots than entries:
    // a descriptor left unwritten would be read by the shader.
    int init(VkDevice device, VkDescriptorPoolManager* pools, const BindGroupDesc& desc, const BindingShifts& shifts);
    void cleanup(VkDevice device, VkDescriptorPoolManager* pools);

    BindGroupLayout* Layout() override { return m_layout; }
    void UpdateBindless(Span<const BindlessUpdateEntry> updates) override;

    VkDescriptorSet handle() const { return m_set; }
    VkDescriptorPool pool() const { return m_pool; }
    uint64_t serial() const { return m_serial.value; }

private:
    ObjectSerial m_serial;
    int writeDescriptors(VkDevice device, const BindGroupDesc& desc);

    VkDevice m_device = VK_NULL_HANDLE;
    VkDescriptorSet m_set = VK_NULL_HANDLE;
    VkDescriptorPool m_pool = VK_NULL_HANDLE;
    VkBindGroupLayoutImpl* m_layout = nullptr;
    BindingShifts m_shifts;
};

} // namespace foundation::rhi::vulkan
