// Pipeline selection from register files: the 352 key bytes and each stage's 280 runtime-information
// bytes as goldens (the offsets and values of their non-zero words), the stage tables, sample and
// write-mask rules, the object-motion choice and the compute key. Programs come from a fake lookup
// that hands out the records a translation would leave; no device is needed.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/motion_vectors.h"
#include "tests/shader_recompiler/info/low_memory.h"
#include "tests/video_core/renderer_vulkan/pipeline/selection_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_pipeline_selection.h"

namespace {

using namespace SelectionTest;
using Shader::HwStage;
using Shader::SwStage;
using Vulkan::PipelineDeviceCaps;
using Vulkan::PipelineSelection;
using Vulkan::ProgramResult;

// The fake lookup reports permutation 0 for each program, so a program's hash alone decides its
// word in the key: 0x10 shows up as 9e3879aa, 0x20 as 9e39799b, and the compute test's 0x30 as
// 9e3a798c.
constexpr u64 FsHash = 0x10;
constexpr u64 VsHash = 0x20;

// The software driver's capabilities.
PipelineDeviceCaps SoftwareCaps() {
    // The other capabilities keep their defaults. With dynamic vertex input on, the key carries no
    // attribute formats, so tests about those formats turn it off again in `lookup.caps`.
    PipelineDeviceCaps caps;
    caps.vertex_input_dynamic_state = true;
    caps.depth_clip_control = true;
    return caps;
}

// Hands out the record each program's translation would leave, made on first lookup; every
// lookup is noted as "<hardware stage>-><logical stage>".
class FakeLookup final : public Vulkan::PipelineKeyBuilder {
public:
    explicit FakeLookup(const PipelineDeviceCaps& caps = SoftwareCaps(),
                        const Shader::Profile& profile = {})
        : PipelineKeyBuilder{caps, profile} {
        // Clears whatever motion switches the base constructor left, so the object-motion choice
        // depends on what a case sets afterwards.
        motion_switches = {};
    }

    // The first call for a hash fixes its stages, and later calls return the same record whatever
    // stages they pass. A test can therefore fill in a record before the refresh, such as its
    // export mask or buffers, and GetProgram then hands out exactly that record.
    Shader::Info& Program(u64 hash, HwStage hw, SwStage sw) {
        return programs.try_emplace(hash, hw, sw, hash).first->second;
    }

    ProgramResult GetProgram(PipelineSelection& selection, HwStage hw, SwStage sw,
                             const Shader::ShaderParams& params,
                             Shader::Backend::Bindings&) override {
        // Runtime information is built and the lookup noted before the pending check, so a program
        // that is not ready still appears in `lookups`. The tests rely on that to see where a draw
        // stopped.
        BuildRuntimeInfo(selection, hw, sw);
        lookups.push_back(fmt::format("{}->{}", hw, static_cast<u32>(sw)));
        if (pending.contains(params.hash)) {
            // An empty result has no record, which the key builder reports as `stage_pending`,
            // unlike a stage with no program at all.
            return {};
        }
        Shader::Info& info = Program(params.hash, hw, sw);
        // The record views the caller's user-data words and does not copy them, so they have to
        // outlive its use. RefreshFlatBuf comes last because the flat buffer is filled from the
        // user data set here.
        info.user_data = {params.user_data, Shader::NumUserDataRegs};
        info.code_base = params.CodeAddress();
        info.RefreshFlatBuf();
        ProgramResult result{&info, Module(params.hash), std::nullopt,
                             Vulkan::PermutationHash(params.hash, 0)};
        // Fetch data is kept by program hash and copied into the result, so a test attaches
        // attributes to a vertex program without a real fetch shader.
        if (const auto it = fetch.find(params.hash); it != fetch.end()) {
            result.fetch_shader = it->second;
        }
        return result;
    }

    // Makes a recognisable handle that is compared but not given to Vulkan. Setting the low bit
    // keeps it from being null even for hash 0; the vertex program's 0x20 becomes 0x21.
    static vk::ShaderModule Module(u64 hash) {
        return vk::ShaderModule{reinterpret_cast<VkShaderModule>(static_cast<uintptr_t>(hash | 1))};
    }

