// The effective depth-stencil state: the register quirks it folds, case by case, and a randomised
// comparison with a second evaluation of the rules written from the register layouts.
#include <bit>
#include <memory>
#include <ostream>
#include <random>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_effective_depth_stencil.h"

namespace Vulkan {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of the
// type it prints. The order matches the braces used for expected values below: uses, test, write,
// bounds, stencil.
void PrintTo(const EffectiveDepthStencil& s, std::ostream* os) {
    *os << "{uses " << s.uses_depth_stencil << ", test " << s.depth_test << ", write " << s.depth_write
        << ", bounds " << s.depth_bounds << ", stencil " << s.stencil_test << "}";
}
} // namespace Vulkan

namespace {

using Vulkan::EffectiveDepthStencil;
using Vulkan::GetEffectiveDepthStencilState;

// Register numbers are indices of 32-bit words in reg_array, not byte offsets.
constexpr uint32_t DB_RENDER_CONTROL = 0xA000;
constexpr uint32_t DB_RENDER_OVERRIDE = 0xA003;
constexpr uint32_t DB_Z_INFO = 0xA010;
constexpr uint32_t DB_STENCIL_INFO = 0xA011;
constexpr uint32_t DB_Z_READ_BASE = 0xA012;
constexpr uint32_t DB_STENCIL_READ_BASE = 0xA013;
constexpr uint32_t DB_STENCIL_CONTROL = 0xA10B;
constexpr uint32_t DB_STENCILREFMASK = 0xA10C;
constexpr uint32_t DB_STENCILREFMASK_BF = 0xA10D;
constexpr uint32_t DB_DEPTH_CONTROL = 0xA200;

// DB_DEPTH_CONTROL fields.
constexpr uint32_t STENCIL_ENABLE = 1u << 0;
constexpr uint32_t Z_ENABLE = 1u << 1;
constexpr uint32_t Z_WRITE_ENABLE = 1u << 2;
constexpr uint32_t DEPTH_BOUNDS_ENABLE = 1u << 3;
constexpr uint32_t BACKFACE_ENABLE = 1u << 7;
constexpr uint32_t ENABLE_COLOR_WRITES_ON_DEPTH_FAIL = 1u << 30;
constexpr uint32_t DISABLE_COLOR_WRITES_ON_DEPTH_PASS = 1u << 31;
// The field helpers shift without masking, so f must be 0 to 7. A larger value would spill into
// the neighbouring field: ZFUNC(8) sets bit 7, which is BACKFACE_ENABLE.
constexpr uint32_t ZFUNC(uint32_t f) {
    return f << 4;
}
constexpr uint32_t STENCILFUNC(uint32_t f) {
    return f << 8;
}
constexpr uint32_t STENCILFUNC_BF(uint32_t f) {
    return f << 20;
}
// The two ends of the 3-bit function range matter most: 0 cannot pass and 7 cannot fail. LESS
// stands for the functions whose outcome depends on the pixel.
constexpr uint32_t NEVER = 0, LESS = 1, ALWAYS = 7;

// DB_RENDER_OVERRIDE fields.
constexpr uint32_t FORCE_Z_DIRTY = 1u << 27;
constexpr uint32_t FORCE_STENCIL_DIRTY = 1u << 28;
constexpr uint32_t FORCE_Z_VALID = 1u << 29;
constexpr uint32_t FORCE_STENCIL_VALID = 1u << 30;

class EffectiveDepthStencilTest : public testing::Test {
protected:
    // Returns a reference so that tests can assign a whole register or set single bits with |=.
    uint32_t& Reg(uint32_t index) {
        return regs->reg_array[index];
    }
    // Sets both halves that make a depth buffer count as bound, a nonzero base and a nonzero
    // format. Clearing either one afterwards unbinds it.
    void BindDepth() {
        Reg(DB_Z_READ_BASE) = 0x1000;
        Reg(DB_Z_INFO) = 3; // Z32 float
    }
    void BindStencil() {
        Reg(DB_STENCIL_READ_BASE) = 0x2000;
        Reg(DB_STENCIL_INFO) = 1;
    }
    EffectiveDepthStencil Get() {
        return GetEffectiveDepthStencilState(*regs);
    }

