// One UI frame of 2,000 views against a hand-written loop making the same vector calls.
//
// Ui/Frame2000Views: a 1280 x 720 root at DPI 1.5 holding 100 rows of 20 cells; each cell is a view
// that draws a rounded-rectangle drawable and its label with DrawText, and every cell's label
// changes each frame (between "r.c" and "r:c"). Each iteration runs BeginFrame, UpdateRootView and
// DrawRootView. Ui/Frame2000ViewsStatic: the same cells with nothing changed since the last frame.
// Flat/Frame2000Cells computes the same snapped rectangles and makes the same VGContext calls
// (state pushes, translations, visibility tests, fills, strokes, text) in a plain loop.
// ImGui/Frame2000Cells: the same cells in the immediate-mode toolkit's own draw list (rounded fill,
// border inside it, label in Roboto at the same pixel size), NewFrame to Render. Goals: the static
// frame ahead of the toolkit's; the changing one within 2x of it with at most 1.5x its vertices.
// Counter "allocs" is heap allocations per iteration after the first frame (goal: 0).
//
// Ui/Frame2000ViewsStyled: the same scene taking its look from style sheets: a 200-rule global
// sheet with classes (backgrounds, text colours, corner radii, padding, a hovered look for the one
// cell that reports hover) and two local sheets (on the grid and on one row), steady frames with
// warm style caches. Goal: within 1.3x of Ui/Frame2000Views; no allocation in a steady frame.
//
// Ui/BakedIcons1000: 1,000 draws of a 24-unit BakedSVGDrawable with variants of 16, 24 and 48
// pixels into one VGContext, as views draw icons; VG/DrawImage1000 makes the 1,000 snapped image
// draws of the chosen variant directly (goal: within 1.2x). Ui/VectorIcons1000 draws the same
// icons as vectors, to show what baking saves (no goal).
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"
#include "RobotoFile.h"

#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/SvgDrawable.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/Vg/VGContext.h"

#include "ImGuiPeer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace foundation;

namespace {

constexpr int kRows = 100;
constexpr int kCells = 20;
constexpr float kDpi = 1.5f;
constexpr float kLogicalWidth = 1280.0f / kDpi;
constexpr float kLogicalHeight = 720.0f / kDpi;
constexpr float kCellWidth = kLogicalWidth / kCells;
constexpr float kRowHeight = kLogicalHeight / kRows;
const core::Color kFill{0.2f, 0.3f, 0.45f, 1.0f};
const core::Color kBorder{0.6f, 0.7f, 0.8f, 1.0f};
const core::Color kInk{0.95f, 0.95f, 0.95f, 1.0f};
constexpr float kRadius = 1.5f;
constexpr float kBorderWidth = 0.5f;
constexpr float kTextSize = 16.0f;

struct Label
{
    char text[8];
    uint64_t size;
    core::StringView View() const { return core::StringView(reinterpret_cast<const char8_t*>(text), size); }
};

// `alternate` is the label a changing frame swaps in: as many glyphs, one of them different.
Label CellLabel(int row, int cell, bool alternate = false)
{
    Label l{};
    l.size = uint64_t(std::snprintf(l.text, sizeof l.text, alternate ? "%d:%d" : "%d.%d", row, cell));
    return l;
}

class CellView final : public ui::View
{
public:
    CellView(core::RefPtr<ui::Drawable> background, Label label)
        : m_background(static_cast<core::RefPtr<ui::Drawable>&&>(background)), m_label(label)
    {
    }
    void OnDraw(ui::UIDrawContext& context) override
    {
        m_background->Draw(context, {0, 0, Width(), Height()}, ui::ControlState::None);
        context.VG().DrawText(m_label.View(), kTextSize, {1.0f, Height()}, kInk);
    }
    // Its background and label are its own fields, and a new label marks it for a redraw.
    bool CanReplayDrawing() const override { return true; }
    // As a label control does: a new text is drawn on the next frame.
    void SetLabel(const Label& label)
    {
        m_label = label;
        InvalidateVisual();
    }

private:
    core::RefPtr<ui::Drawable> m_background;
    Label m_label;
};

ui::LayoutStyle Absolute(float left, float top, float width, float height)
{
    ui::LayoutStyle l;
    l.absolute.Set(true);
    l.left.Set(left);
    l.top.Set(top);
    l.width.Set(ui::SizeSpec::Fixed(width));
    l.height.Set(ui::SizeSpec::Fixed(height));
    return l;
}

bool LoadRoboto(fonts::TrueTypeFontService& service)
{
    const std::vector<uint8_t>& bytes = bench::RobotoRegularBytes();
    fonts::FontLoadOptions options = fonts::FontLoadOptions::Default();
    options.pixelHeight = kTextSize;
    return !bytes.empty() && service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, options).IsOk();
}

