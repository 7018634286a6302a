// Entity handles and entity references: the two ways to name an entity of a scene.
//
// An EntityHandle is the run-time address of an entity: a slot index and the generation the slot
// had when the entity was created. A slot is reused after its entity is destroyed, with the
// generation raised, so a handle to a destroyed entity never names its successor. Handles are
// meaningful only in the scene that made them and never outlive a process.
//
// An EntityRef names an entity by its Guid, which survives saving, loading and prefab rebuilds; it
// is what components store and what files hold (the zero Guid means "no entity"). A scene turns a
// reference into a handle with FindEntity. Both are plain values; any thread may copy them.
#pragma once

#include "Foundation/Core/Guid.h"

#include <cstdint>

namespace foundation::core {
class ISerializer;
} // namespace foundation::core

namespace foundation::scene {

struct EntityHandle
{
    static constexpr uint32_t kNullIndex = 0xFFFFFFFFu;

    // The index is the low half of the 64-bit view, the generation the high half.
    uint32_t index = kNullIndex;
    uint32_t generation = 0;

    // Any handle with the null index is null, whatever its generation.
    constexpr bool IsNull() const noexcept { return index == kNullIndex; }
    constexpr bool operator==(const EntityHandle&) const noexcept = default;
};
static_assert(sizeof(EntityHandle) == 8);

class EntityRef
{
public:
    constexpr EntityRef() noexcept = default;
    constexpr explicit EntityRef(const core::Guid& id) noexcept : m_id(id) {}

    constexpr bool IsNil() const noexcept { return m_id.IsNil(); }
    constexpr const core::Guid& Id() const noexcept { return m_id; }
    constexpr bool operator==(const EntityRef&) const noexcept = default;

private:
    core::Guid m_id;
};
static_assert(sizeof(EntityRef) == 16);

// Written and read as a plain Guid value.
void Serialize(core::ISerializer& serializer, EntityRef& ref);

} // namespace foundation::scene
