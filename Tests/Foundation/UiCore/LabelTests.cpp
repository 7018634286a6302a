// Labels: measuring empty, single-line, multi-line and wrapped text, the two shaping caches, the
// alignments, the ellipsis (own flag or "text-overflow"), the disabled colour, the baseline, the
// property kinds and the text styles a label inherits. Fonts are the monospace fakes: at 16 px a
// glyph advances 8 and a line is 20 high with the baseline 16 below its top.
#include "MonoFonts.h"
#include "UiTreeSupport.h"

#include "Foundation/Core/Log.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation::ui {
// Named, so the helpers stay apart from other files' in a unity build.
namespace label_test {

using uitest::New;

core::StringView Utf8(const char* s) { return core::StringView(reinterpret_cast<const char8_t*>(s)); }

constexpr BoxConstraints kLoose{};

// A context drawing with the monospace fonts, one 400 x 300 root at DPI 1 and a group filling it,
// on which views are placed by their edges.
struct Scene
{
    // The two flags remove one service each: without a shaper the fonts cannot wrap text, without
    // fonts the context has no font service at all.
    explicit Scene(bool withShaper = true, bool withFonts = true) : fonts(withShaper), context(core::DefaultAllocator())
    {
        if (withFonts)
            context.SetFontService(&fonts);
        root = uitest::NewRoot(context, 400, 300);
        stage = New<ViewGroup>();
        root->AddView(stage.Get());
    }
    ~Scene() { context.RemoveRootView(root.Get()); }

    // Puts the label's top left corner at the stage's origin, so positions in the expected tables
    // read the same in label and root units.
    core::RefPtr<Label> Place(const char* text, float width, float height)
    {
        core::RefPtr<Label> label = New<Label>(Utf8(text));
        stage->AddView(label.Get(), uitest::Placed(0, 0, width, height));
        return label;
    }
    // One frame; the glyph log holds what it drew.
    const vg::VGBatch& Frame()
    {
        // Only the glyphs are cleared; counters such as measures run on across frames, which is
        // why tests compare differences.
        fonts.log.glyphs.clear();
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
        // Refers to the scene's own vg context, so the next Frame() overwrites the batch.
        return vg.GetBatch();
    }

    // Declared before context, which is given a pointer to it, so it is destroyed after the
    // context.
    uitest::MonoFontService fonts;
    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    vg::VGContext vg;
};

std::string Str(core::StringView s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }

TEST(UiLabel, MeasuresEmptySingleLineMultiLineAndWrappedText)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool wrap;
        std::optional<float> fontSize;
        // Minimum width, maximum width, minimum height, maximum height: {12, 100, 0, 10} raises
        // the empty label's width from 0 to 12 and cuts its height from 16 to 10.
        BoxConstraints constraints;
        // Wrapped text reports the whole width it was offered: at 40 five glyphs fit, the break
        // gives "aaaa " and "bbbb", and the result is 40 wide and 2 x 20 high. Without a shaper
        // the nine glyphs stay one line, 72 wide, cut to 40.
        core::Float2 expected;
        // A detached label has no fonts to measure with and answers like an empty one, 0 x 16.
        bool attached = true;
        bool withShaper = true;
        bool failWrapping = false;
    };
    const Case cases[] = {
        {"empty", "", false, {}, kLoose, {0, 16}},
        {"empty at its own size", "", false, 30.0f, kLoose, {0, 30}},
        {"empty, constrained", "", false, {}, {12, 100, 0, 10}, {12, 10}},
        {"one line", "abc", false, {}, kLoose, {24, 20}},
        {"one line at 20 px", "abc", false, 20.0f, kLoose, {30, 25}},
        {"one line, constrained", "abcdefgh", false, {}, {0, 40, 0, kUnbounded}, {40, 20}},
        {"a letter and a line feed: two lines", "a\n", false, {}, kLoose, {8, 40}},
        {"the widest line", "ab\ncdef\n", false, {}, kLoose, {32, 60}},
        {"wrapped, unbounded: asks 10000", "aaaa bbbb", true, {}, kLoose, {10000, 20}},
        {"wrapped at 40", "aaaa bbbb", true, {}, {0, 40, 0, kUnbounded}, {40, 40}},
        {"wrapped, the shaper fails: one font size high", "aaaa bbbb", true, {}, {0, 40, 0, kUnbounded}, {40, 16},
         true, true, true},
        {"wrapped without a shaper: one line", "aaaa bbbb", true, {}, {0, 40, 0, kUnbounded}, {40, 20}, true, false},
        {"detached", "abc", false, {}, kLoose, {0, 16}, false},
    };
    for (const Case& c : cases)
    {
        Scene scene(c.withShaper);
        scene.fonts.log.failWrapping = c.failWrapping;
        core::RefPtr<Label> label = New<Label>(Utf8(c.text));
        if (c.attached)
            scene.stage->AddView(label.Get());
        label->WordWrap.SetValue(c.wrap);
        label->FontSize.SetValue(c.fontSize ? core::Optional<float>(*c.fontSize) : core::Optional<float>());
        label->Measure(c.constraints);
        EXPECT_EQ(label->MeasuredSize().x, c.expected.x) << c.name;
        EXPECT_EQ(label->MeasuredSize().y, c.expected.y) << c.name;
    }
}

