// A small game for the UI script tests, written by the test into a folder as the player reads a
// project: Project.xml, Content/ (XML) and Cooked/ (binary) with the scene "Main" (a camera
// looking at nothing and the entity "Hud" with a screen canvas), the canvas's UI document (a row of
// an image view "logo", a spacer and an image view "badge"), a cooked 64 x 64 texture of four
// coloured quadrants split by a white cross, and the game script class "Game" of the given source
// (AngelScript for an ".as" source name, else Luau).
#pragma once

#include "Engine/Project/ProjectSettings.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Ui/UIComponents.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/ScriptResource/ScriptClass.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace integration {

// The texture's id as a script writes it (kTexture below holds the same).
inline constexpr const char* kUiGameTextureText = "3c5e7a9b-1d2f-4a6c-8e0b-2d4f6a8c0e1a";
// The document root's children.
inline constexpr int kUiGameRootChildren = 3;

namespace ui_game {

namespace core = foundation::core;
namespace content = foundation::content;

inline const core::Guid kScene = core::Guid(0x2a4c6e8f0b1d4f35ull, 0x97b9db1d3f5a7c9eull);
inline const core::Guid kDocument = core::Guid(0x4e6a8c0e2b4d4f57ull, 0xa9cbed0f1a3c5e7full);
inline const core::Guid kScript = core::Guid(0x6b8d0f2a4c6e4a79ull, 0xb1d3f5072a4c6e8aull);
inline const core::Guid kTexture = core::Guid(core::StringView(u8"3c5e7a9b-1d2f-4a6c-8e0b-2d4f6a8c0e1a"));

inline const char* const kMarkup = "<Flex direction=\"horizontal\" spacing=\"8\" padding=\"16\">"
                                   "<ImageView name=\"logo\" width=\"64\" height=\"64\"/>"
                                   "<Spacer spacer-width=\"8\"/>"
                                   "<ImageView name=\"badge\" width=\"32\" height=\"32\"/>"
                                   "</Flex>";

// RGBA8 texels: blue, green, yellow and purple quadrants (top left to bottom right), a white cross.
inline std::vector<uint8_t> Quadrants(uint32_t side)
{
    static constexpr uint8_t kColours[4][3] = {{40, 90, 200}, {40, 170, 90}, {200, 200, 60}, {150, 60, 170}};
    std::vector<uint8_t> texels(size_t(side) * side * 4);
    const uint32_t half = side / 2;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            uint8_t* texel = texels.data() + (size_t(y) * side + x) * 4;
            const bool cross = x == half || x + 1 == half || y == half || y + 1 == half;
            const uint8_t* colour = kColours[(x >= half ? 1 : 0) + (y >= half ? 2 : 0)];
            for (int c = 0; c < 3; ++c)
                texel[c] = cross ? 255 : colour[c];
            texel[3] = 255;
        }
    return texels;
}

inline bool WriteObject(content::ContentDatabase& database, const core::Guid& id, const char8_t* name,
                        core::ISerializable& object)
{
    content::Instance* asset = database.RootGroup().CreateInstanceWithId(id, core::StringView(name), *object.GetType());
    return asset && asset->WriteObject(object).IsOk();
}

inline bool WriteSide(content::ContentDatabase& database, const core::Guid& id, const char8_t* stream,
                      const void* bytes, size_t size, content::StreamEncoding encoding)
{
    content::Instance* asset = database.GetInstance(id);
    return asset &&
           asset->WriteData(core::StringView(stream),
                            core::Span<const std::byte>(static_cast<const std::byte*>(bytes), size), encoding)
               .IsOk();
}

inline void AddSceneManagers(foundation::scene::Scene& scene)
{
    engine::render::AddRenderSceneManagers(scene);
    engine::script::AddScriptSceneManagers(scene);
    engine::ui::AddUISceneManagers(scene);
}

} // namespace ui_game