    // A std::map keeps its elements in place when others are inserted, so the record pointers
    // stored in a selection stay valid while more programs are looked up.
    std::map<u64, Shader::Info> programs;
    std::map<u64, Shader::Gcn::FetchShaderData> fetch;
    std::set<u64> pending;
    std::vector<std::string> lookups;
    AmdGpu::ComputeProgram compute{};

protected:
    // Gives the key builder the dispatch registers a test wrote into `compute`.
    const AmdGpu::ComputeProgram& DispatchedProgram() const override {
        return compute;
    }
};

// Register indices the draws below set.
namespace Reg {
constexpr u32 DbRenderOverride = 0xA003, DbZInfo = 0xA010, DbStencilInfo = 0xA011,
              DbZReadBase = 0xA012, DbStencilReadBase = 0xA013, CbTargetMask = 0xA08E,
              CbShaderMask = 0xA08F, SpiPsInputCntl0 = 0xA191, SpiPsInputEna = 0xA1B3,
              SpiPsInputAddr = 0xA1B4, SpiPsInControl = 0xA1B6, SpiShaderColFormat = 0xA1C5,
              CbBlend0Control = 0xA1E0, DbDepthControl = 0xA200, CbColorControl = 0xA202,
              DbShaderControl = 0xA203, PaClClipCntl = 0xA204, PaSuScModeCntl = 0xA205,
              PaClVsOutCntl = 0xA207, VgtGsMode = 0xA290, VgtGsOutPrimType = 0xA29B,
              VgtInstanceStepRate0 = 0xA2A8, VgtInstanceStepRate1 = 0xA2A9,
              VgtEsgsRingItemsize = 0xA2AB, VgtGsMaxVertOut = 0xA2CE, VgtShaderStagesEn = 0xA2D5,
              VgtLsHsConfig = 0xA2D6, VgtGsVertItemsize = 0xA2D7, VgtTfParam = 0xA2DB,
              VgtGsInstanceCnt = 0xA2E4, VgtStrmoutConfig = 0xA2E5, VgtPrimitiveType = 0xC242;
// The registers of one colour target repeat every 15 indices, so target 2's base is 0xA318 + 30 =
// 0xA336. Blend controls are packed instead: target 1's is CbBlend0Control + 1.
constexpr u32 CbColorBase(u32 i) {
    return 0xA318 + 15 * i;
}
constexpr u32 CbColorInfo(u32 i) {
    return 0xA31C + 15 * i;
}
constexpr u32 CbColorAttrib(u32 i) {
    return 0xA31D + 15 * i;
}
} // namespace Reg

// CB_COLORi_INFO of an 8_8_8_8 unorm target with the component swap.
constexpr u32 ColorInfo8888(u32 comp_swap = 0) {
    // The data format starts at bit 2 and the component swap at bit 11, so swap 1 gives 0x28 |
    // 0x800 = 0x828.
    return 10u << 2 | comp_swap << 11;
}

void BindTarget(RegisterWriter& w, u32 target, u32 info = ColorInfo8888(), u32 attrib = 0) {
    // Every target gets a non-zero base of its own, such as 0x107 for target 7. Binding alone does
    // not bring a target into the key: the target mask and the fragment program's export mask must
    // include it too.
    w.Set(Reg::CbColorBase(target), 0x100 + target);
    w.Set(Reg::CbColorInfo(target), info);
    w.Set(Reg::CbColorAttrib(target), attrib);
}

// A triangle-list draw with a vertex and a fragment program, one 8_8_8_8 colour target with
// alpha blending, and a 32-bit float depth target with stencil under a depth test.
struct ColourDepthDraw {
    ColourDepthDraw() {
        // Derived draws run their constructors after this one, so they change the scene by writing
        // the same registers again, and the last write counts.
        RegisterWriter& w = file.writer;
        w.Set(Reg::VgtPrimitiveType, 4);
        w.Set(Reg::PaSuScModeCntl, 1u << 19);
        // Bit 19 selects the 0..W depth range and bit 0 enables clip plane 0, which ends up in the
        // vertex stage's runtime information.
        w.Set(Reg::PaClClipCntl, 1u << 19 | 0x1);
        w.Set(Reg::DbZInfo, 3);
        w.Set(Reg::DbStencilInfo, 1);
        // A non-zero read base is what makes the depth or stencil target present. Cases that
        // remove one clear this register and leave the format alone.
        w.Set(Reg::DbZReadBase, 0x1000);
        w.Set(Reg::DbStencilReadBase, 0x2000);
        w.Set(Reg::DbDepthControl, 0x16);
        // Bit 4 is the colour mode, without which the key has no targets, and 0xCC in the top half
        // is the ROP3 found at key offset 316.
        w.Set(Reg::CbColorControl, 1u << 4 | 0xCCu << 16);
        w.Set(Reg::CbShaderMask, 0xF);
        w.Set(Reg::CbTargetMask, 0xF);
        BindTarget(w, 0);
        // Export formats take four bits per target. Format 9 joins data format 10 in the key's
        // format word as 10 | 9 << 13 = 0x1200a.
        w.Set(Reg::SpiShaderColFormat, 9);
        w.Set(Reg::CbBlend0Control, 0x40000504);
        // The last two arguments are the program's resource words. The low bits of the first give
        // (2 + 1) x 4 = 12 vector registers and its bits 18 and 19 the fp64 denormal mode 3; 0x8
        // in the second holds 4 user registers above bit 0.
        w.BindProgram(HwStage::Fs, fs, 0x000C0002, 0x8);
        w.Set(Reg::SpiPsInputEna, 0x2);
        w.Set(Reg::SpiPsInputAddr, 0x2);
        w.Set(Reg::SpiPsInControl, 2);
        w.Set(Reg::SpiPsInputCntl0 + 1, 0x401);
        w.Set(Reg::DbShaderControl, 0x1);
        // By the same rule this gives (3 + 1) x 4 = 16 vector registers and 8 user registers, with
        // one input component from bit 24.
        w.BindProgram(HwStage::Vs, vs, 0x01000003, 0x10);
        w.Set(Reg::PaClVsOutCntl, 1u << 21 | 1u << 16);
        w.Set(Reg::VgtInstanceStepRate0, 2);
        w.Set(Reg::VgtInstanceStepRate1, 3);
        // The export mask comes from the translated program, not from a register. Bit 0 says the
        // program writes target 0; without it the target would stay out of the key.
        lookup.Program(FsHash, HwStage::Fs, SwStage::Fragment).rt_export_mask = 0x1;
        // The selection borrows the register file, so `file` has to live as long as the selection
        // is refreshed.
        selection.regs = file.regs.get();
        selection.draw_params = {5, 6};
    }

    bool Refresh() {
        // Refreshes the same selection on each call, so calling it twice shows both what a second
        // draw repeats and what it resets.
        return lookup.RefreshGraphicsKey(selection);
    }
    std::string Key() const {
        return NonZeroWords(selection.key);
    }
    std::string Runtime(SwStage stage) const {
        return NonZeroWords(selection.runtime_info[static_cast<u32>(stage)]);
    }

