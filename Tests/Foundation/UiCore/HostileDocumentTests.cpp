// What a hostile or unlucky document cannot do to the UI core: past the element and rule caps a
// load fails before building anything, with a Warning naming the cap and the document; a code-built
// chain of any depth is destroyed without nesting destructors; and an allocation that fails at any
// point of a style-sheet load is an error value that leaves the caller its fallback sheet.
#include "Support/FileTestSupport.h"
#include "Support/SmallStack.h"
#include "Support/AssertCapture.h"

#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/Themes/BuiltInThemes.h"
#include "Foundation/UiCore/View.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace {

core::StringView View8(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// One root holding `elements` elements in all (itself included).
std::string MarkupOf(uint64_t elements)
{
    std::string text = "<FlexLayout>";
    text.reserve(elements * 4 + 32);
    for (uint64_t i = 1; i < elements; ++i)
        text += "<x/>";
    text += "</FlexLayout>";
    return text;
}

std::string SheetOf(uint64_t rules)
{
    std::string text;
    text.reserve(rules * 3);
    for (uint64_t i = 0; i < rules; ++i)
        text += "a{}";
    return text;
}

bool Warned(const test::LogRecorder& log, const std::string& text)
{
    for (const auto& entry : log.entries)
        if (entry.level == core::LogLevel::Warning && entry.message == text)
            return true;
    return false;
}

TEST(UiDocumentCaps, PastTheCapALoadFailsWithAWarningNamingCapAndDocument)
{
    MarkupLoader::Initialize();
    const struct
    {
        const char* kind;
        uint64_t count;
        bool loads;
    } cases[] = {
        {"markup", MarkupLoader::kMaxElements, true},
        {"markup", MarkupLoader::kMaxElements + 1, false},
        {"sheet", SSSParser::kMaxRules, true},
        {"sheet", SSSParser::kMaxRules + 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.kind) + " of " + std::to_string(c.count));
        test::LogRecorder log;
        if (std::string(c.kind) == "markup")
        {
            const std::string markup = MarkupOf(c.count);
            core::Array<core::String> messages;
            const core::RefPtr<View> view =
                MarkupLoader::LoadFromString(core::DefaultAllocator(), View8(markup), nullptr, &messages, u8"hud");
            const std::string warning = "UI markup 'hud' holds more than 65536 elements; not loaded";
            EXPECT_EQ(view != nullptr, c.loads);
            EXPECT_EQ(Warned(log, warning), !c.loads);
            if (!c.loads)
            {
                // Refused before any view was built: the cap is the one line.
                ASSERT_EQ(messages.Size(), 1u);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(messages[0].Data()), messages[0].Size()),
                          warning);
            }
        }
        else
        {
            const std::string text = SheetOf(c.count);
            StyleSheetLoader loader(core::DefaultAllocator());
            const core::RefPtr<StyleSheet> sheet = loader.Load(View8(text), u8"", u8"theme.sss");
            EXPECT_EQ(sheet != nullptr, c.loads);
            EXPECT_EQ(loader.LastFailure(),
                      c.loads ? StyleSheetLoader::Failure::None : StyleSheetLoader::Failure::TooManyRules);
            EXPECT_EQ(Warned(log, "style sheet 'theme.sss' holds more than 65536 rules; not loaded"), !c.loads);
            if (sheet)
            {
                EXPECT_EQ(sheet->RuleCount(), c.count);
            }
        }
    }
}

// A small sheet whose imports fan out past the cap: the count covers what imports bring.
class FanOutProvider final : public IResourceProvider
{
public:
    bool LoadText(core::StringView path, core::String& out) override
    {
        if (!(path == u8"part.sss"))
            return false;
        out = core::String(View8(SheetOf(1000)));
        return true;
    }
    image::ImageData const* LoadImage(core::StringView) override { return nullptr; }
};

TEST(UiDocumentCaps, RulesBroughtByImportsCountTowardsTheCap)
{
    FanOutProvider provider;
    for (const int imports : {65, 66})
    {
        std::string text;
        for (int i = 0; i < imports; ++i)
            text += "@import \"part.sss\";";
        text += SheetOf(500);
        StyleSheetLoader loader(core::DefaultAllocator());
        loader.provider = &provider;
        const core::RefPtr<StyleSheet> sheet = loader.Load(View8(text), u8"");
        // 65 x 1000 + 500 fits; 66 x 1000 + 500 does not.
        EXPECT_EQ(sheet != nullptr, imports == 65) << imports;
    }
}

// ---- deep trees ----

