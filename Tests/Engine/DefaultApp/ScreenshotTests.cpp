/*
 * Checks screenshot taking from the command line to the written file, on a null graphics device.
 * The option tests turn arguments into values, then ask which path and which moment those values
 * give. The format tests convert raw padded rows into tightly packed bytes. The capture tests walk
 * one object through its cycle: Request arms it, Record takes the armed request and leaves it
 * recorded, and Complete writes the file and frees it for the next request. Record or Complete
 * called out of turn fails, and the tests hold that too.
 */
#include "Engine/DefaultApp/Screenshot.h"
#include "Foundation/Graphics/GraphicsDevice.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/ImageIo/ImageIo.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace er = engine::runtime;
namespace rhi = foundation::rhi;
namespace core = foundation::core;

namespace {

std::string Str(core::StringView v) { return std::string(reinterpret_cast<const char*>(v.Data()), v.Size()); }
std::string Str(const core::String& s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }

er::ScreenshotOptions Parse(std::vector<std::string> args)
{
    // The program name takes slot 0, as in a real argv. It goes in before the pointers are
    // collected, because an insertion can move the strings and leave earlier pointers dangling.
    args.insert(args.begin(), "player");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return er::ScreenshotOptionsFromArguments(static_cast<int>(argv.size()), argv.data());
}

// Deletes what an earlier run left before creating the folder, so a later check that a file exists
// can only be met by this run. Names must differ between tests, or one would wipe the other's
// output.
std::filesystem::path TempDir(const char* name)
{
    const char* base = std::getenv("ENGINE_TEST_TMP");
    auto dir = std::filesystem::path(base ? base : "/tmp") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

TEST(ScreenshotOptions, CommandLineRules)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* path;
        uint32_t frame;
        float after;
        bool exit;
        uint32_t count;
    };
    // The first row gives the defaults that the other rows deviate from. Numbers are read up to
    // the first character that does not fit, so "12x" gives 12 and "1.2.3" gives 1.2. A frame or
    // count of 0 comes out as 1, and so does a frame with no digits at all, while an empty time
    // stays 0. Flags match whole and case-sensitively, and a repeated flag keeps its last value.
    const Case cases[] = {
        {{}, "", 30, 0.0f, false, 1},
        {{"--screenshot", "shot.png"}, "shot.png", 30, 0.0f, false, 1},
        {{"--screenshot"}, "", 30, 0.0f, false, 1}, // value missing: ignored
        {{"--screenshot", "a.png", "--screenshot", "b.png"}, "b.png", 30, 0.0f, false, 1},
        {{"--screenshot-exit", "--screenshot-frame", "0", "--screenshot-count", "0"}, "", 1, 0.0f, true, 1},
        {{"--screenshot-frame", "12x", "--screenshot-count", "3"}, "", 12, 0.0f, false, 3},
        {{"--screenshot-frame", "abc"}, "", 1, 0.0f, false, 1},
        {{"--screenshot-after", "2.5s"}, "", 30, 2.5f, false, 1},
        {{"--screenshot-after", ".5"}, "", 30, 0.5f, false, 1},
        {{"--screenshot-after", "1.2.3"}, "", 30, 1.2f, false, 1},
        {{"--screenshot-after", ""}, "", 30, 0.0f, false, 1},
        {{"--Screenshot", "x.png", "--screenshot-exitx"}, "", 30, 0.0f, false, 1},
        {{"--screenshot-count"}, "", 30, 0.0f, false, 1},
    };
    for (const Case& c : cases)
    {
        const er::ScreenshotOptions o = Parse(c.args);
        // Names only the first argument, so rows that start with the same flag must be told apart
        // by the values in the failure.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        EXPECT_EQ(Str(o.path), c.path);
        EXPECT_EQ(o.frame, c.frame);
        EXPECT_FLOAT_EQ(o.afterSeconds, c.after);
        EXPECT_EQ(o.exitAfter, c.exit);
        EXPECT_EQ(o.count, c.count);
    }
}

// With a count of 1 the index is ignored. Otherwise "-index" goes before the last dot of the file
// name: "img.tar.png" becomes "img.tar-0.png". The dot in "out.d/frame" belongs to the folder, so
// there the index is simply appended.
TEST(ScreenshotOptions, PathForSplitsAtTheLastExtensionOfTheFileName)
{
    er::ScreenshotOptions o;
    o.path = core::String(core::StringView(u8"shot.png"));
    EXPECT_EQ(Str(o.PathFor(4)), "shot.png"); // one shot: unchanged
    o.count = 3;
    EXPECT_EQ(Str(o.PathFor(0)), "shot-0.png");
    EXPECT_EQ(Str(o.PathFor(2)), "shot-2.png");
    o.path = core::String(core::StringView(u8"out.d/frame"));
    EXPECT_EQ(Str(o.PathFor(1)), "out.d/frame-1");
    o.path = core::String(core::StringView(u8"a\\b.c\\img.tar.png"));
    EXPECT_EQ(Str(o.PathFor(0)), "a\\b.c\\img.tar-0.png");
}

