/*
 * Stores the UI's text records through a serializer and turns them into the products that running
 * code holds. Each factory reads its record with ReadSource, allocates an empty product on its own
 * allocator and then copies or moves the text across, returning null when either step fails. The
 * theme record is the one with a list, so its read checks the stored count before sizing anything.
 * Documents also draw revision numbers from one process-wide counter. RegisterUIResource makes the
 * types and the record makers known to the global registries.
 */
#include "Foundation/UiResource/UIResource.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/AssetRecord.h"

#include <atomic>
#include <cstring>

namespace foundation::ui {

namespace {

constexpr core::StringView kCategory = u8"UI";

// Each icon is an object of two texts, and a text takes at least its 32-bit length wherever the
// input can tell its size.
constexpr uint64_t kLeastIconBytes = 2 * sizeof(uint32_t);

// Sizes are compared first, so memcmp never reads past the shorter text. Two empty texts are equal
// without calling memcmp, which must not be given a null pointer even for a length of zero.
bool SameBytes(const core::String& a, core::StringView b) noexcept
{
    return a.Size() == b.Size() && (b.Size() == 0 || std::memcmp(a.Data(), b.Data(), b.Size()) == 0);
}

// The asset's source when it reads and is a Source (or derives from one); a failed read was
// reported by ReadAssetRecord, another type is not.
template <typename Source>
core::RefPtr<Source> ReadSource(const content::Instance& instance)
{
    core::RefPtr<core::ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    // The cast gives null for a record of another type, and the callers test for that. The result
    // is wrapped while `object` still holds the record, so the record is never without an owner in
    // between.
    return core::RefPtr<Source>(core::Cast<Source>(object.Get()));
}

} // namespace

core::TypeInfo const& UIDocumentSource::StaticType() noexcept
{
    // Built on the first call and kept for the whole run, so each call returns the same address.
    // The other StaticType functions here work the same way.
    static const core::TypeInfo s_type =
        core::MakeTypeInfo<UIDocumentSource>("UIDocumentSource", "rtti::ui", &core::ISerializable::StaticType(), 0);
    return s_type;
}

core::TypeInfo const& UIThemeSource::StaticType() noexcept
{
    static const core::TypeInfo s_type =
        core::MakeTypeInfo<UIThemeSource>("UIThemeSource", "rtti::ui", &core::ISerializable::StaticType(), 2);
    return s_type;
}

core::TypeInfo const& UIVectorImageSource::StaticType() noexcept
{
    static const core::TypeInfo s_type = core::MakeTypeInfo<UIVectorImageSource>(
        "UIVectorImageSource", "rtti::ui", &core::ISerializable::StaticType(), 0);
    return s_type;
}

namespace {
// Shared by every document, so a revision names one text of one document.
std::atomic<uint64_t> s_documentRevisions{0};
// fetch_add returns the value before the addition, so the first document gets 0 + 1 = 1 and 0
// stays free. Relaxed order is enough, because only the uniqueness of the number matters and no
// other data is published through it.
uint64_t NextDocumentRevision() noexcept { return s_documentRevisions.fetch_add(1, std::memory_order_relaxed) + 1; }
} // namespace

UIDocument::UIDocument() noexcept : m_revision(NextDocumentRevision()) {}

void UIDocument::SetMarkup(core::StringView text)
{
    // The new string is complete before the old one is replaced, so `text` may be a view into the
    // current markup. Assigning `markup` directly would leave the revision as it was.
    markup = core::String(text);
    m_revision = NextDocumentRevision();
}

core::TypeInfo const& UIDocument::StaticType() noexcept
{
    static const core::TypeInfo s_type =
        core::MakeTypeInfo<UIDocument>("UIDocument", "rtti::ui", &core::Object::StaticType(), 0);
    return s_type;
}

core::TypeInfo const& UITheme::StaticType() noexcept
{
    static const core::TypeInfo s_type =
        core::MakeTypeInfo<UITheme>("UITheme", "rtti::ui", &core::Object::StaticType(), 0);
    return s_type;
}

core::TypeInfo const& UIVectorImage::StaticType() noexcept
{
    static const core::TypeInfo s_type =
        core::MakeTypeInfo<UIVectorImage>("UIVectorImage", "rtti::ui", &core::Object::StaticType(), 0);
    return s_type;
}

void UIDocumentSource::Serialize(core::ISerializer& s)
{
    // One function serves reading and writing, so the key and the order of calls are the stored
    // format; changing them affects records already written.
    s.Key("markup");
    s.Text(markup);
}

void UIVectorImageSource::Serialize(core::ISerializer& s)
{
    s.Key("svg");
    s.Text(svg);
}

void UIThemeSource::Serialize(core::ISerializer& s)
{
    const bool reading = s.Mode() == core::SerializeMode::Read;
    s.Key("stylesheet");
    s.Text(stylesheet);
    s.Key("icons");
    // When writing, this is the number of icons to store. When reading, BeginArray replaces it
    // with the stored count.
    uint32_t count = static_cast<uint32_t>(icons.Size());
    s.BeginArray(count);
    if (reading)
    {
        icons.Clear();
        // The count is a claim of the input: it sizes the list only once the input could hold
        // that many icons and the count is one a theme may have.
        const int64_t left = s.RemainingBytes();
        // A negative `left` means the input cannot tell its size, and then only the icon limit
        // applies. Otherwise each icon needs at least 8 bytes: a count of 1000 passes with 8000
        // bytes left and fails with 7999.
        if (count > kMaxThemeIcons || (left >= 0 && uint64_t(count) * kLeastIconBytes > uint64_t(left)))
        {
            s.FailPayload(core::ErrorCode::OutOfRange);
            // With a count of 0 the resize below succeeds trivially and the loop is skipped, yet
            // control still reaches EndArray to close the array.
            count = 0;
        }
        icons.Resize(count);
        // A list shorter than asked for means the allocation failed. Without this check the loop
        // would index past its end.
        if (icons.Size() != count)
        {
            s.FailPayload(core::ErrorCode::OutOfMemory);
            count = 0;
        }
    }
    // Stops at the first failed icon instead of working through the rest of a broken payload.
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        s.BeginObject();
        s.Key("id");
        s.Text(icons[i].id);
        s.Key("svg");
        s.Text(icons[i].svg);
        s.EndObject();
    }
    s.EndArray();
    // What a failed read left behind is no theme's icons.
    if (reading && !s.IsPayloadOk())
        icons.Clear();
}

