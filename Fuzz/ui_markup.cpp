// Feeds arbitrary bytes to the markup loader as UI markup, the game screens' element registered
// too, with a message list, then measures, lays out and draws the built tree in an 800 x 600 root
// with the monospace font fake. Whatever the bytes, the load ends, every message is one line
// without control bytes, the tree is no deeper than the loader's bound and holds no more views
// than its element cap, loading without a message
// list builds the same tree, and laying out and drawing it ends.
#include "../Tests/Foundation/UiCore/MonoFonts.h"

#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiGamekit/GamekitMarkup.h"
#include "Foundation/Vg/VGContext.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Views and the deepest level, walked without recursion.
struct Shape
{
    uint64_t views = 0;
    int depth = 0;
};

Shape ShapeOf(View* root)
{
    Shape shape;
    std::vector<std::pair<View*, int>> open{{root, 1}};
    while (!open.empty())
    {
        const auto [view, depth] = open.back();
        open.pop_back();
        ++shape.views;
        shape.depth = depth > shape.depth ? depth : shape.depth;
        if (View* content = view->ContentChild())
            open.push_back({content, depth + 1});
        if (const ViewGroup* group = core::Cast<ViewGroup>(view))
            for (uint64_t i = 0; i < group->ChildCount(); ++i)
                open.push_back({group->GetChildAt(i), depth + 1});
    }
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for a document one element past the element cap ("<a/>" is four bytes), which must be
    // refused before anything is built.
    if (size > 4 * (MarkupLoader::kMaxElements + 1) + 64)
        return 0;
    MarkupLoader::Initialize();
    ui::gamekit::RegisterGamekitMarkup();
    const core::StringView markup(reinterpret_cast<const char8_t*>(data), size);

    core::Array<core::String> messages;
    core::RefPtr<View> view = MarkupLoader::LoadFromString(core::DefaultAllocator(), markup, nullptr, &messages);
    for (const core::String& message : messages)
    {
        Check(!message.IsEmpty());
        for (const char8_t c : message)
            Check(c >= 0x20 && c != 0x7F);
    }
    const core::RefPtr<View> quiet = MarkupLoader::LoadFromString(core::DefaultAllocator(), markup, nullptr, nullptr);
    Check(!view == !quiet);
    if (!view)
        return 0;
    // A tree was built, so the document was within the cap, and the tree is no larger.
    Check(ShapeOf(view.Get()).views <= MarkupLoader::kMaxElements);
    const Shape shape = ShapeOf(view.Get());
    Check(shape.depth <= MarkupLoader::kMaxDepth);
    const Shape quietShape = ShapeOf(quiet.Get());
    Check(quietShape.views == shape.views && quietShape.depth == shape.depth);

    uitest::MonoFontService fonts;
    UIContext context(core::DefaultAllocator());
    context.SetFontService(&fonts);
    const core::RefPtr<RootView> root = core::MakeRef<RootView>(core::DefaultAllocator());
    root->SetPhysicalSize({800.0f, 600.0f});
    context.AddRootView(root.Get());
    root->AddView(view.Get());
    vg::VGContext vgc;
    for (int frame = 0; frame < 2; ++frame)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vgc.Clear();
        context.DrawRootView(root.Get(), vgc);
    }
    context.RemoveRootView(root.Get());
    return 0;
}
