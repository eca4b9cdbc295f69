// Debug labels around guest markers and the host's own work, recorded through debug utils. Each
// command buffer gets balanced labels: an end without a begin is dropped, and regions still open
// at a submission are closed in the command buffer that opened them.
#include <array>
#include <string>

#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

constexpr u32 DRAIN_RASTERIZER = 261;

enum LabelCommand : int { LABEL_BEGIN, LABEL_END, LABEL_INSERT };

// 0xAARRGGBB as red, green, blue and alpha in 0..1.
std::array<float, 4> LabelColor(u32 color) {
    const auto channel = [color](u32 shift) {
        return static_cast<float>((color >> shift) & 0xFF) / 255.0f;
    };
    return {channel(16), channel(8), channel(0), channel(24)};
}

} // namespace

void Rasterizer::RecordLabel(int command, std::string_view text, u32 color) {
    if (!IsDebugUtilsEnabled()) {
        return;
    }
    if (command == LABEL_END) {
        if (open_labels == 0) {
            return;
        }
        --open_labels;
        scheduler.CommandBuffer().endDebugUtilsLabelEXT();
        return;
    }
    // The text comes from a packet and ends where it ends: the label needs its own terminated copy.
    const std::string name{text};
    const vk::DebugUtilsLabelEXT label{name.c_str(), LabelColor(color)};
    if (command == LABEL_BEGIN) {
        ++open_labels;
        scheduler.CommandBuffer().beginDebugUtilsLabelEXT(label);
    } else {
        scheduler.CommandBuffer().insertDebugUtilsLabelEXT(label);
    }
}

void Rasterizer::CloseOpenLabels() {
    for (; open_labels != 0; --open_labels) {
        scheduler.Record([](vk::CommandBuffer cmdbuf) { cmdbuf.endDebugUtilsLabelEXT(); });
    }
}

void Rasterizer::ScopeMarkerBegin(std::string_view text, bool from_guest) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ScopeMarkerBegin");
    if (from_guest ? guest_markers : host_markers) {
        RecordLabel(LABEL_BEGIN, text, 0);
    }
}

void Rasterizer::ScopeMarkerEnd(bool from_guest) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ScopeMarkerEnd");
    if (from_guest ? guest_markers : host_markers) {
        RecordLabel(LABEL_END, {}, 0);
    }
}

void Rasterizer::ScopedMarkerInsert(std::string_view text, bool from_guest) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ScopedMarkerInsert");
    if (from_guest ? guest_markers : host_markers) {
        RecordLabel(LABEL_INSERT, text, 0);
    }
}

void Rasterizer::ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ScopedMarkerInsertColor");
    if (from_guest ? guest_markers : host_markers) {
        RecordLabel(LABEL_INSERT, text, color);
    }
}

} // namespace Vulkan