// The shape counter rises only when text, font size or wrapping width differs from the cached key:
// 1 after two equal measures, 2 after the new size, then 3 for the width 60 and 4 for the new
// text.
TEST(UiLabel, ShapesAndMeasuresOnlyWhenItsKeyChanges)
{
    Scene scene;
    core::RefPtr<Label> label = New<Label>(Utf8("aaaa bbbb"));
    scene.stage->AddView(label.Get());
    label->WordWrap.SetValue(true);
    const uitest::MonoFontLog& log = scene.fonts.log;
    const BoxConstraints narrow{0, 40, 0, kUnbounded};

    label->Measure(narrow);
    label->Measure(narrow);
    EXPECT_EQ(log.wrappedShapes, 1) << "the same text, font and width";
    label->FontSize.SetValue(20.0f);
    label->Measure(narrow);
    EXPECT_EQ(log.wrappedShapes, 2) << "only the font size changed";
    label->Measure({0, 60, 0, kUnbounded});
    label->SetText(Utf8("cccc dddd"));
    label->Measure({0, 60, 0, kUnbounded});
    EXPECT_EQ(log.wrappedShapes, 4) << "a new width, then a new text";

    // Unwrapped text is measured once per key too, and drawing at another width (with its own
    // cache) does not disturb the measure cache.
    label->WordWrap.SetValue(false);
    label->Measure(kLoose);
    const int measured = log.measures;
    label->Measure(kLoose);
    EXPECT_EQ(log.measures, measured);
    // Added again with a fixed 50 x 20 place. At 20 px the nine glyphs are 90 wide, so the
    // ellipsis has to cut them in the first frame.
    scene.stage->RemoveView(label.Get());
    scene.stage->AddView(label.Get(), uitest::Placed(0, 0, 50, 20));
    label->Ellipsis.SetValue(true);
    scene.Frame();
    const int firstFrame = log.measures;
    scene.Frame();
    EXPECT_EQ(log.measures - firstFrame, 1) << "a steady frame only measures to align the line it draws; the "
                                               "text is neither measured nor truncated again";
    const int steady = log.measures;
    label->Measure(kLoose);
    EXPECT_EQ(log.measures, steady);
    // -1 is the key's width for unwrapped text, so the width of the constraints does not matter to
    // it; the draw cache is keyed by the label's own width.
    EXPECT_EQ(label->MeasureCache().maxWidth, -1.0f);
    EXPECT_EQ(label->DrawCache().maxWidth, 50.0f);
}

