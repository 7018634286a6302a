#include "Engine/Ui/UIResources.h"

#include "Engine/Render/PendingProduct.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

#include <cstring>
#include <mutex>

namespace engine::ui {

namespace {

bool SameText(const core::String& a, core::StringView b) noexcept
{
    return a.Size() == b.Size() && (b.Size() == 0 || std::memcmp(a.Data(), b.Data(), b.Size()) == 0);
}

constexpr char kUiNs[] = "rtti::ui";
constexpr char kVectorImage[] = "VectorImage";
constexpr char kVectorImageSource[] = "VectorImageSource";
template <typename T>
core::RefPtr<core::Object> ReadRecord(foundation::content::Instance& instance)
{
    core::RefPtr<core::ISerializable> object = instance.ReadObject();
    if (!object || !core::Cast<T>(object.Get()))
        return core::RefPtr<core::Object>();
    return core::RefPtr<core::Object>(object);
}

constexpr resource::ResourceFactoryDesc kUIFactories[] = {
    resource::FactoryByDefault<UIDocument, UIDocument, UIRecordFactory<UIDocument>>(),
    resource::FactoryByDefault<UITheme, UITheme, UIRecordFactory<UITheme>>(),
    engine::render::PendingFactory<kVectorImage, kVectorImageSource, kUiNs>(),
};
constexpr resource::ResourceFactoryDesc kFontFactories[] = {foundation::fonts::kFontFactory};

} // namespace

template <typename T>
core::RefPtr<core::Object> UIRecordFactory<T>::Create(resource::ResourceManager&, foundation::content::Instance& instance)
{
    return ReadRecord<T>(instance);
}

template class UIRecordFactory<UIDocument>;
template class UIRecordFactory<UITheme>;

void UIDocument::Serialize(core::ISerializer& s)
{
    s.Key("markup");
    s.Text(m_markup);
}

core::TypeInfo const& UIDocument::StaticType() noexcept
{
    static const core::TypeInfo s_record =
        core::MakeTypeInfo<UIDocument>("UIDocument", "rtti::ui", &core::ISerializable::StaticType(), 0);
    return s_record;
}

void UITheme::SetIcon(core::StringView id, core::StringView text)
{
    for (Icon& icon : m_icons)
        if (SameText(icon.id, id))
        {
            icon.text = core::String(text);
            return;
        }
    m_icons.PushBack(Icon{core::String(id), core::String(text)});
}

const core::String* UITheme::FindIcon(core::StringView id) const noexcept
{
    for (const Icon& icon : m_icons)
        if (SameText(icon.id, id))
            return &icon.text;
    return nullptr;
}

void UITheme::Serialize(core::ISerializer& s)
{
    s.Key("styleSheet");
    s.Text(m_styleSheet);
    s.Key("icons");
    uint32_t count = static_cast<uint32_t>(m_icons.Size());
    s.BeginArray(count);
    // The count of a record being read comes from outside: the array grows with what is actually
    // there, never by the stated count up front.
    if (s.Mode() == core::SerializeMode::Read)
        m_icons.Clear();
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        Icon read;
        Icon& icon = s.Mode() == core::SerializeMode::Read ? read : m_icons[i];
        s.BeginObject();
        s.Key("id");
        s.Text(icon.id);
        s.Key("text");
        s.Text(icon.text);
        s.EndObject();
        if (s.Mode() == core::SerializeMode::Read)
            m_icons.PushBack(static_cast<Icon&&>(read));
    }
    s.EndArray();
}

core::TypeInfo const& UITheme::StaticType() noexcept
{
    static const core::TypeInfo s_record =
        core::MakeTypeInfo<UITheme>("UITheme", "rtti::ui", &core::ISerializable::StaticType(), 0);
    return s_record;
}

void RegisterUIResourceTypes()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(UIDocument::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(UITheme::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalSerializableRegistry().Register(UIDocument::StaticType().id, [] {
            return core::RefPtr<core::ISerializable>(core::MakeRef<UIDocument>(core::DefaultAllocator()));
        });
        core::GlobalSerializableRegistry().Register(UITheme::StaticType().id, [] {
            return core::RefPtr<core::ISerializable>(core::MakeRef<UITheme>(core::DefaultAllocator()));
        });
    });
}

const resource::ResourceModule kUIResourceModule{u8"ui", &RegisterUIResourceTypes, kUIFactories, 3};
const resource::ResourceModule kFontResourceModule{u8"fonts", &foundation::fonts::RegisterFontResource, kFontFactories, 1};

} // namespace engine::ui
