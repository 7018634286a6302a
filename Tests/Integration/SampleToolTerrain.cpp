/*
 * Generates the sample's hills from formulas and hashes, stores them as three linked assets and
 * places them in the scene. One height function feeds the sampled heightfield, and the slopes
 * measured on that field, along with a ring path, decide the blend of grass and dirt. A small
 * texture palette is computed texel by texel for those two layers. The terrain record refers to
 * the heightfield and the weights by id, and the scene entity uses the same heightfield id for its
 * collision. Layer order, grass then dirt, has to agree between weights, palette and terrain
 * record.
 */
#include "SampleToolTerrain.h"

#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainDomain.h"
#include "Foundation/Heightfield/Heightfield.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sample_terrain {

namespace {

using namespace foundation;

constexpr float kHillsTop = 5.0f; // above kFlatHeight: the highest sample (the hills stay below the sky the camera shows)
constexpr uint32_t kPaletteSize = 64;
// Tied to the size: 64 halves six times to reach 1, which makes seven levels. Change the two
// together, since both are written in the stream's header.
constexpr uint32_t kPaletteMips = 7;
constexpr float kPathRadius = 20.0f; // the middle of the dirt ring around the courtyard
constexpr float kPathHalfWidth = 0.9f;

// Rises from 0 to 1 with zero slope at both ends, so joins show no crease. The edges must differ,
// because their distance is a divisor.
float SmoothStep(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Terrain-local x and z of grid sample (gx, gz): the heightfield is centred on its entity.
float Local(int32_t g)
{
    // Sample 0 lands on minus half the world size and the last sample on plus half, hence the
    // division by size minus one.
    return (float(g) / float(kHillsSize - 1) - 0.5f) * kHillsWorld;
}

// Height above kFlatHeight: none within kFlatRadius, then rolling hills that grow towards the edge.
float Rise(float x, float z)
{
    const float r = std::sqrt(x * x + z * z);
    const float angle = std::atan2(z, x);
    // Stays between 0.1 and 1.0, as the waves add at most 0.45 either way to 0.55. The other
    // factors never exceed 1, so the product lies between 0 and kHillsTop.
    const float rolling = 0.55f + 0.25f * std::sin(x * 0.2f + 1.3f) * std::cos(z * 0.17f - 0.4f) +
                          0.2f * std::sin(angle * 3.0f + 0.7f);
    const float grow = 0.45f + 0.55f * SmoothStep(30.0f, 80.0f, r);
    return SmoothStep(kFlatRadius, kFlatRadius + 20.0f, r) * rolling * grow * kHillsTop;
}

// Heights are stored as 16-bit fractions of the range given to the constructor. A rise of 2.5 over
// a top of 5 is 0.5 and becomes 32768.
core::RefPtr<heightfield::Heightfield> HillsField()
{
    auto field = core::MakeRef<heightfield::Heightfield>(core::DefaultAllocator(), kHillsSize,
                                                         core::Float2{kHillsWorld, kHillsWorld}, kFlatHeight,
                                                         kFlatHeight + kHillsTop);
    for (int32_t z = 0; z < kHillsSize; ++z)
        for (int32_t x = 0; x < kHillsSize; ++x)
        {
            const float rise = std::clamp(Rise(Local(x), Local(z)) / kHillsTop, 0.0f, 1.0f);
            field->SetSample(x, z, uint16_t(std::lround(rise * 65535.0f)));
        }
    return field;
}

// One weight per sample: dirt (layer 1) where the ground is steep and along the ring path, grass
// (layer 0) elsewhere.
core::RefPtr<terrain::SplatWeights> HillsWeights(const heightfield::Heightfield& field)
{
    auto weights = core::MakeRef<terrain::SplatWeights>(core::DefaultAllocator(), kHillsSize, kHillsSize);
    const float cell = kHillsWorld / float(kHillsSize - 1);
    for (int32_t z = 0; z < kHillsSize; ++z)
        for (int32_t x = 0; x < kHillsSize; ++x)
        {
            // Height difference between the neighbours on either side, two cells apart; the clamps
            // keep the border samples inside the grid.
            const float dx = field.GetHeightAtGrid(std::min(x + 1, kHillsSize - 1), z) -
                             field.GetHeightAtGrid(std::max(x - 1, 0), z);
            const float dz = field.GetHeightAtGrid(x, std::min(z + 1, kHillsSize - 1)) -
                             field.GetHeightAtGrid(x, std::max(z - 1, 0));
            const float slope = std::sqrt(dx * dx + dz * dz) / (2.0f * cell);
            const float r = std::sqrt(Local(x) * Local(x) + Local(z) * Local(z));
            // Full dirt within 0.45 of the ring's radius, fading to none at 1.35, so between 18.65
            // and 21.35 from the centre.
            const float path = 1.0f - SmoothStep(kPathHalfWidth * 0.5f, kPathHalfWidth * 1.5f, std::fabs(r - kPathRadius));
            // The larger of the two wins rather than their sum, so a steep stretch of path cannot
            // go above 1.
            const float dirt = std::max(SmoothStep(0.15f, 0.3f, slope), path);
            const uint64_t at = weights->TexelOffset(x, z);
            const uint8_t w1 = uint8_t(std::lround(dirt * 255.0f));
            weights->Indices()[at + 0] = 0;
            weights->Indices()[at + 1] = 1;
            // Taken as the remainder so that the pair adds up to exactly 255 despite rounding: a
            // dirt value of 0.5 gives 128 and 127.
            weights->Weights()[at + 0] = uint8_t(255 - w1);
            weights->Weights()[at + 1] = w1;
        }
    return weights;
}

// Mixes by unsigned arithmetic, which wraps by definition, so the same inputs give the same texel
// on every run.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// The "palette" stream: size, mip count and layer count (u32 each), then per layer its mip chain
// of RGBA8 texels. Level 0 is grass blades or pebbled dirt from a hash; each further level is the
// box filter of the one above.
std::vector<uint8_t> PaletteStream()
{
    std::vector<uint8_t> bytes;
    // Each value goes out low byte first whatever the machine's byte order; 64 becomes the bytes
    // 64, 0, 0, 0.
    for (uint32_t field : {kPaletteSize, kPaletteMips, 2u})
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(field >> shift));
    for (uint32_t layer = 0; layer < 2; ++layer)
    {
        std::vector<uint8_t> level(kPaletteSize * kPaletteSize * 4);
        for (uint32_t y = 0; y < kPaletteSize; ++y)
            for (uint32_t x = 0; x < kPaletteSize; ++x)
            {
                // Fine noise changes at every texel and coarse noise per block of 8 by 8. Their
                // seeds differ, as do those of the two layers, so the patterns do not repeat one
                // another.
                const float n = float(Hash(x, y, layer + 1) & 255) / 255.0f;
                const float coarse = float(Hash(x / 8, y / 8, layer + 7) & 255) / 255.0f;
                uint8_t* texel = &level[(y * kPaletteSize + x) * 4];
                if (layer == 0)
                {
                    // Runs from 0.65 to 1.0, so no channel can exceed its base colour and no clamp
                    // is needed.
                    const float shade = 0.75f + 0.25f * n - 0.1f * coarse;
                    texel[0] = uint8_t(std::lround(70.0f * shade));
                    texel[1] = uint8_t(std::lround(135.0f * shade));
                    texel[2] = uint8_t(std::lround(45.0f * shade));
                }
                else
                {
                    // About one texel in ten passes 0.9 and becomes a bright pebble; the rest vary
                    // by block between 0.8 and 1.0.
                    const float shade = n > 0.9f ? 1.25f : 0.8f + 0.2f * coarse;
                    texel[0] = uint8_t(std::lround(std::min(255.0f, 140.0f * shade)));
                    texel[1] = uint8_t(std::lround(std::min(255.0f, 104.0f * shade)));
                    texel[2] = uint8_t(std::lround(std::min(255.0f, 68.0f * shade)));
                }
                texel[3] = 255;
            }
        uint32_t side = kPaletteSize;
        for (uint32_t mip = 0; mip < kPaletteMips; ++mip)
        {
            bytes.insert(bytes.end(), level.begin(), level.end());
            // Leaves once the single texel has been appended, before the side would be halved to
            // 0.
            if (side == 1)
                break;
            const uint32_t half = side / 2;
            std::vector<uint8_t> next(half * half * 4);
            for (uint32_t y = 0; y < half; ++y)
                for (uint32_t x = 0; x < half; ++x)
                    for (uint32_t c = 0; c < 4; ++c)
                    {
                        const uint32_t sum = level[((2 * y) * side + 2 * x) * 4 + c] +
                                             level[((2 * y) * side + 2 * x + 1) * 4 + c] +
                                             level[((2 * y + 1) * side + 2 * x) * 4 + c] +
                                             level[((2 * y + 1) * side + 2 * x + 1) * 4 + c];
                        // Adding 2 rounds to nearest instead of down: a sum of 10 gives 3. Opaque
                        // alpha stays 255 through every level.
                        next[(y * half + x) * 4 + c] = uint8_t((sum + 2) / 4);
                    }
            level.swap(next);
            side = half;
        }
    }
    return bytes;
}

// Reinterprets the same memory without copying, so the source has to outlive the returned span.
core::Span<const std::byte> AsBytes(core::Span<const uint8_t> bytes)
{
    return core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.Data()), bytes.Size());
}

