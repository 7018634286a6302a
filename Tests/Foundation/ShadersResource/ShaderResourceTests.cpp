// Shader assets loaded through a resource manager: the factory registers the asset's texts with a
// shader system that compiles them with the real compiler library.
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersResource/ShaderResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace foundation;
using shaders::ShaderFlags;
using shaders::ShaderResource;
using shaders::ShaderSource;
using shaders::ShaderStage;

namespace {

// A record of another type, for the factory to refuse.
class OtherRecord final : public core::ISerializable
{
public:
    // Both accessors hand out the same static TypeInfo, so an instance and its class report one
    // address.
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // The record carries no data: its type alone sets it apart from a ShaderSource.
    void Serialize(core::ISerializer&) override {}
    static core::TypeInfo const& StaticType() noexcept
    {
        // Built on the first call and kept until the program ends. It must be static because the
        // returned reference points into it.
        static const core::TypeData s_type =
            core::TypeBuilder<OtherRecord>("OtherRecord", "tests.shaders", core::ISerializable::StaticType()).Build();
        return s_type.info;
    }
};

// The vertex text only has to compile. Nothing in these tests draws with it.
const char* const kVertex = "float4 main(uint id : SV_VertexID) : SV_Position { return float4(0, 0, 0, 1); }\n";
const char* const kPixelRed = "float4 main() : SV_Target0 { return float4(1, 0, 0, 1); }\n";
const char* const kPixelGreen = "float4 main() : SV_Target0 { return float4(0, 1, 0, 1); }\n";

// Shared by the sink and the tests, since Sink ignores its user pointer. Assets clears it on
// construction, so errors from one test are not counted in the next.
std::vector<std::string> g_errors;
// Keeps errors and drops other messages. The text is copied into a std::string, so the caller's
// buffer need not outlive the call.
bool Sink(void*, bool isError, const char* text)
{
    if (isError)
        g_errors.emplace_back(text);
    return true;
}

// A content database over a temporary directory, a resource manager with the shader factory, and
// a shader system on the null device with the real compiler.
struct Assets
{
    // Each step feeds the next: the registries are filled before the database is made over them,
    // the manager takes the database, the system takes the compiler and the factory takes the
    // system.
    Assets()
    {
        shaders::RegisterShaderResourceTypes();
        // Both record types go into both registries, so the wrong-payload test can create and
        // write an OtherRecord just as Add does a ShaderSource.
        types.Register(ShaderSource::StaticType(), core::kRuntimeTypeDomain);
        types.Register(OtherRecord::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<ShaderSource>(serializables);
        core::RegisterSerializable<OtherRecord>(serializables);
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *db, nullptr);
        shaders::CompilerDesc desc;
        desc.libraryPath = core::StringView(reinterpret_cast<const char8_t*>(SHADER_COMPILER_LIBRARY));
        EXPECT_EQ(shaders::createCompiler(desc, compiler, core::DefaultAllocator()), 0);
        system = std::make_unique<shaders::ShaderSystem>(*compiler, device);
        factory = std::make_unique<shaders::ShaderFactory>(core::DefaultAllocator(), *system);
        // The manager gets a plain pointer, and the unique_ptr member stays the owner. The factory
        // therefore has to outlive the manager, which the destructor sees to.
        manager->AddFactory(factory.get());
        // The list is emptied before the sink goes in, so it holds only what is logged after
        // setup.
        g_errors.clear();
        rhi::SetLogSink(&Sink, nullptr);
    }
    ~Assets()
    {
        // The sink comes off first, so teardown messages do not reach g_errors.
        rhi::SetLogSink(nullptr, nullptr);
        // The manager goes while the factory it points to is still alive, and the system goes
        // before the compiler it was built on.
        manager.reset();
        system.reset();
        // Released through Destroy and not by a smart pointer. The pointer is still null if
        // creation never filled it.
        if (compiler)
            compiler->Destroy();
    }

