/*
 * Folds the raw depth and stencil registers into five flags that say what a draw does with its
 * attachment. The control bits are decoded first, then each half must have a buffer, then tests
 * that can neither reject, write nor steer colour output are dropped. The override controls come
 * last and can add use of the attachment, but they cannot turn on a test the registers left off.
 */
#include "video_core/renderer_vulkan/vk_effective_depth_stencil.h"

namespace Vulkan {

namespace {

// Register indices and the fields read of them.
constexpr u32 DbRenderControl = 0xA000;
constexpr u32 DbRenderOverride = 0xA003;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 DbStencilInfo = 0xA011;
constexpr u32 DbZReadBase = 0xA012;
constexpr u32 DbStencilReadBase = 0xA013;
constexpr u32 DbStencilControl = 0xA10B;
constexpr u32 DbStencilRefMask = 0xA10C;
constexpr u32 DbStencilRefMaskBf = 0xA10D;
constexpr u32 DbDepthControl = 0xA200;

constexpr u32 CompareNever = 0;
constexpr u32 CompareAlways = 7;

constexpr bool Bit(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

constexpr u32 Field(u32 value, u32 shift, u32 bits) {
    return (value >> shift) & ((1u << bits) - 1);
}

// A face's stencil test can change the buffer: it writes some bit and one of its fail, pass and
// depth-fail operations is not keep.
bool StencilFaceWrites(u32 ref_mask, u32 stencil_control, u32 ops_shift) {
    // Each operation takes 4 bits, so 12 bits from ops_shift cover a face's three: shift 0 for the
    // front face, 12 for the back.
    const u32 write_mask = Field(ref_mask, 16, 8);
    return write_mask != 0 && Field(stencil_control, ops_shift, 12) != 0;
}

} // namespace

EffectiveDepthStencil GetEffectiveDepthStencilState(const AmdGpu::Regs& regs) {
    const u32* r = regs.reg_array;
    const u32 depth_control = r[DbDepthControl];
    const u32 render_override = r[DbRenderOverride];
    const bool stencil_enable = Bit(depth_control, 0);
    const bool z_enable = Bit(depth_control, 1);
    const bool z_write_enable = Bit(depth_control, 2);
    const bool depth_bounds_enable = Bit(depth_control, 3);
    const u32 zfunc = Field(depth_control, 4, 3);
    const bool backface_enable = Bit(depth_control, 7);
    const u32 stencil_func = Field(depth_control, 8, 3);
    const u32 stencil_func_bf = Field(depth_control, 20, 3);
    const bool color_writes_on_depth_fail = Bit(depth_control, 30);
    const bool no_color_writes_on_depth_pass = Bit(depth_control, 31);

    // Enable bits may be set with no buffer bound, so each half needs a nonzero read address and a
    // nonzero format field before its bits count.
    const bool has_depth = r[DbZReadBase] != 0 && Field(r[DbZInfo], 0, 2) != 0;
    const bool has_stencil = r[DbStencilReadBase] != 0 && Bit(r[DbStencilInfo], 0);

    const bool depth_test = z_enable && has_depth;
    const bool depth_write = depth_test && z_write_enable;
    const bool depth_bounds = has_depth && depth_bounds_enable;

    // A depth test that always passes without writing changes nothing unless colour writes depend on
    // its outcome.
    const bool depth_needed =
        depth_test && ((zfunc != CompareAlways && !color_writes_on_depth_fail) ||
                       (zfunc != CompareNever && no_color_writes_on_depth_pass) || z_write_enable);

    bool stencil_needed = false;
    if (stencil_enable && has_stencil) {
        const u32 stencil_control = r[DbStencilControl];
        // The back face's registers count only while backface_enable is set. With front function
        // 7, front operations 0x000 and no back face, the result stays false although stencil is
        // enabled.
        stencil_needed = StencilFaceWrites(r[DbStencilRefMask], stencil_control, 0) ||
                         stencil_func != CompareAlways ||
                         (backface_enable && stencil_func_bf != CompareAlways) ||
                         (backface_enable &&
                          StencilFaceWrites(r[DbStencilRefMaskBf], stencil_control, 12));
    }

    // Forced-valid buffers stay in use while the overrides ask the depth block to touch them.
    bool depth_part = depth_needed;
    // With z_enable clear but bits 29 and 27 set, the draw uses the attachment while depth_test
    // stays false.
    if (has_depth && Bit(render_override, 29)) {
        const bool force_z_dirty = Bit(render_override, 27);
        const bool resummarize = Bit(r[DbRenderControl], 4);
        const u32 force_z_limit_summ = Field(render_override, 19, 2);
        depth_part = force_z_dirty || resummarize || depth_needed || force_z_limit_summ != 0;
    }
    bool stencil_part = stencil_needed;
    if (has_stencil && Bit(render_override, 30)) {
        stencil_part = stencil_needed || Bit(render_override, 28);
    }

    const bool uses_depth_stencil = depth_part || stencil_part || depth_bounds;
    // depth_write needs no mask of its own: it implies depth_needed, which sets depth_part on both
    // paths. A test that always passes without writing is reported off when nothing else uses the
    // attachment, but stays on, without effect, when stencil does.
    return {
        .uses_depth_stencil = uses_depth_stencil,
        .depth_test = depth_test && uses_depth_stencil,
        .depth_write = depth_write,
        .depth_bounds = depth_bounds,
        .stencil_test = stencil_needed && uses_depth_stencil,
    };
}

} // namespace Vulkan
