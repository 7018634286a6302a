#pragma once

// SaveValues: a settings section holding a key-sorted table of typed values (bool, int, float,
// text, float array), used for game saves. Keys compare byte by byte as unsigned values, shorter
// prefix first, case-sensitive; each key appears once.
//
// Not here: files and the document around it (Settings).
// Ownership: entries and their texts live on the default allocator.
// Threads: one thread at a time; RegisterSaveValuesType may be called from any thread.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::settings {

class SaveValues final : public core::ISerializable
{
public:
    enum Kind : uint8_t
    {
        kBool = 0,
        kInt = 1,
        kFloat = 2,
        kText = 3,
        kFloats = 4,
    };
    static constexpr const char* kKindNames[] = {"bool", "int", "float", "text", "floats"};

    // Only the members of the entry's kind carry a value; the others are zero or empty.
    struct Entry
    {
        core::String key;
        uint8_t kind = kInt;
        bool boolValue = false;
        int32_t intValue = 0;
        float floatValue = 0.0f;
        core::String text;
        core::Array<float> floats;
    };

    uint64_t Count() const noexcept { return m_entries.Size(); }
    // Asserted index < Count().
    const Entry& At(uint64_t index) const { return m_entries[index]; }
    bool Has(core::StringView key) const { return Find(key) != nullptr; }
    const Entry* Find(core::StringView key) const;
    // Index of the first entry whose key is not less than `key`.
    uint64_t LowerBound(core::StringView key) const;

    // Each replaces the whole value of the key (another kind's value is discarded) and returns true
    // when something changed: a new key, another kind or another value (a NaN always differs).
    bool SetBool(core::StringView key, bool value);
    bool SetInt(core::StringView key, int32_t value);
    bool SetFloat(core::StringView key, float value);
    bool SetText(core::StringView key, core::StringView value);
    bool SetFloats(core::StringView key, core::Span<const float> values);

    // The value when the key holds the getter's kind (GetFloat also converts an int), else the
    // default; GetFloats gives an empty array then.
    bool GetBool(core::StringView key, bool fallback) const;
    int32_t GetInt(core::StringView key, int32_t fallback) const;
    float GetFloat(core::StringView key, float fallback) const;
    core::String GetText(core::StringView key, core::StringView fallback) const;
    core::Array<float> GetFloats(core::StringView key) const;

    bool Remove(core::StringView key);
    // True when there were entries.
    bool Clear();

    // Reading replaces all entries; elements of unknown kind are skipped, a repeated key keeps the
    // later element's value.
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SaveValues" in "rtti::foundation::settings", base ISerializable, data version 1.
    static core::TypeInfo const& StaticType() noexcept;

private:
    // The entry of `key`, inserted empty (kind int, zero) at its lower bound when absent;
    // m_lastSlotCreated tells which happened.
    Entry& Slot(core::StringView key);
    void ReadEntries(core::ISerializer& s);

    core::Array<Entry> m_entries;
    bool m_lastSlotCreated = false;
};

// Registers SaveValues in the global type registry (runtime domain) and a factory making an empty
// one on the default allocator in the global serializable registry; once per process. Run it
// before loading a document that may hold a SaveValues section.
void RegisterSaveValuesType();

} // namespace foundation::settings
