// Vector ALU instructions: the dispatch by flat opcode, the 32-bit float, integer and bit
// operations and the carry lane masks. Each handler computes the result of this lane.
#include <array>
#include <optional>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/operation_forms.h"

namespace Shader::Gcn {

namespace {

using IR::F32;
using IR::U1;
using IR::U32;
using IR::U64;

// Signed and unsigned integers are separate types here only until the dispatch, which merges them
// again by width and passes the signedness on as a flag.
enum class CompareType : u32 { F32, F64, I32, U32, I64, U64 };

// Describes one compare completely, worked out from the opcode's position in its family instead of
// being listed per opcode. V_CMPX_NLT_F32 lies 14 places after V_CMPX_F_F32, so its row becomes
// type F32, condition GE, set_exec true and is_ordered false.
struct CompareRow {
    CompareType type;
    // The condition that is tested, which for a negated opcode is the opposite one: NGE is stored
    // as LT, with is_ordered false making up for the NaN case.
    ConditionOp condition;
    // True for the CMPX families, whose result also goes to EXEC on GCN.
    bool set_exec;
    // The negated float compares (NGE, NLG, ...) hold for unordered sources too.
    bool is_ordered = true;
};

using C = ConditionOp;
using T = CompareType;

// A family of compares: consecutive opcodes from `first`, one condition each, in the order of the
// float or the integer conditions. The signalling forms (CMPS) compare like the others.
struct CompareFamily {
    // The F member of the family, at condition index 0. The opcodes after it must follow in the
    // enum without gaps and in the order of the condition table, since the condition is found by
    // distance from this one.
    Opcode first;
    CompareType type;
    bool set_exec;
};

// Each row here covers as many opcodes as FloatConditions has entries, 16. These ranges must not
// overlap each other or the integer ones, because the lookup stops at the first family that fits.
constexpr std::array FloatFamilies{
    CompareFamily{Opcode::V_CMP_F_F32, T::F32, false},
    CompareFamily{Opcode::V_CMPX_F_F32, T::F32, true},
    CompareFamily{Opcode::V_CMP_F_F64, T::F64, false},
    CompareFamily{Opcode::V_CMPX_F_F64, T::F64, true},
    CompareFamily{Opcode::V_CMPS_F_F32, T::F32, false},
    CompareFamily{Opcode::V_CMPSX_F_F32, T::F32, true},
    CompareFamily{Opcode::V_CMPS_F_F64, T::F64, false},
    CompareFamily{Opcode::V_CMPSX_F_F64, T::F64, true},
};
// Each row here covers 8 opcodes, the size of IntegerConditions. The class compares belong to no
// family and are matched by the switch in EmitVectorAlu, so their opcodes have to lie outside
// these ranges.
constexpr std::array IntegerFamilies{
    CompareFamily{Opcode::V_CMP_F_I32, T::I32, false},
    CompareFamily{Opcode::V_CMPX_F_I32, T::I32, true},
    CompareFamily{Opcode::V_CMP_F_I64, T::I64, false},
    CompareFamily{Opcode::V_CMPX_F_I64, T::I64, true},
    CompareFamily{Opcode::V_CMP_F_U32, T::U32, false},
    CompareFamily{Opcode::V_CMPX_F_U32, T::U32, true},
    CompareFamily{Opcode::V_CMP_F_U64, T::U64, false},
    CompareFamily{Opcode::V_CMPX_F_U64, T::U64, true},
};

// F, LT, EQ, LE, GT, LG, GE, O, U, then the negations NGE, NLG, NGT, NLE, NEQ, NLT, and TRU.
constexpr std::array<std::pair<ConditionOp, bool>, 16> FloatConditions{{
    {C::F, true},   {C::LT, true},  {C::EQ, true},  {C::LE, true},
    {C::GT, true},  {C::LG, true},  {C::GE, true},  {C::O, true},
    {C::U, true},   {C::LT, false}, {C::EQ, false}, {C::LE, false},
    {C::GT, false}, {C::LG, false}, {C::GE, false}, {C::TRU, true},
}};
// F, LT, EQ, LE, GT, NE, GE, TRU.
constexpr std::array<ConditionOp, 8> IntegerConditions{C::F,  C::LT, C::EQ, C::LE,
                                                       C::GT, C::LG, C::GE, C::TRU};

// Looks for the family whose range holds the opcode, floats first, and builds the row from the
// distance to its first member. An empty result is the normal answer for an opcode that is not a
// table compare, and sends the caller on to its own switch.
std::optional<CompareRow> FindCompare(Opcode opcode) {
    // The subtraction is unsigned, so an opcode below `first` wraps to a huge value: 15 - 16 gives
    // 0xFFFFFFFF. The single test against the table size therefore rejects opcodes on both sides
    // of the range.
    const auto offset = [opcode](Opcode first) {
        return static_cast<u32>(opcode) - static_cast<u32>(first);
    };
    for (const CompareFamily& family : FloatFamilies) {
        if (const u32 k = offset(family.first); k < FloatConditions.size()) {
            // At k = 9 (NGE) this yields LT with ordered false, so the compare holds when a < b or
            // when a source is NaN, which is exactly "not a >= b".
            const auto [condition, ordered] = FloatConditions[k];
            return CompareRow{family.type, condition, family.set_exec, ordered};
        }
    }
    for (const CompareFamily& family : IntegerFamilies) {
        if (const u32 k = offset(family.first); k < IntegerConditions.size()) {
            // is_ordered is left at its default of true, as integers have no unordered case; the
            // dispatch does not pass it to the integer handlers either.
            return CompareRow{family.type, IntegerConditions[k], family.set_exec};
        }
    }
    return std::nullopt;
}

} // namespace

// Routes one instruction to its handler in two stages: the compares through the tables, then the
// rest through a switch on the opcode. Handlers return nothing; they emit IR and write the
// destination registers themselves.
void Translator::EmitVectorAlu(const GcnInst& inst) {
    if (const auto row = FindCompare(inst.opcode)) {
        // Each CompareType has a case and each case returns, so the second switch is reached only
        // when no row was found. A new type without a case here would drop through to that switch
        // and end as a missing opcode.
        switch (row->type) {
        case CompareType::F32:
            return V_CMP_F32(row->condition, row->set_exec, inst, row->is_ordered);
        case CompareType::F64:
            return V_CMP_F64(row->condition, row->set_exec, inst, row->is_ordered);
        case CompareType::I32:
        case CompareType::U32:
            // I32 and U32 share a handler because the register bits are the same and only the
            // ordering differs: 0xFFFFFFFF is less than 1 when signed and greater when unsigned.
            return V_CMP_U32(row->condition, row->type == CompareType::I32, row->set_exec, inst);
        case CompareType::I64:
        case CompareType::U64:
            return V_CMP_U64(row->condition, row->type == CompareType::I64, row->set_exec, inst);
        }
    }
    switch (inst.opcode) {
    // The flag tells the plain form from the CMPX form. The width is not passed separately, so the
    // handler can learn it only from the instruction.
    case Opcode::V_CMP_CLASS_F32:
    case Opcode::V_CMP_CLASS_F64:
        return V_CMP_CLASS(false, inst);
    case Opcode::V_CMPX_CLASS_F32:
    case Opcode::V_CMPX_CLASS_F64:
        return V_CMP_CLASS(true, inst);
    // For the three division helpers the flag means 64-bit, and is taken from the opcode because
    // both widths share the case.
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
        return V_DIV_SCALE(inst.opcode == Opcode::V_DIV_SCALE_F64, inst);
    case Opcode::V_DIV_FMAS_F32:
    case Opcode::V_DIV_FMAS_F64:
        return V_DIV_FMAS(inst.opcode == Opcode::V_DIV_FMAS_F64, inst);
    case Opcode::V_DIV_FIXUP_F32:
    case Opcode::V_DIV_FIXUP_F64:
        return V_DIV_FIXUP(inst.opcode == Opcode::V_DIV_FIXUP_F64, inst);

    // Several instructions or a flag in one handler.
    case Opcode::V_MAC_F32:
    case Opcode::V_MAC_LEGACY_F32:
        return V_MAC_F32(inst);
    case Opcode::V_MAD_F32:
    case Opcode::V_MAD_LEGACY_F32:
        return V_MAD_F32(inst);
    case Opcode::V_FMA_F32:
    case Opcode::V_MADAK_F32:
        return V_FMA_F32(inst);
    // In the 24-bit, minimum and maximum float handlers the flag comes after the instruction,
    // while most other shared handlers take it first.
    case Opcode::V_MUL_I32_I24:
        return V_MUL_I32_I24(inst, true);
    case Opcode::V_MUL_U32_U24:
        return V_MUL_I32_I24(inst, false);
    case Opcode::V_MAD_I32_I24:
        return V_MAD_I32_I24(inst, true);
    case Opcode::V_MAD_U32_U24:
        return V_MAD_I32_I24(inst, false);
    case Opcode::V_MIN_LEGACY_F32:
        return V_MIN_F32(inst, true);
    case Opcode::V_MIN_F32:
        return V_MIN_F32(inst, false);
    case Opcode::V_MAX_LEGACY_F32:
        return V_MAX_F32(inst, true);
    case Opcode::V_MAX_F32:
        return V_MAX_F32(inst, false);
    // The maximum has one handler with a signedness flag, whereas V_MIN_I32 and V_MIN_U32 are
    // dispatched to a handler each.
    case Opcode::V_MAX_I32:
        return V_MAX_U32(true, inst);
    case Opcode::V_MAX_U32:
        return V_MAX_U32(false, inst);
    case Opcode::V_OR_B32:
        return V_OR_B32(false, inst);
    case Opcode::V_XOR_B32:
        return V_OR_B32(true, inst);
    case Opcode::V_MBCNT_LO_U32_B32:
        return V_MBCNT_U32_B32(false, inst);
    case Opcode::V_MBCNT_HI_U32_B32:
        return V_MBCNT_U32_B32(true, inst);
    case Opcode::V_BFE_U32:
        return V_BFE_U32(false, inst);
    case Opcode::V_BFE_I32:
        return V_BFE_U32(true, inst);
    case Opcode::V_MIN3_U32:
        return V_MIN3_U32(false, inst);
    case Opcode::V_MIN3_I32:
        return V_MIN3_U32(true, inst);
    case Opcode::V_MAX3_U32:
        return V_MAX3_U32(false, inst);
    case Opcode::V_MAX3_I32:
        return V_MAX3_U32(true, inst);
    case Opcode::V_MED3_U32:
        return V_MED3_U32(false, inst);
    case Opcode::V_MED3_I32:
        return V_MED3_U32(true, inst);
    // One handler serves both, since the low 32 bits of a product do not depend on signedness:
    // 0xFFFFFFFF * 2 ends in 0xFFFFFFFE whether the factor is read as -1 or as 4294967295. The
    // high half does depend on it, hence the flag for V_MUL_HI.
    case Opcode::V_MUL_LO_U32:
    case Opcode::V_MUL_LO_I32:
        return V_MUL_LO_U32(inst);
    case Opcode::V_MUL_HI_U32:
        return V_MUL_HI_U32(false, inst);
    case Opcode::V_MUL_HI_I32:
        return V_MUL_HI_U32(true, inst);
    case Opcode::V_LOG_F32:
    case Opcode::V_LOG_CLAMP_F32:
    case Opcode::V_LOG_LEGACY_F32:
        return V_LOG_F32(inst);
    case Opcode::V_EXP_F32:
    case Opcode::V_EXP_LEGACY_F32:
        return V_EXP_F32(inst);
    case Opcode::V_SAD_U8:
        return V_SAD_U8(false, inst);
    case Opcode::V_MSAD_U8:
        return V_SAD_U8(true, inst);
    case Opcode::V_RCP_F32:
    case Opcode::V_RCP_CLAMP_F32:
    case Opcode::V_RCP_IFLAG_F32:
        return V_RCP_F32(inst);
    case Opcode::V_RSQ_F32:
    case Opcode::V_RSQ_CLAMP_F32:
    case Opcode::V_RSQ_LEGACY_F32:
        return V_RSQ_F32(inst);
    case Opcode::V_MOV_B32:
        return V_MOV(inst);
    // The number is the index of the source byte to convert, with byte 0 being the lowest.
    case Opcode::V_CVT_F32_UBYTE0:
        return V_CVT_F32_UBYTE(0, inst);
    case Opcode::V_CVT_F32_UBYTE1:
        return V_CVT_F32_UBYTE(1, inst);
    case Opcode::V_CVT_F32_UBYTE2:
        return V_CVT_F32_UBYTE(2, inst);
    case Opcode::V_CVT_F32_UBYTE3:
        return V_CVT_F32_UBYTE(3, inst);
    case Opcode::V_READLANE_B32:
        return V_READLANE_B32(inst);
    case Opcode::V_WRITELANE_B32:
        return V_WRITELANE_B32(inst);
    case Opcode::V_READFIRSTLANE_B32:
        return V_READFIRSTLANE_B32(inst);
    // Emits nothing, but needs its own case so that it is not reported by the default branch.
    case Opcode::V_NOP:
        return;

    // Handlers named after their instruction: 32-bit operations.
    case Opcode::V_CNDMASK_B32:
        return V_CNDMASK_B32(inst);
    case Opcode::V_ADD_F32:
        return V_ADD_F32(inst);
    case Opcode::V_SUB_F32:
        return V_SUB_F32(inst);
    case Opcode::V_SUBREV_F32:
        return V_SUBREV_F32(inst);
    case Opcode::V_MUL_LEGACY_F32:
        return V_MUL_LEGACY_F32(inst);
    case Opcode::V_MUL_F32:
        return V_MUL_F32(inst);
    case Opcode::V_MIN_I32:
        return V_MIN_I32(inst);
    case Opcode::V_MIN_U32:
        return V_MIN_U32(inst);
    case Opcode::V_LSHR_B32:
        return V_LSHR_B32(inst);
    case Opcode::V_LSHRREV_B32:
        return V_LSHRREV_B32(inst);
    case Opcode::V_ASHR_I32:
        return V_ASHR_I32(inst);
    case Opcode::V_ASHRREV_I32:
        return V_ASHRREV_I32(inst);
    case Opcode::V_LSHL_B32:
        return V_LSHL_B32(inst);
    case Opcode::V_LSHLREV_B32:
        return V_LSHLREV_B32(inst);
    case Opcode::V_AND_B32:
        return V_AND_B32(inst);
    case Opcode::V_BFM_B32:
        return V_BFM_B32(inst);
    case Opcode::V_MADMK_F32:
        return V_MADMK_F32(inst);
    case Opcode::V_BCNT_U32_B32:
        return V_BCNT_U32_B32(inst);
    case Opcode::V_ADD_I32:
        return V_ADD_I32(inst);
    case Opcode::V_SUB_I32:
        return V_SUB_I32(inst);
    case Opcode::V_SUBREV_I32:
        return V_SUBREV_I32(inst);
    case Opcode::V_ADDC_U32:
        return V_ADDC_U32(inst);
    case Opcode::V_SUBB_U32:
        return V_SUBB_U32(inst);
    case Opcode::V_SUBBREV_U32:
        return V_SUBBREV_U32(inst);
    case Opcode::V_LDEXP_F32:
        return V_LDEXP_F32(inst);
    case Opcode::V_FRACT_F32:
        return V_FRACT_F32(inst);
    case Opcode::V_TRUNC_F32:
        return V_TRUNC_F32(inst);
    case Opcode::V_CEIL_F32:
        return V_CEIL_F32(inst);
    case Opcode::V_RNDNE_F32:
        return V_RNDNE_F32(inst);
    case Opcode::V_FLOOR_F32:
        return V_FLOOR_F32(inst);
    case Opcode::V_RCP_LEGACY_F32:
        return V_RCP_LEGACY_F32(inst);
    case Opcode::V_SQRT_F32:
        return V_SQRT_F32(inst);
    case Opcode::V_SIN_F32:
        return V_SIN_F32(inst);
    case Opcode::V_COS_F32:
        return V_COS_F32(inst);
    case Opcode::V_NOT_B32:
        return V_NOT_B32(inst);
    case Opcode::V_BFREV_B32:
        return V_BFREV_B32(inst);
    case Opcode::V_BFI_B32:
        return V_BFI_B32(inst);
    case Opcode::V_MIN3_F32:
        return V_MIN3_F32(inst);
    case Opcode::V_MAX3_F32:
        return V_MAX3_F32(inst);
    case Opcode::V_MED3_F32:
        return V_MED3_F32(inst);
    case Opcode::V_SAD_U32:
        return V_SAD_U32(inst);
    case Opcode::V_ALIGNBIT_B32:
        return V_ALIGNBIT_B32(inst);
    case Opcode::V_ALIGNBYTE_B32:
        return V_ALIGNBYTE_B32(inst);
    case Opcode::V_ADD3_U32:
        return V_ADD3_U32(inst);
    case Opcode::V_LSHL_ADD_U32:
        return V_LSHL_ADD_U32(inst);
    case Opcode::V_ADD_LSHL_U32:
        return V_ADD_LSHL_U32(inst);
    case Opcode::V_LSHL_OR_B32:
        return V_LSHL_OR_B32(inst);
    case Opcode::V_AND_OR_B32:
        return V_AND_OR_B32(inst);
    case Opcode::V_OR3_B32:
        return V_OR3_B32(inst);

    // Conversions, 64-bit, 16-bit, packed and special operations.
    case Opcode::V_CVT_PKNORM_I16_F32:
        return V_CVT_PKNORM_I16_F32(inst);
    case Opcode::V_CVT_PKNORM_U16_F32:
        return V_CVT_PKNORM_U16_F32(inst);
    case Opcode::V_CVT_PKRTZ_F16_F32:
        return V_CVT_PKRTZ_F16_F32(inst);
    case Opcode::V_CVT_PK_U16_U32:
        return V_CVT_PK_U16_U32(inst);
    case Opcode::V_CVT_PK_I16_I32:
        return V_CVT_PK_I16_I32(inst);
    case Opcode::V_ADD_F16:
        return V_ADD_F16(inst);
    case Opcode::V_SUB_F16:
        return V_SUB_F16(inst);
    case Opcode::V_MUL_F16:
        return V_MUL_F16(inst);
    case Opcode::V_MAX_F16:
        return V_MAX_F16(inst);
    case Opcode::V_MIN_F16:
        return V_MIN_F16(inst);
    case Opcode::V_CVT_I32_F64:
        return V_CVT_I32_F64(inst);
    case Opcode::V_CVT_U32_F64:
        return V_CVT_U32_F64(inst);
    case Opcode::V_CVT_F64_I32:
        return V_CVT_F64_I32(inst);
    case Opcode::V_CVT_F32_I32:
        return V_CVT_F32_I32(inst);
    case Opcode::V_CVT_F32_U32:
        return V_CVT_F32_U32(inst);
    case Opcode::V_CVT_U32_F32:
        return V_CVT_U32_F32(inst);
    case Opcode::V_CVT_I32_F32:
        return V_CVT_I32_F32(inst);
    case Opcode::V_CVT_F16_F32:
        return V_CVT_F16_F32(inst);
    case Opcode::V_CVT_F32_F16:
        return V_CVT_F32_F16(inst);
    case Opcode::V_CVT_RPI_I32_F32:
        return V_CVT_RPI_I32_F32(inst);
    case Opcode::V_CVT_FLR_I32_F32:
        return V_CVT_FLR_I32_F32(inst);
    case Opcode::V_CVT_OFF_F32_I4:
        return V_CVT_OFF_F32_I4(inst);
    case Opcode::V_CVT_F32_F64:
        return V_CVT_F32_F64(inst);
    case Opcode::V_CVT_F64_F32:
        return V_CVT_F64_F32(inst);
    case Opcode::V_CVT_F64_U32:
        return V_CVT_F64_U32(inst);
    case Opcode::V_FLOOR_F64:
        return V_FLOOR_F64(inst);
    case Opcode::V_RCP_F64:
        return V_RCP_F64(inst);
    case Opcode::V_FFBH_U32:
        return V_FFBH_U32(inst);
    case Opcode::V_FFBL_B32:
        return V_FFBL_B32(inst);
    case Opcode::V_FFBH_I32:
        return V_FFBH_I32(inst);
    case Opcode::V_FREXP_EXP_I32_F64:
        return V_FREXP_EXP_I32_F64(inst);
    case Opcode::V_FREXP_MANT_F64:
        return V_FREXP_MANT_F64(inst);
    case Opcode::V_FRACT_F64:
        return V_FRACT_F64(inst);
    case Opcode::V_FREXP_EXP_I32_F32:
        return V_FREXP_EXP_I32_F32(inst);
    case Opcode::V_FREXP_MANT_F32:
        return V_FREXP_MANT_F32(inst);
    case Opcode::V_MOVRELD_B32:
        return V_MOVRELD_B32(inst);
    case Opcode::V_MOVRELS_B32:
        return V_MOVRELS_B32(inst);
    case Opcode::V_MOVRELSD_B32:
        return V_MOVRELSD_B32(inst);
    case Opcode::V_CUBEID_F32:
        return V_CUBEID_F32(inst);
    case Opcode::V_CUBESC_F32:
        return V_CUBESC_F32(inst);
    case Opcode::V_CUBETC_F32:
        return V_CUBETC_F32(inst);
    case Opcode::V_CUBEMA_F32:
        return V_CUBEMA_F32(inst);
    case Opcode::V_FMA_F64:
        return V_FMA_F64(inst);
    case Opcode::V_CVT_PK_U8_F32:
        return V_CVT_PK_U8_F32(inst);
    case Opcode::V_LSHL_B64:
        return V_LSHL_B64(inst);
    case Opcode::V_LSHR_B64:
        return V_LSHR_B64(inst);
    case Opcode::V_ASHR_I64:
        return V_ASHR_I64(inst);
    case Opcode::V_ADD_F64:
        return V_ADD_F64(inst);
    case Opcode::V_MUL_F64:
        return V_MUL_F64(inst);
    case Opcode::V_MAX_F64:
        return V_MAX_F64(inst);
    case Opcode::V_MIN_F64:
        return V_MIN_F64(inst);
    case Opcode::V_SQRT_F64:
        return V_SQRT_F64(inst);
    case Opcode::V_RSQ_F64:
        return V_RSQ_F64(inst);
    case Opcode::V_TRUNC_F64:
        return V_TRUNC_F64(inst);
    case Opcode::V_CEIL_F64:
        return V_CEIL_F64(inst);
    case Opcode::V_RNDNE_F64:
        return V_RNDNE_F64(inst);
    case Opcode::V_LDEXP_F64:
        return V_LDEXP_F64(inst);
    case Opcode::V_TRIG_PREOP_F64:
        return V_TRIG_PREOP_F64(inst);
    case Opcode::V_MAD_I64_I32:
        return V_MAD_I64_I32(inst);
    case Opcode::V_LERP_U8:
        return V_LERP_U8(inst);
    case Opcode::V_MAD_U64_U32:
        return V_MAD_U64_U32(inst);
    case Opcode::V_LSHRREV_B16:
        return V_LSHRREV_B16(inst);
    case Opcode::V_ASHRREV_I16:
        return V_ASHRREV_I16(inst);
    case Opcode::V_LSHLREV_B16:
        return V_LSHLREV_B16(inst);
    case Opcode::V_MIN3_F16:
        return V_MIN3_F16(inst);
    case Opcode::V_MAX3_F16:
        return V_MAX3_F16(inst);
    case Opcode::V_MED3_F16:
        return V_MED3_F16(inst);
    case Opcode::V_PK_MUL_LO_U16:
        return V_PK_MUL_LO_U16(inst);
    case Opcode::V_PK_ADD_I16:
        return V_PK_ADD_I16(inst);
    case Opcode::V_PK_SUB_I16:
        return V_PK_SUB_I16(inst);
    case Opcode::V_PK_LSHLREV_B16:
        return V_PK_LSHLREV_B16(inst);
    case Opcode::V_PK_LSHRREV_B16:
        return V_PK_LSHRREV_B16(inst);
    case Opcode::V_PK_MAD_U16:
        return V_PK_MAD_U16(inst);
    case Opcode::V_PK_ADD_U16:
        return V_PK_ADD_U16(inst);
    case Opcode::V_PK_SUB_U16:
        return V_PK_SUB_U16(inst);
    case Opcode::V_PK_MAX_U16:
        return V_PK_MAX_U16(inst);
    case Opcode::V_PK_MIN_U16:
        return V_PK_MIN_U16(inst);
    case Opcode::V_PK_FMA_F16:
        return V_PK_FMA_F16(inst);
    case Opcode::V_PK_ADD_F16:
        return V_PK_ADD_F16(inst);
    case Opcode::V_PK_MUL_F16:
        return V_PK_MUL_F16(inst);
    case Opcode::V_PK_MIN_F16:
        return V_PK_MIN_F16(inst);
    case Opcode::V_PK_MAX_F16:
        return V_PK_MAX_F16(inst);
    case Opcode::V_MAD_MIX_F32:
        return V_MAD_MIX_F32(inst);
    case Opcode::V_MAD_MIXLO_F16:
        return V_MAD_MIXLO_F16(inst);
    case Opcode::V_MAD_MIXHI_F16:
        return V_MAD_MIXHI_F16(inst);
    // A newly supported instruction needs a case above as well as a handler, otherwise it ends
    // here and no handler writes its destination.
    default:
        return LogMissingOpcode(inst);
    }
}

// 32-bit float operations

void Translator::V_MOV(const GcnInst& inst) {
    // The Unary, Binary and Ternary forms take the translator, the instruction and a lambda that
    // builds the operation from the fetched sources. For a move the lambda hands its source
    // straight back.
    Unary<F32>(*this, inst, [](const F32& a) { return a; });
}

// Picks src1 in lanes whose mask bit is set and src0 in the others.
void Translator::V_CNDMASK_B32(const GcnInst& inst) {
    // The short encoding has no third operand and takes its mask from VCC; the long one names a
    // 64-bit scalar source.
    const U64 mask = inst.src[2].kind == OperandKind::None ? VccMask() : GetSrc64(inst.src[2]);
    // Extracts this lane's own bit from the mask shared by all lanes. With a mask of 0x8, lane 3
    // gets true and takes src1, while lane 2 gets false and takes src0.
    const U1 condition = ir.InverseBallot(mask);
    const F32 s1 = GetSrc<F32>(inst.src[1]);
    const F32 s0 = GetSrc<F32>(inst.src[0]);
    SetDst(inst.dst[0], ir.Select(condition, s1, s0));
}

void Translator::V_ADD_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPAdd(a, b); });
}