// Times `frame` after one warm-up frame; counts heap allocations and the batch's vertices.
template <typename Frame>
void RunSteadyFrames(benchmark::State& state, Frame& frame)
{
    // Two frames first: a retained frame records what stayed the same over one.
    frame();
    frame();
    const uint64_t before = bench::g_news.load();
    const vg::VGBatch* batch = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(batch = frame());
    state.counters["allocs"] =
        benchmark::Counter(double(bench::g_news.load() - before) / double(state.iterations()));
    state.counters["vertices"] = batch ? double(batch->VertexCount()) : 0.0;
}

// The look comes from the sheets: background drawable, text colour and padding (the label's inset).
class StyledCellView final : public ui::View
{
public:
    StyledCellView(Label label, bool hovered) : m_label(label), m_hovered(hovered) {}
    ui::ControlState GetControlState() const override
    {
        return m_hovered ? ui::ControlState::Hover | View::GetControlState() : View::GetControlState();
    }
    void OnDraw(ui::UIDrawContext& context) override
    {
        if (ui::Drawable* background = ResolveStyleDrawable(ui::StyleProperty::Background))
            background->Draw(context, {0, 0, Width(), Height()}, GetControlState());
        const ui::Thickness padding = ResolveStyleThickness(ui::StyleProperty::Padding, {});
        context.VG().DrawText(m_label.View(), kTextSize, {padding.left, Height()},
                              ResolveStyleColor(ui::StyleProperty::TextColor, kInk));
    }

private:
    Label m_label;
    bool m_hovered;
};

// The 100 x 20 grid in a 1280 x 720 root at DPI 1.5, each cell from `makeCell(row, cell)`; `styleRow`
// may style the row groups. Times BeginFrame, UpdateRootView and DrawRootView after a warm-up frame,
// each after `change(frame)` (the frame's count from 0) has made the frame's edits.
template <typename MakeCell, typename StyleRow, typename Change>
void RunGridFrames(benchmark::State& state, ui::UIContext& context, ui::ViewGroup& grid, MakeCell makeCell,
                   StyleRow styleRow, Change change)
{
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    if (!LoadRoboto(service))
        return state.SkipWithError(bench::kMissingRoboto);
    context.SetFontService(&service);
    core::RefPtr<ui::RootView> root = core::MakeRef<ui::RootView>(core::DefaultAllocator());
    root->SetPhysicalSize({1280, 720});
    root->SetDpiScale(kDpi);
    context.AddRootView(root.Get());
    root->AddView(&grid);
    for (int r = 0; r < kRows; ++r)
    {
        core::RefPtr<ui::ViewGroup> row = core::MakeRef<ui::ViewGroup>(core::DefaultAllocator());
        styleRow(r, *row);
        grid.AddView(row.Get(), Absolute(0, kRowHeight * float(r), kLogicalWidth, kRowHeight));
        for (int c = 0; c < kCells; ++c)
        {
            core::RefPtr<ui::View> cell = makeCell(r, c);
            row->AddView(cell.Get(), Absolute(kCellWidth * float(c), 0, kCellWidth, kRowHeight));
        }
    }
    vg::VGContext vgc;
    uint64_t frames = 0;
    auto frame = [&] {
        change(frames++);
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vgc.Clear();
        vgc.ResetTransform();
        context.DrawRootView(root.Get(), vgc);
        return &vgc.GetBatch();
    };
    RunSteadyFrames(state, frame);
    state.counters["frames"] = double(frames);
    context.RemoveRootView(root.Get());
    context.SetFontService(nullptr);
}

