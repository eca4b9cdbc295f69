// Scalar memory, data share and cross-lane moves: the IR the constant loads, swizzles and counters
// make; shared-memory reads, writes and atomics run on the one-lane interpreter's shared memory;
// the fragment stage's scratch registers; the stops.
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Opcode;
using O = Gcn::Opcode;

// Each case lists the opcodes to print and the lines expected for them. Results are numbered over
// all value-producing instructions, printed or not, while register writes take no number. In the
// literal case the two base reads and the composite are %1 to %3 although their lines are not
// asked for, so the first IAdd32 is %4.
TEST(GcnScalarMemory, ConstantLoadsByOffsetForm) {
    // Immediate and literal offsets already count dwords: 4 enters the add as #4 and 0x123 as
    // #291, with no shift. An offset from a register or from M0 first goes through a right shift
    // by 2. The plain loads build their base from two registers, such as SGPR4 and SGPR5, and the
    // buffer load builds its descriptor from four, SGPR16 to SGPR19. Each destination register
    // then adds its own index, so SGPR11 is read at 4 + 3.
    ExpectShapes({
        {"s_load_dwordx4 with immediate offset 4",
         Encoder{}.Smrd(O::S_LOAD_DWORDX4, 8, 4, 4),
         {Opcode::GetScalarRegister, Opcode::CompositeConstructU32x2, Opcode::IAdd32,
          Opcode::ReadConst, Opcode::SetScalarRegister},
         "GetScalarRegister SGPR4\n"
         "GetScalarRegister SGPR5\n"
         "CompositeConstructU32x2 %1, %2\n"
         "IAdd32 #4, #0\n"
         "ReadConst %3, %4\n"
         "SetScalarRegister SGPR8, %5\n"
         "IAdd32 #4, #1\n"
         "ReadConst %3, %6\n"
         "SetScalarRegister SGPR9, %7\n"
         "IAdd32 #4, #2\n"
         "ReadConst %3, %8\n"
         "SetScalarRegister SGPR10, %9\n"
         "IAdd32 #4, #3\n"
         "ReadConst %3, %10\n"
         "SetScalarRegister SGPR11, %11\n"},
        {"s_load_dword with a literal dword offset",
         Encoder{}.Smrd(O::S_LOAD_DWORD, 20, 6, Lit(0x123)),
         {Opcode::IAdd32, Opcode::ReadConst, Opcode::SetScalarRegister},
         "IAdd32 #291, #0\n"
         "ReadConst %3, %4\n"
         "SetScalarRegister SGPR20, %5\n"},
        // The register holds a byte offset: 16 in it is dword 4.
        {"s_load_dword with a register offset", Encoder{}.Smrd(O::S_LOAD_DWORD, 20, 6, S(2)),
         {Opcode::GetScalarRegister, Opcode::ShiftRightLogical32, Opcode::IAdd32},
         "GetScalarRegister SGPR2\n"
         "ShiftRightLogical32 %1, #2\n"
         "GetScalarRegister SGPR6\n"
         "GetScalarRegister SGPR7\n"
         "IAdd32 %2, #0\n"},
        {"s_load_dword with M0 as the offset", Encoder{}.Smrd(O::S_LOAD_DWORD, 20, 6, M0),
         {Opcode::GetM0, Opcode::ShiftRightLogical32}, "GetM0\nShiftRightLogical32 %1, #2\n"},
        {"s_buffer_load_dwordx2 with a register offset",
         Encoder{}.Smrd(O::S_BUFFER_LOAD_DWORDX2, 12, 16, S(2)),
         {Opcode::GetScalarRegister, Opcode::ShiftRightLogical32, Opcode::CompositeConstructU32x4,
          Opcode::IAdd32, Opcode::ReadConstBuffer, Opcode::SetScalarRegister},
         "GetScalarRegister SGPR2\n"
         "ShiftRightLogical32 %1, #2\n"
         "GetScalarRegister SGPR16\n"
         "GetScalarRegister SGPR17\n"
         "GetScalarRegister SGPR18\n"
         "GetScalarRegister SGPR19\n"
         "CompositeConstructU32x4 %3, %4, %5, %6\n"
         "IAdd32 %2, #0\n"
         "ReadConstBuffer %7, %8\n"
         "SetScalarRegister SGPR12, %9\n"
         "IAdd32 %2, #1\n"
         "ReadConstBuffer %7, %10\n"
         "SetScalarRegister SGPR13, %11\n"},
        {"s_load_dwordx16 fills sixteen registers",
         Encoder{}.Smrd(O::S_LOAD_DWORDX16, 40, 4, 0), {Opcode::ReadConst},
         [] {
             std::string text;
             for (u32 i = 0; i < 16; ++i) {
                 // Every destination has an IAdd32 and a ReadConst, two numbers in all, after %1
                 // to %3 for the base. Register 0 therefore reads at %4, register 1 at %6 and
                 // register 15 at %34.
                 text += fmt::format("ReadConst %3, %{}\n", 4 + 2 * i);
             }
             return text;
         }()},
    });
}

