// The GCN-to-IR translator: one object per shader, filling one IR block per graph block. Handlers
// are named after the instruction they translate and read and write operands only through the
// readers and writers below, which turn operand kinds, constants and modifiers into IR values in
// one place.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/stage.h"

namespace Shader {
struct Info;
struct RuntimeInfo;
struct Profile;
} // namespace Shader

namespace Shader::Gcn {

// The comparison of a compare handler.
enum class ConditionOp : u32 {
    F = 0,
    EQ = 1,
    LG = 2,
    GT = 3,
    GE = 4,
    LT = 5,
    LE = 6,
    TRU = 7,
    U = 8, // unordered: either source is NaN
    O = 9, // ordered: neither is
};

// The operation of a shared-memory, buffer or image atomic.
enum class AtomicOp : u32 {
    SWAP = 0,
    CMPSWAP = 1,
    ADD = 2,
    SUB = 3,
    SMIN = 4,
    UMIN = 5,
    SMAX = 6,
    UMAX = 7,
    AND = 8,
    OR = 9,
    XOR = 10,
    INC = 11,
    DEC = 12,
    FCMPSWAP = 13,
    FMIN = 14,
    FMAX = 15,
};

// Which part of a logical operation is inverted.
enum class NegateMode : u32 {
    None = 0,
    Src1 = 1,   // the second operand (the N2 forms)
    Result = 2, // the result (NAND, NOR, XNOR)
};

// A bitwise operation of the emitter, for the logical handlers.
using LogicalOp = IR::U32U64 (IR::IREmitter::*)(const IR::U32U64&, const IR::U32U64&);

// The scalar register that holds the user-data register at `sh_offset` (an SH register offset of
// the stage), or 0xFF for offset 0. An offset 16 or more registers past the stage's user data stops.
u32 UdRegFromShOffset(u16 sh_offset, HwStage stage);

// `count` (2 to 4) consecutive registers from `first` as one vector, read in register order (a
// descriptor, an address, a pair of data registers).
IR::Value ScalarRegisterGroup(IR::IREmitter& ir, u32 first, u32 count);
IR::Value VectorRegisterGroup(IR::IREmitter& ir, u32 first, u32 count, bool as_float = false);
// A register pair as one 64-bit value, the low register first.
IR::U64 VectorRegisterPair(IR::IREmitter& ir, u32 first);

// The image sample or gather of a MIMG instruction: the T# from scalar register `tsharp_reg`, the
// S# from `sampler_reg`, the address registers from vector register `addr_reg` packed in their
// instruction order; `pc` is the byte offset past the instruction. Four components, or one for a
// compare sample.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, u32 tsharp_reg, u32 sampler_reg,
                          u32 addr_reg, bool gather, u32 pc);

// The number format that unpacks a compressed (two 16-bit halves) export register.
AmdGpu::NumberFormat NumberFormatCompressed(AmdGpu::ShaderExportFormat format);
// The enable bits of an uncompressed export that its format keeps.
u8 MaskFromExportFormat(u8 mask, AmdGpu::ShaderExportFormat format);

// The fields of a float the division steps test.
struct FloatFields;

class Translator {
public:
    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

    // Puts in front of the entry block what the hardware loads before the first instruction.
    void EmitPrologue(IR::Block* first_block);
    // Translates one graph block into `block`; `start_pc` is its byte offset, `cond` its end condition.
    // `masked_lanes` (empty, or one entry an instruction) says where lanes whose EXEC bit is clear
    // may run an instruction, so that the lane reads that depend on EXEC read it.
    void Translate(IR::Block* block, u32 start_pc, IR::Condition cond,
                   std::span<const GcnInst> inst_list, std::span<const u8> masked_lanes = {});
    void TranslateInstruction(const GcnInst& inst);
    // Logs an instruction without a translation and marks the translation failed.
    void LogMissingOpcode(const GcnInst& inst);
    // The instructions without a translation, each with its offset, in the order met.
    const std::vector<std::string>& Untranslated() const {
        return untranslated;
    }