// Attaches named streams to a record that must already exist under the id. It stops at the first
// failure, and streams written before that remain.
bool WriteSides(content::ContentDatabase& database, const core::Guid& id,
                std::initializer_list<std::pair<const char8_t*, core::Span<const uint8_t>>> sides)
{
    content::Instance* instance = database.GetInstance(id);
    if (instance == nullptr)
        return false;
    for (const auto& [name, bytes] : sides)
        if (!instance->WriteData(core::StringView(name), AsBytes(bytes), content::StreamEncoding::Data).IsOk())
            return false;
    return true;
}

} // namespace

// Evaluates the formula directly instead of reading the grid, so between samples it can differ
// slightly from the stored field. It takes coordinates local to the hills and applies no entity
// transform.
float HillsHeightAt(float x, float z)
{
    return kFlatHeight + std::clamp(Rise(x, z), 0.0f, kHillsTop);
}

void RegisterTerrainAssetTypes()
{
    terrain::RegisterTerrainResourceModuleTypes();
    heightfield::RegisterHeightfieldResourceTypes();
    engine::terrain::RegisterTerrainComponentReflection();
}

void AddTerrainSceneManagers(scene::Scene& scene)
{
    engine::terrain::AddTerrainSceneManagers(scene);
}

// Both the terrain and the rigid body manager must already be in the scene, as the components they
// return are used unchecked.
void AddCourtyardHills(scene::Scene& main)
{
    const scene::EntityHandle hills = main.CreateEntity(u8"Hills");
    // HillsHeightAt knows nothing of this entity, so moving it would put the ground out of step
    // with the heights that function returns.
    main.SetLocalTransform(hills, core::Transform());
    engine::terrain::TerrainComponent* terrain = main.GetSystem<engine::terrain::TerrainComponentManager>()->Add(hills);
    terrain->terrain.SetAssetGuid(kHillsTerrainId);
    // Shadow passes without a camera (the lantern's shadow tiles) draw a terrain at its coarsest
    // level, whose 20 m quads would bridge from the flat into the hills above the paving and put
    // the lantern's pool of light in shadow.
    terrain->castShadows = false;
    engine::physics::RigidBodyComponent* body = main.GetSystem<engine::physics::RigidBodyComponentManager>()->Add(hills);
    body->motion = engine::physics::MotionKind::Static;
    body->layer = engine::physics::PhysicsLayer::Static;
    body->shape = engine::physics::ShapeKind::Heightfield;
    // The same asset the terrain record names, which keeps the ground that is drawn and the ground
    // that is collided with in agreement.
    body->heightfield.SetAssetGuid(kHillsHeightfieldId);
}