    // Writes an asset without loading it; Load does that. The asset argument names the instance,
    // while name is what the shader system registers, so two assets such as tint_a and tint_b can
    // both register "tint".
    core::Guid Add(const std::string& asset, const std::string& name, const std::string& vertex,
                   const std::string& pixel)
    {
        // The counter is raised before use, so the first asset gets low half 1 and the second 2.
        // The hand-made id in the last test has a different high half and cannot collide.
        const core::Guid id(0x5a5a000000000001ull, ++next);
        content::Instance* instance =
            db->RootGroup().CreateInstanceWithId(id, test::View(asset), ShaderSource::StaticType());
        EXPECT_NE(instance, nullptr);
        ShaderSource source;
        source.name = core::String(test::View(name));
        source.vertexSource = core::String(test::View(vertex));
        source.fragmentSource = core::String(test::View(pixel));
        EXPECT_TRUE(instance->WriteObject(source).IsOk());
        return id;
    }

    // Binds the id as a ShaderResource and returns a non-owning pointer. The handle is kept in
    // handles, so use the pointer only until that list is cleared. An empty handle gives null.
    ShaderResource* Load(const core::Guid& id)
    {
        handles.push_back(manager->Bind(ShaderResource::StaticType(), id));
        return handles.back() ? core::Cast<ShaderResource>(handles.back()->Get()) : nullptr;
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the file system and database that work in it.
    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
    std::unique_ptr<resource::ResourceManager> manager;
    rhi::null::NullDevice device{core::DefaultAllocator()};
    shaders::Compiler* compiler = nullptr;
    std::unique_ptr<shaders::ShaderSystem> system;
    std::unique_ptr<shaders::ShaderFactory> factory;
    std::vector<core::RefPtr<resource::ResourceHandle>> handles;
    uint64_t next = 0;
};

} // namespace

TEST(ShaderSource, SerializesItsThreeTextsUnderTheirKeys)
{
    ShaderSource fresh;
    EXPECT_TRUE(fresh.name.IsEmpty() && fresh.vertexSource.IsEmpty() && fresh.fragmentSource.IsEmpty());
    EXPECT_EQ(test::Std(core::StringView(reinterpret_cast<const char8_t*>(ShaderSource::StaticType().name))),
              "ShaderSource");
    ShaderSource written;
    written.name = core::String(u8"water");
    written.vertexSource = core::String(u8"vs text");
    written.fragmentSource = core::String(u8"ps text");
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The inner scope ends the writer before the stream is read back.
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        written.Serialize(writer);
        ASSERT_TRUE(writer.IsOk());
    }
    // Writing leaves the position at the end, so without the rewind the reader would find no data.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    ShaderSource read;
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    read.Serialize(reader);
    ASSERT_TRUE(reader.IsOk());
    EXPECT_EQ(test::Std(read.name), "water");
    EXPECT_EQ(test::Std(read.vertexSource), "vs text");
    EXPECT_EQ(test::Std(read.fragmentSource), "ps text");
}