    // Instruction families, by category.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    void EmitVectorAlu(const GcnInst& inst);
    void EmitVectorMemory(const GcnInst& inst);
    void EmitFlowControl(const GcnInst& inst);
    void EmitDataShare(const GcnInst& inst);
    void EmitVectorInterpolation(const GcnInst& inst);
    void EmitExport(const GcnInst& inst);

    // Scalar ALU
    void EmitSOPC(const GcnInst& inst);
    void EmitSOPK(const GcnInst& inst);
    void S_ADD_U32(const GcnInst& inst);
    void S_SUB_U32(const GcnInst& inst);
    void S_ADD_I32(const GcnInst& inst);
    void S_SUB_I32(const GcnInst& inst);
    void S_ADDC_U32(const GcnInst& inst);
    void S_SUBB_U32(const GcnInst& inst);
    void S_MIN_U32(bool is_signed, const GcnInst& inst);
    void S_MAX_U32(bool is_signed, const GcnInst& inst);
    void S_CSELECT_B32(const GcnInst& inst);
    void S_CSELECT_B64(const GcnInst& inst);
    void S_AND_B32(NegateMode negate, const GcnInst& inst);
    void S_AND_B64(NegateMode negate, const GcnInst& inst);
    void S_OR_B32(const GcnInst& inst);
    void S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_XOR_B32(const GcnInst& inst);
    void S_NOT_B32(const GcnInst& inst);
    void S_NOT_B64(const GcnInst& inst);
    void S_LSHL_B32(const GcnInst& inst);
    void S_LSHL_B64(const GcnInst& inst);
    void S_LSHR_B32(const GcnInst& inst);
    void S_ASHR_I32(const GcnInst& inst);
    void S_ASHR_I64(const GcnInst& inst);
    void S_BFM_B32(const GcnInst& inst);
    void S_MUL_I32(const GcnInst& inst);
    void S_BFE(bool is_signed, const GcnInst& inst);
    void S_ABSDIFF_I32(const GcnInst& inst);
    void S_MOV(const GcnInst& inst);
    void S_MOV_B64(const GcnInst& inst);
    void S_BREV_B32(const GcnInst& inst);
    void S_BCNT1_I32_B32(const GcnInst& inst);
    void S_BCNT1_I32_B64(const GcnInst& inst);
    void S_FF1_I32_B32(const GcnInst& inst);
    void S_FF1_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32_B32(const GcnInst& inst);
    void S_FLBIT_I32_B64(const GcnInst& inst);
    void S_BITSET_B32(u32 value, const GcnInst& inst);
    void S_BITSET_B64(u32 value, const GcnInst& inst);
    void S_SAVEEXEC_B64(NegateMode negate, LogicalOp op, const GcnInst& inst);
    void S_LOGICAL_B32(NegateMode negate, LogicalOp op, const GcnInst& inst);
    void S_LSHR_B64(const GcnInst& inst);
    void S_BFM_B64(const GcnInst& inst);
    void S_BFE_B64(bool is_signed, const GcnInst& inst);
    void S_CMOV_B32(const GcnInst& inst);
    void S_CMOV_B64(const GcnInst& inst);
    void S_BCNT0_I32(const GcnInst& inst);
    void S_FF0_I32(const GcnInst& inst);
    void S_FLBIT_I32(const GcnInst& inst);
    void S_SEXT_I32(u32 bits, const GcnInst& inst);
    IR::U32U64 ScalarSource(const GcnInst& inst);
    void S_ABS_I32(const GcnInst& inst);
    void S_BITCMP(u32 value, u32 width, const GcnInst& inst);
    void S_ADDK_I32(const GcnInst& inst);
    void S_WQM(const GcnInst& inst);
    void S_QUADMASK(const GcnInst& inst);
    void S_MOVRELS(const GcnInst& inst);
    void S_MOVRELD(const GcnInst& inst);
    IR::U32U64 QuadBits(const IR::U32U64& mask);
    IR::U32U64 WideConstant(const IR::U32U64& like, u64 value);
    void SetScalarResult(const GcnInst& inst, const IR::U32U64& result);
    u32 RelativeScalarBase(const GcnInst& inst, const InstOperand& operand);

