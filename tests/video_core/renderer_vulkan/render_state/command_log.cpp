/*
 * Replaces the dispatcher's dynamic-state entry points with functions that turn each call into a
 * line of text, so a commit can be checked without a device. The constructor saves the current
 * pointers, installs the recording functions and empties the shared list; the destructor puts the
 * pointers back. In between, each vkCmdSet* call replaced here appends one line to that list, in
 * call order, and Take hands the lines over and leaves the list empty. The list and the dispatcher
 * are both global to the process, so one live log at a time owns the recording.
 */
#include "tests/video_core/renderer_vulkan/render_state/command_log.h"

#include <utility>

#include <fmt/format.h>

namespace orvex::test {

namespace {

// File-level rather than a member, because the Vulkan entry points are plain function pointers and
// carry no pointer back to a CommandLog.
std::vector<std::string> lines;

// Face bits as text. Front and back together have a name of their own, so a folded command reads
// differently from two commands for single faces; an empty or unknown mask gives "?".
const char* FaceName(VkStencilFaceFlags face) {
    switch (face) {
    case VK_STENCIL_FACE_FRONT_BIT:
        return "Front";
    case VK_STENCIL_FACE_BACK_BIT:
        return "Back";
    case VK_STENCIL_FACE_FRONT_AND_BACK:
        return "FrontAndBack";
    default:
        return "?";
    }
}

template <typename... Args>
void Write(fmt::format_string<Args...> format, Args&&... args) {
    lines.push_back(fmt::format(format, std::forward<Args>(args)...));
}

// The count comes first, so an empty list still leaves a line, "Viewports 0:", and the pointer is
// not read then.
VKAPI_ATTR void VKAPI_CALL Viewports(VkCommandBuffer, uint32_t count, const VkViewport* list) {
    std::string line = fmt::format("Viewports {}:", count);
    for (uint32_t i = 0; i < count; ++i) {
        const VkViewport& v = list[i];
        line += fmt::format(" ({} {} {} {} {} {})", v.x, v.y, v.width, v.height, v.minDepth,
                            v.maxDepth);
    }
    lines.push_back(std::move(line));
}
VKAPI_ATTR void VKAPI_CALL Scissors(VkCommandBuffer, uint32_t count, const VkRect2D* list) {
    std::string line = fmt::format("Scissors {}:", count);
    for (uint32_t i = 0; i < count; ++i) {
        const VkRect2D& r = list[i];
        line += fmt::format(" ({} {} {} {})", r.offset.x, r.offset.y, r.extent.width,
                            r.extent.height);
    }
    lines.push_back(std::move(line));
}
// VkBool32 is an unsigned integer, so the line ends in 0 or 1, not in true or false.
VKAPI_ATTR void VKAPI_CALL DepthTest(VkCommandBuffer, VkBool32 on) {
    Write("DepthTestEnable {}", on);
}
VKAPI_ATTR void VKAPI_CALL DepthWrite(VkCommandBuffer, VkBool32 on) {
    Write("DepthWriteEnable {}", on);
}
VKAPI_ATTR void VKAPI_CALL DepthCompare(VkCommandBuffer, VkCompareOp op) {
    // Enums are written by their Vulkan number: VK_COMPARE_OP_LESS gives "DepthCompareOp 1".
    Write("DepthCompareOp {}", static_cast<int>(op));
}
VKAPI_ATTR void VKAPI_CALL DepthBoundsTest(VkCommandBuffer, VkBool32 on) {
    Write("DepthBoundsTestEnable {}", on);
}
VKAPI_ATTR void VKAPI_CALL DepthBounds(VkCommandBuffer, float min, float max) {
    Write("DepthBounds {} {}", min, max);
}
VKAPI_ATTR void VKAPI_CALL DepthBiasEnable(VkCommandBuffer, VkBool32 on) {
    Write("DepthBiasEnable {}", on);
}
VKAPI_ATTR void VKAPI_CALL DepthBias(VkCommandBuffer, float constant, float clamp, float slope) {
    Write("DepthBias {} {} {}", constant, clamp, slope);
}
VKAPI_ATTR void VKAPI_CALL StencilTest(VkCommandBuffer, VkBool32 on) {
    Write("StencilTestEnable {}", on);
}
// Keeps the argument order of vkCmdSetStencilOp, with the pass operation ahead of the depth-fail
// one. Replace, increment-and-clamp, zero and equal on both faces give "StencilOp FrontAndBack 2 3
// 1 2".
VKAPI_ATTR void VKAPI_CALL StencilOp(VkCommandBuffer, VkStencilFaceFlags face, VkStencilOp fail,
                                     VkStencilOp pass, VkStencilOp depth_fail,
                                     VkCompareOp compare) {
    Write("StencilOp {} {} {} {} {}", FaceName(face), static_cast<int>(fail),
          static_cast<int>(pass), static_cast<int>(depth_fail), static_cast<int>(compare));
}
VKAPI_ATTR void VKAPI_CALL StencilReference(VkCommandBuffer, VkStencilFaceFlags face,
                                            uint32_t value) {
    Write("StencilReference {} {}", FaceName(face), value);
}
VKAPI_ATTR void VKAPI_CALL StencilWriteMask(VkCommandBuffer, VkStencilFaceFlags face,
                                            uint32_t value) {
    Write("StencilWriteMask {} {}", FaceName(face), value);
}
VKAPI_ATTR void VKAPI_CALL StencilCompareMask(VkCommandBuffer, VkStencilFaceFlags face,
                                              uint32_t value) {
    Write("StencilCompareMask {} {}", FaceName(face), value);
}
VKAPI_ATTR void VKAPI_CALL PrimitiveRestart(VkCommandBuffer, VkBool32 on) {
    Write("PrimitiveRestartEnable {}", on);
}
VKAPI_ATTR void VKAPI_CALL RasterizerDiscard(VkCommandBuffer, VkBool32 on) {
    Write("RasterizerDiscardEnable {}", on);
}
VKAPI_ATTR void VKAPI_CALL CullMode(VkCommandBuffer, VkCullModeFlags mode) {
    Write("CullMode {}", mode);
}
VKAPI_ATTR void VKAPI_CALL FrontFace(VkCommandBuffer, VkFrontFace face) {
    Write("FrontFace {}", static_cast<int>(face));
}
VKAPI_ATTR void VKAPI_CALL BlendConstants(VkCommandBuffer, const float constants[4]) {
    Write("BlendConstants {} {} {} {}", constants[0], constants[1], constants[2], constants[3]);
}
// Writes the first attachment and the count, then each mask as its bit sum: red and alpha are 1 +
// 8, so 9.
VKAPI_ATTR void VKAPI_CALL ColorWriteMask(VkCommandBuffer, uint32_t first, uint32_t count,
                                          const VkColorComponentFlags* masks) {
    std::string line = fmt::format("ColorWriteMask {} {}:", first, count);
    for (uint32_t i = 0; i < count; ++i) {
        line += fmt::format(" {}", masks[i]);
    }
    lines.push_back(std::move(line));
}
VKAPI_ATTR void VKAPI_CALL LineWidth(VkCommandBuffer, float width) {
    Write("LineWidth {}", width);
}
VKAPI_ATTR void VKAPI_CALL FeedbackLoop(VkCommandBuffer, VkImageAspectFlags aspects) {
    Write("FeedbackLoop {}", aspects);
}

} // namespace

// The initializers copy the whole dispatcher and the feedback-loop pointer before the body
// overwrites entries; the destructor depends on that order to restore the earlier pointers.
CommandLog::CommandLog()
    : saved{VULKAN_HPP_DEFAULT_DISPATCHER},
      saved_feedback_loop{Vulkan::cmd_set_attachment_feedback_loop_enable} {
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    d.vkCmdSetViewportWithCount = &Viewports;
    d.vkCmdSetScissorWithCount = &Scissors;
    d.vkCmdSetDepthTestEnable = &DepthTest;
    d.vkCmdSetDepthWriteEnable = &DepthWrite;
    d.vkCmdSetDepthCompareOp = &DepthCompare;
    d.vkCmdSetDepthBoundsTestEnable = &DepthBoundsTest;
    d.vkCmdSetDepthBounds = &DepthBounds;
    d.vkCmdSetDepthBiasEnable = &DepthBiasEnable;
    d.vkCmdSetDepthBias = &DepthBias;
    d.vkCmdSetStencilTestEnable = &StencilTest;
    d.vkCmdSetStencilOp = &StencilOp;
    d.vkCmdSetStencilReference = &StencilReference;
    d.vkCmdSetStencilWriteMask = &StencilWriteMask;
    d.vkCmdSetStencilCompareMask = &StencilCompareMask;
    d.vkCmdSetPrimitiveRestartEnable = &PrimitiveRestart;
    d.vkCmdSetRasterizerDiscardEnable = &RasterizerDiscard;
    d.vkCmdSetCullMode = &CullMode;
    d.vkCmdSetFrontFace = &FrontFace;
    d.vkCmdSetBlendConstants = &BlendConstants;
    d.vkCmdSetColorWriteMaskEXT = &ColorWriteMask;
    d.vkCmdSetLineWidth = &LineWidth;
    // This command is reached through a pointer outside the dispatcher, so it needs its own save
    // and restore.
    Vulkan::cmd_set_attachment_feedback_loop_enable = &FeedbackLoop;
    // Drops lines that were left from before this log.
    lines.clear();
}

CommandLog::~CommandLog() {
    VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    Vulkan::cmd_set_attachment_feedback_loop_enable = saved_feedback_loop;
    lines.clear();
}

std::vector<std::string> CommandLog::Take() {
    // The exchange moves the lines out and leaves an empty list, so the next call returns just
    // what was recorded after this one.
    return std::exchange(lines, {});
}

vk::CommandBuffer CommandLog::Placeholder() {
    // A made-up non-null handle. The recording functions leave their command buffer parameter
    // unread, so it serves as long as no other command is issued on it.
    return vk::CommandBuffer{reinterpret_cast<VkCommandBuffer>(uintptr_t{0x10})};
}

} // namespace orvex::test
