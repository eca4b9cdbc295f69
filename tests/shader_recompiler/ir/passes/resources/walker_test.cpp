// User-data flattening and the walkers it generates, run over real tables inside the console
// window: the slots reads get, the dwords the walker gathers into them, the code's encodings,
// what it does with pointers it must not follow, and the limits that fail a compile.
#include <ucontext.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/fault.h"
#include "runtime/memory.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "tests/support/child_process.h"
#include "walker_fixture.h"

namespace Shader::Optimization::Test {
namespace {

// table[i] = 0xA000 + i
void FillTable(const GuestMemory& memory, size_t byte_offset, u32 dwords) {
    // Each dword encodes its own index, so a gathered value shows which dword was loaded: 0xA009
    // came from index 9. Tables filled this way look alike, so the value does not tell which table
    // it came from. Pointers have to be stored after the fill, or it would overwrite them.
    for (u32 i = 0; i < dwords; ++i) {
        memory.Dwords(byte_offset)[i] = 0xA000 + i;
    }
}

// Neither read gives the walker anything to do. The first takes the low half of its pointer from
// ReadFirstLane instead of directly from a user-data register, and the second goes through a
// buffer descriptor. The flat buffer therefore holds just the 16 user-data dwords, and a walker
// address of 0 stands for no walker.
TEST(SrtWalker, AShaderWithoutTableReadsHasNoWalker) {
    WalkerShader s;
    s.Read(s.ir.CompositeConstruct(s.ir.ReadFirstLane(s.Ud(0)), s.Ud(1)), 4);
    s.ir.ReadConstBuffer(s.Composite(s.UdWords(4, 4)), s.ir.Imm32(1u));
    s.Flatten();
    EXPECT_EQ(s.info.srt_info.walker_address, 0u);
    EXPECT_EQ(s.info.srt_info.flat_buf_size_dw, 16u);
    EXPECT_EQ(s.info.flat_buffer.size(), 16u);
}

TEST(SrtWalker, SlotsFollowTheWalkAndEqualReadsShareOne) {
    const GuestMemory memory{0x50'0000'0000, 0x10000};
    FillTable(memory, 0, 64);
    FillTable(memory, 0x1000, 64);
    FillTable(memory, 0x2000, 64);
    memory.SetPointer(0x1000, 6, memory.Address(0x2000)); // a table inside the second table
    WalkerShader s;
    s.SetPointer(0, memory.Address(0));
    s.SetPointer(4, memory.Address(0x1000));
    // The index for `computed`, so that read must gather 0xA003. Its slot still comes after those
    // of the immediate reads, even the one at the higher dword 9.
    s.user_data[8] = 3;
    // Built out of order: the register-4 table first, computed offsets before immediate ones.
    const Value second = s.Pointer(4);
    const U32 computed = s.Read(second, s.Ud(8));
    const U32 late_immediate = s.Read(second, 9);
    const U32 early_immediate = s.Read(second, 2);
    const Value nested = s.PointerAt(second, 6);
    const U32 nested_read = s.Read(nested, 1);
    const U32 first = s.Read(s.Pointer(0), 5);
    const U32 first_again = s.Read(s.Pointer(0), 5); // equal expression, other instructions
    s.Flatten();

    // Register 0's table, then register 4's: immediates ascending, the computed one, then the
    // nested table.
    EXPECT_EQ(WalkerShader::SlotOf(first), 16);
    EXPECT_EQ(WalkerShader::SlotOf(first_again), 16);
    EXPECT_EQ(WalkerShader::SlotOf(early_immediate), 17);
    // The halves of the nested pointer are constant reads themselves, at dwords 6 and 7. They take
    // slots in the ascending run 2, 6, 7, 9 like other immediate reads, although the walker also
    // follows the pointer they form.
    const U32 nested_lo{nested.Inst()->Arg(0)};
    const U32 nested_hi{nested.Inst()->Arg(1)};
    EXPECT_EQ(WalkerShader::SlotOf(nested_lo), 18);
    EXPECT_EQ(WalkerShader::SlotOf(nested_hi), 19);
    EXPECT_EQ(WalkerShader::SlotOf(late_immediate), 20);
    EXPECT_EQ(WalkerShader::SlotOf(computed), 21);
    EXPECT_EQ(WalkerShader::SlotOf(nested_read), 22);
    // 16 user-data dwords plus seven distinct reads; `first_again` adds nothing because it shares
    // slot 16.
    EXPECT_EQ(s.info.srt_info.flat_buf_size_dw, 23u);
    ASSERT_EQ(s.info.flat_buffer.size(), 23u);

    EXPECT_EQ(s.Gathered(first), 0xA005u);
    EXPECT_EQ(s.Gathered(early_immediate), 0xA002u);
    EXPECT_EQ(s.Gathered(late_immediate), 0xA009u);
    EXPECT_EQ(s.Gathered(computed), 0xA003u);
    EXPECT_EQ(s.Gathered(nested_lo), static_cast<u32>(memory.Address(0x2000)));
    EXPECT_EQ(s.Gathered(nested_read), 0xA001u);
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(s.info.flat_buffer[i], s.user_data[i]) << "user data first";
    }
}

// Checks the walker's arithmetic against the test evaluator: each offset expression is computed
// once by generated code and once by EvaluateU32, and the gathered dword must be the one at the
// evaluated index. With a = 5, b = 3 and c = 2, "nested" is 5 * 3 + ((2 << 1) - 1) = 18, so its
// slot must hold 0xA012.
TEST(SrtWalker, EveryOffsetFormComputesWhatTheShaderWould) {
    const GuestMemory memory{0x51'0000'0000, 0x10000};
    FillTable(memory, 0, 256);
    // Written after the fill, so index 200 no longer follows the 0xA000 + i pattern. No offset
    // below evaluates to 200, which keeps the comparison at the end valid.
    memory.Dwords()[200] = 2; // a gathered dword that offsets use
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.user_data[6] = 5;
    s.user_data[7] = 3;
    s.user_data[8] = 2;
    const Value table = s.Pointer(0);
    const U32 gathered = s.Read(table, 200);
    IREmitter& ir = s.ir;
    // Lambdas, so that each use emits its own GetUserData instruction. The leaves are therefore
    // collected from the whole block further down, not from a few known instructions.
    const auto a = [&] { return s.Ud(6); };
    const auto b = [&] { return s.Ud(7); };
    const auto c = [&] { return s.Ud(8); };
    const auto k = [&](u32 value) { return ir.Imm32(value); };
    const auto u = [](const IR::U32U64& v) { return IR::U32{v}; };
    const std::vector<std::pair<const char*, U32>> offsets{
        {"a + b", u(ir.IAdd(a(), b()))},
        {"a + k", u(ir.IAdd(a(), k(4)))},
        {"k + a", u(ir.IAdd(k(4), a()))},
        {"a & b", u(ir.BitwiseAnd(a(), b()))},
        {"k & a", u(ir.BitwiseAnd(k(6), a()))},
        {"a | b", u(ir.BitwiseOr(a(), b()))},
        {"a | k", u(ir.BitwiseOr(a(), k(8)))},
        {"a ^ b", u(ir.BitwiseXor(a(), b()))},
        {"a ^ k", u(ir.BitwiseXor(a(), k(1)))},
        {"a * b", u(ir.IMul(a(), b()))},
        {"a * k", u(ir.IMul(a(), k(3)))},
        {"a - b", u(ir.ISub(a(), b()))},
        {"k - b", u(ir.ISub(k(9), b()))},
        {"a - k", u(ir.ISub(a(), k(1)))},
        {"a << k", u(ir.ShiftLeftLogical(a(), k(1)))},
        {"a << b", u(ir.ShiftLeftLogical(a(), b()))},
        {"k << b", u(ir.ShiftLeftLogical(k(1), b()))},
        {"a >> k", u(ir.ShiftRightLogical(a(), k(1)))},
        {"a >> c", u(ir.ShiftRightLogical(a(), c()))},
        {"k >> b", u(ir.ShiftRightLogical(k(40), b()))},
        {"~a & k", u(ir.BitwiseAnd(u(ir.BitwiseNot(a())), k(15)))},
        {"umin a b", ir.UMin(a(), b())},
        {"umin k a", ir.UMin(k(2), a())},
        {"umax a b", ir.UMax(a(), b())},
        {"umax a k", ir.UMax(a(), k(7))},
        {"bfe a k k", ir.BitFieldExtract(a(), k(1), k(2))},
        {"bfe a b k", ir.BitFieldExtract(a(), c(), k(2))},
        {"bfe k c k", ir.BitFieldExtract(k(0x50), c(), k(3))},
        {"bfe a k c", ir.BitFieldExtract(a(), k(0), c())},
        {"bfe a c c", ir.BitFieldExtract(k(0x34), c(), c())},
        {"gathered + k", u(ir.IAdd(gathered, k(3)))},
        {"nested", u(ir.IAdd(u(ir.IMul(a(), b())), u(ir.ISub(u(ir.ShiftLeftLogical(c(), k(1))), k(1)))))},
    };
    std::vector<U32> reads;
    for (const auto& [name, offset] : offsets) {
        reads.push_back(s.Read(table, offset));
    }
    // Kept out of the list because its expected index is stated by hand: a count of 32 gives an
    // empty field, hence index 0 and 0xA000. Taking the whole register instead would give index 5
    // and 0xA005.
    const U32 count_32 = s.Read(table, ir.BitFieldExtract(a(), k(0), k(32)));
    s.Flatten();

    // The evaluator cannot know what registers or table reads contain, so both are supplied as
    // leaves: each GetUserData yields its register's value, and `gathered` yields the 2 stored at
    // dword 200.
    Leaves leaves;
    for (const IR::Inst& inst : *s.Entry()) {
        if (inst.GetOpcode() == Opcode::GetUserData) {
            leaves[&inst] = {s.user_data[static_cast<u32>(inst.Arg(0).ScalarReg())]};
        }
    }
    leaves[gathered.Inst()] = {2};
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Taken from the read's offset operand after the pass, so the comparison covers the
        // expression the shader is left with.
        const u32 index = EvaluateU32(reads[i].Inst()->Arg(1), leaves);
        // FillTable wrote 256 dwords; beyond them 0xA000 + index would not be what the table
        // holds.
        ASSERT_LT(index, 256u) << offsets[i].first;
        // Slot 0 means the read was not flattened. Without this check Gathered would return
        // user-data dword 0 and the next failure would be misleading.
        EXPECT_NE(WalkerShader::SlotOf(reads[i]), 0) << offsets[i].first;
        EXPECT_EQ(s.Gathered(reads[i]), 0xA000 + index) << offsets[i].first;
    }
    EXPECT_EQ(s.Gathered(count_32), 0xA000u) << "a field of 32 bits extracts nothing";
}

