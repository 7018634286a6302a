// sample_tool: writes the sample game's source files and packs a game into the distribution form.
//
//   sample_tool author <project dir> [--script <file>] [--crate <behaviour file> <drop in m>]
//                                           Project.xml, Content/, Cooked/ and Scripts/ of the sample, from
//                                           the engine's own writers (the checked-in sample is its
//                                           output); the game script's source is <file>, by default
//                                           the checked-in sample's Scripts/Game.luau; the bench's
//                                           behaviour class "Spinner" from the sample's
//                                           Scripts/Spinner.luau; the Main scene's level script
//                                           "Level" from its Scripts/Level.luau
//   sample_tool author-crowd <project dir> --script <file>
//                                           a test game whose startup scene "Crowd" holds 20,000
//                                           entities drawing 1,000 meshes, so that it loads over
//                                           many frames; its game script's source is <file>
//   sample_tool author-sprites <project dir>
//                                           the second sample, a small 2D game: 10,000 sprites that its
//                                           game script (the checked-in Samples/Sprites/Scripts/Game.luau)
//                                           bounces about an 800 x 600 window, and a label with the
//                                           frame time
//   sample_tool pack <project dir> <out>    <out>/Content.pak (cooked envelopes and binary scene
//                                           streams) and <out>/player.xml
//   sample_tool render-audio <project dir> <out.wav> <seconds> [<preroll seconds>]
//                                           the cooked Main scene heard without a sound device, at
//                                           1/60 s updates, as a 16-bit WAV file; with a preroll,
//                                           that much is heard first between the scene's start and
//                                           its first update, as a device plays while the player
//                                           loads
//
// Exit code 0 on success, 1 with a message on standard error otherwise.
#include "SampleToolNet.h"
#include "SampleToolParticles.h"
#include "SampleToolNavigation.h"
#include "SampleToolSound.h"
#include "SampleToolTerrain.h"
#include "SampleToolUi.h"
#include "SampleToolVegetation.h"

#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Project/ProjectSettings.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderProfiles.h"
#include "Engine/Script/ScriptComponent.h"
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Script/ScriptSystems.h"
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/AnimationResource/AnimationSources.h"
#include "Foundation/AnimationResource/GraphSource.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/GeometryResource/MeshFactory.h"
#include "Foundation/Image/Image.h"
#include "Foundation/InputResource/InputMapResource.h"
#include "Foundation/MaterialsResource/MaterialFactory.h"
#include "Foundation/ModelResource/ModelResource.h"
#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptResource/ScriptClass.h"
#include "Foundation/Shell/ShellTypes.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/VfsPak/PakFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "SampleToolBake.h"
#include "SampleToolReference.h"
#include "Support/FontCook.h"
#include "Support/WalkerRig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

using namespace foundation;
using core::StringView;

namespace {

using walker_rig::Box;
using walker_rig::FillBoxes;
using walker_rig::FillWalkerMesh;
using walker_rig::WalkerIdle;
using walker_rig::WalkerSkeleton;
using walker_rig::WalkerWalk;

StringView View(const std::string& text) { return StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()); }
std::string Text(StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

int Fail(const std::string& message)
{
    std::fprintf(stderr, "sample_tool: %s\n", message.c_str());
    return 1;
}

bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

core::Transform At(float x, float y, float z, float scale = 1.0f)
{
    core::Transform transform;
    transform.position = core::Float3{x, y, z};
    transform.scale = core::Float3{scale, scale, scale};
    return transform;
}

const core::Guid kMainSceneId = core::Guid(0x5c0e4a1d2b3c4d5eull, 0x8f9a0b1c2d3e4f50ull);
const core::Guid kControlsId = core::Guid(0x1a7c3e5f60718293ull, 0xa4b5c6d7e8f90a1bull);
const core::Guid kGameScriptId = core::Guid(0x6a3d9e0b4c5f4172ull, 0x9b8c7d6e5f4a3b2cull);
const core::Guid kSpinnerId = core::Guid(0x3f1e5d7c9b0a4e21ull, 0x8c6b4a2f0e1d3c5bull);
const core::Guid kLevelScriptId = core::Guid(0x7d2b4f6e8a0c4e13ull, 0x9f1e3d5c7b9a0e2full);
const core::Guid kEnvironmentProfileId = core::Guid(0x2e6f8a0c1b3d4f57ull, 0xa9c1e3f5072b4d6full);

// The bench's behaviour class: "Spinner", one Number property "speed" of 90.
script::ScriptClassSource SpinnerClass(const std::string& source)
{
    script::ScriptClassSource spinner;
    spinner.language = core::String(u8"luau");
    spinner.className = core::String(u8"Spinner");
    spinner.sourceName = core::String(u8"Spinner.luau");
    spinner.source = core::String(View(source));
    script::ScriptPropertyDesc speed;
    speed.name = core::String(u8"speed");
    speed.hash = core::StringHash(u8"speed").value;
    speed.type = uint8_t(script::ScriptPropertyType::Number);
    speed.defaultValue.kind = uint8_t(script::ScriptPropertyType::Number);
    speed.defaultValue.number = 90.0;
    spinner.properties.PushBack(static_cast<script::ScriptPropertyDesc&&>(speed));
    spinner.handlers.PushBack(core::String(u8"onStart"));
    spinner.handlers.PushBack(core::String(u8"onUpdate"));
    return spinner;
}

// The render asset modules register the records a model and its parts are read into.
void RegisterRenderAssetTypes()
{
    model::RegisterModelResourceTypes();
}

void RegisterAssetTypes()
{
    scene::RegisterSceneResourceTypes();
    input::RegisterInputMapResource();
    script::RegisterScriptResource();
    RegisterRenderAssetTypes();
    engine::render::RegisterRenderProfileResources();
    animation::RegisterAnimationResourceTypes();
    propertyanimation::RegisterPropertyAnimationResource();
    engine::physics::RegisterPhysicsComponentReflection();
    sample_sound::RegisterSoundAssetTypes();
    fonts::RegisterFontResource();
    sample_ui::RegisterUiAssetTypes();
    sample_particles::RegisterParticleAssetTypes();
    sample_terrain::RegisterTerrainAssetTypes();
    sample_navigation::RegisterNavigationAssetTypes();
    sample_vegetation::RegisterVegetationAssetTypes();
}

input::Binding KeyBinding(shell::KeyCode key)
{
    input::Binding binding;
    binding.source = uint8_t(input::BindingSource::Key);
    binding.code = uint32_t(key);
    return binding;
}

// The left stick's horizontal axis; `scale` -1 reads a push to the left as the action's value.
input::Binding StickXBinding(float scale)
{
    input::Binding binding;
    binding.source = uint8_t(input::BindingSource::GamepadAxis);
    binding.code = uint32_t(shell::GamepadAxis::LeftX);
    binding.scale = scale;
    return binding;
}

input::Action DigitalAction(const char8_t* name, std::initializer_list<input::Binding> bindings)
{
    input::Action action;
    action.name = core::String(name);
    for (const input::Binding& binding : bindings)
        action.bindings.PushBack(binding);
    return action;
}

// The one action set "Gameplay": walking left and right, jumping, and pausing.
core::RefPtr<input::InputMapResource> Controls()
{
    core::RefPtr<input::InputMapResource> controls = core::MakeRef<input::InputMapResource>(core::DefaultAllocator());
    input::ActionSet gameplay;
    gameplay.name = core::String(u8"Gameplay");
    input::Binding south;
    south.source = uint8_t(input::BindingSource::GamepadButton);
    south.code = uint32_t(shell::GamepadButton::South);
    gameplay.actions.PushBack(DigitalAction(
        u8"MoveLeft", {KeyBinding(shell::KeyCode::A), KeyBinding(shell::KeyCode::Left), StickXBinding(-1.0f)}));
    gameplay.actions.PushBack(DigitalAction(
        u8"MoveRight", {KeyBinding(shell::KeyCode::D), KeyBinding(shell::KeyCode::Right), StickXBinding(1.0f)}));
    gameplay.actions.PushBack(DigitalAction(u8"Jump", {KeyBinding(shell::KeyCode::Space), south}));
    gameplay.actions.PushBack(sample_ui::PauseAction());
    controls->Map().sets.PushBack(static_cast<input::ActionSet&&>(gameplay));
    return controls;
}

bool WriteAsset(content::ContentDatabase& database, const core::Guid& id, StringView name, core::ISerializable& object)
{
    content::Instance* asset = database.GetInstance(id);
    if (!asset)
        asset = database.RootGroup().CreateInstanceWithId(id, name, *object.GetType());
    return asset && asset->WriteObject(object).IsOk();
}

// The courtyard's environment as a shared profile asset that the Main scene follows: a clear
// procedural sky with a visible sun disc, lighting the courtyard through its image-based terms.
bool WriteEnvironmentProfile(content::ContentDatabase& database)
{
    engine::render::EnvironmentProfileSource profile;
    engine::render::EnvironmentSettings& sky = profile.settings;
    sky.skyMode = engine::render::SkyMode::Procedural;
    sky.skyIntensity = 1.0f;
    sky.skyBackgroundIntensity = 1.0f;
    sky.skyHorizon = core::Color(0.748f, 0.798f, 0.854f, 1.0f);
    sky.skyZenith = core::Color(0.235f, 0.43f, 0.78f, 1.0f);
    sky.skyGround = core::Color(0.40f, 0.37f, 0.33f, 1.0f);
    sky.sunIntensity = 1.0f;
    sky.sunAngularSize = 1.5f;
    sky.turbidity = 3.0f;
    sky.iblDiffuseIntensity = 1.0f;
    sky.iblSpecularIntensity = 1.0f;
    // The courtyard is 20 m across: a short reach keeps the shadow map's texels small there.
    sky.shadowDistance = 30.0f;
    return WriteAsset(database, kEnvironmentProfileId, u8"CourtyardEnvironment", profile);
}

void FollowEnvironmentProfile(scene::Scene& main)
{
    auto* environment = main.GetSystem<engine::render::EnvironmentSystem>();
    if (!environment)
        environment = main.AddSystem<engine::render::EnvironmentSystem>();
    environment->UseSettingsProfile(kEnvironmentProfileId);
}

// The Main scene's level script: "Level", with the handlers its source defines.
script::ScriptClassSource LevelClass(const std::string& source)
{
    script::ScriptClassSource level;
    level.language = core::String(u8"luau");
    level.className = core::String(u8"Level");
    level.sourceName = core::String(u8"Level.luau");
    level.source = core::String(View(source));
    for (const char8_t* handler : {u8"onStart", u8"onJumped", u8"onStop"})
        level.handlers.PushBack(core::String(handler));
    return level;
}

// Names the level script in the scene's "sceneScript" settings.
void AttachLevelScript(scene::Scene& main)
{
    main.GetSystem<engine::script::SceneScriptSystem>()->Settings().script.SetAssetGuid(kLevelScriptId);
}

// Scripts/Level.luau and its asset, from the source `level`.
bool WriteLevelScript(const std::filesystem::path& dir, content::ContentDatabase& database, const std::string& level)
{
    if (!WriteText(dir / "Scripts" / "Level.luau", level))
        return false;
    script::ScriptClassSource levelClass = LevelClass(level);
    return WriteAsset(database, kLevelScriptId, u8"Level", levelClass);
}

// ---- The render assets: the courtyard's ground as a model with its mesh, material and texture ----

const core::Guid kCheckerTextureId = core::Guid(0x2b4d6f8193a54c7eull, 0x91d3f5a7b9c1e305ull);
const core::Guid kGroundMaterialId = core::Guid(0x4c6e8a0b2d4f4618ull, 0xa3c5e7091b3d5f72ull);
const core::Guid kGroundMeshId = core::Guid(0x7e9a1c3e5a7c4b94ull, 0xb6d8fa1c3e5a7c9eull);
const core::Guid kGroundModelId = core::Guid(0x1d3f5b7d9fb14e26ull, 0xc8eafc0e2a4c6e80ull);

const core::Guid kDecalTextureId = core::Guid(0x6b8d0f2a4c6e4a39ull, 0xb1d3f5071a3c5e7full);
const core::Guid kFlameTextureId = core::Guid(0x3a5c7e9f1b3d4c6aull, 0x8e0a2c4e6f8b1d3full);

constexpr uint32_t kCheckerSize = 64;
// The checkerboard repeats this often across the ground's side (20 m), so each of its 8 x 8 squares
// is 25 cm and a texel covers a few pixels near the camera instead of dozens.
constexpr float kGroundTiles = 10.0f;
constexpr uint32_t kDecalSize = 128;
constexpr uint32_t kFlameSize = 16;

// RGBA8 texels of a `side` x `side` image, each from the distance of its centre to the image's
// centre, in texels.
template <typename Shade>
std::vector<uint8_t> RadialTexels(uint32_t side, Shade shade)
{
    std::vector<uint8_t> texels(uint64_t(side) * side * 4);
    const float middle = 0.5f * float(side);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            const float dx = float(x) + 0.5f - middle;
            const float dy = float(y) + 0.5f - middle;
            const core::Color32 c = shade(std::sqrt(dx * dx + dy * dy));
            uint8_t* out = &texels[(uint64_t(y) * side + x) * 4];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = c.a;
        }
    return texels;
}

