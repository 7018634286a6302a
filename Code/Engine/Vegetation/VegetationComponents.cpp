/*
 * Turns vegetation layers into the ScatterLayer rules that scattering works from, and builds the
 * reflection records of the placement enumeration, both layer types and the component. Each
 * conversion fills the shared rules through FillScatterLayer and then sets the five placement
 * fields itself. The layer records are built in a similar way: ReflectLayerBase adds the shared
 * properties, then the layer type adds its own, if it has some. Every registration function sits
 * behind its own once-flag, and none of them calls another.
 */
#include "Engine/Vegetation/VegetationComponents.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace engine::vegetation {

namespace {

constexpr char kVegetationNs[] = "rtti::engine::vegetation";
// VegetationPlacement is declared in foundation::vegetation, so its record goes under that
// namespace and not under the engine's.
constexpr char kPlacementNs[] = "rtti::foundation::vegetation";

core::String Text(const char8_t* text)
{
    return core::String(text);
}

using B = VegetationLayerBase;

// One shared field as a property of the layer type T, through the base's accessors.
template <auto Field, typename T>
core::TypeBuilder<T>& Shared(core::TypeBuilder<T>& builder, const char* name)
{
    // Each Field makes its own getter and setter pair at compile time. The getter returns a const
    // reference, so reading a list such as the materials makes no copy in the accessor. The
    // returned builder lets the caller chain PropAttribute onto the property just added.
    return builder.template AccessorProperty<&B::template ReflectedField<Field>, &B::template SetReflectedField<Field>>(
        name);
}

} // namespace

// Name, mesh, materials, visible and the collision values are not carried over; code that needs
// them must read them from the layer. Values are copied without range checks. A shared rule added
// to both structs must also be copied here, or the scatter layer keeps its own default and the
// edited value has no effect.
void VegetationLayerBase::FillScatterLayer(ScatterLayer& out) const
{
    out.scaleRange = scaleRange;
    out.maxSlopeDegrees = maxSlopeDegrees;
    out.heightRange = heightRange;
    out.alignToNormal = alignToNormal;
    out.fadeStart = fadeStart;
    out.fadeEnd = fadeEnd;
    out.castShadows = castShadows;
    out.maxInstancesPerChunk = maxInstancesPerChunk;
}

// The source fields are copied whatever the placement is: a layer set to Splat still carries its
// maskPlane, and one set to Uniform carries both its splat layer and its plane. The reader of the
// result has to pick the fields that its placement uses.
ScatterLayer ProceduralVegetationLayer::ToScatterLayer() const
{
    ScatterLayer out;
    FillScatterLayer(out);
    out.placement = placement;
    out.splatLayer = splatLayer;
    out.splatThreshold = splatThreshold;
    out.maskPlane = maskPlane;
    out.density = density;
    return out;
}

ScatterLayer PropVegetationLayer::ToScatterLayer() const
{
    // The placed transforms are not part of the result, so the caller takes them from the layer's
    // instances. The fixed values below are written out so that they do not depend on
    // ScatterLayer's defaults. Density counts instances per square metre, so 0 asks for no grown
    // ones.
    ScatterLayer out;
    FillScatterLayer(out);
    out.placement = VegetationPlacement::Uniform;
    out.splatLayer = 0;
    out.splatThreshold = 0.25f;
    out.maskPlane = 0;
    out.density = 0.0f;
    return out;
}