    // GoogleTest builds a new fixture for each test, so no register value leaks from one to the
    // next. The tests set just the registers they care about and rely on the rest reading zero.
    // The array reaches past index 0xA200, more than 160 KB, hence the heap.
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
};

constexpr EffectiveDepthStencil kNothing{false, false, false, false, false};

// All three checks keep the same depth control, with both tests and the depth write requested, so
// the missing buffers alone decide the result.
TEST_F(EffectiveDepthStencilTest, TestsWithoutBuffersDoNothing) {
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | Z_WRITE_ENABLE | STENCIL_ENABLE | ZFUNC(LESS) | STENCILFUNC(LESS);
    EXPECT_EQ(Get(), kNothing);
    // A format without a base, or a base without a format, is no buffer either.
    Reg(DB_Z_INFO) = 3;
    Reg(DB_STENCIL_INFO) = 1;
    EXPECT_EQ(Get(), kNothing);
    // The formats are cleared before the bases are set, so the last check sees bases alone and not
    // a complete buffer.
    Reg(DB_Z_INFO) = 0;
    Reg(DB_STENCIL_INFO) = 0;
    Reg(DB_Z_READ_BASE) = 0x1000;
    Reg(DB_STENCIL_READ_BASE) = 0x2000;
    EXPECT_EQ(Get(), kNothing);
}

// A depth test matters when it writes depth or when its outcome can remove colour. With neither,
// the attachment can be left out and the state folds to kNothing.
TEST_F(EffectiveDepthStencilTest, AlwaysPassingReadOnlyDepthTestNeedsNoAttachment) {
    BindDepth();
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC(ALWAYS);
    EXPECT_EQ(Get(), kNothing);
    // A function that can fail, or colour writes that depend on passing, make the test matter.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC(LESS);
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, true, false, false, false}));
    // ALWAYS lets each pixel pass, and passing now drops its colour, so a test that cannot fail
    // still changes the image.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC(ALWAYS) | DISABLE_COLOR_WRITES_ON_DEPTH_PASS;
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, true, false, false, false}));
    // Colour writes on failure make a failing function harmless again.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC(LESS) | ENABLE_COLOR_WRITES_ON_DEPTH_FAIL;
    EXPECT_EQ(Get(), kNothing);
    // Both colour bits are set, but NEVER has no passing pixels for the disable bit to act on, and
    // failing pixels keep their colour.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC(NEVER) | DISABLE_COLOR_WRITES_ON_DEPTH_PASS |
                            ENABLE_COLOR_WRITES_ON_DEPTH_FAIL;
    EXPECT_EQ(Get(), kNothing);
    // The same idle function matters once it writes, because each passing pixel replaces the
    // stored depth.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | Z_WRITE_ENABLE | ZFUNC(ALWAYS);
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, true, true, false, false}));
}

// ALWAYS without writes would fold away on its own, as the previous test shows. Here stencil puts
// the attachment in use, and the depth test is then reported as the register has it.
TEST_F(EffectiveDepthStencilTest, StencilTestKeepsTheIdleDepthTest) {
    BindDepth();
    BindStencil();
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC(ALWAYS) | STENCIL_ENABLE | STENCILFUNC(LESS);
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, true, false, false, true}));
}