// The ground decal's mark: an opaque red ring, transparent inside and outside it, its edges
// ramped over about one and a half texels so they stay smooth when magnified.
std::vector<uint8_t> DecalTexels()
{
    return RadialTexels(kDecalSize, [](float r) {
        const float inner = 0.3125f * float(kDecalSize);
        const float outer = 0.46875f * float(kDecalSize);
        const float ramp = 1.5f;
        const float coverage = std::min(std::clamp((r - inner) / ramp + 0.5f, 0.0f, 1.0f),
                                        std::clamp((outer - r) / ramp + 0.5f, 0.0f, 1.0f));
        return core::Color32(200, 60, 40, uint8_t(255.0f * coverage + 0.5f));
    });
}

// The flame: white-yellow at the centre through orange to transparent at the rim.
std::vector<uint8_t> FlameTexels()
{
    return RadialTexels(kFlameSize, [](float r) {
        const float t = std::min(r / (0.5f * float(kFlameSize)), 1.0f);
        const float fall = (1.0f - t) * (1.0f - t);
        return core::Color32(255, uint8_t(110.0f + 145.0f * fall), uint8_t(30.0f + 170.0f * fall * fall),
                             uint8_t(255.0f * fall + 0.5f));
    });
}

// A texture asset of one sRGB RGBA8 image (with `levels` mips back to back) with its texels as the
// "data" side file.
bool WriteTexture(content::ContentDatabase& database, const core::Guid& id, StringView name, uint32_t side,
                  uint32_t levels, texture::TextureFilter filter, const std::vector<uint8_t>& texels,
                  rhi::TextureFormat format = rhi::TextureFormat::RGBA8UnormSrgb)
{
    texture::TextureResource record;
    record.width = side;
    record.height = side;
    record.mipLevels = levels;
    record.format = uint32_t(format);
    record.minFilter = uint8_t(filter);
    if (!WriteAsset(database, id, name, record))
        return false;
    content::Instance* texture = database.GetInstance(id);
    return texture && texture
                          ->WriteData(u8"data",
                                      core::Span<const std::byte>(reinterpret_cast<const std::byte*>(texels.data()),
                                                                  texels.size()),
                                      content::StreamEncoding::Data)
                          .IsOk();
}