// The plain grid; with `changing`, every label changes each frame.
void RunCellFrames(benchmark::State& state, bool changing)
{
    ui::UIContext context(core::DefaultAllocator());
    core::RefPtr<ui::ViewGroup> grid = core::MakeRef<ui::ViewGroup>(core::DefaultAllocator());
    const core::RefPtr<ui::Drawable> background =
        core::MakeRef<ui::RoundedRectDrawable>(core::DefaultAllocator(), kFill, kRadius, kBorder, kBorderWidth);
    std::vector<CellView*> cells;
    cells.reserve(kRows * kCells);
    // Both label sets made up front, as the toolkit's case has them.
    std::vector<Label> labels[2];
    for (int alternate = 0; alternate < 2; ++alternate)
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCells; ++c)
                labels[alternate].push_back(CellLabel(r, c, alternate != 0));
    RunGridFrames(
        state, context, *grid,
        [&](int r, int c) -> core::RefPtr<ui::View> {
            core::RefPtr<CellView> cell = core::MakeRef<CellView>(core::DefaultAllocator(), background, CellLabel(r, c));
            cells.push_back(cell.Get());
            return cell;
        },
        [](int, ui::ViewGroup&) {},
        [&](uint64_t frame) {
            if (!changing)
                return;
            const std::vector<Label>& next = labels[frame & 1];
            for (size_t i = 0; i < cells.size(); ++i)
                cells[i]->SetLabel(next[i]);
        });
}

void Ui_Frame2000Views(benchmark::State& state) { RunCellFrames(state, true); }
BENCHMARK(Ui_Frame2000Views)->Name("Ui/Frame2000Views")->Unit(benchmark::kMicrosecond);

void Ui_Frame2000ViewsStatic(benchmark::State& state) { RunCellFrames(state, false); }
BENCHMARK(Ui_Frame2000ViewsStatic)->Name("Ui/Frame2000ViewsStatic")->Unit(benchmark::kMicrosecond);

void Ui_Frame2000ViewsStyled(benchmark::State& state)
{
    core::IAllocator& a = core::DefaultAllocator();
    ui::UIContext context(a);
    core::RefPtr<ui::StyleSheet> global = core::MakeRef<ui::StyleSheet>(a);
    const core::Color dim{0.5f, 0.5f, 0.55f, 1.0f};
    // Rules for classes no cell carries stand for the rest of a game's theme.
    for (int i = 0; i < 196; ++i)
    {
        char name[16];
        const int n = std::snprintf(name, sizeof name, "theme-%d", i);
        ui::StyleRule* rule = global->ForClass(core::StringView(reinterpret_cast<const char8_t*>(name), uint64_t(n)));
        rule->Set(ui::StyleProperty::TextColor, dim);
        rule->Set(ui::StyleProperty::CornerRadius, float(i % 8));
    }
    global->ForClass(u8"cell")->Set(ui::StyleProperty::Background, core::MakeRef<ui::RoundedRectDrawable>(
                                                                         a, kFill, kRadius, kBorder, kBorderWidth));
    global->ForClass(u8"cell")->Set(ui::StyleProperty::CornerRadius, kRadius);
    global->ForClass(u8"label")->Set(ui::StyleProperty::TextColor, kInk);
    global->ForTypeClassState(&ui::View::StaticType(), u8"cell", ui::ControlState::Hover)
        ->Set(ui::StyleProperty::Background,
              core::MakeRef<ui::RoundedRectDrawable>(a, kBorder, 2.0f * kRadius, kInk, kBorderWidth));
    core::RefPtr<ui::ViewGroup> grid = core::MakeRef<ui::ViewGroup>(a);
    core::RefPtr<ui::StyleSheet> gridSheet = core::MakeRef<ui::StyleSheet>(a);
    gridSheet->ForClass(u8"cell")->Set(ui::StyleProperty::Padding, ui::Thickness(1.0f, 0.0f, 1.0f, 0.0f));
    grid->SetLocalStyleSheet(gridSheet);
    core::RefPtr<ui::StyleSheet> rowSheet = core::MakeRef<ui::StyleSheet>(a);
    rowSheet->ForClass(u8"label")->Set(ui::StyleProperty::TextColor, kInk);
    context.SetStyleSheet(global);
    RunGridFrames(
        state, context, *grid,
        [&](int r, int c) -> core::RefPtr<ui::View> {
            core::RefPtr<StyledCellView> cell = core::MakeRef<StyledCellView>(a, CellLabel(r, c), r == 0 && c == 0);
            cell->AddClass(u8"cell");
            cell->AddClass(u8"label");
            return cell;
        },
        [&](int r, ui::ViewGroup& row) {
            if (r == 50)
                row.SetLocalStyleSheet(rowSheet);
        },
        [](uint64_t) {});
}
BENCHMARK(Ui_Frame2000ViewsStyled)->Name("Ui/Frame2000ViewsStyled")->Unit(benchmark::kMicrosecond);

