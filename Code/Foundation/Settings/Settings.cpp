#include "Foundation/Settings/Settings.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/SystemUtils.h"

#include <utility>

namespace foundation::settings {

using namespace core;

namespace {

constexpr uint32_t kBinaryFormatVersion = 2;

String TextOf(const char* text) { return String(reinterpret_cast<const char8_t*>(text)); }
const char* CText(const String& text) { return reinterpret_cast<const char*>(text.CStr()); }

// The framing around one section's content, shared by registered and preserved sections.
template <typename Body>
void WriteSection(Serializer& s, String typeNamespace, String typeName, Body&& body)
{
    s.BeginObject();
    s.Key("typeNamespace");
    s.Text(typeNamespace);
    s.Key("typeName");
    s.Text(typeName);
    s.BeginFramedRegion();
    body();
    s.EndFramedRegion();
    s.EndObject();
}

} // namespace

Settings::Settings(IAllocator& allocator)
    : m_allocator(allocator), m_sections(allocator), m_unknown(allocator), m_onChanged()
{
}

void Settings::OnChanged(ChangedListener listener) { m_onChanged = std::move(listener); }

Status Settings::Save(IStream& stream, const SerializerContextFactory& factory) const
{
    UniquePtr<SerializerContext> context = factory(stream, SerializeMode::Write);
    if (!context || !context->GetSerializer())
        return Status(ErrorCode::Internal);
    Serializer& s = *context->GetSerializer();

    if (!s.IsSelfDescribing())
    {
        uint32_t version = kBinaryFormatVersion;
        s.Key("formatVersion");
        s.Scalar(&version, ScalarKind::U32);
    }
    uint32_t count = static_cast<uint32_t>(m_sections.Size() + m_unknown.Size());
    s.Key("sections");
    s.BeginArray(count);
    for (const auto& entry : m_sections)
    {
        ISerializable& object = *entry.value;
        TypeInfo const& type = *object.GetType();
        WriteSection(s, TextOf(type.ns), TextOf(type.name), [&] { SerializeVersionedPayload(s, type, object); });
    }
    for (const UnknownSection& unknown : m_unknown)
    {
        WriteSection(s, unknown.typeNamespace, unknown.typeName, [&] {
            Array<uint8_t> bytes(unknown.bytes); // the contract takes a mutable array in both modes
            s.RawRemainder(bytes);
        });
    }
    s.EndArray();

    if (!s.IsOk())
        return Status(s.GetStatus());
    return context->Flush(stream);
}

Status Settings::Load(IStream& stream, const SerializerContextFactory& factory, TypeRegistry& types,
                      SerializableRegistry& serializables)
{
    UniquePtr<SerializerContext> context = factory(stream, SerializeMode::Read);
    if (!context || !context->GetSerializer())
        return Status(ErrorCode::Internal);
    Serializer& s = *context->GetSerializer();

    if (!s.IsSelfDescribing())
    {
        uint32_t version = 0;
        s.Key("formatVersion");
        s.Scalar(&version, ScalarKind::U32);
        if (!s.IsOk() || version != kBinaryFormatVersion)
            return Status(ErrorCode::NotSupported);
    }

    // Everything read is staged and takes effect only once the whole document has read: a load
    // that fails halfway must not leave a mixture, nor drop the preserved sections the next save
    // would then lose.
    struct ReadSection
    {
        uint64_t id;
        RefPtr<ISerializable> object;
    };
    Array<ReadSection> read(m_allocator);
    Array<UnknownSection> unknown(m_allocator);
    uint32_t count = 0;
    s.Key("sections");
    s.BeginArray(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        String typeNamespace(m_allocator);
        String typeName(m_allocator);
        s.BeginObject();
        s.Key("typeNamespace");
        s.Text(typeNamespace);
        s.Key("typeName");
        s.Text(typeName);
        if (!s.IsOk())
            return Status(s.GetStatus());

        // The registry looks names up as C strings: a NUL inside would find the type named by what
        // precedes it ("SaveValues\0Ghost" as SaveValues). Such a section is no registered one.
        TypeInfo const* type = detail::HasEmbeddedNul(typeNamespace) || detail::HasEmbeddedNul(typeName)
                                   ? nullptr
                                   : types.FindByName(CText(typeNamespace), CText(typeName));
        RefPtr<ISerializable> object = type ? serializables.Create(type->id) : RefPtr<ISerializable>();

        s.BeginFramedRegion();
        if (object)
        {
            SerializeVersionedPayload(s, *type, *object);
            // A payload that failed (a version this build cannot read, a damaged value) holds
            // defaults or half its values; it must not take the place of a good section.
            if (s.IsOk())
                read.PushBack(ReadSection{type->id, std::move(object)});
        }
        else
        {
            Array<uint8_t> bytes(m_allocator);
            if (s.RawRemainder(bytes))
            {
                Logf(LogLevel::Warning, u8"Settings", u8"preserving unknown settings section '{}::{}'",
                     typeNamespace.GetView(), typeName.GetView());
                unknown.PushBack(UnknownSection{std::move(typeNamespace), std::move(typeName), std::move(bytes)});
            }
            else
            {
                Logf(LogLevel::Warning, u8"Settings",
                     u8"dropping unknown settings section '{}::{}' (backend cannot preserve it)",
                     typeNamespace.GetView(), typeName.GetView());
            }
        }
        s.EndFramedRegion();
        s.EndObject();
        if (!s.IsOk())
            return Status(s.GetStatus());
    }
    s.EndArray();
    if (!s.IsOk())
        return Status(s.GetStatus());

    for (ReadSection& section : read)
        m_sections.InsertOrAssign(section.id, std::move(section.object));
    m_unknown = std::move(unknown);
    return Status();
}

} // namespace foundation::settings