    OwnedRegisters file;
    GuestProgram fs{FsHash};
    GuestProgram vs{VsHash};
    FakeLookup lookup;
    PipelineSelection selection;
};

// The key of ColourDepthDraw word by word; cases below change some of these words.
// stage hashes (fs at 0, vs at 24), target count, target 0's format word (data 10, export 9) and
// identity swizzle, blend, write mask, shader mask, ROP3, one sample everywhere, target mask,
// depth bits (Z32F, stencil, clamp) and raster bits (triangle list, fill, 0..W, last vertex, clip).
const std::string BaseKey =
    "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07060504 248=40000504 280=0000000f "
    "312=0000000f 316=000000cc 320=00010101 332=00000001 340=0000000f 344=000003c4";

TEST(PipelineKey, ColourAndDepthDrawAndItsStages) {
    ColourDepthDraw draw;
    ASSERT_TRUE(draw.Refresh());
    EXPECT_EQ(draw.Key(), BaseKey);
    // Each entry ends in the logical stage number: 0 is the fragment stage and 3 the vertex stage.
    // These are also the indices into `infos`, `modules` and `runtime_info`.
    EXPECT_EQ(draw.lookup.lookups, (std::vector<std::string>{"fs->0", "vs->3"}));
    // fs: stage codes, fp64 denormals 3, 4 user registers, 12 vector registers; input enable and
    // address, 2 inputs (the second flat from parameter 1), target 0, one sample, depth export.
    EXPECT_EQ(draw.Runtime(SwStage::Fragment),
              "12=00000003 24=00000004 32=0000000c 64=00000002 68=00000002 72=00000002 "
              "80=00010001 204=0001200a 208=07060504 272=00000101");
    // vs: 8 user registers, 1 input component, 16 vector registers, step rates 2 and 3, the
    // indirect draw's register offsets 5 and 6, one output map with the point size, clip plane 0.
    EXPECT_EQ(draw.Runtime(SwStage::Vertex),
              "0=00000003 4=00000001 24=00000008 28=00000001 32=00000010 36=00000002 "
              "40=00000003 44=00060005 64=00000001 68=00000001 84=00000001");
    EXPECT_EQ(draw.selection.infos[0], &draw.lookup.programs.at(FsHash));
    EXPECT_EQ(draw.selection.modules[3], FakeLookup::Module(VsHash));
    EXPECT_FALSE(draw.selection.object_motion);
}

TEST(PipelineKey, RegisterChangesAgainstTheColourAndDepthDraw) {
    struct Change {
        u32 index;
        u32 value;
    };
    struct Case {
        const char* name;
        std::vector<Change> changes;
        // Kept apart from the register changes because it lives in the program record. Bit n
        // stands for target n, so 0x5 means targets 0 and 2, and the target count becomes 3
        // because it runs to the highest one.
        u32 fs_targets; // the fragment program's target mask
        // The whole key is compared, so a change that leaks into an unrelated field fails too. For
        // example, losing the depth and stencil bases turns the depth bits from f to 8, and
        // turning the viewport clamp off turns them from f to 7.
        std::string key;
    } cases[] = {
        {"blend bypass keeps blending out", {{Reg::CbColorInfo(0), ColorInfo8888() | 1u << 16}}, 1,
         "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07060504 280=0000000f "
         "312=0000000f 316=000000cc 320=00010101 332=00000001 340=0000000f 344=000003c4"},
        {"a target the program does not write stays out with its blend",
         {{Reg::CbColorBase(1), 0x200}, {Reg::CbColorInfo(1), ColorInfo8888()},
          {Reg::CbBlend0Control + 1, 0x40000101}, {Reg::CbTargetMask, 0xFF}},
         1, BaseKey},
        {"the write mask follows the swizzle",
         {{Reg::CbColorInfo(0), ColorInfo8888(1)}, {Reg::CbTargetMask, 0x5}}, 1,
         "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07040506 248=40000504 "
         "280=00000005 312=0000000f 316=000000cc 320=00010101 332=00000001 340=0000000f "
         "344=000003c4"},
        {"red and green of a swapped target land on blue and green",
         {{Reg::CbColorInfo(0), ColorInfo8888(1)}, {Reg::CbTargetMask, 0x3}}, 1,
         "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07040506 248=40000504 "
         "280=00000006 312=0000000f 316=000000cc 320=00010101 332=00000001 340=0000000f "
         "344=000003c4"},
        {"no colour mode: no targets", {{Reg::CbColorControl, 0xCCu << 16}}, 1,
         "0=9e3879aa 24=9e39799b 180=00000001 312=0000000f 316=000000cc 320=00000101 "
         "332=00000001 340=0000000f 344=000003c4"},
        {"depth and stencil read bases gone: only the clamp bit",
         {{Reg::DbZReadBase, 0}, {Reg::DbStencilReadBase, 0}}, 1,
         "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07060504 248=40000504 "
         "280=0000000f 312=0000000f 316=000000cc 320=00010101 332=00000001 340=00000008 "
         "344=000003c4"},
        {"viewport clamp off, line polygons, near clip off",
         {{Reg::DbRenderOverride, 1u << 16}, {Reg::PaSuScModeCntl, 1u << 3 | 1u << 5},
          {Reg::PaClClipCntl, 1u << 26}},
         1,
         "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07060504 248=40000504 "
         "280=0000000f 312=0000000f 316=000000cc 320=00010101 332=00000001 340=00000007 "
         "344=00000024"},
        {"4 depth samples", {{Reg::DbZInfo, 3 | 2u << 2}}, 1,
         "0=9e3879aa 24=9e39799b 180=00000001 184=0001200a 188=07060504 248=40000504 "
         "280=0000000f 312=0000000f 316=000000cc 320=04040404 324=04040404 328=00000404 "
         "332=00000001 340=0000000f 344=000003c4"},
        {"target 2 written: count 3, targets 0 and 2",
         {{Reg::CbColorBase(2), 0x300}, {Reg::CbColorInfo(2), ColorInfo8888()},
          {Reg::CbTargetMask, 0xF0F}, {Reg::SpiShaderColFormat, 0x409}},
         0x5,
         "0=9e3879aa 24=9e39799b 180=00000003 184=0001200a 188=07060504 200=0000800a "
         "204=07060504 248=40000504 280=0000000f 288=0000000f 312=0000000f 316=000000cc "
         "320=00010101 324=00000001 332=00000005 340=0000000f 344=000003c4"},
    };
    for (const Case& c : cases) {
        // A fresh draw for each case keeps register changes from adding up across cases. They are
        // written after the constructor so that they replace its values.
        ColourDepthDraw draw;
        for (const Change& change : c.changes) {
            draw.file.writer.Set(change.index, change.value);
        }
        draw.lookup.Program(FsHash, HwStage::Fs, SwStage::Fragment).rt_export_mask =
            static_cast<u8>(c.fs_targets);
        ASSERT_TRUE(draw.Refresh()) << c.name;
        EXPECT_EQ(draw.Key(), c.key) << c.name;
    }
}

TEST(PipelineKey, DepthOnlyDrawHasNoFragmentStageAndNoTargets) {
    ColourDepthDraw draw;
    draw.file.writer.UnbindProgram(HwStage::Fs);
    // Together with the missing fragment program this leaves the key with no fragment hash, target
    // count, formats, blend or write masks, while the depth and raster bits stay as they were.
    draw.file.writer.Set(Reg::CbColorBase(0), 0);
    ASSERT_TRUE(draw.Refresh());
    EXPECT_EQ(draw.Key(), "24=9e39799b 312=0000000f 316=000000cc 320=00000101 340=0000000f "
                          "344=000003c4");
    EXPECT_EQ(draw.selection.infos[0], nullptr);
    EXPECT_EQ(draw.lookup.lookups, (std::vector<std::string>{"vs->3"}));
}

TEST(PipelineKey, TargetSampleCountsAgainstTheDepthTarget) {
    struct Case {
        const char* name;
        bool depth;
        bool nv_mixed;
        bool amd_mixed;
        // The field holds the base-2 logarithm of the count: 2 << 15 means 4 samples and 1 << 15
        // means 2.
        u32 attrib0, attrib1; // NUM_FRAGMENTS in bits 15-16
        // The bytes, lowest first, are the overall count, the depth count and then one count for
        // each of the eight targets. So 01040104 reads as 4 samples overall, 1 for depth, 4 for
        // target 0 and 1 for target 1.
        std::string samples;  // the word at 320 and the two after it
    } cases[] = {
        {"4 and 1 without depth collapse to 1", false, false, false, 2u << 15, 0,
         "320=01010101 324=01010101 328=00000101"},
        {"4 and 1 with mixed attachments stay", false, false, true, 2u << 15, 0,
         "320=01040104"},
        {"4 and 1 with only mixed framebuffers collapse", false, true, false, 2u << 15, 0,
         "320=01010101 324=01010101 328=00000101"},
        {"2 and 2 without depth stay", false, false, false, 1u << 15, 1u << 15, "320=02020102"},
        {"2 and 2 over a 1-sample depth collapse", true, false, false, 1u << 15, 1u << 15,
         "320=01010101 324=01010101 328=00000101"},
        {"2 and 2 over a 1-sample depth with mixed framebuffers stay", true, true, false, 1u << 15,
         1u << 15, "320=02020102"},
        {"1 and 1 over depth stay", true, false, false, 0, 0, "320=01010101"},
    };
    for (const Case& c : cases) {
        PipelineDeviceCaps caps = SoftwareCaps();
        caps.nv_framebuffer_mixed_samples = c.nv_mixed;
        caps.amd_mixed_attachment_samples = c.amd_mixed;
        ColourDepthDraw draw;
        draw.lookup.caps = caps;
        RegisterWriter& w = draw.file.writer;
        if (!c.depth) {
            // Clearing both read bases removes the depth target, so its sample count no longer
            // limits the colour targets.
            w.Set(Reg::DbZReadBase, 0);
            w.Set(Reg::DbStencilReadBase, 0);
        }
        BindTarget(w, 0, ColorInfo8888(), c.attrib0);
        BindTarget(w, 1, ColorInfo8888(), c.attrib1);
        // Two targets need eight mask bits here and two bits in the program's export mask below.
        // If either is missing, target 1 drops out and there is nothing to mix.
        w.Set(Reg::CbTargetMask, 0xFF);
        draw.lookup.Program(FsHash, HwStage::Fs, SwStage::Fragment).rt_export_mask = 0x3;
        ASSERT_TRUE(draw.Refresh()) << c.name;
        const Vulkan::GraphicsPipelineKey& key = draw.selection.key;
        // Only the 12 bytes from `samples` on are compared. The offset passed in makes the labels
        // match those of the whole-key goldens.
        EXPECT_EQ(NonZeroWords(&key.samples, 12, offsetof(Vulkan::GraphicsPipelineKey, samples)),
                  c.samples)
            << c.name;
    }
}

TEST(PipelineKey, ADefaultKeyIsAllZero) {
    // The goldens are built from raw bytes, so a default key has to be zero throughout, any
    // padding included. Otherwise stray words would show up in them.
    EXPECT_EQ(NonZeroWords(Vulkan::GraphicsPipelineKey{}), "");
}

constexpr u64 HsHash = 0x40, LsHash = 0x50, EsHash = 0x60, GsHash = 0x70, CopyHash = 0x80;

// Memory below 2^40, where a V# base can point.
// Guest words inside the console window, where the compile reads tessellation constants.
struct LowWords {
    Shader::Test::LowMemory memory{4096};
    // Initialised from `memory`, so it has to be declared after it.
    u32* words = memory.As();
};

// ColourDepthDraw with tessellation: hs, then vs as the evaluation stage, then ls; the control
// program reads its constants through a V# in its user data.
struct TessellatedDraw : ColourDepthDraw {
    TessellatedDraw() {
        RegisterWriter& w = file.writer;
        w.Set(Reg::VgtShaderStagesEn, 0x45);
        // Three input control points start at bit 8 and four output control points at bit 14. The
        // key keeps the input count.
        w.Set(Reg::VgtLsHsConfig, 3u << 8 | 4u << 14);
        // Domain 1 is in the lowest bits, partitioning 2 at bit 2 and topology 3 at bit 5. The
        // runtime information stores topology before partitioning, hence 3 at offset 44 and 2 at
        // offset 48.
        w.Set(Reg::VgtTfParam, 1 | 2u << 2 | 3u << 5);
        w.BindProgram(HwStage::Hs, hs, 0, 0x80);
        w.BindProgram(HwStage::Ls, ls);
        // The first constant is the vertex stage's output stride. 48 comes back as 0x30 at offset
        // 64 of the vertex runtime information.
        constants.words[0] = 48;
        const u64 address = reinterpret_cast<u64>(constants.words);
        // The buffer's address fills the V#'s first two dwords in user data 0 and 1. Because the
        // memory lies below 2^40, the upper part is at most 0xFF and does not run into the fields
        // above the base address.
        w.SetUserData(HwStage::Hs, 0, static_cast<u32>(address));
        w.SetUserData(HwStage::Hs, 1, static_cast<u32>(address >> 32));
        Shader::Info& control = lookup.Program(HsHash, HwStage::Hs, SwStage::TessellationControl);
        // Says the V# of the constants starts at user data dword 0. A value of -1 means the
        // program reads no constants.
        control.tess_consts_dword_offset = 0;
    }

