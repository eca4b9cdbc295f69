// The flat opcode numbering and the seventeen format tables: numbers and names, row counts, the
// fixed classes, categories, operand counts and types by rule and exception, and the empty rows.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/format.h"

namespace {

using namespace Shader::Gcn;

// Pairs an encoding with the number of rows its format table must have. RowCounts checks these
// figures against InstructionFormatRows, and NamedRows and the last loop over empty rows take
// their bounds from them, so a new encoding or a longer table has to be entered here before the
// other tests see its rows.
const std::vector<std::pair<InstEncoding, u32>> Tables{
    {InstEncoding::SOP2, 45},  {InstEncoding::SOPK, 22},  {InstEncoding::SOP1, 54},
    {InstEncoding::SOPC, 17},  {InstEncoding::SOPP, 27},  {InstEncoding::VOPC, 248},
    {InstEncoding::VOP2, 59},  {InstEncoding::VOP1, 86},  {InstEncoding::VOP3, 883},
    {InstEncoding::VINTRP, 3}, {InstEncoding::SMRD, 32},  {InstEncoding::DS, 256},
    {InstEncoding::MUBUF, 114}, {InstEncoding::MTBUF, 8}, {InstEncoding::MIMG, 112},
    {InstEncoding::EXP, 1},    {InstEncoding::VOP3P, 35},
};

// The flat opcode a table row describes.
Opcode FlatOf(InstEncoding encoding, u32 index) {
    // VOP3 has an index space of its own, but three ranges of it restate VOPC, VOP2 and VOP1
    // instructions. Those ranges must give the flat number of the original instruction, because
    // that is where its name is held; the other VOP3 indexes use the block of VOP3 itself.
    if (encoding == InstEncoding::VOP3) {
        // VOPC block, which starts at flat 165: index 136 gives 301 and the last one, 247, gives
        // 412, V_CMPX_TRU_U64. Indexes 248 to 255 match no range and fall through to the general
        // formula.
        if (index < 248) {
            return static_cast<Opcode>(165 + index);
        }
        // VOP2 block, which starts at flat 413: index 256 gives 413, V_CNDMASK_B32, and index 315
        // gives 472, V_LDEXP_F16. This range spans 60 numbers while the VOP2 table has 59 rows, so
        // V_LDEXP_F16 is reached through its VOP3 row and not through a VOP2 one.
        if (index >= 256 && index <= 315) {
            return static_cast<Opcode>(413 + index - 256);
        }
        // VOP1 block, which starts at flat 473: index 397 gives 473 + 13 = 486, the number that
        // VOP1 index 13 also has, and index 469 gives 558, V_SQRT_F16.
        if (index >= 384 && index <= 469) {
            return static_cast<Opcode>(473 + index - 384);
        }
    }
    // Everything else is the start of the encoding's block plus the index. SOP1 index 3 must come
    // out as 70, the number pinned for S_MOV_B32. The index is not checked against the table
    // length, so one past the end would land in a neighbouring block.
    return static_cast<Opcode>(GcnDecodeContext::getOpMapOffset(encoding) + index);
}

// One table row together with its instruction name. The index is the encoding's own opcode, not
// the flat number, and the name alone does not identify a row, since a VOP3 form shares it with
// the VOPC, VOP2 or VOP1 form.
struct Row {
    InstEncoding encoding;
    u32 index;
    std::string name;
    InstFormat format;
};

// Walks all the tables in order and keeps the rows whose flat opcode has a name. The filter looks
// at the name and not at the format, so a named instruction with an empty format row is still
// returned and still goes through the category and operand count checks.
std::vector<Row> NamedRows() {
    std::vector<Row> rows;
    for (const auto& [encoding, count] : Tables) {
        for (u32 index = 0; index < count; ++index) {
            const Opcode opcode = FlatOf(encoding, index);
            const std::string name{NameOf(opcode)};
            // Gaps in an encoding's numbering, such as SOP2 index 12, have an empty name. They are
            // left out here and checked separately at the end of EmptyRowsOfNamedInstructions.
            if (!name.empty()) {
                // The format is looked up by encoding and own index, so a VOP3 row gets its format
                // from the VOP3 table even when its name comes from the VOPC, VOP2 or VOP1 block.
                // That is what lets the tests compare the two forms of one instruction.
                rows.push_back({encoding, index, name, InstructionFormat(encoding, index)});
            }
        }
    }
    return rows;
}

// Collects the names of the rows that satisfy the predicate, as a set, so that expected lists can
// be written in any order and repeated names count once. VOP3 rows take part only when the flag is
// set, which keeps the result to the base encodings by default.
std::set<std::string> NamesWhere(const std::function<bool(const Row&)>& predicate,
                                 bool vop3_too = false) {
    std::set<std::string> names;
    for (const Row& row : NamedRows()) {
        if ((vop3_too || row.encoding != InstEncoding::VOP3) && predicate(row)) {
            names.insert(row.name);
        }
    }
    return names;
}

// Ties the counts in Tables to the real tables and checks the lookup beyond their ends, where it
// has to return an empty format.
TEST(GcnFormatTables, RowCounts) {
    for (const auto& [encoding, count] : Tables) {
        EXPECT_EQ(InstructionFormatRows(encoding), count) << static_cast<u32>(encoding);
        // An index past the table is an empty row.
        EXPECT_TRUE(InstructionFormat(encoding, count).IsEmpty());
        // The longest table, VOP3, has 883 rows, so 1023 is well past the end of every one and not
        // merely the next index.
        EXPECT_TRUE(InstructionFormat(encoding, 1023).IsEmpty());
    }
}

// Pins the flat numbering itself. FlatOf and the name lookups in the other tests depend on it, so
// a shifted block would attach names to the wrong rows.
TEST(GcnFormatTables, FlatNumbersAndNames) {
    u32 named = 0;
    for (u32 n = 0; n < NumFlatOpcodes; ++n) {
        // Counts the numbers that have a name; the gaps add nothing. Adding or removing an
        // instruction changes the total of 906 expected below.
        named += NameOf(static_cast<Opcode>(n)).empty() ? 0 : 1;
    }
    EXPECT_EQ(named, 906u);
    // Mostly the first and last instructions of the blocks, so that a block of the wrong length
    // shows up at the next one. VOPC starts at 165 and has 248 rows, so it ends at 412 and VOP2
    // starts at 413; DS starts at 1618 and has 256 rows, so it ends at 1873 and MUBUF starts at
    // 1874.
    const std::vector<std::pair<Opcode, u32>> numbers{
        {Opcode::S_ADD_U32, 0},         {Opcode::S_ABSDIFF_I32, 44},  {Opcode::S_MOVK_I32, 45},
        {Opcode::S_MOV_B32, 70},        {Opcode::S_CMP_EQ_I32, 121},  {Opcode::S_NOP, 138},
        {Opcode::S_ENDPGM, 139},        {Opcode::V_CMP_F_F32, 165},   {Opcode::V_CMPX_TRU_U64, 412},
        {Opcode::V_CNDMASK_B32, 413},   {Opcode::V_ADD_F32, 416},     {Opcode::V_LDEXP_F16, 472},
        {Opcode::V_NOP, 473},           {Opcode::V_SQRT_F16, 558},    {Opcode::V_MAD_F32, 880},
        {Opcode::V_OR3_B32, 1441},      {Opcode::V_INTERP_P1_F32, 1583},
        {Opcode::S_LOAD_DWORD, 1586},   {Opcode::S_DCACHE_INV, 1617}, {Opcode::DS_ADD_U32, 1618},
        {Opcode::DS_READ_B128, 1873},   {Opcode::BUFFER_LOAD_FORMAT_X, 1874},
        {Opcode::BUFFER_WBINVL1, 1987}, {Opcode::TBUFFER_LOAD_FORMAT_X, 1988},
        {Opcode::IMAGE_LOAD, 1996},     {Opcode::IMAGE_SAMPLE, 2028}, {Opcode::IMAGE_SAMPLE_CL, 2029},
        {Opcode::IMAGE_SAMPLE_C_CD_CL_O, 2107}, {Opcode::EXP, 2108},  {Opcode::V_PK_MAD_I16, 2109},
        {Opcode::V_MAD_MIXHI_F16, 2143},
    };
    for (const auto& [opcode, number] : numbers) {
        EXPECT_EQ(static_cast<u32>(opcode), number) << NameOf(opcode);
    }
    EXPECT_EQ(NameOf(Opcode::V_MAD_F32), "V_MAD_F32");
    EXPECT_EQ(NameOf(static_cast<Opcode>(12)), "");   // SOP2 12 has no instruction
    // V_MAD_F32 is VOP3 index 321 at flat 880, so the VOP3 block starts at 559 and 1000 is 559 +
    // 441. Index 441 belongs to the VOP1 range, for which FlatOf returns 473 + 57 = 530, so the
    // slot in the VOP3 block itself stays unnamed.
    EXPECT_EQ(NameOf(static_cast<Opcode>(1000)), ""); // VOP3 number 441
    // The first number past the end has to give an empty name.
    EXPECT_EQ(NameOf(static_cast<Opcode>(NumFlatOpcodes)), "");
}

// Checks inst_class in two ways: for classes 50, 51 and 53 the full set of names outside VOP3 must
// match, so an extra member fails as well as a missing one; for the MUBUF rows the class then
// follows from the name.
TEST(GcnFormatTables, FixedClasses) {
    EXPECT_EQ(NamesWhere([](const Row& r) { return r.format.inst_class == 50; }),
              (std::set<std::string>{"S_LOAD_DWORD", "S_LOAD_DWORDX2", "S_LOAD_DWORDX4",
                                     "S_LOAD_DWORDX8", "S_LOAD_DWORDX16", "S_BUFFER_LOAD_DWORD",
                                     "S_BUFFER_LOAD_DWORDX2", "S_BUFFER_LOAD_DWORDX4",
                                     "S_BUFFER_LOAD_DWORDX8", "S_BUFFER_LOAD_DWORDX16"}));
    EXPECT_EQ(NamesWhere([](const Row& r) { return r.format.inst_class == 51; }),
              (std::set<std::string>{"S_MEMTIME", "S_DCACHE_INV"}));
    EXPECT_EQ(
        NamesWhere([](const Row& r) { return r.format.inst_class == 53; }),
        (std::set<std::string>{
            "BUFFER_LOAD_FORMAT_X", "BUFFER_LOAD_FORMAT_XY", "BUFFER_LOAD_FORMAT_XYZ",
            "BUFFER_LOAD_FORMAT_XYZW", "BUFFER_STORE_FORMAT_X", "BUFFER_STORE_FORMAT_XY",
            "BUFFER_STORE_FORMAT_XYZ", "BUFFER_STORE_FORMAT_XYZW", "TBUFFER_LOAD_FORMAT_X",
            "TBUFFER_LOAD_FORMAT_XY", "TBUFFER_LOAD_FORMAT_XYZ", "TBUFFER_LOAD_FORMAT_XYZW",
            "TBUFFER_STORE_FORMAT_X", "TBUFFER_STORE_FORMAT_XY", "TBUFFER_STORE_FORMAT_XYZ",
            "TBUFFER_STORE_FORMAT_XYZW"}));
    for (const Row& row : NamedRows()) {
        SCOPED_TRACE(row.name);
        // Upper bound for every named row, the VOP3 forms included.
        EXPECT_LT(row.format.inst_class, 80u);
        if (row.encoding == InstEncoding::MUBUF) {
            const bool atomic = row.name.starts_with("BUFFER_ATOMIC_");
            // What is left of MUBUF after the atomics, the class 53 rows and the names beginning
            // with BUFFER_WBINVL1. Leaving out class 53 hides no misplaced row, because the exact
            // set above already fails if another name has that class.
            const bool plain = !atomic && row.format.inst_class != 53 &&
                               !row.name.starts_with("BUFFER_WBINVL1");
            if (atomic) {
                EXPECT_EQ(row.format.inst_class, 54u);
            }
            if (plain) {
                EXPECT_EQ(row.format.inst_class, 52u);
            }
        }
    }
}

// The expected category is that of the encoding unless the instruction is listed by name as an
// exception.
TEST(GcnFormatTables, Categories) {
    // Needs an entry for every encoding in Tables, because the lookup below uses at(), which
    // throws for a missing key.
    const std::map<InstEncoding, InstCategory> by_encoding{
        {InstEncoding::SOP2, InstCategory::ScalarALU},
        {InstEncoding::SOPK, InstCategory::ScalarALU},
        {InstEncoding::SOP1, InstCategory::ScalarALU},
        {InstEncoding::SOPC, InstCategory::ScalarALU},
        {InstEncoding::SOPP, InstCategory::FlowControl},
        {InstEncoding::VOPC, InstCategory::VectorALU},
        {InstEncoding::VOP2, InstCategory::VectorALU},
        {InstEncoding::VOP1, InstCategory::VectorALU},
        {InstEncoding::VOP3, InstCategory::VectorALU},
        {InstEncoding::VOP3P, InstCategory::VectorALU},
        {InstEncoding::VINTRP, InstCategory::VectorInterpolation},
        {InstEncoding::SMRD, InstCategory::ScalarMemory},
        {InstEncoding::DS, InstCategory::DataShare},
        {InstEncoding::MUBUF, InstCategory::VectorMemory},
        {InstEncoding::MTBUF, InstCategory::VectorMemory},
        {InstEncoding::MIMG, InstCategory::VectorMemory},
        {InstEncoding::EXP, InstCategory::Export},
    };
    // Keyed by name alone, so an entry holds for every row with that name, including a VOP3 form.
    const std::map<std::string, InstCategory> exceptions{
        {"S_GETREG_B32", InstCategory::FlowControl},
        {"S_SETREG_B32", InstCategory::FlowControl},
        {"S_SETREG_IMM32_B32", InstCategory::FlowControl},
        {"S_GETPC_B64", InstCategory::FlowControl},
        {"S_SETPC_B64", InstCategory::FlowControl},
        {"S_SWAPPC_B64", InstCategory::FlowControl},
        {"S_RFE_B64", InstCategory::Undefined},
        {"S_MOV_FED_B32", InstCategory::Undefined},
        {"S_INCPERFLEVEL", InstCategory::DebugProfile},
        {"S_DECPERFLEVEL", InstCategory::DebugProfile},
        {"S_TTRACEDATA", InstCategory::DebugProfile},
        {"S_SETHALT", InstCategory::Undefined},
        {"S_CBRANCH_CDBGSYS", InstCategory::Undefined},
        {"S_CBRANCH_CDBGUSER", InstCategory::Undefined},
        {"S_CBRANCH_CDBGSYS_OR_USER", InstCategory::Undefined},
        {"S_CBRANCH_CDBGSYS_AND_USER", InstCategory::Undefined},
        {"V_MOV_FED_B32", InstCategory::Undefined},
        {"V_QSAD_U8", InstCategory::Undefined},
        {"V_MQSAD_U8", InstCategory::Undefined},
    };
    for (const Row& row : NamedRows()) {
        SCOPED_TRACE(row.name);
        const auto exception = exceptions.find(row.name);
        // The exception is looked up first and replaces the encoding's category.
        const InstCategory expected =
            exception != exceptions.end() ? exception->second : by_encoding.at(row.encoding);
        EXPECT_EQ(row.format.category, expected);
    }
}

// Every named row must have one destination, even S_NOP or V_NOP. The number of sources comes from
// the index range for VOP3 and from the encoding, corrected by name, for the others.
TEST(GcnFormatTables, OperandCounts) {
    // The encodings' usual counts, then every exception.
    const std::map<InstEncoding, std::pair<u32, u32>> by_encoding{
        {InstEncoding::SOP2, {2, 1}}, {InstEncoding::SOPC, {2, 1}},  {InstEncoding::SOPK, {0, 1}},
        {InstEncoding::SOP1, {1, 1}}, {InstEncoding::SOPP, {0, 1}},  {InstEncoding::VOPC, {2, 1}},
        {InstEncoding::VOP2, {2, 1}}, {InstEncoding::VOP1, {1, 1}},  {InstEncoding::VOP3P, {2, 1}},
        {InstEncoding::VINTRP, {1, 1}}, {InstEncoding::SMRD, {1, 1}}, {InstEncoding::DS, {3, 1}},
        {InstEncoding::MUBUF, {4, 1}}, {InstEncoding::MTBUF, {4, 1}}, {InstEncoding::MIMG, {4, 1}},
        {InstEncoding::EXP, {4, 1}},
    };
    // Applies outside VOP3 only, because the VOP3 branch below is taken first. V_NOP is therefore
    // expected to have no source as VOP1 but one source as VOP3 index 384.
    const std::map<std::string, u32> sources{
        {"S_GETPC_B64", 0},     {"V_NOP", 0},          {"S_MEMTIME", 0},
        {"V_PK_MAD_I16", 3},    {"V_PK_MAD_U16", 3},   {"V_PK_FMA_F16", 3},
        {"V_MAD_MIX_F32", 3},   {"V_MAD_MIXLO_F16", 3}, {"V_MAD_MIXHI_F16", 3},
    };
    // VOP2 instructions whose VOP3 form has three sources. The plain VOP2 row keeps two:
    // V_CNDMASK_B32 is expected to have 2 at VOP2 index 0 and 3 at VOP3 index 256.
    const std::set<std::string> vop3_from_vop2_three{"V_CNDMASK_B32", "V_MADMK_F32",
                                                     "V_MADAK_F32",   "V_ADD_I32",
                                                     "V_SUB_I32",     "V_SUBREV_I32",
                                                     "V_ADDC_U32",    "V_SUBB_U32",
                                                     "V_SUBBREV_U32"};
    // Instructions outside the three restated ranges that have two sources; any other name there
    // must have three, so a new two-source instruction has to be added to this list.
    const std::set<std::string> vop3_only_two{
        "V_LSHL_B64",   "V_LSHR_B64",   "V_ASHR_I64",   "V_ADD_F64",        "V_MUL_F64",
        "V_MIN_F64",    "V_MAX_F64",    "V_LDEXP_F64",  "V_MUL_LO_U32",     "V_MUL_HI_U32",
        "V_MUL_LO_I32", "V_MUL_HI_I32", "V_TRIG_PREOP_F64", "V_ADD_NC_U16", "V_LSHRREV_B16",
        "V_ASHRREV_I16", "V_ADD_NC_I16", "V_SUB_NC_I16", "V_SUB_CO_U32",    "V_LSHLREV_B16"};
    for (const Row& row : NamedRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.format.dst_count, 1u);
        u32 expected = 0;
        // Must come before the lookups by name and by encoding: by_encoding has no VOP3 entry, so
        // at() would throw for these rows.
        if (row.encoding == InstEncoding::VOP3) {
            if (row.index < 248) {
                // Comparisons in VOP3 form, the same two sources as in VOPC.
                expected = 2;
            } else if (row.index <= 315) {
                expected = vop3_from_vop2_three.contains(row.name) ? 3 : 2;
            } else if (row.index >= 384 && row.index <= 469) {
                // VOP1 instructions in VOP3 form have one source without exception.
                expected = 1;
            } else {
                expected = vop3_only_two.contains(row.name) ? 2 : 3;
            }
        } else if (const auto it = sources.find(row.name); it != sources.end()) {
            expected = it->second;
        } else {
            expected = by_encoding.at(row.encoding).first;
        }
        EXPECT_EQ(row.format.src_count, expected);
    }
}