TEST(GcnScalarMemory, MemtimeFillsARegisterPair) {
    // The expected 1 is a single 64-bit value over SGPR22 and SGPR23, so the low register must
    // hold 1 and the high one 0.
    ExpectValues({{"s_memtime", Encoder{}.Smrd(O::S_MEMTIME, 22, 0, 0), {}, {{s_pair(22), 1}}}});
}

// Shared-memory programs: v0 holds the address.
struct Lds {
    // The builders append to this encoder and return the struct itself, so a chain reads in
    // program order and ends with `.code` to give the case its instructions.
    Encoder code;
    // The data arguments are vector register numbers, not values. A single-element access joins
    // the two offset fields into one byte offset, so 0 and 1 mean 256, while the write2 forms take
    // them as two separate element offsets.
    Lds& Write(O op, u32 data0, u32 offset0, u32 offset1 = 0, u32 data1 = 0) {
        code.Ds(op, {.addr = 0, .data0 = data0, .data1 = data1, .offset0 = offset0,
                     .offset1 = offset1});
        return *this;
    }
    // `vdst` is the first register filled. Wider and paired reads go on into the next ones: a
    // read2 of 64 bits into 6 fills v6 to v9.
    Lds& Read(O op, u32 vdst, u32 offset0, u32 offset1 = 0) {
        code.Ds(op, {.addr = 0, .vdst = vdst, .offset0 = offset0, .offset1 = offset1});
        return *this;
    }
    // The destination comes before the data here, the reverse of an instruction that only writes.
    // Forms that return nothing are given a destination too, so that a test can check it stays
    // untouched.
    Lds& Op(O op, u32 vdst, u32 data0, u32 data1 = 0, u32 offset = 0) {
        // The byte offset is split over the two fields, the low eight bits in offset0 and the rest
        // in offset1: 0x104 becomes 4 and 1.
        code.Ds(op, {.addr = 0, .data0 = data0, .data1 = data1, .vdst = vdst,
                     .offset0 = offset & 0xFF, .offset1 = offset >> 8});
        return *this;
    }
};

