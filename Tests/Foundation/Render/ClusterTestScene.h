/*
 * Supplies the parts of one repeatable picture, ending in a renderer that emits a single draw. The
 * free functions fill a mesh and a scene that the caller owns and return a matching camera.
 * PlaneRenderer passes the per-frame calls on to a MeshRenderer, then borrows that renderer's
 * rings, caches and bind groups in Resolve. PrepareFrame therefore has to come before Resolve, and
 * FinishFrame after it. A step that fails adds no draw and raises a counter the caller can check.
 */
#pragma once

// The clustered-lighting scene shared by the lavapipe golden test and the forward benchmark: a
// 16 x 16 plane at y = 0 facing up, a square grid of coloured point (or alternately spot) lights
// just above it, a camera looking down at it from the side, and a renderer that draws the plane
// with the mesh renderer's own view, object, material and cluster groups.

#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/MeshRenderer.h"

#include <cstring>
#include <vector>

namespace foundation::render {

inline void MakeClusterPlane(geometry::StaticMesh& plane)
{
    plane.name = u8"plane";
    plane.vertices.Resize(4);
    const float corners[4][2] = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    for (uint32_t i = 0; i < 4; ++i)
    {
        plane.vertices[i].position = {corners[i][0], 0.0f, corners[i][1]};
        plane.vertices[i].normal = {0.0f, 1.0f, 0.0f};
        plane.vertices[i].tangent = {1.0f, 0.0f, 0.0f, 1.0f};
    }
    plane.indices.Resize(6);
    // With z growing towards the viewer, the order 0, 2, 1 runs counter-clockwise seen from above,
    // in agreement with the +y normal; 0, 1, 2 would face down.
    plane.indices.AddTriangle(0, 2, 1);
    plane.indices.AddTriangle(0, 3, 2);
}

// side x side lights over the plane; with `spots` every other one is a spot pointing down.
inline void AddClusterGridLights(ExtractedScene& scene, uint32_t side, bool spots)
{
    // The grid spans 12.8 units centred on the origin, inside the 16 unit plane. For side 8 the
    // spacing is 1.6 and the lights run from -5.6 to 5.6. Side 16 gives 256 lights, the most the
    // cluster system uploads for a view.
    const float spacing = 12.8f / float(side);
    const float first = -6.4f + 0.5f * spacing;
    for (uint32_t i = 0; i < side * side; ++i)
    {
        GpuLight light;
        // With an even side the spots form whole columns, since i and i + side have the same
        // parity; with an odd side they form a checkerboard.
        light.type = spots && (i % 2) == 1 ? 2.0f : 1.0f;
        light.position = {first + spacing * float(i % side), 0.4f, first + spacing * float(i / side)};
        light.direction = {0.0f, -1.0f, 0.0f};
        light.cosInner = 0.9f;
        light.cosOuter = 0.7f;
        // Works out at 1.25 times the spacing for any side (2.0 against 1.6 for side 8), so
        // neighbours overlap and the number of lights reaching a point stays similar as the grid
        // gets denser.
        light.range = 2.0f * 8.0f / float(side);
        light.intensity = 6.0f;
        light.color = {float(i % 3 == 0), float(i % 3 == 1), float(i % 3 == 2)};
        // Every second group of three gets extra red: light 3 is (1.25, 0, 0) and light 4 is
        // (0.25, 1, 0).
        light.color.x += 0.25f * float((i / 3) % 2);
        scene.AddLight(light);
    }
}

inline ViewCamera ClusterPlaneCamera(float aspect)
{
    ViewCamera camera;
    camera.view = core::Float4x4::LookAtRH({0.0f, 7.0f, 7.5f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, aspect, 0.1f, 40.0f);
    // Must repeat the eye of the view matrix, as `far` below must repeat the projection's far
    // distance, from which the cluster depth slices are derived.
    camera.position = {0.0f, 7.0f, 7.5f};
    camera.far = 40.0f;
    return camera;
}

// Draws the one plane of the scene with the mesh renderer's own view, object, material and
// cluster groups, the way its draw walk binds them.
class PlaneRenderer final : public Renderer
{
public:
    // Keeps references, so the four objects must outlive the renderer.
    PlaneRenderer(MeshRenderer& mesh, materials::MaterialSystem& materials, materials::PipelineStateCache& pipelines,
                  const geometry::StaticMesh& plane)
        : m_mesh(mesh), m_materials(materials), m_pipelines(pipelines), m_plane(plane)
    {
    }

    core::Span<const uint16_t> SupportedCategories() const override { return {m_categories, 1}; }
    void SetShadowMap(rhi::TextureView* view, uint64_t generation) override { m_mesh.SetShadowMap(view, generation); }
    void SetShadowAtlas(rhi::TextureView* view, uint64_t generation, uint32_t draws) override
    {
        m_mesh.SetShadowAtlas(view, generation, draws);
    }
    void SetProbes(rhi::TextureView* array, rhi::Buffer* buffer, uint32_t count) override
    {
        m_mesh.SetProbes(array, buffer, count);
    }
    void PrepareFrame(uint32_t drawCount, uint32_t frameIndex) override { m_mesh.PrepareFrame(drawCount, frameIndex); }
    void UploadLocalShadows(core::Span<const GpuLocalShadow> shadows, uint32_t frameIndex) override
    {
        m_mesh.UploadLocalShadows(shadows, frameIndex);
    }
    void FinishFrame() override { m_mesh.FinishFrame(); }

    void Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                 core::Array<ResolvedDraw>& out) override
    {
        // The items only tell whether there is anything to draw; one draw comes out however many
        // there are.
        if (items.Size() == 0)
            return;
        uint32_t viewOffset = 0;
        rhi::BindGroup* clusterGroup = nullptr;
        if (!m_mesh.BeginForwardResolve(context, viewOffset, clusterGroup))
            return Fail();
        // Noted before the later steps, so the list also includes resolves that fail further down.
        clusterGroups.push_back(clusterGroup);
        const GpuMesh* gpu = m_mesh.MeshCache().GetOrUpload(&m_plane);
        if (gpu == nullptr)
            return Fail();
        MeshRenderData data;
        data.mesh = &m_plane;
        const materials::PipelineConfig config = m_mesh.ConfigFor(data, context, false);
        materials::Material& material = *m_mesh.DefaultMaterial();
        // The same layout goes into the pipeline layout and the material instance, which keeps
        // group 2 compatible with the pipeline.
        rhi::BindGroupLayout* materialLayout = m_materials.GetOrCreateLayout(material);
        rhi::PipelineLayout* layout = m_mesh.GetOrCreatePipelineLayout(materialLayout, false);
        if (layout == nullptr)
            return Fail();
        ResolvedDraw draw;
        draw.pipeline = m_pipelines.GetPipeline(config, layout, context.colorFormat);
        if (draw.pipeline == nullptr)
            return Fail();
        // Taken after the pipeline is known to exist, so a failure there uses up no record in the
        // ring.
        const DynamicUniformRing::Allocation object = m_mesh.ObjectRing().Allocate();
        if (!object.ok)
            return Fail();
        const core::Float4x4 identity;
        // Clears the whole record first, so bytes not written below are zero. The matrices fill
        // bytes 0 to 63 and 64 to 127, the tint 128 to 143.
        std::memset(object.data, 0, MeshRenderer::kObjectRecordBytes);
        std::memcpy(object.data, identity.Data(), 64);
        std::memcpy(static_cast<uint8_t*>(object.data) + 64, identity.Data(), 64);
        const float tint[4] = {1, 1, 1, 1};
        std::memcpy(static_cast<uint8_t*>(object.data) + 128, tint, 16);
        draw.group0 = m_mesh.ViewBindGroup();
        draw.group0Offset = viewOffset;
        draw.group0HasOffset = 1;
        draw.group1 = m_mesh.ObjectBindGroup();
        draw.group1Offset = object.offset;
        draw.group1HasOffset = 1;
        draw.group2 = m_materials.PrepareInstance(*m_mesh.InstanceFor(&material), materialLayout);
        if (draw.group2 == nullptr)
            return Fail();
        draw.group3 = clusterGroup;
        draw.vertexBuffer0 = gpu->vertexBuffer;
        draw.vertexOffset0 = gpu->vertexOffset;
        draw.indexBuffer = gpu->indexBuffer;
        draw.indexOffset = gpu->indexOffset;
        draw.indexFormat = gpu->index32 ? rhi::IndexFormat::Uint32 : rhi::IndexFormat::Uint16;
        draw.indexCount = gpu->indexCount;
        draw.instanceCount = 1;
        // Reached only when each step succeeded, so a half-filled draw never gets out.
        out.PushBack(draw);
    }

    std::vector<rhi::BindGroup*> clusterGroups;
    int failures = 0;

private:
    void Fail() { ++failures; }

    MeshRenderer& m_mesh;
    materials::MaterialSystem& m_materials;
    materials::PipelineStateCache& m_pipelines;
    const geometry::StaticMesh& m_plane;
    const uint16_t m_categories[1] = {category::kOpaque};
};

} // namespace foundation::render