const core::String* UITheme::FindIcon(core::StringView id) const noexcept
{
    // A linear scan in stored order. Repeated ids are not rejected when reading, so a later icon
    // with the same id is never found.
    for (const UIThemeIcon& icon : icons)
        if (SameBytes(icon.id, id))
            return &icon.svg;
    return nullptr;
}

core::RefPtr<core::Object> UIDocumentFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    const core::RefPtr<UIDocumentSource> source = ReadSource<UIDocumentSource>(instance);
    if (!source)
        return core::RefPtr<core::Object>();
    core::RefPtr<UIDocument> product = core::MakeRef<UIDocument>(m_allocator);
    if (!product)
        return core::RefPtr<core::Object>();
    // Set directly instead of through SetMarkup: nobody has seen this product yet, so the revision
    // from its constructor is still good.
    product->markup = source->markup;
    return core::RefPtr<core::Object>(product);
}

core::RefPtr<core::Object> UIThemeFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    const core::RefPtr<UIThemeSource> source = ReadSource<UIThemeSource>(instance);
    if (!source)
        return core::RefPtr<core::Object>();
    core::RefPtr<UITheme> product = core::MakeRef<UITheme>(m_allocator);
    if (!product)
        return core::RefPtr<core::Object>();
    product->stylesheet = source->stylesheet;
    // The cast is a move, which spares copying up to 65536 pairs of texts. It comes after the
    // allocation check, so a failed allocation leaves the record whole; afterwards the record is
    // cleared and cannot supply a second theme.
    product->icons = static_cast<core::Array<UIThemeIcon>&&>(source->icons);
    source->icons.Clear();
    return core::RefPtr<core::Object>(product);
}

core::RefPtr<core::Object> UIVectorImageFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    const core::RefPtr<UIVectorImageSource> source = ReadSource<UIVectorImageSource>(instance);
    if (!source)
        return core::RefPtr<core::Object>();
    core::RefPtr<UIVectorImage> product = core::MakeRef<UIVectorImage>(m_allocator);
    if (!product)
        return core::RefPtr<core::Object>();
    // Moved for the same reason as a theme's icons, and the record is left with an empty text.
    product->svg = static_cast<core::String&&>(source->svg);
    source->svg.Clear();
    return core::RefPtr<core::Object>(product);
}

void RegisterUIResource()
{
    // Both registries replace or ignore a repeated id, so a second call changes nothing.
    core::TypeRegistry& types = core::GlobalTypeRegistry();
    for (core::TypeInfo const* type : {&UIDocumentSource::StaticType(), &UIThemeSource::StaticType(),
                                       &UIVectorImageSource::StaticType(), &UIDocument::StaticType(),
                                       &UITheme::StaticType(), &UIVectorImage::StaticType()})
        types.Register(*type, core::kRuntimeTypeDomain);
    core::SerializableRegistry& serializables = core::GlobalSerializableRegistry();
    // Only the sources get makers, since they are what is read from storage; products come from
    // the factories.
    core::RegisterSerializable<UIDocumentSource>(serializables);
    core::RegisterSerializable<UIThemeSource>(serializables);
    core::RegisterSerializable<UIVectorImageSource>(serializables);
}

} // namespace foundation::ui
