// Views and helpers the view-tree, layout and context tests share: a view that logs its drawing,
// one with a fixed content size and padding, and the comparison of two recorded batches.
#pragma once

#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/Vg/VGContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace uitest {

namespace core = foundation::core;
namespace ui = foundation::ui;
namespace vg = foundation::vg;

template <typename T, typename... Args>
core::RefPtr<T> New(Args&&... args)
{
    return core::MakeRef<T>(core::DefaultAllocator(), static_cast<Args&&>(args)...);
}

// Appends its name to a shared log when drawn.
class LoggingView : public ui::View
{
public:
    LoggingView(std::vector<std::string>* log, const char* name) : m_log(log) { SetName(core::StringView(reinterpret_cast<const char8_t*>(name))); }
    void OnDraw(ui::UIDrawContext&) override
    {
        if (m_log)
            m_log->push_back(std::string(reinterpret_cast<const char*>(Name().Data()), Name().Size()));
    }

private:
    std::vector<std::string>* m_log;
};

// Reports a fixed content size with a default padding, as a label would.
class ContentView : public ui::View
{
public:
    ContentView(core::Float2 content, ui::Thickness padding = {}) : m_content(content), m_padding(padding) {}
    core::Float2 OnMeasureContent(const ui::BoxConstraints&) override { return m_content; }
    ui::Thickness DefaultStylePadding() const override { return m_padding; }

private:
    core::Float2 m_content;
    ui::Thickness m_padding;
};

// Absolutely placed at (left, top) in its group, with a fixed size.
inline ui::LayoutStyle Placed(float left, float top, float width, float height)
{
    ui::LayoutStyle l;
    l.absolute.Set(true);
    l.left.Set(left);
    l.top.Set(top);
    l.width.Set(ui::SizeSpec::Fixed(width));
    l.height.Set(ui::SizeSpec::Fixed(height));
    return l;
}

// A root of the given device size and scale, attached to `context`.
inline core::RefPtr<ui::RootView> NewRoot(ui::UIContext& context, float width, float height, float dpi = 1.0f)
{
    core::RefPtr<ui::RootView> root = New<ui::RootView>();
    root->SetPhysicalSize({width, height});
    root->SetDpiScale(dpi);
    context.AddRootView(root.Get());
    return root;
}

// Same vertices (position, uv, colour, coverage), indices and commands.
inline void ExpectSameBatch(const vg::VGBatch& actual, const vg::VGBatch& expected, const char* what)
{
    ASSERT_EQ(actual.vertices.Size(), expected.vertices.Size()) << what;
    ASSERT_EQ(actual.indices.Size(), expected.indices.Size()) << what;
    ASSERT_EQ(actual.commands.Size(), expected.commands.Size()) << what;
    for (uint64_t i = 0; i < actual.vertices.Size(); ++i)
    {
        const vg::VGVertex& a = actual.vertices[i];
        const vg::VGVertex& e = expected.vertices[i];
        ASSERT_TRUE(a.position.x == e.position.x && a.position.y == e.position.y && a.uv.x == e.uv.x &&
                    a.uv.y == e.uv.y && a.color == e.color && a.coverage == e.coverage)
            << what << ": vertex " << i << " at (" << a.position.x << ", " << a.position.y << "), expected ("
            << e.position.x << ", " << e.position.y << ")";
    }
    for (uint64_t i = 0; i < actual.indices.Size(); ++i)
        ASSERT_EQ(actual.indices[i], expected.indices[i]) << what << ": index " << i;
    for (uint64_t i = 0; i < actual.commands.Size(); ++i)
    {
        const vg::VGCommand& a = actual.commands[i];
        const vg::VGCommand& e = expected.commands[i];
        EXPECT_TRUE(a.indexStart == e.indexStart && a.indexCount == e.indexCount && a.textureIndex == e.textureIndex &&
                    a.drawMode == e.drawMode && a.clipMode == e.clipMode)
            << what << ": command " << i;
    }
}

} // namespace uitest
