// Shader-stage builders: a stage's register record as SetShReg and SetContextReg packets, closed by
// a Nop up to the builder's fixed length. The Update forms write the same shader registers but put
// every context value into a Nop of the same length, which reaches no register.
#include <initializer_list>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/embedded_shaders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_builder.h"

namespace Libraries::GnmDriver {

namespace {

// Result of an embedded builder asked for a program it does not have.
constexpr s32 UnknownShaderId = static_cast<s32>(0x8EEE00FF);

// Register offsets within the shader-register block.
constexpr u32 ComputePgmLo = 0x20C;
constexpr u32 ComputePgmRsrc1 = 0x212;
constexpr u32 ComputeNumThreadX = 0x207;
constexpr u32 PsPgmLo = 0x8;
constexpr u32 PsPgmRsrc1 = 0xA;
constexpr u32 VsPgmLo = 0x48;
constexpr u32 VsPgmRsrc1 = 0x4A;
constexpr u32 GsPgmLo = 0x88;
constexpr u32 GsPgmRsrc1 = 0x8A;
constexpr u32 EsPgmLo = 0xC8;
constexpr u32 EsPgmRsrc1 = 0xCA;
constexpr u32 HsPgmLo = 0x108;
constexpr u32 HsPgmRsrc1 = 0x10A;
constexpr u32 LsPgmLo = 0x148;
constexpr u32 LsPgmRsrc1 = 0x14A;
constexpr u32 LsPgmRsrc2 = 0x14B;

// Register offsets within the context-register block.
constexpr u32 CbShaderMask = 0x8F;
constexpr u32 SpiVsOutConfig = 0x1B1;
constexpr u32 SpiPsInputEna = 0x1B3;
constexpr u32 SpiPsInControl = 0x1B6;
constexpr u32 SpiBarycCntl = 0x1B8;
constexpr u32 SpiShaderPosFormat = 0x1C3;
constexpr u32 SpiShaderZFormat = 0x1C4;
constexpr u32 DbShaderControl = 0x203;
constexpr u32 PaClVsOutCntl = 0x207;
constexpr u32 VgtHosMaxTessLevel = 0x286;
constexpr u32 VgtGsOutPrimType = 0x29B;
constexpr u32 VgtLsHsConfig = 0x2D6;
constexpr u32 VgtTfParam = 0x2DB;
constexpr u32 VgtGsInstanceCnt = 0x2E4;
constexpr u32 VgtStrmoutConfig = 0x2E5;

// Builder lengths in dwords.
constexpr u32 CsShaderSize = 25;
constexpr u32 PsShaderSize = 40;
constexpr u32 VsShaderSize = 29;
constexpr u32 EsShaderSize = 20;
constexpr u32 GsShaderSize = 29;
constexpr u32 HsShaderSize = 30;
constexpr u32 LsShaderSize = 23;

// RSRC1 fields a modifier may set: the scalar register count (bits 6 to 9), and for the vertex,
// export and local stages also bits 24 and 25.
constexpr u32 ComputeModifierBits = 0x000003C0;
constexpr u32 StageModifierBits = 0x030003C0;
constexpr u32 StageModifierHighBits = 0x03000000;

// The record checks' messages differ in wording between the compute and the other builders.
struct RecordMessages {
    const char* null_record;
    const char* modifier;
    const char* address;
};
constexpr RecordMessages compute_messages{"Null pointer in shader registers.",
                                          "Invalid modifier mask.", "Invalid shader address."};
constexpr RecordMessages stage_messages{"Null pointer passed as argument", "Invalid modifier mask",
                                        "Invalid shader address"};
constexpr const char* pixel_address_message = "Invalid shader address.";

// What a stage builder checks: its minimum size, the RSRC1 bits its modifier may set, and the
// messages it refuses a record with.
struct StageChecks {
    u32 minimum_size;
    u32 modifier_bits;
    const RecordMessages* messages;
};
constexpr StageChecks cs_checks{CsShaderSize, 0, &compute_messages};
constexpr StageChecks cs_modifier_checks{CsShaderSize, ComputeModifierBits, &compute_messages};
constexpr StageChecks vs_checks{VsShaderSize, StageModifierBits, &stage_messages};
constexpr StageChecks es_checks{EsShaderSize, StageModifierBits, &stage_messages};
constexpr StageChecks ls_checks{LsShaderSize, StageModifierBits, &stage_messages};
constexpr StageChecks gs_checks{GsShaderSize, 0, &stage_messages};
constexpr StageChecks hs_checks{HsShaderSize, 0, &stage_messages};

// A refused record's message, at Error in the name of the builder that refused it.
void LogRefusal(const char* builder, const char* message) {
    if (Common::Log::ShouldLog(Common::Log::Level::err)) {
        Common::Log::Write("Lib.GnmDriver", Common::Log::Level::err, __FILE__, __LINE__, builder,
                           message);
    }
}

// Whether `builder` may write: a null buffer or a short reservation is refused silently, then the
// first failing record check is logged. Element 1 holds the program address bits from 40 up, which
// must be 0.
bool Accepts(const char* builder, const StageChecks& checks, const u32* cmdbuf, u32 size,
             const u32* regs, u32 modifier = 0) {
    if (cmdbuf == nullptr || size < checks.minimum_size) {
        return false;
    }
    const char* error = nullptr;
    if (regs == nullptr) {
        error = checks.messages->null_record;
    } else if ((modifier & ~checks.modifier_bits) != 0) {
        error = checks.messages->modifier;
    } else if (regs[1] != 0) {
        error = checks.messages->address;
    }
    if (error != nullptr) {
        LogRefusal(builder, error);
        return false;
    }
    return true;
}

// The pixel builders take a null record: it unbinds the pixel shader.
bool AcceptsPixel(const char* builder, const u32* cmdbuf, u32 size, const u32* regs) {
    if (cmdbuf == nullptr || size < PsShaderSize) {
        return false;
    }
    if (regs != nullptr && regs[1] != 0) {
        LogRefusal(builder, pixel_address_message);
        return false;
    }
    return true;
}

// RSRC1 with the fields in `replaced` taken from a non-zero modifier.
constexpr u32 ModifiedRsrc1(u32 rsrc1, u32 modifier, u32 replaced) {
    return modifier == 0 ? rsrc1 : (rsrc1 & ~replaced) | modifier;
}

// Where a builder's context-register values go.
enum class ContextWrites { Registers, Wrapped };

// Writes a stage's packets from dword 0 on, then closes with a Nop up to the builder's length.
class StagePackets {
public:
    StagePackets(u32* cmdbuf, ContextWrites context_writes)
        : start{cmdbuf}, at{cmdbuf}, context_writes{context_writes} {}

