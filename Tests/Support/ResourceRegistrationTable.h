// Table checks for a resource module's type registration and module record: a registration function
// run twice into fresh type and serializable registries that record each new entry in one ordered
// list; every type record against its row (name, namespace, base, data version, id, domain,
// whether it has a creator); and each factory description's getters and create function on a
// counting allocator and on one that always fails.
#pragma once

#include "Foundation/Core/Containers/Hash.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace test {

struct RegisteredTypeRow
{
    const foundation::core::TypeInfo* type;
    const char* name;
    const char* ns;
    const foundation::core::TypeInfo* base;
    uint32_t dataVersion;
    bool creator;
};

// One step a registration function takes: a type record, or a creator for a source type.
struct RegistrationCall
{
    bool creator;
    const foundation::core::TypeInfo* type;
    bool operator==(const RegistrationCall& other) const { return creator == other.creator && type == other.type; }
};

inline void PrintTo(const RegistrationCall& call, std::ostream* out)
{
    *out << (call.creator ? "creator " : "type ") << (call.type ? call.type->name : "?");
}

// FNV-1a 64 of namespace, "::" and name.
inline uint64_t TypeIdOf(const char* ns, const char* name)
{
    const std::string text = std::string(ns) + "::" + name;
    return foundation::core::Fnv1a64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Fresh registries whose observers append to `calls` in arrival order; only new entries arrive.
struct RecordingRegistries
{
    RecordingRegistries()
    {
        types.SetRegistrationObserver(
            [](void* self, uint64_t id) { static_cast<RecordingRegistries*>(self)->ids.emplace_back(false, id); }, this);
        serializables.SetRegistrationObserver(
            [](void* self, uint64_t id) { static_cast<RecordingRegistries*>(self)->ids.emplace_back(true, id); }, this);
    }
    ~RecordingRegistries()
    {
        types.SetRegistrationObserver(nullptr, nullptr);
        serializables.SetRegistrationObserver(nullptr, nullptr);
    }
    // The recorded steps with their records (looked up once registration is over).
    std::vector<RegistrationCall> Calls() const
    {
        std::vector<RegistrationCall> out;
        for (const auto& [creator, id] : ids)
            out.push_back({creator, types.FindById(id)});
        return out;
    }

    foundation::core::TypeRegistry types;
    foundation::core::SerializableRegistry serializables;
    std::vector<std::pair<bool, uint64_t>> ids;
};

using RegisterInto = void (*)(foundation::core::TypeRegistry&, foundation::core::SerializableRegistry&);

// Runs `registerInto` twice and checks the steps of the first run, that the second adds nothing,
// and every row. A creator must make a new object of its own type, held by one reference.
inline void ExpectRegistration(RegisterInto registerInto, const std::vector<RegisteredTypeRow>& rows,
                               const std::vector<RegistrationCall>& expectedCalls)
{
    namespace core = foundation::core;
    RecordingRegistries registries;
    registerInto(registries.types, registries.serializables);
    EXPECT_EQ(registries.Calls(), expectedCalls);
    registerInto(registries.types, registries.serializables);
    EXPECT_EQ(registries.Calls(), expectedCalls) << "a second run must leave one entry per type";
    EXPECT_EQ(registries.types.Count(), rows.size());
    for (const RegisteredTypeRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.type, nullptr);
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->ns, row.ns);
        EXPECT_EQ(row.type->base, row.base);
        EXPECT_EQ(row.type->dataVersion, row.dataVersion);
        EXPECT_EQ(row.type->id, TypeIdOf(row.ns, row.name));
        EXPECT_EQ(registries.types.FindByName(row.ns, row.name), row.type);
        EXPECT_EQ(registries.types.DomainOf(row.type->id), core::kRuntimeTypeDomain);
        EXPECT_EQ(registries.serializables.Contains(row.type->id), row.creator);
        if (!row.creator)
        {
            EXPECT_FALSE(registries.serializables.Create(row.type->id));
            continue;
        }
        const core::RefPtr<core::ISerializable> first = registries.serializables.Create(row.type->id);
        const core::RefPtr<core::ISerializable> second = registries.serializables.Create(row.type->id);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.Get(), second.Get());
        EXPECT_EQ(first->GetType(), row.type);
        EXPECT_EQ(first->RefCount(), 1);
    }
}

// Counts what it hands out and gets back, or fails every allocation.
class CountingAllocator final : public foundation::core::IAllocator
{
public:
    explicit CountingAllocator(bool fail = false) : m_fail(fail) {}
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        ++allocations;
        return m_fail ? nullptr : foundation::core::DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override
    {
        if (!ptr)
            return;
        ++frees;
        foundation::core::DefaultAllocator().Free(ptr);
    }
    uint64_t allocations = 0;
    uint64_t frees = 0;

private:
    bool m_fail;
};

struct ExpectedFactory
{
    const foundation::core::TypeInfo* product;
    const foundation::core::TypeInfo* source;
    // Whether a factory is of the class the row names.
    bool (*isClass)(const foundation::resource::IResourceFactory*);
};

template <typename Factory>
bool IsFactoryClass(const foundation::resource::IResourceFactory* factory)
{
    return dynamic_cast<const Factory*>(factory) != nullptr;
}

// The record's name, registration function and factory descriptions in order; each description
// makes its factory on the allocator it is given and hands that allocator back with it.
inline void ExpectModuleRecord(const foundation::resource::ResourceModule& module, const char* name,
                               void (*registerTypes)(), const std::vector<ExpectedFactory>& factories)
{
    namespace core = foundation::core;
    namespace resource = foundation::resource;
    SCOPED_TRACE(name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(module.name.Data()), module.name.Size()), name);
    EXPECT_EQ(module.registerTypes, registerTypes);
    ASSERT_EQ(module.factoryCount, factories.size());
    resource::NoResourceServices services;
    for (size_t i = 0; i < factories.size(); ++i)
    {
        SCOPED_TRACE(factories[i].product->name);
        const resource::ResourceFactoryDesc& desc = module.factories[i];
        ASSERT_TRUE(desc.productType && desc.cookedType && desc.create);
        EXPECT_EQ(desc.productType(), factories[i].product);
        EXPECT_EQ(desc.cookedType(), factories[i].source);
        EXPECT_EQ(desc.serviceType, nullptr);
        EXPECT_EQ(desc.alsoCooked, nullptr);
        CountingAllocator counting;
        {
            core::UniquePtr<resource::IResourceFactory> factory = desc.create(counting, services);
            ASSERT_TRUE(factory);
            EXPECT_EQ(factory.Allocator(), &counting);
            EXPECT_EQ(counting.allocations, 1u);
            EXPECT_TRUE(factories[i].isClass(factory.Get()));
            EXPECT_EQ(factory->ProductType(), factories[i].product);
            EXPECT_EQ(factory->CookedType(), factories[i].source);
        }
        EXPECT_EQ(counting.frees, 1u);
        CountingAllocator failing(true);
        EXPECT_FALSE(desc.create(failing, services));
        EXPECT_EQ(failing.allocations, 1u);
    }
}

} // namespace test
