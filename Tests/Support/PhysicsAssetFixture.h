// A content database over an empty temporary directory with the physics resource types and
// factories, and the resource manager over it; shared by the physics resource and component tests.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/PhysicsResource/PhysicsResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test {

namespace core = foundation::core;
namespace content = foundation::content;
namespace fp = foundation::physics;
namespace res = foundation::resource;

// A content database over an empty temporary directory, with the physics types and factories;
// its records in XML, as the editor's sources, or in the binary form the player reads cooked.
struct PhysicsAssets
{
    explicit PhysicsAssets(bool binary = false)
    {
        fp::RegisterPhysicsResource();
        for (const core::TypeInfo* type : {&fp::CollisionShapeSource::StaticType(), &fp::PhysicalMaterialSource::StaticType()})
            types.Register(*type, core::kRuntimeTypeDomain);
        core::RegisterSerializable<fp::CollisionShapeSource>(serializables);
        core::RegisterSerializable<fp::PhysicalMaterialSource>(serializables);
        fs = std::make_unique<foundation::vfs::NativeFileSystem>(View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(
            core::DefaultAllocator(), *fs,
            binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory(),
            binary ? u8".rasset" : u8".xasset", serializables, types);
        manager = std::make_unique<res::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        manager->AddFactory(&shapes);
        manager->AddFactory(&materials);
    }

    content::Instance* Add(const std::string& name, core::ISerializable& record, uint64_t index)
    {
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(core::Guid(0x9999, index), View(name),
                                                                          *record.GetType());
        EXPECT_NE(instance, nullptr);
        if (instance)
        {
            EXPECT_TRUE(instance->WriteObject(record).IsOk());
        }
        return instance;
    }

    TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<foundation::vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    fp::CollisionShapeFactory shapes;
    fp::PhysicalMaterialFactory materials;
    std::unique_ptr<res::ResourceManager> manager;
};

inline fp::CollisionShapeSource ShapeRecord()
{
    fp::CollisionShapeSource source;
    source.convex = true;
    const core::Float3 points[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_TRUE(fp::WriteCookedHull(core::Span<const core::Float3>(points, 4), source.shapeBlob).IsOk());
    for (int i = 0; i < 10; ++i)
        source.outline.PushBack(float(i));
    return source;
}

} // namespace test
