#pragma once

// The UI's resource types: UIDocument (a markup text) and UITheme (a style-sheet text and named
// icons), each its own cooked record, and the resource modules "ui" (documents, themes, vector
// images) and "fonts" (cooked fonts, made by FontFactory, Foundation/FontsResource/FontFactory.h).
// Vector images cannot be built by this build yet: their factory descriptions make no factory (see
// Engine/Render/PendingProduct.h).
//
// Threads: registration and Create on the main thread; the objects are read-only once built.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace engine::ui {

namespace core = foundation::core;
namespace resource = foundation::resource;

class UIDocument final : public core::ISerializable
{
public:
    UIDocument() = default;
    explicit UIDocument(core::StringView markup) : m_markup(markup) {}

    core::StringView Markup() const noexcept { return core::StringView(m_markup.Data(), m_markup.Size()); }
    void SetMarkup(core::StringView markup) { m_markup = core::String(markup); }

    // Key "markup".
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "UIDocument" in "rtti::ui", base ISerializable (an Object).
    static core::TypeInfo const& StaticType() noexcept;

private:
    core::String m_markup;
};

class UITheme final : public core::ISerializable
{
public:
    struct Icon
    {
        core::String id;
        core::String text;
    };

    core::StringView StyleSheet() const noexcept { return core::StringView(m_styleSheet.Data(), m_styleSheet.Size()); }
    void SetStyleSheet(core::StringView text) { m_styleSheet = core::String(text); }
    // A later icon with an id already present replaces its text.
    void SetIcon(core::StringView id, core::StringView text);
    // The icon's text, or null.
    const core::String* FindIcon(core::StringView id) const noexcept;
    uint64_t IconCount() const noexcept { return m_icons.Size(); }

    // Keys "styleSheet", then "icons": an array of objects {"id", "text"}.
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "UITheme" in "rtti::ui", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;

private:
    core::String m_styleSheet;
    core::Array<Icon> m_icons;
};

// Reads the asset's record; null unless it is a T.
template <typename T>
class UIRecordFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &T::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &T::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, foundation::content::Instance& instance) override;
};

// Types in the run-time domain of the global type registry, with their serializable factories.
void RegisterUIResourceTypes();

extern const resource::ResourceModule kUIResourceModule;   // "ui", 3 factory descriptions
extern const resource::ResourceModule kFontResourceModule; // "fonts", 1

} // namespace engine::ui