    void Sh(u32 offset, std::initializer_list<u32> values) {
        at = Pm4::SetShReg(at, offset, values);
    }
    void Ctx(u32 offset, std::initializer_list<u32> values) {
        at = context_writes == ContextWrites::Registers
                 ? Pm4::SetContextReg(at, offset, values)
                 : Pm4::WrappedContextReg(at, offset, values);
    }
    // A context write that reaches its register in the Update forms too.
    void RealCtx(u32 offset, std::initializer_list<u32> values) {
        at = Pm4::SetContextReg(at, offset, values);
    }
    s32 Close(u32 length) {
        Pm4::Nop(at, length - static_cast<u32>(at - start));
        return 0;
    }

private:
    u32* start;
    u32* at;
    ContextWrites context_writes;
};

s32 WriteCsShader(u32* cmdbuf, const u32* regs, u32 rsrc1) {
    StagePackets out{cmdbuf, ContextWrites::Registers};
    out.Sh(ComputePgmLo, {regs[0], 0});
    out.Sh(ComputePgmRsrc1, {rsrc1, regs[3]});
    out.Sh(ComputeNumThreadX, {regs[4], regs[5], regs[6]});
    return out.Close(CsShaderSize);
}

// `pgm_hi` is 0 for game records; the embedded records carry their own.
s32 WritePsShader(u32* cmdbuf, const u32* regs, u32 pgm_hi, ContextWrites context_writes) {
    StagePackets out{cmdbuf, context_writes};
    out.Sh(PsPgmLo, {regs[0], pgm_hi});
    out.Sh(PsPgmRsrc1, {regs[2], regs[3]});
    out.Ctx(SpiShaderZFormat, {regs[4], regs[5]});
    out.Ctx(SpiPsInputEna, {regs[6], regs[7]});
    out.Ctx(SpiPsInControl, {regs[8]});
    out.Ctx(SpiBarycCntl, {regs[9]});
    out.Ctx(DbShaderControl, {regs[10]});
    out.Ctx(CbShaderMask, {regs[11]});
    return out.Close(PsShaderSize);
}

// No pixel shader: the program address and the depth-shader control cleared; the later forms also
// enable all four channels of colour target 0.
s32 WriteNullPsShader(u32* cmdbuf, ContextWrites context_writes, bool set_shader_mask) {
    StagePackets out{cmdbuf, context_writes};
    out.Sh(PsPgmLo, {0, 0});
    out.Ctx(DbShaderControl, {0});
    if (set_shader_mask) {
        out.RealCtx(CbShaderMask, {0xF});
    }
    return out.Close(PsShaderSize);
}

s32 PsShader(u32* cmdbuf, const u32* regs, ContextWrites context_writes, bool set_shader_mask) {
    if (regs == nullptr) {
        return WriteNullPsShader(cmdbuf, context_writes, set_shader_mask);
    }
    return WritePsShader(cmdbuf, regs, 0, context_writes);
}

s32 WriteVsShader(u32* cmdbuf, const u32* regs, u32 pgm_hi, u32 rsrc1,
                  ContextWrites context_writes) {
    StagePackets out{cmdbuf, context_writes};
    out.Sh(VsPgmLo, {regs[0], pgm_hi});
    out.Sh(VsPgmRsrc1, {rsrc1, regs[3]});
    out.Ctx(PaClVsOutCntl, {regs[6]});
    out.Ctx(SpiVsOutConfig, {regs[4]});
    out.Ctx(SpiShaderPosFormat, {regs[5]});
    return out.Close(VsShaderSize);
}

s32 WriteGsShader(u32* cmdbuf, const u32* regs, ContextWrites context_writes) {
    StagePackets out{cmdbuf, context_writes};
    out.Sh(GsPgmLo, {regs[0], 0});
    out.Sh(GsPgmRsrc1, {regs[2], regs[3]});
    out.Ctx(VgtStrmoutConfig, {regs[4]});
    out.Ctx(VgtGsOutPrimType, {regs[5]});
    out.Ctx(VgtGsInstanceCnt, {regs[6]});
    return out.Close(GsShaderSize);
}

s32 WriteHsShader(u32* cmdbuf, const u32* regs, u32 ls_hs_config, ContextWrites context_writes) {
    StagePackets out{cmdbuf, context_writes};
    out.Sh(HsPgmLo, {regs[0], 0});
    out.Sh(HsPgmRsrc1, {regs[2], regs[3]});
    out.Ctx(VgtHosMaxTessLevel, {regs[5], regs[6]});
    out.Ctx(VgtTfParam, {regs[4]});
    out.Ctx(VgtLsHsConfig, {ls_hs_config});
    return out.Close(HsShaderSize);
}

} // namespace

s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, cs_checks, cmdbuf, size, cs_regs)) {
        return -1;
    }
    return WriteCsShader(cmdbuf, cs_regs, cs_regs[2]);
}