    // Program flow
    void S_GETPC_B64(const GcnInst& inst);
    void S_SENDMSG(const GcnInst& inst);

    // Vector ALU: 32-bit float operations
    void V_MOV(const GcnInst& inst);
    void V_CNDMASK_B32(const GcnInst& inst);
    void V_ADD_F32(const GcnInst& inst);
    void V_SUB_F32(const GcnInst& inst);
    void V_SUBREV_F32(const GcnInst& inst);
    void V_MUL_F32(const GcnInst& inst);
    void V_MUL_LEGACY_F32(const GcnInst& inst);
    void V_MAC_F32(const GcnInst& inst);
    void V_MAD_F32(const GcnInst& inst);
    void V_MADMK_F32(const GcnInst& inst);
    void V_FMA_F32(const GcnInst& inst);
    void V_MIN_F32(const GcnInst& inst, bool is_legacy = false);
    void V_MAX_F32(const GcnInst& inst, bool is_legacy = false);
    void V_MIN3_F32(const GcnInst& inst);
    void V_MAX3_F32(const GcnInst& inst);
    void V_MED3_F32(const GcnInst& inst);
    void V_LDEXP_F32(const GcnInst& inst);
    void V_FRACT_F32(const GcnInst& inst);
    void V_TRUNC_F32(const GcnInst& inst);
    void V_CEIL_F32(const GcnInst& inst);
    void V_RNDNE_F32(const GcnInst& inst);
    void V_FLOOR_F32(const GcnInst& inst);
    void V_EXP_F32(const GcnInst& inst);
    void V_LOG_F32(const GcnInst& inst);
    void V_RCP_F32(const GcnInst& inst);
    void V_RCP_LEGACY_F32(const GcnInst& inst);
    void V_RSQ_F32(const GcnInst& inst);
    void V_SQRT_F32(const GcnInst& inst);
    void V_SIN_F32(const GcnInst& inst);
    void V_COS_F32(const GcnInst& inst);

    // Vector ALU: 32-bit integer and bit operations
    void V_ADD_I32(const GcnInst& inst);
    void V_SUB_I32(const GcnInst& inst);
    void V_SUBREV_I32(const GcnInst& inst);
    void V_ADDC_U32(const GcnInst& inst);
    void V_SUBB_U32(const GcnInst& inst);
    void V_SUBBREV_U32(const GcnInst& inst);
    void V_MUL_I32_I24(const GcnInst& inst, bool is_signed = true);
    void V_MAD_I32_I24(const GcnInst& inst, bool is_signed = true);
    void V_MUL_LO_U32(const GcnInst& inst);
    void V_MUL_HI_U32(bool is_signed, const GcnInst& inst);
    void V_MIN_I32(const GcnInst& inst);
    void V_MIN_U32(const GcnInst& inst);
    void V_MAX_U32(bool is_signed, const GcnInst& inst);
    void V_MIN3_U32(bool is_signed, const GcnInst& inst);
    void V_MAX3_U32(bool is_signed, const GcnInst& inst);
    void V_MED3_U32(bool is_signed, const GcnInst& inst);
    void V_SAD_U32(const GcnInst& inst);
    void V_SAD_U8(bool masked, const GcnInst& inst);
    void V_LERP_U8(const GcnInst& inst);
    void V_ADD3_U32(const GcnInst& inst);
    void V_ADD_LSHL_U32(const GcnInst& inst);
    void V_LSHL_ADD_U32(const GcnInst& inst);
    void V_BCNT_U32_B32(const GcnInst& inst);
    void V_MBCNT_U32_B32(bool is_high, const GcnInst& inst);
    void V_AND_B32(const GcnInst& inst);
    void V_OR_B32(bool is_xor, const GcnInst& inst);
    void V_NOT_B32(const GcnInst& inst);
    void V_LSHR_B32(const GcnInst& inst);
    void V_LSHRREV_B32(const GcnInst& inst);
    void V_ASHR_I32(const GcnInst& inst);
    void V_ASHRREV_I32(const GcnInst& inst);
    void V_LSHL_B32(const GcnInst& inst);
    void V_LSHLREV_B32(const GcnInst& inst);
    void V_BFM_B32(const GcnInst& inst);
    void V_BFE_U32(bool is_signed, const GcnInst& inst);
    void V_BFI_B32(const GcnInst& inst);
    void V_BFREV_B32(const GcnInst& inst);
    void V_ALIGNBIT_B32(const GcnInst& inst);
    void V_ALIGNBYTE_B32(const GcnInst& inst);
    void V_LSHL_OR_B32(const GcnInst& inst);
    void V_AND_OR_B32(const GcnInst& inst);
    void V_OR3_B32(const GcnInst& inst);

