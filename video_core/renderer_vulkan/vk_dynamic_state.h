// The dynamic-state cache of a scheduler's command buffer. Each item has a dirty flag that a setter
// sets only when the new value differs; CommitWith records one command per dirty item and clears
// its flag, so unchanged state costs a comparison and no command. The scheduler marks everything
// dirty whenever it begins a new command buffer, since dynamic state does not carry over.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// vkCmdSetAttachmentFeedbackLoopEnableEXT, which these Vulkan headers do not declare. The device
// loads it when the dynamic feedback loop is enabled; it stays null otherwise.
using PFN_CmdSetAttachmentFeedbackLoopEnableEXT = void(VKAPI_PTR*)(VkCommandBuffer command_buffer,
                                                                   VkImageAspectFlags aspect_mask);
// Inline, so the files including this header share one pointer for the whole process. CommitWith
// calls it without a null check: pass `dynamic_feedback_loop` as true only once it has been
// loaded.
inline PFN_CmdSetAttachmentFeedbackLoopEnableEXT cmd_set_attachment_feedback_loop_enable = nullptr;

// The operations of one stencil face.
struct StencilOps {
    vk::StencilOp fail_op = vk::StencilOp::eKeep;
    vk::StencilOp pass_op = vk::StencilOp::eKeep;
    vk::StencilOp depth_fail_op = vk::StencilOp::eKeep;
    vk::CompareOp compare_op = vk::CompareOp::eNever;

    // Assign detects a change through this, since C++20 derives `!=` from it, and
    // CommitStencilPair uses it to see that both faces match.
    bool operator==(const StencilOps&) const = default;
};

// Separates setting from recording: setters write `values` and raise bits in `dirty_state`, and
// CommitWith turns raised bits into commands. A clear bit is taken to mean that nothing is left to
// record, so code that stores a value without raising its bit would lose the change. Setters
// compare with the last stored value, not the last recorded one, so a value changed and changed
// back before a commit is still recorded once.
class DynamicState {
public:
    // Items in flag order; flag n is bit n of the dirty word.
    enum Item : u32 {
        Viewports,
        Scissors,
        DepthTestEnabled,
        DepthWriteEnabled,
        DepthCompareOp,
        DepthBoundsTestEnabled,
        DepthBounds,
        DepthBiasEnabled,
        DepthBias,
        StencilTestEnabled,
        StencilFrontOps,
        StencilFrontReference,
        StencilFrontWriteMask,
        StencilFrontCompareMask,
        StencilBackOps,
        StencilBackReference,
        StencilBackWriteMask,
        StencilBackCompareMask,
        PrimitiveRestartEnable,
        RasterizerDiscardEnable,
        CullMode,
        FrontFace,
        BlendConstants,
        ColorWriteMasks,
        LineWidth,
        FeedbackLoopAspects,
    };
    // Must equal the number of enumerators above: the last, FeedbackLoopAspects, is 25, so the
    // count is 26. If it were left too low after adding an item, Invalidate would miss the new
    // flag. At 32 the shift in ALL_DIRTY would be undefined.
    static constexpr std::size_t NUM_ITEMS = 26;
    // Capacity of the lists below. static_vector keeps its elements inside the object, so copying
    // a list into a closure allocates nothing for it, but the closure has room for 16 entries
    // however few are used.
    static constexpr u32 MAX_VIEWPORTS = 16;

    using ViewportList = boost::container::static_vector<vk::Viewport, MAX_VIEWPORTS>;
    using ScissorList = boost::container::static_vector<vk::Rect2D, MAX_VIEWPORTS>;
    using WriteMasks = std::array<vk::ColorComponentFlags, 8>;