    GuestProgram hs{HsHash};
    GuestProgram ls{LsHash};
    LowWords constants;
};

TEST(PipelineKey, TessellatedDrawStagesAndRuntime) {
    // Has to come before the draw is built, because its constructor already writes into the low
    // memory.
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    TessellatedDraw draw;
    ASSERT_NE(draw.constants.words, nullptr);
    ASSERT_TRUE(draw.Refresh());
    // The control program is looked up before the ls program, whose stride is read through the V#
    // that the control program's record points out.
    EXPECT_EQ(draw.lookup.lookups, (std::vector<std::string>{"fs->0", "hs->1", "vs->2", "ls->3"}));
    EXPECT_EQ(draw.selection.key.control_points, 3u);
    // Input and output control points, the domain, the off-chip flag.
    EXPECT_EQ(draw.Runtime(SwStage::TessellationControl),
              "0=00000001 4=00000004 32=00000004 40=00000003 44=00000004 48=00000001 "
              "52=00000001");
    // The domain, topology and partitioning, then the vs part.
    EXPECT_EQ(draw.Runtime(SwStage::TessellationEval),
              "0=00000002 4=00000001 24=00000008 28=00000001 32=00000010 40=00000001 "
              "44=00000003 48=00000002 64=00000001 68=00000001 84=00000001");
    // The vertex part and the stride from the first tessellation constant.
    EXPECT_EQ(draw.Runtime(SwStage::Vertex),
              "0=00000003 4=00000005 32=00000004 36=00000002 40=00000003 44=00060005 "
              "64=00000030");
    // A control program that reads no constants leaves the stride 0.
    draw.lookup.programs.at(HsHash).tess_consts_dword_offset = -1;
    ASSERT_TRUE(draw.Refresh());
    // Slot 3 is the logical vertex stage, which runs as hardware stage ls in this draw, so the
    // `ls` part of the information is the one filled in.
    EXPECT_EQ(draw.selection.runtime_info[3].hw_info.ls.ls_stride, 0u);

    // A preparation worker never takes a tessellated draw.
    draw.lookup.lookups.clear();
    EXPECT_FALSE(draw.lookup.PrepareGraphicsPipeline(draw.selection));
    EXPECT_TRUE(draw.lookup.lookups.empty());
}

// ColourDepthDraw with a geometry stage: es as the vertex stage, gs, and the copy shader at the vs
// program.
struct GeometryDraw : ColourDepthDraw {
    GeometryDraw() {
        RegisterWriter& w = file.writer;
        w.Set(Reg::VgtShaderStagesEn, 0xB0);
        w.BindProgram(HwStage::Es, es, 0x1, 0x2);
        w.BindProgram(HwStage::Gs, gs, 0x2, 0x4);
        // Replaces the vertex program bound by the base constructor. In this layout the vs
        // registers hold the copy shader, which is described in the geometry runtime information
        // and is not looked up as a stage.
        w.BindProgram(HwStage::Vs, copy);
        // Bit 0 enables instancing and the count of 4 starts at bit 2, giving the 4 invocations at
        // offset 80.
        w.Set(Reg::VgtGsInstanceCnt, 1 | 4u << 2);
        w.Set(Reg::VgtGsMaxVertOut, 12);
        // Used on both sides of the ring: it is 0x10 at offset 64 of the vertex stage's
        // information and at offset 88 of the geometry stage's.
        w.Set(Reg::VgtEsgsRingItemsize, 16);
        w.Set(Reg::VgtGsVertItemsize, 8);
        w.Set(Reg::VgtGsOutPrimType, 2);
        w.Set(Reg::VgtGsMode, 3);
    }