void Translator::V_SUB_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPSub(a, b); });
}

void Translator::V_SUBREV_F32(const GcnInst& inst) {
    // The operands swap places compared with V_SUB_F32: src0 = 1 and src1 = 5 give 4.
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPSub(b, a); });
}

void Translator::V_MUL_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) { return ir.FPMul(a, b); });
}

// A zero in either source gives +0.0, whatever the other one is.
void Translator::V_MUL_LEGACY_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) {
        const F32 zero = ir.Imm32(0.0f);
        // The compare also matches -0.0, so -0.0 * 5 gives +0.0 instead of -0.0, and 0 * infinity
        // gives +0.0 instead of NaN. The product is still computed in those cases, and the select
        // discards it.
        const U1 has_zero = ir.LogicalOr(ir.FPEqual(a, zero), ir.FPEqual(b, zero));
        return ir.Select(has_zero, zero, ir.FPMul(a, b));
    });
}

// The third operand is the destination's own value.
void Translator::V_MAC_F32(const GcnInst& inst) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) {
        const F32 product{ir.FPMul(a, b)};
        // The destination register is read while the result is still being built, so this sees the
        // value from before the instruction, which is the accumulator.
        return ir.FPAdd(product, GetSrc<F32>(inst.dst[0]));
    });
}