s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs, u32 modifier) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, cs_modifier_checks, cmdbuf, size, cs_regs, modifier)) {
        return -1;
    }
    return WriteCsShader(cmdbuf, cs_regs, ModifiedRsrc1(cs_regs[2], modifier, ComputeModifierBits));
}

s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!AcceptsPixel(__func__, cmdbuf, size, ps_regs)) {
        return -1;
    }
    return PsShader(cmdbuf, ps_regs, ContextWrites::Registers, false);
}

s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!AcceptsPixel(__func__, cmdbuf, size, ps_regs)) {
        return -1;
    }
    return PsShader(cmdbuf, ps_regs, ContextWrites::Registers, true);
}

s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!AcceptsPixel(__func__, cmdbuf, size, ps_regs)) {
        return -1;
    }
    return PsShader(cmdbuf, ps_regs, ContextWrites::Wrapped, false);
}

s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!AcceptsPixel(__func__, cmdbuf, size, ps_regs)) {
        return -1;
    }
    return PsShader(cmdbuf, ps_regs, ContextWrites::Wrapped, true);
}

s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, vs_checks, cmdbuf, size, vs_regs, modifier)) {
        return -1;
    }
    return WriteVsShader(cmdbuf, vs_regs, 0, ModifiedRsrc1(vs_regs[2], modifier, StageModifierBits),
                         ContextWrites::Registers);
}