TEST(UiLabel, AlignsSingleMultiAndWrappedTextInItsBounds)
{
    using H = fonts::TextAlignment;
    using V = fonts::VerticalAlignment;
    // Worked for "abc", 24 wide, in 100 x 60: centred, x is (100 - 24) / 2 = 38 and the line's top
    // is (60 - 20) / 2 = 20, so the baseline is 20 + 16 = 36. At the right and bottom, x is 100 -
    // 24 = 76 and the baseline 60 - 20 + 16 = 56.
    struct Line
    {
        std::string text;
        float x;
        float baseline;
    };
    struct Case
    {
        const char* name;
        const char* text;
        H h;
        V v;
        bool wrap;
        // One entry per line that draws glyphs. The empty second line after a letter and a line
        // feed has no entry, but its 20 units still count: the pair's top is (60 - 40) / 2 = 10
        // and the first baseline 26.
        std::vector<Line> expected;
        bool withShaper = true;
    };
    // A 100 x 60 label; a line is 20 high, its baseline 16 below its top.
    const Case cases[] = {
        {"left, top", "abc", H::Left, V::Top, false, {{"abc", 0, 16}}},
        {"centred, middle (the default)", "abc", H::Center, V::Middle, false, {{"abc", 38, 36}}},
        {"right, bottom: the descent stays inside", "abc", H::Right, V::Bottom, false, {{"abc", 76, 56}}},
        {"a letter and a line feed: two line boxes, centred as a pair", "a\n", H::Left, V::Middle, false,
         {{"a", 0, 26}}},
        {"lines right-aligned at the bottom", "ab\nc", H::Right, V::Bottom, false, {{"ab", 84, 36}, {"c", 92, 56}}},
        {"wrapped from the top", "aaaa bbbbbb cc", H::Left, V::Top, true, {{"aaaa bbbbbb ", 0, 16}, {"cc", 0, 36}}},
        // The space at the break takes no width, so the first line is centred on its last letter.
        {"wrapped, centred on both axes", "aaaa bbbbbb cc", H::Center, V::Middle, true,
         {{"aaaa bbbbbb ", 6, 26}, {"cc", 42, 46}}},
        {"wrapped at the bottom", "aaaa", H::Right, V::Bottom, true, {{"aaaa", 68, 56}}},
        {"wrapped without a shaper: one line, as measured", "aaaa bbbbbb cc", H::Left, V::Top, true,
         {{"aaaa bbbbbb cc", 0, 16}}, false},
    };
    for (const Case& c : cases)
    {
        Scene scene(c.withShaper);
        core::RefPtr<Label> label = scene.Place(c.text, 100, 60);
        label->TextAlign.SetValue(c.h);
        label->VerticalAlign.SetValue(c.v);
        // In 100 units 12 glyphs fit, so the long text breaks after "aaaa bbbbbb ". Its last space
        // is left out when aligning: 11 x 8 = 88 and (100 - 88) / 2 = 6, where counting the space
        // would give 2.
        label->WordWrap.SetValue(c.wrap);
        scene.Frame();
        const std::vector<uitest::DrawnLine> drawn = scene.fonts.log.Lines();
        ASSERT_EQ(drawn.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            EXPECT_EQ(drawn[i].text, c.expected[i].text) << c.name;
            EXPECT_EQ(drawn[i].x, c.expected[i].x) << c.name << ": " << drawn[i].text;
            EXPECT_EQ(drawn[i].baseline, c.expected[i].baseline) << c.name << ": " << drawn[i].text;
        }
    }
}

TEST(UiLabel, OnlyTheLinesTheClipShowsAreDrawn)
{
    // 100 lines of 20 px in a 2,000 px label under a 300 px clipping stage: 15 lines show, and at
    // most one more line on each side of them may be drawn.
    std::string lines;
    std::string words;
    for (int i = 0; i < 100; ++i)
    {
        lines += (i ? "\n" : "") + std::string("l") + std::to_string(i);
        // Pads each word to four glyphs, "w0  " like "w10 ". Five fit in the label's 40 units, so
        // a second word cannot join the first and 100 words give 100 lines.
        words += "w" + std::to_string(i) + (i < 10 ? "  " : " ");
    }
    for (const bool wrap : {false, true})
    {
        SCOPED_TRACE(wrap ? "wrapped" : "line feeds");
        Scene scene;
        scene.stage->SetClipsContent(true);
        core::RefPtr<Label> label = scene.Place(wrap ? words.c_str() : lines.c_str(), 40, 2000);
        label->WordWrap.SetValue(wrap);
        label->VerticalAlign.SetValue(fonts::VerticalAlignment::Top);
        scene.Frame();
        const std::vector<uitest::DrawnLine> drawn = scene.fonts.log.Lines();
        ASSERT_GE(drawn.size(), 15u);
        EXPECT_LE(drawn.size(), 17u);
        EXPECT_EQ(drawn.front().text.substr(0, 2), wrap ? "w0" : "l0");
        EXPECT_EQ(drawn.front().baseline, 16.0f);
    }
}