// Samples rows where the types can't simply be assumed from the encoding. Often the last type in
// the name gives the source and the one before it the destination, as in V_CVT_F32_U32 with U32 in
// and F32 out, but many cases here depart from that.
TEST(GcnFormatTables, OperandTypes) {
    using T = OperandType;
    // One expected row; the index is the encoding's own opcode, as in Row.
    struct Case {
        InstEncoding encoding;
        u32 index;
        T src;
        T dst;
    };
    // Several neighbours differ on purpose and should not be made uniform: V_CVT_PKNORM_I16_F32
    // gives S32 but V_CVT_PKRTZ_F16_F32 gives U32, S_LOAD_DWORDX4 is U32 but S_BUFFER_LOAD_DWORDX2
    // is F32, and BUFFER_ATOMIC_ADD_X2 takes U64 but has a U32 destination. The names beside the
    // rows are only comments, so a wrong index is noticed through the types or the trace.
    const std::vector<Case> cases{
        {InstEncoding::SOP1, 3, T::U32, T::U32},     // S_MOV_B32
        {InstEncoding::SOP2, 35, T::S64, T::S64},    // S_ASHR_I64
        {InstEncoding::SOP1, 26, T::S32, T::S32},    // S_SEXT_I32_I16
        {InstEncoding::SOP1, 25, T::S32, T::S32},    // S_SEXT_I32_I8: I8 is no type suffix
        {InstEncoding::SOP1, 14, T::U64, T::S32},    // S_BCNT0_I32_B64
        {InstEncoding::SOP1, 24, T::S64, T::S32},    // S_FLBIT_I32_I64
        {InstEncoding::SOPP, 1, T::Any, T::Any},     // S_ENDPGM
        {InstEncoding::SOPK, 0, T::S32, T::S32},     // S_MOVK_I32
        {InstEncoding::VOP1, 0, T::Any, T::Any},     // V_NOP
        {InstEncoding::VOP1, 6, T::U32, T::F32},     // V_CVT_F32_U32
        {InstEncoding::VOP1, 3, T::F64, T::S32},     // V_CVT_I32_F64
        {InstEncoding::VOP1, 10, T::F32, T::F16},    // V_CVT_F16_F32
        {InstEncoding::VOP1, 14, T::S32, T::F32},    // V_CVT_OFF_F32_I4
        {InstEncoding::VOP1, 19, T::U32, T::F32},    // V_CVT_F32_UBYTE2
        {InstEncoding::VOP1, 60, T::F64, T::S32},    // V_FREXP_EXP_I32_F64
        {InstEncoding::VOP1, 61, T::F64, T::F64},    // V_FREXP_MANT_F64
        {InstEncoding::VOP2, 9, T::S32, T::S32},     // V_MUL_I32_I24
        {InstEncoding::VOP2, 35, T::U32, T::U32},    // V_MBCNT_LO_U32_B32
        {InstEncoding::VOP2, 44, T::F32, T::U32},    // V_CVT_PKACCUM_U8_F32
        {InstEncoding::VOP2, 45, T::F32, T::S32},    // V_CVT_PKNORM_I16_F32
        {InstEncoding::VOP2, 46, T::F32, T::U32},    // V_CVT_PKNORM_U16_F32
        {InstEncoding::VOP2, 47, T::F32, T::U32},    // V_CVT_PKRTZ_F16_F32
        {InstEncoding::VOP2, 48, T::U32, T::U32},    // V_CVT_PK_U16_U32
        {InstEncoding::VOP2, 49, T::S32, T::S32},    // V_CVT_PK_I16_I32
        {InstEncoding::VOPC, 136, T::F32, T::F32},   // V_CMP_CLASS_F32
        {InstEncoding::VOPC, 160, T::S64, T::S64},   // V_CMP_F_I64
        {InstEncoding::VOP3, 346, T::U32, T::U32},   // V_SAD_U8
        {InstEncoding::VOP3, 348, T::U32, T::U32},   // V_SAD_U16
        {InstEncoding::VOP3, 350, T::F32, T::U32},   // V_CVT_PK_U8_F32
        {InstEncoding::VOP3, 374, T::U32, T::U64},   // V_MAD_U64_U32
        {InstEncoding::VOP3, 375, T::S32, T::S64},   // V_MAD_I64_I32
        {InstEncoding::VOP3, 862, T::S16, T::S16},   // V_MAD_I16
        {InstEncoding::VOP3, 397, T::F32, T::S32},   // V_CVT_FLR_I32_F32 in VOP3 form
        {InstEncoding::VOP3P, 6, T::S16, T::U16},    // V_PK_ASHRREV_I16
        {InstEncoding::VOP3P, 33, T::F32, T::F32},   // V_MAD_MIXLO_F16
        {InstEncoding::VOP3P, 34, T::F32, T::F32},   // V_MAD_MIXHI_F16
        {InstEncoding::VOP3P, 12, T::U16, T::U16},   // V_PK_MAX_U16
        {InstEncoding::SMRD, 2, T::U32, T::U32},     // S_LOAD_DWORDX4
        {InstEncoding::SMRD, 9, T::F32, T::F32},     // S_BUFFER_LOAD_DWORDX2
        {InstEncoding::SMRD, 30, T::Any, T::U64},    // S_MEMTIME
        {InstEncoding::VINTRP, 2, T::F32, T::F32},   // V_INTERP_MOV_F32
        {InstEncoding::DS, 30, T::U32, T::U32},      // DS_WRITE_B8
        {InstEncoding::DS, 57, T::S32, T::S32},      // DS_READ_I8
        {InstEncoding::DS, 60, T::U32, T::U32},      // DS_READ_U16
        {InstEncoding::DS, 63, T::U32, T::U32},      // DS_ORDERED_COUNT
        {InstEncoding::DS, 5, T::S32, T::S32},       // DS_MIN_I32
        {InstEncoding::DS, 81, T::F64, T::F64},      // DS_CMPST_F64
        {InstEncoding::DS, 118, T::U64, T::U64},     // DS_READ_B64
        {InstEncoding::DS, 126, T::U64, T::U64},     // DS_CONDXCHG32_RTN_B64
        {InstEncoding::MUBUF, 0, T::U32, T::F32},    // BUFFER_LOAD_FORMAT_X
        {InstEncoding::MUBUF, 28, T::U32, T::F32},   // BUFFER_STORE_DWORD
        {InstEncoding::MUBUF, 50, T::U32, T::U32},   // BUFFER_ATOMIC_ADD
        {InstEncoding::MUBUF, 62, T::F32, T::F32},   // BUFFER_ATOMIC_FCMPSWAP
        {InstEncoding::MUBUF, 82, T::U64, T::U32},   // BUFFER_ATOMIC_ADD_X2
        {InstEncoding::MUBUF, 95, T::F64, T::F64},   // BUFFER_ATOMIC_FMIN_X2
        {InstEncoding::MTBUF, 7, T::U32, T::F32},    // TBUFFER_STORE_FORMAT_XYZW
        {InstEncoding::MIMG, 0, T::U32, T::F32},     // IMAGE_LOAD
        {InstEncoding::MIMG, 9, T::U32, T::F32},     // IMAGE_STORE_MIP
        {InstEncoding::MIMG, 14, T::U32, T::U32},    // IMAGE_GET_RESINFO
        {InstEncoding::MIMG, 17, T::U32, T::U32},    // IMAGE_ATOMIC_ADD
        {InstEncoding::MIMG, 20, T::S32, T::S32},    // IMAGE_ATOMIC_SMIN
        {InstEncoding::MIMG, 22, T::S32, T::S32},    // IMAGE_ATOMIC_SMAX
        {InstEncoding::MIMG, 31, T::F32, T::F32},    // IMAGE_ATOMIC_FMAX
        {InstEncoding::MIMG, 32, T::F32, T::F32},    // IMAGE_SAMPLE
        {InstEncoding::MIMG, 64, T::U32, T::F32},    // IMAGE_GATHER4
        {InstEncoding::MIMG, 96, T::F32, T::F32},    // IMAGE_GET_LOD
        {InstEncoding::EXP, 0, T::F32, T::Any},      // EXP
    };
    for (const Case& c : cases) {
        const InstFormat format = InstructionFormat(c.encoding, c.index);
        // Prints the name found for the index, which can be compared with the comment beside the
        // case when a check fails.
        SCOPED_TRACE(NameOf(FlatOf(c.encoding, c.index)));
        EXPECT_EQ(format.src_type, c.src);
        EXPECT_EQ(format.dst_type, c.dst);
    }
}