// Built from two IR operations, so the product is rounded before the addition, unlike the single
// fused operation of V_FMA_F32.
void Translator::V_MAD_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst, [&](const F32& a, const F32& b, const F32& c) {
        return ir.FPAdd(ir.FPMul(a, b), c);
    });
}

// The literal is the third source; the multiply and add stay separate operations.
void Translator::V_MADMK_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst, [&](const F32& a, const F32& b, const F32& k) {
        // The literal multiplies and the second source is added, so the sources do not play the
        // same roles as in V_MAD_F32. Sources 2, 3 and 4 give 2 * 4 + 3 = 11 here, where V_MAD_F32
        // gives 2 * 3 + 4 = 10.
        return ir.FPAdd(ir.FPMul(a, k), b);
    });
}

void Translator::V_FMA_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst,
                 [&](const F32& a, const F32& b, const F32& c) { return ir.FPFma(a, b, c); });
}

// The legacy forms return the second source when either source is NaN.
void Translator::V_MIN_F32(const GcnInst& inst, bool is_legacy) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) -> F32 {
        const F32 result{ir.FPMin(a, b)};
        // The flag is known while translating, so the plain form emits no NaN tests at all and
        // takes whatever FPMin yields for a NaN.
        if (!is_legacy) {
            return result;
        }
        // The explicit tests make the legacy result depend on source order: (NaN, 1) gives 1, but
        // (1, NaN) gives NaN. Swapping the sources as for an ordinary minimum would change the
        // result.
        const U1 unordered = ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
        return F32{ir.Select(unordered, b, result)};
    });
}