// Properties are added in the order of the struct's fields. A PropAttribute call belongs to the
// property added just before it in the same chain, so a new property must not be put between an
// existing one and its attributes.
template <typename T>
void ReflectLayerBase(core::TypeBuilder<T>& builder)
{
    Shared<&B::name>(builder, "name")
        .PropAttribute("description", Text(u8"The layer's label in the list."));
    Shared<&B::mesh>(builder, "mesh")
        .PropAttribute("description", Text(u8"The instanced mesh: a grass card, a tuft, a rock."));
    Shared<&B::materials>(builder, "materials")
        .PropAttribute("description", Text(u8"One per mesh slot, as on a mesh: one covers the whole mesh."));
    Shared<&B::scaleRange>(builder, "scaleRange")
        .PropAttribute("displayName", Text(u8"Scale Range"));
    Shared<&B::maxSlopeDegrees>(builder, "maxSlopeDegrees")
        .PropAttribute("displayName", Text(u8"Max Slope"))
        .PropAttribute("description", Text(u8"Degrees from flat above which nothing grows or stands."));
    // The default window of a million metres either way in practice leaves height open. As it is
    // local to the terrain, raising the terrain entity raises the window with it.
    Shared<&B::heightRange>(builder, "heightRange")
        .PropAttribute("displayName", Text(u8"Height Range"))
        .PropAttribute("description", Text(u8"Terrain-local Y window the layer lives in."));
    Shared<&B::alignToNormal>(builder, "alignToNormal")
        .PropAttribute("displayName", Text(u8"Align To Normal"));
    // With the defaults, density is full up to 40 metres and gone past 80. The setter does not
    // compare the two distances, so either can be edited first.
    Shared<&B::fadeStart>(builder, "fadeStart")
        .PropAttribute("displayName", Text(u8"Fade Start"))
        .PropAttribute("description", Text(u8"Metres from the camera: full density inside."));
    Shared<&B::fadeEnd>(builder, "fadeEnd")
        .PropAttribute("displayName", Text(u8"Fade End"))
        .PropAttribute("description", Text(u8"Metres from the camera: nothing beyond."));
    Shared<&B::castShadows>(builder, "castShadows")
        .PropAttribute("displayName", Text(u8"Cast Shadows"))
        .PropAttribute("description", Text(u8"Off for grass (the single most expensive thing a grass layer can do); "
                                           u8"on for rocks and props."));
    // For scale: if the quads are one metre wide, a chunk covers 64 x 64 = 4096 square metres. The
    // default density of 2 then asks for 8192 instances on fully covered ground, twice the default
    // limit of 4096, so a higher density there needs a higher limit too.
    Shared<&B::maxInstancesPerChunk>(builder, "maxInstancesPerChunk")
        .PropAttribute("displayName", Text(u8"Max Per Chunk"))
        .PropAttribute("description", Text(u8"Instances one 64 x 64 quad terrain chunk holds; a chunk that fills "
                                           u8"stops placing and logs once."));
    Shared<&B::visible>(builder, "visible");
    // A radius of 0.3 on an instance scaled by 1.2 gives a trunk of 0.36 metres. The default is 0,
    // so a layer has no trunks until this is set.
    Shared<&B::collisionRadius>(builder, "collisionRadius")
        .PropAttribute("displayName", Text(u8"Collision Radius"))
        .PropAttribute("description", Text(u8"A solid trunk this radius round (metres, scaled with each instance); "
                                           u8"0 is scenery only."));
    Shared<&B::collisionHeight>(builder, "collisionHeight")
        .PropAttribute("displayName", Text(u8"Collision Height"))
        .PropAttribute("description", Text(u8"The trunk's height from its foot to its top (metres, scaled with each "
                                           u8"instance)."));
    Shared<&B::collisionGroup>(builder, "collisionGroup")
        .PropAttribute("displayName", Text(u8"Collision Group"))
        .PropAttribute("description", Text(u8"The physics collision group of the trunks (0 to 31): the scene's group "
                                           u8"matrix decides what they stop, and a query finds them by it."));
}

// The template's body is in this source file and the header only declares it, so these two
// instantiations are what other source files link against. A further layer type that is reflected
// from elsewhere needs its own line here.
template void ReflectLayerBase<ProceduralVegetationLayer>(core::TypeBuilder<ProceduralVegetationLayer>&);
template void ReflectLayerBase<PropVegetationLayer>(core::TypeBuilder<PropVegetationLayer>&);

void RttiRegisterEnum_VegetationPlacement()
{
    // Callers that arrive while another thread is building wait in call_once until it is done, so
    // each returns with the record in place.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::EnumBuilder<VegetationPlacement>("VegetationPlacement", kPlacementNs)
            .Value("Uniform", VegetationPlacement::Uniform)
            .Value("Splat", VegetationPlacement::Splat)
            .Value("Mask", VegetationPlacement::Mask)
            .Value("SplatTimesMask", VegetationPlacement::SplatTimesMask)
            .Build();
    });
}