    struct Values {
        // Empty until the setter is called, although the flag starts set. The commit passes the
        // size as the count and Vulkan requires at least one, so viewports and scissors must be
        // set before the first commit.
        ViewportList viewports;
        ScissorList scissors;
        bool depth_test_enabled = false;
        bool depth_write_enabled = false;
        vk::CompareOp depth_compare_op = vk::CompareOp::eNever;
        bool depth_bounds_test_enabled = false;
        float depth_bounds_min = 0.0f;
        float depth_bounds_max = 0.0f;
        bool depth_bias_enabled = false;
        float depth_bias_constant = 0.0f;
        float depth_bias_clamp = 0.0f;
        float depth_bias_slope = 0.0f;
        bool stencil_test_enabled = false;
        StencilOps stencil_front_ops;
        u32 stencil_front_reference = 0;
        u32 stencil_front_write_mask = 0;
        u32 stencil_front_compare_mask = 0;
        StencilOps stencil_back_ops;
        u32 stencil_back_reference = 0;
        u32 stencil_back_write_mask = 0;
        u32 stencil_back_compare_mask = 0;
        bool primitive_restart_enable = false;
        bool rasterizer_discard_enable = false;
        vk::CullModeFlags cull_mode{};
        vk::FrontFace front_face = vk::FrontFace::eCounterClockwise;
        std::array<float, 4> blend_constants{};
        WriteMasks color_write_masks{};
        // Recorded as it stands if no setter has run. Without the wide lines feature Vulkan
        // accepts only 1.0, so the width must be set before the first commit.
        float line_width = 0.0f;
        u8 feedback_loop_aspects = 0;
    };

    // Without this, SetDepthTestEnabled(false) on a fresh object would match the default, raise no
    // flag and never be recorded.
    DynamicState() {
        Invalidate();
    }

    // Raises flags but keeps the stored values, so the next commits replay the state without
    // callers setting it again.
    void Invalidate() {
        dirty_state = ALL_DIRTY;
    }
    bool IsDirty(std::size_t item) const {
        return (dirty_state >> item) & 1;
    }
    // Records nothing: the stored value then counts as recorded until a setter changes it or
    // Invalidate runs.
    void ClearDirty(std::size_t item) {
        dirty_state &= ~(u32{1} << item);
    }
    // Can still be true straight after a commit, for instance when depth bias values wait for
    // depth bias to be enabled.
    bool AnyDirty() const {
        return dirty_state != 0;
    }

    const Values& Current() const {
        return values;
    }

    // ---- Setters: each stores the value and sets its flag only when it differs ----