// Writes are checked by reading back through a different form where possible, so that a wrong
// scale cannot cancel itself out. With v0 = 0x20, write2 offsets 1 and 2 must land at bytes 0x24
// and 0x28, which the single reads reach with byte offsets 4 and 8.
TEST(GcnDataShare, ReadsAndWritesOnSharedMemory) {
    // The st64 case also reads 4 bytes past the address and expects 0, which fails if offset 1 was
    // scaled by 4 and not by 64 * 4 = 256. The 64-bit write puts its low half first, so the dword
    // at offset 12 is the high half, 0x11112222. For read_u16 the input has bit 15 set: sign
    // extension would give 0xFFFF8001 where 0x8001 is expected.
    ExpectValues({
        {"write and read a dword at address + offset",
         Lds{}.Write(O::DS_WRITE_B32, 1, 4).Read(O::DS_READ_B32, 2, 4).code,
         {{v(0), 0x10}, {v(1), 42}},
         {{v(2), 42}}},
        {"the 16-bit offset takes offset1 as its high byte",
         Lds{}.Write(O::DS_WRITE_B32, 1, 0, 1).Read(O::DS_READ_B32, 2, 0, 1).code,
         {{v(0), 0}, {v(1), 7}},
         {{v(2), 7}}},
        // offset0 1 and offset1 2 are dwords 1 and 2 past the address.
        {"write2 scales both offsets by the element size",
         Lds{}.Write(O::DS_WRITE2_B32, 1, 1, 2, 2)
             .Read(O::DS_READ_B32, 3, 4)
             .Read(O::DS_READ_B32, 4, 8)
             .code,
         {{v(0), 0x20}, {v(1), 11}, {v(2), 22}},
         {{v(3), 11}, {v(4), 22}}},
        {"write2st64 scales them by 64 elements",
         Lds{}.Write(O::DS_WRITE2ST64_B32, 1, 1, 2, 2)
             .Read(O::DS_READ_B32, 3, 0, 1)  // +256
             .Read(O::DS_READ_B32, 4, 0, 2)  // +512
             .Read(O::DS_READ_B32, 5, 4)
             .code,
         {{v(0), 0x20}, {v(1), 11}, {v(2), 22}},
         {{v(3), 11}, {v(4), 22}, {v(5), 0}}},
        {"read2 fills two registers",
         Lds{}.Write(O::DS_WRITE_B32, 1, 4)
             .Write(O::DS_WRITE_B32, 2, 12)
             .Read(O::DS_READ2_B32, 3, 1, 3)
             .code,
         {{v(0), 0x40}, {v(1), 5}, {v(2), 6}},
         {{v(3), 5}, {v(4), 6}}},
        {"write and read 64 bits",
         Lds{}.Write(O::DS_WRITE_B64, 2, 8).Read(O::DS_READ_B64, 4, 8).Read(O::DS_READ_B32, 6, 12).code,
         {{v(0), 0x10}, {v_pair(2), 0x1111222233334444}},
         {{v_pair(4), 0x1111222233334444}, {v(6), 0x11112222}}},
        // The second pair sits 512 bytes on: offset1 1 times 64 elements of 8 bytes.
        {"read2st64 of 64 bits",
         Lds{}.Write(O::DS_WRITE_B64, 2, 0)
             .Write(O::DS_WRITE_B64, 4, 0, 2)
             .Read(O::DS_READ2ST64_B64, 6, 0, 1)
             .code,
         {{v(0), 0x8}, {v_pair(2), 0xAAAA0000BBBB0001}, {v_pair(4), 0xCCCC0000DDDD0002}},
         {{v_pair(6), 0xAAAA0000BBBB0001}, {v_pair(8), 0xCCCC0000DDDD0002}}},
        {"write2 of 64 bits",
         Lds{}.Write(O::DS_WRITE2_B64, 2, 1, 2, 4)
             .Read(O::DS_READ_B64, 6, 8)
             .Read(O::DS_READ_B64, 8, 16)
             .code,
         {{v(0), 0}, {v_pair(2), 0x100000002}, {v_pair(4), 0x300000004}},
         {{v_pair(6), 0x100000002}, {v_pair(8), 0x300000004}}},
        {"read_u16 zero-extends",
         Lds{}.Write(O::DS_WRITE_B32, 1, 0).Read(O::DS_READ_U16, 2, 0).code,
         {{v(0), 0}, {v(1), 0xFFFF8001}},
         {{v(2), 0x8001}}},
        {"write_b16 writes the low half of the register",
         Lds{}.Write(O::DS_WRITE_B32, 1, 0).Write(O::DS_WRITE_B16, 2, 0).Read(O::DS_READ_B32, 3, 0).code,
         {{v(0), 0}, {v(1), 0x11112222}, {v(2), 0x3333ABCD}},
         {{v(3), 0x1111ABCD}}},
    });
}

