// What one run of drawing appended to a context's batch, kept so that the same run can be appended
// again, byte for byte, while nothing it was drawn from has changed: the retained UI records a
// view's drawing once and replays it on the frames after. A recording also holds the context state
// it was made under (transform, clip, opacity, modes, the open command's texture); VGContext::Replay
// appends it only under that same state, so that the batch comes out as drawing live would have
// made it (the same vertices, indices, commands and command merges).
//
// Runs that depend on context-owned textures (gradient ramps, which a Clear may drop), distance-
// field atlases (their values are per batch), stencil geometry or a flatten budget are not kept.
// Texture entries other than the white texture are held by pointer: the owner of an image keeps it
// alive while recordings of it may be replayed. One thread, as the context.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Vg/VGBatch.h"

#include <cstdint>

namespace foundation::vg {

class VGContext;

class VGRecording
{
public:
    VGRecording() = default;
    VGRecording(const VGRecording&) = delete;
    VGRecording& operator=(const VGRecording&) = delete;

    // Whether it holds a run that Replay may append.
    bool IsValid() const noexcept { return m_valid; }
    // Forgets the run (storage is kept for the next recording).
    void Invalidate() noexcept { m_valid = false; }
    uint64_t VertexCount() const noexcept { return m_vertices.Size(); }
    uint64_t CommandCount() const noexcept { return m_commands.Size(); }

private:
    friend class VGContext;

    // The context state a run starts from, compared whole before a replay.
    struct StartState
    {
        float transform[6] = {}; // the 2D part: rows 0 and 1 (x, y) and the translation
        core::Rectangle clipRect;
        VGClipMode clipMode = VGClipMode::None;
        float opacity = 1.0f;
        uint32_t stencilRef = 0;
        const image::ImageData* texture = nullptr; // the open command's; null for the white texture
        VGBlendMode blendMode = VGBlendMode::Normal;
        VGDrawMode drawMode = VGDrawMode::Standard;
        VGGradientSpread spread = VGGradientSpread::Pad;
        float tolerance = 0.0f;
        bool pixelSnap = true;
        bool perPixelGradients = false;
        bool stencilFills = false;
        const void* fontService = nullptr;

        bool operator==(const StartState&) const = default;
    };
    // A command of the run with its texture by pointer (null: the white texture; `noTexture`: a
    // negative index) and its start relative to the run's first index.
    struct Command
    {
        VGCommand command;
        const image::ImageData* texture = nullptr;
        bool noTexture = false;
        int64_t start = 0;
    };

    // The commands of a run: the first two beside the rest of the recording, as a view's run has
    // one or two, so that a replay reads no storage of its own for them; more go to an array.
    class CommandList
    {
    public:
        void Clear() noexcept
        {
            m_size = 0;
            m_more.Clear();
        }
        void PushBack(const Command& command)
        {
            if (m_size < kInline)
                m_inline[m_size] = command;
            else
            {
                m_more.PushBack(command);
                if (m_more.Size() != m_size - kInline + 1)
                    return;
            }
            ++m_size;
        }
        uint64_t Size() const noexcept { return m_size; }
        bool IsEmpty() const noexcept { return m_size == 0; }
        const Command& operator[](uint64_t i) const noexcept { return i < kInline ? m_inline[i] : m_more[i - kInline]; }

    private:
        static constexpr uint64_t kInline = 2;
        Command m_inline[kInline];
        uint64_t m_size = 0;
        core::Array<Command> m_more;
    };

    core::Array<VGVertex> m_vertices;
    core::Array<uint32_t> m_indices; // as recorded, for a run whose first vertex was m_firstVertex
    uint32_t m_firstVertex = 0;
    CommandList m_commands;
    StartState m_start;
    // The first command also holds indices the context had open before the run.
    bool m_firstJoinsOpen = false;
    // Where the command left open at the end starts, relative to the run's first index.
    int64_t m_openStart = 0;
    // What the run leaves behind for the draws after it.
    const image::ImageData* m_endTexture = nullptr;
    VGBlendMode m_endBlendMode = VGBlendMode::Normal;
    VGDrawMode m_endDrawMode = VGDrawMode::Standard;
    VGGradientSpread m_endSpread = VGGradientSpread::Pad;
    bool m_valid = false;
    // Where the run last went into a batch: the context, its clear cycle (numbered across all
    // contexts) and the first vertex and index. A replay into the next cycle at the same place finds the run still there and only
    // takes it back (bookkeeping of where the run lies, not of what it is: hence mutable).
    mutable const VGContext* m_placedBy = nullptr;
    mutable uint64_t m_placedCycle = 0;
    mutable uint64_t m_placedVertex = 0;
    mutable uint64_t m_placedIndex = 0;
};

} // namespace foundation::vg
