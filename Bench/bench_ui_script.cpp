// A label driven from a game script, against the same label driven from C++.
//
// UiScript/LuauLabelUpdateFrame: one frame (an iteration; 10,000 of them) of a game script's
// update(dt) setting a Label handle's text to string.format("x = %.2f", x) with x changing every
// frame, then the UI frame: BeginFrame, UpdateRootView (layout) and DrawRootView into a draw list,
// no GPU. UiScript/CppLabelUpdateFrame formats the same text in C++ and sets it through
// uiscript::Label::setText: the floor. Goal: the Luau case within 1.2x of the floor.
// UiScript/AngelScriptLabelUpdateFrame: the same frame from an AngelScript update (reported).
//
// UiScript/LuauSetText1M: one million Label setText calls from a Luau loop, alternating two texts
// so that every call stores and notifies; UiScript/CppSetText1M the same calls from C++. Goal:
// within 1.5x.
//
// UiScript/Tweens10k: 10,000 live script tweens (fadeTo with the in-out easing, on 10,000 views of
// one context) advanced for one frame by the context's animation manager; UiScript/FlatEase10k the
// same progress, easing and blend over a flat array: the floor. Goal: within 1.5x.
#include "RobotoFile.h"

#include "Engine/UiScript/ControlHandles.h"
#include "Engine/UiScript/GroupHandle.h"
#include "Engine/UiScript/Tweens.h"
#include "Engine/UiScript/UiScriptDomain.h"
#include "Foundation/Core/Math/Easing.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/Vg/VGContext.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace foundation;
namespace us = engine::uiscript;

namespace {

constexpr int64_t kFrames = 10000;
constexpr int kSetTextCalls = 1000000;
constexpr float kDt = 1.0f / 60.0f;

constexpr const char8_t* kLuauScript = u8R"(
local x = 0
function update(dt)
    x += dt
    label:setText(string.format("x = %.2f", x))
end
function setMany(n)
    local l = label
    for i = 1, n do
        if i % 2 == 0 then l:setText("even") else l:setText("odd") end
    end
end
)";

constexpr const char8_t* kAngelScript = u8R"(
Label@ label;
double x = 0;
void update(double dt)
{
    x += dt;
    label.setText("x = " + formatFloat(x, "", 0, 2));
}
)";

// A root holding one label, with Roboto for shaping, drawn into a VG context each frame.
struct LabelFrame
{
    ui::UIContext context{core::DefaultAllocator()};
    fonts::TrueTypeFontService fonts{core::DefaultAllocator(), nullptr};
    core::RefPtr<ui::RootView> root = core::MakeRef<ui::RootView>(core::DefaultAllocator());
    core::RefPtr<ui::Label> label = core::MakeRef<ui::Label>(core::DefaultAllocator());
    vg::VGContext vgc;
    bool ok = false;

    LabelFrame()
    {
        const std::vector<uint8_t>& bytes = bench::RobotoRegularBytes();
        fonts::FontLoadOptions options = fonts::FontLoadOptions::Default();
        options.pixelHeight = 16.0f;
        ok = !bytes.empty() && fonts.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, options).IsOk();
        context.SetFontService(&fonts);
        root->SetPhysicalSize({1280, 720});
        context.AddRootView(root.Get());
        root->AddView(label.Get());
        label->SetName(u8"x");
    }
    ~LabelFrame()
    {
        context.RemoveRootView(root.Get());
        context.SetFontService(nullptr);
    }
    void Frame()
    {
        context.BeginFrame(kDt);
        context.UpdateRootView(root.Get());
        vgc.Clear();
        vgc.ResetTransform();
        context.DrawRootView(root.Get(), vgc);
        benchmark::DoNotOptimize(vgc.GetBatch().VertexCount());
    }
};

// A context of the backend over every registered type with the script loaded and `label` bound.
struct ScriptSide
{
    core::RefPtr<script::IScriptManager> manager;
    core::RefPtr<script::IScriptContext> context;
    bool ok = false;

    ScriptSide(bool angel, const char8_t* source, ui::Label* label)
    {
        core::RegisterCoreTypes();
        us::RegisterUiScriptTypes();
        manager = angel ? core::RefPtr<script::IScriptManager>(
                              script::MakeAngelScriptManager(core::DefaultAllocator(), script::kAngelScriptLibraryVersion))
                        : script::CreateLuauScriptManager(core::DefaultAllocator());
        if (!manager)
            return;
        for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
            manager->RegisterType(*type);
        manager->FinalizeTypes();
        context = manager->CreateContext();
        if (!context || !context->Load(source, angel ? u8"Bench.as" : u8"Bench").IsOk())
            return;
        context->SetGlobal(u8"label", core::Variant::From(us::Label(core::RefPtr<ui::View>(label))));
        ok = true;
    }
    ~ScriptSide()
    {
        context = nullptr;
        manager = nullptr;
    }
    bool Call(const char8_t* function, double argument)
    {
        const core::Variant value = core::Variant::From(argument);
        return context->Call(function, core::Span<const core::Variant>(&value, 1)).HasValue();
    }
};