    GuestProgram es{EsHash};
    GuestProgram gs{GsHash};
    GuestProgram copy{CopyHash};
};

TEST(PipelineKey, GeometryDrawStagesAndRuntime) {
    GeometryDraw draw;
    ASSERT_TRUE(draw.Refresh());
    EXPECT_EQ(draw.lookup.lookups, (std::vector<std::string>{"fs->0", "es->3", "gs->4"}));
    EXPECT_EQ(draw.Runtime(SwStage::Vertex),
              "0=00000003 4=00000003 24=00000001 32=00000008 36=00000002 40=00000003 "
              "44=00060005 64=00000010");
    // A copy, so that the address can be cleared for the golden without changing the selection.
    Shader::RuntimeInfo gs = draw.selection.runtime_info[static_cast<u32>(SwStage::Geometry)];
    EXPECT_EQ(gs.hw_info.gs.copy_shader_address, draw.copy.Address());
    // The address differs from run to run, so it is checked on its own above and then cleared to
    // keep the golden stable.
    gs.hw_info.gs.copy_shader_address = 0;
    // One output map, 4 invocations, 12 vertices out, ring sizes 16 and 8, triangle-list input,
    // triangle strips on every stream, mode 3, the copy shader's length and hash.
    EXPECT_EQ(NonZeroWords(gs),
              "0=00000004 4=00000002 24=00000002 32=0000000c 64=00000001 68=00000001 "
              "80=00000004 84=0000000c 88=00000010 92=00000008 96=00000004 100=00000002 "
              "104=00000002 108=00000002 112=00000002 116=00000003 128=00000002 136=00000080");

    // Without a program at the vs registers there is no copy shader to describe.
    draw.file.writer.UnbindProgram(HwStage::Vs);
    ASSERT_TRUE(draw.Refresh());
    const Shader::HwGeometryRuntimeInfo& without = draw.selection.runtime_info[4].hw_info.gs;
    // The OR is 0 only when all three fields are 0, so a stale value from the refresh before would
    // show.
    EXPECT_EQ(without.copy_shader_address | without.copy_shader_size | without.copy_shader_hash, 0u);
}

TEST(PipelineKey, StageTableRefusals) {
    struct Case {
        const char* name;
        u32 stages;
        bool tessellation;
        bool geometry;
        std::vector<std::pair<u32, u32>> registers;
        // An empty string demands that stderr stays completely empty, so the silent refusals must
        // not print anything at all.
        std::string log; // a part of stderr, "" for none at all
    } cases[] = {
        {"0x45 without tessellation shaders, silently", 0x45, false, true, {}, ""},
        {"0xAD without tessellation shaders, silently", 0xAD, false, true, {}, ""},
        {"0xB0 without geometry shaders", 0xB0, true, false, {},
         "Geometry shader stage unsupported, skipping"},
        {"on-chip geometry", 0xB0, true, true, {{Reg::VgtGsMode, 1u << 21}},
         "Geometry shader features unsupported, skipping"},
        {"stream out", 0xB0, true, true, {{Reg::VgtStrmoutConfig, 1}},
         "Geometry shader features unsupported, skipping"},
        {"a stage value without a table", 0x3, true, true, {}, "unimplemented shader stage 3"},
    };
    for (const Case& c : cases) {
        GeometryDraw draw;
        draw.lookup.caps.tessellation_shaders = c.tessellation;
        draw.lookup.caps.geometry_shaders = c.geometry;
        // Overrides the geometry layout the draw was built with. Its es and gs programs stay
        // bound, so a refusal comes from the stage value, the capabilities or the extra registers
        // and not from a missing program.
        draw.file.writer.Set(Reg::VgtShaderStagesEn, c.stages);
        for (const auto& [index, value] : c.registers) {
            draw.file.writer.Set(index, value);
        }
        testing::internal::CaptureStderr();
        const bool refreshed = draw.Refresh();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(refreshed) << c.name;
        EXPECT_FALSE(draw.selection.stage_pending) << c.name;
        // The fragment program is looked up before the stage layout is judged, so it is the one
        // lookup left when the layout is refused.
        EXPECT_EQ(draw.lookup.lookups, (std::vector<std::string>{"fs->0"})) << c.name;
        if (std::string{c.log}.empty()) {
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_NE(err.find(c.log), std::string::npos) << c.name << ": " << err;
        }
    }
}

TEST(PipelineKey, MissingAndPendingPrograms) {
    // A vertex stage without a program: no pipeline, nothing pending.
    ColourDepthDraw no_vs;
    no_vs.file.writer.UnbindProgram(HwStage::Vs);
    EXPECT_FALSE(no_vs.Refresh());
    EXPECT_FALSE(no_vs.selection.stage_pending);
    // Slot 3 is the vertex stage; its hash stays 0 because no program was found for it.
    EXPECT_EQ(no_vs.selection.key.stage_hash[3], 0u);

    // A fragment program not ready yet stops the draw before the other stages.
    ColourDepthDraw pending_fs;
    pending_fs.lookup.pending.insert(FsHash);
    EXPECT_FALSE(pending_fs.Refresh());
    // Pending tells the caller that the same draw can succeed later, which a missing program does
    // not.
    EXPECT_TRUE(pending_fs.selection.stage_pending);
    EXPECT_EQ(pending_fs.lookup.lookups, (std::vector<std::string>{"fs->0"}));

    ColourDepthDraw pending_vs;
    pending_vs.lookup.pending.insert(VsHash);
    EXPECT_FALSE(pending_vs.Refresh());
    EXPECT_TRUE(pending_vs.selection.stage_pending);
}

// Programs the guest's data makes unusable skip the draw or dispatch on the GPU thread, with one
// warning naming the program's address: a program without its binary info footer, and a vertex
// fetch of more attributes than a draw binds.
TEST(PipelineKey, ProgramsTheGuestLeftUnusableSkipTheDrawWithOneWarning) {
    // The first and the last match being at the same place proves that the line was printed once.
    const auto once = [](const std::string& log, const std::string& line) {
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << "more than once: " << line;
    };
    // The second argument leaves out the footer. The program keeps the hash of the usual vertex
    // program, so the footer is what differs.
    const GuestProgram bare{VsHash, false};
    ColourDepthDraw draw;
    draw.file.writer.BindProgram(HwStage::Vs, bare, 0x01000003, 0x10);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(draw.Refresh());
    EXPECT_FALSE(draw.selection.stage_pending) << "refused, not pending";
    EXPECT_TRUE(draw.selection.stage_refused);
    // A second draw of the same program is refused again but adds no second warning to the
    // captured text.
    EXPECT_FALSE(draw.Refresh());
    once(testing::internal::GetCapturedStderr(),
         fmt::format("Skipping draws of the shader at {:#x}: it has no binary info footer",
                     bare.Address()));

    ColourDepthDraw wide;
    Shader::Gcn::FetchShaderData fetch;
    // One more than the limit of 32. Removing a single attribute further down makes the same draw
    // pass, which pins the boundary from both sides.
    for (u8 i = 0; i < 33; ++i) {
        fetch.attributes.push_back({i, 0, 4, Shader::UserDataInline, 4, {}, 0, 0, 0});
    }
    wide.lookup.fetch[VsHash] = fetch;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(wide.Refresh()) << "dynamic vertex input";
    // The limit holds with and without dynamic vertex input, and both refusals together still
    // leave a single warning.
    wide.lookup.caps.vertex_input_dynamic_state = false;
    EXPECT_FALSE(wide.Refresh());
    EXPECT_FALSE(wide.selection.stage_pending);
    once(testing::internal::GetCapturedStderr(),
         fmt::format("Skipping draws of the vertex shader at {:#x}: it fetches 33 attributes, more "
                     "than 32",
                     wide.vs.Address()));
    fetch.attributes.pop_back();
    // The map holds its own copy of the fetch data, so the shortened list has to be stored again.
    wide.lookup.fetch[VsHash] = fetch;
    wide.lookup.caps.vertex_input_dynamic_state = true;
    EXPECT_TRUE(wide.Refresh()) << "32 attributes fit";

    FakeLookup lookup;
    // Dispatch words 0x0C and 0x0D hold the two halves of the program address. A compute program
    // without a footer is refused before any lookup.
    lookup.compute.words[0x0C] = bare.Lo();
    lookup.compute.words[0x0D] = bare.Hi();
    OwnedRegisters file;
    PipelineSelection selection;
    selection.regs = file.regs.get();
    Vulkan::ComputePipelineKey key = 0;
    EXPECT_FALSE(lookup.RefreshComputeKey(selection, key));
    EXPECT_TRUE(lookup.lookups.empty()) << "nothing is looked up for it";
}

// The vertex program fetches two attributes whose V#s are its user data 4 to 7 and 8 to 11, with
// dword 3 of each as given.
void FetchTwoInlineAttributes(ColourDepthDraw& draw, u32 first_dword3, u32 second_dword3) {
    Shader::Gcn::FetchShaderData fetch;
    // The numbers are the dwords where the two V#s start. Dword 3 of each, which holds the
    // formats, is therefore user data 4 + 3 = 7 and 8 + 3 = 11.
    for (const u8 dword : {4, 8}) {
        fetch.attributes.push_back({0, 0, 4, Shader::UserDataInline, dword, {}, 0, 0, 0});
    }
    draw.lookup.fetch[VsHash] = fetch;
    draw.file.writer.SetUserData(HwStage::Vs, 7, first_dword3);
    draw.file.writer.SetUserData(HwStage::Vs, 11, second_dword3);
}

TEST(PipelineKey, AttributeFormatsWithoutDynamicVertexInput) {
    ColourDepthDraw draw;
    // 32_32_32 float, then 8_8_8_8 uscaled, which the host reads as unsigned integers.
    FetchTwoInlineAttributes(draw, 13u << 15 | 7u << 12, 10u << 15 | 2u << 12);

    ASSERT_TRUE(draw.Refresh());
    EXPECT_EQ(NonZeroWords(draw.selection.key.attrib_format), "") << "dynamic vertex input";
    // The fetch data is still passed on with the selection, since the draw needs it to read the
    // formats itself.
    ASSERT_TRUE(draw.selection.fetch_shader.has_value());

    draw.lookup.caps.vertex_input_dynamic_state = false;
    ASSERT_TRUE(draw.Refresh());
    // The words are Vulkan format numbers: 0x6a is 106, R32G32B32_SFLOAT, and 0x29 is 41,
    // R8G8B8A8_UINT.
    EXPECT_EQ(NonZeroWords(draw.selection.key.attrib_format), "0=0000006a 4=00000029");
}

// Without dynamic vertex input the key holds each attribute's host format: a V# whose formats have
// none is the guest's data. The GPU thread refuses the stage with one warning, draw after draw; a
// preparation worker gives the draw up and leaves the warning to it. With dynamic vertex input the
// draw reads the formats itself.
TEST(PipelineKey, AnAttributeWithoutAHostFormatRefusesTheStage) {
    ColourDepthDraw draw;
    // 32_32_32 float, then 10_11_11 unorm.
    FetchTwoInlineAttributes(draw, 13u << 15 | 7u << 12, 6u << 15);
    draw.lookup.caps.vertex_input_dynamic_state = false;
    // Attributes are counted from 0, so the warning names the second one. The first has a valid
    // format and must not be blamed.
    const std::string line = fmt::format("Skipping draws of the vertex shader at {:#x}: attribute 1 "
                                         "has data format 6 and number format 0, which no host "
                                         "vertex format holds",
                                         draw.vs.Address());
    // The capture covers two draws and one worker preparation, so a repeated warning from any of
    // them would break the check for a single line.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(draw.Refresh());
    EXPECT_TRUE(draw.selection.stage_refused);
    EXPECT_FALSE(draw.selection.stage_pending) << "refused, not pending";
    EXPECT_FALSE(draw.Refresh());
    Vulkan::PrepareScratch scratch;
    PipelineSelection worker;
    worker.regs = draw.file.regs.get();
    // The scratch pointer is what marks this selection as a worker's. The refusal is then reported
    // through `not_ready` in place of a warning.
    worker.prepare_scratch = &scratch;
    EXPECT_FALSE(draw.lookup.RefreshGraphicsKey(worker));
    EXPECT_TRUE(scratch.not_ready);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "more than once: " << log;

    draw.lookup.caps.vertex_input_dynamic_state = true;
    EXPECT_TRUE(draw.Refresh());
    // A draw that succeeds clears the refusal left in the selection by the earlier ones.
    EXPECT_FALSE(draw.selection.stage_refused);
}

// A vertex program's guest buffer with an inline V#.
Shader::BufferResource InlineBuffer(u32 stride, u32 records, u32 type = 0) {
    // The size is stride times records, so 16 x 40 is 640 bytes; with stride 0 the record count is
    // the size in bytes.
    AmdGpu::Buffer sharp{};
    sharp.set_base_address(0x1000);
    sharp.set_stride(stride);
    sharp.set_num_records(records);
    sharp.set_type(type);
    Shader::BufferResource resource{};
    resource.inline_dwords = sharp.dword;
    return resource;
}

// Sets the object-motion position buffer's address for as long as it lives.
struct MotionBuffers {
    explicit MotionBuffers(u64 address) {
        Shader::MotionVectors::positions_address = address;
    }
    // The position address and the settings are global, so the destructor puts them back even when
    // an ASSERT leaves the test early. Later cases then start from upscaler 1 and title mode off.
    ~MotionBuffers() {
        Shader::MotionVectors::positions_address = 0;
        OrvexSettings::Get().upscaler = 1;
        OrvexSettings::Get().is_brasmere = false;
    }
};

// ColourDepthDraw rendering several targets (five by default), the shape of a scene pass that may
// write motion.
struct SceneDraw : ColourDepthDraw {
    explicit SceneDraw(u32 targets = 5) {
        // Starts at 1 because the base constructor has already bound target 0.
        for (u32 i = 1; i < targets; ++i) {
            BindTarget(file.writer, i);
        }
        // Five targets of four bits each. With fewer targets the export mask below does the
        // limiting: four targets give (1 << 4) - 1 = 0xF.
        file.writer.Set(Reg::CbTargetMask, 0xFFFFF);
        lookup.Program(FsHash, HwStage::Fs, SwStage::Fragment).rt_export_mask =
            static_cast<u8>((1u << targets) - 1);
    }
};

TEST(PipelineKey, ObjectMotionChoice) {
    struct Case {
        const char* name;
        // An address of 0 stands for a position buffer that does not exist yet, which rules motion
        // out even when `all` is set.
        u64 positions;
        bool all;
        std::vector<Shader::BufferResource> buffers;
        int upscaler;
        bool bind_target7;
        bool motion;
        u32 targets = 5;
        bool is_brasmere = false;
    } cases[] = {
        {"forced for a candidate without a camera buffer", 0x1000, true, {}, 1, false, true},
        {"a 640-byte camera buffer", 0x1000, false, {InlineBuffer(16, 40)}, 1, false, true},
        {"the generic 864-byte block", 0x1000, false, {InlineBuffer(16, 54)}, 1, false, false},
        {"host buffers are not looked at", 0x1000, false,
         {[] {
             // The V# is the same one that qualifies as a camera buffer above, so the buffer type
             // alone makes the difference.
             Shader::BufferResource host = InlineBuffer(16, 40);
             host.buffer_type = Shader::BufferType::FaultBuffer;
             return host;
         }()},
         1, false, false},
        {"no position buffer yet", 0, true, {}, 1, false, false},
        {"no upscaler", 0x1000, true, {}, 0, false, false},
        {"target 7 taken", 0x1000, true, {}, 1, true, false},
        {"four targets", 0x1000, true, {}, 1, false, false, 4},
        {"title mode with the title's camera block", 0x1000, false, {InlineBuffer(16, 246)}, 1,
         false, true, 3, true},
        {"title mode with five targets", 0x1000, true, {}, 1, false, false, 5, true},
    };
    for (const Case& c : cases) {
        // Made inside the loop so that its destructor resets the global settings after every case.
        const MotionBuffers motion{c.positions};
        OrvexSettings::Get().upscaler = c.upscaler;
        OrvexSettings::Get().is_brasmere = c.is_brasmere;
        SceneDraw draw{c.targets};
        draw.lookup.motion_switches.all = c.all;
        // Creates the vertex record before the first refresh, so its buffers are there when the
        // choice is made.
        Shader::Info& vs = draw.lookup.Program(VsHash, HwStage::Vs, SwStage::Vertex);
        for (const Shader::BufferResource& buffer : c.buffers) {
            vs.buffers.push_back(buffer);
        }
        if (c.bind_target7) {
            // The target mask covers targets 0 to 4 only and the program does not write target 7.
            // Having it bound is already enough to rule motion out.
            BindTarget(draw.file.writer, 7);
        }
        ASSERT_TRUE(draw.Refresh()) << c.name;
        const Vulkan::GraphicsPipelineKey& key = draw.selection.key;
        EXPECT_EQ(draw.selection.object_motion, c.motion) << c.name;
        // Depends on the upscaler alone, so it is also set for draws that cannot write motion.
        EXPECT_EQ(draw.selection.motion_wanted, c.upscaler != 0) << c.name;
        EXPECT_EQ(draw.selection.runtime_info[0].hw_info.fs.object_motion, c.motion) << c.name;
        EXPECT_EQ(draw.selection.runtime_info[3].hw_info.vs.object_motion, c.motion) << c.name;
        if (c.motion) {
            // The stages were looked up again for the motion output; target 7 is the 32_32_32_32
            // float motion target.
            EXPECT_EQ(draw.lookup.lookups,
                      (std::vector<std::string>{"fs->0", "vs->3", "fs->0", "vs->3"}));
            EXPECT_EQ(key.motion_output, 1u);
            EXPECT_EQ(key.target_count, 8u);
            // Bit 7 is the motion target beside the draw's own: 0x80 | 0x1F = 0x9F with five
            // targets and 0x87 with three.
            EXPECT_EQ(key.target_mask, 0x80u | ((1u << c.targets) - 1));
            // Target 7 sits at 184 + 7 x 8 = 240. Its format word 0x1ce is data format 14 with
            // number format 7 from bit 6 on.
            EXPECT_EQ(NonZeroWords(&key.targets[7], 8, 240), "240=000001ce 244=07060504");
            EXPECT_EQ(key.write_mask[7], 0xFu);
            EXPECT_EQ(key.target_samples[7], 1);
        } else {
            EXPECT_EQ(key.motion_output, 0u) << c.name;
            EXPECT_EQ(key.target_mask & 0x80, 0u) << c.name;
        }
    }
}

TEST(PipelineKey, MotionSelectionLogLinesOncePerChoice) {
    const MotionBuffers motion{0x1000};
    SceneDraw draw;
    draw.lookup.motion_switches.select_log = true;
    Shader::Info& vs = draw.lookup.Program(VsHash, HwStage::Vs, SwStage::Vertex);
    vs.buffers.push_back(InlineBuffer(16, 40));
    vs.buffers.push_back(InlineBuffer(0, 100));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(draw.Refresh());
    // Nothing has changed since the first refresh, so no line is printed for this one.
    ASSERT_TRUE(draw.Refresh());
    // A longer buffer list counts as a new choice and is logged again. The 864-byte buffer does
    // not qualify, but the 640-byte one still keeps motion on.
    vs.buffers.push_back(InlineBuffer(16, 54));
    ASSERT_TRUE(draw.Refresh());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Motion select: vs 0000000000000020 ON , buffers (size/stride): 640/16 100/0\n"
              "Motion select: vs 0000000000000020 ON , buffers (size/stride): 640/16 100/0 "
              "864/16\n");
}

