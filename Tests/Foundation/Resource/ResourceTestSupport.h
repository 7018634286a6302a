// Helpers shared by the resource tests: product types, a content database over a temporary
// directory with assets created in memory (side data files written where a test reads them), and
// a test factory that counts its calls and binds what a test tells it to.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <atomic>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace resource_test {

using namespace foundation;
using core::Guid;
using core::Object;
using core::RefPtr;
using core::TypeInfo;
using resource::ResourceHandle;
using resource::ResourceManager;
using resource::ResourceState;

// The product the test factory makes: the asset's name and which build of it this is.
class TestProduct : public Object
{
public:
    TestProduct(std::string name_, int build_) : name(std::move(name_)), build(build_) {}
    TypeInfo const* GetType() const override { return &StaticType(); }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = core::MakeTypeInfo<TestProduct>("TestProduct", "tests.resource",
                                                                          &Object::StaticType(), 0);
        return s_record;
    }
    std::string name;
    int build = 0;
};

// A product type of its own (no factory registered for it unless a test adds one).
class OtherProduct final : public Object
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = core::MakeTypeInfo<OtherProduct>("OtherProduct", "tests.resource",
                                                                           &Object::StaticType(), 0);
        return s_record;
    }
};

// What decoding hands to finalisation.
class Decoded final : public Object
{
public:
    explicit Decoded(std::string name_) : name(std::move(name_)) {}
    std::string name;
};

// The record type of the test assets.
class TestRecord final : public core::ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(core::ISerializer&) override {}
    static TypeInfo const& StaticType() noexcept
    {
        static const TypeInfo s_record = core::MakeTypeInfo<TestRecord>("TestRecord", "tests.resource",
                                                                         &core::ISerializable::StaticType(), 0);
        return s_record;
    }
};

inline std::string NameOf(const content::Instance& instance) { return test::Std(instance.Name()); }

inline TestProduct* ProductOf(const RefPtr<ResourceHandle>& handle)
{
    return handle ? core::Cast<TestProduct>(handle->Get()) : nullptr;
}

// A factory that counts its calls. Per asset name it can bind other assets while building (by Guid,
// through the manager or through a Ref, which follows the manager's async-binds switch), fail its
// create, decode or finalize step, and sleep while decoding. Configure it before binding; only the
// counters and the decode path are touched from workers.
class TestFactory final : public resource::IResourceFactory
{
public:
    explicit TestFactory(bool async = false) : m_async(async) {}

    TypeInfo const* ProductType() const override { return &TestProduct::StaticType(); }
    TypeInfo const* CookedType() const override { return &TestRecord::StaticType(); }
    bool SupportsAsync() const override { return m_async; }

    RefPtr<Object> Create(ResourceManager& manager, content::Instance& instance) override
    {
        ++creates;
        const std::string name = NameOf(instance);
        createOrder.push_back(name);
        asyncBindsDuringCreate.push_back(manager.AsyncBindsEnabled());
        BindDependencies(manager, name);
        if (failCreate.count(name))
            return RefPtr<Object>();
        return Make(name);
    }

    RefPtr<Object> DecodeStage(content::Instance& instance) override
    {
        ++decodes;
        const std::string name = NameOf(instance);
        if (decodeSleepMicros > 0)
            ::usleep(decodeSleepMicros);
        if (readSideData)
        {
            core::UniquePtr<core::IStream> stream = instance.ReadData(u8"blob");
            if (!stream || test::ReadAll(*stream) != "data of " + name)
                return RefPtr<Object>();
        }
        if (failDecode.count(name))
            return RefPtr<Object>();
        return core::MakeRef<Decoded>(core::DefaultAllocator(), name);
    }

    RefPtr<Object> FinalizeStage(ResourceManager& manager, RefPtr<Object> decoded) override
    {
        ++finalizes;
        const std::string name = static_cast<Decoded*>(decoded.Get())->name;
        if (finalizeSleepMicros > 0)
            ::usleep(finalizeSleepMicros);
        finalizeOrder.push_back(name);
        BindDependencies(manager, name);
        if (failFinalize.count(name))
            return RefPtr<Object>();
        return Make(name);
    }

