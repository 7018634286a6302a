#pragma once

// The per-scene, per-frame snapshot the renderer draws from (ExtractedScene), the chunked bump
// allocator its render data records live in (FrameArena), the records it lists (lights, shadowed
// local lights, the sun's shadow, decals, reflection probes, the sky) and the work space of
// parallel extraction (RenderContext: one arena and one item list per job slot, merged in slot
// order so the item order is deterministic).
//
// Lifetimes: a scene is Reset at the start of each extraction, filled, read by every view of the
// frame and left until the next Reset; the pointers in it are valid for that frame only. Arenas are
// reset, never freed, so a steady scene allocates nothing after its first frames. Single-threaded,
// except that during parallel extraction each job writes only its own RenderContext slot.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Render/Data.h"

#include <cstddef>
#include <cstdint>

namespace foundation::rhi {
class TextureView;
}

namespace foundation::render {

namespace rhi = foundation::rhi;

// Chunks of at least chunkSize bytes (16-byte aligned) from the given allocator; Reset rewinds to
// the first chunk and keeps them all.
class FrameArena
{
public:
    static constexpr uint64_t kDefaultChunkSize = 65536;

    explicit FrameArena(core::IAllocator& allocator, uint64_t chunkSize = kDefaultChunkSize) noexcept;
    ~FrameArena();
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;

    // `alignment` is a power of two of at most 16 (0 counts as 1). Null, with the arena unchanged
    // and still usable, when the allocator refuses a chunk, the size cannot be represented with its
    // alignment, or the alignment is not one the chunks can honour.
    void* Allocate(uint64_t size, uint64_t alignment);
    // Appends a chunk of exactly `size` bytes; false when the allocator fails.
    bool AddChunk(uint64_t size);
    void Reset() noexcept;
    uint64_t ChunkCount() const noexcept { return m_chunks.Size(); }

    template <typename T, typename... Args>
    T* New(Args&&... args)
    {
        void* memory = Allocate(sizeof(T), alignof(T) < 8 ? 8 : alignof(T));
        return memory ? ::new (memory) T(static_cast<Args&&>(args)...) : nullptr;
    }

private:
    struct Chunk
    {
        uint8_t* data = nullptr;
        uint64_t size = 0;
    };