TEST(UiLabel, EllipsisCutsASingleLineThatDoesNotFit)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ellipsis;
        // Null leaves the style unset. The value is matched with its case, so "Ellipsis" does not
        // count and all ten glyphs are drawn, past the label's 40 units.
        const char* textOverflow;
        std::vector<std::string> expected;
    };
    // 40 units wide: five glyphs, or two and "...".
    const Case cases[] = {
        {"Ellipsis set", "abcdefghij", true, nullptr, {"ab..."}},
        {"\"text-overflow: ellipsis\"", "abcdefghij", false, "ellipsis", {"ab..."}},
        {"another \"text-overflow\" value", "abcdefghij", false, "Ellipsis", {"abcdefghij"}},
        {"neither", "abcdefghij", false, nullptr, {"abcdefghij"}},
        {"a text that fits", "abcde", true, nullptr, {"abcde"}},
        {"a line-feed text is not cut", "abcdefghij\nxy", true, "ellipsis", {"abcdefghij", "xy"}},
    };
    for (const Case& c : cases)
    {
        Scene scene;
        core::RefPtr<Label> label = scene.Place(c.text, 40, 50);
        label->Ellipsis.SetValue(c.ellipsis);
        if (c.textOverflow)
            label->SetStyle(StyleProperty::TextOverflow, Utf8(c.textOverflow));
        scene.Frame();
        std::vector<std::string> drawn;
        for (const uitest::DrawnLine& line : scene.fonts.log.Lines())
            drawn.push_back(line.text);
        EXPECT_EQ(drawn, c.expected) << c.name;
    }
}

TEST(UiLabel, EmptyTextOrNoFontDrawsNothing)
{
    for (const bool withFonts : {true, false})
    {
        Scene scene(true, withFonts);
        // Each round removes one thing: with fonts the text is empty, without them the text is
        // there, so either lack alone must be enough to draw nothing.
        core::RefPtr<Label> label = scene.Place(withFonts ? "" : "abc", 100, 20);
        EXPECT_TRUE(scene.Frame().IsEmpty()) << (withFonts ? "empty text" : "no font service");
        EXPECT_TRUE(scene.fonts.log.glyphs.empty());
    }
}

TEST(UiLabel, DisabledLabelDrawsTheDisabledColourButReportsItsOwn)
{
    const core::Color red{1, 0, 0, 1};
    const core::Color fallback{220.0f / 255.0f, 225.0f / 255.0f, 235.0f / 255.0f, 1.0f};
    struct Case
    {
        const char* name;
        std::optional<core::Color> own;
        bool enabled;
        // ResolvedTextColor() keeps answering the enabled colour; the disabled one is applied only
        // when drawing.
        core::Color reported;
        core::Color drawn;
    };
    const Case cases[] = {
        {"own colour", red, true, red, red},
        {"own colour, disabled through its group", red, false, red, Palette::ComputeDisabled(red)},
        {"no colour anywhere", {}, true, fallback, fallback},
        {"no colour, disabled", {}, false, fallback, Palette::ComputeDisabled(fallback)},
    };
    for (const Case& c : cases)
    {
        Scene scene;
        core::RefPtr<Label> label = scene.Place("abc", 100, 20);
        if (c.own)
            label->TextColor.SetValue(*c.own);
        // Disables the stage, not the label, so the label has to follow its ancestor's state.
        scene.stage->SetEnabled(c.enabled);
        const vg::VGBatch& batch = scene.Frame();
        // An empty batch would let the loop below pass without checking a vertex.
        ASSERT_FALSE(batch.vertices.IsEmpty()) << c.name;
        for (const vg::VGVertex& vertex : batch.vertices)
            ASSERT_TRUE(vertex.color == c.drawn) << c.name;
        EXPECT_TRUE(label->ResolvedTextColor() == c.reported) << c.name;
    }
}