TEST(GcnDataShare, AtomicsReturnTheOldValueWhenAsked) {
    // Each starts with 100 at address 0x10 + 4 and v1 = 30.
    const auto atomic = [](O op) {
        Lds lds;
        // v2 is stored first, the operation then uses v1 as data and v3 as destination, and the
        // last read brings the memory into v4. So v3 shows the value before the operation and v4
        // the value after it: 100 and 130 for the add.
        lds.Write(O::DS_WRITE_B32, 2, 4).Op(op, 3, 1, 0, 4).Read(O::DS_READ_B32, 4, 4);
        return lds.code;
    };
    // The starting value of v3 differs from the 100 that a returning form must deliver, so a
    // missing return cannot pass unnoticed.
    const Values in{{v(0), 0x10}, {v(1), 30}, {v(2), 100}, {v(3), 0xDEAD}};
    // A fifth field names registers the program must leave alone, here the destination of the
    // forms that return nothing. The signed and unsigned cases share their inputs: 0xFFFFFFFF is
    // -1 when signed, so min_i32 stores it, while min_u32 keeps 100. The add_u64 case needs a
    // carry between the halves, as 0xFFFFFFFF + 1 must read back as 0x100000000 and not as 0.
    ExpectValues({
        {"add_rtn", atomic(O::DS_ADD_RTN_U32), in, {{v(3), 100}, {v(4), 130}}},
        {"sub_rtn", atomic(O::DS_SUB_RTN_U32), in, {{v(3), 100}, {v(4), 70}}},
        {"min_rtn_u32", atomic(O::DS_MIN_RTN_U32), in, {{v(3), 100}, {v(4), 30}}},
        {"max_rtn_u32", atomic(O::DS_MAX_RTN_U32), in, {{v(3), 100}, {v(4), 100}}},
        {"and_rtn", atomic(O::DS_AND_RTN_B32), in, {{v(3), 100}, {v(4), 100 & 30}}},
        {"or_rtn", atomic(O::DS_OR_RTN_B32), in, {{v(3), 100}, {v(4), 100 | 30}}},
        {"xor_rtn", atomic(O::DS_XOR_RTN_B32), in, {{v(3), 100}, {v(4), 100 ^ 30}}},
        // The data operand is the limit: 100 is above 30, so the increment wraps to 0 and the
        // decrement goes to 30.
        {"inc_rtn", atomic(O::DS_INC_RTN_U32), in, {{v(3), 100}, {v(4), 0}}},
        {"dec_rtn", atomic(O::DS_DEC_RTN_U32), in, {{v(3), 100}, {v(4), 30}}},
        {"wrxchg_rtn", atomic(O::DS_WRXCHG_RTN_B32), in, {{v(3), 100}, {v(4), 30}}},
        {"min_rtn_i32 compares signed",
         atomic(O::DS_MIN_RTN_I32),
         {{v(0), 0x10}, {v(1), 0xFFFFFFFF}, {v(2), 100}},
         {{v(3), 100}, {v(4), 0xFFFFFFFF}}},
        {"max_rtn_i32 compares signed",
         atomic(O::DS_MAX_RTN_I32),
         {{v(0), 0x10}, {v(1), 0xFFFFFFFF}, {v(2), 100}},
         {{v(3), 100}, {v(4), 100}}},
        {"add leaves its destination alone", atomic(O::DS_ADD_U32), in, {{v(4), 130}}, {v(3)}},
        {"sub", atomic(O::DS_SUB_U32), in, {{v(4), 70}}, {v(3)}},
        {"and", atomic(O::DS_AND_B32), in, {{v(4), 100 & 30}}, {v(3)}},
        {"or", atomic(O::DS_OR_B32), in, {{v(4), 100 | 30}}, {v(3)}},
        {"xor", atomic(O::DS_XOR_B32), in, {{v(4), 100 ^ 30}}, {v(3)}},
        {"min_u32", atomic(O::DS_MIN_U32), in, {{v(4), 30}}, {v(3)}},
        {"max_u32", atomic(O::DS_MAX_U32), in, {{v(4), 100}}, {v(3)}},
        // Below the limit the counter moves by one.
        {"inc", atomic(O::DS_INC_U32), {{v(0), 0x10}, {v(1), 200}, {v(2), 100}}, {{v(4), 101}},
         {v(3)}},
        {"dec", atomic(O::DS_DEC_U32), {{v(0), 0x10}, {v(1), 200}, {v(2), 100}}, {{v(4), 99}},
         {v(3)}},
        {"inc at the limit wraps to 0", atomic(O::DS_INC_U32),
         {{v(0), 0x10}, {v(1), 100}, {v(2), 100}}, {{v(4), 0}}, {v(3)}},
        {"dec from 0 goes to the limit", atomic(O::DS_DEC_U32),
         {{v(0), 0x10}, {v(1), 100}, {v(2), 0}}, {{v(4), 100}}, {v(3)}},
        {"min_i32 compares signed",
         atomic(O::DS_MIN_I32),
         {{v(0), 0x10}, {v(1), 0xFFFFFFFF}, {v(2), 100}},
         {{v(4), 0xFFFFFFFF}}},
        {"max_i32 compares signed",
         atomic(O::DS_MAX_I32),
         {{v(0), 0x10}, {v(1), 0xFFFFFFFF}, {v(2), 100}},
         {{v(4), 100}}},
        {"min_u32 compares unsigned",
         atomic(O::DS_MIN_U32),
         {{v(0), 0x10}, {v(1), 0xFFFFFFFF}, {v(2), 100}},
         {{v(4), 100}}},
        {"add_u64",
         Lds{}.Write(O::DS_WRITE_B64, 2, 0).Op(O::DS_ADD_U64, 0, 4).Read(O::DS_READ_B64, 6, 0).code,
         {{v(0), 8}, {v_pair(2), 0xFFFFFFFF}, {v_pair(4), 1}},
         {{v_pair(6), 0x100000000}}},
    });
    // The data operand of an increment is its limit.
    const auto inc = TranslateCode(Lds{}.Op(O::DS_INC_U32, 3, 1).code, ComputeStage());
    // This pins the operand order: the address from v0 comes first, and the limit from v1 second.
    EXPECT_EQ(ShapeOf(inc->Entry(), {Opcode::GetVectorRegister, Opcode::SharedAtomicInc32}),
              "GetVectorRegister VGPR0\nGetVectorRegister VGPR1\nSharedAtomicInc32 %2, %3\n");
}