    std::map<std::string, std::vector<Guid>> binds;    // bound through manager.Bind
    std::map<std::string, std::vector<Guid>> refBinds; // bound through Ref<TestProduct>::Bind
    std::map<std::string, std::vector<Guid>> asyncBinds; // bound through manager.BindAsync
    std::set<std::string> failCreate;
    std::set<std::string> failDecode;
    std::set<std::string> failFinalize;
    useconds_t decodeSleepMicros = 0;
    useconds_t finalizeSleepMicros = 0;
    bool readSideData = false;

    std::atomic<int> creates{0};
    std::atomic<int> decodes{0};
    std::atomic<int> finalizes{0};
    std::vector<std::string> createOrder;
    std::vector<std::string> finalizeOrder;
    std::vector<bool> asyncBindsDuringCreate;
    std::vector<RefPtr<ResourceHandle>> boundHandles; // what the nested binds returned

private:
    RefPtr<Object> Make(const std::string& name)
    {
        return core::MakeRef<TestProduct>(core::DefaultAllocator(), name, ++m_builds[name]);
    }

    void BindDependencies(ResourceManager& manager, const std::string& name)
    {
        if (auto it = binds.find(name); it != binds.end())
            for (const Guid& guid : it->second)
                boundHandles.push_back(manager.Bind(TestProduct::StaticType(), guid));
        if (auto it = asyncBinds.find(name); it != asyncBinds.end())
            for (const Guid& guid : it->second)
                boundHandles.push_back(manager.BindAsync(TestProduct::StaticType(), guid));
        if (auto it = refBinds.find(name); it != refBinds.end())
            for (const Guid& guid : it->second)
            {
                resource::Ref<TestProduct> ref(guid);
                ref.Bind(manager);
                boundHandles.push_back(ref.Handle());
            }
    }

    bool m_async;
    std::map<std::string, int> m_builds;
};

// A content database over an empty temporary directory; assets are added in memory.
struct World
{
    World()
    {
        RegisterGlobalTypes();
        types.Register(TestRecord::StaticType(), core::kRuntimeTypeDomain);
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Root()), core::DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(core::DefaultAllocator(), *fs, xml::XmlSerializerFactory(),
                                                        u8".xasset", serializables, types);
    }

    // The product records, for ReportLiveProducts.
    static void RegisterGlobalTypes()
    {
        static const bool s_done = [] {
            core::GlobalTypeRegistry().Register(TestProduct::StaticType(), core::kRuntimeTypeDomain);
            return true;
        }();
        (void)s_done;
    }

    static Guid IdOf(uint64_t index) { return Guid(0x5e5e000000004000ull, 0x8000000000000000ull | index); }

    // An asset named `name` with the id IdOf(next index); with `sideData` its "blob" data file holds
    // "data of <name>".
    Guid Add(const std::string& name, bool sideData = false)
    {
        const Guid id = IdOf(++m_next);
        content::Instance* instance = db->RootGroup().CreateInstanceWithId(id, test::View(name),
                                                                          TestRecord::StaticType());
        if (instance && sideData)
            (void)instance->WriteData(u8"blob", test::Bytes("data of " + name), content::StreamEncoding::Data);
        return id;
    }

    test::TempTree tree;
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;

private:
    uint64_t m_next = 0;
};

// Lines the global logger delivers in category "Resource", formatted "[Level] Resource: message".
struct ResourceLog
{
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const std::string& line : recorder.lines)
            if (line.find("] Resource: ") != std::string::npos)
                out.push_back(line.substr(0, line.size() - 1)); // without the line feed
        return out;
    }
    size_t Count(const std::string& part) const
    {
        size_t n = 0;
        for (const std::string& line : Lines())
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // The first line holding `part`, else "".
    std::string Find(const std::string& part) const
    {
        for (const std::string& line : Lines())
            if (line.find(part) != std::string::npos)
                return line;
        return std::string();
    }
    test::LogRecorder recorder;
};

inline std::string Text(const Guid& guid)
{
    char8_t text[Guid::kTextLength + 1];
    guid.ToChars(text);
    return std::string(reinterpret_cast<const char*>(text), Guid::kTextLength);
}

} // namespace resource_test