// In these fonts the ascent equals the font size, hence 16 and then 24. -1 means there is no font
// to ask: it is the answer while detached and in a context without a font service. No frame or
// measure is needed after attaching.
TEST(UiLabel, BaselineIsTheFontsAscentOnceAttachedToFonts)
{
    {
        Scene scene;
        core::RefPtr<Label> detached = New<Label>(Utf8("abc"));
        EXPECT_EQ(detached->GetBaseline(), -1.0f);
        scene.stage->AddView(detached.Get());
        EXPECT_EQ(detached->GetBaseline(), 16.0f);
        detached->FontSize.SetValue(24.0f);
        EXPECT_EQ(detached->GetBaseline(), 24.0f);
    }
    Scene noFonts(true, false);
    core::RefPtr<Label> label = noFonts.Place("abc", 100, 20);
    EXPECT_EQ(label->GetBaseline(), -1.0f) << "a context without a font service";
}

TEST(UiLabel, TextStylesReachItFromAPanelButTheBackgroundDoesNot)
{
    Scene scene;
    core::RefPtr<Panel> panel = New<Panel>();
    scene.stage->AddView(panel.Get(), uitest::Placed(0, 0, 200, 100));
    const core::Color blue{0, 0, 1, 1};
    panel->SetStyle(StyleProperty::TextColor, blue);
    panel->SetStyle(StyleProperty::Background, New<ColorDrawable>(core::Color{0.2f, 0.2f, 0.2f, 1}));
    panel->SetStyle(StyleProperty::FontSize, 20.0f);
    panel->SetStyle(StyleProperty::FontFamily, Utf8("Serif"));
    core::RefPtr<Label> label = New<Label>(Utf8("abc"));
    panel->AddView(label.Get());

    EXPECT_TRUE(label->ResolvedTextColor() == blue);
    EXPECT_EQ(label->ResolveStyleDrawable(StyleProperty::Background), nullptr);
    EXPECT_EQ(label->ResolveFontSize(), 20.0f);
    scene.Frame();
    EXPECT_EQ(scene.fonts.requested.back(), (std::pair<std::string, float>{"Serif", 20.0f}));

    // The label's own settings win over what it inherits.
    label->FontSize.SetValue(12.0f);
    label->FontFamily.SetValue(core::String(Utf8("Mono")));
    scene.Frame();
    EXPECT_EQ(scene.fonts.requested.back(), (std::pair<std::string, float>{"Mono", 12.0f}));
    EXPECT_EQ(label->MeasuredSize().x, 18.0f) << "three glyphs of 6";
}

TEST(UiLabel, PropertiesAskForLayoutOrOnlyARedrawByKind)
{
    Scene scene;
    core::RefPtr<Label> label = scene.Place("abc", 100, 20);
    struct Case
    {
        const char* name;
        std::function<void(Label&)> change;
        // Whether the change must ask for a new layout besides the redraw that each case expects;
        // SetText does so even when the text stays the same.
        bool layout;
    };
    const Case cases[] = {
        {"Text", [](Label& l) { l.Text.SetValue(core::String(Utf8("x"))); }, true},
        {"TextAlign", [](Label& l) { l.TextAlign.SetValue(fonts::TextAlignment::Right); }, false},
        {"VerticalAlign", [](Label& l) { l.VerticalAlign.SetValue(fonts::VerticalAlignment::Top); }, false},
        {"WordWrap", [](Label& l) { l.WordWrap.SetValue(true); }, true},
        {"Ellipsis", [](Label& l) { l.Ellipsis.SetValue(true); }, false},
        {"FontSize", [](Label& l) { l.FontSize.SetValue(30.0f); }, true},
        {"FontFamily", [](Label& l) { l.FontFamily.SetValue(core::String(Utf8("Serif"))); }, false},
        {"TextColor", [](Label& l) { l.TextColor.SetValue(core::Color{1, 1, 0, 1}); }, false},
        {"SetText with the same text", [](Label& l) { l.SetText(l.Text.Value().GetView()); }, true},
    };
    for (const Case& c : cases)
    {
        // The frame clears the redraw request and ClearLayoutDamage the layout one, so each case
        // starts with neither pending and sees only its own change.
        scene.Frame();
        ASSERT_FALSE(scene.context.NeedsRedraw());
        scene.context.ClearLayoutDamage();
        c.change(*label);
        EXPECT_TRUE(scene.context.NeedsRedraw()) << c.name;
        EXPECT_EQ(scene.context.NeedsLayout(), c.layout) << c.name;
    }
}

