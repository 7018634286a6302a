// The audio engine's stream bridge: streamed clips read through it under their own names, and a
// clip named by a path reads through the engine's file system (a folder or a pak), confined to its
// root.
#include "EngineTestSupport.h"

#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/VfsPak/PakFileSystem.h"
#include "Support/FileTestSupport.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace test;
using audio::AudioEngine;
namespace vfs = foundation::vfs;

// The Warning lines of category "VFS" while it lives.
class VfsWarnings final : public core::ILogSink
{
public:
    // The sink joins the process-wide logger, so it hears lines from whatever logs while it lives.
    // The destructor has to take it out again, or the logger would keep a pointer to a dead
    // object.
    VfsWarnings() { core::GlobalLogger().AddSink(this); }
    ~VfsWarnings() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        if (level != core::LogLevel::Warning || category != core::StringView(u8"VFS"))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    // Moving the vector into the return value leaves m_lines empty, so each call yields just the
    // lines written since the one before. The lock is still held while that move happens.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_lines);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The length comes from strlen, so `text` must be a non-null, terminated string; the terminator is
// not part of the view.
core::StringView View(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text));
}

TEST(AudioEngineStreamBridge, PathsOpenThroughTheEnginesFileSystemConfinedToItsRoot)
{
    const std::vector<uint8_t> theme = ToneBytes(1, 48000, 48000, 440.0, 0.5, false);
    // Declared ahead of the file systems so that it is destroyed after them, while they may still
    // refer to its files.
    TempTree tree;
    // The folder and the pak hold the same bytes under the same relative path, so one set of
    // expectations serves both.
    tree.Write("native/music/theme.wav", std::string(theme.begin(), theme.end()));
    vfs::PakBuilder builder;
    builder.Add(u8"music/theme.wav", core::Span<const std::byte>(reinterpret_cast<const std::byte*>(theme.data()), theme.size()));
    const std::string pakPath = tree.Path("Content.pak");
    // The pak must be on disk before PakFileSystem is constructed over it below. It lies beside
    // the `native` folder, not inside it.
    ASSERT_TRUE(builder.Write(View(pakPath.c_str())).IsOk());
    const std::string nativeRoot = tree.Path("native");
    vfs::NativeFileSystem native(View(nativeRoot.c_str()), core::DefaultAllocator());
    vfs::PakFileSystem pak(View(pakPath.c_str()), core::DefaultAllocator());
    ASSERT_TRUE(pak.IsValid());

    for (vfs::IFileSystem* files : {static_cast<vfs::IFileSystem*>(&native), static_cast<vfs::IFileSystem*>(&pak)})
    {
        SCOPED_TRACE(files == &pak ? "pak" : "native folder");
        audio::AudioEngineSettings settings = HeadlessEngine();
        settings.fileSystem = files;
        AudioEngine engine(core::DefaultAllocator(), settings);
        auto opened = engine.OpenBridgedStream(u8"music/theme.wav");
        ASSERT_TRUE(opened.HasValue());
        EXPECT_EQ(opened.Value()->Size(), int64_t(theme.size()));
        auto missing = engine.OpenBridgedStream(u8"music/none.wav");
        ASSERT_FALSE(missing.HasValue());
        EXPECT_EQ(missing.Error(), core::ErrorCode::NotFound);

        // Installed after the lookup of the missing clip, so that nothing logged there can show up
        // in the exact comparisons below.
        VfsWarnings warnings;
        // The second path goes down one folder and up two, so it ends above the root although it
        // starts inside. The last would name the existing clip if its backslash were read as a
        // separator; it is refused instead of being looked up.
        for (const char* path : {"../theme.wav", "music/../../theme.wav", "/etc/passwd", "music\\theme.wav"})
        {
            auto refused = engine.OpenBridgedStream(View(path));
            ASSERT_FALSE(refused.HasValue()) << path;
            EXPECT_EQ(refused.Error(), core::ErrorCode::InvalidArgument) << path;
            // Comparing the whole vector demands exactly one warning for each path, since Take
            // emptied the list in the previous round.
            EXPECT_EQ(warnings.Take(), std::vector<std::string>{"audio stream refused the path '" + std::string(path) +
                                                                "': it leaves the file system's root"});
        }
        // Names of the bridge's own that name no clip it played.
        for (const char* name : {"dstream:0000000000000000", "dstream:12", "dstream:zzzzzzzzzzzzzzzz"})
        {
            auto none = engine.OpenBridgedStream(View(name));
            ASSERT_FALSE(none.HasValue()) << name;
            EXPECT_EQ(none.Error(), core::ErrorCode::NotFound) << name;
        }

        // A streamed clip named by the path plays what the file system holds.
        core::RefPtr<audio::AudioClip> clip = core::MakeRef<audio::AudioClip>(core::DefaultAllocator());
        // The scalars are set by hand to match the file. The clip's own data stays empty, so
        // whatever is heard came through the bridge.
        clip->channels = 1;
        clip->sampleRate = 48000;
        clip->frameCount = 48000;
        clip->stream = true;
        clip->streamSource = core::UniquePtr<audio::IAudioStreamSource>(
            core::DefaultAllocator().New<audio::BridgedStreamSource>(engine, u8"music/theme.wav", core::DefaultAllocator()),
            &core::DefaultAllocator());
        audio::AudioPlayParams params;
        params.dedupe = false;
        const audio::VoiceHandle voice = engine.Play(clip, params);
        ASSERT_TRUE(voice.IsValid());
        // Heard once the streaming worker has opened it, block by block as a device would pull.
        ASSERT_TRUE(WaitUntil([&] { return LeftRms(RenderEngine(engine, 1)) > 0.01; }, "the stream to sound"));
        // Sixteen steps of 1/64 s give 0.25 s, which is 12000 stereo frames or 24000 floats.
        const std::vector<float> out = RenderEngine(engine, 16);
        // The tolerance of 4.4 Hz is one percent of the tone.
        EXPECT_NEAR(ZeroCrossingHz(out, 2, 0, 0, out.size() / 2, 48000), 440.0, 4.4);
    }
}

} // namespace