// The checkerboard's texels with its whole mip chain, each level the 2x2 box average of the one
// before, back to back as the texture factory reads them.
std::vector<uint8_t> CheckerTexels(uint32_t& levels)
{
    const image::Image base = image::Image::CreateCheckerboard(kCheckerSize, core::Color32(200, 196, 184, 255),
                                                               core::Color32(92, 104, 88, 255), 8,
                                                               image::PixelFormat::RGBA8);
    const core::Span<const uint8_t> pixels = base.PixelData();
    std::vector<uint8_t> level(pixels.Data(), pixels.Data() + pixels.Size());
    std::vector<uint8_t> texels = level;
    levels = 1;
    for (uint32_t side = kCheckerSize; side > 1; side /= 2)
    {
        const uint32_t half = side / 2;
        std::vector<uint8_t> next(uint64_t(half) * half * 4);
        for (uint32_t y = 0; y < half; ++y)
            for (uint32_t x = 0; x < half; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                {
                    const auto at = [&](uint32_t px, uint32_t py) { return level[(uint64_t(py) * side + px) * 4 + c]; };
                    const uint32_t sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                         at(2 * x + 1, 2 * y + 1);
                    next[(uint64_t(y) * half + x) * 4 + c] = uint8_t((sum + 2) / 4);
                }
        texels.insert(texels.end(), next.begin(), next.end());
        level = std::move(next);
        ++levels;
    }
    return texels;
}

// A unit square in the XZ plane facing up; the ground entity scales it.
geometry::StaticMeshSource GroundMesh()
{
    geometry::StaticMesh mesh;
    mesh.name = core::String(u8"Ground");
    const float corners[4][4] = {{-0.5f, -0.5f, 0.0f, 0.0f}, {-0.5f, 0.5f, 0.0f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f},
                                 {0.5f, -0.5f, 1.0f, 0.0f}};
    for (const auto& corner : corners)
    {
        geometry::StaticMeshVertex vertex;
        vertex.position = {corner[0], 0.0f, corner[1]};
        vertex.normal = {0.0f, 1.0f, 0.0f};
        vertex.uv = {corner[2] * kGroundTiles, corner[3] * kGroundTiles};
        vertex.color = 0xffffffffu;
        vertex.tangent = {1.0f, 0.0f, 0.0f, 1.0f};
        mesh.vertices.PushBack(vertex);
    }
    mesh.indices.Resize(6);
    mesh.indices.AddTriangle(0, 1, 2);
    mesh.indices.AddTriangle(0, 2, 3);
    mesh.subMeshes.PushBack(geometry::SubMesh{0, 6, 0, 0});
    mesh.CalculateBounds();
    geometry::StaticMeshSource record;
    geometry::StaticMeshSource::FromMesh(mesh, record);
    return record;
}

const core::Guid kBenchMeshId = core::Guid(0x2e4a6c8e0b2d4f61ull, 0x93b5d7f91a3c5e70ull);
const core::Guid kLanternMeshId = core::Guid(0x5f7b9d1f3a5c4e82ull, 0xa4c6e8fa2b4d6f81ull);
const core::Guid kKiteMeshId = core::Guid(0x6a8c0e2f4b6d4f93ull, 0xb5d7f90b3c5e7a92ull);


geometry::StaticMeshSource BoxesMesh(const char8_t* name, std::initializer_list<Box> boxes)
{
    geometry::StaticMesh mesh;
    FillBoxes(mesh, name, std::vector<Box>(boxes));
    geometry::StaticMeshSource record;
    geometry::StaticMeshSource::FromMesh(mesh, record);
    return record;
}

// A seat on two legs with a backrest, 2 units long, its feet at y 0.
geometry::StaticMeshSource BenchMesh()
{
    return BoxesMesh(u8"Bench", {{{0.0f, 0.45f, 0.0f}, {1.0f, 0.06f, 0.3f}},
                                 {{-0.8f, 0.2f, 0.0f}, {0.07f, 0.2f, 0.25f}},
                                 {{0.8f, 0.2f, 0.0f}, {0.07f, 0.2f, 0.25f}},
                                 {{0.0f, 0.8f, -0.27f}, {1.0f, 0.25f, 0.04f}}});
}

// Where the lantern's handle is held, from the lantern's feet: the top of an upright grip at the end
// of a bracket that reaches from the post out towards the Walker. The Walker's wrist goes there
// (AddWalkerLanternGrip), so the hand, which hangs from the wrist, closes round the grip below it.
constexpr float kLanternGripX = 0.62f, kLanternGripY = 0.98f, kLanternGripZ = 0.5f;

// A post on a plinth under a cap; the lamp hangs in the gap between post and cap. Half-way up, a
// bracket runs out from the post along +x, then turns along +z to an upright grip, the handle.
geometry::StaticMeshSource LanternMesh()
{
    return BoxesMesh(u8"Lantern",
                     {{{0.0f, 0.06f, 0.0f}, {0.2f, 0.06f, 0.2f}},
                      {{0.0f, 0.8f, 0.0f}, {0.06f, 0.8f, 0.06f}},
                      {{0.0f, 1.62f, 0.0f}, {0.12f, 0.02f, 0.12f}},
                      {{0.0f, 1.98f, 0.0f}, {0.2f, 0.04f, 0.2f}},
                      {{kLanternGripX * 0.5f + 0.03f, kLanternGripY, 0.0f}, {kLanternGripX * 0.5f - 0.03f, 0.02f, 0.02f}},
                      {{kLanternGripX, kLanternGripY, kLanternGripZ * 0.5f}, {0.02f, 0.02f, kLanternGripZ * 0.5f}},
                      {{kLanternGripX, kLanternGripY - 0.06f, kLanternGripZ}, {0.025f, 0.08f, 0.025f}}});
}

// The kite: a flat box, longer along local -Z (where a follower faces) than it is wide.
geometry::StaticMeshSource KiteMesh()
{
    return BoxesMesh(u8"Kite", {{{0.0f, 0.0f, 0.0f}, {0.25f, 0.05f, 0.45f}}});
}

// The checkerboard, decal and flame textures (with their texels as side data), the one physically
// based ("forward") material drawing the checkerboard, the ground, bench and lantern meshes, and the ground's model manifest.
bool AuthorRenderAssets(content::ContentDatabase& database)
{
    uint32_t levels = 0;
    const std::vector<uint8_t> texels = CheckerTexels(levels);
    if (!WriteTexture(database, kCheckerTextureId, u8"Checker", kCheckerSize, levels,
                      texture::TextureFilter::LinearMipmapLinear, texels) ||
        !WriteTexture(database, kDecalTextureId, u8"DecalMark", kDecalSize, 1, texture::TextureFilter::Linear,
                      DecalTexels()) ||
        !WriteTexture(database, kFlameTextureId, u8"FlameGlow", kFlameSize, 1, texture::TextureFilter::Linear,
                      FlameTexels()))
        return false;

    materials::MaterialSource ground;
    const core::RefPtr<materials::Material> pbr = materials::BuiltinMaterialTemplate(u8"forward");
    if (!pbr)
        return false;
    materials::MaterialSource::FromMaterial(*pbr, core::Guid(), ground);
    ground.name = core::String(u8"Ground");
    ground.textureSlots.PushBack(core::String(u8"AlbedoMap"));
    ground.textureIds.PushBack(kCheckerTextureId);
    if (!WriteAsset(database, kGroundMaterialId, u8"GroundMaterial", ground))
        return false;

    geometry::StaticMeshSource mesh = GroundMesh();
    if (!WriteAsset(database, kGroundMeshId, u8"GroundMesh", mesh))
        return false;
    geometry::StaticMeshSource bench = BenchMesh();
    geometry::StaticMeshSource lantern = LanternMesh();
    geometry::StaticMeshSource kite = KiteMesh();
    if (!WriteAsset(database, kBenchMeshId, u8"BenchMesh", bench) ||
        !WriteAsset(database, kLanternMeshId, u8"LanternMesh", lantern) ||
        !WriteAsset(database, kKiteMeshId, u8"KiteMesh", kite))
        return false;

    model::ModelManifestSource manifest;
    manifest.meshGuids.PushBack(kGroundMeshId);
    manifest.meshSkinned.PushBack(0);
    manifest.meshMaterial.PushBack(0);
    model::ModelMeshMaterialSlots slots;
    slots.slots.PushBack(0);
    manifest.meshMaterialSlots.PushBack(slots);
    manifest.materialGuids.PushBack(kGroundMaterialId);
    manifest.materialAlbedo.PushBack(kCheckerTextureId);
    model::ModelNode node;
    node.name = core::String(u8"Ground");
    node.mesh = 0;
    manifest.nodes.PushBack(node);
    manifest.boundsMin = core::Float3(-0.5f, 0.0f, -0.5f);
    manifest.boundsMax = core::Float3(0.5f, 0.0f, 0.5f);
    return WriteAsset(database, kGroundModelId, u8"Ground", manifest);
}


// The Walker: a figure of one box per bone over a 15-bone skeleton (hips, spine, head, and arms
// and legs of three bones each), its vertices nearer a bone's joint than the box's middle shared
// half and half with the parent bone, so that limbs bend at their joints; clips "Idle" (2 s) and
// "Walk" (1 s), neither moving the root, and the graph "WalkerMotion" fading between them in 0.2 s
// on the Bool "walking".
const core::Guid kWalkerSkeletonId = core::Guid(0x4a6c8e0f2b4d4e93ull, 0xb5d7f91b3d5f7a82ull);
const core::Guid kWalkerMeshId = core::Guid(0x5b7d9f1a3c5e4fa4ull, 0xc6e8fa2c4e6f8b93ull);
const core::Guid kWalkerIdleId = core::Guid(0x6c8eaf2b4d6f40b5ull, 0xd7f9fb3d5f7a9ca4ull);
const core::Guid kWalkerWalkId = core::Guid(0x7d9fb03c5e7a41c6ull, 0xe8fafc4e6f8badb5ull);
const core::Guid kWalkerGraphId = core::Guid(0x8eafc14d6f8b42d7ull, 0xf9fbfd5f7a9cbec6ull);


geometry::SkinnedMeshSource WalkerMesh()
{
    geometry::SkinnedMesh mesh;
    FillWalkerMesh(mesh);
    geometry::SkinnedMeshSource record;
    geometry::SkinnedMeshSource::FromMesh(mesh, record);
    return record;
}


animation::AnimationGraphSource WalkerGraph()
{
    animation::AnimationGraphSource graph;
    graph.paramNames.PushBack(core::String(u8"walking"));
    graph.paramTypes.PushBack(uint8_t(animation::AnimationParameterType::Bool));
    graph.paramFloats.PushBack(0.0f);
    graph.paramInts.PushBack(0);
    graph.paramBools.PushBack(0);
    animation::GraphLayerData layer;
    layer.name = core::String(u8"Base");
    layer.defaultState = 0;
    for (const auto& [name, clip] : {std::pair{u8"Idle", kWalkerIdleId}, std::pair{u8"Walk", kWalkerWalkId}})
    {
        animation::GraphStateData state;
        state.name = core::String(name);
        state.node.clipRef = clip;
        layer.states.PushBack(static_cast<animation::GraphStateData&&>(state));
    }
    for (const int to : {1, 0})
    {
        animation::GraphTransitionData transition;
        transition.src = 1 - to;
        transition.dst = to;
        transition.duration = 0.2f;
        transition.conditions.PushBack({0, uint8_t(animation::ComparisonOp::Equal), float(to)});
        layer.transitions.PushBack(static_cast<animation::GraphTransitionData&&>(transition));
    }
    graph.layers.PushBack(static_cast<animation::GraphLayerData&&>(layer));
    return graph;
}

// The Walker's right hand holds the lantern's handle: a two-bone chain from the upper arm to the
// hand reaching for "LanternHandle" (the lantern's child, at the grip of the lantern mesh), the
// elbow bending toward a point behind it that turns with the Walker.
// The elbow's pole is returned, placed from the Walker's feet.
scene::EntityHandle AddWalkerLanternGrip(scene::Scene& main, scene::EntityHandle walker, scene::EntityHandle lantern)
{
    const scene::EntityHandle handle = main.CreateEntity(u8"LanternHandle");
    main.SetParent(handle, lantern);
    main.SetLocalTransform(handle, At(kLanternGripX, kLanternGripY, kLanternGripZ));
    const scene::EntityHandle elbowPole = main.CreateEntity(u8"ElbowPole");
    main.SetParent(elbowPole, walker);
    main.SetLocalTransform(elbowPole, At(-0.3f, 1.15f, -0.6f));
    engine::animation::TwoBoneIkComponent* grip =
        main.GetSystem<engine::animation::TwoBoneIkComponentManager>()->Add(walker);
    grip->startBone = core::String(u8"RightUpperArm");
    grip->midBone = core::String(u8"RightLowerArm");
    grip->endBone = core::String(u8"RightHand");
    grip->target = scene::EntityRef(main.GetEntityId(handle));
    grip->pole = scene::EntityRef(main.GetEntityId(elbowPole));
    return elbowPole;
}

bool AuthorWalkerAssets(content::ContentDatabase& database)
{
    animation::SkeletonSource skeleton;
    animation::SkeletonSource::FromSkeleton(WalkerSkeleton(), skeleton);
    geometry::SkinnedMeshSource mesh = WalkerMesh();
    animation::AnimationClipSource idle;
    animation::AnimationClipSource::FromClip(WalkerIdle(), idle);
    animation::AnimationClipSource walk;
    animation::AnimationClipSource::FromClip(WalkerWalk(), walk);
    animation::AnimationGraphSource graph = WalkerGraph();
    return WriteAsset(database, kWalkerSkeletonId, u8"WalkerSkeleton", skeleton) &&
           WriteAsset(database, kWalkerMeshId, u8"WalkerMesh", mesh) &&
           WriteAsset(database, kWalkerIdleId, u8"WalkerIdle", idle) &&
           WriteAsset(database, kWalkerWalkId, u8"WalkerWalk", walk) &&
           WriteAsset(database, kWalkerGraphId, u8"WalkerMotion", graph);
}

// "LanternFlicker": the lamp's light over 1.6 s, looped by its animator. The intensity dips and
// flares (14, 11, 15, back to 14) and the colour's red and green follow it, warmer when dim; blue
// and alpha keep the light's own. Every key is cubic with flat tangents, so the loop has no seam.
const core::Guid kLanternFlickerId = core::Guid(0x9fb0d25e7a9c43e8ull, 0x8a1c2e4f6b8d9fa1ull);

void FlickerKeys(core::Curve& channel, std::initializer_list<std::pair<float, float>> keys)
{
    for (const auto& [time, value] : keys)
    {
        core::CurveKey key;
        key.time = time;
        key.value = value;
        key.interpolation = core::CurveInterpolation::Hermite;
        channel.AddKey(key);
    }
}

propertyanimation::PropertyAnimationClip LanternFlicker()
{
    propertyanimation::PropertyAnimationClip clip;
    clip.duration = 1.6f;
    propertyanimation::PropertyTrack intensity;
    intensity.component = core::String(u8"LightComponent");
    intensity.path = core::String(u8"intensity");
    intensity.kind = propertyanimation::TrackValueKind::Float;
    FlickerKeys(intensity.channels[0], {{0.0f, 14.0f}, {0.5f, 11.0f}, {1.05f, 15.0f}, {1.6f, 14.0f}});
    clip.tracks.PushBack(static_cast<propertyanimation::PropertyTrack&&>(intensity));
    propertyanimation::PropertyTrack colour;
    colour.component = core::String(u8"LightComponent");
    colour.path = core::String(u8"color");
    colour.kind = propertyanimation::TrackValueKind::Color;
    FlickerKeys(colour.channels[0], {{0.0f, 1.0f}, {0.5f, 0.94f}, {1.05f, 1.0f}, {1.6f, 1.0f}});
    FlickerKeys(colour.channels[1], {{0.0f, 0.72f}, {0.5f, 0.6f}, {1.05f, 0.8f}, {1.6f, 0.72f}});
    clip.tracks.PushBack(static_cast<propertyanimation::PropertyTrack&&>(colour));
    return clip;
}

bool WriteLanternFlicker(content::ContentDatabase& database)
{
    propertyanimation::PropertyAnimationClipSource record;
    propertyanimation::PropertyAnimationClipSource::FromClip(LanternFlicker(), record);
    return WriteAsset(database, kLanternFlickerId, u8"LanternFlicker", record);
}

// A mesh component drawing the asset `meshId` with the sample's one material, tinted (sRGB).
void AddMesh(scene::Scene& main, scene::EntityHandle entity, const core::Guid& meshId, core::Color tint)
{
    engine::render::MeshComponent* mesh = main.GetSystem<engine::render::MeshComponentManager>()->Add(entity);
    mesh->mesh.SetAssetGuid(meshId);
    mesh->materials.Resize(1);
    mesh->materials[0].SetAssetGuid(kGroundMaterialId);
    mesh->color = tint;
}

// The Walker walks and hops as a character of the courtyard's physics. A character's entity is its
// capsule's centre, so the "Walker" entity (the character, the animator, the grip, what the game
// script moves and turns) stands that high above the ground, and its figure, "WalkerFigure", the
// mesh the animator skins and the grip's chain is solved in, stands under it with its feet where
// they stood, the elbow's pole with it. Made last, so every other entity keeps its id.
void MakeWalkerACharacter(scene::Scene& main, scene::EntityHandle walker, scene::EntityHandle elbowPole)
{
    engine::physics::CharacterComponent* character =
        main.GetSystem<engine::physics::CharacterComponentManager>()->Add(walker);
    const float centre = character->halfHeight + character->radius;
    constexpr float kGroundTop = 0.01f; // the ground's collider, AddCourtyardCrate
    core::Transform stance = main.GetLocalTransform(walker);
    stance.position.y = kGroundTop + centre;
    main.SetLocalTransform(walker, stance);
    const scene::EntityHandle figure = main.CreateEntity(u8"WalkerFigure");
    main.SetParent(figure, walker);
    main.SetLocalTransform(figure, At(0, -stance.position.y, 0));
    AddMesh(main, figure, kWalkerMeshId, core::Color(0.3f, 0.45f, 0.7f, 1.0f));
    main.GetSystem<engine::animation::AnimationGraphComponentManager>()->Get(walker)->meshEntities.PushBack(
        scene::EntityRef(main.GetEntityId(figure)));
    const core::Transform pole = main.GetLocalTransform(elbowPole);
    main.SetParent(elbowPole, figure);
    main.SetLocalTransform(elbowPole, pole);
}

// The primary camera ("PlayerCamera", which the game script reaches) looking down at the bench and
// the lantern from the south-east, and the sun.
void AuthorCourtyardView(scene::Scene& main)
{
    const scene::EntityHandle camera = main.CreateEntity(u8"PlayerCamera");
    core::Transform view = At(3.5f, 3.0f, 6.0f);
    view.rotation = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 0.59f) *
                    core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.32f);
    main.SetLocalTransform(camera, view);
    main.GetSystem<engine::render::CameraComponentManager>()->Add(camera);

    const scene::EntityHandle sun = main.CreateEntity(u8"Sun");
    core::Transform toward = At(0.0f, 10.0f, 0.0f);
    // Low (about 34 degrees up), from the camera's right and a little beyond the bench and the
    // lantern, so their shadows fall on the ground to the left and toward the camera instead of
    // hiding behind them.
    toward.rotation = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 2.55f) *
                      core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.6f);
    main.SetLocalTransform(sun, toward);
    engine::render::LightComponent* light = main.GetSystem<engine::render::LightComponentManager>()->Add(sun);
    light->type = engine::render::LightType::Directional;
    light->color = core::Color(1.0f, 0.96f, 0.88f, 1.0f);
    // Strong enough over the sky's light that a shadow reads as one.
    light->intensity = 4.0f;
    light->castsShadows = true;
}