// Lists exactly which named instructions have an empty format, so that both filling one of these
// rows and emptying another one fails the test.
TEST(GcnFormatTables, EmptyRowsOfNamedInstructions) {
    std::set<std::string> empty;
    // Kept apart because the two forms of an instruction can differ: V_CMP_EQ_U16 is empty only as
    // VOP3 and V_SUBREV_F16 only as VOP2, while V_CMP_LT_U16 and V_CLREXCP are empty in both. A
    // single set would hide this.
    std::set<std::string> empty_in_vop3;
    for (const Row& row : NamedRows()) {
        if (row.format.IsEmpty()) {
            (row.encoding == InstEncoding::VOP3 ? empty_in_vop3 : empty).insert(row.name);
        }
    }
    EXPECT_EQ(empty,
              (std::set<std::string>{
                  "S_CBRANCH_G_FORK", "S_CBRANCH_I_FORK", "S_GETREG_REGRD_B32", "S_CBRANCH_JOIN",
                  "S_MOV_REGRD_B32", "S_SETVSKIP", "S_SETKILL", "V_CMP_LT_U16", "V_SUBREV_F16",
                  "V_CLREXCP", "DS_NOP", "DS_GWS_SEMA_RELEASE_ALL", "DS_GWS_INIT", "DS_GWS_SEMA_V",
                  "DS_GWS_SEMA_BR", "DS_GWS_SEMA_P", "DS_GWS_BARRIER", "DS_CONDXCHG32_RTN_B128",
                  "IMAGE_SAMPLE_CD_CL", "IMAGE_SAMPLE_C_CD", "IMAGE_SAMPLE_C_CD_CL",
                  "IMAGE_SAMPLE_CD_O", "IMAGE_SAMPLE_CD_CL_O", "IMAGE_SAMPLE_C_CD_O",
                  "IMAGE_SAMPLE_C_CD_CL_O"}));
    EXPECT_EQ(empty_in_vop3,
              (std::set<std::string>{"V_CMP_LT_U16", "V_CMP_EQ_U16", "V_CMP_LE_U16", "V_CMP_GT_U16",
                                     "V_CMP_NE_U16", "V_CMP_GE_U16", "V_CLREXCP"}));
    // Rows without an instruction are empty too.
    for (const auto& [encoding, count] : Tables) {
        for (u32 index = 0; index < count; ++index) {
            // The opposite selection to NamedRows: together the two loops visit every row of every
            // table.
            if (NameOf(FlatOf(encoding, index)).empty()) {
                EXPECT_TRUE(InstructionFormat(encoding, index).IsEmpty())
                    << static_cast<u32>(encoding) << " " << index;
            }
        }
    }
}

