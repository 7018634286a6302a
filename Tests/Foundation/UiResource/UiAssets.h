// UI resource assets in memory, for the UI resource tests, the ui_resource fuzz target and its
// seed writer: a content database over memory files in either encoding (".rasset" binary,
// ".xasset" XML) with the UI resource types registered, sources written as assets, raw envelope
// bytes stored as assets, and a product built from an asset by the module's own factories.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Support/MemoryFileSystem.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace test {

namespace ui = foundation::ui;
namespace content = foundation::content;
namespace resource = foundation::resource;

struct UiAssets
{
    explicit UiAssets(bool binary_) : binary(binary_)
    {
        ui::RegisterUIResource();
        db = std::make_unique<content::ContentDatabase>(
            core::DefaultAllocator(), fs,
            binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory(),
            binary ? u8".rasset" : u8".xasset", core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
        for (const resource::ResourceFactoryDesc& desc : ui::kUIResourceModule.Factories())
            factories.PushBack(desc.create(core::DefaultAllocator(), resource::NoResourceServices()));
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        for (auto& factory : factories)
            manager->AddFactory(factory.Get());
    }

    // A new asset holding `source`; null when its envelope cannot be written.
    content::Instance* Add(const std::string& name, core::ISerializable& source)
    {
        const core::StringView view(reinterpret_cast<const char8_t*>(name.data()), name.size());
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(core::Guid(0x5151, ++next), view, *source.GetType());
        if (!instance || !instance->WriteObject(source).IsOk())
            return nullptr;
        return instance;
    }
    // An asset of `type` whose envelope file holds `bytes` as they are.
    content::Instance* AddRaw(const core::TypeInfo& type, const uint8_t* bytes, size_t size)
    {
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(core::Guid(0x5151, ++next), u8"raw", type);
        if (instance)
            EnvelopeOf(*instance).assign(bytes, bytes + size);
        return instance;
    }
    std::vector<uint8_t>& EnvelopeOf(const content::Instance& instance)
    {
        return fs.files[MemoryFileSystem::Key(instance.EnvelopePath().GetView())];
    }
    // What the module's factory for `productType` builds from the asset: the product, or null.
    core::RefPtr<core::Object> Build(const core::TypeInfo& productType, content::Instance& instance)
    {
        for (auto& factory : factories)
            if (factory->ProductType() == &productType)
                return factory->Create(*manager, instance);
        return core::RefPtr<core::Object>();
    }

    bool binary;
    MemoryFileSystem fs;
    std::unique_ptr<content::ContentDatabase> db;
    core::Array<core::UniquePtr<resource::IResourceFactory>> factories;
    std::unique_ptr<resource::ResourceManager> manager;
    uint64_t next = 0;
};

} // namespace test