// Mirrors V_MIN_F32, with the same asymmetric NaN rule for the legacy form: the second source
// wins, even if it is the NaN itself.
void Translator::V_MAX_F32(const GcnInst& inst, bool is_legacy) {
    Binary<F32>(*this, inst, [&](const F32& a, const F32& b) -> F32 {
        const F32 result{ir.FPMax(a, b)};
        if (!is_legacy) {
            return result;
        }
        const U1 unordered = ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
        return F32{ir.Select(unordered, b, result)};
    });
}

void Translator::V_MIN3_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst,
                 [&](const F32& a, const F32& b, const F32& c) { return ir.FPMinTri(a, b, c); });
}

void Translator::V_MAX3_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst,
                 [&](const F32& a, const F32& b, const F32& c) { return ir.FPMaxTri(a, b, c); });
}

// Takes the middle value of the three, whatever their order: 1, 5 and 3 give 3. With 0 and 1 as
// two of the sources it clamps the third to that range.
void Translator::V_MED3_F32(const GcnInst& inst) {
    Ternary<F32>(*this, inst,
                 [&](const F32& a, const F32& b, const F32& c) { return ir.FPMedTri(a, b, c); });
}

// Written without the Binary form because the sources differ in type: a float, and an integer
// exponent that must be fetched as raw bits. 3.0 with exponent 2 gives 3.0 * 4 = 12.0.
void Translator::V_LDEXP_F32(const GcnInst& inst) {
    const F32 s0 = GetSrc<F32>(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir.FPLdexp(s0, s1));
}