    core::IAllocator* m_allocator;
    core::Array<Chunk> m_chunks; // default allocator
    uint64_t m_chunkSize;
    uint64_t m_current = 0;
    uint64_t m_offset = 0;
};

// 64 bytes, copied unchanged into the cluster light list and read by the forward shaders.
struct GpuLight
{
    core::Float3 position;
    float range = 0.0f;
    core::Float3 color; // linear
    float intensity = 0.0f;
    core::Float3 direction; // unit forward (-Z of the world matrix), zero when degenerate
    float type = 0.0f;      // 0 directional, 1 point, 2 spot
    float cosInner = 0.0f;
    float cosOuter = 0.0f;
    // -1 no shadow; 0 for the directional light of the cascades; a shadowed local light's first
    // face in the local shadow list.
    float shadowIndex = -1.0f;
    float shadowStrength = 1.0f;
};
static_assert(sizeof(GpuLight) == 64, "GpuLight is a GPU record");
static_assert(offsetof(GpuLight, range) == 12 && offsetof(GpuLight, color) == 16 &&
                  offsetof(GpuLight, intensity) == 28 && offsetof(GpuLight, direction) == 32 &&
                  offsetof(GpuLight, type) == 44 && offsetof(GpuLight, cosInner) == 48 &&
                  offsetof(GpuLight, cosOuter) == 52 && offsetof(GpuLight, shadowIndex) == 56 &&
                  offsetof(GpuLight, shadowStrength) == 60,
              "GpuLight layout is shared with the shaders");

// A point or spot light chosen for the local shadow atlas.
struct LocalShadowCaster
{
    uint32_t type = 1; // 1 point, 2 spot
    core::Float3 position;
    core::Float3 direction;
    float range = 0.0f;
    float outerAngle = 0.0f; // radians
    uint8_t cached = 0;      // updated only when asked
    float normalBias = 0.0f; // shadow texels
    float depthBias = 0.0f;  // the light's scale x 0.0015
};

struct DirectionalShadow
{
    core::Float3 direction{0.0f, -1.0f, 0.0f};
    uint8_t enabled = 0;
    float normalBias = 0.02f;
    float depthBias = 0.0009f; // the light's scale x 0.0009
    float strength = 1.0f;
};

struct SceneShadowSettings
{
    float shadowDistance = 300.0f;    // reach of the sun's shadows from the camera
    float shadowCascadeSplit = 0.5f;  // 0 even, 1 most resolution near the camera
    float shadowFadeDistance = 40.0f; // fade width at the reach
};

struct DecalInstance
{
    core::Float4x4 box; // world matrix with the first three rows scaled by the size
    core::Float4 color{1.0f, 1.0f, 1.0f, 1.0f};
    float fadeStart = 0.0f;
    float fadeEnd = 0.0f;
    rhi::TextureView* texture = nullptr; // never null in a stored decal
};

struct ReflectionProbe
{
    uint64_t entity = 0; // identity across frames
    core::Float3 position;
    core::Float3 halfExtents;
    float blendDistance = 0.0f;
    float intensity = 1.0f;
    uint32_t resolution = 0;
    uint32_t priority = 0;
    uint32_t update = 0;
    uint8_t parallax = 0;
};

enum class SkyMode : uint32_t
{
    Procedural = 0,
    Analytic = 1,
    Color = 2,
    HDREquirect = 3,
    Cubemap = 4,
};

struct SkySnapshot
{
    SkyMode mode = SkyMode::Procedural;
    float intensity = 1.0f;           // sky and image-based lighting
    float backgroundIntensity = 1.0f; // the visible backdrop only
    float rotation = 0.0f;            // yaw, radians
    rhi::TextureView* texture = nullptr;
    uint64_t textureUid = 0;
    uint8_t textureIsCube = 0;
    core::Float3 horizon{0.6f, 0.7f, 0.85f};
    core::Float3 zenith{0.15f, 0.3f, 0.65f};
    core::Float3 ground{0.3f, 0.28f, 0.25f};
    float sunIntensity = 1.0f;
    float sunAngularSize = 0.5f; // degrees
    float turbidity = 3.0f;
    float iblDiffuseIntensity = 1.0f;
    float iblSpecularIntensity = 1.0f;
};

class ExtractedScene
{
public:
    explicit ExtractedScene(core::IAllocator& allocator) noexcept;

    FrameArena& Arena() noexcept { return m_arena; }

    // Null is ignored.
    void AddExternal(RenderData* data);
    // Each in order, nulls ignored.
    void AddExternal(core::Span<RenderData* const> records);
    void AddLight(const GpuLight& light) { m_lights.PushBack(light); }
    void AddLocalShadowCaster(const LocalShadowCaster& caster) { m_localShadowCasters.PushBack(caster); }
    void AddDecal(const DecalInstance& decal) { m_decals.PushBack(decal); }
    void AddReflectionProbe(const ReflectionProbe& probe) { m_reflectionProbes.PushBack(probe); }

    core::Span<RenderData* const> Items() const noexcept { return m_items; }
    core::Span<const GpuLight> Lights() const noexcept { return m_lights; }
    core::Span<const LocalShadowCaster> LocalShadowCasters() const noexcept { return m_localShadowCasters; }
    core::Span<const DecalInstance> Decals() const noexcept { return m_decals; }
    core::Span<const ReflectionProbe> ReflectionProbes() const noexcept { return m_reflectionProbes; }