// What the renderer draws beyond the meshes: the lantern's flame with its glow and smoke
// (SampleToolParticles.cpp), and a ring painted on the ground in front of the bench.
void AuthorCourtyardEffects(scene::Scene& main, scene::EntityHandle lantern)
{
    sample_particles::AddLanternFlame(main, lantern);

    const scene::EntityHandle mark = main.CreateEntity(u8"GroundDecal");
    main.SetLocalTransform(mark, At(0.5f, 0.0f, 1.5f));
    engine::render::DecalComponent* decal = main.GetSystem<engine::render::DecalComponentManager>()->Add(mark);
    decal->textureAsset.SetAssetGuid(kDecalTextureId);
    decal->size = core::Float3(3.0f, 1.0f, 3.0f);
    decal->fadeStart = 0.0f;
    decal->fadeEnd = 1.3f;
}

// The named side files (texels of a texture; a heightfield's samples and holes; splat weights and
// indices; a terrain's palette arrays; a mask's densities; a navigation zone's bake stamp) travel
// to the cooked asset unchanged.
bool CookSideData(const content::Instance& source, content::Instance& target)
{
    for (const char8_t* name : {u8"data", u8"heights", u8"holes", u8"pixels", u8"indices", u8"palette",
                                u8"palette.normal", u8"palette.orm", u8"palette.height", u8"palette.mask", u8"densities",
                                u8"bake"})
    {
        core::UniquePtr<core::IStream> stream = source.ReadData(name);
        if (!stream)
            continue;
        std::vector<std::byte> bytes;
        std::byte chunk[65536];
        for (int64_t got = 0; (got = stream->Read(chunk, sizeof(chunk))) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + got);
        if (!target.WriteData(name, core::Span<const std::byte>(bytes.data(), bytes.size()), content::StreamEncoding::Data)
                 .IsOk())
            return false;
    }
    return true;
}

// Component records travel between encodings, and are read by the navigation bake, through their
// managers: every kind a project's scene may hold.
void AddSceneManagers(scene::Scene& scene)
{
    engine::render::AddRenderSceneManagers(scene);
    engine::script::AddScriptSceneManagers(scene);
    engine::animation::AddAnimationSceneManagers(scene);
    engine::physics::AddPhysicsSceneManagers(scene);
    sample_sound::AddSoundSceneManagers(scene);
    sample_ui::AddUiSceneManagers(scene);
    engine::spline::AddSplineSceneManagers(scene);
    sample_net::AddNetSceneManagers(scene);
    sample_particles::AddParticleSceneManagers(scene);
    sample_terrain::AddTerrainSceneManagers(scene);
    sample_navigation::AddNavigationSceneManagers(scene);
    sample_vegetation::AddVegetationSceneManagers(scene);
}

// Cooks every asset of `from` into `to` (same groups, names and ids), scene streams in binary. On
// a failure `why` names the asset and what went wrong with it.
bool Cook(content::Group& from, content::Group& to, content::ContentDatabase& cooked, std::string& why)
{
    for (content::Instance* source : from.Instances())
    {
        const auto failed = [&](const std::string& reason) {
            why = Text(source->EnvelopePath().GetView()) + ": " + reason;
            return false;
        };
        core::UniquePtr<core::IStream> envelope = source->OpenEnvelope();
        if (!envelope)
            return failed("the envelope does not open");
        core::Result<core::RefPtr<core::ISerializable>, core::String> read = source->ReadEnvelope(*envelope, false);
        if (!read.HasValue())
            return failed(Text(read.Error().GetView()));
        core::RefPtr<core::ISerializable> object = read.Value();
        if (!object)
            return failed("the envelope holds no object");
        content::Instance* target = to.CreateInstanceWithId(source->Id(), source->Name(), *object->GetType());
        if (!target)
            return failed("no cooked asset could be made for it");
        if (!target->WriteObject(*object).IsOk())
            return failed("its cooked envelope could not be written");
        if (!CookSideData(*source, *target))
            return failed("its side data could not be written");
        if (core::UniquePtr<core::IStream> stream = source->ReadData(u8"scene"))
        {
            scene::Scene scratch(core::DefaultAllocator(), source->Name());
            AddSceneManagers(scratch);
            core::Result<core::Array<uint8_t>> binary = scene::TranscodeSceneStreamToBinary(*stream, scratch, true);
            if (!binary.HasValue())
                return failed(std::string("its scene stream does not convert to binary (") +
                              core::ErrorCodeName(binary.Error()) + ")");
            const core::Array<uint8_t>& bytes = binary.Value();
            if (!target->WriteData(u8"scene", core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.Data()), bytes.Size()),
                                   content::StreamEncoding::Bin)
                     .IsOk())
                return failed("its binary scene stream could not be written");
        }
    }
    for (content::Group* group : from.Groups())
    {
        content::Group* child = to.GetGroup(group->Name());
        if (!child)
            child = to.CreateGroup(group->Name());
        if (!child)
        {
            why = Text(group->Path().GetView()) + ": no cooked group could be made for it";
            return false;
        }
        if (!Cook(*group, *child, cooked, why))
            return false;
    }
    return true;
}