    // Vector ALU: compares
    void V_CMP_F32(ConditionOp op, bool set_exec, const GcnInst& inst, bool is_ordered = true);
    void V_CMP_F64(ConditionOp op, bool set_exec, const GcnInst& inst, bool is_ordered = true);
    void V_CMP_U32(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_U64(ConditionOp op, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_CLASS(bool set_exec, const GcnInst& inst);
    void V_DIV_SCALE(bool is_64, const GcnInst& inst);
    void V_DIV_FMAS(bool is_64, const GcnInst& inst);
    void V_DIV_FIXUP(bool is_64, const GcnInst& inst);

    // Vector ALU: conversions
    void V_CVT_I32_F32(const GcnInst& inst);
    void V_CVT_U32_F32(const GcnInst& inst);
    void V_CVT_F32_I32(const GcnInst& inst);
    void V_CVT_F32_U32(const GcnInst& inst);
    void V_CVT_I32_F64(const GcnInst& inst);
    void V_CVT_U32_F64(const GcnInst& inst);
    void V_CVT_F64_I32(const GcnInst& inst);
    void V_CVT_F64_U32(const GcnInst& inst);
    void V_CVT_F32_F64(const GcnInst& inst);
    void V_CVT_F64_F32(const GcnInst& inst);
    void V_CVT_FLR_I32_F32(const GcnInst& inst);
    void V_CVT_RPI_I32_F32(const GcnInst& inst);
    void V_CVT_F32_UBYTE(u32 byte, const GcnInst& inst);
    void V_CVT_OFF_F32_I4(const GcnInst& inst);
    void V_CVT_F16_F32(const GcnInst& inst);
    void V_CVT_F32_F16(const GcnInst& inst);
    void V_CVT_PKNORM_U16_F32(const GcnInst& inst);
    void V_CVT_PKNORM_I16_F32(const GcnInst& inst);
    void V_CVT_PKRTZ_F16_F32(const GcnInst& inst);
    void V_CVT_PK_U16_U32(const GcnInst& inst);
    void V_CVT_PK_I16_I32(const GcnInst& inst);
    void V_CVT_PK_U8_F32(const GcnInst& inst);

    // Vector ALU: 64-bit operations
    void V_ADD_F64(const GcnInst& inst);
    void V_MUL_F64(const GcnInst& inst);
    void V_MAX_F64(const GcnInst& inst);
    void V_MIN_F64(const GcnInst& inst);
    void V_SQRT_F64(const GcnInst& inst);
    void V_RSQ_F64(const GcnInst& inst);
    void V_TRUNC_F64(const GcnInst& inst);
    void V_CEIL_F64(const GcnInst& inst);
    void V_RNDNE_F64(const GcnInst& inst);
    void V_LDEXP_F64(const GcnInst& inst);
    void V_TRIG_PREOP_F64(const GcnInst& inst);
    void V_FMA_F64(const GcnInst& inst);
    void V_FLOOR_F64(const GcnInst& inst);
    void V_FRACT_F64(const GcnInst& inst);
    void V_RCP_F64(const GcnInst& inst);
    void V_FREXP_MANT_F64(const GcnInst& inst);
    void V_FREXP_EXP_I32_F64(const GcnInst& inst);
    void V_LSHL_B64(const GcnInst& inst);
    void V_LSHR_B64(const GcnInst& inst);
    void V_ASHR_I64(const GcnInst& inst);
    void V_MAD_U64_U32(const GcnInst& inst);
    void V_MAD_I64_I32(const GcnInst& inst);

    // Vector ALU: 16-bit, packed and mixed-precision operations
    void V_ADD_F16(const GcnInst& inst);
    void V_SUB_F16(const GcnInst& inst);
    void V_MUL_F16(const GcnInst& inst);
    void V_MAX_F16(const GcnInst& inst);
    void V_MIN_F16(const GcnInst& inst);
    void V_MIN3_F16(const GcnInst& inst);
    void V_MAX3_F16(const GcnInst& inst);
    void V_MED3_F16(const GcnInst& inst);
    void V_LSHRREV_B16(const GcnInst& inst);
    void V_LSHLREV_B16(const GcnInst& inst);
    void V_ASHRREV_I16(const GcnInst& inst);
    void V_PK_ADD_I16(const GcnInst& inst);
    void V_PK_SUB_I16(const GcnInst& inst);
    void V_PK_ADD_U16(const GcnInst& inst);
    void V_PK_SUB_U16(const GcnInst& inst);
    void V_PK_MUL_LO_U16(const GcnInst& inst);
    void V_PK_MAD_U16(const GcnInst& inst);
    void V_PK_MAX_U16(const GcnInst& inst);
    void V_PK_MIN_U16(const GcnInst& inst);
    void V_PK_LSHLREV_B16(const GcnInst& inst);
    void V_PK_LSHRREV_B16(const GcnInst& inst);
    void V_PK_FMA_F16(const GcnInst& inst);
    void V_PK_ADD_F16(const GcnInst& inst);
    void V_PK_MUL_F16(const GcnInst& inst);
    void V_PK_MIN_F16(const GcnInst& inst);
    void V_PK_MAX_F16(const GcnInst& inst);
    void V_MAD_MIX_F32(const GcnInst& inst);
    void V_MAD_MIXLO_F16(const GcnInst& inst);
    void V_MAD_MIXHI_F16(const GcnInst& inst);

    // Vector ALU: cube maps, relative moves, bit scans and frexp
    void V_CUBEID_F32(const GcnInst& inst);
    void V_CUBESC_F32(const GcnInst& inst);
    void V_CUBETC_F32(const GcnInst& inst);
    void V_CUBEMA_F32(const GcnInst& inst);
    void V_MOVRELD_B32(const GcnInst& inst);
    void V_MOVRELS_B32(const GcnInst& inst);
    void V_MOVRELSD_B32(const GcnInst& inst);
    void V_FFBH_U32(const GcnInst& inst);
    void V_FFBH_I32(const GcnInst& inst);
    void V_FFBL_B32(const GcnInst& inst);
    void V_FREXP_EXP_I32_F32(const GcnInst& inst);
    void V_FREXP_MANT_F32(const GcnInst& inst);

    // Cross-lane moves, reached from the vector ALU dispatch.
    void V_READFIRSTLANE_B32(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);

    // Scalar memory
    void S_LOAD_DWORD(u32 num_dwords, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(u32 num_dwords, const GcnInst& inst);
    void S_MEMTIME(const GcnInst& inst);

    // Data share
    void DS_WRITE(u32 bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(u32 bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_CMPST(u32 bit_size, bool returns, const GcnInst& inst);
    using SharedUpdateOp = IR::U32 (IR::IREmitter::*)(const IR::U32&, const IR::U32&,
                                                      const IR::U32&, bool);
    void DS_UPDATE(bool returns, SharedUpdateOp op, const GcnInst& inst);
    IR::U32 ReadSharedByte(const IR::U32& address, bool is_signed, bool gds);
    // IR::U32 or IR::U64 data.
    template <typename T>
    void DS_OP(AtomicOp op, bool returns, const GcnInst& inst);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    void DS_APPEND(const GcnInst& inst);
    void DS_CONSUME(const GcnInst& inst);

    // Fragment input interpolation
    void V_INTERP_P1_F32(const GcnInst& inst);
    void V_INTERP_P2_F32(const GcnInst& inst);
    void V_INTERP_MOV_F32(const GcnInst& inst);

    // Buffer memory; `is_inst_typed` takes the formats from the instruction, `is_buffer_format`
    // from the descriptor.
    void BUFFER_LOAD(u32 num_dwords, bool is_inst_typed, bool is_buffer_format, u32 scalar_width,
                     bool is_signed, const GcnInst& inst);
    void BUFFER_STORE(u32 num_dwords, bool is_inst_typed, bool is_buffer_format, u32 scalar_width,
                      const GcnInst& inst);
    // IR::U32, IR::U64 or IR::F32 data.
    template <typename T>
    void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);

    // Image memory
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);

    // Exports
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);

    // Operand readers. The 16-bit readers take the half that op_sel names; the packed readers
    // return the (low lane, high lane) pair.
    template <typename T = IR::U32>
    [[nodiscard]] T GetSrc(const InstOperand& operand);
    template <typename T = IR::U32>
    [[nodiscard]] T GetSrc16(const InstOperand& operand, bool is_signed = false);
    template <typename T = IR::U64>
    [[nodiscard]] T GetSrc64(const InstOperand& operand);
    [[nodiscard]] IR::F32 GetSrcMix(const InstOperand& operand);
    template <typename T = IR::U32>
    [[nodiscard]] std::pair<T, T> GetSrcPk(const InstOperand& operand, bool is_signed = false);

    // Destination writers; float values get the operand's output multiplier and clamp.
    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    void SetDst16(const InstOperand& operand, const IR::U32F32& value, bool is_signed = false);
    template <typename T>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value, bool is_signed = false);

    // A vector register of the translator's own, one per key for the whole shader.
    u32 GetScratchVgpr(u32 key);

    // Lane-mask helpers of the carry instructions.
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    IR::U32 GetCarryIn(const GcnInst& inst);

private:
    // The value of an operand before its input modifiers, as 32 bits.
    IR::U32F32 GetSrcRaw(const InstOperand& operand, bool as_float);
    // The 16-bit half of a register (or a constant), before modifiers.
    IR::U32F32 GetSrc16Raw(const InstOperand& operand, bool as_float, bool is_signed);
    IR::U64F64 GetSrc64Raw(const InstOperand& operand, bool as_float);
    IR::U32 IntegerModifiers(const InstOperand& operand, IR::U32 value);
    IR::F32F64 FloatModifiers(const InstOperand& operand, IR::F32F64 value);
    // The 32-bit register an operand names (scalar register, VCC half, vector register).
    IR::U32 GetRegister32(const InstOperand& operand);
    IR::U32F32 ApplyOutputModifiers(const InstOperand& operand, const IR::U32F32& value);
    IR::U64 VccMask();
    // The mask of a compare: the lanes EXEC names whose condition holds.
    IR::U64 CompareMask(const IR::U1& condition);
    IR::U32 FloatClass(const InstOperand& operand);
    IR::F32F64 SelectFloat(const IR::U1& condition, const IR::F32F64& a, const IR::F32F64& b);
    IR::F32F64 FloatConstant(bool is_64, f64 value);
    IR::U1 FloatSignBit(const IR::F32F64& value);
    FloatFields FieldsOf(const IR::F32F64& value);
    enum class Rounding { Trunc, Floor, Ceil, Even };
    IR::F64 RoundDouble(const IR::F64& value, Rounding mode);
    // A float to a 32-bit integer as GCN converts: toward zero, saturating, NaN to 0.
    IR::U32 FloatToInt(const IR::F32F64& value, bool is_signed);
    // A compare's lane condition to its scalar destination, narrowing EXEC first for V_CMPX.
    void SetCompareResult(const GcnInst& inst, const IR::U1& condition, bool set_exec);

    void SetNonZeroScc(const IR::Value& result);
    void SetNonZeroScc64(const IR::Value& result);
    template <typename T>
    IR::Value Logical(NegateMode negate, const T& a, const T& b, LogicalOp op);
    void Subtract(const GcnInst& inst, bool reversed);
    void SubtractWithBorrow(const GcnInst& inst, bool reversed);
    IR::U32 Low5(const IR::U32& value);
    IR::U32 Low24(const IR::U32& value, bool is_signed);
    IR::U32 AlignBits(const IR::U32& hi, const IR::U32& lo, const IR::U32& shift);
    IR::F32 SelectCubeResult(const IR::F32& x, const IR::F32& y, const IR::F32& z,
                             const IR::F32& x_res, const IR::F32& y_res, const IR::F32& z_res);
    IR::U32 VMovRelSHelper(u32 src_vgprno, const IR::U32& m0);
    void VMovRelDHelper(u32 dst_vgprno, const IR::U32& src_val, const IR::U32& m0);

    // The dword offset of a scalar memory load.
    IR::U32 SmrdOffset(const GcnInst& inst);
    // The fragment stage keeps shared memory in scratch registers: the register of an access.
    u32 FragmentSharedVgpr(const GcnInst& inst, u32 bit_size, bool is_pair);
    // A buffer access's (index, offset, scalar offset), its static properties and its V#.
    IR::Value BufferAddress(const GcnInst& inst);
    IR::BufferInstInfo BufferInfo(const GcnInst& inst, bool typed, bool inst_formats);
    IR::Value BufferHandle(const GcnInst& inst);
    // The T# of an image instruction (four dwords with r128, else eight).
    IR::Value ImageDescriptor(const GcnInst& inst);
    // Writes the components of `result` that the dmask selects to consecutive registers from VDATA.
    void WriteByDmask(const GcnInst& inst, const IR::Value& result, bool as_float);
    // One interpolated input: the input's attribute number, checked against the input tables.
    u32 InterpolatedInput(const GcnInst& inst) const;

    void EmitVertexPrologue();
    void EmitFragmentPrologue();
    void EmitHullPrologue(u32& next_sgpr);
    void EmitDomainPrologue();
    void EmitGeometryPrologue();
    void EmitComputePrologue(u32& next_sgpr);
    // The index of a vertex-stage input: the attribute, less its base when the draw passes one
    // that the fetch sub-shader does not add itself.
    IR::U32 InputIndex(IR::Attribute index, IR::Attribute base, u32 base_reg,
                       std::optional<u8> fetch_reg, const char* mismatch);

    IR::IREmitter ir;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    bool exec_may_be_partial = false; // for the instruction being translated
    u32 next_vgpr_num;
    std::unordered_map<u32, u32> vgpr_map;
    // Entry i: the barycentric input that fragment input register i holds.
    std::array<IR::Attribute, 16> vgpr_to_interp{};
    std::optional<FetchShaderData> fetch_data;
    u32 pc{};      // past the instruction being translated
    u32 inst_pc{}; // of the instruction being translated
    std::vector<std::string> untranslated;
};

template <>
IR::U32 Translator::GetSrc<IR::U32>(const InstOperand& operand);
template <>
IR::F32 Translator::GetSrc<IR::F32>(const InstOperand& operand);
template <>
IR::U32 Translator::GetSrc16<IR::U32>(const InstOperand& operand, bool is_signed);
template <>
IR::F32 Translator::GetSrc16<IR::F32>(const InstOperand& operand, bool is_signed);
template <>
IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand& operand);
template <>
IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand& operand);
template <>
std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32>(const InstOperand& operand,
                                                           bool is_signed);
template <>
std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32>(const InstOperand& operand,
                                                           bool is_signed);
template <>
void Translator::SetDstPk<IR::U32>(const InstOperand& operand,
                                   const std::pair<IR::U32, IR::U32>& value, bool is_signed);
template <>
void Translator::SetDstPk<IR::F32>(const InstOperand& operand,
                                   const std::pair<IR::F32, IR::F32>& value, bool is_signed);

} // namespace Shader::Gcn
