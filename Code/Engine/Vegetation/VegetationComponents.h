// Vegetation on a terrain entity: the layers a TerrainVegetationComponent holds and their
// reflection, which names, labels and describes every field for tools and scripts.
//
// A procedural layer grows a mesh by rule (everywhere, where a splat layer or a plane of the
// component's mask is painted, or where both are); a prop layer carries hand-placed transforms.
// Both share VegetationLayerBase. Layers and the component are plain values: the component owns
// its two lists, each layer its name, materials and (props) transforms; copies share the bound
// handles of their references. Nothing bounds the values: the scatter and the colliders do, on use.
//
// The scene record of the component (data version 4, oldest readable 1) is VegetationRecords.cpp.
// Stored counts are outside input and checked before anything is reserved for them (kMax*).
//
// Threads: registration is once per process and safe from any thread; the rest on the main thread.
#pragma once

#include "Foundation/VegetationResource/VegetationResource.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Vegetation/ScatterLayer.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace engine::vegetation {

namespace core = foundation::core;

using foundation::geometry::StaticMesh;
using foundation::materials::Material;
using foundation::resource::Ref;
using foundation::vegetation::ScatterLayer;
using foundation::vegetation::VegetationMask;
using foundation::vegetation::VegetationPlacement;

// Caps on the stored counts of one record: beyond one the record fails with InvalidArgument and
// the list being read stays empty.
inline constexpr uint32_t kMaxLayersPerList = 256;
inline constexpr uint32_t kMaxMaterialsPerLayer = 64;
inline constexpr uint32_t kMaxPropInstances = 65536;

// The record's data versions: what the writer writes and the oldest the reader understands.
inline constexpr uint32_t kVegetationDataVersion = 4;
inline constexpr uint32_t kVegetationOldestDataVersion = 1;

struct VegetationLayerBase
{
    core::String name;
    Ref<StaticMesh> mesh;
    // One per sub-mesh slot; a single entry covers the whole mesh.
    core::Array<Ref<Material>> materials;
    core::Float2 scaleRange{0.8f, 1.2f};               // x lower, y upper instance scale
    float maxSlopeDegrees = 35.0f;                      // from flat; steeper ground grows nothing
    core::Float2 heightRange{-1000000.0f, 1000000.0f}; // terrain-local Y window, metres
    bool alignToNormal = false;
    float fadeStart = 40.0f; // metres from the camera: full density inside
    float fadeEnd = 80.0f;   // metres: nothing beyond
    bool castShadows = false;
    uint32_t maxInstancesPerChunk = 4096;
    bool visible = true;
    // A solid upright trunk round each instance, scaled with it; radius 0 is scenery only.
    float collisionRadius = 0.0f;
    float collisionHeight = 0.0f;
    uint8_t collisionGroup = 0; // 0 to 31 by meaning, stored as given

    // Copies the rules both kinds share into `out`; placement, splat, mask and density stay.
    void FillScatterLayer(ScatterLayer& out) const;

    // The reflection's way to a shared field of either layer type: a member of this struct is not
    // a member pointer of the derived record, a member function of it applies to both.
    template <auto Field>
    const auto& ReflectedField() const noexcept
    {
        return this->*Field;
    }
    template <auto Field>
    void SetReflectedField(const std::remove_cvref_t<decltype(std::declval<VegetationLayerBase&>().*Field)>& value)
    {
        this->*Field = value;
    }
};

struct ProceduralVegetationLayer : VegetationLayerBase
{
    VegetationPlacement placement = VegetationPlacement::Mask;
    uint32_t splatLayer = 0;      // terrain palette index, for the splat placements
    float splatThreshold = 0.25f; // painted share (0 to 1) below which nothing grows
    uint32_t maskPlane = 0;       // plane of the component's mask, for the mask placements
    float density = 2.0f;         // instances per square metre

    ScatterLayer ToScatterLayer() const;
};

struct PropVegetationLayer : VegetationLayerBase
{
    // One per placed prop, in the terrain entity's local space. Stored, not reflected.
    core::Array<core::Float4x4> instances;

    // The shared rules with Uniform placement, splat layer 0, threshold 0.25, plane 0, density 0:
    // props stand where they were put.
    ScatterLayer ToScatterLayer() const;
};

using ProceduralVegetationLayerArray = core::Array<ProceduralVegetationLayer>;
using PropVegetationLayerArray = core::Array<PropVegetationLayer>;

struct TerrainVegetationComponent
{
    ProceduralVegetationLayerArray proceduralLayers;
    PropVegetationLayerArray propLayers;
    // One density plane per procedural layer with a mask placement.
    Ref<VegetationMask> mask;
    bool visible = true;
};

// Adds the fifteen shared properties, with their attributes, to the builder of the layer type T.
// The layer types call it right after their type attribute; VegetationLayerBase has no record.
template <typename T>
void ReflectLayerBase(core::TypeBuilder<T>& builder);

// Each builds its record once (its own once-flag) and installs it as the type's record.
void RttiRegisterEnum_VegetationPlacement();
void RttiRegisterValue_ProceduralVegetationLayer();
void RttiRegisterValue_PropVegetationLayer();
void RttiRegisterValue_TerrainVegetationComponent();

// --- the scene record (VegetationRecords.cpp) ------------------------------------------------------

// Both directions; the layout follows ISerializer::Version() of the open payload (0: current).
// A version newer than this reader reads nothing: its layout is unknown, so the component keeps
// what it held and the payload's NotSupported failure stands.
void Serialize(core::ISerializer& s, TerrainVegetationComponent& component);
void SerializeLayerBase(core::ISerializer& s, VegetationLayerBase& layer);
void Serialize(core::ISerializer& s, ProceduralVegetationLayerArray& layers);
void Serialize(core::ISerializer& s, PropVegetationLayerArray& layers);
void Serialize(core::ISerializer& s, core::Array<Ref<Material>>& materials);
// Each transform an inner array of its 16 values, row by row. Reading zero-fills a matrix, takes
// the first min(count, 16) values and passes over the rest.
void Serialize(core::ISerializer& s, core::Array<core::Float4x4>& transforms);
// The single "material" key of versions 1 and 2: a nil Guid leaves the list empty.
void ReadSingleMaterial(core::ISerializer& s, VegetationLayerBase& layer);

namespace legacy {

inline constexpr uint8_t kPlacementScatteredV1 = 3;

// A layer of version-1 data, read only: one list held both kinds, told apart by placement.
struct VegetationLayerV1 : VegetationLayerBase
{
    uint8_t placement = kPlacementScatteredV1;
    uint32_t splatLayer = 0;
    float splatThreshold = 0.25f;
    uint32_t maskPlane = 0;
    float density = 2.0f;
    core::Array<core::Float4x4> instances;
};

void Serialize(core::ISerializer& s, VegetationLayerV1& layer);
// Placement 3 becomes a prop layer with its transforms, anything else a procedural layer with the
// placement byte unchanged (its transforms are dropped); each list keeps the stored order.
void SplitLayers(core::Array<VegetationLayerV1>& layers, TerrainVegetationComponent& component);

} // namespace legacy

void Serialize(core::ISerializer& s, core::Array<legacy::VegetationLayerV1>& layers);

} // namespace engine::vegetation
