// The immediate-mode peer of the UI benchmarks: one toolkit context with Roboto in its font atlas
// and a display of the given size, so that a case can fill the background draw list between
// NewFrame and Render the way an application's frame does. Only with BENCH_HAVE_IMGUI.
#pragma once

#if BENCH_HAVE_IMGUI

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace bench {

class ImGuiPeer
{
public:
    // The font at `pixelSize`, read from `fontBytes` (which must outlive nothing: the atlas copies).
    ImGuiPeer(const std::vector<uint8_t>& fontBytes, float pixelSize, float displayWidth, float displayHeight)
    {
        m_context = ImGui::CreateContext();
        ImGui::SetCurrentContext(m_context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(displayWidth, displayHeight);
        io.DeltaTime = 1.0f / 60.0f;
        // Debian's build has 16-bit indices: past 65,536 vertices the list starts a new command
        // with a vertex offset, as a renderer that honours offsets lets it.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        m_font = io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(fontBytes.data()), int(fontBytes.size()),
                                                pixelSize, &config);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(ImTextureID(intptr_t(1)));
    }
    ~ImGuiPeer() { ImGui::DestroyContext(m_context); }
    ImGuiPeer(const ImGuiPeer&) = delete;
    ImGuiPeer& operator=(const ImGuiPeer&) = delete;

    bool Ready() const noexcept { return m_font != nullptr; }
    ImFont* Font() const noexcept { return m_font; }

    // One frame: `fill(drawList)` between NewFrame and Render; the finished draw data.
    template <typename Fill>
    const ImDrawData* Frame(Fill&& fill)
    {
        ImGui::SetCurrentContext(m_context);
        ImGui::NewFrame();
        fill(*ImGui::GetBackgroundDrawList());
        ImGui::Render();
        return ImGui::GetDrawData();
    }

private:
    ImGuiContext* m_context = nullptr;
    ImFont* m_font = nullptr;
};

} // namespace bench

#endif