TEST(GcnDataShare, CompareStoreTakesTheSecondDataOperand) {
    // The value at the address is compared with data0 and replaced by data1.
    const auto cmpst = [](O op) {
        // v4 sets up the memory, v1 is the value to compare, v2 the replacement and v3 the
        // destination, and v5 reads the result back. With 9 in memory, comparing with 9 stores 77,
        // while comparing with 8 leaves 9; the returning form gives the old 9 in both cases.
        return Lds{}.Write(O::DS_WRITE_B32, 4, 0).Op(op, 3, 1, 2).Read(O::DS_READ_B32, 5, 0).code;
    };
    // In the unequal 64-bit case the two values differ in the low half alone, 0x500000004 against
    // 0x500000005, so a compare of just the high halves would store by mistake. That form returns
    // nothing, so both v8 and v9 must stay unwritten.
    ExpectValues({
        {"cmpst_rtn when equal", cmpst(O::DS_CMPST_RTN_B32),
         {{v(0), 0}, {v(1), 9}, {v(2), 77}, {v(4), 9}}, {{v(3), 9}, {v(5), 77}}},
        {"cmpst_rtn when not equal", cmpst(O::DS_CMPST_RTN_B32),
         {{v(0), 0}, {v(1), 8}, {v(2), 77}, {v(4), 9}}, {{v(3), 9}, {v(5), 9}}},
        {"cmpst", cmpst(O::DS_CMPST_B32), {{v(0), 0}, {v(1), 9}, {v(2), 77}, {v(4), 9}},
         {{v(5), 77}}, {v(3)}},
        {"cmpst_rtn_b64",
         Lds{}.Write(O::DS_WRITE_B64, 6, 0).Op(O::DS_CMPST_RTN_B64, 8, 2, 4).Read(O::DS_READ_B64, 10, 0).code,
         {{v(0), 0}, {v_pair(2), 0x500000005}, {v_pair(4), 0x700000007}, {v_pair(6), 0x500000005}},
         {{v_pair(8), 0x500000005}, {v_pair(10), 0x700000007}}},
        {"cmpst_b64 when not equal",
         Lds{}.Write(O::DS_WRITE_B64, 6, 0).Op(O::DS_CMPST_B64, 8, 2, 4).Read(O::DS_READ_B64, 10, 0).code,
         {{v(0), 0}, {v_pair(2), 0x500000004}, {v_pair(4), 0x700000007}, {v_pair(6), 0x500000005}},
         {{v_pair(10), 0x500000005}}, {v(8), v(9)}},
    });
}