// The project's Content cooked afresh into `cookedRoot`.
// The asset database of a folder: XML sources (".xasset") or cooked binary assets (".rasset").
struct AssetFolder
{
    AssetFolder(const std::filesystem::path& folder, bool cooked)
        : root(folder.string()), files(View(root), core::DefaultAllocator()),
          database(core::DefaultAllocator(), files,
                   cooked ? core::BinarySerializerFactory() : xml::XmlSerializerFactory(),
                   cooked ? engine::project::kCookedAssetExtension : engine::project::kSourceAssetExtension,
                   core::GlobalSerializableRegistry(), core::GlobalTypeRegistry())
    {
    }
    std::string root;
    vfs::NativeFileSystem files;
    content::ContentDatabase database;
};

// The envelope paths (below the Content folder) of every asset the database scanned.
void ScannedEnvelopes(const content::Group& group, std::set<std::string>& paths)
{
    for (const content::Instance* instance : group.Instances())
        paths.insert(Text(instance->EnvelopePath().GetView()));
    for (const content::Group* child : group.Groups())
        ScannedEnvelopes(*child, paths);
}

// Empty when every envelope file below `content` is an asset of the scan; else the first that is
// not, which the scan passed over because its header does not read.
std::string UnscannedEnvelope(const std::filesystem::path& content, const content::Group& root)
{
    std::set<std::string> scanned;
    ScannedEnvelopes(root, scanned);
    std::error_code error;
    if (!std::filesystem::is_directory(content, error))
        return std::string();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(content))
    {
        const std::string path = entry.path().lexically_relative(content).generic_string();
        if (entry.is_regular_file() && entry.path().extension() == Text(engine::project::kSourceAssetExtension) &&
            scanned.count(path) == 0)
            return path + ": not an asset envelope (its guid and type header does not read)";
    }
    return std::string();
}

// Empty when the project's Content cooked afresh into `cookedRoot`, else the asset and the reason.
std::string CookProject(const std::filesystem::path& project, const std::filesystem::path& cookedRoot)
{
    RegisterAssetTypes();
    std::filesystem::remove_all(cookedRoot);
    std::filesystem::create_directories(cookedRoot);
    AssetFolder source(project / "Content", false);
    AssetFolder cooked(cookedRoot, true);
    if (std::string why = UnscannedEnvelope(project / "Content", source.database.RootGroup()); !why.empty())
        return why;
    std::string why;
    if (!Cook(source.database.RootGroup(), cooked.database.RootGroup(), cooked.database, why))
        return why;
    return std::string();
}

int FailCook(const std::filesystem::path& project, const std::string& why)
{
    return Fail("could not cook " + project.string() + ": " + why);
}

// Fails with nothing of its own left in `out`: no staging folder, no part of the pak, and no
// player.xml; an `out` the pack made goes too.
// Bakes the navigation zones of `folder`'s scenes whose mesh is missing or out of date, in place;
// empty, or the zone asset and why it could not be baked.
std::string BakeZones(const std::filesystem::path& folder, bool cooked)
{
    RegisterAssetTypes();
    AssetFolder assets(folder, cooked);
    const sample_bake::BakeOutcome outcome = sample_bake::BakeNavigationZones(assets.database, &AddSceneManagers);
    for (const std::string& name : outcome.baked)
        std::printf("baked the navigation zone %s\n", name.c_str());
    return outcome.error;
}

// `sample_tool cook <project>`: the project's zones baked into its Content where needed, then
// its Cooked/ written afresh, so that the project plays as a project.
int CookCommand(const std::filesystem::path& project)
{
    if (!std::filesystem::is_regular_file(project / "Project.xml"))
        return Fail("no Project.xml in " + project.string());
    if (const std::string why = BakeZones(project / "Content", false); !why.empty())
        return Fail("could not bake a navigation zone: " + why);
    if (const std::string why = CookProject(project, project / "Cooked"); !why.empty())
        return FailCook(project, why);
    return 0;
}

int Pack(const std::filesystem::path& project, const std::filesystem::path& out)
{
    std::error_code error;
    const std::filesystem::path manifestPath = project / "Project.xml";
    if (!std::filesystem::is_regular_file(manifestPath, error))
        return Fail("no Project.xml in " + project.string() + " - not a project folder");
    const std::string manifest = ReadText(manifestPath);
    if (manifest.empty())
        return Fail(manifestPath.string() + " is empty or unreadable");
    const bool outExisted = std::filesystem::exists(out, error);
    const std::filesystem::path staging = out / ".cooking";
    const std::string pak = (out / "Content.pak").string();
    const auto failed = [&](const std::string& message) {
        std::filesystem::remove_all(staging, error);
        std::filesystem::remove(pak, error);
        std::filesystem::remove(out / "player.xml", error);
        if (!outExisted)
            std::filesystem::remove_all(out, error);
        return Fail(message);
    };
    try
    {
        if (const std::string why = CookProject(project, staging); !why.empty())
            return failed("could not cook " + project.string() + ": " + why);
        // The distribution's zones are baked in the staging copy: pack writes nothing into the project.
        if (const std::string why = BakeZones(staging, true); !why.empty())
            return failed("could not bake a navigation zone: " + why);
        vfs::PakBuilder builder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(staging))
        {
            if (!entry.is_regular_file())
                continue;
            const std::string name = entry.path().lexically_relative(staging).generic_string();
            const std::string bytes = ReadText(entry.path());
            builder.Add(View(name),
                        core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
        }
        std::filesystem::remove_all(staging);
        if (!builder.Write(View(pak)).IsOk())
            return failed("could not write " + pak);
        if (!WriteText(out / "player.xml", manifest))
            return failed("could not write player.xml");
    }
    catch (const std::filesystem::filesystem_error& e)
    {
        return failed(e.what());
    }
    return 0;
}

// The crate beside the bench: a 0.5 m box of 20 kg that starts 2 cm above the ground, on which the
// ground and the bench stand as static boxes the size of their meshes (the ground a 1 cm slab whose
// top is the quad); its behaviour "Crate" logs each contact that begins.
const core::Guid kCrateMeshId = core::Guid(0x4b6d8f0a2c4e4a71ull, 0x95b7d9fb1d3f5a7cull);
const core::Guid kCrateScriptId = core::Guid(0x8e0a2c4e6b8d4f93ull, 0xa1c3e5f7092b4d6eull);

// What `--crate` changes for a test: the crate's behaviour source and the height of its bottom above
// the ground at the start.
std::string g_crateBehaviourFile = SAMPLE_CRATE;
float g_crateDrop = 0.02f;

void AddCourtyardCrate(scene::Scene& main, scene::EntityHandle ground, scene::EntityHandle bench, bool behaviour)
{
    engine::physics::AddPhysicsSceneManagers(main);
    auto* bodies = main.GetSystem<engine::physics::RigidBodyComponentManager>();
    const auto addStatic = [&](scene::EntityHandle entity, core::Float3 halfExtents) {
        engine::physics::RigidBodyComponent* body = bodies->Add(entity);
        body->motion = engine::physics::MotionKind::Static;
        body->layer = engine::physics::PhysicsLayer::Static;
        body->halfExtents = halfExtents;
    };
    addStatic(ground, {10.0f, 0.01f, 10.0f});
    addStatic(bench, {1.0f, 1.05f, 0.31f});
    const scene::EntityHandle crate = main.CreateEntity(u8"Crate");
    main.SetLocalTransform(crate, At(-1.5f, 0.01f + 0.25f + g_crateDrop, 1.2f));
    AddMesh(main, crate, kCrateMeshId, core::Color(0.62f, 0.45f, 0.26f, 1.0f));
    engine::physics::RigidBodyComponent* body = bodies->Add(crate);
    body->halfExtents = {0.25f, 0.25f, 0.25f};
    body->mass = 20.0f;
    if (!behaviour)
        return;
    engine::script::ScriptBehavior contacts;
    contacts.script.SetAssetGuid(kCrateScriptId);
    main.GetSystem<engine::script::ScriptComponentManager>()->Add(crate)->behaviors.PushBack(
        static_cast<engine::script::ScriptBehavior&&>(contacts));
}

// Scripts/Crate.luau, its behaviour class and the crate's mesh.
bool WriteCourtyardCrate(const std::filesystem::path& dir, content::ContentDatabase& database, bool behaviour)
{
    geometry::StaticMeshSource mesh = BoxesMesh(u8"Crate", {{{0.0f, 0.0f, 0.0f}, {0.25f, 0.25f, 0.25f}}});
    if (!WriteAsset(database, kCrateMeshId, u8"CrateMesh", mesh))
        return false;
    if (!behaviour)
        return true;
    const std::string source = ReadText(g_crateBehaviourFile);
    if (source.empty() || !WriteText(dir / "Scripts" / "Crate.luau", source))
        return false;
    script::ScriptClassSource crate;
    crate.language = core::String(u8"luau");
    crate.className = core::String(u8"Crate");
    crate.sourceName = core::String(u8"Crate.luau");
    crate.source = core::String(View(source));
    crate.handlers.PushBack(core::String(u8"onContactBegin"));
    return WriteAsset(database, kCrateScriptId, u8"Crate", crate);
}

const core::Guid kUiFontId = core::Guid(0x9d1f3b5d7f914a08ull, 0xb2d4f6081a3c5e7dull);
const core::Guid kBenchSignId = core::Guid(0x3c5e7a9b1d2f4e60ull, 0x8b9dafc1e3f50718ull);

// The sign above the bench: a world panel, turned towards the camera, reading "Courtyard" in the
// default UI font's 24 px. It takes no pointer input.
void AddBenchSign(scene::Scene& main, scene::EntityHandle bench)
{
    const scene::EntityHandle sign = main.CreateEntity(u8"BenchSign");
    main.SetParent(sign, bench);
    core::Transform place = At(0.0f, 1.25f, 0.0f);
    place.rotation = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 0.59f);
    main.SetLocalTransform(sign, place);
    engine::ui::UIWorldPanelComponent* panel = main.GetSystem<engine::ui::UIWorldPanelComponentManager>()->Add(sign);
    panel->document.SetAssetGuid(kBenchSignId);
    // Few pixels per metre, so the 24 px text stays readable at the camera's distance.
    panel->sizeMeters = core::Float2(1.4f, 0.35f);
    panel->pixelsPerMeter = 120.0f;
    panel->interactive = false;
}

