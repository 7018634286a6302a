// The game UI's font services with real cooked Roboto fonts: the cooked service replaces the
// built-in TrueType one while a default font with baked sizes is bound, its Info line counts the
// extra families, the extra fonts wait (with a Warning) without a default font, fonts without baked
// sizes count as none, and the subsystem keeps its own references until shutdown.
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/FontsResource/FontFactory.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/UiResource/UIResource.h"

#include "Support/FileTestSupport.h"
#include "Support/FontCook.h"
#include "Support/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fonts = foundation::fonts;
using engine::ui::UISubsystem;

// The fonts are cooked from this file on the machine that runs the tests, so the path must exist
// there. The first test prints it when nothing could be read.
constexpr const char* kCookedRobotoSource = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

// Reads the font file once, on the first call, and hands out the same bytes to each later cook. A
// file that can't be opened gives an empty vector rather than an error, so callers have to check
// for that.
const std::vector<uint8_t>& RobotoBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream in(kCookedRobotoSource, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// A cooked Roboto of the family with the given coverage sizes, built as the font factory builds it.
core::RefPtr<fonts::Font> Cooked(const char8_t* family, std::vector<float> sizes)
{
    const font_cook::Cooked cooked = font_cook::CookCoverage(RobotoBytes(), family, std::move(sizes), 256);
    fonts::FontFactory factory(core::DefaultAllocator());
    // The span only views cooked.data, so the cooked result has to stay alive through BuildFont.
    // It does, as a local that lasts until the return.
    return factory.BuildFont(cooked.record, core::Span<const uint8_t>(cooked.data.data(), cooked.data.size()));
}

// Keeps just the lines tagged "] UI: ", whatever their level, so logging from other systems can't
// upset the exact comparisons. The last character of each line is cut off, which is why the
// expected strings have no line ending. A matching line is never empty, so size() - 1 can't wrap.
std::vector<std::string> UiLines(const test::LogRecorder& log)
{
    std::vector<std::string> lines;
    for (const std::string& line : log.lines)
        if (line.find("] UI: ") != std::string::npos)
            lines.push_back(line.substr(0, line.size() - 1));
    return lines;
}

struct FontRig
{
    FontRig()
    {
        // A constructor can't use the ASSERT macros, so a missing TrueType service is reported
        // with EXPECT and the test carries on.
        ui.OnInit();
        EXPECT_NE(ui.TrueTypeFonts(), nullptr);
    }
    // The shutdown test calls OnShutdown itself before this runs, so OnShutdown must accept a
    // second call.
    ~FontRig() { ui.OnShutdown(); }

    // Declared before ui, which is constructed from it; members are destroyed in reverse order, so
    // the file system also goes last.
    test::MemoryFileSystem files;
    UISubsystem ui{core::DefaultAllocator(), files};
};

TEST(UIFonts, BindingADefaultFontSwapsInTheCookedServiceAndCountsTheExtraFamilies)
{
    // Stops here with the path in the message, before anything is cooked from empty bytes.
    ASSERT_FALSE(RobotoBytes().empty()) << kCookedRobotoSource;
    const core::RefPtr<fonts::Font> roboto = Cooked(u8"Roboto", {12.0f, 16.0f, 24.0f});
    const core::RefPtr<fonts::Font> bold = Cooked(u8"RobotoBold", {16.0f});
    const core::RefPtr<fonts::Font> mono = Cooked(u8"RobotoMono", {14.0f});
    ASSERT_NE(roboto, nullptr);
    ASSERT_EQ(roboto->EntryCount(), 3u);
    // Has a family name but no baked sizes, so it should be skipped just like a null pointer.
    const core::RefPtr<fonts::Font> empty = core::MakeRef<fonts::Font>(core::DefaultAllocator());
    empty->SetFamily(u8"Nothing");

    const struct
    {
        const char* what;
        std::vector<const fonts::Font*> extra;
        const char* line;
        // How many fonts should remain in ExtraFonts(). In the last case four pointers go in and 2
        // remain, as the empty font and the null are dropped.
        uint64_t kept;
    } cases[] = {
        {"none", {}, "[Info] UI: default font bound: 'Roboto' (3 baked size(s)), and 0 more families", 0},
        {"one", {bold.Get()}, "[Info] UI: default font bound: 'Roboto' (3 baked size(s)), and 1 more family", 1},
        {"two", {bold.Get(), mono.Get()},
         "[Info] UI: default font bound: 'Roboto' (3 baked size(s)), and 2 more families", 2},
        {"two and fonts that draw nothing", {empty.Get(), bold.Get(), nullptr, mono.Get()},
         "[Info] UI: default font bound: 'Roboto' (3 baked size(s)), and 2 more families", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new rig for each case, so no fonts carry over from the case before.
        FontRig rig;
        // Bound before the recorder exists, so only what SetExtraFonts logs is compared below.
        rig.ui.SetDefaultFont(roboto.Get());
        test::LogRecorder log;
        rig.ui.SetExtraFonts(core::Span<const fonts::Font* const>(c.extra.data(), c.extra.size()));
        EXPECT_EQ(UiLines(log), std::vector<std::string>{c.line});
        // An ASSERT, because the indexing below needs this size to be right.
        ASSERT_EQ(rig.ui.ExtraFonts().Size(), c.kept);
        ASSERT_NE(rig.ui.ResourceFonts(), nullptr);
        EXPECT_EQ(rig.ui.Context().FontService(), rig.ui.ResourceFonts());
        EXPECT_EQ(test::Std(rig.ui.ResourceFonts()->DefaultFontFamily()), "Roboto");
        // The kept fonts stay in the order given: bold is first even when the empty font was
        // passed ahead of it.
        if (c.kept == 2)
        {
            EXPECT_EQ(rig.ui.ExtraFonts()[0].Get(), bold.Get());
            EXPECT_EQ(rig.ui.ExtraFonts()[1].Get(), mono.Get());
            EXPECT_NE(rig.ui.ResourceFonts()->FindClosest(u8"RobotoMono", 14.0f), nullptr);
        }
        EXPECT_NE(rig.ui.Context().FontService()->GetFont(u8"Roboto", 16.0f), nullptr);
    }
}

TEST(UIFonts, ExtraFontsWaitForADefaultFontOnTheTrueTypeService)
{
    const core::RefPtr<fonts::Font> roboto = Cooked(u8"Roboto", {16.0f});
    const core::RefPtr<fonts::Font> bold = Cooked(u8"RobotoBold", {16.0f});
    const core::RefPtr<fonts::Font> mono = Cooked(u8"RobotoMono", {14.0f});
    const core::RefPtr<fonts::Font> empty = core::MakeRef<fonts::Font>(core::DefaultAllocator());
    FontRig rig;
    const fonts::Font* extra[] = {bold.Get(), mono.Get()};
    {
        // Scoped to this block, so the recorder is gone before the default font is bound below.
        test::LogRecorder log;
        rig.ui.SetExtraFonts(core::Span<const fonts::Font* const>(extra, 2));
        EXPECT_EQ(UiLines(log),
                  std::vector<std::string>{"[Warning] UI: 2 extra UI font(s) wait for a default font to be bound"});
        EXPECT_EQ(rig.ui.Context().FontService(), rig.ui.TrueTypeFonts());
    }
    // SetExtraFonts isn't called again: binding the default font alone must bring in the fonts
    // already listed.
    rig.ui.SetDefaultFont(roboto.Get());
    ASSERT_NE(rig.ui.ResourceFonts(), nullptr);
    EXPECT_NE(rig.ui.ResourceFonts()->FindClosest(u8"RobotoBold", 16.0f), nullptr) << "the waiting fonts join";

    // Unbinding the default font (or binding one without baked sizes) goes back to TrueType.
    for (const fonts::Font* none : std::vector<const fonts::Font*>{nullptr, empty.Get()})
    {
        // Binds again on each pass, so the second one also starts from a bound font and not from
        // the state the first left behind. It comes before the recorder to keep its own logging
        // out of the comparison.
        rig.ui.SetDefaultFont(roboto.Get());
        test::LogRecorder log;
        rig.ui.SetDefaultFont(none);
        EXPECT_EQ(UiLines(log),
                  std::vector<std::string>{"[Warning] UI: 2 extra UI font(s) wait for a default font to be bound"});
        // Holds for the empty font too: it is not kept as the default, although the pointer passed
        // in was not null.
        EXPECT_EQ(rig.ui.DefaultFont(), nullptr);
        EXPECT_EQ(rig.ui.ResourceFonts(), nullptr);
        EXPECT_EQ(rig.ui.Context().FontService(), rig.ui.TrueTypeFonts());
        EXPECT_EQ(rig.ui.ExtraFonts().Size(), 2u) << "they stay listed";
    }
    // Without extra fonts nothing is said.
    rig.ui.SetExtraFonts({});
    test::LogRecorder log;
    // The loop left no default font bound, so the only change from its last call is the empty
    // extra list, and with it the warning goes away.
    rig.ui.SetDefaultFont(nullptr);
    EXPECT_TRUE(UiLines(log).empty());
}

// The products are counted: the subsystem keeps what it was handed until shutdown, then lets go.
TEST(UIFonts, TheSubsystemHoldsItsFontsAndThemeUntilShutdown)
{
    core::RefPtr<fonts::Font> roboto = Cooked(u8"Roboto", {16.0f});
    core::RefPtr<fonts::Font> bold = Cooked(u8"RobotoBold", {16.0f});
    core::RefPtr<foundation::ui::UITheme> theme = core::MakeRef<foundation::ui::UITheme>(core::DefaultAllocator());
    FontRig rig;
    rig.ui.SetDefaultFont(roboto.Get());
    const fonts::Font* extra[] = {bold.Get()};
    rig.ui.SetExtraFonts(core::Span<const fonts::Font* const>(extra, 1));
    rig.ui.SetDefaultTheme(theme.Get());
    // The test holds one reference to each object itself, so a count above 1 means the subsystem
    // side holds some as well. The fonts are checked only for more than one, the theme for exactly
    // one extra.
    EXPECT_GT(roboto->RefCount(), 1);
    EXPECT_GT(bold->RefCount(), 1);
    EXPECT_EQ(theme->RefCount(), 2);
    // Called by hand while the test still holds its pointers, so the counts can be seen falling
    // back to 1. The getters below are then read on a subsystem that is shut down but not yet
    // destroyed.
    rig.ui.OnShutdown();
    EXPECT_EQ(roboto->RefCount(), 1);
    EXPECT_EQ(bold->RefCount(), 1);
    EXPECT_EQ(theme->RefCount(), 1);
    EXPECT_EQ(rig.ui.DefaultFont(), nullptr);
    EXPECT_EQ(rig.ui.DefaultTheme(), nullptr);
    EXPECT_TRUE(rig.ui.ExtraFonts().IsEmpty());
    EXPECT_EQ(rig.ui.Context().FontService(), rig.ui.TrueTypeFonts());
}

} // namespace