TEST(ShaderFactory, LoadingAnAssetRegistersItsTextsAndAnotherLoadReplacesThem)
{
    Assets assets;
    EXPECT_EQ(assets.factory->ProductType(), &ShaderResource::StaticType());
    EXPECT_EQ(assets.factory->CookedType(), &ShaderSource::StaticType());
    const core::Guid first = assets.Add("tint_a", "tint", kVertex, kPixelRed);
    ShaderResource* resource = assets.Load(first);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(test::Std(resource->Name()), "tint");
    EXPECT_EQ(resource->Version(), 1u);
    rhi::ShaderModule* red = resource->GetVariant(ShaderStage::Pixel, ShaderFlags::None);
    ASSERT_NE(red, nullptr);
    EXPECT_NE(resource->GetVariant(ShaderStage::Vertex, ShaderFlags::None), nullptr);
    // Registered texts keep the requested flags: two flag sets, two modules.
    EXPECT_NE(resource->GetVariant(ShaderStage::Pixel, ShaderFlags::Skinned), red);
    // Three requests made three variants: Pixel with None, Vertex with None, and Pixel with
    // Skinned.
    EXPECT_EQ(assets.system->VariantCount(), 3u);

    // A second asset of the same name: its texts win, every earlier variant goes, the version rises.
    const core::Guid second = assets.Add("tint_b", "tint", kVertex, kPixelGreen);
    ShaderResource* again = assets.Load(second);
    ASSERT_NE(again, nullptr);
    // The count falls from 3 to 0 on loading alone, as variants are made only when asked for. Do
    // not use red after this.
    EXPECT_EQ(assets.system->VariantCount(), 0u);
    // The older resource also reports 2: the version belongs to the shader name, which both
    // resources share.
    EXPECT_EQ(resource->Version(), 2u);
    EXPECT_EQ(again->Version(), 2u);
    EXPECT_NE(again->GetVariant(ShaderStage::Pixel, ShaderFlags::None), nullptr);
    EXPECT_TRUE(g_errors.empty());

    // Releasing the resources leaves the texts registered.
    assets.handles.clear();
    EXPECT_TRUE(assets.manager->Flush(first));
    EXPECT_TRUE(assets.manager->Flush(second));
    // Asked of the system by name, because the resource pointers are no longer held.
    EXPECT_NE(assets.system->GetVariant(u8"tint", ShaderStage::Vertex, ShaderFlags::None), nullptr);
}

TEST(ShaderFactory, EmptyTextsOtherStagesWrongPayloadsAndUninitialisedResources)
{
    Assets assets;
    // An empty vertex text is registered; its variant fails to compile with the compiler's words.
    ShaderResource* resource = assets.Load(assets.Add("hollow", "hollow", "", kPixelRed));
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->GetVariant(ShaderStage::Vertex, ShaderFlags::None), nullptr);
    // ASSERT, because the next line reads the first element.
    ASSERT_EQ(g_errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the compiler's own words open.
    EXPECT_EQ(g_errors[0].rfind("Shader variant compile failed: ", 0), 0u) << g_errors[0];
    EXPECT_NE(resource->GetVariant(ShaderStage::Pixel, ShaderFlags::None), nullptr);
    // No registered compute text, no provider: the request falls through to nothing.
    EXPECT_EQ(resource->GetVariant(ShaderStage::Compute, ShaderFlags::None), nullptr);
    // Still one error: a missing compute text gives null without logging, unlike the failed
    // compile above.
    EXPECT_EQ(g_errors.size(), 1u);

    // A payload of another type gives no resource and registers nothing.
    const core::Guid other(0x5a5a000000000002ull, 1);
    // Made by hand because Add writes only ShaderSource payloads.
    content::Instance* instance =
        assets.db->RootGroup().CreateInstanceWithId(other, u8"other", OtherRecord::StaticType());
    ASSERT_NE(instance, nullptr);
    OtherRecord record;
    ASSERT_TRUE(instance->WriteObject(record).IsOk());
    // The factory is called directly, so the null is its own answer and not the manager's.
    EXPECT_EQ(assets.factory->Create(*assets.manager, *instance).Get(), nullptr);
    // Version 0 means the name was never registered; the first registration gives 1.
    EXPECT_EQ(assets.system->Version(u8"other"), 0u);

    // An asset whose payload cannot be read at all.
    const core::Guid broken = assets.Add("broken", "broken", kVertex, kPixelRed);
    // Truncation replaces the whole file. The temporary stream closes at the end of this
    // statement, so the text is on disk before Create reads it.
    std::ofstream(assets.tree.Path("broken.xasset"), std::ios::trunc) << "not an envelope";
    EXPECT_EQ(assets.factory->Create(*assets.manager, *assets.db->GetInstance(broken)).Get(), nullptr);
    EXPECT_EQ(assets.system->Version(u8"broken"), 0u);

    // Built without the factory, so no shader system stands behind it. It must still answer with
    // zero, null and an empty name.
    ShaderResource bare;
    EXPECT_EQ(bare.Version(), 0u);
    EXPECT_EQ(bare.GetVariant(ShaderStage::Pixel, ShaderFlags::None), nullptr);
    EXPECT_TRUE(bare.Name().IsEmpty());
}