// "KiteLoop": a closed spline through six automatic points on a circle of 6 m about its entity,
// which floats 3.5 m above the courtyard far behind the bench and the lantern, where neither the
// kite nor its shadow crosses the parts of the frame that the player's screenshot tests hold still
// (the sky and horizon bands outside the kite's own, and the ground left of the bench); "Kite", a
// small red box, flies round it at 1.5 m/s facing along the loop.
void AddCourtyardKite(scene::Scene& main)
{
    const scene::EntityHandle loopEntity = main.CreateEntity(u8"KiteLoop");
    main.SetLocalTransform(loopEntity, At(0.0f, 3.5f, -11.0f));
    engine::spline::SplineComponent& loop = *main.GetSystem<engine::spline::SplineComponentManager>()->Add(loopEntity);
    // Every 60 degrees, anticlockwise seen from above; 5.1961524 is 6 sin 60.
    const core::Float3 around[] = {{6.0f, 0.0f, 0.0f},  {3.0f, 0.0f, -5.1961524f}, {-3.0f, 0.0f, -5.1961524f},
                                   {-6.0f, 0.0f, 0.0f}, {-3.0f, 0.0f, 5.1961524f}, {3.0f, 0.0f, 5.1961524f}};
    for (const core::Float3& at : around)
    {
        foundation::spline::SplinePoint point{};
        point.position = at;
        loop.points.PushBack(point);
    }
    loop.closed = true;
    loop.UpdateAutoHandles();
    loop.RebuildArcLength();

    const scene::EntityHandle kite = main.CreateEntity(u8"Kite");
    main.SetLocalTransform(kite, At(6.0f, 3.5f, -11.0f));
    AddMesh(main, kite, kKiteMeshId, core::Color(0.85f, 0.12f, 0.1f, 1.0f));
    engine::spline::PathFollowComponent& flight =
        *main.GetSystem<engine::spline::PathFollowComponentManager>()->Add(kite);
    flight.spline = scene::EntityRef(main.GetEntityId(loopEntity));
    flight.speed = 1.5f;
    flight.loop = true;
    flight.alignToTangent = true;
}

bool WriteBenchSign(content::ContentDatabase& database)
{
    ui::UIDocumentSource sign;
    sign.markup = core::String(u8"<Panel padding=\"8\" style=\"background: #1d2733; corner-radius: 8\">"
                               u8"<Label font-size=\"24\" text=\"Courtyard\"/></Panel>");
    return WriteAsset(database, kBenchSignId, u8"BenchSign", sign);
}

// The default UI font: Roboto (the engine's built-in UI face) cooked at 16 and 24 px, unhinted
// coverage atlases without oversampling, with the face's missing-glyph box. `coverage` is the code
// points the face has of its ranges (the courtyard's: the built-in face's).
bool WriteUiFont(content::ContentDatabase& database, const font_cook::Coverage& coverage)
{
    std::ifstream in(SAMPLE_UI_FONT, std::ios::binary);
    const std::vector<uint8_t> ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ttf.empty())
        return false;
    font_cook::Cooked cooked = font_cook::CookCoverage(ttf, u8"Roboto", {16.0f, 24.0f}, 128, 1, coverage);
    if (cooked.record.entries.Size() != 2 || !WriteAsset(database, kUiFontId, u8"UiFont", cooked.record))
        return false;
    content::Instance* font = database.GetInstance(kUiFontId);
    return font && font->WriteData(u8"data",
                                   core::Span<const std::byte>(reinterpret_cast<const std::byte*>(cooked.data.data()),
                                                               cooked.data.size()),
                                   content::StreamEncoding::Data)
                       .IsOk();
}

// The game script class "Game" of `source`, in `language`, from the file `sourceName`.
bool WriteGameScript(content::ContentDatabase& database, const core::Guid& id, StringView language,
                     const std::string& sourceName, const std::string& source)
{
    script::ScriptClassSource game;
    game.language = core::String(language);
    game.className = core::String(u8"Game");
    game.sourceName = core::String(View(sourceName));
    game.source = core::String(View(source));
    return WriteAsset(database, id, u8"Game", game);
}

// The envelope of the scene `name`, whose stream is its "scene" side file.
bool WriteSceneEnvelope(content::ContentDatabase& database, const core::Guid& id, StringView name)
{
    scene::SceneDocument document;
    document.name = core::String(name);
    return WriteAsset(database, id, name, document);
}

const core::Guid kLoadingDocumentId = core::Guid(0x8a2c4e6f1b3d4a59ull, 0xb0d2f4a6c8e01357ull);

// "Loading", the screen the player shows while the Main scene loads: a label over the progress bar
// "progress" that the player drives, both in the middle of the window and drawn in the project's
// theme.
bool WriteLoadingDocument(content::ContentDatabase& database)
{
    foundation::ui::UIDocumentSource loading;
    loading.markup = core::String(
        u8"<Frame name=\"loading\" width=\"match\" height=\"match\">\n"
        u8"  <Flex direction=\"vertical\" align=\"center\" spacing=\"12\" gravity=\"Center\">\n"
        u8"    <Label id=\"status\" font-size=\"24\" text=\"Loading the courtyard...\"/>\n"
        u8"    <ProgressBar id=\"progress\" width=\"320\" height=\"12\"/>\n"
        u8"  </Flex>\n"
        u8"</Frame>\n");
    return WriteAsset(database, kLoadingDocumentId, u8"Loading", loading);
}

// <dir>/Project.xml from `settings`.
bool WriteManifest(const std::filesystem::path& dir, engine::project::ProjectSettings& settings)
{
    core::MemoryStream manifest(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context = xml::XmlSerializerFactory()(manifest, core::SerializeMode::Write);
    core::Serializer& s = *context->GetSerializer();
    core::BeginVersionedPayload(s, engine::project::ProjectSettings::StaticType());
    settings.Serialize(s);
    s.PopVersionScope();
    if (!context->Flush(manifest).IsOk())
        return false;
    const auto bytes = manifest.Bytes();
    return WriteText(dir / "Project.xml", std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()));
}

// The scene's source stream, <dir>/Content/<scene name>.scene.data, beside its envelope.
bool WriteSceneStream(const std::filesystem::path& dir, scene::Scene& written)
{
    xml::XmlSerializer writer(core::DefaultAllocator());
    scene::SerializeScene(writer, written, scene::ScenePrefabMode::Referenced, true, scene::detail::SceneStreamEncoding::Xml);
    core::String stream;
    writer.GetOutput(stream);
    const std::string name(reinterpret_cast<const char*>(written.Name().Data()), written.Name().Size());
    return writer.IsOk() && WriteText(dir / "Content" / (name + ".scene.data"),
                                      std::string(reinterpret_cast<const char*>(stream.Data()), stream.Size()));
}