TEST(GcnDataShare, GlobalDataShareFlagReachesEveryAccess) {
    // The last read repeats the second instruction without the flag. Its line must come out
    // without {0x1}, which shows that the flag is taken from each instruction and does not carry
    // over from the one before.
    Encoder code;
    code.Ds(O::DS_WRITE_B32, {.addr = 0, .data0 = 1, .gds = true})
        .Ds(O::DS_READ_B32, {.addr = 0, .vdst = 2, .gds = true})
        .Ds(O::DS_ADD_U32, {.addr = 0, .data0 = 1, .gds = true})
        .Ds(O::DS_READ_B32, {.addr = 0, .vdst = 2});
    const auto translation = TranslateCode(code, ComputeStage());
    EXPECT_EQ(ShapeOf(translation->Entry(),
                      {Opcode::WriteSharedU32, Opcode::LoadSharedU32, Opcode::SharedAtomicIAdd32}),
              "WriteSharedU32 %2, %3 {0x1}\n"
              "LoadSharedU32 %5 {0x1}\n"
              "SharedAtomicIAdd32 %8, %9 {0x1}\n"
              "LoadSharedU32 %12\n");
}

TEST(GcnDataShare, SwizzlePatterns) {
    const auto swizzle = [](u32 offset) {
        // The 16-bit pattern is split into the two offset fields, low byte first, so 0x8055
        // becomes 0x55 and 0x80. In the patterns with bit 15 set, the low byte holds four two-bit
        // lane selectors, lane 0 in the lowest bits. With bit 15 clear, the and, or and xor masks
        // are five bits each, starting at bits 0, 5 and 10.
        return Encoder{}.Ds(O::DS_SWIZZLE_B32, {.addr = 1, .vdst = 2, .offset0 = offset & 0xFF,
                                                .offset1 = offset >> 8});
    };
    // For 0x801B the selector byte is 27, binary 00 01 10 11. Lane 1 doubles its place in the quad
    // to get bit position 2, extracts 2 there, and adds its quad's base from the mask 4294967292.
    // In the last pattern %4 is at most 31, so of the bits in #240 only 0x10 can matter. Lane 37
    // keeps its group base 32, its low part 5 goes to 0, then 2, then 6, and it reads lane 38.
    ExpectShapes({
        // All four lanes of each quad read its lane 1.
        {"0x8055 broadcasts lane 1 of each quad", swizzle(0x8055),
         {Opcode::QuadBroadcast, Opcode::Shuffle, Opcode::SetVectorRegister},
         "QuadBroadcast %1, #1\nSetVectorRegister VGPR2, %2\n"},
        {"0x80FF broadcasts lane 3", swizzle(0x80FF), {Opcode::QuadBroadcast},
         "QuadBroadcast %1, #3\n"},
        // and_mask 31, or_mask 0, xor_mask 1: neighbouring lanes swap.
        {"0x041F swaps neighbouring lanes", swizzle(0x041F),
         {Opcode::ShuffleXor, Opcode::Shuffle, Opcode::SetVectorRegister},
         "ShuffleXor %1, #1\nSetVectorRegister VGPR2, %2\n"},
        // Lane i of each quad reads lane 3 - i.
        {"quad permutation 0x801B", swizzle(0x801B),
         {Opcode::LaneId, Opcode::BitwiseAnd32, Opcode::ShiftLeftLogical32,
          Opcode::BitFieldUExtract, Opcode::BitwiseOr32, Opcode::Shuffle},
         "LaneId\n"
         "BitwiseAnd32 %2, #3\n"
         "ShiftLeftLogical32 %3, #1\n"
         "BitFieldUExtract #27, %4, #2\n"
         "BitwiseAnd32 %2, #4294967292\n"
         "BitwiseOr32 %6, %5\n"
         "Shuffle %1, %7\n"},
        // and_mask 0x10, or_mask 2, xor_mask 4.
        {"bit mode with masks", swizzle(0x1050),
         {Opcode::LaneId, Opcode::BitwiseAnd32, Opcode::BitwiseOr32, Opcode::BitwiseXor32,
          Opcode::Shuffle},
         "LaneId\n"
         "BitwiseAnd32 %2, #4294967264\n"
         "BitwiseAnd32 %2, #31\n"
         "BitwiseAnd32 %4, #240\n"
         "BitwiseOr32 %5, #2\n"
         "BitwiseXor32 %6, #4\n"
         "BitwiseOr32 %3, %7\n"
         "Shuffle %1, %8\n"},
    });
    // On the one lane, patterns where lane 0 reads itself give the value back.
    ExpectValues({
        {"identity quad permutation", swizzle(0x80E4), {{v(1), 5}}, {{v(2), 5}}},
        {"bit mode keeping the lane", swizzle(0x001F & 0x1E), {{v(1), 6}}, {{v(2), 6}}},
    });
}