TEST(PipelineKey, MotionCameraBuffers) {
    struct Case {
        u32 stride;
        u32 records;
        bool is_brasmere;
        // Outside title mode 96 bytes (16 x 6), 640 bytes and 16384 bytes (16 x 1024) pass, while
        // 80, 112, 864 and 16400 bytes do not. In title mode 3936 bytes pass with either stride,
        // and 640 bytes no longer do.
        bool qualifies;
    } cases[] = {
        {0, 3936, true, true},   {16, 246, true, true},  {16, 40, true, false},
        {16, 40, false, true},   {16, 54, false, false}, {16, 6, false, true},
        {16, 7, false, false},   {16, 1024, false, true}, {16, 1025, false, false},
        {32, 40, false, false},  {16, 5, false, false},
    };
    for (const Case& c : cases) {
        AmdGpu::Buffer sharp{};
        sharp.set_stride(c.stride);
        sharp.set_num_records(c.records);
        EXPECT_EQ(Vulkan::IsMotionCameraBuffer(sharp, c.is_brasmere), c.qualifies)
            << c.stride << " x " << c.records << (c.is_brasmere ? " in title mode" : "");
    }
}

TEST(PipelineKey, OutputMapsFromTheVertexOutputControl) {
    struct Case {
        u32 vs_out_cntl;
        // Bits 21, 22 and 23 each enable one map. A component bit such as 16 without its enable
        // bit produces none.
        u32 count;
        // Each byte is the output code of one component, lowest first. Clip planes 0 to 3 go into
        // the second map and 4 to 7 into the third, with codes rising from 0x0f: plane 3 is 0x12
        // in the last byte of map 1, and plane 4 is 0x13 in the first byte of map 2.
        std::string maps; // NonZeroWords of the three maps
    } cases[] = {
        {0, 0, ""},
        {1u << 16, 0, ""},
        {1u << 21 | 1u << 16 | 1u << 17 | 1u << 20 | 1u << 19, 1, "0=06030201"},
        {1u << 21 | 1u << 25 | 1u << 18, 1, "0=00050400"},
        {1u << 22 | 0x1 | 1u << 9, 1, "0=0000080f"},
        {1u << 23 | 1u << 7 | 1u << 12, 1, "0=1600000b"},
        {1u << 21 | 1u << 22 | 1u << 23 | 1u << 3 | 1u << 4, 3, "4=12000000 8=00000013"},
    };
    for (const Case& c : cases) {
        // Zeroed first, because components without an output are expected to read as 0.
        Shader::OutputMaps maps{};
        EXPECT_EQ(Vulkan::MapOutputs(maps, c.vs_out_cntl), c.count) << std::hex << c.vs_out_cntl;
        EXPECT_EQ(NonZeroWords(maps), c.maps) << std::hex << c.vs_out_cntl;
    }
}