int Author(const std::filesystem::path& dir, const std::filesystem::path& scriptFile)
{
    if (!std::filesystem::is_regular_file(scriptFile))
        return Fail("no game script at " + scriptFile.string());
    // Read before anything is written: authoring over the checked-in sample rewrites its script.
    const std::string script = ReadText(scriptFile);
    // The script's language follows its file: ".as" is AngelScript, anything else Luau. A run has one
    // gameplay script context, so an AngelScript game leaves out the Luau bench behaviour.
    const bool angelScript = scriptFile.extension() == ".as";
    const std::string spinner = ReadText(SAMPLE_SPINNER);
    if (spinner.empty())
        return Fail(std::string("no bench behaviour at ") + SAMPLE_SPINNER);
    const std::string level = ReadText(SAMPLE_LEVEL);
    if (level.empty())
        return Fail(std::string("no level script at ") + SAMPLE_LEVEL);
    engine::project::ProjectSettings settings;
    settings.name = core::String(u8"Courtyard");
    settings.engineVersion = core::String(engine::project::kEngineVersionString);
    settings.defaultSceneId = kMainSceneId;
    settings.defaultScene = core::String(u8"Main");
    settings.defaultInputMapId = kControlsId;
    settings.startupScriptId = kGameScriptId;
    settings.defaultBusLayoutId = sample_sound::kBusLayoutId;
    settings.defaultUiFontId = kUiFontId;
    settings.defaultUiThemeId = sample_ui::kCourtyardThemeId;
    settings.loadingDocumentId = kLoadingDocumentId;
    // Four samples per pixel for the scene's views, so the courtyard's edges are smooth (the
    // device's ceiling on lavapipe; a device with fewer falls back, as the player logs).
    settings.renderMsaaSamples = 4;
    settings.windowWidth = 960;
    settings.windowHeight = 540;
    if (!WriteManifest(dir, settings))
        return Fail("could not write Project.xml");

    // The startup scene: a lit courtyard seen through its own camera.
    scene::Scene main(core::DefaultAllocator(), u8"Main");
    engine::render::AddRenderSceneManagers(main);
    engine::script::AddScriptSceneManagers(main);
    engine::animation::AddAnimationSceneManagers(main);
    sample_sound::AddSoundSceneManagers(main);
    engine::ui::AddUISceneManagers(main);
    engine::spline::AddSplineSceneManagers(main);
    AuthorCourtyardView(main);
    const scene::EntityHandle ground = main.CreateEntity(u8"Ground");
    main.SetLocalTransform(ground, At(0, 0, 0, 20));
    AddMesh(main, ground, kGroundMeshId, core::Color(1.0f, 1.0f, 1.0f, 1.0f));
    const scene::EntityHandle lantern = main.CreateEntity(u8"Lantern");
    main.SetLocalTransform(lantern, At(2, 0, -1));
    AddMesh(main, lantern, kLanternMeshId, core::Color(0.25f, 0.25f, 0.28f, 1.0f));
    const scene::EntityHandle lamp = main.CreateEntity(u8"Lamp");
    main.SetParent(lamp, lantern);
    main.SetLocalTransform(lamp, At(0, 1.8f, 0));
    engine::render::LightComponent* glow = main.GetSystem<engine::render::LightComponentManager>()->Add(lamp);
    glow->type = engine::render::LightType::Point;
    glow->color = core::Color(1.0f, 0.72f, 0.38f, 1.0f);
    glow->intensity = 14.0f;
    glow->range = 7.0f;
    glow->castsShadows = true;
    engine::animation::PropertyAnimatorComponent* flicker =
        main.GetSystem<engine::animation::PropertyAnimatorComponentManager>()->Add(lamp);
    flicker->clip.SetAssetGuid(kLanternFlickerId);
    flicker->autoplay = true;
    flicker->loopMode = engine::animation::PropertyLoopMode::Loop;
    // The game script bobs the flame; it carries nothing drawn or lit, so frames stay comparable.
    const scene::EntityHandle flame = main.CreateEntity(u8"Flame");
    main.SetParent(flame, lantern);
    main.SetLocalTransform(flame, At(0, 1.5f, 0, 0.25f));
    // The Walker idles beside the lantern, turned towards the camera, until a script makes it walk;
    // it stands as a character of the courtyard's physics (MakeWalkerACharacter).
    const scene::EntityHandle walker = main.CreateEntity(u8"Walker");
    core::Transform stance = At(3.0f, 0, -0.6f);
    stance.rotation = core::Quaternion::FromAxisAngle({0, 1, 0}, 0.3f);
    main.SetLocalTransform(walker, stance);
    engine::animation::AnimationGraphComponent* motion =
        main.GetSystem<engine::animation::AnimationGraphComponentManager>()->Add(walker);
    motion->skeleton.SetAssetGuid(kWalkerSkeletonId);
    motion->graph.SetAssetGuid(kWalkerGraphId);
    const scene::EntityHandle elbowPole = AddWalkerLanternGrip(main, walker, lantern);
    const scene::EntityHandle bench = main.CreateEntity(u8"Bench");
    main.SetLocalTransform(bench, At(-3, 0, 1));
    AddMesh(main, bench, kBenchMeshId, core::Color(0.55f, 0.36f, 0.2f, 1.0f));
    AuthorCourtyardEffects(main, lantern);
    sample_sound::AddLanternHum(main, lantern);
    AddCourtyardCrate(main, ground, bench, !angelScript);
    sample_particles::AddCrateImpact(main);
    sample_ui::AddCourtyardHud(main);
    MakeWalkerACharacter(main, walker, elbowPole);
    sample_net::AddCourtyardNetRecords(main, lantern, walker);
    if (!angelScript)
        AttachLevelScript(main);
    FollowEnvironmentProfile(main);
    // Made last, so the entities before them keep their ids.
    AddBenchSign(main, bench);
    AddCourtyardKite(main);
    sample_terrain::AddTerrainSceneManagers(main);
    sample_terrain::AddCourtyardHills(main);
    sample_vegetation::AddVegetationSceneManagers(main);
    if (!sample_vegetation::AddCourtyardVegetation(main))
        return Fail("could not grow the vegetation on the hills");
    sample_navigation::AddCourtyardNavigation(main, {kWalkerMeshId, kWalkerSkeletonId, kWalkerGraphId, kGroundMaterialId});
    if (!angelScript)
    {
        // The turning behaviour runs on the flame, which nothing draws: a turning bench would make
        // every frame differ from the last. Its component comes after every other behaviour's, so
        // its class is the last one loaded: the behaviour module is built afresh for each new
        // class, and the "Spinner" a game script patches is then the one its instance runs.
        engine::script::ScriptBehavior turning;
        turning.script.SetAssetGuid(kSpinnerId);
        main.GetSystem<engine::script::ScriptComponentManager>()->Add(flame)->behaviors.PushBack(
            static_cast<engine::script::ScriptBehavior&&>(turning));
    }
    if (!WriteSceneStream(dir, main))
        return Fail("could not write the scene stream");

    const std::string scriptName = angelScript ? "Game.as" : "Game.luau";
    if (!WriteText(dir / "Scripts" / scriptName, script))
        return Fail("could not write Scripts/" + scriptName);
    if (!angelScript && !WriteText(dir / "Scripts" / "Spinner.luau", spinner))
        return Fail("could not write Scripts/Spinner.luau");

    RegisterAssetTypes();
    AssetFolder sources(dir / "Content", false);
    content::ContentDatabase& database = sources.database;
    if (!WriteSceneEnvelope(database, kMainSceneId, u8"Main"))
        return Fail("could not write the scene envelope");
    if (!WriteAsset(database, kControlsId, u8"Controls", *Controls()))
        return Fail("could not write the input map");
    if (!WriteGameScript(database, kGameScriptId, angelScript ? u8"angelscript" : u8"luau", scriptName, script))
        return Fail("could not write the game script asset");
    script::ScriptClassSource spinnerClass = SpinnerClass(spinner);
    if (!angelScript && !WriteAsset(database, kSpinnerId, u8"Spinner", spinnerClass))
        return Fail("could not write the bench behaviour asset");
    if (!angelScript && !WriteLevelScript(dir, database, level))
        return Fail("could not write the level script");
    if (!AuthorRenderAssets(database))
        return Fail("could not write the render assets");
    if (!WriteCourtyardCrate(dir, database, !angelScript))
        return Fail("could not write the crate");
    if (!WriteEnvironmentProfile(database))
        return Fail("could not write the environment profile");
    if (!AuthorWalkerAssets(database))
        return Fail("could not write the walker's assets");
    if (!sample_sound::WriteCourtyardSound(database, &WriteAsset))
        return Fail("could not write the sound assets");
    if (!WriteUiFont(database, font_cook::Coverage::UserInterface()))
        return Fail(std::string("could not cook the UI font from ") + SAMPLE_UI_FONT);
    if (!WriteLanternFlicker(database))
        return Fail("could not write the lamp's flicker");
    if (!sample_particles::WriteCourtyardParticles(database, kFlameTextureId, &WriteAsset))
        return Fail("could not write the particle effects");
    if (!WriteBenchSign(database))
        return Fail("could not write the bench's sign");
    if (!sample_ui::WriteCourtyardUi(database, &WriteAsset))
        return Fail("could not write the UI documents and theme");
    if (!WriteLoadingDocument(database))
        return Fail("could not write the loading document");
    if (!sample_terrain::WriteCourtyardHills(database, &WriteAsset))
        return Fail("could not write the hills");
    if (!sample_vegetation::WriteCourtyardVegetation(database, &WriteAsset))
        return Fail("could not write the vegetation");
    if (!sample_navigation::WriteCourtyardNavigation(dir, database, &WriteAsset, angelScript))
        return Fail("could not bake or write the courtyard's navigation");
    // The player's resources come from cooked assets in both of its forms.
    if (const std::string why = CookProject(dir, dir / "Cooked"); !why.empty())
        return FailCook(dir, why);
    return 0;
}

// ---- The crowd: a test game whose startup scene is big enough to load over several frames ----

const core::Guid kCrowdSceneId = core::Guid(0x2c4e6a8b0d1f4a35ull, 0x87a9cbed0f214365ull);
const core::Guid kCrowdScriptId = core::Guid(0x5e7a9c1b3d5f4b46ull, 0x98bacdfe10325476ull);
constexpr uint32_t kCrowdEntities = 20000;
// Each mesh is a build of its own, decoded on the resource manager's workers. Decoding them all
// takes several times as long as the slow first frames of a run, so the load completes a share of
// the scene at a time over many frames (with 500 meshes of 16 boxes, a long second frame could
// leave a single progress value to be seen).
constexpr uint32_t kCrowdMeshes = 1000;
constexpr uint32_t kCrowdBoxesPerMesh = 32;

core::Guid CrowdMeshId(uint32_t index) { return core::Guid(0x6f8b0d2c4e6a4c57ull, 0xa9cbedf000000000ull + index); }

// A row of boxes of slightly different heights, `index` making each mesh its own.
geometry::StaticMeshSource CrowdMesh(uint32_t index)
{
    std::vector<Box> boxes;
    for (uint32_t b = 0; b < kCrowdBoxesPerMesh; ++b)
        boxes.push_back({{0.1f * float(b), 0.0f, 0.0f}, {0.04f, 0.05f + 0.001f * float((index + b) % 97), 0.04f}});
    geometry::StaticMesh mesh;
    FillBoxes(mesh, u8"Crowd", boxes);
    geometry::StaticMeshSource record;
    geometry::StaticMeshSource::FromMesh(mesh, record);
    return record;
}

// The crowd game: Project.xml, its startup scene "Crowd" (a camera and kCrowdEntities entities,
// each drawing one of kCrowdMeshes meshes), its game script "Game" from `scriptFile`, and the
// cooked assets.
int AuthorCrowd(const std::filesystem::path& dir, const std::filesystem::path& scriptFile)
{
    const std::string script = ReadText(scriptFile);
    if (script.empty())
        return Fail("no game script at " + scriptFile.string());
    engine::project::ProjectSettings settings;
    settings.name = core::String(u8"Crowd");
    settings.engineVersion = core::String(engine::project::kEngineVersionString);
    settings.defaultSceneId = kCrowdSceneId;
    settings.defaultScene = core::String(u8"Crowd");
    settings.startupScriptId = kCrowdScriptId;
    settings.windowWidth = 960;
    settings.windowHeight = 540;
    if (!WriteManifest(dir, settings))
        return Fail("could not write Project.xml");

    scene::Scene crowd(core::DefaultAllocator(), u8"Crowd");
    engine::render::AddRenderSceneManagers(crowd);
    const scene::EntityHandle camera = crowd.CreateEntity(u8"Camera");
    crowd.SetLocalTransform(camera, At(0.0f, 20.0f, 80.0f));
    crowd.GetSystem<engine::render::CameraComponentManager>()->Add(camera);
    auto* meshes = crowd.GetSystem<engine::render::MeshComponentManager>();
    constexpr uint32_t kSide = 142; // about the square root of kCrowdEntities
    for (uint32_t i = 0; i < kCrowdEntities; ++i)
    {
        const std::string name = "Crate " + std::to_string(i);
        const scene::EntityHandle entity = crowd.CreateEntity(View(name));
        crowd.SetLocalTransform(entity, At(float(i % kSide) - 0.5f * kSide, 0.0f, -float(i / kSide)));
        meshes->Add(entity)->mesh.SetAssetGuid(CrowdMeshId(i % kCrowdMeshes));
    }
    if (!WriteSceneStream(dir, crowd))
        return Fail("could not write the scene stream");
    if (!WriteText(dir / "Scripts" / "Game.luau", script))
        return Fail("could not write Scripts/Game.luau");

    RegisterAssetTypes();
    {
        AssetFolder sources(dir / "Content", false);
        if (!WriteSceneEnvelope(sources.database, kCrowdSceneId, u8"Crowd"))
            return Fail("could not write the scene envelope");
        if (!WriteGameScript(sources.database, kCrowdScriptId, u8"luau", "Game.luau", script))
            return Fail("could not write the game script asset");
    }
    if (const std::string why = CookProject(dir, dir / "Cooked"); !why.empty())
        return FailCook(dir, why);
    // The player builds its resources from cooked assets only, and the meshes' XML sources would
    // be ten times their binary size: they are written cooked.
    AssetFolder cooked(dir / "Cooked", true);
    for (uint32_t i = 0; i < kCrowdMeshes; ++i)
    {
        geometry::StaticMeshSource mesh = CrowdMesh(i);
        const std::string name = "CrowdMesh" + std::to_string(i);
        if (!WriteAsset(cooked.database, CrowdMeshId(i), View(name), mesh))
            return Fail("could not write " + name);
    }
    return 0;
}