// An unsupported offset costs just the reads that depend on it, not the compile. The shader is
// built in a forked child so that its log can be searched; the results come back through its
// standard output, since the parent cannot see the child's objects.
TEST(SrtWalker, AnOffsetTheWalkerCannotComputeLeavesItsReadsUnresolved) {
    const auto result = orvex::test::RunForked([] {
        const GuestMemory memory{0x5E'0000'0000, 0x10000};
        FillTable(memory, 0, 64);
        FillTable(memory, 0x1000, 64);
        memory.SetPointer(0, 6, memory.Address(0x1000));
        WalkerShader s;
        s.SetPointer(0, memory.Address());
        // Register 3 stays 0, so the signed maximum is 6, the index of a real pointer in the
        // table. `below_it` thus stays unresolved because of the operation, not because of a bad
        // address.
        s.user_data[2] = 6;
        const Value table = s.Pointer(0);
        const U32 before = s.Read(table, 3);
        const U32 signed_max = s.ir.SMax(s.Ud(2), s.Ud(3));
        const U32 unsupported = s.Read(table, signed_max);
        // Both halves depend on the unsupported maximum, so the walker has no pointer to follow
        // and the read behind it gets no slot either, even though its own offset is an immediate.
        const Value behind = s.ir.CompositeConstruct(
            s.Read(table, signed_max), s.Read(table, IR::U32{s.ir.IAdd(signed_max, s.ir.Imm32(1u))}));
        const U32 below_it = s.Read(behind, 1);
        const U32 after = s.Read(table, 9);
        s.Flatten();
        std::printf("before %x unsupported %u below %u after %x size %u\n", s.Gathered(before),
                    WalkerShader::SlotOf(unsupported), WalkerShader::SlotOf(below_it),
                    s.Gathered(after), s.info.srt_info.flat_buf_size_dw);
    });
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Size 18 is the 16 user-data dwords plus `before` and `after`. The unresolved reads reserve
    // no slots, and the supported read at the higher dword 9 is still gathered.
    EXPECT_NE(result.out.find("before a003 unsupported 0 below 0 after a009 size 18\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find("<Error> "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Unexpected instruction for offset computation, SMax32"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("Failed to compute offset for SRT walker"), std::string::npos)
        << result.err;
}

// Pins the machine code byte for byte. The reads are picked so that displacements fall on both
// sides of the signed 8-bit limit: byte 0x40 fits the short form, while byte 0x80 already needs a
// 32-bit displacement.
TEST(SrtWalker, CodeUsesTheLoadAndStoreEncodings) {
    const GuestMemory memory{0x52'0000'0000, 0x10000};
    FillTable(memory, 0, 0x200);
    memory.SetPointer(0, 0x100, memory.Address(0x1000));
    memory.SetPointer(0, 0x20, memory.Address(0x2000));
    // `far_read` gathers this 5, and `from_far` then uses it as an index and must get 0xA005. That
    // works only if the walker stores the first value before it computes the second offset.
    memory.Dwords()[0x180] = 5;
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.user_data[5] = 7;
    const Value table = s.Pointer(0);
    std::vector<U32> reads;
    for (u32 i = 0; i < 16; ++i) {
        reads.push_back(s.Read(table, i)); // slots 16 to 31: byte displacements 0 to 60
    }
    const U32 far_read = s.Read(table, 0x180);        // slot 32: a 32-bit store displacement
    const U32 computed = s.Read(table, s.Ud(5));      // at a dword index from user data
    const U32 from_far = s.Read(table, far_read);     // at an index read into slot 32
    s.Read(s.PointerAt(table, 0x20), 1);              // a table behind dwords 0x20 and 0x21
    s.Read(s.PointerAt(table, 0x100), 1);             // behind dwords 0x100 and 0x101
    s.Flatten();
    const std::span<const u8> code = s.Code();
    // Must come before the checks below, since taking first(18) or back() of an empty span is
    // undefined. The prologue is 17 bytes long (1 + 3 + 10 + 3), so an 18-byte window ties it to
    // the start of the code.
    ASSERT_FALSE(code.empty());

    using Bytes = std::vector<u8>;
    // push rdi; mov rdi, [rdi + 0]; mov r10, 0xFFFFFFFFFFFF; and rdi, r10
    EXPECT_TRUE(Contains(code.first(18), Bytes{0x57, 0x48, 0x8B, 0x3F, 0x49, 0xBA, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x4C, 0x21, 0xD7}));
    EXPECT_EQ(code.back(), 0xC3) << "ret";
    // Displacements are dword indices times four. Table dword 0x180 is byte 0x600, and the
    // pointers at dwords 0x20 and 0x100 are bytes 0x80 and 0x400. In the flat buffer, slot 16 is
    // byte 0x40, slot 32 is byte 0x80 and user-data register 5 is byte 0x14. A computed index is
    // shifted left by 2 to become a byte offset; writing a 32-bit register also clears the upper
    // half of the 64-bit one, so r10 can be added to the table address.
    const std::vector<std::pair<const char*, Bytes>> forms{
        {"mov r10d, [rdi]", {0x44, 0x8B, 0x17}},
        {"mov r10d, [rdi + 4]", {0x44, 0x8B, 0x57, 0x04}},
        {"mov r10d, [rdi + 0x600]", {0x44, 0x8B, 0x97, 0x00, 0x06, 0x00, 0x00}},
        {"mov [rsi + 0x40], r10d", {0x44, 0x89, 0x56, 0x40}},
        {"mov [rsi + 0x80], r10d", {0x44, 0x89, 0x96, 0x80, 0x00, 0x00, 0x00}},
        {"mov r10d, [rsi + 0x14]", {0x44, 0x8B, 0x56, 0x14}},
        {"mov r10d, [rsi + 0x90]", {0x44, 0x8B, 0x96, 0x90, 0x00, 0x00, 0x00}},
        {"shl r10d, 2", {0x41, 0xC1, 0xE2, 0x02}},
        {"mov r10d, r10d", {0x45, 0x89, 0xD2}},
        {"mov r10d, [rdi + r10]", {0x46, 0x8B, 0x14, 0x17}},
        {"mov rdi, [rdi + 0x80]", {0x48, 0x8B, 0xBF, 0x80, 0x00, 0x00, 0x00}},
        {"mov rdi, [rdi + 0x400]", {0x48, 0x8B, 0xBF, 0x00, 0x04, 0x00, 0x00}},
        {"pop rdi", {0x5F}},
    };
    for (const auto& [name, bytes] : forms) {
        EXPECT_TRUE(Contains(code, bytes)) << name;
    }
    EXPECT_EQ(s.Gathered(reads[1]), 0xA001u);
    // Immediates are laid out in ascending order: dwords 0 to 15 take slots 16 to 31, the pointer
    // halves at 0x20, 0x21, 0x100 and 0x101 take 32 to 35, and dword 0x180 follows at 36. Slot 36
    // is byte 0x90, the displacement in the reload form above.
    EXPECT_EQ(WalkerShader::SlotOf(far_read), 36) << "after the 16 reads and two pointers";
    EXPECT_EQ(s.Gathered(far_read), 5u);
    EXPECT_EQ(s.Gathered(computed), 0xA007u);
    EXPECT_EQ(s.Gathered(from_far), 0xA005u);
}

TEST(SrtWalker, APointerLoadedFromATableAtAComputedIndex) {
    const GuestMemory memory{0x53'0000'0000, 0x10000};
    FillTable(memory, 0x1000, 16);
    memory.SetPointer(0, 6, memory.Address(0x1000));
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.user_data[3] = 6;
    const Value table = s.Pointer(0);
    const U32 index = s.Ud(3);
    // The high half is read at the same index expression plus one. This lets the walker treat the
    // two reads as one pointer and load it with a single 64-bit move at the computed offset, here
    // dwords 6 and 7.
    const Value inner = s.ir.CompositeConstruct(s.Read(table, index),
                                                s.Read(table, IR::U32{s.ir.IAdd(index, s.ir.Imm32(1u))}));
    const U32 read = s.Read(inner, 2);
    s.Flatten();
    EXPECT_TRUE(Contains(s.Code(), {0x4A, 0x8B, 0x3C, 0x17})) << "mov rdi, [rdi + r10]";
    EXPECT_EQ(s.Gathered(read), 0xA002u);
}

TEST(SrtWalker, PointersOutsideTheConsoleWindowAreNotFollowed) {
    const GuestMemory memory{0x54'0000'0000, 0x10000};
    FillTable(memory, 0, 16);
    // A recognisable non-zero pattern, so that a load from host memory would show up in a slot
    // instead of passing for the expected 0.
    std::vector<u32> host_table(64, 0x5EC12E7);
    memory.SetPointer(0, 8, reinterpret_cast<u64>(host_table.data()));
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.SetPointer(2, reinterpret_cast<u64>(host_table.data()));
    s.SetPointer(4, 0);
    const Value guest = s.Pointer(0);
    const U32 guest_read = s.Read(guest, 3);
    const U32 through_host = s.Read(s.PointerAt(guest, 8), 5);
    const U32 host_read = s.Read(s.Pointer(2), 1);
    // Register 0 is the low half of 0x54'0000'0000, so the index is 0. The base pointer alone puts
    // this read outside the window.
    const U32 host_computed = s.Read(s.Pointer(2), s.Ud(0));
    const U32 null_read = s.Read(s.Pointer(4), 0);
    s.Flatten();
    EXPECT_EQ(s.Gathered(guest_read), 0xA003u);
    EXPECT_EQ(s.Gathered(through_host), 0u) << "a table pointing out of the window";
    EXPECT_EQ(s.Gathered(host_read), 0u) << "host memory never reaches a flat buffer";
    EXPECT_EQ(s.Gathered(host_computed), 0u);
    EXPECT_EQ(s.Gathered(null_read), 0u);
    // The read is still flattened: it has a slot, and that slot holds 0. It is not left for the
    // shader to perform, unlike a read with an offset the walker cannot compute.
    EXPECT_NE(WalkerShader::SlotOf(host_read), 0);
}

TEST(SrtWalker, UserDataShorterThanTheRegistersReadsAsZero) {
    const GuestMemory memory{0x59'0000'0000, 0x10000};
    FillTable(memory, 0, 16);
    // No user data at all (a compile without a draw), then only the first four registers.
    for (const size_t count : {size_t{0}, size_t{4}}) {
        WalkerShader s;
        s.SetPointer(0, memory.Address());
        s.SetPointer(6, memory.Address());
        // Shortens just the view that Info has of the registers; the array behind it still holds
        // both pointers. With four registers the pointer in 0 and 1 is visible and the one in 6
        // and 7 is not. With none, both pointers read as null and both loads give 0.
        s.info.user_data = count == 0 ? std::span<const u32>{}
                                      : std::span<const u32>{s.user_data}.first(count);
        const U32 inside = s.Read(s.Pointer(0), 3);
        const U32 beyond = s.Read(s.Pointer(6), 3);
        s.Flatten();
        EXPECT_EQ(s.Gathered(inside), count == 0 ? 0u : 0xA003u) << count;
        EXPECT_EQ(s.Gathered(beyond), 0u) << count;
    }
}

// The walker loads a pointer as one qword, so it may follow only pairs whose high half is the
// dword right after the low half; other pairs are read when the shader runs.
TEST(SrtWalker, APointerWhoseHalvesAreNotNeighboursIsNotFollowed) {
    const GuestMemory memory{0x5A'0000'0000, 0x10000};
    // Filled with 0xDEC0, so a walker that wrongly joined s8 with its neighbour s9 would gather
    // that value instead of leaving the read alone.
    const GuestMemory decoy{0x5F'0000'0000, 0x10000};
    FillTable(memory, 0, 64);
    for (u32 i = 0; i < 64; ++i) {
        decoy.Dwords()[i] = 0xDEC0;
    }
    memory.SetPointer(0, 8, memory.Address(0x1000));
    // Gives dwords 8 and 10 the halves 0x1000 and 0x5F, which is an address inside the decoy.
    // Loading dwords 8 and 9 as one qword would give 0x5A'0000'1000, the nested table, and so a
    // wrong dword for `gapped`.
    memory.Dwords()[10] = static_cast<u32>(decoy.Address() >> 32);
    FillTable(memory, 0x1000, 16);
    WalkerShader s;
    // s2:s3 is the table. s8 with s5 is the table's address too, while the qword at s8 (s8:s9)
    // is the decoy's.
    s.SetPointer(2, memory.Address());
    s.user_data[5] = static_cast<u32>(memory.Address() >> 32);
    s.SetPointer(8, decoy.Address());
    // Has to follow SetPointer, which writes both s8 and s9. Now s8 is the low half of the table's
    // address, while s9 keeps the decoy's high half 0x5F.
    s.user_data[8] = static_cast<u32>(memory.Address());
    IREmitter& ir = s.ir;
    const U32 apart = s.Read(ir.CompositeConstruct(s.Ud(8), s.Ud(5)), 1);
    // These registers are neighbours, but in the wrong order: a qword load at s2 would take s2 as
    // the low half, whereas the shader uses it as the high half.
    const U32 swapped = s.Read(ir.CompositeConstruct(s.Ud(3), s.Ud(2)), 1);
    const Value table = s.Pointer(2);
    const U32 adjacent = s.Read(table, 1);
    const U32 nested = s.Read(s.PointerAt(table, 8), 2);
    // Dwords 8 and 10 of the table point into the decoy; the qword at dword 8 is the nested table.
    const U32 gapped = s.Read(ir.CompositeConstruct(s.Read(table, 8), s.Read(table, 10)), 2);
    s.Flatten();
    EXPECT_EQ(s.Gathered(adjacent), 0xA001u);
    EXPECT_EQ(s.Gathered(nested), 0xA002u);
    EXPECT_EQ(WalkerShader::SlotOf(apart), 0) << "read at run time";
    EXPECT_EQ(WalkerShader::SlotOf(swapped), 0) << "read at run time";
    EXPECT_EQ(WalkerShader::SlotOf(gapped), 0) << "read at run time";
}

TEST(SrtWalker, AComputedIndexPastTheWindowsEndReadsZero) {
    // The page ends exactly where the window does. Its 0x400 dwords make 0x3FF the last index
    // inside, at byte 0xFFC, and index 0x400 lands on byte 0x1000, the first address past the end.
    // The base pointer is valid in each case, so the computed offset has to count in the window
    // check as well.
    const GuestMemory last_page{CONSOLE_RANGE_END - 0x1000, 0x1000};
    FillTable(last_page, 0, 0x400);
    WalkerShader s;
    s.SetPointer(0, last_page.Address());
    s.user_data[2] = 0x3FF;
    s.user_data[3] = 0x400;
    const Value table = s.Pointer(0);
    const U32 last = s.Read(table, 0x3FF);
    const U32 computed_last = s.Read(table, s.Ud(2));
    const U32 past_the_end = s.Read(table, s.Ud(3));
    s.Flatten();
    EXPECT_EQ(s.Gathered(last), 0xA3FFu);
    EXPECT_EQ(s.Gathered(computed_last), 0xA3FFu);
    EXPECT_EQ(s.Gathered(past_the_end), 0u);
}

TEST(SrtWalker, AnAddressAddCarriedIntoTheHighHalfBecomesAnOffset) {
    const GuestMemory memory{0x55'0000'0000, 0x10000};
    FillTable(memory, 0, 64);
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    IREmitter& ir = s.ir;
    const U32 lo = s.Ud(0);
    const U32 hi = s.Ud(1);
    const U32 sum = IR::U32{ir.IAdd(lo, ir.Imm32(40u))};
    // The unsigned comparison detects the carry: a sum that wrapped is smaller than its operand.
    // For a low half of 0xFFFFFFF0, adding 40 gives 0x18, which is below it, so the high half must
    // grow by 1.
    const U1 carry = ir.ILessThan(sum, lo, false);
    const U32 high = IR::U32{ir.IAdd(hi, IR::U32{ir.Select(carry, ir.Imm32(1u), ir.Imm32(0u))})};
    const U32 read = s.Read(ir.CompositeConstruct(sum, high), 2);
    s.Flatten();
    // The pass has replaced the 64-bit addition: the address is the plain register pair again,
    // which the walker can load as one pointer, and the constant has moved into the dword offset.
    const IR::Inst* address = read.Inst()->Arg(0).Inst();
    EXPECT_EQ(address->Arg(0), Value{lo});
    EXPECT_EQ(address->Arg(1), Value{hi});
    EXPECT_EQ(read.Inst()->Arg(1), Value{u32{12}}) << "byte 40 is dword 10, after dword 2";
    EXPECT_EQ(s.Gathered(read), 0xA00Cu);
}

TEST(SrtWalker, LimitsFailTheCompileAndLeaveTheRegionAlone) {
    const GuestMemory memory{0x56'0000'0000, 0x10000};
    {
        WalkerShader s;
        s.SetPointer(0, memory.Address());
        // Four times the index is 0x8000'0000, one more than a signed 32-bit displacement can
        // hold. The compile has to fail without moving the end of the code region or leaving a
        // walker address behind.
        s.Read(s.Pointer(0), 0x2000'0000); // byte displacement 2^31
        const SrtCodeRange before = GetSrtCodeRange();
        EXPECT_THROW(s.Flatten(), std::runtime_error);
        EXPECT_EQ(GetSrtCodeRange().end, before.end);
        EXPECT_EQ(s.info.srt_info.walker_address, 0u);
    }
    {
        WalkerShader s;
        s.SetPointer(0, memory.Address());
        const Value table = s.Pointer(0);
        // Distinct indices, so no two reads share a slot, and together with the user data they
        // fill the flat buffer exactly. The next read uses an index the loop has not reached, so
        // it needs a slot of its own.
        for (u32 i = 0; i < MaxFlatBufferDwords - NumUserDataRegs; ++i) {
            s.Read(table, i);
        }
        s.Read(table, MaxFlatBufferDwords); // one dword more than a flat buffer holds
        const SrtCodeRange before = GetSrtCodeRange();
        // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has
        // to name the limit.
        try {
            s.Flatten();
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string{error.what()}.find("65535"), std::string::npos) << error.what();
        }
        EXPECT_EQ(GetSrtCodeRange().end, before.end);
    }
}

TEST(SrtWalker, CompileThreadsAppendWalkersSideBySide) {
    const GuestMemory memory{0x57'0000'0000, 0x10000};
    FillTable(memory, 0, 1024);
    std::vector<std::thread> threads;
    // One counter per thread, so the threads never write the same element. The expectation runs on
    // the main thread after the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (u32 shader = 0; shader < 20; ++shader) {
                WalkerShader s;
                s.SetPointer(0, memory.Address());
                // Unique for each thread and shader, and at most 7 * 100 + 19 = 719, inside the
                // 1024 filled dwords. A walker overwritten by another thread's code would
                // therefore gather a different value.
                const u32 index = static_cast<u32>(t) * 100 + shader;
                const U32 read = s.Read(s.Pointer(0), index);
                s.Flatten();
                wrong[t] += s.Gathered(read) != 0xA000 + index;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(SrtWalker, AFaultOutsideWalkerCodeIsLeftAlone) {
    const GuestMemory memory{0x58'0000'0000, 0x10000};
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.Read(s.Pointer(0), 1);
    // Makes sure that the region exists: with a start of 0, `code.start - 1` would wrap around
    // instead of naming the byte before the code.
    s.Flatten();
    const SrtCodeRange code = GetSrtCodeRange();
    ASSERT_NE(code.start, 0u);
    ucontext_t context{};
    host::Fault fault{};
    fault.context = &context;
    // The handler is called directly with a made-up context, so no real fault is needed. The range
    // is half-open: `code.end` is the first address past the walkers and `code.start - 1` the last
    // one before them. Returning false tells the caller that the fault was not handled here.
    for (const u64 rip : {code.end, code.start - 1, u64{0x1000}}) {
        context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(rip);
        EXPECT_FALSE(SrtWalkerSignalHandler(&fault, nullptr)) << std::hex << rip;
    }
}

} // namespace
} // namespace Shader::Optimization::Test