TEST_F(EffectiveDepthStencilTest, StencilThatCannotChangeAnythingIsOff) {
    BindStencil();
    const EffectiveDepthStencil stencil_only{true, false, false, false, true};
    // The back function could fail, but BACKFACE_ENABLE is clear, so it must be ignored.
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | STENCILFUNC(ALWAYS) | STENCILFUNC_BF(LESS);
    Reg(DB_STENCIL_CONTROL) = 0x111111; // every operation set, but nothing may be written
    // The write mask is bits 16 to 23. The sixteen bits set here lie below it, so the mask is
    // zero.
    Reg(DB_STENCILREFMASK) = 0x0000FFFF;
    EXPECT_EQ(Get(), kNothing);
    // A written bit with an operation on the front face makes it matter.
    Reg(DB_STENCILREFMASK) = 0x00010000;
    EXPECT_EQ(Get(), stencil_only);
    // Operations are 4 bits wide, three per face with the front in the low 12 bits. 0x111000
    // therefore leaves the front at zero and sets just the back ones.
    Reg(DB_STENCIL_CONTROL) = 0x111000;
    EXPECT_EQ(Get(), kNothing) << "front operations all keep";

    // The back face counts only when it is enabled: by its writes, or by its function.
    Reg(DB_STENCIL_CONTROL) = 0x111000;
    Reg(DB_STENCILREFMASK) = 0;
    // 0x00800000 >> 16 is 0x80, the top bit of the back write mask, so a check that read fewer
    // than eight bits would miss it.
    Reg(DB_STENCILREFMASK_BF) = 0x00800000;
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | STENCILFUNC(ALWAYS) | STENCILFUNC_BF(ALWAYS);
    EXPECT_EQ(Get(), kNothing);
    Reg(DB_DEPTH_CONTROL) |= BACKFACE_ENABLE;
    EXPECT_EQ(Get(), stencil_only) << "back writes";
    Reg(DB_STENCILREFMASK_BF) = 0;
    EXPECT_EQ(Get(), kNothing);
    // Both write masks are zero by now, so the back function is the one thing that can make
    // stencil matter.
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | BACKFACE_ENABLE | STENCILFUNC(ALWAYS) | STENCILFUNC_BF(LESS);
    EXPECT_EQ(Get(), stencil_only) << "back function";
    // The front function alone, whatever the writes.
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | STENCILFUNC(NEVER) | STENCILFUNC_BF(ALWAYS);
    EXPECT_EQ(Get(), stencil_only) << "front function";
}

// DB_DEPTH_CONTROL stays zero throughout, so in the expected values the attachment is in use while
// no test, write or bounds check is on.
TEST_F(EffectiveDepthStencilTest, ForcedValidDirtyDepthIsUsedWithoutATest) {
    BindDepth();
    Reg(DB_RENDER_OVERRIDE) = FORCE_Z_VALID | FORCE_Z_DIRTY;
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, false, false, false, false}));
    // Resummarize and the Z limit summary keep it in use the same way.
    Reg(DB_RENDER_OVERRIDE) = FORCE_Z_VALID;
    EXPECT_EQ(Get(), kNothing);
    Reg(DB_RENDER_CONTROL) = 1u << 4;
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, false, false, false, false}));
    // Cleared so that the next check shows the limit summary field working without the help of bit
    // 4.
    Reg(DB_RENDER_CONTROL) = 0;
    // The limit summary is a 2-bit field at bit 19, and 2 sets its upper bit alone. Any nonzero
    // value counts, so testing bit 19 by itself would fail here.
    Reg(DB_RENDER_OVERRIDE) = FORCE_Z_VALID | 2u << 19;
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, false, false, false, false}));
    // Without a depth buffer the overrides have nothing to act on.
    Reg(DB_Z_READ_BASE) = 0;
    Reg(DB_RENDER_OVERRIDE) = FORCE_Z_VALID | FORCE_Z_DIRTY;
    EXPECT_EQ(Get(), kNothing);
}

TEST_F(EffectiveDepthStencilTest, ForcedValidDirtyStencilIsUsedWithoutATest) {
    BindStencil();
    Reg(DB_RENDER_OVERRIDE) = FORCE_STENCIL_VALID | FORCE_STENCIL_DIRTY;
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, false, false, false, false}));
    // Dirty without valid has no effect, so the two bits work as a pair.
    Reg(DB_RENDER_OVERRIDE) = FORCE_STENCIL_DIRTY;
    EXPECT_EQ(Get(), kNothing);
}

// The bounds check needs a depth buffer but not Z_ENABLE, so it can keep the attachment in use
// while the depth test stays off.
TEST_F(EffectiveDepthStencilTest, DepthBoundsAloneUsesTheAttachment) {
    BindDepth();
    Reg(DB_DEPTH_CONTROL) = DEPTH_BOUNDS_ENABLE;
    EXPECT_EQ(Get(), (EffectiveDepthStencil{true, false, false, true, false}));
    Reg(DB_Z_READ_BASE) = 0;
    EXPECT_EQ(Get(), kNothing);
}