// Snapped like View::Layout: each edge to the nearest device pixel, halves away from zero.
core::Rectangle Snapped(float x, float y, float w, float h)
{
    const float left = std::round(x * kDpi), top = std::round(y * kDpi);
    const float right = std::round((x + w) * kDpi), bottom = std::round((y + h) * kDpi);
    return {left / kDpi, top / kDpi, right / kDpi - left / kDpi, bottom / kDpi - top / kDpi};
}

void Flat_Frame2000Cells(benchmark::State& state)
{
    fonts::TrueTypeFontService service(core::DefaultAllocator(), nullptr);
    if (!LoadRoboto(service))
        return state.SkipWithError(bench::kMissingRoboto);
    vg::VGContext vgc(&service);
    Label labels[kRows][kCells];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCells; ++c)
            labels[r][c] = CellLabel(r, c);
    const float half = kBorderWidth * 0.5f;
    const vg::CornerRadii radii(kRadius), strokeRadii(kRadius - half);
    auto frame = [&] {
        vgc.Clear();
        vgc.ResetTransform();
        vgc.Scale(kDpi, kDpi);
        const core::Rectangle screen = Snapped(0, 0, kLogicalWidth, kLogicalHeight);
        vgc.IsRectVisible(screen);
        vgc.PushState();
        vgc.Translate(screen.x, screen.y);
        for (int r = 0; r < kRows; ++r)
        {
            const core::Rectangle row = Snapped(0, kRowHeight * float(r), kLogicalWidth, kRowHeight);
            if (!vgc.IsRectVisible(row))
                continue;
            vgc.PushState();
            vgc.Translate(row.x, row.y);
            for (int c = 0; c < kCells; ++c)
            {
                const core::Rectangle cell = Snapped(kCellWidth * float(c), 0, kCellWidth, kRowHeight);
                const core::Rectangle local{cell.x, 0, cell.width, cell.height};
                if (!vgc.IsRectVisible(local))
                    continue;
                vgc.PushState();
                vgc.Translate(local.x, 0);
                vgc.FillRoundedRect({0, 0, local.width, local.height}, radii, kFill);
                vgc.StrokeRoundedRect({half, half, local.width - kBorderWidth, local.height - kBorderWidth},
                                      strokeRadii, kBorder, kBorderWidth);
                vgc.DrawText(labels[r][c].View(), kTextSize, {1.0f, local.height}, kInk);
                vgc.PopState();
            }
            vgc.PopState();
        }
        vgc.PopState();
        return &vgc.GetBatch();
    };
    RunSteadyFrames(state, frame);
}
BENCHMARK(Flat_Frame2000Cells)->Name("Flat/Frame2000Cells")->Unit(benchmark::kMicrosecond);

#if BENCH_HAVE_IMGUI
ImU32 PackedColor(core::Color c)
{
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a));
}

void ImGui_Frame2000Cells(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = bench::RobotoRegularBytes();
    if (bytes.empty())
        return state.SkipWithError(bench::kMissingRoboto);
    bench::ImGuiPeer peer(bytes, kTextSize * kDpi, 1280.0f, 720.0f);
    if (!peer.Ready())
        return state.SkipWithError("the toolkit did not load Roboto");
    Label labels[2][kRows][kCells];
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCells; ++c)
            for (int alternate = 0; alternate < 2; ++alternate)
                labels[alternate][r][c] = CellLabel(r, c, alternate != 0);
    const ImU32 fill = PackedColor(kFill), border = PackedColor(kBorder), ink = PackedColor(kInk);
    const float half = kBorderWidth * 0.5f * kDpi;
    ImFont* font = peer.Font();
    const float ascent = font->Ascent;
    uint64_t frames = 0;
    const ImDrawData* data = nullptr;
    auto frame = [&] {
        const int alternate = int(frames++ & 1);
        data = peer.Frame([&](ImDrawList& list) {
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCells; ++c)
                {
                    const core::Rectangle cell = Snapped(kCellWidth * float(c), kRowHeight * float(r), kCellWidth, kRowHeight);
                    const ImVec2 p0(cell.x * kDpi, cell.y * kDpi);
                    const ImVec2 p1((cell.x + cell.width) * kDpi, (cell.y + cell.height) * kDpi);
                    list.AddRectFilled(p0, p1, fill, kRadius * kDpi);
                    list.AddRect(ImVec2(p0.x + half, p0.y + half), ImVec2(p1.x - half, p1.y - half), border,
                                 kRadius * kDpi - half, 0, kBorderWidth * kDpi);
                    const Label& label = labels[alternate][r][c];
                    list.AddText(font, kTextSize * kDpi, ImVec2(p0.x + kDpi, p1.y - ascent), ink, label.text,
                                 label.text + label.size);
                }
        });
        return data;
    };
    frame();
    const uint64_t before = bench::g_news.load();
    for (auto _ : state)
        benchmark::DoNotOptimize(frame());
    state.counters["allocs"] =
        benchmark::Counter(double(bench::g_news.load() - before) / double(state.iterations()));
    state.counters["vertices"] = data ? double(data->TotalVtxCount) : 0.0;
}
BENCHMARK(ImGui_Frame2000Cells)->Name("ImGui/Frame2000Cells")->Unit(benchmark::kMicrosecond);
#endif

