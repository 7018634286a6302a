#pragma once

// Settings: a document of typed sections, one ISerializable per type, so that independent parts of
// the engine keep their settings in one file without knowing each other. Sections of types the
// reader has not registered are kept as raw bytes and written back unchanged when the encoding can
// deliver them. SaveValues is the general-purpose section: a key-sorted table of typed values.
//
// Not here: paths, file names and atomic replacement of files; the caller owns the stream.
// Ownership: the document shares its sections (RefPtr); sections created by Section live on the
// document's allocator.
// Threads: no locks; a document and its sections belong to one thread at a time.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Function.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::settings {

class Settings
{
public:
    // A section whose type the reader did not know: `bytes` is the raw content of its framed region.
    struct UnknownSection
    {
        core::String typeNamespace;
        core::String typeName;
        core::Array<uint8_t> bytes;
    };

    using ChangedListener = core::Function<void(core::StringView)>;

    explicit Settings(core::IAllocator& allocator);

    // The section of T (by T::StaticType().id), created empty on m_allocator when absent. The stored
    // object is taken to be a T; a failed creation is the allocator's contract violation.
    template <typename T>
    T& Section()
    {
        const uint64_t id = T::StaticType().id;
        if (core::RefPtr<core::ISerializable>* found = m_sections.Find(id))
            return static_cast<T&>(**found);
        core::RefPtr<T> made = core::MakeRef<T>(m_allocator);
        CORE_ASSERT_MSG(made.Get() != nullptr, "Settings section allocation failed");
        T& section = *made;
        m_sections.InsertOrAssign(id, core::RefPtr<core::ISerializable>(std::move(made)));
        return section;
    }

    // The stored section of T, or null; creates nothing.
    template <typename T>
    T* FindSection() const
    {
        const core::RefPtr<core::ISerializable>* found = m_sections.Find(T::StaticType().id);
        return found ? static_cast<T*>(found->Get()) : nullptr;
    }

    uint64_t SectionCount() const noexcept { return m_sections.Size(); }
    uint64_t UnknownSectionCount() const noexcept { return m_unknown.Size(); }

    // Replaces (and destroys) any previous listener. Load and Save never call it.
    void OnChanged(ChangedListener listener);

    // Writes every section, registered ones first, then the preserved unknown ones. Internal when
    // the factory gives no serializer; otherwise the serializer's first failure, or the status of
    // the final flush into `stream` (a failed or short write is reported, never Ok).
    core::Status Save(core::IStream& stream, const core::SerializerContextFactory& factory) const;

    // Reads sections: a read section replaces the one of its type, others already present stay;
    // the unknown list is rebuilt. A section whose type name holds a NUL is never a registered
    // type's: it is kept as an unknown one. Internal without a serializer, NotSupported for a
    // non-self-describing document whose "formatVersion" is not 2, else the serializer's first
    // failure. A failed load changes nothing: sections, unknown ones included, stay as they were.
    core::Status Load(core::IStream& stream, const core::SerializerContextFactory& factory,
                      core::TypeRegistry& types, core::SerializableRegistry& serializables);

private:
    core::IAllocator& m_allocator;
    core::HashMap<uint64_t, core::RefPtr<core::ISerializable>> m_sections;
    core::Array<UnknownSection> m_unknown;
    ChangedListener m_onChanged;
};

} // namespace foundation::settings