// ---- The sprites sample: a small 2D game ----

const core::Guid kSpritesSceneId = core::Guid(0x3d5f7a9c1e2b4c68ull, 0x9aa0c2e4f6183a5cull);
const core::Guid kSpritesScriptId = core::Guid(0x4e6a8c0e2f3d4d79ull, 0xabb1d3f5a7294b6dull);
const core::Guid kSpritesDiscId = core::Guid(0x5f7b9d1f3a4e4e8aull, 0xbcc2e4a6b83a5c7eull);
const core::Guid kSpritesHudId = core::Guid(0x6a8c0e2a4b5f4f9bull, 0xcdd3f5b7c94b6d8full);
constexpr uint32_t kSpritesCount = 10000;
constexpr uint32_t kSpritesWidth = 800;
constexpr uint32_t kSpritesHeight = 600;
constexpr uint32_t kSpritesSide = 16;

// The frame time, top left on a dark band.
constexpr const char8_t* kSpritesHudMarkup =
    u8"<Frame name=\"hud\">\n"
    u8"  <Panel name=\"band\" padding=\"6 10\" margin=\"10\" gravity=\"TopLeft\"\n"
    u8"         style=\"background: rgba(12, 14, 20, 0.7); corner-radius: 6\">\n"
    u8"    <Label name=\"frameTime\" text=\"10000 sprites\"/>\n"
    u8"  </Panel>\n"
    u8"</Frame>\n";

// The sprites game: Project.xml (an 800 x 600 window, one sample per pixel), its startup scene
// "Sprites" (an orthographic camera over the window's pixels, the 10,000 discs under a "Sprites"
// entity, the "Hud" canvas, and the post settings of a 2D game: clamped at exposure 1, no bloom,
// which the renderer draws without its HDR chain), the disc texture (8-bit unorm: its texels are
// display colours), the game script and the cooked assets. Disc i starts where the sprite
// benchmark's does, from a 31-bit LCG seeded with 12345, and is tinted as there.
int AuthorSprites(const std::filesystem::path& dir, const std::filesystem::path& scriptFile)
{
    const std::string script = ReadText(scriptFile);
    if (script.empty())
        return Fail("no game script at " + scriptFile.string());
    engine::project::ProjectSettings settings;
    settings.name = core::String(u8"Sprites");
    settings.engineVersion = core::String(engine::project::kEngineVersionString);
    settings.defaultSceneId = kSpritesSceneId;
    settings.defaultScene = core::String(u8"Sprites");
    settings.startupScriptId = kSpritesScriptId;
    settings.defaultUiFontId = kUiFontId;
    settings.windowWidth = kSpritesWidth;
    settings.windowHeight = kSpritesHeight;
    settings.windowResizable = false;
    if (!WriteManifest(dir, settings))
        return Fail("could not write Project.xml");

    scene::Scene sprites(core::DefaultAllocator(), u8"Sprites");
    engine::render::AddRenderSceneManagers(sprites);
    engine::ui::AddUISceneManagers(sprites);
    const scene::EntityHandle camera = sprites.CreateEntity(u8"Camera");
    sprites.SetLocalTransform(camera, At(0.5f * kSpritesWidth, 0.5f * kSpritesHeight, 10.0f));
    engine::render::CameraComponent* lens = sprites.GetSystem<engine::render::CameraComponentManager>()->Add(camera);
    lens->projection = engine::render::CameraProjection::Orthographic;
    lens->orthoHeight = float(kSpritesHeight);
    lens->nearZ = 0.1f;
    lens->farZ = 100.0f;
    lens->clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
    engine::render::PostProcessSettings& post = sprites.GetSystem<engine::render::PostProcessSystem>()->Post();
    post.tonemapOperator = engine::render::TonemapOperator::Clamp;
    post.bloomEnabled = false;
    // A flat backdrop of the clear colour, without a sun disc (which an orthographic camera would
    // see as a streak up the middle of the window).
    engine::render::EnvironmentSettings& environment =
        sprites.GetSystem<engine::render::EnvironmentSystem>()->Environment();
    environment.skyMode = foundation::render::SkyMode::Color;
    environment.skyZenith = lens->clearColor;
    environment.skyBackgroundIntensity = 1.0f;
    environment.sunIntensity = 0.0f;

    const scene::EntityHandle parent = sprites.CreateEntity(u8"Sprites");
    auto* manager = sprites.GetSystem<engine::render::SpriteComponentManager>();
    uint32_t state = 12345;
    const auto next = [&state] {
        state = (1103515245u * state + 12345u) & 0x7FFFFFFFu;
        return state;
    };
    for (uint32_t i = 0; i < kSpritesCount; ++i)
    {
        const float x = float(next() % (kSpritesWidth - kSpritesSide)) + 0.5f * kSpritesSide;
        const float y = float(next() % (kSpritesHeight - kSpritesSide)) + 0.5f * kSpritesSide;
        const scene::EntityHandle disc = sprites.CreateEntity();
        sprites.SetParent(disc, parent);
        sprites.SetLocalTransform(disc, At(x, y, 0.0f));
        engine::render::SpriteComponent* sprite = manager->Add(disc);
        sprite->textureAsset.SetAssetGuid(kSpritesDiscId);
        sprite->size = {float(kSpritesSide), float(kSpritesSide)};
        sprite->orientation = engine::render::SpriteOrientation::WorldAligned;
        sprite->tint = core::Color((i % 7) / 6.0f, (i % 11) / 10.0f, (i % 13) / 12.0f, 1.0f);
    }
    const scene::EntityHandle hud = sprites.CreateEntity(u8"Hud");
    engine::ui::UICanvasComponent* canvas = sprites.GetSystem<engine::ui::UICanvasComponentManager>()->Add(hud);
    canvas->document.SetAssetGuid(kSpritesHudId);
    canvas->interactive = false;
    if (!WriteSceneStream(dir, sprites))
        return Fail("could not write the scene stream");
    if (!WriteText(dir / "Scripts" / "Game.luau", script))
        return Fail("could not write Scripts/Game.luau");

    RegisterAssetTypes();
    {
        AssetFolder sources(dir / "Content", false);
        content::ContentDatabase& database = sources.database;
        if (!WriteSceneEnvelope(database, kSpritesSceneId, u8"Sprites"))
            return Fail("could not write the scene envelope");
        if (!WriteGameScript(database, kSpritesScriptId, u8"luau", "Game.luau", script))
            return Fail("could not write the game script asset");
        // A soft white disc, as the benchmark's.
        const std::vector<uint8_t> disc = RadialTexels(kSpritesSide, [](float r) {
            const float edge = 1.0f - (r * r) / (kSpritesSide * kSpritesSide / 4.0f);
            return core::Color32(255, 255, 255, uint8_t(std::clamp(edge, 0.0f, 1.0f) * 255.0f));
        });
        if (!WriteTexture(database, kSpritesDiscId, u8"Disc", kSpritesSide, 1, texture::TextureFilter::Linear, disc,
                          rhi::TextureFormat::RGBA8Unorm))
            return Fail("could not write the disc texture");
        foundation::ui::UIDocumentSource document;
        document.markup = core::String(kSpritesHudMarkup);
        if (!WriteAsset(database, kSpritesHudId, u8"Hud", document))
            return Fail("could not write the HUD document");
        if (!WriteUiFont(database, font_cook::Coverage{}))
            return Fail(std::string("could not cook the UI font from ") + SAMPLE_UI_FONT);
    }
    if (const std::string why = CookProject(dir, dir / "Cooked"); !why.empty())
        return FailCook(dir, why);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "author") == 0)
        return Author(argv[2], SAMPLE_SCRIPT);
    if (argc == 5 && std::strcmp(argv[1], "author") == 0 && std::strcmp(argv[3], "--script") == 0)
        return Author(argv[2], argv[4]);
    if (argc == 8 && std::strcmp(argv[1], "author") == 0 && std::strcmp(argv[3], "--script") == 0 &&
        std::strcmp(argv[5], "--crate") == 0)
    {
        char* end = nullptr;
        g_crateDrop = std::strtof(argv[7], &end);
        if (end == argv[7] || *end != '\0' || !(g_crateDrop >= 0.0f && g_crateDrop <= 100.0f))
            return Fail("the crate's drop must be a height in metres from 0 to 100");
        g_crateBehaviourFile = argv[6];
        return Author(argv[2], argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "author-crowd") == 0 && std::strcmp(argv[3], "--script") == 0)
        return AuthorCrowd(argv[2], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "author-sprites") == 0)
        return AuthorSprites(argv[2], SAMPLE_SPRITES_SCRIPT);
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0)
        return Pack(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "cook") == 0)
        return CookCommand(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "particle-modules") == 0)
    {
        std::fputs(sample_reference::ParticleModuleReference().c_str(), stdout);
        return 0;
    }
    if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "render-audio") == 0)
    {
        RegisterAssetTypes();
        return sample_sound::RenderAudio(argv[2], argv[3], std::strtof(argv[4], nullptr),
                                         argc == 6 ? std::strtof(argv[5], nullptr) : 0.0f);
    }
    return Fail("usage: sample_tool author <project dir> [--script <file> [--crate <behaviour file> <drop in m>]] | author-crowd <project dir> --script <file> | author-sprites <project dir> | cook <project dir> | pack <project dir> <out dir> | particle-modules | render-audio <project dir> <out.wav> <seconds> [<preroll seconds>]");
}