// --- icons: 1,000 in a 40 x 25 grid of 24-unit cells, 28 units apart ---
constexpr int kIcons = 1000;
constexpr float kIconSize = 24.0f;
constexpr const char* kIconSvg =
    R"(<svg width="24" height="24"><rect x="2" y="2" width="20" height="20" rx="4" fill="#2e7d32"/>)"
    R"(<polyline points="6,12.5 10,16.5 18,8" fill="none" stroke="#ffffff" stroke-width="2.5"/></svg>)";

core::Rectangle IconRect(int i) { return {28.0f * float(i % 40), 28.0f * float(i / 40), kIconSize, kIconSize}; }

// The icon set's atlas strip: 16, 24 and 48 pixels side by side (the contents do not matter here).
struct IconAtlas
{
    uint8_t pixels[88 * 48 * 4] = {};
    image::ImageDataRef image{88, 48, image::PixelFormat::RGBA8, pixels, sizeof(pixels)};
    const core::Rectangle sources[3] = {{0, 0, 16, 16}, {16, 0, 24, 24}, {40, 0, 48, 48}};
};

template <typename DrawIcons>
void RunIcons(benchmark::State& state, DrawIcons draw)
{
    vg::VGContext vgc;
    for (auto _ : state)
    {
        vgc.Clear();
        draw(vgc);
        benchmark::DoNotOptimize(vgc.GetBatch().vertices.Size());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kIcons);
}

void Ui_BakedIcons1000(benchmark::State& state)
{
    IconAtlas atlas;
    core::RefPtr<ui::BakedSVGDrawable> icon =
        ui::BakedSVGDrawable::FromString(core::DefaultAllocator(), core::StringView(reinterpret_cast<const char8_t*>(kIconSvg)));
    if (!icon)
        return state.SkipWithError("the icon does not parse");
    core::Array<ui::BakedSVGDrawable::BakedVariant> variants;
    for (int v = 0; v < 3; ++v)
        variants.PushBack({&atlas.image, atlas.sources[v], atlas.sources[v].width});
    icon->SetBakedVariants(static_cast<core::Array<ui::BakedSVGDrawable::BakedVariant>&&>(variants));
    RunIcons(state, [&](vg::VGContext& vgc) {
        ui::UIDrawContext context(vgc, 1.0f, nullptr);
        for (int i = 0; i < kIcons; ++i)
            icon->Draw(context, IconRect(i), ui::ControlState::None);
    });
}
BENCHMARK(Ui_BakedIcons1000)->Name("Ui/BakedIcons1000")->Unit(benchmark::kMicrosecond);

void VG_DrawImage1000(benchmark::State& state)
{
    IconAtlas atlas;
    RunIcons(state, [&](vg::VGContext& vgc) {
        for (int i = 0; i < kIcons; ++i)
            vgc.DrawImageSnapped(&atlas.image, IconRect(i), atlas.sources[1], core::Color::White);
    });
}
BENCHMARK(VG_DrawImage1000)->Name("VG/DrawImage1000")->Unit(benchmark::kMicrosecond);

void Ui_VectorIcons1000(benchmark::State& state)
{
    core::RefPtr<ui::SVGDrawable> icon =
        ui::SVGDrawable::FromString(core::DefaultAllocator(), core::StringView(reinterpret_cast<const char8_t*>(kIconSvg)));
    if (!icon)
        return state.SkipWithError("the icon does not parse");
    RunIcons(state, [&](vg::VGContext& vgc) {
        ui::UIDrawContext context(vgc, 1.0f, nullptr);
        for (int i = 0; i < kIcons; ++i)
            icon->Draw(context, IconRect(i), ui::ControlState::None);
    });
}
BENCHMARK(Ui_VectorIcons1000)->Name("Ui/VectorIcons1000")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
