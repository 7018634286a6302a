// GridLayout: children in a table of columns and rows. Each track is sized by its content (auto),
// fixed, or given a weighted share of the space left over (flex). Children name their cell and
// spans in their LayoutStyle, or are placed in reading order; cells and spans outside the table
// are cut to it, never added. Insets by the own padding field. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/UiCore/Layouts/LayoutField.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

struct TrackSize
{
    enum Kind : uint32_t
    {
        KindAuto = 0,
        KindFixed = 1,
        KindFlex = 2,
    };

    uint32_t kind = KindAuto;
    // The fixed size or the flex weight.
    float value = 0.0f;

    static constexpr TrackSize Auto() noexcept { return {KindAuto, 0.0f}; }
    static constexpr TrackSize Fixed(float size) noexcept { return {KindFixed, size}; }
    static constexpr TrackSize Flex(float weight) noexcept { return {KindFlex, weight}; }
};

class GridLayout : public ViewGroup
{
public:
    struct Cell
    {
        int32_t row = 0;
        int32_t column = 0;
        int32_t rowSpan = 1;
        int32_t columnSpan = 1;
    };

    GridLayout() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "GridLayout" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    // At least 1 each: a grid without definitions has one auto column and one auto row.
    int32_t ColCount() const noexcept;
    int32_t RowCount() const noexcept;

    // One cell per child index, clamped to a cols x rows table; children not in flow keep (0, 0).
    void ResolvePlacements(int32_t cols, int32_t rows);
    const core::Array<Cell>& Placements() const noexcept { return m_placements; }

    // Writes each fixed track's value into `sizes`; a track past the definitions is auto.
    static void InitFixedTracks(const core::Array<TrackSize>& tracks, float* sizes, int32_t count) noexcept;
    // Shares what the other tracks leave of `available` among the flex tracks by weight.
    static void DistributeFlex(const core::Array<TrackSize>& tracks, float* sizes, int32_t count,
                               float available) noexcept;

    const core::Array<TrackSize>& Columns() const noexcept { return m_columns; }
    void SetColumns(const core::Array<TrackSize>& columns) { SetLayoutField(*this, m_columns, columns); }
    const core::Array<TrackSize>& Rows() const noexcept { return m_rows; }
    void SetRows(const core::Array<TrackSize>& rows) { SetLayoutField(*this, m_rows, rows); }
    float ColumnGap() const noexcept { return m_columnGap; }
    void SetColumnGap(float gap) { SetLayoutField(*this, m_columnGap, gap); }
    float RowGap() const noexcept { return m_rowGap; }
    void SetRowGap(float gap) { SetLayoutField(*this, m_rowGap, gap); }
    bool AutoPlacement() const noexcept { return m_autoPlacement; }
    void SetAutoPlacement(bool on) { SetLayoutField(*this, m_autoPlacement, on); }

private:
    // Sizes every column and row from the children's measured margin boxes (into the scratch
    // lists) for the given inner size.
    void SizeTracks(float innerWidth, float innerHeight);

    core::Array<TrackSize> m_columns;
    core::Array<TrackSize> m_rows;
    float m_columnGap = 0.0f;
    float m_rowGap = 0.0f;
    bool m_autoPlacement = true;
    core::Array<Cell> m_placements;
    // The table the placements were cut to.
    int32_t m_placedColumns = 0;
    int32_t m_placedRows = 0;
    // Track sizes and starts of the last pass, kept so a steady frame allocates nothing.
    core::Array<float> m_columnSizes;
    core::Array<float> m_rowSizes;
    core::Array<float> m_columnStarts;
    core::Array<float> m_rowStarts;
};

} // namespace foundation::ui