void Translator::V_FRACT_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPFract(a); });
}

void Translator::V_TRUNC_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPTrunc(a); });
}

void Translator::V_CEIL_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPCeil(a); });
}

// Halfway cases go to the even neighbour: 2.5 becomes 2.0 and 3.5 becomes 4.0.
void Translator::V_RNDNE_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPRoundEven(a); });
}

void Translator::V_FLOOR_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPFloor(a); });
}

// The base is 2, so 3.0 gives 8.0; V_LOG_F32 is the inverse and turns 8.0 back into 3.0.
void Translator::V_EXP_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPExp2(a); });
}

void Translator::V_LOG_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPLog2(a); });
}

void Translator::V_RCP_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPRecip(a); });
}

// An infinite reciprocal becomes a zero of the same sign.
void Translator::V_RCP_LEGACY_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) {
        const F32 result{ir.FPRecip(a)};
        // Tests the sign bit by reading the float's bits as a signed integer: -infinity is
        // 0xFF800000, which is below zero as an integer, while +infinity is 0x7F800000.
        const U1 negative = ir.ILessThan(ir.BitCast<U32, F32>(result), ir.Imm32(0u), true);
        const F32 zero{ir.Select(negative, ir.Imm32(-0.0f), ir.Imm32(0.0f))};
        // An input of -0.0 has the reciprocal -infinity and so yields -0.0, and +0.0 yields +0.0.
        // Finite and NaN results pass through unchanged.
        return ir.Select(ir.FPIsInf(result), zero, result);
    });
}