TEST(PipelineKey, WriteMasksInHostComponentOrder) {
    using S = AmdGpu::CompSwizzle;
    struct Case {
        u32 channels;
        AmdGpu::CompMapping swizzle;
        // Guest channel n moves to the component named at position n of the swizzle. With blue
        // first, channel bit 0 becomes bit 2: 0001 turns into 0100. Where the swizzle names zero
        // or one, the channel keeps its own place, so 0011 stays 0011 in the fifth case.
        u32 mask;
    } cases[] = {
        {0xF, AmdGpu::CompMapping::Identity(), 0xF},
        {0b0101, {S::Blue, S::Green, S::Red, S::Alpha}, 0b0101},
        {0b0001, {S::Blue, S::Green, S::Red, S::Alpha}, 0b0100},
        {0b1000, {S::Alpha, S::Blue, S::Green, S::Red}, 0b0001},
        {0b0011, {S::Red, S::Zero, S::Zero, S::Zero}, 0b0011},
        {0b0010, {S::Green, S::One, S::Zero, S::Zero}, 0b0010},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::TargetWriteMask(c.channels, c.swizzle), c.mask)
            << c.channels << " " << std::hex << c.swizzle.ToU32();
    }
}

TEST(PipelineKey, FragmentInputsBeyondTheRecordAreClamped) {
    ColourDepthDraw draw;
    // The 32 input-control registers are all there are; the count can still name 63.
    for (u32 i = 0; i < 32; ++i) {
        // Gives each input its own parameter index, so the last one can be recognised as 31.
        draw.file.writer.Set(Reg::SpiPsInputCntl0 + i, i);
    }
    draw.file.writer.Set(Reg::SpiPsInControl, 63);
    ASSERT_TRUE(draw.Refresh());
    const Shader::HwFragmentRuntimeInfo& fs = draw.selection.runtime_info[0].hw_info.fs;
    EXPECT_EQ(fs.num_inputs, 32u);
    EXPECT_EQ(fs.inputs[31].param_index, 31);
    // The bytes behind the inputs are the colour targets, untouched by the inputs.
    EXPECT_EQ(NonZeroWords(&fs.color_buffers, 64, 204), "204=0001200a 208=07060504");
}

