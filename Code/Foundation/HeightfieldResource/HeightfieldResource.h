// The heightfield asset: HeightfieldSource, the small record an asset's envelope holds (size,
// world size, height range), with its two side files "heights" (2 x N x N bytes, little-endian
// uint16 samples, row-major) and "holes" (N x N bytes, nonzero = hole); HeightfieldFactory, which
// builds a Heightfield from such an asset for the resource manager, decoding on a job worker; and
// the resource module "heightfield".
//
// Assets come from outside the player (games, mods). A record that does not read, or is of another
// type, gives a null product; a record whose sizes the grid cannot take gives an empty heightfield
// (Heightfield::IsEmpty), which its users treat as no surface. Both name the asset in a Warning of
// category "Heightfield". A side file is sized against what the record asks for before anything
// is allocated for it.
//
// Threads: Create and FinalizeStage on the manager's thread; DecodeStage, BuildFrom and Build on
// any, also concurrently: a factory keeps no state besides its allocator.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::core {
class TypeRegistry;
class SerializableRegistry;
} // namespace foundation::core

namespace foundation::heightfield {

namespace content = foundation::content;
namespace resource = foundation::resource;

// Keys in serialized order: "size" (i32), "worldSize" (object of "x" then "y", f32), "minY" (f32),
// "maxY" (f32). All zero when default-constructed.
class HeightfieldSource final : public core::ISerializable
{
public:
    // The grid sizes Build accepts: 65, 129, 193, ... (N modulo 64 is 1) up to kMaxSize, whose
    // height texture is the largest a GPU of 16384-texel textures takes.
    static constexpr int32_t kMinSize = 65;
    static constexpr int32_t kMaxSize = 8193;

    int32_t size = 0;
    core::Float2 worldSize{};
    float minY = 0.0f;
    float maxY = 0.0f;

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "HeightfieldSource" in "rtti::heightfield", base ISerializable, data version 2.
    static core::TypeInfo const& StaticType() noexcept;

    // What a writer needs: the record of a heightfield, its sample bytes and its hole bytes.
    static void FromHeightfield(const Heightfield& heightfield, HeightfieldSource& out) noexcept;
    static core::Span<const uint8_t> HeightBlob(const Heightfield& heightfield) noexcept;
    static core::Span<const uint8_t> HoleBlob(const Heightfield& heightfield) noexcept;

    // Whether the record describes a grid Build takes (size, world size, height range), whatever
    // the side files hold.
    bool IsBuildable() const noexcept { return Fault(ExpectedHeightBytes(), ExpectedHoleBytes()) == nullptr; }
    // 2 x N x N and N x N for a buildable size, else 0 (computed in 64 bits).
    uint64_t ExpectedHeightBytes() const noexcept;
    uint64_t ExpectedHoleBytes() const noexcept;
    // Why Build would give an empty heightfield for side files of these sizes, or null when it
    // would not.
    const char* Fault(uint64_t heightBytes, uint64_t holeBytes) const noexcept;

    // A new heightfield through `allocator`: the samples copied from `heights` unchanged, the holes
    // applied with SetHoles. Empty when Fault is not null. Null only when the allocator fails.
    core::RefPtr<Heightfield> Build(core::Span<const uint8_t> heights, core::Span<const uint8_t> holes,
                                    core::IAllocator& allocator) const;
};

class HeightfieldFactory final : public resource::IResourceFactory
{
public:
    explicit HeightfieldFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &Heightfield::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &HeightfieldSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    // Hands the decoded heightfield back unchanged: there is no main-thread work.
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager, core::RefPtr<core::Object> decoded) override;

    // Reads the record (null for none or another type), then "heights" and "holes" (a file that is
    // missing, short, or not the size the record asks for stays empty), and builds.
    core::RefPtr<core::Object> BuildFrom(content::Instance& instance) const;

private:
    core::IAllocator& m_allocator;
};

// Heightfield and HeightfieldSource in the type registry (run-time domain), then HeightfieldSource's
// creator in the serializable registry; once per process, into the global registries.
void RegisterHeightfieldResourceTypes();
// The same calls in the same order into the registries given, on every call (the registries keep one
// entry per type).
void RegisterHeightfieldResourceTypes(core::TypeRegistry& types, core::SerializableRegistry& serializables);

inline constexpr resource::ResourceFactoryDesc kHeightfieldResourceFactories[] = {
    resource::FactoryWithAllocator<Heightfield, HeightfieldSource, HeightfieldFactory>(),
};

inline constexpr resource::ResourceModule kHeightfieldResourceModule = {
    u8"heightfield", &RegisterHeightfieldResourceTypes, kHeightfieldResourceFactories,
    sizeof(kHeightfieldResourceFactories) / sizeof(kHeightfieldResourceFactories[0])};

} // namespace foundation::heightfield
