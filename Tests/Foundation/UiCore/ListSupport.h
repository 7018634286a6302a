// A list adapter for the collection-view tests: `count` items whose rows are plain views tagged with
// their bound position, optional per-position heights and view types, and a log of what the views
// asked (creations by type, binds by position, how often a height). Also the colour-swatch cells
// the golden frames of grids show, and a tree source over a fixed outline.
#pragma once

#include "UiTreeSupport.h"

#include "Foundation/UiCore/Controls/ListAdapter.h"
#include "Foundation/UiCore/Controls/TreeAdapter.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <map>
#include <vector>

namespace uitest {

// A row that remembers the position it was last bound to.
class TaggedRow : public ui::View
{
public:
    int32_t position = -1;
    int32_t viewType = 0;
};

class TestAdapter : public ui::ListAdapterBase
{
public:
    explicit TestAdapter(int32_t n = 0) : count(n) {}

    int32_t ItemCount() const override { return count; }
    int32_t GetItemViewType(int32_t position) const override
    {
        const auto found = types.find(position);
        return found == types.end() ? 0 : found->second;
    }
    core::RefPtr<ui::View> CreateView(int32_t viewType) override
    {
        created.push_back(viewType);
        core::RefPtr<TaggedRow> row = New<TaggedRow>();
        row->viewType = viewType;
        return row;
    }
    void BindView(ui::View* view, int32_t position) override
    {
        bound.push_back(position);
        static_cast<TaggedRow*>(view)->position = position;
    }
    float GetItemHeight(int32_t position) const override
    {
        ++heightCalls;
        const auto found = heights.find(position);
        return found == heights.end() ? -1.0f : found->second;
    }

    int32_t count;
    std::map<int32_t, float> heights;
    std::map<int32_t, int32_t> types;
    std::vector<int32_t> created;
    std::vector<int32_t> bound;
    mutable uint64_t heightCalls = 0;
};

// A rounded swatch inset in its cell (so a selection shows around it), its hue from the bound
// position: ten hues a row, the second row darker.
class SwatchCell : public ui::View
{
public:
    void OnDraw(ui::UIDrawContext& context) override
    {
        const float t = float(position % 10) / 9.0f;
        const float shade = position / 10 == 1 ? 0.75f : 1.0f;
        const core::Color c{(0.3f + 0.6f * t) * shade, (0.75f - 0.4f * t) * shade, (0.9f - 0.5f * t) * shade, 1.0f};
        context.VG().FillRoundedRect({5, 5, Width() - 10, Height() - 10}, 6, c);
    }
    int32_t position = 0;
};

class SwatchCells : public ui::ListAdapterBase
{
public:
    explicit SwatchCells(int32_t n) : count(n) {}
    int32_t ItemCount() const override { return count; }
    core::RefPtr<ui::View> CreateView(int32_t) override { return New<SwatchCell>(); }
    void BindView(ui::View* view, int32_t position) override { static_cast<SwatchCell*>(view)->position = position; }

    int32_t count;
};

// A tree source over a fixed outline: node -> children, -1 for the roots. Rows are the subclass's.
class OutlineSource : public ui::ITreeAdapter
{
public:
    explicit OutlineSource(std::map<int32_t, std::vector<int32_t>> children) : m_children(std::move(children)) {}
    int32_t RootCount() const override { return ChildCount(-1); }
    int32_t ChildCount(int32_t node) const override
    {
        const auto found = m_children.find(node);
        return found == m_children.end() ? 0 : int32_t(found->second.size());
    }
    int32_t GetChild(int32_t parent, int32_t index) const override { return m_children.at(parent).at(size_t(index)); }
    bool HasChildren(int32_t node) const override { return ChildCount(node) > 0; }
    void SetObserver(ui::ITreeAdapterObserver*) override {}

private:
    std::map<int32_t, std::vector<int32_t>> m_children;
};

} // namespace uitest