void Translator::V_RSQ_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPRecipSqrt(a); });
}

void Translator::V_SQRT_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPSqrt(a); });
}

void Translator::V_SIN_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPSin(a); });
}

void Translator::V_COS_F32(const GcnInst& inst) {
    Unary<F32>(*this, inst, [&](const F32& a) { return ir.FPCos(a); });
}

// Carries

void Translator::SetCarryOut(const GcnInst& inst, const U1& carry) {
    // Gathers the one-bit carry of the lanes into a 64-bit mask with one bit per lane, the form in
    // which GCN keeps carries. GetCarryIn performs the reverse step for a later instruction.
    const U64 mask = ir.Ballot(carry);
    // The long encoding names a second destination for the mask. With a single destination the
    // carry goes to VCC, so a handler must read an incoming carry before calling this.
    if (inst.dst_count == 2) {
        return SetDst64(inst.dst[1], mask);
    }
    // VCC is written as two 32-bit halves: lanes 0 to 31 go to the low word and lanes 32 to 63 to
    // the high one, so the carry of lane 35 ends up in bit 3 of the high word.
    const IR::Value words = ir.UnpackUint2x32(mask);
    ir.SetVccLo(U32{ir.CompositeExtract(words, 0)});
    ir.SetVccHi(U32{ir.CompositeExtract(words, 1)});
}

// Turns the incoming lane mask into a number, 1 if this lane's bit is set and 0 if not, so that it
// can be added or subtracted directly. The mask comes from the third source if there is one,
// otherwise from VCC.
U32 Translator::GetCarryIn(const GcnInst& inst) {
    const U64 mask = inst.src_count == 3 ? GetSrc64(inst.src[2]) : VccMask();
    return U32{ir.Select(ir.InverseBallot(mask), ir.Imm32(1u), ir.Imm32(0u))};
}

// 32-bit integer operations

void Translator::V_ADD_I32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    const U32 result{ir.IAdd(s0, s1)};
    SetDst(inst.dst[0], result);
    // An unsigned sum is smaller than its operand exactly when it wrapped: 0xFFFFFFFF + 2 gives 1
    // and a carry, while 1 + 2 gives 3 and none. The compare uses the value of s0 fetched above,
    // so it stays correct when the destination is the same register as the source.
    SetCarryOut(inst, ir.ILessThan(result, s0, false));
}

// s0 - s1, or s1 - s0 for the reversed form, with the borrow as the carry.
void Translator::Subtract(const GcnInst& inst, bool reversed) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // The swap happens while translating, so both forms share the borrow test below and emit no
    // select for it.
    const U32 minuend = reversed ? s1 : s0;
    const U32 subtrahend = reversed ? s0 : s1;
    SetDst(inst.dst[0], ir.ISub(minuend, subtrahend));
    // Both the difference and the borrow follow from the same pair: 3 - 5 gives 0xFFFFFFFE with a
    // borrow as 5 > 3. Equal operands give 0 and no borrow. The false makes the compare unsigned.
    SetCarryOut(inst, ir.IGreaterThan(subtrahend, minuend, false));
}

void Translator::V_SUB_I32(const GcnInst& inst) {
    Subtract(inst, false);
}

void Translator::V_SUBREV_I32(const GcnInst& inst) {
    Subtract(inst, true);
}

void Translator::V_ADDC_U32(const GcnInst& inst) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // Must come before SetCarryOut, which may overwrite the same VCC mask.
    const U32 carry = GetCarryIn(inst);
    const U32 sum{ir.IAdd(s0, s1)};
    const U32 result{ir.IAdd(sum, carry)};
    SetDst(inst.dst[0], result);
    // Either addition can wrap, so both are tested. For 0xFFFFFFFF + 0xFFFFFFFF + 1 the first sum
    // is 0xFFFFFFFE and shows the carry, while the final result equals s0, so comparing only the
    // result with s0 would miss it. For 0xFFFFFFFF + 0 + 1 it is the second test that fires.
    SetCarryOut(inst, ir.LogicalOr(ir.ILessThan(sum, s0, false), ir.ILessThan(result, sum, false)));
}

// s0 - s1 - borrow-in, or s1 - s0 - borrow-in for the reversed form.
void Translator::SubtractWithBorrow(const GcnInst& inst, bool reversed) {
    const U32 s0 = GetSrc(inst.src[0]);
    const U32 s1 = GetSrc(inst.src[1]);
    // As in V_ADDC_U32, the incoming mask is read before SetCarryOut can replace it.
    const U32 borrow = GetCarryIn(inst);
    const U32 minuend = reversed ? s1 : s0;
    const U32 subtrahend = reversed ? s0 : s1;
    SetDst(inst.dst[0], ir.ISub(ir.ISub(minuend, subtrahend), borrow));
    // The difference before the borrow is taken off is needed for the second borrow test. It is
    // built from the fetched values, so the SetDst above does not disturb it.
    const U32 difference{ir.ISub(minuend, subtrahend)};
    // A borrow arises in the first step if the subtrahend is larger, or in the second if the
    // difference is 0 and a borrow comes in. For 5 - 5 - 1 the first test is false, the second
    // sees 1 > 0, and the result is 0xFFFFFFFF with a borrow.
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(subtrahend, minuend, false),
                                   ir.IGreaterThan(borrow, difference, false)));
}

void Translator::V_SUBB_U32(const GcnInst& inst) {
    SubtractWithBorrow(inst, false);
}

void Translator::V_SUBBREV_U32(const GcnInst& inst) {
    SubtractWithBorrow(inst, true);
}

// The low 24 bits of each factor, sign- or zero-extended.
void Translator::V_MUL_I32_I24(const GcnInst& inst, bool is_signed) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        // The top byte of each factor is ignored, and the result is the low 32 bits of the
        // product. 0x01FFFFFF counts as -1 in the signed form and as 16777215 in the unsigned one.
        return ir.IMul(Low24(a, is_signed), Low24(b, is_signed));
    });
}

// Only the factors are cut to 24 bits; the addend takes part with all 32 bits, and the sum wraps.
void Translator::V_MAD_I32_I24(const GcnInst& inst, bool is_signed) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.IAdd(ir.IMul(Low24(a, is_signed), Low24(b, is_signed)), c);
    });
}