// The time replaces the frame rule instead of adding to it. With no time set, frame 29 is not due
// even after 100 seconds. With 1.5 seconds set, frame 30 is not due at 1.4, yet frame 3 is due at
// 1.5.
TEST(ScreenshotOptions, DueByFrameOrByTime)
{
    er::ScreenshotOptions o;
    EXPECT_FALSE(o.Due(29, 100.0f));
    EXPECT_TRUE(o.Due(30, 0.0f));
    o.afterSeconds = 1.5f;
    EXPECT_FALSE(o.Due(30, 1.4f));
    EXPECT_TRUE(o.Due(3, 1.5f));
}

TEST(ScreenshotCapture, UnpackRowsSwizzlesAndEncodes)
{
    // Two rows of two pixels with a padded pitch; the padding must not leak into the output.
    const uint32_t pitch = 16;
    // Two rows of 16 bytes: 8 bytes of pixels, then 8 of padding that stay zero.
    uint8_t bgra[32] = {};
    const uint8_t px[4] = {10, 20, 30, 40}; // B G R A
    for (int r = 0; r < 2; ++r)
        for (int p = 0; p < 2; ++p)
            std::memcpy(bgra + r * pitch + p * 4, px, 4);
    // Prefilled with a value that no pixel holds, so a byte left unwritten fails the checks below.
    std::vector<uint8_t> out(16, 0xEE);
    er::ScreenshotCapture::UnpackRows(bgra, pitch, 2, 2, rhi::TextureFormat(23), core::Span<uint8_t>(out.data(), out.size()));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(out[i * 4 + 0], 30);
        EXPECT_EQ(out[i * 4 + 1], 20);
        EXPECT_EQ(out[i * 4 + 2], 10);
        EXPECT_EQ(out[i * 4 + 3], 40);
    }
    // This format keeps the byte order of the source, so the first byte stays 10 where the
    // swizzled run gave 30.
    er::ScreenshotCapture::UnpackRows(bgra, pitch, 2, 2, rhi::TextureFormat(19), core::Span<uint8_t>(out.data(), out.size()));
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[15], 40);

    // Half floats: red 0.5 -> sRGB 188, alpha 0.5 -> 128; green 2.0 clamps, blue -1 clamps, NaN is 0.
    const uint16_t half[8] = {0x3800, 0x4000, 0xBC00, 0x3800, 0x7E00, 0x7C00, 0x0001, 0x3C00};
    uint8_t out2[8] = {};
    // Two pixels of 8 bytes fill the pitch of 16 exactly. In the second pixel, 0x7C00 is positive
    // infinity and clamps to 255, and 0x3C00 is 1.0. Alpha is scaled linearly, without the sRGB
    // curve, which is why 0.5 gives 128 there but 188 in red.
    er::ScreenshotCapture::UnpackRows(reinterpret_cast<const uint8_t*>(half), 16, 2, 1, rhi::TextureFormat(34),
                                      core::Span<uint8_t>(out2, 8));
    EXPECT_EQ(out2[0], 188);
    EXPECT_EQ(out2[1], 255);
    EXPECT_EQ(out2[2], 0);
    EXPECT_EQ(out2[3], 128);
    EXPECT_EQ(out2[4], 0);
    EXPECT_EQ(out2[5], 255);
    EXPECT_EQ(out2[6], 0); // the smallest subnormal encodes to 0
    EXPECT_EQ(out2[7], 255);
}

TEST(ScreenshotCapture, FormatTable)
{
    for (uint32_t f : {18u, 19u, 23u, 24u, 34u})
        EXPECT_TRUE(er::ScreenshotCapture::CanCapture(rhi::TextureFormat(f))) << f;
    // Apart from 0, these are direct neighbours of accepted values, so a range check that is off
    // by one would show.
    for (uint32_t f : {0u, 17u, 20u, 25u, 33u, 35u})
        EXPECT_FALSE(er::ScreenshotCapture::CanCapture(rhi::TextureFormat(f))) << f;
    EXPECT_EQ(er::ScreenshotCapture::BytesPerPixel(rhi::TextureFormat(34)), 8u);
    EXPECT_EQ(er::ScreenshotCapture::BytesPerPixel(rhi::TextureFormat(23)), 4u);
    EXPECT_TRUE(er::ScreenshotCapture::IsBgra(rhi::TextureFormat(24)));
    EXPECT_FALSE(er::ScreenshotCapture::IsBgra(rhi::TextureFormat(18)));
}