    void SetAmbient(core::Float3 ambient) noexcept { m_ambient = ambient; }
    core::Float3 Ambient() const noexcept { return m_ambient; }
    void SetSky(const SkySnapshot& sky) noexcept { m_sky = sky; }
    const SkySnapshot& Sky() const noexcept { return m_sky; }
    void SetDirectionalShadow(const DirectionalShadow& shadow) noexcept { m_directionalShadow = shadow; }
    const DirectionalShadow& DirectionalShadowData() const noexcept { return m_directionalShadow; }
    void SetShadowSettings(const SceneShadowSettings& settings) noexcept { m_shadowSettings = settings; }
    const SceneShadowSettings& ShadowSettings() const noexcept { return m_shadowSettings; }
    void SetViewOrigin(core::Float3 origin) noexcept;
    core::Float3 ViewOrigin() const noexcept { return m_viewOrigin; }
    bool HasViewOrigin() const noexcept { return m_hasViewOrigin != 0; }
    void SetTime(float seconds, float prevSeconds) noexcept;
    float TimeSeconds() const noexcept { return m_timeSeconds; }
    float PrevTimeSeconds() const noexcept { return m_prevTimeSeconds; }
    bool HasTime() const noexcept { return m_hasTime != 0; }
    void SetSceneSerial(uint64_t serial) noexcept { m_sceneSerial = serial; }
    uint64_t SceneSerial() const noexcept { return m_sceneSerial; }

    uint64_t Size() const noexcept { return m_items.Size(); }
    bool IsEmpty() const noexcept { return m_items.IsEmpty(); }

    // Empties the lists (capacities kept), resets the arena and restores every default.
    void Reset() noexcept;

private:
    FrameArena m_arena;
    core::Array<RenderData*> m_items;
    core::Array<GpuLight> m_lights;
    core::Array<LocalShadowCaster> m_localShadowCasters;
    core::Array<DecalInstance> m_decals;
    core::Array<ReflectionProbe> m_reflectionProbes;
    core::Float3 m_ambient{0.03f, 0.03f, 0.03f}; // linear, intensity applied
    SkySnapshot m_sky;
    DirectionalShadow m_directionalShadow;
    SceneShadowSettings m_shadowSettings;
    core::Float3 m_viewOrigin;
    uint8_t m_hasViewOrigin = 0;
    float m_timeSeconds = 0.0f;
    float m_prevTimeSeconds = 0.0f;
    uint8_t m_hasTime = 0;
    uint64_t m_sceneSerial = 0;
};

// One arena and one item list per job slot; slots are created on demand and kept.
class RenderContext
{
public:
    explicit RenderContext(core::IAllocator& allocator) noexcept;
    ~RenderContext();
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // max(slots, 1) active slots, each with its arena reset and its list emptied. Once per frame,
    // before any extraction.
    void BeginFrame(uint32_t slots);
    // Empties the active lists; the arenas keep their records. Before each scene's extraction.
    void ResetItems() noexcept;
    // A slot at or past SlotCount() is a caller error.
    FrameArena& Arena(uint32_t slot) noexcept;
    core::Array<RenderData*>& Items(uint32_t slot) noexcept;
    uint32_t SlotCount() const noexcept { return m_slotCount; }
    // Slots 0 .. SlotCount() - 1 in order, each list in its order.
    void MergeInto(ExtractedScene& scene) const;

private:
    // One slot's arena and list, on cache lines of their own: jobs on different threads move them
    // with every record, and a line shared between two slots would bounce between the cores.
    struct alignas(64) Slot
    {
        explicit Slot(core::IAllocator& allocator) noexcept : arena(allocator), items(allocator) {}
        FrameArena arena;
        core::Array<RenderData*> items;
    };

    core::IAllocator* m_allocator;
    core::Array<Slot*> m_slots;
    uint32_t m_slotCount = 0;
    // What a violated slot check hands out, so the caller stays inside storage this owns.
    FrameArena m_spareArena;
    core::Array<RenderData*> m_spareItems;
};

} // namespace foundation::render