    void SetViewports(const ViewportList& viewports) {
        if (!SameViewports(values.viewports, viewports)) {
            values.viewports = viewports;
            MarkDirty(Viewports);
        }
    }
    void SetScissors(const ScissorList& scissors) {
        // Comparing sizes first keeps memcmp inside both lists. Comparing bytes works because a
        // Rect2D is four 32-bit integers without padding.
        if (scissors.size() != values.scissors.size() ||
            std::memcmp(scissors.data(), values.scissors.data(),
                        scissors.size() * sizeof(vk::Rect2D)) != 0) {
            values.scissors = scissors;
            MarkDirty(Scissors);
        }
    }
    void SetDepthTestEnabled(bool enabled) {
        Assign(values.depth_test_enabled, enabled, DepthTestEnabled);
    }
    void SetDepthWriteEnabled(bool enabled) {
        Assign(values.depth_write_enabled, enabled, DepthWriteEnabled);
    }
    void SetDepthCompareOp(vk::CompareOp op) {
        Assign(values.depth_compare_op, op, DepthCompareOp);
    }
    void SetDepthBoundsTestEnabled(bool enabled) {
        Assign(values.depth_bounds_test_enabled, enabled, DepthBoundsTestEnabled);
    }
    void SetDepthBounds(float min, float max) {
        // Both limits share one flag because one command sends them: changing only max from 1.0 to
        // 0.5 sends min again too.
        if (values.depth_bounds_min != min || values.depth_bounds_max != max) {
            values.depth_bounds_min = min;
            values.depth_bounds_max = max;
            MarkDirty(DepthBounds);
        }
    }
    void SetDepthBiasEnabled(bool enabled) {
        Assign(values.depth_bias_enabled, enabled, DepthBiasEnabled);
    }
    void SetDepthBias(float constant, float clamp, float slope) {
        if (values.depth_bias_constant != constant || values.depth_bias_clamp != clamp ||
            values.depth_bias_slope != slope) {
            values.depth_bias_constant = constant;
            values.depth_bias_clamp = clamp;
            values.depth_bias_slope = slope;
            MarkDirty(DepthBias);
        }
    }
    void SetStencilTestEnabled(bool enabled) {
        Assign(values.stencil_test_enabled, enabled, StencilTestEnabled);
    }
    void SetStencilFrontOps(const StencilOps& ops) {
        Assign(values.stencil_front_ops, ops, StencilFrontOps);
    }
    void SetStencilFrontReference(u32 reference) {
        Assign(values.stencil_front_reference, reference, StencilFrontReference);
    }
    void SetStencilFrontWriteMask(u32 mask) {
        Assign(values.stencil_front_write_mask, mask, StencilFrontWriteMask);
    }
    void SetStencilFrontCompareMask(u32 mask) {
        Assign(values.stencil_front_compare_mask, mask, StencilFrontCompareMask);
    }
    void SetStencilBackOps(const StencilOps& ops) {
        Assign(values.stencil_back_ops, ops, StencilBackOps);
    }
    void SetStencilBackReference(u32 reference) {
        Assign(values.stencil_back_reference, reference, StencilBackReference);
    }
    void SetStencilBackWriteMask(u32 mask) {
        Assign(values.stencil_back_write_mask, mask, StencilBackWriteMask);
    }
    void SetStencilBackCompareMask(u32 mask) {
        Assign(values.stencil_back_compare_mask, mask, StencilBackCompareMask);
    }
    void SetPrimitiveRestartEnable(bool enabled) {
        Assign(values.primitive_restart_enable, enabled, PrimitiveRestartEnable);
    }
    void SetRasterizerDiscardEnable(bool enabled) {
        Assign(values.rasterizer_discard_enable, enabled, RasterizerDiscardEnable);
    }
    void SetCullMode(vk::CullModeFlags mode) {
        Assign(values.cull_mode, mode, CullMode);
    }
    void SetFrontFace(vk::FrontFace face) {
        Assign(values.front_face, face, FrontFace);
    }
    void SetBlendConstants(const std::array<float, 4>& constants) {
        for (std::size_t i = 0; i < constants.size(); ++i) {
            // One differing component is enough to store and send all four, so the loop stops
            // there.
            if (values.blend_constants[i] != constants[i]) {
                values.blend_constants = constants;
                MarkDirty(BlendConstants);
                return;
            }
        }
    }
    void SetColorWriteMasks(const WriteMasks& masks) {
        Assign(values.color_write_masks, masks, ColorWriteMasks);
    }
    void SetLineWidth(float width) {
        Assign(values.line_width, width, LineWidth);
    }
    void SetFeedbackLoopAspects(u8 aspects) {
        Assign(values.feedback_loop_aspects, aspects, FeedbackLoopAspects);
    }

    // Records one command per dirty item whose condition holds, in flag order, by handing `record`
    // a closure over a vk::CommandBuffer that holds copies of its values. Items whose condition
    // does not hold keep their flags and are recorded once it holds; capabilities the device lacks
    // clear the flags of depth bounds and write masks, but leave the feedback loop's set.
    template <typename Record>
    void CommitWith(bool depth_bounds, bool dynamic_write_masks, bool dynamic_feedback_loop,
                    Record&& record);

private:
    // 1 << 26 is 0x4000000, and one less is 0x3FFFFFF: bits 0 to 25. The six bits above stay
    // clear, otherwise AnyDirty could never become false.
    static constexpr u32 ALL_DIRTY = (u32{1} << NUM_ITEMS) - 1;

    void MarkDirty(Item item) {
        dirty_state |= u32{1} << item;
    }
    // Floats compare with `!=`, so a NaN is always a change.
    template <typename T>
    void Assign(T& current, const T& value, Item item) {
        // `current` must be the field that `item` stands for. Nothing checks the pairing, and a
        // wrong one would record some other item and leave this change unsent.
        if (current != value) {
            current = value;
            MarkDirty(item);
        }
    }
    static bool SameViewports(const ViewportList& a, const ViewportList& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Compared as numbers, so 0.0 and -0.0 count as the same. A NaN never equals itself,
            // so a list holding one is marked dirty each time it is set.
            if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width ||
                a[i].height != b[i].height || a[i].minDepth != b[i].minDepth ||
                a[i].maxDepth != b[i].maxDepth) {
                return false;
            }
        }
        return true;
    }
    // Takes the flag when set and the condition holds.
    bool Take(Item item, bool condition = true) {
        // A condition that does not hold leaves the flag alone, which is how an item is put off to
        // a later commit. Clearing it here would lose the change.
        if (!IsDirty(item) || !condition) {
            return false;
        }
        ClearDirty(item);
        return true;
    }
    template <typename Record, typename T, typename Emit>
    void CommitStencilPair(Item front, Item back, const T& front_value, const T& back_value,
                           Record& record, Emit emit);

    u32 dirty_state = 0;
    Values values;
};