TEST(PipelineKey, ComputeKeyAndRuntime) {
    FakeLookup lookup;
    const GuestProgram program{0x30};
    auto& words = lookup.compute.words;
    words[0x0C] = program.Lo();
    words[0x0D] = program.Hi();
    // Compute multiplies by four without adding any: 2 x 4 = 8 vector registers, where a graphics
    // stage would have 12.
    words[0x12] = 0x2;
    // The user register count 2 sits above bit 0, bits 7 and 9 ask for group ids X and Z, and 3
    // from bit 15 on counts blocks of 512 bytes: 3 x 512 = 1536.
    words[0x13] = 0x4 | 1u << 7 | 1u << 9 | 3u << 15;
    words[0x07] = 64;
    words[0x08] = 2;
    // Only the low half is the thread count, so this reads as 1.
    words[0x09] = 0x10001;
    // User data starts at word 0x40, so this becomes the program's `user_data[0]`.
    words[0x40] = 0xAB;
    OwnedRegisters file;
    PipelineSelection selection;
    selection.regs = file.regs.get();
    Vulkan::ComputePipelineKey key = 0;
    ASSERT_TRUE(lookup.RefreshComputeKey(selection, key));
    EXPECT_EQ(key, 0x9E3A798Cu);
    EXPECT_EQ(lookup.lookups, (std::vector<std::string>{"cs->5"}));
    // The compute record goes into slot 0, although its runtime information uses slot 5, the
    // logical compute stage.
    EXPECT_EQ(selection.infos[0], &lookup.programs.at(0x30));
    EXPECT_EQ(lookup.programs.at(0x30).user_data[0], 0xABu);
    // Two user registers, 8 vector registers (no +4 for compute), 1536 bytes of shared memory,
    // 64 x 2 x 1 threads, group ids X and Z.
    EXPECT_EQ(NonZeroWords(selection.runtime_info[5]),
              "0=00000005 4=00000006 24=00000002 32=00000008 64=00000600 68=00000040 "
              "72=00000002 76=00000001 80=00010001");

    lookup.pending.insert(0x30);
    EXPECT_FALSE(lookup.RefreshComputeKey(selection, key));
    // The record found by the earlier call must be gone, or a dispatch could use it for a program
    // that is not ready.
    EXPECT_EQ(selection.infos[0], nullptr);
    words[0x0C] = words[0x0D] = 0;
    EXPECT_FALSE(lookup.RefreshComputeKey(selection, key)) << "no compute program";
}

} // namespace