void RttiRegisterValue_ProceduralVegetationLayer()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using L = ProceduralVegetationLayer;
        // The builder is a named variable because ReflectLayerBase takes it by non-const
        // reference, which a temporary cannot bind to.
        core::TypeBuilder<L> builder("ProceduralVegetationLayer", kVegetationNs);
        builder.Attribute("displayName", Text(u8"Procedural Layer"));
        ReflectLayerBase(builder);
        // These five are members of the layer type itself, so plain member pointers work and the
        // base accessors are not needed. They follow the fifteen shared properties, which makes
        // twenty.
        builder.Property<&L::placement>("placement")
            .PropAttribute("description",
                           Text(u8"Where it grows: everywhere (Uniform), where a terrain splat layer is painted "
                                u8"(Splat), where a plane of the component's mask is painted (Mask - the default; "
                                u8"paint it with Paint Vegetation), or both (SplatTimesMask)."))
            .Property<&L::splatLayer>("splatLayer")
            .PropAttribute("displayName", Text(u8"Splat Layer"))
            .PropAttribute("description", Text(u8"Splat placement: the terrain palette index to follow."))
            .Property<&L::splatThreshold>("splatThreshold")
            .PropAttribute("displayName", Text(u8"Splat Threshold"))
            .PropAttribute("description",
                           Text(u8"Splat placement: the painted share (0..1) below which nothing grows."))
            .Property<&L::maskPlane>("maskPlane")
            .PropAttribute("displayName", Text(u8"Mask Plane"))
            .PropAttribute("description", Text(u8"Mask placement: the plane of the component's mask this layer "
                                               u8"follows (the Paint Vegetation brush paints it)."))
            .Property<&L::density>("density")
            .PropAttribute("description", Text(u8"Instances per square metre."));
        // Building comes last, once the properties are all added. The static keeps the built data
        // alive for the rest of the process, after the local builder is gone.
        static const core::TypeData s_type = builder.BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_PropVegetationLayer()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::TypeBuilder<PropVegetationLayer> builder("PropVegetationLayer", kVegetationNs);
        builder.Attribute("displayName", Text(u8"Prop Layer"));
        // Nothing is added after the shared properties, so code that walks this record sees the
        // layer's rules but not its placed transforms; copying a layer property by property would
        // lose them.
        ReflectLayerBase(builder);
        static const core::TypeData s_type = builder.BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_TerrainVegetationComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using C = TerrainVegetationComponent;
        // The two version constants put the current and the oldest readable data version into the
        // record. The serializer's layout follows the version, so a change to the stored layout
        // goes together with a new kVegetationDataVersion. The component has no base part, so its
        // four properties are chained directly on a temporary builder.
        static const core::TypeData s_type =
            core::TypeBuilder<C>("TerrainVegetationComponent", kVegetationNs, nullptr, kVegetationDataVersion,
                                 kVegetationOldestDataVersion)
                .Attribute("displayName", Text(u8"Terrain Vegetation"))
                .Attribute("category", Text(u8"Terrain"))
                .Property<&C::proceduralLayers>("proceduralLayers")
                .PropAttribute("displayName", Text(u8"Procedural Layers"))
                .PropAttribute("description", Text(u8"Layers the scatter grows from a source: grass from a splat "
                                                   u8"layer, flowers from a painted mask plane. Each slot edits below "
                                                   u8"the list."))
                .Property<&C::propLayers>("propLayers")
                .PropAttribute("displayName", Text(u8"Prop Layers"))
                .PropAttribute("description", Text(u8"Layers of placed props: rocks, stumps. Paint them with the Paint "
                                                   u8"Props brush; each slot edits its rules below the list."))
                .Property<&C::mask>("mask")
                .PropAttribute("description", Text(u8"The painted vegetation mask (one density plane per procedural "
                                                   u8"layer that uses Mask placement); paint it with the Paint "
                                                   u8"Vegetation brush."))
                .Property<&C::visible>("visible")
                .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::vegetation