template <typename Record, typename T, typename Emit>
void DynamicState::CommitStencilPair(Item front, Item back, const T& front_value,
                                     const T& back_value, Record& record, Emit emit) {
    using Face = vk::StencilFaceFlagBits;
    // Both flags are read before they are cleared, since the choice below needs the pair. They are
    // cleared unconditionally, so the caller must first check that the stencil test is on.
    const bool front_dirty = IsDirty(front);
    const bool back_dirty = IsDirty(back);
    ClearDirty(front);
    ClearDirty(back);
    // If both references change to 5, one command covers both faces; if they change to 5 and 7,
    // two are recorded. If only the front changes, to a value the back already has, the back's
    // flag is clear and only the front is sent.
    if (front_dirty && back_dirty && front_value == back_value) {
        record([emit, value = front_value](vk::CommandBuffer cmdbuf) {
            emit(cmdbuf, Face::eFrontAndBack, value);
        });
        return;
    }
    if (front_dirty) {
        record([emit, value = front_value](vk::CommandBuffer cmdbuf) {
            emit(cmdbuf, Face::eFront, value);
        });
    }
    if (back_dirty) {
        record([emit, value = back_value](vk::CommandBuffer cmdbuf) {
            emit(cmdbuf, Face::eBack, value);
        });
    }
}