s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, vs_checks, cmdbuf, size, vs_regs, modifier)) {
        return -1;
    }
    return WriteVsShader(cmdbuf, vs_regs, 0, ModifiedRsrc1(vs_regs[2], modifier, StageModifierBits),
                         ContextWrites::Wrapped);
}

s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 modifier) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, es_checks, cmdbuf, size, es_regs, modifier)) {
        return -1;
    }
    StagePackets out{cmdbuf, ContextWrites::Registers};
    out.Sh(EsPgmLo, {es_regs[0], 0});
    out.Sh(EsPgmRsrc1, {ModifiedRsrc1(es_regs[2], modifier, StageModifierBits), es_regs[3]});
    return out.Close(EsShaderSize);
}

// A modifier of only a register count leaves RSRC1 bits 24 and 25 as the record has them.
s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 modifier) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, ls_checks, cmdbuf, size, ls_regs, modifier)) {
        return -1;
    }
    const u32 replaced =
        (modifier & StageModifierHighBits) != 0 ? StageModifierBits : ComputeModifierBits;
    StagePackets out{cmdbuf, ContextWrites::Registers};
    out.Sh(LsPgmLo, {ls_regs[0], 0});
    out.Sh(LsPgmRsrc2, {ls_regs[3]});
    out.Sh(LsPgmRsrc1, {ModifiedRsrc1(ls_regs[2], modifier, replaced), ls_regs[3]});
    return out.Close(LsShaderSize);
}

s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, gs_checks, cmdbuf, size, gs_regs)) {
        return -1;
    }
    return WriteGsShader(cmdbuf, gs_regs, ContextWrites::Registers);
}

s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, gs_checks, cmdbuf, size, gs_regs)) {
        return -1;
    }
    return WriteGsShader(cmdbuf, gs_regs, ContextWrites::Wrapped);
}

s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, hs_checks, cmdbuf, size, hs_regs)) {
        return -1;
    }
    return WriteHsShader(cmdbuf, hs_regs, ls_hs_config, ContextWrites::Registers);
}

s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!Accepts(__func__, hs_checks, cmdbuf, size, hs_regs)) {
        return -1;
    }
    return WriteHsShader(cmdbuf, hs_regs, ls_hs_config, ContextWrites::Wrapped);
}

s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 /*size*/, u32 shader_id, u32 /*modifier*/) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (shader_id >= 2) {
        LOG_ERROR("Lib.GnmDriver", "Unknown shader id {}", shader_id);
        return UnknownShaderId;
    }
    const std::array<u32, 12>& regs = EmbeddedShaders().ps[shader_id];
    return WritePsShader(cmdbuf, regs.data(), regs[1], ContextWrites::Registers);
}

s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 /*size*/, u32 shader_id, u32 /*modifier*/) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (shader_id != 0) {
        LOG_ERROR("Lib.GnmDriver", "Unknown shader id {}", shader_id);
        return UnknownShaderId;
    }
    const std::array<u32, 7>& regs = EmbeddedShaders().vs;
    return WriteVsShader(cmdbuf, regs.data(), regs[1], regs[2], ContextWrites::Registers);
}

} // namespace Libraries::GnmDriver