// n line feeds give n + 1 pieces, so an empty text is one empty piece and a trailing line feed
// adds an empty one. A carriage return is not a separator and stays at the end of its piece.
TEST(UiLabel, SplitsLinesAtLineFeeds)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"abc", {"abc"}},
        {"a\n", {"a", ""}},
        {"\n\nb", {"", "", "b"}},
        {"one\r\ntwo", {"one\r", "two"}},
    };
    for (const Case& c : cases)
    {
        core::Array<core::StringView> lines;
        lines.PushBack(Utf8("kept"));
        Label::SplitLines(Utf8(c.text), lines);
        std::vector<std::string> got;
        for (uint64_t i = 1; i < lines.Size(); ++i)
            got.push_back(Str(lines[i]));
        EXPECT_EQ(Str(lines[0]), "kept") << "pieces are appended";
        EXPECT_EQ(got, c.lines) << c.text;
        EXPECT_EQ(Label::HasNewlines(Utf8(c.text)), c.lines.size() > 1) << c.text;
    }
}

// Collects the warnings logged during its lifetime. It adds itself to the global logger by address
// and has to take itself out again; a copy would not be registered, so copying is deleted.
class LabelWarnings final : public core::ILogSink
{
public:
    LabelWarnings() { core::GlobalLogger().AddSink(this); }
    ~LabelWarnings() override { core::GlobalLogger().RemoveSink(this); }
    LabelWarnings(const LabelWarnings&) = delete;
    LabelWarnings& operator=(const LabelWarnings&) = delete;
    void Write(core::LogLevel level, core::StringView, core::StringView message) override
    {
        // Other levels are dropped, so the size of lines is the number of warnings. The message is
        // copied, so it can be read after the call.
        if (level == core::LogLevel::Warning)
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

// A label of megabytes laid out every character (about 250 bytes each, an abort at 100 MB): it
// lays out and draws its first 65,536 characters, the cut on a character boundary, reported once
// with the view's name. The bounds are the cache's text and the glyphs drawn, not time.
TEST(UiLabel, HugeTextIsCutToTheCharacterBound)
{
    // The limit counts characters while the result's size is in bytes: the first two characters
    // are a one-byte and a two-byte letter, 3 bytes. A limit beyond the text returns all of it, 4
    // bytes.
    EXPECT_EQ(Label::FirstCharacters(Utf8("a\xC3\xA9z"), 2).Size(), 3u);
    EXPECT_EQ(Label::FirstCharacters(Utf8("a\xC3\xA9z"), 9).Size(), 4u);
    for (const uint64_t megabytes : {1u, 4u, 16u, 100u})
    {
        SCOPED_TRACE(megabytes);
        // Two-byte characters, so a cut in bytes would split one.
        std::string text;
        text.reserve(megabytes << 20);
        // Grows by two bytes a step, either two characters or one, and ends at exactly megabytes x
        // 1,048,576 bytes. 1 is the only odd size, so that round uses one-byte characters and the
        // others two-byte ones.
        while (text.size() + 2 <= (megabytes << 20))
            text += megabytes % 2 ? "ab" : "\xC3\xA9";
        LabelWarnings warnings;
        Scene scene;
        core::RefPtr<Label> label = scene.Place("", 400, 300);
        label->SetName(Utf8("huge"));
        label->SetText(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
        // Frees the test's buffer before the frames run; the label has to lay out from its own
        // copy.
        std::string().swap(text);
        scene.Frame();
        // A second frame shows that the warning is not repeated.
        scene.Frame();
        const uint64_t bytesPerCharacter = megabytes % 2 ? 1 : 2;
        // 65,536 characters are 65,536 bytes in the one-byte round and 131,072 in the others.
        EXPECT_EQ(label->MeasureCache().text.Size(), Label::kMaxCharacters * bytesPerCharacter);
        EXPECT_LE(scene.fonts.log.glyphs.size(), Label::kMaxCharacters);
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("huge"), std::string::npos) << warnings.lines[0];
        EXPECT_NE(warnings.lines[0].find("65536"), std::string::npos) << warnings.lines[0];
    }
}

} // namespace label_test
} // namespace foundation::ui
