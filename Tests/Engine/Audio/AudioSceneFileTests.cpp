// A scene file holding every audio component, through both encodings of the scene stream. The
// scene-stream fuzz target's seeds "audio.xml" and "audio.bin" are this scene as written
// (rewritten when ENGINE_WRITE_AUDIO_SEEDS is set).
#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace audio = engine::audio;
namespace core = foundation::core;
namespace fs = foundation::scene;
using fs::detail::SceneStreamEncoding;

namespace {

// One scene with a source, a listener and a reverb zone on separate entities is written, read into
// a fresh scene and written again, once per encoding. The bytes are compared for single
// components, for the whole scene and against seed files on disk. Every comparison is on exact
// bytes, so a change to the scene format or to a component's fields also calls for new seed files.
constexpr core::Guid kSpeakerId{0xa0ull, 0x1ull};
constexpr core::Guid kEarId{0xa0ull, 0x2ull};
constexpr core::Guid kHallId{0xa0ull, 0x3ull};

// Entities get fixed ids, so the written bytes can match a stored file and the same entity can be
// found in both scenes.
void BuildAudioScene(fs::Scene& scene)
{
    audio::AddAudioSceneManagers(scene);
    const fs::EntityHandle speaker = scene.CreateEntity(kSpeakerId, u8"speaker");
    const fs::EntityHandle ear = scene.CreateEntity(kEarId, u8"ear");
    const fs::EntityHandle hall = scene.CreateEntity(kHallId, u8"hall");
    audio::AudioSourceComponent& source = *scene.GetSystem<audio::AudioSourceManager>()->Add(speaker);
    // No clip is loaded in this test; the id only has to survive the trip.
    source.clip.SetAssetGuid(core::Guid{0xc1ull, 0x1ull});
    source.loop = true;
    source.autoPlay = true;
    source.busName = core::String(u8"ambience");
    source.attenuationModel = foundation::audio::AudioAttenuationModel::Linear;
    scene.GetSystem<audio::AudioListenerManager>()->Add(ear);
    scene.GetSystem<audio::AudioReverbZoneManager>()->Add(hall)->radius = 12.0f;
}

// Finds the entity by id in the scene it is given, so a component can be compared without relying
// on handles being equal across scenes.
template <typename Manager>
std::string AudioComponentBytes(fs::Scene& scene, const core::Guid& id)
{
    Manager& manager = *scene.GetSystem<Manager>();
    const fs::EntityHandle entity = scene.FindEntity(id);
    return render_test::WriteWith(true, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); });
}

// Returns what the file holds. A file that cannot be opened gives an empty string, which makes the
// caller's comparison fail.
std::string AudioSeedFile(const char* name, const std::string& written)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/scene_stream/" + name;
    // Setting the variable to any value replaces the file first, and the read below then sees the
    // new bytes. The temporary stream closes at the end of its statement, before the file is
    // opened again.
    if (std::getenv("ENGINE_WRITE_AUDIO_SEEDS"))
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(written.data(), std::streamsize(written.size()));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(AudioSceneFile, EveryAudioComponentRoundTripsThroughBothEncodings)
{
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildAudioScene(original);
    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const bool binary = encoding == SceneStreamEncoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = test::SceneBytes(original, encoding);
        fs::Scene read{core::DefaultAllocator(), u8"read"};
        // The reading scene needs the same managers as the writer, as their systems are
        // dereferenced below.
        audio::AddAudioSceneManagers(read);
        ASSERT_EQ(test::ReadScene(written, read), core::ErrorCode::Ok);
        EXPECT_EQ(read.UnresolvedComponents().Size(), 0u);
        EXPECT_EQ(read.GetSystem<audio::AudioSourceManager>()->ComponentCount(), 1u);
        EXPECT_EQ(read.GetSystem<audio::AudioListenerManager>()->ComponentCount(), 1u);
        EXPECT_EQ(read.GetSystem<audio::AudioReverbZoneManager>()->ComponentCount(), 1u);
        // The listener is only counted above; its bytes are covered by the comparison of the whole
        // scene.
        EXPECT_EQ(AudioComponentBytes<audio::AudioSourceManager>(read, kSpeakerId),
                  AudioComponentBytes<audio::AudioSourceManager>(original, kSpeakerId));
        EXPECT_EQ(AudioComponentBytes<audio::AudioReverbZoneManager>(read, kHallId),
                  AudioComponentBytes<audio::AudioReverbZoneManager>(original, kHallId));
        // Writing the scene that was read must reproduce the input exactly, which also covers
        // entity names, ids and order.
        EXPECT_EQ(test::SceneBytes(read, encoding), written);
        EXPECT_EQ(AudioSeedFile(binary ? "audio.bin" : "audio.xml", written), written);
    }
}
