/*
 * Stores, edits and releases the script behaviours of entities. Reading and writing share one
 * path: a component writes its behaviours as a counted array, and each behaviour writes its
 * overrides through the same template, so the count check applies at both levels. The override
 * functions work on a plain list, which lets behaviours and level scripts share them. When a
 * component is destroyed, its instances go through the script system if one is set.
 */
#include "Engine/Script/ScriptComponent.h"

#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Core/Serialization/ISerializer.h"

namespace engine::script {

namespace {

// Elements reserved ahead when the input cannot say how many bytes it still holds (keyed
// encodings): beyond that the list grows only with elements that really arrived.
constexpr uint32_t kBlindReserve = 64;

void SerializeElement(core::ISerializer& s, ScriptPropertyOverride& entry)
{
    s.Key("nameHash");
    s.Scalar(&entry.nameHash, core::ScalarKind::U64);
    s.Key("value");
    foundation::script::Serialize(s, entry.value);
}

// Gives behaviours the name the array template calls, so one template serves both element types.
void SerializeElement(core::ISerializer& s, ScriptBehavior& behavior) { Serialize(s, behavior); }

// A stored count is a claim: when the bytes left cannot hold that many elements of at least
// `minBytes` each, the read fails before anything is reserved for it.
template <typename T>
void SerializeCountedArray(core::ISerializer& s, core::Array<T>& array, uint64_t minBytes)
{
    // Goes both ways: when writing it holds the array's size, when reading BeginArray replaces it
    // with the stored count.
    uint32_t count = static_cast<uint32_t>(array.Size());
    s.BeginArray(count);
    if (s.Mode() == core::SerializeMode::Write)
    {
        for (T& element : array)
            SerializeElement(s, element);
        s.EndArray();
        return;
    }
    array.Clear();
    const int64_t left = s.RemainingBytes();
    // A negative value means the remaining size is unknown, and the check is skipped. With 500
    // bytes left, 1000 overrides of at least 9 bytes need 9000, so the read fails. The product is
    // taken in 64 bits, where a 32-bit count times these small sizes cannot overflow.
    if (left >= 0 && uint64_t(count) * minBytes > uint64_t(left))
    {
        s.FailPayload(core::ErrorCode::InvalidArgument);
        s.EndArray();
        return;
    }
    // With a known size the count has passed the check and is reserved whole. With an unknown
    // size, a count of 10 reserves 10 and a count of 1000 reserves 64.
    array.Reserve(left >= 0 || count < kBlindReserve ? count : kBlindReserve);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        T element{};
        SerializeElement(s, element);
        // A half-read element is dropped, while those read before it stay in the list.
        if (!s.IsPayloadOk())
            break;
        array.PushBack(static_cast<T&&>(element));
    }
    s.EndArray();
}

} // namespace

// --- behaviour overrides -------------------------------------------------------------------------

const ScriptPropertyOverride* FindOverrideIn(const core::Array<ScriptPropertyOverride>& overrides,
                                             uint64_t nameHash) noexcept
{
    // The list is searched in order, so with duplicate hashes the first entry wins. The result
    // points into the array and must not be kept across a change to the list.
    for (const ScriptPropertyOverride& entry : overrides)
        if (entry.nameHash == nameHash)
            return &entry;
    return nullptr;
}

void SetOverrideIn(core::Array<ScriptPropertyOverride>& overrides, uint64_t nameHash, const ScriptPropertyValue& value)
{
    for (ScriptPropertyOverride& entry : overrides)
    {
        if (entry.nameHash == nameHash)
        {
            entry.value = value;
            return;
        }
    }
    overrides.PushBack(ScriptPropertyOverride{nameHash, value});
}

void RemoveOverrideIn(core::Array<ScriptPropertyOverride>& overrides, uint64_t nameHash)
{
    for (uint64_t i = 0; i < overrides.Size(); ++i)
    {
        if (overrides[i].nameHash == nameHash)
        {
            // Returning at once keeps the loop from going on over shifted indices. Of two entries
            // with the same hash only the first goes, and the second is then the one found.
            overrides.RemoveAt(i);
            return;
        }
    }
}

const ScriptPropertyOverride* ScriptBehavior::FindOverride(uint64_t nameHash) const noexcept
{
    return FindOverrideIn(overrides, nameHash);
}

void ScriptBehavior::SetOverride(uint64_t nameHash, const ScriptPropertyValue& value)
{
    SetOverrideIn(overrides, nameHash, value);
}

void ScriptBehavior::RemoveOverride(uint64_t nameHash)
{
    RemoveOverrideIn(overrides, nameHash);
}

// --- scene stream --------------------------------------------------------------------------------

void Serialize(core::ISerializer& s, ScriptBehavior& behavior)
{
    // The run-time fields are left out; on reading they keep the defaults of the fresh element the
    // array template creates.
    s.Key("script");
    foundation::resource::Serialize(s, behavior.script);
    s.Key("enabled");
    s.Scalar(&behavior.enabled, core::ScalarKind::Bool);
    s.Key("updateInterval");
    s.Scalar(&behavior.updateInterval, core::ScalarKind::F32);
    s.Key("overrides");
    SerializeOverrides(s, behavior.overrides);
}

void SerializeOverrides(core::ISerializer& s, core::Array<ScriptPropertyOverride>& overrides)
{
    SerializeCountedArray(s, overrides, kMinStoredOverrideBytes);
}

void Serialize(core::ISerializer& s, ScriptComponent& component)
{
    s.Key("behaviors");
    // A behaviour with no overrides still takes 25 bytes, so 100 bytes left admit a count of 4 and
    // refuse 5.
    SerializeCountedArray(s, component.behaviors, kMinStoredBehaviorBytes);
}

void ResolveResources(foundation::resource::ResourceManager& resources, ScriptComponent& component)
{
    for (ScriptBehavior& behavior : component.behaviors)
        behavior.script.Bind(resources);
}

// --- manager -------------------------------------------------------------------------------------

ScriptComponentManager::ScriptComponentManager() : SerializableComponentManager<ScriptComponent>(u8"script")
{
    // The payload header carries the record's data version, so it must exist before any stream.
    RttiRegisterValue_ScriptComponent();
}

void ScriptComponentManager::OnComponentDestroyed(ScriptComponent& component, foundation::scene::EntityHandle entity)
{
    if (m_scriptSystem)
    {
        // The system takes over the whole release, so the plain clearing below is only for a
        // manager without one.
        m_scriptSystem->ReleaseComponentInstances(component, entity);
        return;
    }
    for (ScriptBehavior& behavior : component.behaviors)
    {
        // Drops the behaviour's reference to its object and, with it, the borrowed class pointer;
        // no handler is called from here.
        behavior.instance = nullptr;
        behavior.instanceClass = nullptr;
    }
}

} // namespace engine::script