// Writes the game into `dir` (which must not hold one yet), its window `width` x `height`; false
// when anything could not be written.
inline bool WriteUiScriptGame(const std::string& dir, const std::string& scriptName, const std::string& script,
                              uint32_t width, uint32_t height)
{
    namespace core = foundation::core;
    namespace content = foundation::content;
    namespace scene = foundation::scene;
    using namespace ui_game;
    const bool angelScript = std::filesystem::path(scriptName).extension() == ".as";
    std::filesystem::create_directories(dir + "/Content");
    std::filesystem::create_directories(dir + "/Cooked");

    engine::project::ProjectSettings settings;
    settings.name = core::String(u8"UiScriptGame");
    settings.engineVersion = core::String(engine::project::kEngineVersionString);
    settings.defaultSceneId = kScene;
    settings.defaultScene = core::String(u8"Main");
    settings.startupScriptId = kScript;
    settings.windowWidth = width;
    settings.windowHeight = height;
    core::MemoryStream manifest(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> writer =
        foundation::xml::XmlSerializerFactory()(manifest, core::SerializeMode::Write);
    core::BeginVersionedPayload(*writer->GetSerializer(), engine::project::ProjectSettings::StaticType());
    settings.Serialize(*writer->GetSerializer());
    writer->GetSerializer()->PopVersionScope();
    if (!writer->Flush(manifest).IsOk())
        return false;
    {
        std::ofstream out(dir + "/Project.xml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(manifest.Bytes().Data()), std::streamsize(manifest.Bytes().Size()));
        if (!out)
            return false;
    }

    // The scene: a camera (a scene view, over which the canvas is drawn) and the canvas.
    scene::Scene main(core::DefaultAllocator(), u8"Main");
    AddSceneManagers(main);
    const scene::EntityHandle camera = main.CreateEntity(u8"Camera");
    main.GetSystem<engine::render::CameraComponentManager>()->Add(camera);
    const scene::EntityHandle hud = main.CreateEntity(u8"Hud");
    main.GetSystem<engine::ui::UICanvasComponentManager>()->Add(hud)->document.SetAssetGuid(kDocument);
    foundation::xml::XmlSerializer sceneWriter(core::DefaultAllocator());
    scene::SerializeScene(sceneWriter, main, scene::ScenePrefabMode::Referenced, true,
                          scene::detail::SceneStreamEncoding::Xml);
    core::String sceneXml;
    sceneWriter.GetOutput(sceneXml);
    if (!sceneWriter.IsOk())
        return false;
    core::MemoryStream sceneStream(core::DefaultAllocator());
    sceneStream.Write(sceneXml.Data(), int64_t(sceneXml.Size()));
    sceneStream.Seek(0, core::sys::SeekOrigin::Begin);
    scene::Scene scratch(core::DefaultAllocator(), u8"Main");
    AddSceneManagers(scratch);
    const core::Result<core::Array<uint8_t>> sceneBinary = scene::TranscodeSceneStreamToBinary(sceneStream, scratch, true);
    if (!sceneBinary.HasValue())
        return false;

    scene::RegisterSceneResourceTypes();
    foundation::script::RegisterScriptResource();
    foundation::texture::RegisterTextureResource();
    engine::ui::RegisterUIComponentReflection();
    scene::SceneDocument document;
    document.name = core::String(u8"Main");
    foundation::ui::UIDocumentSource hudDocument;
    hudDocument.markup = core::String(test::View(kMarkup));
    foundation::script::ScriptClassSource game;
    game.language = core::String(angelScript ? u8"angelscript" : u8"luau");
    game.className = core::String(u8"Game");
    game.sourceName = core::String(test::View(scriptName));
    game.source = core::String(test::View(script));
    foundation::texture::TextureResource texture;
    texture.width = 64;
    texture.height = 64;
    texture.format = uint32_t(foundation::rhi::TextureFormat::RGBA8UnormSrgb);
    texture.minFilter = 0; // nearest: each quadrant keeps its colour
    texture.magFilter = 0;
    texture.generateMipmaps = false;
    const std::vector<uint8_t> texels = Quadrants(64);

    // The same assets twice: as the project's source (XML) and cooked (binary), which the player
    // binds its resources from.
    for (const bool cooked : {false, true})
    {
        const std::string root = dir + (cooked ? "/Cooked" : "/Content");
        foundation::vfs::NativeFileSystem files(test::View(root), core::DefaultAllocator());
        content::ContentDatabase database(
            core::DefaultAllocator(), files,
            cooked ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory(),
            cooked ? engine::project::kCookedAssetExtension : engine::project::kSourceAssetExtension,
            core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
        const bool written =
            WriteObject(database, kScene, u8"Main", document) &&
            (cooked ? WriteSide(database, kScene, u8"scene", sceneBinary.Value().Data(), sceneBinary.Value().Size(),
                                content::StreamEncoding::Bin)
                    : WriteSide(database, kScene, u8"scene", sceneXml.Data(), sceneXml.Size(),
                                content::StreamEncoding::Data)) &&
            WriteObject(database, kDocument, u8"Hud", hudDocument) && WriteObject(database, kScript, u8"Game", game) &&
            WriteObject(database, kTexture, u8"Quadrants", texture) &&
            WriteSide(database, kTexture, u8"data", texels.data(), texels.size(), content::StreamEncoding::Data);
        if (!written)
            return false;
    }
    return true;
}

} // namespace integration