// The rules again, read through bit-field views of the registers.
struct DepthControlView {
    // Fields run from bit 0 upward and unnamed ones skip bits. This relies on the ABI filling
    // bit-fields from the low end, as the usual little-endian ones do. The widths must add up to
    // 32, or the fields after a mistake shift.
    uint32_t stencil_enable : 1;
    uint32_t z_enable : 1;
    uint32_t z_write_enable : 1;
    uint32_t depth_bounds_enable : 1;
    uint32_t zfunc : 3;
    uint32_t backface_enable : 1;
    uint32_t stencilfunc : 3;
    uint32_t : 9;
    uint32_t stencilfunc_bf : 3;
    uint32_t : 7;
    uint32_t enable_color_writes_on_depth_fail : 1;
    uint32_t disable_color_writes_on_depth_pass : 1;
};
struct StencilControlView {
    // The three operations of a face are read as one 12-bit number, since the rules ask just
    // whether any of them is nonzero.
    uint32_t ops_front : 12;
    uint32_t ops_back : 12;
    uint32_t : 8;
};
struct RenderOverrideView {
    uint32_t : 19;
    uint32_t force_z_limit_summ : 2;
    uint32_t : 6;
    uint32_t force_z_dirty : 1;
    uint32_t force_stencil_dirty : 1;
    uint32_t force_z_valid : 1;
    uint32_t force_stencil_valid : 1;
    uint32_t : 1;
};

// Reinterprets the register word as a view. The size check catches a view whose fields overflow 32
// bits, though not one whose fields are misplaced.
template <typename View>
View ViewOf(uint32_t value) {
    static_assert(sizeof(View) == 4);
    return std::bit_cast<View>(value);
}

// Computes the expected state from the views and literal field values, without calling the
// function under test. A change to the rules has to be made here by hand as well, or the random
// comparison fails.
EffectiveDepthStencil Reference(const AmdGpu::Regs& regs) {
    const uint32_t* r = regs.reg_array;
    const auto dc = ViewOf<DepthControlView>(r[DB_DEPTH_CONTROL]);
    const auto sc = ViewOf<StencilControlView>(r[DB_STENCIL_CONTROL]);
    const auto ro = ViewOf<RenderOverrideView>(r[DB_RENDER_OVERRIDE]);
    const uint32_t front_mask = (r[DB_STENCILREFMASK] >> 16) & 0xFF;
    const uint32_t back_mask = (r[DB_STENCILREFMASK_BF] >> 16) & 0xFF;

    const bool depth_buffer = r[DB_Z_READ_BASE] && (r[DB_Z_INFO] & 3);
    const bool stencil_buffer = r[DB_STENCIL_READ_BASE] && (r[DB_STENCIL_INFO] & 1);

    const bool t = dc.z_enable && depth_buffer;
    // LESS with neither colour bit gives 1 != 7 and true. With the fail bit set that term is
    // false, and unless the disable bit is set too, the test is not needed.
    const bool needs_depth =
        t && (dc.z_write_enable || (dc.zfunc != 7 && !dc.enable_color_writes_on_depth_fail) ||
              (dc.zfunc != 0 && dc.disable_color_writes_on_depth_pass));
    const bool front = (front_mask && sc.ops_front) || dc.stencilfunc != 7;
    const bool back = dc.backface_enable && (dc.stencilfunc_bf != 7 || (back_mask && sc.ops_back));
    const bool needs_stencil = dc.stencil_enable && stencil_buffer && (front || back);

    bool depth_part = needs_depth;
    if (depth_buffer && ro.force_z_valid) {
        // Once depth is forced valid, the dirty bit or bit 4 of the render control settles it.
        // Otherwise a needed test or a nonzero limit summary does. Without force_z_valid none of
        // these overrides is consulted.
        depth_part = (ro.force_z_dirty || (r[DB_RENDER_CONTROL] & 0x10)) ? true
                                                                          : (needs_depth || ro.force_z_limit_summ);
    }
    const bool stencil_part =
        (stencil_buffer && ro.force_stencil_valid) ? (needs_stencil || ro.force_stencil_dirty) : needs_stencil;
    const bool bounds = depth_buffer && dc.depth_bounds_enable;
    const bool uses = depth_part || stencil_part || bounds;
    // Of these flags just t can be true while uses is false, as with an idle ALWAYS test, so its
    // && decides something. A depth write makes needs_depth true, and bounds and needs_stencil
    // feed uses directly.
    return {uses, t && uses, t && dc.z_write_enable, bounds, needs_stencil && uses};
}