// `record` is called once per command, so it is used as an lvalue and never forwarded, which might
// let the first call consume it.
template <typename Record>
void DynamicState::CommitWith(bool depth_bounds, bool dynamic_write_masks,
                              bool dynamic_feedback_loop, Record&& record) {
    const Values& v = values;
    if (Take(Viewports)) {
        // Copied because `record` may keep the closure and run it after setters have changed
        // `values`; a reference would then send the newer state.
        record([list = v.viewports](vk::CommandBuffer cmdbuf) {
            cmdbuf.setViewportWithCount(static_cast<u32>(list.size()), list.data());
        });
    }
    if (Take(Scissors)) {
        record([list = v.scissors](vk::CommandBuffer cmdbuf) {
            cmdbuf.setScissorWithCount(static_cast<u32>(list.size()), list.data());
        });
    }
    if (Take(DepthTestEnabled)) {
        record([on = v.depth_test_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthTestEnable(on);
        });
    }
    if (Take(DepthWriteEnabled)) {
        record([on = v.depth_write_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthWriteEnable(on);
        });
    }
    // An operator set while the depth test is off keeps its flag until a commit finds the test on.
    // The condition reads the stored value, not the enable's flag, so it also holds when the
    // enable was recorded long before.
    if (Take(DepthCompareOp, v.depth_test_enabled)) {
        record([op = v.depth_compare_op](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthCompareOp(op);
        });
    }
    // Take comes before the capability check so that the flag is cleared even when nothing is
    // recorded. With the operands swapped, `&&` would skip Take and the flag would stay set on a
    // device without depth bounds.
    if (Take(DepthBoundsTestEnabled) && depth_bounds) {
        record([on = v.depth_bounds_test_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBoundsTestEnable(on);
        });
    }
    // Two gates with different results: while the test is stored as off the flag waits, but with
    // the test on and no device support it is cleared without a command.
    if (Take(DepthBounds, v.depth_bounds_test_enabled) && depth_bounds) {
        record([min = v.depth_bounds_min, max = v.depth_bounds_max](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBounds(min, max);
        });
    }
    if (Take(DepthBiasEnabled)) {
        record([on = v.depth_bias_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBiasEnable(on);
        });
    }
    if (Take(DepthBias, v.depth_bias_enabled)) {
        record([constant = v.depth_bias_constant, clamp = v.depth_bias_clamp,
                slope = v.depth_bias_slope](vk::CommandBuffer cmdbuf) {
            cmdbuf.setDepthBias(constant, clamp, slope);
        });
    }
    if (Take(StencilTestEnabled)) {
        record([on = v.stencil_test_enabled](vk::CommandBuffer cmdbuf) {
            cmdbuf.setStencilTestEnable(on);
        });
    }
    // While the test is off, the eight stencil flags are neither read nor cleared, so changes to
    // either face gather until a commit finds it on.
    if (v.stencil_test_enabled) {
        CommitStencilPair(StencilFrontOps, StencilBackOps, v.stencil_front_ops, v.stencil_back_ops,
                          record,
                          [](vk::CommandBuffer cmdbuf, vk::StencilFaceFlags face,
                             const StencilOps& ops) {
                              // The first three operations share one type, so swapping them would
                              // still compile. The order is Vulkan's own: fail, pass, depth fail,
                              // compare.
                              cmdbuf.setStencilOp(face, ops.fail_op, ops.pass_op,
                                                  ops.depth_fail_op, ops.compare_op);
                          });
        CommitStencilPair(StencilFrontReference, StencilBackReference,
                          v.stencil_front_reference, v.stencil_back_reference, record,
                          [](vk::CommandBuffer cmdbuf, vk::StencilFaceFlags face, u32 value) {
                              cmdbuf.setStencilReference(face, value);
                          });
        CommitStencilPair(StencilFrontWriteMask, StencilBackWriteMask,
                          v.stencil_front_write_mask, v.stencil_back_write_mask, record,
                          [](vk::CommandBuffer cmdbuf, vk::StencilFaceFlags face, u32 value) {
                              cmdbuf.setStencilWriteMask(face, value);
                          });
        CommitStencilPair(StencilFrontCompareMask, StencilBackCompareMask,
                          v.stencil_front_compare_mask, v.stencil_back_compare_mask, record,
                          [](vk::CommandBuffer cmdbuf, vk::StencilFaceFlags face, u32 value) {
                              cmdbuf.setStencilCompareMask(face, value);
                          });
    }
    if (Take(PrimitiveRestartEnable)) {
        record([on = v.primitive_restart_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setPrimitiveRestartEnable(on);
        });
    }
    if (Take(RasterizerDiscardEnable)) {
        record([on = v.rasterizer_discard_enable](vk::CommandBuffer cmdbuf) {
            cmdbuf.setRasterizerDiscardEnable(on);
        });
    }
    if (Take(CullMode)) {
        record([mode = v.cull_mode](vk::CommandBuffer cmdbuf) { cmdbuf.setCullMode(mode); });
    }
    if (Take(FrontFace)) {
        record([face = v.front_face](vk::CommandBuffer cmdbuf) { cmdbuf.setFrontFace(face); });
    }
    if (Take(BlendConstants)) {
        record([constants = v.blend_constants](vk::CommandBuffer cmdbuf) {
            cmdbuf.setBlendConstants(constants.data());
        });
    }
    // The flag is cleared even without support, as for depth bounds. The command starts at
    // attachment 0 and covers all eight masks, so changing one sends them all.
    if (Take(ColorWriteMasks) && dynamic_write_masks) {
        record([masks = v.color_write_masks](vk::CommandBuffer cmdbuf) {
            cmdbuf.setColorWriteMaskEXT(0, static_cast<u32>(masks.size()), masks.data());
        });
    }
    if (Take(LineWidth)) {
        record([width = v.line_width](vk::CommandBuffer cmdbuf) { cmdbuf.setLineWidth(width); });
    }
    // Here the capability is Take's own condition, so without it the flag stays set and AnyDirty
    // remains true after every commit.
    if (Take(FeedbackLoopAspects, dynamic_feedback_loop)) {
        record([aspects = v.feedback_loop_aspects](vk::CommandBuffer cmdbuf) {
            // The stored u8 widens to VkImageAspectFlags, so only aspects in the low eight bits
            // fit; colour (1), depth (2) and stencil (4) do.
            cmd_set_attachment_feedback_loop_enable(cmdbuf, aspects);
        });
    }
}

} // namespace Vulkan