// Gives each test a fresh null device with a 4 x 4 texture, a command pool and an idle capture.
// The tests never submit the encoder, so they check states and the presence of files, not pixel
// values.
class CaptureOnNullDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto created = foundation::graphics::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(created.HasValue());
        graphics = std::move(created.Value());
        device = graphics->Raw();
        ASSERT_NE(device, nullptr);
        rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget(rhi::TextureFormat(18), 4, 4);
        ASSERT_EQ(device->CreateTexture(desc, texture), 0);
        ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, so the device may still be null here.
        // What was made from the device is released while it is still alive, and the encoder goes
        // before the pool that owns it.
        if (!device)
            return;
        capture.Release(*device);
        pool->DestroyEncoder(encoder);
        device->DestroyTexture(texture);
        device->DestroyCommandPool(pool);
    }
    // Replaces the previous encoder, so at most one exists and TearDown has just that one to
    // destroy. A pointer from an earlier call is dead after the next one.
    rhi::CommandEncoder* Encoder()
    {
        if (encoder)
            pool->DestroyEncoder(encoder);
        pool->CreateEncoder(encoder);
        return encoder;
    }

    // Owns the device that the raw pointer below refers to. Declared first, it is destroyed last,
    // after the capture.
    core::UniquePtr<foundation::graphics::GraphicsDevice> graphics;
    rhi::Device* device = nullptr;
    rhi::Texture* texture = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::CommandEncoder* encoder = nullptr;
    er::ScreenshotCapture capture;
};

TEST_F(CaptureOnNullDevice, OnePixelUsesA256BytePitchAndWritesAPng)
{
    const auto dir = TempDir("capture_png");
    const std::string path = (dir / "one.png").string();
    capture.Request(core::StringView(reinterpret_cast<const char8_t*>(path.c_str())));
    EXPECT_TRUE(capture.Armed());
    // One pixel needs only 4 bytes, but the row still takes 256, so readers of the copy must step
    // by RowPitch and not by the width.
    ASSERT_TRUE(capture.Record(*device, *Encoder(), texture, rhi::TextureFormat(18), 1, 1, rhi::ResourceState::RenderTarget, 0, 0));
    EXPECT_EQ(capture.RowPitch(), 256u);
    EXPECT_TRUE(capture.Recorded());
    EXPECT_FALSE(capture.Armed());
    foundation::image::Image image;
    EXPECT_EQ(capture.Complete(*device, core::DefaultAllocator(), image), core::ErrorCode::Ok);
    EXPECT_TRUE(std::filesystem::exists(path));
    // The first Complete used up the recorded shot, so a second one has nothing to finish and
    // reports an error.
    EXPECT_EQ(capture.Complete(*device, core::DefaultAllocator(), image), core::ErrorCode::Internal);
}

TEST_F(CaptureOnNullDevice, QueuedRequestsKeepTheirOwnPaths)
{
    const auto dir = TempDir("capture_queue");
    const std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();
    capture.Request(core::StringView(reinterpret_cast<const char8_t*>(a.c_str())));
    ASSERT_TRUE(capture.Record(*device, *Encoder(), texture, rhi::TextureFormat(23), 4, 4, rhi::ResourceState::RenderTarget, 0, 0));
    // A request while the first copy waits never re-aims it; it is not recorded over it either.
    capture.Request(core::StringView(reinterpret_cast<const char8_t*>(b.c_str())));
    EXPECT_EQ(Str(capture.Path()), a);
    // Refused because the first copy still waits for Complete. The second request stays armed, so
    // the same call succeeds once that copy is finished.
    EXPECT_FALSE(capture.Record(*device, *Encoder(), texture, rhi::TextureFormat(23), 4, 4, rhi::ResourceState::RenderTarget, 0, 0));
    EXPECT_TRUE(capture.Armed());
    foundation::image::Image image;
    EXPECT_EQ(capture.Complete(*device, core::DefaultAllocator(), image), core::ErrorCode::Ok);
    ASSERT_TRUE(capture.Record(*device, *Encoder(), texture, rhi::TextureFormat(23), 4, 4, rhi::ResourceState::RenderTarget, 0, 0));
    EXPECT_EQ(capture.Complete(*device, core::DefaultAllocator(), image), core::ErrorCode::Ok);
    EXPECT_TRUE(std::filesystem::exists(a));
    EXPECT_TRUE(std::filesystem::exists(b));
}

TEST_F(CaptureOnNullDevice, BadSourcesDropTheShot)
{
    capture.Request(core::StringView(u8"x.png"));
    // The texture itself has an accepted format, so it is the format argument that causes the
    // refusal. The request is dropped, not kept for a retry.
    EXPECT_FALSE(capture.Record(*device, *Encoder(), texture, rhi::TextureFormat(25), 4, 4, rhi::ResourceState::RenderTarget, 0, 0));
    EXPECT_FALSE(capture.Armed());
    capture.Request(core::StringView(u8"x.png"));
    EXPECT_FALSE(capture.Record(*device, *Encoder(), nullptr, rhi::TextureFormat(18), 4, 4, rhi::ResourceState::RenderTarget, 0, 0));
    EXPECT_FALSE(capture.Recorded());
    // These arguments are good, but the null texture above already used up the request, so nothing
    // is armed.
    EXPECT_FALSE(capture.Record(*device, *Encoder(), texture, rhi::TextureFormat(18), 4, 4, rhi::ResourceState::RenderTarget, 0, 0));
}
