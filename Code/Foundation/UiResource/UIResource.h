// The UI's three loadable kinds of content, each a stored source record, the product running code
// holds and the factory that turns one into the other: a UI document (markup for the markup
// loader), a UI theme (a style-sheet text and named SVG icons) and a vector image (one SVG text).
// Also the registration of the six types and the resource module "ui" the game UI installs.
//
// The products are plain holders of text: nothing here parses markup, style sheets or SVG. A
// source is outside input: a stored icon count is checked against what the input can still hold
// and against kMaxThemeIcons before the list is sized; a source that fails to read gives a null
// product and one Warning (category "UI") naming the asset. A stored object of another type gives
// a null product silently.
//
// Ownership: each object owns its strings and icons. Factories keep the allocator they were made
// with and make their products on it. Threads: registration once at start-up; Create on the
// thread that binds the asset (there is no asynchronous stage); products never change after Create,
// except a document that tools edit through SetMarkup on the main thread.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::ui {

// One named icon of a theme: style sheets ask for it by `id`.
struct UIThemeIcon
{
    core::String id;
    core::String svg;
};

// A theme holds at most this many icons; a stored count above it fails the read.
inline constexpr uint32_t kMaxThemeIcons = 65536;

// Key "markup". "UIDocumentSource" in "rtti::ui", base ISerializable, data version 0.
class UIDocumentSource : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    core::String markup;
};

// Key "stylesheet", then "icons": an array of objects {"id", "svg"}. Reading replaces the icons
// with exactly the stored ones. "UIThemeSource" in "rtti::ui", base ISerializable, data version 2.
class UIThemeSource : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    core::String stylesheet;
    core::Array<UIThemeIcon> icons;
};

// Key "svg". "UIVectorImageSource" in "rtti::ui", base ISerializable, data version 0.
class UIVectorImageSource : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    core::String svg;
};

// "UIDocument" in "rtti::ui", base Object, data version 0. An empty markup builds nothing.
// Views built from a document remember its revision beside its address: edit the markup of a
// document that may be in use through SetMarkup, so they are rebuilt.
class UIDocument : public core::Object
{
public:
    UIDocument() noexcept;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // Replaces the markup and takes a new revision.
    void SetMarkup(core::StringView text);
    // Never 0 and unique in the process: taken at construction and by every SetMarkup, so neither
    // an edited document nor a new one at a freed one's address looks like what was built.
    uint64_t Revision() const noexcept { return m_revision; }

    core::String markup;

private:
    uint64_t m_revision;
};

// "UITheme" in "rtti::ui", base Object, data version 0.
class UITheme : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    // The svg text of the first icon whose id equals `id` byte for byte (an empty id finds an
    // empty id), or null. Valid while the theme lives and its icons are unchanged.
    const core::String* FindIcon(core::StringView id) const noexcept;

    core::String stylesheet;
    core::Array<UIThemeIcon> icons;
};

// "UIVectorImage" in "rtti::ui", base Object, data version 0.
class UIVectorImage : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept;

    core::String svg;
};

// The markup is copied from the source.
class UIDocumentFactory final : public resource::IResourceFactory
{
public:
    explicit UIDocumentFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &UIDocument::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &UIDocumentSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// The style sheet is copied; the icons are taken over from the source.
class UIThemeFactory final : public resource::IResourceFactory
{
public:
    explicit UIThemeFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &UITheme::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &UIThemeSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// The svg text is taken over from the source.
class UIVectorImageFactory final : public resource::IResourceFactory
{
public:
    explicit UIVectorImageFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &UIVectorImage::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &UIVectorImageSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    core::IAllocator& m_allocator;
};

// The six records under kRuntimeTypeDomain, and a maker of each empty source (default allocator)
// in the global serializable registry. Repeating it adds nothing.
void RegisterUIResource();

inline constexpr resource::ResourceFactoryDesc kUIResourceFactories[] = {
    resource::FactoryWithAllocator<UIDocument, UIDocumentSource, UIDocumentFactory>(),
    resource::FactoryWithAllocator<UITheme, UIThemeSource, UIThemeFactory>(),
    resource::FactoryWithAllocator<UIVectorImage, UIVectorImageSource, UIVectorImageFactory>(),
};

inline constexpr resource::ResourceModule kUIResourceModule = {
    u8"ui", &RegisterUIResource, kUIResourceFactories,
    sizeof(kUIResourceFactories) / sizeof(kUIResourceFactories[0])};

} // namespace foundation::ui
