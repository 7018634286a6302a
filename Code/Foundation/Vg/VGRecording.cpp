// Recording a run of draws and appending it again: the vertices and indices are copied, the
// commands rebuilt around the command the context has open, so that a replayed run merges with
// its neighbours exactly as the live one did.
#include "Foundation/Vg/VGContext.h"

#include <cstring>

namespace foundation::vg {

VGRecording::StartState VGContext::CaptureRecordingState() const noexcept
{
    VGRecording::StartState s;
    const float(&m)[4][4] = m_state.transform.m;
    s.transform[0] = m[0][0];
    s.transform[1] = m[0][1];
    s.transform[2] = m[1][0];
    s.transform[3] = m[1][1];
    s.transform[4] = m[3][0];
    s.transform[5] = m[3][1];
    s.clipRect = m_state.clipRect;
    s.clipMode = m_state.clipMode;
    s.opacity = m_state.opacity;
    s.stencilRef = m_state.stencilRef;
    s.texture = m_textureIndex > 0 && uint64_t(m_textureIndex) < m_batch.textures.Size()
                    ? m_batch.textures[uint64_t(m_textureIndex)]
                    : nullptr;
    s.blendMode = m_blendMode;
    s.drawMode = m_drawMode;
    s.spread = m_spread;
    s.tolerance = m_tolerance;
    s.pixelSnap = m_pixelSnap;
    s.perPixelGradients = m_perPixelGradients;
    s.stencilFills = m_stencilFills;
    s.fontService = m_fontService;
    return s;
}

bool VGContext::BeginRecording(VGRecording& recording)
{
    recording.m_valid = false;
    // A negative open texture index has no pointer to compare by.
    if (m_recording || m_flattenBudget != UINT64_MAX || m_stencilClipActive || m_textureIndex < 0)
        return false;
    m_recording = &recording;
    m_recordingTainted = false;
    m_recordVertex = m_batch.vertices.Size();
    m_recordIndex = m_batch.indices.Size();
    m_recordCommand = m_batch.commands.Size();
    m_recordDepths[0] = m_stateStack.Size();
    m_recordDepths[1] = m_clipStack.Size();
    m_recordDepths[2] = m_clipPathStack.Size();
    m_recordDepths[3] = m_opacityStack.Size();
    recording.m_start = CaptureRecordingState();
    return true;
}

void VGContext::EndRecording(VGRecording& recording)
{
    if (m_recording != &recording)
        return;
    m_recording = nullptr;
    recording.m_valid = false;
    VGRecording::StartState end = CaptureRecordingState();
    // What the run may change for the draws after it; everything else must be as it found it.
    end.texture = recording.m_start.texture;
    end.blendMode = recording.m_start.blendMode;
    end.drawMode = recording.m_start.drawMode;
    end.spread = recording.m_start.spread;
    const bool balanced = m_stateStack.Size() == m_recordDepths[0] && m_clipStack.Size() == m_recordDepths[1] &&
                          m_clipPathStack.Size() == m_recordDepths[2] && m_opacityStack.Size() == m_recordDepths[3];
    if (m_recordingTainted || !balanced || !(end == recording.m_start) || m_textureIndex < 0 ||
        m_batch.vertices.Size() < m_recordVertex || m_batch.indices.Size() < m_recordIndex ||
        m_batch.commands.Size() < m_recordCommand)
        return;

    const uint64_t vertexCount = m_batch.vertices.Size() - m_recordVertex;
    const uint64_t indexCount = m_batch.indices.Size() - m_recordIndex;
    recording.m_vertices.Clear();
    recording.m_indices.Clear();
    recording.m_commands.Clear();
    recording.m_vertices.ReserveForGrowth(vertexCount);
    recording.m_indices.ReserveForGrowth(indexCount);
    recording.m_vertices.ResizeForOverwrite(vertexCount);
    recording.m_indices.ResizeForOverwrite(indexCount);
    if (recording.m_vertices.Size() != vertexCount || recording.m_indices.Size() != indexCount)
        return;
    if (vertexCount > 0)
        std::memcpy(recording.m_vertices.Data(), m_batch.vertices.Data() + m_recordVertex,
                    vertexCount * sizeof(VGVertex));
    const auto base = static_cast<uint32_t>(m_recordVertex);
    for (uint64_t i = 0; i < indexCount; ++i)
    {
        const uint32_t index = m_batch.indices[m_recordIndex + i];
        // An index below the run's first vertex would name a vertex it does not own.
        if (index < base)
            return;
        recording.m_indices[i] = index;
    }
    recording.m_firstVertex = base;
    for (uint64_t c = m_recordCommand; c < m_batch.commands.Size(); ++c)
    {
        VGRecording::Command command;
        command.command = m_batch.commands[c];
        const int32_t texture = command.command.textureIndex;
        command.noTexture = texture < 0;
        command.texture = texture > 0 && uint64_t(texture) < m_batch.textures.Size()
                              ? m_batch.textures[uint64_t(texture)]
                              : nullptr;
        command.start = int64_t(command.command.indexStart) - int64_t(m_recordIndex);
        recording.m_commands.PushBack(command);
    }
    if (recording.m_commands.Size() != m_batch.commands.Size() - m_recordCommand)
        return;
    recording.m_firstJoinsOpen = !recording.m_commands.IsEmpty() && recording.m_commands[0].start < 0;
    recording.m_openStart = int64_t(m_commandStart) - int64_t(m_recordIndex);
    recording.m_endTexture = m_textureIndex > 0 && uint64_t(m_textureIndex) < m_batch.textures.Size()
                                 ? m_batch.textures[uint64_t(m_textureIndex)]
                                 : nullptr;
    recording.m_endBlendMode = m_blendMode;
    recording.m_endDrawMode = m_drawMode;
    recording.m_endSpread = m_spread;
    recording.m_placedBy = this;
    recording.m_placedCycle = m_cycle;
    recording.m_placedVertex = m_recordVertex;
    recording.m_placedIndex = m_recordIndex;
    recording.m_valid = true;
}

bool VGContext::Replay(const VGRecording& recording)
{
    if (!recording.m_valid || m_recording || m_flattenBudget != UINT64_MAX || m_stencilClipActive ||
        m_textureIndex < 0 || !(CaptureRecordingState() == recording.m_start))
        return false;
    const uint64_t v0 = m_batch.vertices.Size();
    const uint64_t i0 = m_batch.indices.Size();
    const uint64_t vertexCount = recording.m_vertices.Size();
    const uint64_t indexCount = recording.m_indices.Size();
    if (v0 + vertexCount > UINT32_MAX)
        return false;
    // Still in place: the run sat at this very spot in the last cycle and the storage was not
    // moved since the Clear. Every write into the batch appends (nothing is written past the size
    // a draw leaves), so what this cycle drew before the run lies below it and the run's vertices
    // and indices are as the last cycle left them, whatever was drawn live around it.
    const bool inPlace = recording.m_placedBy == this && recording.m_placedCycle == m_previousCycle &&
                         recording.m_placedVertex == v0 && recording.m_placedIndex == i0 &&
                         v0 + vertexCount <= m_retainedVertexCount && i0 + indexCount <= m_retainedIndexCount &&
                         m_batch.vertices.Data() == m_retainedVertices && m_batch.indices.Data() == m_retainedIndices &&
                         m_batch.vertices.Capacity() >= v0 + vertexCount &&
                         m_batch.indices.Capacity() >= i0 + indexCount;
    // A run that did not join the open command starts its own: what is open is closed first.
    if (!recording.m_commands.IsEmpty() && !recording.m_firstJoinsOpen)
        FlushCurrentCommand();
    m_batch.vertices.ReserveForGrowth(v0 + vertexCount);
    m_batch.indices.ReserveForGrowth(i0 + indexCount);
    m_batch.vertices.ResizeForOverwrite(v0 + vertexCount);
    m_batch.indices.ResizeForOverwrite(i0 + indexCount);
    if (m_batch.vertices.Size() != v0 + vertexCount || m_batch.indices.Size() != i0 + indexCount)
    {
        m_batch.vertices.Resize(v0);
        m_batch.indices.Resize(i0);
        return false;
    }
    if (!inPlace)
    {
        if (vertexCount > 0)
            std::memcpy(m_batch.vertices.Data() + v0, recording.m_vertices.Data(), vertexCount * sizeof(VGVertex));
        const auto base = static_cast<uint32_t>(v0);
        const uint32_t* from = recording.m_indices.Data();
        uint32_t* to = m_batch.indices.Data() + i0;
        // Indices are kept as recorded: a frame that replays a run where it was recorded copies them.
        const uint32_t shift = base - recording.m_firstVertex;
        if (shift == 0 && indexCount > 0)
            std::memcpy(to, from, indexCount * sizeof(uint32_t));
        else
            for (uint64_t i = 0; i < indexCount; ++i)
                to[i] = from[i] + shift;
    }
    recording.m_placedBy = this;
    recording.m_placedCycle = m_cycle;
    recording.m_placedVertex = v0;
    recording.m_placedIndex = i0;
    for (uint64_t c = 0; c < recording.m_commands.Size(); ++c)
    {
        const VGRecording::Command& recorded = recording.m_commands[c];
        VGCommand command = recorded.command;
        const int64_t end = recorded.start + int64_t(command.indexCount);
        const uint64_t start = c == 0 && recording.m_firstJoinsOpen ? m_commandStart : uint64_t(int64_t(i0) + recorded.start);
        const uint64_t stop = uint64_t(int64_t(i0) + end);
        // The open command a live run closed at its start is empty when nothing was open here.
        if (stop <= start)
            continue;
        command.indexStart = static_cast<uint32_t>(start);
        command.indexCount = static_cast<uint32_t>(stop - start);
        if (!recorded.noTexture)
            command.textureIndex = GetOrAddTexture(recorded.texture);
        m_batch.commands.PushBack(command);
    }
    if (!recording.m_commands.IsEmpty())
        m_commandStart = static_cast<uint32_t>(int64_t(i0) + recording.m_openStart);
    m_textureIndex = GetOrAddTexture(recording.m_endTexture);
    m_blendMode = recording.m_endBlendMode;
    m_drawMode = recording.m_endDrawMode;
    m_spread = recording.m_endSpread;
    return true;
}

} // namespace foundation::vg