U32 Translator::Low24(const U32& value, bool is_signed) {
    // The signed form copies bit 23 into the upper byte: 0x00800000 becomes 0xFF800000, but stays
    // as it is in the unsigned form.
    return ir.BitFieldExtract(value, ir.Imm32(0u), ir.Imm32(24u), is_signed);
}

void Translator::V_MUL_LO_U32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.IMul(a, b); });
}

// The flag changes the result here: for 0xFFFFFFFF * 2 the high word is 1 unsigned, but 0xFFFFFFFF
// signed, as the product is then -2.
void Translator::V_MUL_HI_U32(bool is_signed, const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.IMulHi(a, b, is_signed); });
}

void Translator::V_MIN_I32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.SMin(a, b); });
}

void Translator::V_MIN_U32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.IMin(a, b, false); });
}

void Translator::V_MAX_U32(bool is_signed, const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.IMax(a, b, is_signed); });
}

void Translator::V_MIN3_U32(bool is_signed, const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.IMinTri(a, b, c, is_signed);
    });
}

void Translator::V_MAX3_U32(bool is_signed, const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.IMaxTri(a, b, c, is_signed);
    });
}

// Signedness decides the order and thus the middle value: for 0xFFFFFFFF, 0 and 5 the signed
// median is 0 and the unsigned one is 5.
void Translator::V_MED3_U32(bool is_signed, const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.IMedTri(a, b, c, is_signed);
    });
}

// A zero operand makes the absolute difference the other operand.
// The sum of the byte differences of S0 and S1 added to S2; the masked form leaves out the bytes
// where S1 is 0.
void Translator::V_SAD_U8(bool masked, const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // Starting from S2 lets a shader chain the instruction and accumulate over several words.
        // One instruction adds at most 4 * 255 = 1020, and the total wraps at 32 bits.
        U32 sum = c;
        // The loop runs in the translator, so the shader gets four copies of the body with
        // constant offsets and no loop of its own.
        for (u32 byte = 0; byte < 4; ++byte) {
            const U32 offset = ir.Imm32(byte * 8);
            const U32 x = ir.BitFieldExtract(a, offset, ir.Imm32(8u));
            const U32 y = ir.BitFieldExtract(b, offset, ir.Imm32(8u));
            // Larger minus smaller gives the absolute difference without going below zero: 10 and
            // 200 give 190 in either order.
            U32 difference{ir.ISub(ir.IMax(x, y, false), ir.IMin(x, y, false))};
            if (masked) {
                // Only the byte of S1 is tested. With x = 7 and y = 0 the masked form adds 0 where
                // the plain form adds 7, while x = 0 and y = 7 add 7 in both.
                difference = U32{ir.Select(ir.IEqual(y, ir.Imm32(0u)), ir.Imm32(0u), difference)};
            }
            sum = U32{ir.IAdd(sum, difference)};
        }
        return sum;
    });
}

// The rounded average of each byte of S0 and S1, rounding up where bit 0 of S2's byte is set.
void Translator::V_LERP_U8(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        U32 result = ir.Imm32(0u);
        for (u32 byte = 0; byte < 4; ++byte) {
            const U32 offset = ir.Imm32(byte * 8);
            const U32 x = ir.BitFieldExtract(a, offset, ir.Imm32(8u));
            const U32 y = ir.BitFieldExtract(b, offset, ir.Imm32(8u));
            // Bits 0, 8, 16 and 24 of S2 are the rounding bits of the four bytes; its other bits
            // have no effect.
            const U32 round = ir.BitFieldExtract(c, offset, ir.Imm32(1u));
            // The bytes are added as 32-bit values, so the ninth bit of the sum survives until the
            // shift. Bytes 3 and 4 give 3 without the rounding bit and 4 with it, and the largest
            // case, (255 + 255 + 1) >> 1 = 255, still fits its byte.
            const U32 average{ir.ShiftRightLogical(ir.IAdd(ir.IAdd(x, y), round), ir.Imm32(1u))};
            result = ir.BitFieldInsert(result, average, offset, ir.Imm32(8u));
        }
        return result;
    });
}

void Translator::V_SAD_U32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // Recognises a zero that is already known while translating. The immediate check has to
        // come first, because U32() reads the value of a constant.
        const auto is_zero = [](const U32& value) {
            return value.IsImmediate() && value.U32() == 0;
        };
        U32 difference;
        // A shortcut that saves the maximum, minimum and subtraction: the distance from 0 to b is
        // b. A source that turns out to be zero only at run time takes the last branch and gets
        // the same result.
        if (is_zero(a)) {
            difference = b;
        } else if (is_zero(b)) {
            difference = a;
        } else {
            // Unsigned order guarantees high >= low, so the subtraction cannot wrap: 3 and 10 give
            // 7, whichever comes first.
            const U32 high = ir.IMax(a, b, false);
            const U32 low = ir.IMin(a, b, false);
            difference = U32{ir.ISub(high, low)};
        }
        return ir.IAdd(difference, c);
    });
}

void Translator::V_ADD3_U32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.IAdd(ir.IAdd(a, b), c);
    });
}

void Translator::V_ADD_LSHL_U32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // The third source is the shift amount and applies to the finished sum: 1, 2 and 3 give (1
        // + 2) << 3 = 24. Bits carried out of the sum are already lost before the shift.
        const U32 shift = Low5(c);
        return ir.ShiftLeftLogical(ir.IAdd(a, b), shift);
    });
}

void Translator::V_LSHL_ADD_U32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // Here the shift comes first, by the second source: 1, 3 and 2 give (1 << 3) + 2 = 10.
        return ir.IAdd(ir.ShiftLeftLogical(a, Low5(b)), c);
    });
}

// The second source is a running count, so two of these can count a 64-bit value: 0xF0 with 3
// gives 4 + 3 = 7.
void Translator::V_BCNT_U32_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.IAdd(ir.BitCount(a), b); });
}

// On GCN this counts the bits of the first source that belong to lanes below the current one and
// adds the second source. The low form covers lanes 0 to 31, the high form 32 to 63. Chained with
// all-ones masks they give the lane's index: lane 35 gets 32 from the low form and 3 more from the
// high one.
void Translator::V_MBCNT_U32_B32(bool is_high, const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.MaskedBitCount(a, b, is_high); });
}

// 32-bit bit operations

U32 Translator::Low5(const U32& value) {
    // Keeps a shift amount between 0 and 31, so 33 shifts by 1 and 32 does not shift at all. The
    // shift handlers rely on this instead of passing an amount as wide as the word to the IR.
    return U32{ir.BitwiseAnd(value, ir.Imm32(31u))};
}