TEST(GcnDataShare, AppendAndConsumeCountersInTheUpperHalfOfM0) {
    // The base is taken from bits 16 to 31 of M0 and counts bytes, so the offset is added before
    // the shift turns the sum into a dword index: with 0x00100000 in M0, 16 + 8 = 24 gives index
    // 6. The consume case has offset 0 and yet the same operand numbers, so the add is present
    // there as well.
    ExpectShapes({
        {"append", Encoder{}.Ds(O::DS_APPEND, {.vdst = 3, .offset0 = 8}),
         {Opcode::GetM0, Opcode::BitFieldUExtract, Opcode::IAdd32, Opcode::ShiftRightLogical32,
          Opcode::GetExec, Opcode::DataAppend, Opcode::SetVectorRegister},
         "GetM0\n"
         "BitFieldUExtract %1, #16, #16\n"
         "IAdd32 %2, #8\n"
         "ShiftRightLogical32 %3, #2\n"
         "GetExec\n"
         "DataAppend %4, %5\n"
         "SetVectorRegister VGPR3, %6\n"},
        {"consume", Encoder{}.Ds(O::DS_CONSUME, {.vdst = 3}), {Opcode::DataConsume},
         "DataConsume %4, %5\n"},
    });
}

TEST(GcnDataShare, FragmentSharedMemoryLivesInScratchRegisters) {
    // With offset0 at 0, offset1 values 1 and 2 make the byte offsets 0x100 and 0x200. Each offset
    // keeps a register of its own, v16 for the first and v17 for the second, and a later read of
    // the same offset must find what was written there. Two different values, 41 and 42, show that
    // the offsets do not share a register.
    Encoder code;
    code.Ds(O::DS_WRITE_B32, {.addr = 0, .data0 = 1, .offset0 = 0, .offset1 = 1})
        .Ds(O::DS_WRITE_B32, {.addr = 0, .data0 = 2, .offset0 = 0, .offset1 = 2})
        .Ds(O::DS_READ_B32, {.addr = 0, .vdst = 3, .offset0 = 0, .offset1 = 1})
        .Ds(O::DS_READ_B32, {.addr = 0, .vdst = 4, .offset0 = 0, .offset1 = 2});
    // The first new offset gets the first register past the allocated ones.
    ExpectValues({{"offsets 0x100 and 0x200",
                   code,
                   {{v(1), 41}, {v(2), 42}},
                   {{v(3), 41}, {v(4), 42}, {v(16), 41}, {v(17), 42}}}},
                 {}, FragmentInputsStage());
    const auto translation = TranslateCode(code, FragmentInputsStage());
    // The values above say nothing about extra accesses to shared memory, so the IR is searched
    // for both kinds, and a run must leave the record of shared writes empty.
    EXPECT_EQ(CountOf(translation->Entry(), Opcode::WriteSharedU32), 0u);
    EXPECT_EQ(CountOf(translation->Entry(), Opcode::LoadSharedU32), 0u);
    Interpreter lane;
    lane.Run(translation->Entry());
    EXPECT_TRUE(lane.shared_written.empty());
}

TEST(GcnLanes, ReadAndWriteLanes) {
    // The interpreter has one lane, lane 0, so a lane select of 0 means this lane and 5 means
    // another one. A writelane to lane 5 must still yield the old v3, 1, which makes the old value
    // an input of the operation as well as its destination.
    ExpectValues({
        {"readfirstlane", Encoder{}.Vop1(O::V_READFIRSTLANE_B32, S(5), V(1)), {{v(1), 9}},
         {{s(5), 9}}},
        {"readlane of lane 0", Encoder{}.Vop2(O::V_READLANE_B32, S(5), V(1), S(2)),
         {{v(1), 9}, {s(2), 0}}, {{s(5), 9}}},
        {"readlane in VOP3", Encoder{}.Vop3(O::V_READLANE_B32, S(5), V(1), Int(0)), {{v(1), 9}},
         {{s(5), 9}}},
        {"writelane of this lane", Encoder{}.Vop2(O::V_WRITELANE_B32, V(3), S(1), S(2)),
         {{s(1), 7}, {s(2), 0}, {v(3), 1}}, {{v(3), 7}}},
        {"writelane of another lane keeps this lane's value",
         Encoder{}.Vop2(O::V_WRITELANE_B32, V(3), S(1), S(2)),
         {{s(1), 7}, {s(2), 5}, {v(3), 1}}, {{v(3), 1}}},
    });
}

