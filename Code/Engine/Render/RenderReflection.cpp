// The reflection records of the render types: what scripts, tools and the serializer know of them
// (names, properties with their editing hints, enumerators, data versions, the static "of").
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <mutex>

namespace engine::render {

namespace {

constexpr char kRenderReflectionNs[] = "rtti::engine::render";

core::String Text(const char8_t* text) { return core::String(text); }

// Editing hint of a number: minimum, maximum, step, 0.
core::Float4 Range(float minimum, float maximum, float step) { return core::Float4{minimum, maximum, step, 0.0f}; }

// The static "of" of a component type: the entity's component as a reference found anew at each
// use; empty when the entity has no scene or the scene holds no such component.
template <typename T>
core::Variant ComponentOfEntity(foundation::script::Entity entity)
{
    core::Variant found = foundation::script::ComponentOf<T>(entity);
    const core::TypeInfo* type = found.Type();
    if (!type || type->id != core::TypeOf<T>().id)
        return core::Variant();
    return found;
}

// The type attributes and the "of" method every render component starts with.
template <typename T>
core::TypeBuilder<T> ComponentBuilder(const char* name, const char8_t* displayName, uint32_t dataVersion)
{
    core::TypeBuilder<T> builder(name, kRenderReflectionNs, nullptr, dataVersion);
    builder.Attribute("displayName", Text(displayName)).Attribute("category", Text(u8"Rendering"));
    builder.template Method<&ComponentOfEntity<T>>("of");
    return builder;
}

} // namespace

// --- enumerations --------------------------------------------------------------------------------

void RttiRegisterEnum_LightType()
{
    static const bool s_once = core::EnumBuilder<LightType>("LightType", kRenderReflectionNs)
                                   .Value("Directional", LightType::Directional)
                                   .Value("Point", LightType::Point)
                                   .Value("Spot", LightType::Spot)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_CameraProjection()
{
    static const bool s_once = core::EnumBuilder<CameraProjection>("CameraProjection", kRenderReflectionNs)
                                   .Value("Perspective", CameraProjection::Perspective)
                                   .Value("Orthographic", CameraProjection::Orthographic)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_SpriteOrientation()
{
    static const bool s_once = core::EnumBuilder<SpriteOrientation>("SpriteOrientation", kRenderReflectionNs)
                                   .Value("CameraFacing", SpriteOrientation::CameraFacing)
                                   .Value("CameraFacingY", SpriteOrientation::CameraFacingY)
                                   .Value("WorldAligned", SpriteOrientation::WorldAligned)
                                   .Build();
    (void)s_once;
}

void RttiRegisterEnum_ShadowUpdateMode()
{
    static const bool s_once = core::EnumBuilder<ShadowUpdateMode>("ShadowUpdateMode", kRenderReflectionNs)
                                   .Value("Realtime", ShadowUpdateMode::Realtime)
                                   .Value("Static", ShadowUpdateMode::Static)
                                   .Build();
    (void)s_once;
}

// The renderer's type, published among the scene-rendering types.
void RttiRegisterEnum_ProbeUpdateMode()
{
    static const bool s_once = core::EnumBuilder<ProbeUpdateMode>("ProbeUpdateMode", kRenderReflectionNs)
                                   .Value("Static", ProbeUpdateMode::Static)
                                   .Value("Realtime", ProbeUpdateMode::Realtime)
                                   .Value("Manual", ProbeUpdateMode::Manual)
                                   .Build();
    (void)s_once;
}

// --- components ----------------------------------------------------------------------------------

void RttiRegisterValue_MeshComponent()
{
    using M = MeshComponent;
    static const core::TypeData s_type =
        ComponentBuilder<M>("MeshComponent", u8"Mesh", 5)
            .Property<&M::mesh>("mesh")
            .Property<&M::color>("color")
            .Property<&M::visible>("visible")
            .Property<&M::fade>("fade")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("description",
                           Text(u8"Fades the mesh out with a dither, 0 = solid, 1 = gone (a cutaway). Its shadow "
                                u8"stays whole."))
            .Property<&M::lodBias>("lodBias")
            .PropAttribute("displayName", Text(u8"LOD Bias"))
            .PropAttribute("description",
                           Text(u8"Positive selects coarser LODs sooner (each unit halves the effective screen "
                                u8"coverage); negative holds detail longer."))
            .Property<&M::forceLod>("forceLod")
            .PropAttribute("displayName", Text(u8"Force LOD"))
            .PropAttribute("description", Text(u8"Pin one LOD level (0 = finest). -1 = automatic selection."))
            .Nested<&M::materials>("materials")
            .PropAttribute("description",
                           Text(u8"Material slots, indexed by the mesh's submesh material index. Slot 0 also covers "
                                u8"single-material meshes and any submesh whose index has no slot."))
            .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_InstancedMeshComponent()
{
    using M = InstancedMeshComponent;
    static const core::TypeData s_type = ComponentBuilder<M>("InstancedMeshComponent", u8"Instanced Mesh", 0)
                                             .Property<&M::mesh>("mesh")
                                             .Property<&M::material>("material")
                                             .Property<&M::color>("color")
                                             .Property<&M::visible>("visible")
                                             .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_CameraComponent()
{
    using C = CameraComponent;
    static const core::TypeData s_type =
        ComponentBuilder<C>("CameraComponent", u8"Camera", 2)
            .Property<&C::projection>("projection")
            .Property<&C::fovYRadians>("fovYRadians")
            .PropAttribute("displayName", Text(u8"Field Of View"))
            .PropAttribute("description", Text(u8"Vertical field of view (radians)"))
            .PropAttribute("range", Range(0.1f, 3.04f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"projection=0"))
            .Property<&C::aspect>("aspect")
            .Property<&C::nearZ>("nearZ")
            .Property<&C::farZ>("farZ")
            .Property<&C::clearColor>("clearColor")
            .Property<&C::primary>("primary")
            .Property<&C::orthoHeight>("orthoHeight")
            .PropAttribute("description", Text(u8"Orthographic: the world-space height the view spans"))
            .PropAttribute("visibleWhen", Text(u8"projection=1"))
            .Property<&C::target>("target")
            .PropAttribute("description", Text(u8"A render texture to draw into instead of the screen"))
            .Property<&C::targetInterval>("targetInterval")
            .PropAttribute("description", Text(u8"Render the target every Nth frame (1 = every frame)"))
            .PropAttribute("range", Range(1.0f, 60.0f, 1.0f))
            .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_LightComponent()
{
    using L = LightComponent;
    static const core::TypeData s_type =
        ComponentBuilder<L>("LightComponent", u8"Light", 1)
            .Property<&L::type>("type")
            .Property<&L::color>("color")
            .Property<&L::intensity>("intensity")
            .PropAttribute("range", Range(0.0f, 50.0f, 0.1f))
            .Property<&L::range>("range")
            .PropAttribute("range", Range(0.0f, 500.0f, 0.5f))
            .PropAttribute("visibleWhen", Text(u8"type=1,2"))
            .PropAttribute("description", Text(u8"Falloff distance (point/spot lights)"))
            .Property<&L::innerAngle>("innerAngle")
            .PropAttribute("range", Range(0.0f, 1.55f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"type=2"))
            .PropAttribute("description", Text(u8"Spot cone inner half-angle (radians)"))
            .Property<&L::outerAngle>("outerAngle")
            .PropAttribute("range", Range(0.0f, 1.55f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"type=2"))
            .PropAttribute("description", Text(u8"Spot cone outer half-angle (radians)"))
            .Property<&L::shadowUpdate>("shadowUpdate")
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .Property<&L::enabled>("enabled")
            .Property<&L::castsShadows>("castsShadows")
            .Property<&L::shadowStrength>("shadowStrength")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .PropAttribute("description", Text(u8"How dark the shadow gets: 1 = full, 0 = none"))
            .Property<&L::shadowNormalBias>("shadowNormalBias")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .PropAttribute("description",
                           Text(u8"Normal offset in shadow texels: raise it if a surface the light grazes shadows "
                                u8"itself (acne), lower it if a shadow parts from its caster"))
            .Property<&L::shadowDepthBiasScale>("shadowDepthBiasScale")
            .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
            .PropAttribute("visibleWhen", Text(u8"castsShadows"))
            .PropAttribute("description",
                           Text(u8"Depth-compare bias, as a scale of the default for the light's type (1 = default)"))
            .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_SpriteComponent()
{
    using S = SpriteComponent;
    static const core::TypeData s_type = ComponentBuilder<S>("SpriteComponent", u8"Sprite", 0)
                                             .Property<&S::textureAsset>("texture")
                                             .Property<&S::size>("size")
                                             .Property<&S::uvRect>("uvRect")
                                             .Property<&S::tint>("tint")
                                             .Property<&S::orientation>("orientation")
                                             .Property<&S::additive>("additive")
                                             .Property<&S::visible>("visible")
                                             .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_DecalComponent()
{
    using D = DecalComponent;
    static const core::TypeData s_type = ComponentBuilder<D>("DecalComponent", u8"Decal", 0)
                                             .Property<&D::textureAsset>("texture")
                                             .Property<&D::size>("size")
                                             .Property<&D::color>("color")
                                             .Property<&D::fadeStart>("fadeStart")
                                             .Property<&D::fadeEnd>("fadeEnd")
                                             .Property<&D::visible>("visible")
                                             .BuildInPlace();
    (void)s_type;
}

void RttiRegisterValue_ReflectionProbeComponent()
{
    using P = ReflectionProbeComponent;
    static const core::TypeData s_type =
        ComponentBuilder<P>("ReflectionProbeComponent", u8"Reflection Probe", 0)
            .Property<&P::halfExtents>("halfExtents")
            .Property<&P::blendDistance>("blendDistance")
            .PropAttribute("range", Range(0.0f, 10.0f, 0.1f))
            .PropAttribute("description", Text(u8"Fade width at the probe volume's edge"))
            .Property<&P::intensity>("intensity")
            .PropAttribute("range", Range(0.0f, 5.0f, 0.05f))
            .Property<&P::resolution>("resolution")
            .Property<&P::priority>("priority")
            .Property<&P::update>("update")
            .Property<&P::parallax>("parallax")
            .Property<&P::enabled>("enabled")
            .BuildInPlace();
    (void)s_type;
}

// --- all of them ---------------------------------------------------------------------------------

void RegisterRenderComponentReflection()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        RttiRegisterEnum_LightType();
        RttiRegisterEnum_CameraProjection();
        RttiRegisterEnum_SpriteOrientation();
        RttiRegisterEnum_ShadowUpdateMode();
        RttiRegisterEnum_ProbeUpdateMode();
        core::RegisterArrayType<Ref<Material>>();
        RttiRegisterValue_MeshComponent();
        RttiRegisterValue_InstancedMeshComponent();
        RttiRegisterValue_CameraComponent();
        RttiRegisterValue_LightComponent();
        RttiRegisterValue_SpriteComponent();
        RttiRegisterValue_DecalComponent();
        RttiRegisterValue_ReflectionProbeComponent();
    });
}

} // namespace engine::render