// Checks which MIMG opcodes have modifiers, going by opcode range and by whether the opcode has a
// name.
TEST(GcnFormatTables, ImageModifierTableCoversTheSampleAndGatherOpcodes) {
    // IMAGE_SAMPLE_CL (33) .. IMAGE_SAMPLE_C_CD_CL_O (111); nothing outside, and nothing for the
    // plain IMAGE_GATHER4 and IMAGE_GET_LOD.
    for (u32 op = 0; op < 128; ++op) {
        // Opcodes that must have no modifiers, named or not: those below 33, which include
        // IMAGE_SAMPLE at 32, then IMAGE_GATHER4 at 64, the range 96 to 103 with IMAGE_GET_LOD at
        // 96, and 112 to 127, which lie past the 112 rows of the table.
        if (op < 33 || op > 111 || op == 64 || (op > 95 && op < 104)) {
            EXPECT_EQ(MimgModifiers(op), 0u) << op;
        } else if (!NameOf(FlatOf(InstEncoding::MIMG, op)).empty()) {
            // Reached only for opcodes up to 111, so FlatOf stays inside the MIMG block; 112 would
            // give 2108, which is EXP. An unnamed opcode between the excluded ranges is not
            // checked either way.
            EXPECT_NE(MimgModifiers(op), 0u) << op;
        }
    }
}

} // namespace