TEST(GcnDataShare, Refusals) {
    const auto fragment = [](Encoder code) {
        // The encoder is captured by copy because the returned closure runs later, when the
        // parameter of the outer lambda no longer exists.
        return [code] { TranslateCode(code, FragmentInputsStage()); };
    };
    // The reported offset joins both fields, so offset1 = 1 appears as 256. A single 32-bit access
    // at that offset is accepted in the fragment stage, but the 64-bit read and the write2 are
    // refused there: the width and the form count as well as the number. The sixteen-dword load
    // would need SGPR96 to SGPR111, more than the scalar registers allow. Each message starts with
    // the opcode and its address in the program, 0x0 for a lone instruction.
    orvex::test::ExpectRefusals({
        {"fragment write at offset 4",
         fragment(Encoder{}.Ds(O::DS_WRITE_B32, {.addr = 0, .data0 = 1, .offset0 = 4})),
         "DS_WRITE_B32 at 0x0: Unexpected shared memory offset alignment: 4"},
        {"fragment read of 64 bits",
         fragment(Encoder{}.Ds(O::DS_READ_B64, {.vdst = 2, .offset0 = 0, .offset1 = 1})),
         "DS_READ_B64 at 0x0: Unexpected shared memory offset alignment: 256"},
        {"fragment write2",
         fragment(Encoder{}.Ds(O::DS_WRITE2_B32, {.data0 = 1, .data1 = 2, .offset1 = 1})),
         "DS_WRITE2_B32 at 0x0: Unexpected shared memory offset alignment: 256"},
        {"readlane of a scalar register",
         [] { TranslateCode(Encoder{}.Vop3(O::V_READLANE_B32, S(5), S(1), Int(0)), ComputeStage()); },
         "V_READLANE_B32 at 0x0: the lane is read from no vector register"},
        {"s_load_dwordx16 past the last scalar register",
         [] { TranslateCode(Encoder{}.Smrd(O::S_LOAD_DWORDX16, 96, 0, 0), ComputeStage()); },
         "S_LOAD_DWORDX16 at 0x0: Overflow on register arithmetic"},
    });
}

TEST(GcnDataShare, OpcodesWithoutATranslationAreReportedMissing) {
    // The work runs in a child process so that its error output can be captured and searched
    // afterwards. A failed expectation inside the child would not reach this test, so the child
    // sends its verdict back as an exit code.
    const orvex::test::ChildResult result = orvex::test::RunForked([] {
        Encoder code;
        // The two opcodes without a translation come first and a plain move follows, so v4 can
        // only receive its 5 if translation carries on past both of them.
        code.Ds(O::DS_RSUB_RTN_U32, {.addr = 0, .data0 = 1, .vdst = 2})
            .Ds(O::DS_CMPST_RTN_F32, {.addr = 0, .data0 = 1, .vdst = 3})
            .Vop1(O::V_MOV_B32, V(4), Int(5));
        const auto translation = TranslateCode(code, ComputeStage());
        Interpreter lane;
        lane.Run(translation->Entry());
        // The exit code is 0 only when all of this holds: the failure flag is set, the move took
        // effect, and neither v2 nor v3 was written. The written marks are used because a
        // register's value alone cannot show that nothing was stored in it.
        std::exit(translation->info.translation_failed && lane.regs.vgpr[4] == 5 &&
                          !lane.written.vgpr[2] && !lane.written.vgpr[3]
                      ? 0
                      : 1);
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    // Both names must be in the output, so reporting the first opcode must not silence the second.
    EXPECT_NE(result.err.find("Unknown opcode DS_RSUB_RTN_U32"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Unknown opcode DS_CMPST_RTN_F32"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("category = DataShare"), std::string::npos) << result.err;
}

} // namespace
} // namespace Shader::Gcn::Test