// The fixed seed makes a failure repeatable with the same build. The operands of | may be
// evaluated in either order, so another compiler may draw different registers.
TEST(EffectiveDepthStencil, MatchesASecondEvaluationOverRandomRegisters) {
    auto regs = std::make_unique<AmdGpu::Regs>();
    std::mt19937 rng{20240611};
    const auto bits = [&](uint32_t mask) { return static_cast<uint32_t>(rng()) & mask; };
    // Fields that decide often sit at their interesting values: bases and masks zero or not,
    // functions never, always or between.
    const auto sparse = [&](uint32_t value) { return rng() % 2 ? value : 0u; };
    // 0 and 7 each come up with chance 1/4 + 1/2 * 1/8 = 5/16, and the six functions between them
    // with 1/16 each.
    const auto func = [&] {
        const uint32_t pick = rng() % 4;
        return pick == 0 ? 0u : pick == 1 ? 7u : static_cast<uint32_t>(rng() % 8);
    };
    uint32_t* r = regs->reg_array;
    for (int i = 0; i < 200000; ++i) {
        // The low bit keeps the drawn base from being zero by accident, so sparse alone decides
        // whether a buffer is bound.
        r[DB_Z_READ_BASE] = sparse(bits(0xFFFFFFFF) | 1);
        r[DB_STENCIL_READ_BASE] = sparse(bits(0xFFFFFFFF) | 1);
        r[DB_Z_INFO] = bits(0xFFFFFFFF);
        r[DB_STENCIL_INFO] = bits(0xFFFFFFFF);
        r[DB_RENDER_CONTROL] = bits(0xFFFFFFFF);
        r[DB_RENDER_OVERRIDE] = sparse(bits(0xFFFFFFFF));
        // The narrow mask covers the first operation of each face. The two tosses give all zero,
        // first operations alone, or a full random word, so the zero test on each face goes both
        // ways.
        r[DB_STENCIL_CONTROL] = sparse(bits(0x00F00F)) | sparse(bits(0xFFFFFFFF));
        r[DB_STENCILREFMASK] = sparse(bits(0xFFFFFFFF));
        r[DB_STENCILREFMASK_BF] = sparse(bits(0xFFFFFFFF));
        // The three function fields are cleared first because or-ing into random bits would skew
        // the choice made by func.
        r[DB_DEPTH_CONTROL] = (bits(0xFFFFFFFF) & ~(0x7u << 4 | 0x7u << 8 | 0x7u << 20)) |
                              ZFUNC(func()) | STENCILFUNC(func()) | STENCILFUNC_BF(func());
        const EffectiveDepthStencil got = GetEffectiveDepthStencilState(*regs);
        const EffectiveDepthStencil want = Reference(*regs);
        // ASSERT ends the test at the first mismatch instead of repeating it over thousands of
        // rounds. The message prints all ten registers that Reference reads, so the case can be
        // rebuilt as a fixture test.
        ASSERT_EQ(got, want) << std::hex << "depth control " << r[DB_DEPTH_CONTROL] << " override "
                             << r[DB_RENDER_OVERRIDE] << " stencil control " << r[DB_STENCIL_CONTROL]
                             << " masks " << r[DB_STENCILREFMASK] << " " << r[DB_STENCILREFMASK_BF]
                             << " z " << r[DB_Z_READ_BASE] << " " << r[DB_Z_INFO] << " stencil "
                             << r[DB_STENCIL_READ_BASE] << " " << r[DB_STENCIL_INFO] << " control "
                             << r[DB_RENDER_CONTROL];
    }
}

} // namespace
