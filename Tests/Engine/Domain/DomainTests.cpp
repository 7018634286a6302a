/*
 * Checks how a list of domains is folded into one composition of resource modules and scene
 * modules. Build removes resource modules with repeated names and orders the scene modules by
 * their dependencies. The registration calls then run the callbacks of the domains and modules,
 * which append to one shared list, so the tests can compare both which callbacks ran and in what
 * order.
 */
#include "Engine/Domain/Domain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ed = engine::domain;
namespace res = foundation::resource;
namespace core = foundation::core;

namespace {

std::vector<std::string> g_calls;

// The callbacks are plain function pointers and carry no state, so the number in the template
// argument is what tells them apart in the list.
template <int N>
void Reflect() { g_calls.push_back("reflect" + std::to_string(N)); }
template <int N>
void Facades() { g_calls.push_back("facades" + std::to_string(N)); }
template <int N>
void Types() { g_calls.push_back("types" + std::to_string(N)); }
// Does nothing, as only its presence in a domain matters here.
void Install(foundation::scene::Scene&) {}

const res::ResourceFactoryDesc kTwo[2] = {};
const res::ResourceModule kGeometry{u8"geometry", &Types<1>, kTwo, 2};
// Shares its name with the module above but differs in callback and factory count, so the test can
// tell which of the two was kept.
const res::ResourceModule kGeometryAgain{u8"geometry", &Types<2>, kTwo, 1};
const res::ResourceModule kEmptyName{u8"", &Types<3>, nullptr, 0};
const res::ResourceModule kEmptyNameAgain{u8"", &Types<4>, nullptr, 0};
const res::ResourceModule kAudio{u8"audio", nullptr, kTwo, 2};

const res::ResourceModule* const kFirstResources[] = {&kGeometry, &kEmptyName};
const res::ResourceModule* const kSecondResources[] = {&kGeometryAgain, &kAudio, &kEmptyNameAgain};

// Declared ahead because the first domain depends on the last one, whose definition comes after
// it.
extern const ed::DomainModule kLast;
const ed::DomainModule* const kNeedsLast[] = {&kLast};
template <typename T, uint64_t N>
constexpr core::Span<const T* const> SpanOf(const T* const (&items)[N]) { return core::Span<const T* const>(items, N); }

const ed::DomainModule kNoScene{u8"input", {}, nullptr, nullptr, &Facades<0>, {}};
const ed::DomainModule kFirst{u8"first", SpanOf(kNeedsLast), &Install, &Reflect<1>, &Facades<1>, SpanOf(kFirstResources)};
const ed::DomainModule kReflectionOnly{u8"reflection", {}, nullptr, &Reflect<2>, nullptr, SpanOf(kSecondResources)};
const ed::DomainModule kLast{u8"last", {}, &Install, &Reflect<3>, &Facades<3>, {}};

} // namespace

TEST(EngineComposition, FoldsDomainsIntoResourceAndSceneModules)
{
    const ed::DomainModule* const domains[] = {&kFirst, &kNoScene, &kReflectionOnly, &kLast};
    const ed::EngineComposition composition = ed::EngineComposition::Build(SpanOf(domains));
    ASSERT_EQ(composition.Modules().Size(), 4u);
    EXPECT_EQ(composition.Modules()[1], &kNoScene);

    // Same-named modules keep the first, two empty names count as equal.
    ASSERT_EQ(composition.ResourceModules().Size(), 3u);
    // The factory count below is 2 + 0 + 2 = 4. Had the second geometry module been kept as well,
    // it would be 5.
    EXPECT_EQ(composition.ResourceModules()[0], &kGeometry);
    EXPECT_EQ(composition.ResourceModules()[1], &kEmptyName);
    EXPECT_EQ(composition.ResourceModules()[2], &kAudio);
    EXPECT_TRUE(composition.HasResourceModule(core::StringView(u8"audio")));
    EXPECT_FALSE(composition.HasResourceModule(core::StringView(u8"audi")));
    EXPECT_EQ(composition.FactoryDescriptionCount(), 4u);

    // A reflection-only domain is a scene module; a domain depending on a later one follows it.
    EXPECT_EQ(composition.Scene().ModuleCount(), 3u);
    g_calls.clear();
    composition.RegisterReflection();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reflect2", "reflect3", "reflect1"}));

    g_calls.clear();
    // Facades follow the order of the input, not the dependency order that reflection uses. Null
    // callbacks are skipped: the reflection-only domain adds no facade entry, and audio adds no
    // types entry.
    composition.RegisterScriptFacades();
    composition.RegisterResourceTypes();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"facades1", "facades0", "facades3", "types1", "types3"}));
}

TEST(EngineComposition, NoSceneDomainsGiveAnEmptySceneComposition)
{
    const ed::DomainModule* const domains[] = {&kNoScene};
    const ed::EngineComposition composition = ed::EngineComposition::Build(SpanOf(domains));
    EXPECT_EQ(composition.Scene().ModuleCount(), 0u);
    EXPECT_EQ(composition.ResourceModules().Size(), 0u);
    EXPECT_EQ(ed::EngineComposition::Build({}).Modules().Size(), 0u);
}