core::RefPtr<ViewGroup> Chain(uint64_t depth)
{
    core::RefPtr<ViewGroup> top = core::MakeRef<ViewGroup>(core::DefaultAllocator());
    for (uint64_t i = 1; i < depth; ++i)
    {
        // Built from the leaf up, so that adding never walks a long ancestor line.
        core::RefPtr<ViewGroup> parent = core::MakeRef<ViewGroup>(core::DefaultAllocator());
        parent->AddView(top.Get());
        top = static_cast<core::RefPtr<ViewGroup>&&>(parent);
    }
    return top;
}

TEST(UiDeepTree, AChainOfAMillionViewsIsDestroyed)
{
    core::RefPtr<ViewGroup> chain = Chain(1000000);
    chain = nullptr;
    SUCCEED();
}

TEST(UiDeepTree, DestructionUsesNoStackPerLevel)
{
    // 64 KiB of stack holds a few hundred nested destructors at most.
    test::RunOnSmallStack(64 * 1024, [] {
        core::RefPtr<ViewGroup> chain = Chain(100000);
        chain = nullptr;
    });
    // A branch held elsewhere survives with its own subtree, detached from the destroyed group.
    core::RefPtr<ViewGroup> chain = Chain(50);
    core::RefPtr<ViewGroup> kept(static_cast<ViewGroup*>(chain->GetChildAt(0)));
    core::RefPtr<View> leaf = core::MakeRef<View>(core::DefaultAllocator());
    kept->AddView(leaf.Get());
    chain = nullptr;
    EXPECT_EQ(kept->Parent(), nullptr);
    EXPECT_EQ(kept->ChildCount(), 2u);
    EXPECT_EQ(leaf->Parent(), kept.Get());
}

// ---- allocation failure ----

// Fails exactly the n-th allocation (counting from 1); counts every allocation either way.
class FailNthAllocator final : public core::IAllocator
{
public:
    explicit FailNthAllocator(uint64_t failAt) noexcept : m_failAt(failAt) {}
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        if (++count == m_failAt)
            return nullptr;
        return core::DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override { core::DefaultAllocator().Free(ptr); }
    uint64_t count = 0;

private:
    uint64_t m_failAt;
};

class PartProvider final : public IResourceProvider
{
public:
    bool LoadText(core::StringView path, core::String& out) override
    {
        if (!(path == u8"part.sss"))
            return false;
        out = core::String(u8"Label.title { color: #ff8800; font-size: 18; }\n");
        return true;
    }
    image::ImageData const* LoadImage(core::StringView) override { return nullptr; }
};

constexpr const char8_t* kSheet = u8"@palette { accent: #3366ff; }\n"
                                  u8"@import \"part.sss\";\n"
                                  u8"Button, Label.big { background: rounded-rect(var(--accent), 4); padding: 4 8; }\n"
                                  u8"Button:hover { background: #4477ff; transition: background 0.2s; }\n"
                                  u8"FlexLayout > Label::text:disabled { color: rgba(0, 0, 0, 0.5); }\n";

TEST(UiAllocationFailure, EveryFailedAllocationOfASheetLoadIsAnErrorValue)
{
    // Containers report a failed allocation as a contract check: recorded here, not trapped.
    test::ScopedAssertCapture asserts(false);
    PartProvider provider;
    uint64_t total = 0;
    {
        FailNthAllocator counting(0);
        StyleSheetLoader loader(counting);
        loader.SetPalette(GameTheme::Palette());
        loader.provider = &provider;
        ASSERT_TRUE(loader.Load(kSheet, u8""));
        total = counting.count;
    }
    ASSERT_GT(total, 4u);
    uint64_t failed = 0;
    for (uint64_t n = 1; n <= total; ++n)
    {
        SCOPED_TRACE(n);
        FailNthAllocator failing(n);
        StyleSheetLoader loader(failing);
        loader.SetPalette(GameTheme::Palette());
        loader.provider = &provider;
        const core::RefPtr<StyleSheet> sheet = loader.Load(kSheet, u8"");
        if (!sheet)
        {
            ++failed;
            EXPECT_EQ(loader.LastFailure(), StyleSheetLoader::Failure::OutOfMemory);
        }
        else
            EXPECT_EQ(loader.LastFailure(), StyleSheetLoader::Failure::None);
    }
    // At least the sheet, its rules and the palette rule are allocations the load cannot do without.
    EXPECT_GE(failed, 3u);
}

TEST(UiAllocationFailure, AThemeWhoseTextFailsToLoadFallsBackToTheCodeBuiltSheet)
{
    test::ScopedAssertCapture asserts(false);
    // The first allocations of a theme load are the sheet and its first rules: each refused in turn.
    for (uint64_t n = 1; n <= 8; ++n)
    {
        SCOPED_TRACE(n);
        FailNthAllocator failing(n);
        const core::RefPtr<StyleSheet> sheet = DarkTheme::Create(failing);
        ASSERT_TRUE(sheet);
        EXPECT_GT(sheet->RuleCount(), 10u);
    }
}

} // namespace
} // namespace foundation::ui