void RunScriptFrames(benchmark::State& state, bool angel, const char8_t* source)
{
    LabelFrame frame;
    if (!frame.ok)
        return state.SkipWithError(bench::kMissingRoboto);
    ScriptSide script(angel, source, frame.label.Get());
    if (!script.ok)
        return state.SkipWithError("the bench script did not load");
    for (auto _ : state)
    {
        if (!script.Call(u8"update", double(kDt)))
            return state.SkipWithError("update failed");
        frame.Frame();
    }
}

void UiScript_LuauLabelUpdateFrame(benchmark::State& state) { RunScriptFrames(state, false, kLuauScript); }
BENCHMARK(UiScript_LuauLabelUpdateFrame)
    ->Name("UiScript/LuauLabelUpdateFrame")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond);

void UiScript_AngelScriptLabelUpdateFrame(benchmark::State& state) { RunScriptFrames(state, true, kAngelScript); }
BENCHMARK(UiScript_AngelScriptLabelUpdateFrame)
    ->Name("UiScript/AngelScriptLabelUpdateFrame")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond);

void UiScript_CppLabelUpdateFrame(benchmark::State& state)
{
    LabelFrame frame;
    if (!frame.ok)
        return state.SkipWithError(bench::kMissingRoboto);
    us::Label label(core::RefPtr<ui::View>(frame.label.Get()));
    double x = 0.0;
    for (auto _ : state)
    {
        x += double(kDt);
        char text[64];
        const int n = std::snprintf(text, sizeof text, "x = %.2f", x);
        label.setText(core::String(core::StringView(reinterpret_cast<const char8_t*>(text), uint64_t(n))));
        frame.Frame();
    }
}
BENCHMARK(UiScript_CppLabelUpdateFrame)
    ->Name("UiScript/CppLabelUpdateFrame")
    ->Iterations(kFrames)
    ->Unit(benchmark::kMicrosecond);

void UiScript_LuauSetText1M(benchmark::State& state)
{
    LabelFrame frame;
    ScriptSide script(false, kLuauScript, frame.label.Get());
    if (!script.ok)
        return state.SkipWithError("the bench script did not load");
    for (auto _ : state)
        if (!script.Call(u8"setMany", double(kSetTextCalls)))
            return state.SkipWithError("setMany failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * kSetTextCalls);
}
BENCHMARK(UiScript_LuauSetText1M)->Name("UiScript/LuauSetText1M")->Unit(benchmark::kMillisecond);

void UiScript_CppSetText1M(benchmark::State& state)
{
    LabelFrame frame;
    us::Label label(core::RefPtr<ui::View>(frame.label.Get()));
    const core::String even(u8"even");
    const core::String odd(u8"odd");
    for (auto _ : state)
        for (int i = 1; i <= kSetTextCalls; ++i)
            label.setText(core::String(i % 2 == 0 ? even.GetView() : odd.GetView()));
    state.SetItemsProcessed(int64_t(state.iterations()) * kSetTextCalls);
}
BENCHMARK(UiScript_CppSetText1M)->Name("UiScript/CppSetText1M")->Unit(benchmark::kMillisecond);

constexpr int kTweens = 10000;
// Long enough that no tween completes however many frames the run takes.
constexpr float kTweenSeconds = 1.0e7f;

void UiScript_Tweens10k(benchmark::State& state)
{
    ui::UIContext context(core::DefaultAllocator());
    core::RefPtr<ui::RootView> root = core::MakeRef<ui::RootView>(core::DefaultAllocator());
    context.AddRootView(root.Get());
    for (int i = 0; i < kTweens; ++i)
    {
        core::RefPtr<ui::View> view = core::MakeRef<ui::View>(core::DefaultAllocator());
        root->AddView(view.Get());
        us::FadeViewTo(view.Get(), 0.0f, kTweenSeconds, us::Ease::InOut);
    }
    if (us::LiveTweens(&context) != uint64_t(kTweens))
        return state.SkipWithError("the tweens did not start");
    for (auto _ : state)
        context.Animations().Update(kDt);
    benchmark::DoNotOptimize(root->GetChildAt(0)->Opacity());
    state.SetItemsProcessed(int64_t(state.iterations()) * kTweens);
    context.Animations().CancelAll();
    context.RemoveRootView(root.Get());
}
BENCHMARK(UiScript_Tweens10k)->Name("UiScript/Tweens10k")->Unit(benchmark::kMicrosecond);

void UiScript_FlatEase10k(benchmark::State& state)
{
    struct Fade
    {
        float from, to, elapsed, duration;
    };
    std::vector<Fade> fades(kTweens, Fade{1.0f, 0.0f, 0.0f, kTweenSeconds});
    std::vector<float> opacity(kTweens, 1.0f);
    const auto easing = us::EasingOf(us::Ease::InOut);
    for (auto _ : state)
    {
        for (int i = 0; i < kTweens; ++i)
        {
            Fade& fade = fades[size_t(i)];
            fade.elapsed += kDt;
            const float p = easing(fade.elapsed / fade.duration);
            opacity[size_t(i)] = fade.from + (fade.to - fade.from) * p;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(opacity.data());
    state.SetItemsProcessed(int64_t(state.iterations()) * kTweens);
}
BENCHMARK(UiScript_FlatEase10k)->Name("UiScript/FlatEase10k")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