bool WriteCourtyardHills(content::ContentDatabase& database, AssetWriter write)
{
    const core::RefPtr<heightfield::Heightfield> field = HillsField();
    heightfield::HeightfieldSource heights;
    heightfield::HeightfieldSource::FromHeightfield(*field, heights);
    // The record is written first because WriteSides looks it up by id; the weights and the
    // terrain below follow the same order.
    if (!write(database, kHillsHeightfieldId, u8"HillsHeights", heights) ||
        !WriteSides(database, kHillsHeightfieldId,
                    {{u8"heights", heightfield::HeightfieldSource::HeightBlob(*field)},
                     {u8"holes", heightfield::HeightfieldSource::HoleBlob(*field)}}))
        return false;

    const core::RefPtr<terrain::SplatWeights> weights = HillsWeights(*field);
    terrain::SplatWeightsSource splat;
    splat.width = weights->Width();
    splat.height = weights->Height();
    // The cast to const selects the read-only accessors, whose spans have the element type
    // WriteSides takes.
    const core::Span<const uint8_t> pixels = static_cast<const terrain::SplatWeights&>(*weights).Weights();
    const core::Span<const uint8_t> indices = static_cast<const terrain::SplatWeights&>(*weights).Indices();
    if (!write(database, kHillsWeightsId, u8"HillsSplat", splat) ||
        !WriteSides(database, kHillsWeightsId, {{u8"pixels", pixels}, {u8"indices", indices}}))
        return false;

    // Grass and dirt, their arrays pre-built (no layer texture assets of their own).
    terrain::TerrainSource hills;
    hills.heightfieldId = kHillsHeightfieldId;
    hills.weightsId = kHillsWeightsId;
    // One empty id per layer keeps the list as long as the tile scales: entry 0 is grass and entry
    // 1 dirt, matching the indices in HillsWeights and the layers in PaletteStream.
    hills.paletteAlbedoIds.PushBack(core::Guid());
    hills.paletteAlbedoIds.PushBack(core::Guid());
    hills.paletteTileScales.PushBack(0.35f);
    hills.paletteTileScales.PushBack(0.5f);
    // Held in a local variable because the span passed below points into it until the write is
    // done.
    const std::vector<uint8_t> palette = PaletteStream();
    return write(database, kHillsTerrainId, u8"Hills", hills) &&
           WriteSides(database, kHillsTerrainId, {{u8"palette", core::Span<const uint8_t>(palette.data(), palette.size())}});
}

} // namespace sample_terrain