void Translator::V_AND_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) { return ir.BitwiseAnd(a, b); });
}

void Translator::V_OR_B32(bool is_xor, const GcnInst& inst) {
    Binary<U32>(*this, inst, [&](const U32& a, const U32& b) {
        // The choice is made while translating, so just one of the two operations is emitted.
        return is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b);
    });
}

void Translator::V_NOT_B32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.BitwiseNot(a); });
}

// Shift amounts count five bits; the reversed forms take theirs from src0.
void Translator::V_LSHR_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.ShiftRightLogical(a, Low5(b)); });
}

void Translator::V_LSHRREV_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.ShiftRightLogical(b, Low5(a)); });
}

// Fills with copies of the sign bit: 0x80000000 shifted by 4 gives 0xF8000000, where V_LSHR_B32
// gives 0x08000000.
void Translator::V_ASHR_I32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.ShiftRightArithmetic(a, Low5(b)); });
}

void Translator::V_ASHRREV_I32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.ShiftRightArithmetic(b, Low5(a)); });
}

void Translator::V_LSHL_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.ShiftLeftLogical(a, Low5(b)); });
}

void Translator::V_LSHLREV_B32(const GcnInst& inst) {
    Binary<U32>(*this, inst,
                [&](const U32& a, const U32& b) { return ir.ShiftLeftLogical(b, Low5(a)); });
}

void Translator::V_BFM_B32(const GcnInst& inst) {
    const auto low5 = [&](const U32& value) {
        return ir.BitFieldExtract(value, ir.Imm32(0u), ir.Imm32(5u), false);
    };
    const U32 width = low5(GetSrc(inst.src[0]));
    const U32 offset = low5(GetSrc(inst.src[1]));
    // Sets the lowest `width` bits: width 4 with offset 8 gives 0xF, then 0xF00. Width 0 gives an
    // empty mask, and as the width stops at 31, a mask of all 32 bits cannot be made. Bits moved
    // past bit 31 drop out, so width 8 at offset 28 gives 0xF0000000.
    const U32 mask{ir.ISub(ir.ShiftLeftLogical(ir.Imm32(1u), width), ir.Imm32(1u))};
    SetDst(inst.dst[0], ir.ShiftLeftLogical(mask, offset));
}

// Offset and width count five bits each, constant or not, and a field that reaches past bit 31
// ends there, as on GCN; the IR's extract is defined only for fields inside the word.
void Translator::V_BFE_U32(bool is_signed, const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& base, const U32& s1, const U32& s2) {
        // A constant is masked here and stays an immediate, which lets the limit below be computed
        // while translating when both operands are constant.
        const auto low5 = [&](const U32& value) -> U32 {
            return value.IsImmediate() ? ir.Imm32(value.U32() & 31) : Low5(value);
        };
        const U32 offset = low5(s1);
        U32 count = low5(s2);
        if (offset.IsImmediate() && count.IsImmediate()) {
            // Offset 28 with width 8 leaves min(8, 4) = 4 bits. The offset is at most 31 by now,
            // so 32 - offset is at least 1 and does not underflow.
            count = ir.Imm32(std::min(count.U32(), 32 - offset.U32()));
        } else {
            // The same limit as above, computed in the shader because at least one operand is
            // known only at run time.
            count = ir.UMin(count, U32{ir.ISub(ir.Imm32(32u), offset)});
        }
        return ir.BitFieldExtract(base, offset, count, is_signed);
    });
}

// The first source is a mask: bits come from b where it is 1 and from c where it is 0. With a =
// 0xF0, b = 0xAB and c = 0xCD the result is 0xA0 | 0x0D = 0xAD.
void Translator::V_BFI_B32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.BitwiseOr(ir.BitwiseAnd(a, b), ir.BitwiseAnd(ir.BitwiseNot(a), c));
    });
}

void Translator::V_BFREV_B32(const GcnInst& inst) {
    Unary<U32>(*this, inst, [&](const U32& a) { return ir.BitReverse(a); });
}

// (hi:lo) >> shift for a shift of 0 to 31, without any shift by 32: the high word goes up by
// one and then by 31 - shift.
U32 Translator::AlignBits(const U32& hi, const U32& lo, const U32& shift) {
    // For shift 0 the high word moves up by 1 + 31 and vanishes, leaving just lo, while a plain hi
    // << (32 - shift) would ask for a shift by 32. Callers must keep the shift at 31 or less, or
    // 31 - shift wraps.
    const U32 high{ir.ShiftLeftLogical(ir.ShiftLeftLogical(hi, ir.Imm32(1u)),
                                       ir.ISub(ir.Imm32(31u), shift))};
    // With hi = 0x12, lo = 0x34567890 and shift 8, the high part is 0x12000000 and the low part
    // 0x00345678, which join to 0x12345678 without overlapping.
    return U32{ir.BitwiseOr(high, ir.ShiftRightLogical(lo, shift))};
}

// The first source is the high word. If both words are the same value, this rotates it right.
void Translator::V_ALIGNBIT_B32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return AlignBits(a, b, Low5(c));
    });
}

void Translator::V_ALIGNBYTE_B32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // The low two bits of the third source count bytes, and times 8 they give a shift of 0, 8,
        // 16 or 24, within what AlignBits accepts. A value of 5 counts as 1 and shifts by 8 bits.
        const U32 shift{ir.ShiftLeftLogical(ir.BitwiseAnd(c, ir.Imm32(3u)), ir.Imm32(3u))};
        return AlignBits(a, b, shift);
    });
}

void Translator::V_LSHL_OR_B32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // Useful for packing fields: 0x12 shifted by 8 and joined with 0x34 gives 0x1234. Where
        // the two overlap the bits are merged, not added as in V_LSHL_ADD_U32.
        return ir.BitwiseOr(ir.ShiftLeftLogical(a, Low5(b)), c);
    });
}

void Translator::V_AND_OR_B32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        // The mask applies to the first source alone, and bits of c outside it are kept: 0xFF &
        // 0x3C | 0x100 gives 0x13C.
        return ir.BitwiseOr(ir.BitwiseAnd(a, b), c);
    });
}

void Translator::V_OR3_B32(const GcnInst& inst) {
    Ternary<U32>(*this, inst, [&](const U32& a, const U32& b, const U32& c) {
        return ir.BitwiseOr(ir.BitwiseOr(a, b), c);
    });
}

} // namespace Shader::Gcn
