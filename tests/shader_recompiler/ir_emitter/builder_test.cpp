// Builder calls against the instructions they leave in the block: opcodes in order, and the flags
// of the last one.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emitter_fixture.h"

namespace Shader::IR::Test {
namespace {

using O = Opcode;
using Build = std::function<void(EmitterFixture&)>;

// One table row: a build step, the opcodes it must leave in block order, and the flags expected on
// the last instruction. A row with an empty opcode list states that the builder answers without
// emitting anything.
struct BuilderCase {
    const char* name;
    // The rows use lambdas with an auto parameter, which std::function instantiates for
    // EmitterFixture. Because f is a dependent type inside them, calls with explicit template
    // arguments need the template keyword, as in f.ir.template BitCast.
    Build build;
    std::vector<Opcode> opcodes;
    // Rows that omit this field require flags of 0 on the last instruction. Flags of earlier
    // instructions are not compared, so a row with several calls must put the one whose flags
    // matter at the end.
    u64 last_flags = 0;
};

// Sets fields across the whole record so that a lost or shifted field changes the raw value.
// Offset 0xABC starts at bit 2 and contributes 0x2AF0, dfmt 10 at bit 17 contributes 0x140000, and
// nfmt 7 at bit 21 contributes 0xE00000.
BufferInstInfo SomeBufferInfo() {
    BufferInstInfo info{};
    info.idxen = 1;
    info.offset = 0xABC;
    info.glc = 1;
    info.typed = 1;
    info.dfmt = 10;
    info.nfmt = 7;
    return info;
}

// The pc value fills the upper half of the raw word, giving 0x12340000, while the single-bit
// fields stay below it. Losing either half therefore shows up in the flags comparison.
TextureInstInfo SomeTextureInfo() {
    TextureInstInfo info{};
    info.da = 1;
    info.r128 = 1;
    info.lod = 1;
    info.pc = 0x1234;
    return info;
}

// Taken from Raw() so that the table does not repeat the bit layout. The layout itself is pinned
// with literal shifts in RecordsPackTheirFieldsAtTheTabledBits, which is the test to update when a
// field moves.
const u64 BUFFER_FLAGS = SomeBufferInfo().Raw();
const u64 TEXTURE_FLAGS = SomeTextureInfo().Raw();

// Used only to print the actual opcodes when a row fails, where readable names help more than enum
// numbers.
std::string OpcodeList(const std::vector<Opcode>& ops) {
    std::string text;
    for (const Opcode op : ops) {
        text += std::string{NameOf(op)} + " ";
    }
    return text;
}

// The operands named f.v_ followed by a type add no opcode of their own to the expected lists, so
// each list holds just what the builder calls emitted. Results are mostly ignored, and unused
// instructions still count because nothing here removes them.
const std::vector<BuilderCase>& Cases() {
    // Built once, on the first call from a running test. By then the two flag constants above have
    // been initialised, so the rows can copy them.
    static const std::vector<BuilderCase> cases{
        // Registers and state
        {"user data", [](auto& f) { f.ir.GetUserData(ScalarReg{103}); }, {O::GetUserData}},
        {"sgpr 103", [](auto& f) { f.ir.GetScalarReg(ScalarReg{103}); }, {O::GetScalarRegister}},
        {"sgpr as f32", [](auto& f) { f.ir.template GetScalarReg<F32>(ScalarReg{1}); },
         {O::GetScalarRegister, O::BitCastF32U32}},
        {"vgpr 255 as f32", [](auto& f) { f.ir.template GetVectorReg<F32>(VectorReg{255}); },
         {O::GetVectorRegister, O::BitCastF32U32}},
        {"set sgpr u32", [](auto& f) { f.ir.SetScalarReg(ScalarReg{0}, f.v_u32); },
         {O::SetScalarRegister}},
        {"set vgpr f32", [](auto& f) { f.ir.SetVectorReg(VectorReg{0}, f.v_f32); },
         {O::BitCastU32F32, O::SetVectorRegister}},
        {"set vgpr u32", [](auto& f) { f.ir.SetVectorReg(VectorReg{0}, f.v_u32); },
         {O::SetVectorRegister}},
        {"virtual reg", [](auto& f) { f.ir.GetVirtualReg(VirtualReg(1, Type::U32)); },
         {O::GetVirtualRegister}},
        {"goto variable", [](auto& f) { f.ir.SetGotoVariable(3, f.ir.GetGotoVariable(3)); },
         {O::GetGotoVariable, O::SetGotoVariable}},
        {"vcc halves and m0",
         [](auto& f) {
             // The getter is an argument of the setter and so runs first, which is why each Get
             // opcode precedes its Set in the expected list.
             f.ir.SetVccLo(f.ir.GetVccLo());
             f.ir.SetVccHi(f.ir.GetVccHi());
             f.ir.SetM0(f.ir.GetM0());
         },
         {O::GetVccLo, O::SetVccLo, O::GetVccHi, O::SetVccHi, O::GetM0, O::SetM0}},
        {"pc lo", [](auto& f) { f.ir.GetPcLo(f.v_u32); }, {O::GetPcLo}},
        {"condition false", [](auto& f) { f.ir.Condition(Condition::False); }, {}},
        {"condition true", [](auto& f) { f.ir.Condition(Condition::True); }, {}},
        {"condition scc0", [](auto& f) { f.ir.Condition(Condition::Scc0); },
         {O::GetScc, O::LogicalNot}},
        {"condition scc1", [](auto& f) { f.ir.Condition(Condition::Scc1); }, {O::GetScc}},
        {"condition vccz", [](auto& f) { f.ir.Condition(Condition::Vccz); },
         {O::GetVccLo, O::GetVccHi, O::CompositeConstructU32x2, O::PackUint2x32,
          O::InverseBallot, O::LogicalNot}},
        {"condition vccnz", [](auto& f) { f.ir.Condition(Condition::Vccnz); },
         {O::GetVccLo, O::GetVccHi, O::CompositeConstructU32x2, O::PackUint2x32,
          O::InverseBallot}},
        {"condition execz", [](auto& f) { f.ir.Condition(Condition::Execz); },
         {O::GetExec, O::LogicalNot}},
        {"condition execnz", [](auto& f) { f.ir.Condition(Condition::Execnz); }, {O::GetExec}},
        // Attributes and tessellation
        {"attributes",
         [](auto& f) {
             // The inner read is emitted before the write that consumes it. Reads as U1 and U32
             // have opcodes of their own and do not turn into a plain GetAttribute followed by a
             // cast.
             f.ir.SetAttribute(Attribute::Param0, f.ir.GetAttribute(Attribute::Param1, 2, 1), 3);
             f.ir.GetAttributeU1(Attribute::IsFrontFace);
             f.ir.GetAttributeU32(Attribute::VertexId);
         },
         {O::GetAttribute, O::SetAttribute, O::GetAttributeU1, O::GetAttributeU32}},
        {"patch", [](auto& f) { f.ir.SetPatch(Patch::Component0, f.ir.GetPatch(Patch::TessellationLodTop)); },
         {O::GetPatch, O::SetPatch}},
        {"tess generic",
         [](auto& f) {
             // The read nested in the first argument is emitted ahead of the write, so
             // GetTessGenericAttribute leads the list.
             f.ir.SetTcsGenericAttribute(f.ir.GetTessGenericAttribute(f.v_u32, f.v_u32, f.v_u32), f.v_u32,
                                         f.v_u32);
             f.ir.ReadTcsGenericOuputAttribute(f.v_u32, f.v_u32, f.v_u32);
         },
         {O::GetTessGenericAttribute, O::SetTcsGenericAttribute, O::ReadTcsGenericOuputAttribute}},
        // Shared memory
        {"load shared 16", [](auto& f) { f.ir.LoadShared(16, false, f.v_u32); }, {O::LoadSharedU16}},
        {"load shared 32 signed", [](auto& f) { f.ir.LoadShared(32, true, f.v_u32); },
         {O::LoadSharedU32}},
        {"load shared 64 gds", [](auto& f) { f.ir.LoadShared(64, false, f.v_u32, true); },
         {O::LoadSharedU64}, 1},
        {"write shared 16", [](auto& f) { f.ir.WriteShared(16, f.v_u16, f.v_u32); },
         {O::WriteSharedU16}},
        {"write shared 64 gds", [](auto& f) { f.ir.WriteShared(64, f.v_u64, f.v_u32, true); },
         {O::WriteSharedU64}, 1},
        {"shared iadd 64", [](auto& f) { f.ir.SharedAtomicIAdd(f.v_u32, f.v_u64); },
         {O::SharedAtomicIAdd64}},
        {"shared isub 32", [](auto& f) { f.ir.SharedAtomicISub(f.v_u32, f.v_u32); },
         {O::SharedAtomicISub32}},
        {"shared umin 64 gds", [](auto& f) { f.ir.SharedAtomicIMin(f.v_u32, f.v_u64, false, true); },
         {O::SharedAtomicUMin64}, 1},
        {"shared smin 32", [](auto& f) { f.ir.SharedAtomicIMin(f.v_u32, f.v_u32, true); },
         {O::SharedAtomicSMin32}},
        {"shared smax 64", [](auto& f) { f.ir.SharedAtomicIMax(f.v_u32, f.v_u64, true); },
         {O::SharedAtomicSMax64}},
        {"shared umax 32", [](auto& f) { f.ir.SharedAtomicIMax(f.v_u32, f.v_u32, false); },
         {O::SharedAtomicUMax32}},
        {"shared and or xor",
         [](auto& f) {
             // The first operand is U32 in all three calls, so the width can come only from the
             // second one. A U64 there turns the Or into SharedAtomicOr64, while its neighbours
             // stay at 32 bits.
             f.ir.SharedAtomicAnd(f.v_u32, f.v_u32);
             f.ir.SharedAtomicOr(f.v_u32, f.v_u64);
             f.ir.SharedAtomicXor(f.v_u32, f.v_u32);
         },
         {O::SharedAtomicAnd32, O::SharedAtomicOr64, O::SharedAtomicXor32}},
        {"shared cmpswap 64", [](auto& f) { f.ir.SharedAtomicCmpSwap(f.v_u32, f.v_u64, f.v_u64, true); },
         {O::SharedAtomicCmpSwap64}, 1},
        {"shared inc dec",
         [](auto& f) {
             // Both widths of each operation are covered. The final true sets the flags to 1, and
             // it stands on the last call because that is the only instruction whose flags are
             // compared.
             f.ir.SharedAtomicInc(f.v_u32, f.v_u32);
             f.ir.SharedAtomicInc(f.v_u32, f.v_u64);
             f.ir.SharedAtomicDec(f.v_u32, f.v_u32);
             f.ir.SharedAtomicDec(f.v_u32, f.v_u64, true);
         },
         {O::SharedAtomicInc32, O::SharedAtomicInc64, O::SharedAtomicDec32, O::SharedAtomicDec64},
         1},
        // Constants and buffers
        {"read const", [](auto& f) { f.ir.ReadConst(f.v_u32x2, f.v_u32); }, {O::ReadConst}},
        {"read const buffer",
         [](auto& f) { f.ir.ReadConstBuffer(f.v_u32x4, f.v_u32, SomeBufferInfo()); },
         {O::ReadConstBuffer}, BUFFER_FLAGS},
        {"load buffer u8 u16 u64",
         [](auto& f) {
             // The first two calls pass an empty record and only the last passes a filled one,
             // matching the single flags value the row can check.
             f.ir.LoadBufferU8(f.v_u32x4, f.v_u32x3, {});
             f.ir.LoadBufferU16(f.v_u32x4, f.v_u32x3, {});
             f.ir.LoadBufferU64(f.v_u32x4, f.v_u32x3, SomeBufferInfo());
         },
         {O::LoadBufferU8, O::LoadBufferU16, O::LoadBufferU64}, BUFFER_FLAGS},
        {"load buffer u32 x1..x4",
         [](auto& f) {
             // The count selects the opcode: 1 gives the name without a suffix, and 2 to 4 give x2
             // to x4. The address and info operands stay the same throughout.
             for (int n = 1; n <= 4; ++n) {
                 f.ir.LoadBufferU32(n, f.v_u32x4, f.v_u32x3, SomeBufferInfo());
             }
         },
         {O::LoadBufferU32, O::LoadBufferU32x2, O::LoadBufferU32x3, O::LoadBufferU32x4},
         BUFFER_FLAGS},
        {"load buffer f32 x1..x4",
         [](auto& f) {
             // This is the float counterpart with an empty info record, so the row relies on the
             // default expected flags of 0.
             for (int n = 1; n <= 4; ++n) {
                 f.ir.LoadBufferF32(n, f.v_u32x4, f.v_u32x3, {});
             }
         },
         {O::LoadBufferF32, O::LoadBufferF32x2, O::LoadBufferF32x3, O::LoadBufferF32x4}},
        {"load buffer format",
         [](auto& f) { f.ir.LoadBufferFormat(f.v_u32x4, f.v_u32x3, SomeBufferInfo()); },
         {O::LoadBufferFormatF32}, BUFFER_FLAGS},
        {"store buffer u8 u16 u64",
         [](auto& f) {
             // Unlike the loads, each store also takes the data, whose type matches the width in
             // the builder's name.
             f.ir.StoreBufferU8(f.v_u32x4, f.v_u32x3, f.v_u8, {});
             f.ir.StoreBufferU16(f.v_u32x4, f.v_u32x3, f.v_u16, {});
             f.ir.StoreBufferU64(f.v_u32x4, f.v_u32x3, f.v_u64, SomeBufferInfo());
         },
         {O::StoreBufferU8, O::StoreBufferU16, O::StoreBufferU64}, BUFFER_FLAGS},
        {"store buffer u32 and f32",
         [](auto& f) {
             // The count and the type of the data have to agree, for instance 4 with a U32x4
             // value. Counts 1 and 4 are exercised through U32, and 2 and 3 through F32.
             f.ir.StoreBufferU32(1, f.v_u32x4, f.v_u32x3, f.v_u32, {});
             f.ir.StoreBufferU32(4, f.v_u32x4, f.v_u32x3, f.v_u32x4, {});
             f.ir.StoreBufferF32(2, f.v_u32x4, f.v_u32x3, f.v_f32x2, {});
             f.ir.StoreBufferF32(3, f.v_u32x4, f.v_u32x3, f.v_f32x3, SomeBufferInfo());
         },
         {O::StoreBufferU32, O::StoreBufferU32x4, O::StoreBufferF32x2, O::StoreBufferF32x3},
         BUFFER_FLAGS},
        {"store buffer format",
         [](auto& f) { f.ir.StoreBufferFormat(f.v_u32x4, f.v_u32x3, f.v_f32x4, SomeBufferInfo()); },
         {O::StoreBufferFormatF32}, BUFFER_FLAGS},
        {"buffer iadd by width",
         [](auto& f) {
             // The 64-bit call comes first, so a builder that ignored the data type and used one
             // fixed width would fail on one of the two entries.
             f.ir.BufferAtomicIAdd(f.v_u32x4, f.v_u32x3, f.v_u64, {});
             f.ir.BufferAtomicIAdd(f.v_u32x4, f.v_u32x3, f.v_u32, SomeBufferInfo());
         },
         {O::BufferAtomicIAdd64, O::BufferAtomicIAdd32}, BUFFER_FLAGS},
        {"buffer min max",
         [](auto& f) {
             // Two choices combine here: the data type gives the width and the flag gives the
             // signedness. The four calls produce SMin32, UMin64, SMax64 and UMax32, so each width
             // and each sign appears with both operations.
             f.ir.BufferAtomicIMin(f.v_u32x4, f.v_u32x3, f.v_u32, true, {});
             f.ir.BufferAtomicIMin(f.v_u32x4, f.v_u32x3, f.v_u64, false, {});
             f.ir.BufferAtomicIMax(f.v_u32x4, f.v_u32x3, f.v_u64, true, {});
             f.ir.BufferAtomicIMax(f.v_u32x4, f.v_u32x3, f.v_u32, false, {});
         },
         {O::BufferAtomicSMin32, O::BufferAtomicUMin64, O::BufferAtomicSMax64,
          O::BufferAtomicUMax32}},
        {"buffer untyped atomics",
         [](auto& f) {
             // No type check: even an F32 operand keeps the 32-bit opcode.
             f.ir.BufferAtomicISub(f.v_u32x4, f.v_u32x3, f.v_f32, {});
             f.ir.BufferAtomicFMin(f.v_u32x4, f.v_u32x3, f.v_f32, {});
             f.ir.BufferAtomicFMax(f.v_u32x4, f.v_u32x3, f.v_f32, {});
             f.ir.BufferAtomicAnd(f.v_u32x4, f.v_u32x3, f.v_u32, {});
             f.ir.BufferAtomicOr(f.v_u32x4, f.v_u32x3, f.v_u32, {});
             f.ir.BufferAtomicXor(f.v_u32x4, f.v_u32x3, f.v_u32, {});
             f.ir.BufferAtomicSwap(f.v_u32x4, f.v_u32x3, f.v_u32, {});
             f.ir.BufferAtomicInc(f.v_u32x4, f.v_u32x3, f.v_u32, {});
             f.ir.BufferAtomicDec(f.v_u32x4, f.v_u32x3, f.v_u32, {});
             // Compare and swap takes two data operands where the operations above take one. The
             // loop over the block later checks that the argument count matches the opcode.
             f.ir.BufferAtomicCmpSwap(f.v_u32x4, f.v_u32x3, f.v_u32, f.v_u32, {});
             f.ir.BufferAtomicFCmpSwap(f.v_u32x4, f.v_u32x3, f.v_f32, f.v_f32, SomeBufferInfo());
         },
         {O::BufferAtomicISub32, O::BufferAtomicFMin32, O::BufferAtomicFMax32,
          O::BufferAtomicAnd32, O::BufferAtomicOr32, O::BufferAtomicXor32, O::BufferAtomicSwap32,
          O::BufferAtomicInc32, O::BufferAtomicDec32, O::BufferAtomicCmpSwap32,
          O::BufferAtomicFCmpSwap32},
         BUFFER_FLAGS},
        {"append", [](auto& f) { f.ir.DataAppend(f.v_u32); }, {O::GetExec, O::DataAppend}},
        {"consume", [](auto& f) { f.ir.DataConsume(f.v_u32); }, {O::GetExec, O::DataConsume}},
        // Composites
        {"construct pairs",
         [](auto& f) {
             // One name serves scalars and vectors, and the operand type picks the opcode. Joining
             // two pairs has its own x2x2 opcodes, whose result is a four-component vector.
             f.ir.CompositeConstruct(f.v_u32, f.v_u32);
             f.ir.CompositeConstruct(f.v_f32, f.v_f32);
             f.ir.CompositeConstruct(f.v_u32x2, f.v_u32x2);
             f.ir.CompositeConstruct(f.v_f32x2, f.v_f32x2);
         },
         {O::CompositeConstructU32x2, O::CompositeConstructF32x2, O::CompositeConstructU32x2x2,
          O::CompositeConstructF32x2x2}},
        {"construct three and four",
         [](auto& f) {
             f.ir.CompositeConstruct(f.v_f32, f.v_f32, f.v_f32);
             f.ir.CompositeConstruct(f.v_u32, f.v_u32, f.v_u32);
             f.ir.CompositeConstruct(f.v_f32, f.v_f32, f.v_f32, f.v_f32);
             f.ir.CompositeConstruct(f.v_u32, f.v_u32, f.v_u32, f.v_u32);
         },
         {O::CompositeConstructF32x3, O::CompositeConstructU32x3, O::CompositeConstructF32x4,
          O::CompositeConstructU32x4}},
        {"construct span",
         [](auto& f) {
             // A span only refers to its elements, so the arrays are named locals that outlive the
             // calls. The span form chooses its opcode from the length and the element type: three
             // U32 values give U32x3, and four F32 values give F32x4.
             const std::array<Value, 3> three{f.v_u32, f.v_u32, f.v_u32};
             const std::array<Value, 4> four{f.v_f32, f.v_f32, f.v_f32, f.v_f32};
             f.ir.CompositeConstruct(std::span<const Value>{three});
             f.ir.CompositeConstruct(std::span<const Value>{four});
         },
         {O::CompositeConstructU32x3, O::CompositeConstructF32x4}},
        {"extract each vector type",
         [](auto& f) {
             // The vector type alone selects the opcode, and the index never changes it. Most
             // indices are the last valid one for their size, such as 3 for a four-component
             // vector, with 0 used once for the lower end.
             f.ir.CompositeExtract(f.v_u32x2, 1);
             f.ir.CompositeExtract(f.v_u32x3, 2);
             f.ir.CompositeExtract(f.v_u32x4, 3);
             f.ir.CompositeExtract(f.v_f32x2, 0);
             f.ir.CompositeExtract(f.v_f32x3, 2);
             f.ir.CompositeExtract(f.v_f32x4, 3);
         },
         {O::CompositeExtractU32x2, O::CompositeExtractU32x3, O::CompositeExtractU32x4,
          O::CompositeExtractF32x2, O::CompositeExtractF32x3, O::CompositeExtractF32x4}},
        {"insert each vector type",
         [](auto& f) {
             // The argument order is vector, new scalar, index. The scalar's type must match the
             // vector's elements, so each U32 vector is paired with a U32 value and each F32
             // vector with an F32 value.
             f.ir.CompositeInsert(f.v_u32x2, f.v_u32, 1);
             f.ir.CompositeInsert(f.v_u32x3, f.v_u32, 2);
             f.ir.CompositeInsert(f.v_u32x4, f.v_u32, 3);
             f.ir.CompositeInsert(f.v_f32x2, f.v_f32, 1);
             f.ir.CompositeInsert(f.v_f32x3, f.v_f32, 0);
             f.ir.CompositeInsert(f.v_f32x4, f.v_f32, 3);
         },
         {O::CompositeInsertU32x2, O::CompositeInsertU32x3, O::CompositeInsertU32x4,
          O::CompositeInsertF32x2, O::CompositeInsertF32x3, O::CompositeInsertF32x4}},
        {"shuffles",
         [](auto& f) {
             // Indices count through both operands as if they were joined. Two pairs allow 0 to 3,
             // two triples 0 to 5 and two four-component vectors 0 to 7, and each call uses the
             // highest one to reach into the second operand.
             f.ir.CompositeShuffle(f.v_u32x2, f.v_u32x2, 3, 0);
             f.ir.CompositeShuffle(f.v_f32x2, f.v_f32x2, 0, 3);
             f.ir.CompositeShuffle(f.v_u32x3, f.v_u32x3, 5, 0, 1);
             f.ir.CompositeShuffle(f.v_f32x3, f.v_f32x3, 0, 1, 5);
             f.ir.CompositeShuffle(f.v_u32x4, f.v_u32x4, 7, 0, 1, 6);
             f.ir.CompositeShuffle(f.v_f32x4, f.v_f32x4, 0, 1, 2, 7);
         },
         {O::CompositeShuffleU32x2, O::CompositeShuffleF32x2, O::CompositeShuffleU32x3,
          O::CompositeShuffleF32x3, O::CompositeShuffleU32x4, O::CompositeShuffleF32x4}},
        // Selection, bit casts, packing
        {"select by type",
         [](auto& f) {
             // The condition is U1 in each call. The opcode follows the type of the two choices,
             // which must agree with each other.
             f.ir.Select(f.v_u1, f.v_u1, f.v_u1);
             f.ir.Select(f.v_u1, f.v_u32, f.v_u32);
             f.ir.Select(f.v_u1, f.v_u64, f.v_u64);
             f.ir.Select(f.v_u1, f.v_f32, f.v_f32);
         },
         {O::SelectU1, O::SelectU32, O::SelectU64, O::SelectF32}},
        {"bit casts",
         [](auto& f) {
             // Casting U1 to U32 has no bit cast opcode and becomes a SelectU32 instead. The
             // remaining casts map to one BitCast opcode each, with the destination named first
             // both in the template arguments and in the opcode.
             f.ir.template BitCast<U32, U1>(f.v_u1);
             f.ir.template BitCast<U32, F32>(f.v_f32);
             f.ir.template BitCast<F32, U32>(f.v_u32);
             f.ir.template BitCast<U16, F16>(f.v_f16);
             f.ir.template BitCast<F16, U16>(f.v_u16);
         },
         {O::SelectU32, O::BitCastU32F32, O::BitCastF32U32, O::BitCastU16F16, O::BitCastF16U16}},
        {"plain packs",
         [](auto& f) {
             // The inner call runs first, so each pack precedes the unpack that reads its result.
             f.ir.UnpackUint2x32(f.ir.PackUint2x32(f.v_u32x2));
             f.ir.UnpackDouble2x32(f.ir.PackDouble2x32(f.v_u32x2));
         },
         {O::PackUint2x32, O::UnpackUint2x32, O::PackDouble2x32, O::UnpackDouble2x32}},
        {"pack 2x16 by format",
         [](auto& f) {
             using enum AmdGpu::NumberFormat;
             // Each pass emits a pack followed by an unpack, so the five formats give ten opcodes
             // in this order. Changing the format list means reordering the expected list in step.
             // Float maps to the opcodes with Half in their name.
             for (const auto format : {Unorm, Snorm, Uint, Sint, Float}) {
                 f.ir.Unpack2x16(format, f.ir.Pack2x16(format, f.v_f32x2));
             }
         },
         {O::PackUnorm2x16, O::UnpackUnorm2x16, O::PackSnorm2x16, O::UnpackSnorm2x16,
          O::PackUint2x16, O::UnpackUint2x16, O::PackSint2x16, O::UnpackSint2x16, O::PackHalf2x16,
          O::UnpackHalf2x16}},
        {"pack 4x8 and 2_10_10_10 by format",
         [](auto& f) {
             using enum AmdGpu::NumberFormat;
             // Four instructions per format, with the 4x8 pair before the 2_10_10_10 pair, make
             // sixteen in all. Float is not part of this list, unlike in the 2x16 row.
             for (const auto format : {Unorm, Snorm, Uint, Sint}) {
                 f.ir.Unpack4x8(format, f.ir.Pack4x8(format, f.v_f32x4));
                 f.ir.Unpack2_10_10_10(format, f.ir.Pack2_10_10_10(format, f.v_f32x4));
             }
         },
         {O::PackUnorm4x8, O::UnpackUnorm4x8, O::PackUnorm2_10_10_10, O::UnpackUnorm2_10_10_10,
          O::PackSnorm4x8, O::UnpackSnorm4x8, O::PackSnorm2_10_10_10, O::UnpackSnorm2_10_10_10,
          O::PackUint4x8, O::UnpackUint4x8, O::PackUint2_10_10_10, O::UnpackUint2_10_10_10,
          O::PackSint4x8, O::UnpackSint4x8, O::PackSint2_10_10_10, O::UnpackSint2_10_10_10}},
        {"pack 10_11_11 float",
         [](auto& f) {
             // Only Float is used for this layout, and it maps to the Ufloat opcodes. Three
             // components go into one packed word and come back as F32x3.
             f.ir.Unpack10_11_11(AmdGpu::NumberFormat::Float,
                                 f.ir.Pack10_11_11(AmdGpu::NumberFormat::Float, f.v_f32x3));
         },
         {O::PackUfloat10_11_11, O::UnpackUfloat10_11_11}},
        // Floating point
        {"fp binary by width",
         [](auto& f) {
             // The width suffix comes from the operand type. FPAdd is built at both widths to show
             // the switch, and the other operations are sampled at one width each.
             f.ir.FPAdd(f.v_f32, f.v_f32);
             f.ir.FPAdd(f.v_f64, f.v_f64);
             f.ir.FPSub(f.v_f32, f.v_f32);
             f.ir.FPMul(f.v_f64, f.v_f64);
             f.ir.FPDiv(f.v_f32, f.v_f32);
             f.ir.FPMax(f.v_f64, f.v_f64);
             f.ir.FPMin(f.v_f32, f.v_f32);
         },
         {O::FPAdd32, O::FPAdd64, O::FPSub32, O::FPMul64, O::FPDiv32, O::FPMax64, O::FPMin32}},
        {"fp ternary by width",
         [](auto& f) {
             f.ir.FPFma(f.v_f64, f.v_f64, f.v_f64);
             // Clamp is built at both widths, so its opcode is seen to change from FPClamp32 to
             // FPClamp64 with the operand type alone.
             f.ir.FPClamp(f.v_f32, f.v_f32, f.v_f32);
             f.ir.FPClamp(f.v_f64, f.v_f64, f.v_f64);
             f.ir.FPMinTri(f.v_f32, f.v_f32, f.v_f32);
             f.ir.FPMaxTri(f.v_f64, f.v_f64, f.v_f64);
             f.ir.FPMedTri(f.v_f32, f.v_f32, f.v_f32);
         },
         {O::FPFma64, O::FPClamp32, O::FPClamp64, O::FPMinTri32, O::FPMaxTri32, O::FPMedTri32}},
        {"fp unary 32",
         [](auto& f) {
             // The 32-bit half of a pair of rows that list the same twelve builders in the same
             // order. An operation added here belongs in the 64-bit row as well if it has both
             // widths.
             f.ir.FPAbs(f.v_f32);
             f.ir.FPNeg(f.v_f32);
             f.ir.FPRecip(f.v_f32);
             f.ir.FPRecipSqrt(f.v_f32);
             f.ir.FPSaturate(f.v_f32);
             f.ir.FPRoundEven(f.v_f32);
             f.ir.FPFloor(f.v_f32);
             f.ir.FPCeil(f.v_f32);
             f.ir.FPTrunc(f.v_f32);
             f.ir.FPFract(f.v_f32);
             f.ir.FPFrexpSig(f.v_f32);
             f.ir.FPFrexpExp(f.v_f32);
         },
         {O::FPAbs32, O::FPNeg32, O::FPRecip32, O::FPRecipSqrt32, O::FPSaturate32,
          O::FPRoundEven32, O::FPFloor32, O::FPCeil32, O::FPTrunc32, O::FPFract32,
          O::FPFrexpSig32, O::FPFrexpExp32}},
        {"fp unary 64",
         [](auto& f) {
             // The same builders as in the 32-bit row, now given F64 operands. Nothing but the
             // operand type differs between the two rows, so the 64-bit opcodes can only come from
             // it.
             f.ir.FPAbs(f.v_f64);
             f.ir.FPNeg(f.v_f64);
             f.ir.FPRecip(f.v_f64);
             f.ir.FPRecipSqrt(f.v_f64);
             f.ir.FPSaturate(f.v_f64);
             f.ir.FPRoundEven(f.v_f64);
             f.ir.FPFloor(f.v_f64);
             f.ir.FPCeil(f.v_f64);
             f.ir.FPTrunc(f.v_f64);
             f.ir.FPFract(f.v_f64);
             f.ir.FPFrexpSig(f.v_f64);
             f.ir.FPFrexpExp(f.v_f64);
         },
         {O::FPAbs64, O::FPNeg64, O::FPRecip64, O::FPRecipSqrt64, O::FPSaturate64,
          O::FPRoundEven64, O::FPFloor64, O::FPCeil64, O::FPTrunc64, O::FPFract64,
          O::FPFrexpSig64, O::FPFrexpExp64}},
        {"fp abs neg both", [](auto& f) { f.ir.FPAbsNeg(f.v_f32, true, true); },
         {O::FPAbs32, O::FPNeg32}},
        {"fp abs neg neither", [](auto& f) { f.ir.FPAbsNeg(f.v_f64, false, false); }, {}},
        {"fp abs neg negate only", [](auto& f) { f.ir.FPAbsNeg(f.v_f64, false, true); },
         {O::FPNeg64}},
        {"fp f32 only",
         [](auto& f) {
             // These opcodes carry no width suffix. FPLdexp mixes types, taking an F32 value and
             // an integer exponent.
             f.ir.FPSqrt(f.v_f32);
             f.ir.FPSin(f.v_f32);
             f.ir.FPCos(f.v_f32);
             f.ir.FPExp2(f.v_f32);
             f.ir.FPLog2(f.v_f32);
             f.ir.FPPow(f.v_f32, f.v_f32);
             f.ir.FPLdexp(f.v_f32, f.v_u32);
         },
         {O::FPSqrt, O::FPSin, O::FPCos, O::FPExp2, O::FPLog2, O::FPPow, O::FPLdexp}},
        {"fp comparisons",
         [](auto& f) {
             // The last argument chooses between ordered and unordered forms. With a NaN operand
             // an ordered comparison is false and an unordered one is true, so swapping the two
             // would change shader results only for NaN inputs.
             f.ir.FPEqual(f.v_f32, f.v_f32, true);
             f.ir.FPEqual(f.v_f32, f.v_f32, false);
             f.ir.FPEqual(f.v_f64, f.v_f64, true);
             f.ir.FPEqual(f.v_f64, f.v_f64, false);
             f.ir.FPNotEqual(f.v_f32, f.v_f32, false);
             f.ir.FPLessThan(f.v_f64, f.v_f64, true);
             f.ir.FPGreaterThan(f.v_f32, f.v_f32, true);
             f.ir.FPLessThanEqual(f.v_f64, f.v_f64, false);
             f.ir.FPGreaterThanEqual(f.v_f64, f.v_f64, true);
         },
         {O::FPOrdEqual32, O::FPUnordEqual32, O::FPOrdEqual64, O::FPUnordEqual64,
          O::FPUnordNotEqual32, O::FPOrdLessThan64, O::FPOrdGreaterThan32,
          O::FPUnordLessThanEqual64, O::FPOrdGreaterThanEqual64}},
        {"fp classification",
         [](auto& f) {
             // The NaN and infinity tests follow the operand width. FPCmpClass32 has its width
             // fixed in the builder's name and takes its second operand as U32.
             f.ir.FPIsNan(f.v_f64);
             f.ir.FPIsInf(f.v_f32);
             f.ir.FPCmpClass32(f.v_f32, f.v_u32);
         },
         {O::FPIsNan64, O::FPIsInf32, O::FPCmpClass32}},
        {"fp ordered", [](auto& f) { f.ir.FPOrdered(f.v_f32, f.v_f32); },
         {O::FPIsNan32, O::LogicalNot, O::FPIsNan32, O::LogicalNot, O::LogicalAnd}},
        {"fp unordered", [](auto& f) { f.ir.FPUnordered(f.v_f64, f.v_f64); },
         {O::FPIsNan64, O::FPIsNan64, O::LogicalOr}},
        // Integers
        {"int binary by width",
         [](auto& f) {
             // The carry form returns two words, the sum and the carry, instead of a wider
             // integer. ResultsAreTypedByTheirOpcode pins that type as U32x2.
             f.ir.IAdd(f.v_u32, f.v_u32);
             f.ir.IAdd(f.v_u64, f.v_u64);
             f.ir.ISub(f.v_u64, f.v_u64);
             f.ir.IMul(f.v_u32, f.v_u32);
             f.ir.IAddCarry(f.v_u32, f.v_u32);
             f.ir.INeg(f.v_u64);
             f.ir.IAbs(f.v_u32);
         },
         {O::IAdd32, O::IAdd64, O::ISub64, O::IMul32, O::IAddCarry32, O::INeg64, O::IAbs32}},
        {"int signedness",
         [](auto& f) {
             // The flag selects the signed or the unsigned opcode. BitFieldExtract is called once
             // without it, which pins unsigned as the default.
             f.ir.IMulHi(f.v_u32, f.v_u32, true);
             f.ir.IMulHi(f.v_u32, f.v_u32, false);
             f.ir.IDiv(f.v_u32, f.v_u32, true);
             f.ir.IMod(f.v_u32, f.v_u32, false);
             f.ir.IMin(f.v_u32, f.v_u32, false);
             f.ir.IMax(f.v_u32, f.v_u32, true);
             f.ir.BitFieldExtract(f.v_u32, f.v_u32, f.v_u32, true);
             f.ir.BitFieldExtract(f.v_u32, f.v_u32, f.v_u32);
         },
         {O::SMulHi, O::UMulHi, O::SDiv32, O::UMod32, O::UMin32, O::SMax32, O::BitFieldSExtract,
          O::BitFieldUExtract}},
        {"shift by immediate zero", [](auto& f) { f.ir.ShiftRightLogical(f.v_u64, f.ir.Imm32(0u)); },
         {}},
        {"shift by immediate one", [](auto& f) { f.ir.ShiftRightLogical(f.v_u64, f.ir.Imm32(1u)); },
         {O::ShiftRightLogical64}},
        {"shift by a computed zero",
         [](auto& f) {
             // The subtraction always yields zero, but it is an instruction and not an immediate.
             // The shift must still be emitted, because the shortcut looks only at immediate
             // amounts and does not evaluate operands.
             const U32 zero = U32{f.ir.ISub(f.v_u32, f.v_u32)};
             f.ir.ShiftLeftLogical(f.v_u32, zero);
         },
         {O::ISub32, O::ShiftLeftLogical32}},
        {"shifts by width",
         [](auto& f) {
             // The base decides the width and the amount stays U32 even for a 64-bit base. The
             // right shift exists in a logical and an arithmetic form, and both keep the width of
             // the base.
             f.ir.ShiftLeftLogical(f.v_u64, f.v_u32);
             f.ir.ShiftRightLogical(f.v_u32, f.v_u32);
             f.ir.ShiftRightArithmetic(f.v_u32, f.v_u32);
             f.ir.ShiftRightArithmetic(f.v_u64, f.v_u32);
         },
         {O::ShiftLeftLogical64, O::ShiftRightLogical32, O::ShiftRightArithmetic32,
          O::ShiftRightArithmetic64}},
        {"bitwise",
         [](auto& f) {
             // Width again follows the first operand. BitFieldInsert takes a U64 base and a U64
             // insert value, while its last two operands remain U32.
             f.ir.BitwiseAnd(f.v_u32, f.v_u32);
             f.ir.BitwiseOr(f.v_u64, f.v_u64);
             f.ir.BitwiseXor(f.v_u32, f.v_u32);
             f.ir.BitwiseNot(f.v_u64);
             f.ir.BitFieldInsert(f.v_u64, f.v_u64, f.v_u32, f.v_u32);
             f.ir.BitReverse(f.v_u32);
             f.ir.BitCount(f.v_u64);
             f.ir.MaskedBitCount(f.v_u32, f.v_u32, true);
         },
         {O::BitwiseAnd32, O::BitwiseOr64, O::BitwiseXor32, O::BitwiseNot64, O::BitFieldInsert64,
          O::BitReverse32, O::BitCount64, O::MaskedBitCount32}},
        {"find bits",
         [](auto& f) {
             // The three searches differ in what they look for: the highest significant bit of a
             // signed value, the highest set bit of an unsigned value, and the lowest set bit. The
             // 64-bit operand switches only its own call.
             f.ir.FindSMsb(f.v_u32);
             f.ir.FindUMsb(f.v_u64);
             f.ir.FindILsb(f.v_u32);
         },
         {O::FindSMsb32, O::FindUMsb64, O::FindILsb32}},
        {"min max tri clamp",
         [](auto& f) {
             // Some builders carry the signedness in their name and others take it as a flag, yet
             // both end in the same S and U opcode families. For example IMedTri with true gives
             // SMedTri32, and UMedTri gives UMedTri32.
             f.ir.SMin(f.v_u32, f.v_u32);
             f.ir.UMax(f.v_u32, f.v_u32);
             f.ir.IMinTri(f.v_u32, f.v_u32, f.v_u32, true);
             f.ir.IMaxTri(f.v_u32, f.v_u32, f.v_u32, false);
             f.ir.IMedTri(f.v_u32, f.v_u32, f.v_u32, true);
             f.ir.UMedTri(f.v_u32, f.v_u32, f.v_u32);
             f.ir.SClamp(f.v_u32, f.v_u32, f.v_u32);
             f.ir.UClamp(f.v_u32, f.v_u32, f.v_u32);
         },
         {O::SMin32, O::UMax32, O::SMinTri32, O::UMaxTri32, O::SMedTri32, O::UMedTri32,
          O::SClamp32, O::UClamp32}},
        {"int comparisons",
         [](auto& f) {
             // Ordering comparisons need a sign flag because the same bits order differently:
             // 0xFFFFFFFF is the largest unsigned value but -1 when signed. Equality compares
             // bits, so IEqual and INotEqual take none.
             f.ir.ILessThan(f.v_u64, f.v_u64, false);
             f.ir.ILessThan(f.v_u32, f.v_u32, true);
             f.ir.ILessThanEqual(f.v_u32, f.v_u32, false);
             f.ir.IGreaterThan(f.v_u64, f.v_u64, false);
             f.ir.IGreaterThanEqual(f.v_u64, f.v_u64, true);
             f.ir.IEqual(f.v_u64, f.v_u64);
             f.ir.INotEqual(f.v_u32, f.v_u32);
         },
         {O::ULessThan64, O::SLessThan32, O::ULessThanEqual32, O::UGreaterThan64,
          O::SGreaterThanEqual64, O::IEqual64, O::INotEqual32}},
        {"logic",
         [](auto& f) {
             f.ir.LogicalOr(f.v_u1, f.v_u1);
             f.ir.LogicalAnd(f.v_u1, f.v_u1);
             f.ir.LogicalXor(f.v_u1, f.v_u1);
             f.ir.LogicalNot(f.v_u1);
         },
         {O::LogicalOr, O::LogicalAnd, O::LogicalXor, O::LogicalNot}},
        // Conversions
        {"float to int",
         [](auto& f) {
             // The number is the width of the result, and the source width is read from the
             // operand. ConvertFToI with a sign flag ends in the same opcodes as the separate S
             // and U builders, so ConvertS32F64 and ConvertU32F32 each appear twice.
             f.ir.ConvertFToS(32, f.v_f32);
             f.ir.ConvertFToS(32, f.v_f64);
             f.ir.ConvertFToU(32, f.v_f32);
             f.ir.ConvertFToI(32, true, f.v_f64);
             f.ir.ConvertFToI(32, false, f.v_f32);
         },
         {O::ConvertS32F32, O::ConvertS32F64, O::ConvertU32F32, O::ConvertS32F64,
          O::ConvertU32F32}},
        {"int to float",
         [](auto& f) {
             // Here both widths are passed, result first and source second. The source width must
             // agree with the operand, as in 32, 16 with a U16 value, which gives ConvertF32U16.
             f.ir.ConvertSToF(64, 32, f.v_u32);
             f.ir.ConvertSToF(32, 32, f.v_u32);
             f.ir.ConvertUToF(64, 32, f.v_u32);
             f.ir.ConvertUToF(32, 32, f.v_u32);
             f.ir.ConvertUToF(32, 16, f.v_u16);
             f.ir.ConvertIToF(32, 32, true, f.v_u32);
         },
         {O::ConvertF64S32, O::ConvertF32S32, O::ConvertF64U32, O::ConvertF32U32,
          O::ConvertF32U16, O::ConvertF32S32}},
        {"integer widths",
         [](auto& f) {
             // UConvert both narrows and widens, with the source width taken from the operand.
             // SConvert receives the same unsigned operand types but selects sign-extending
             // opcodes, so the byte 0xFF would widen to 0xFFFFFFFF and not to 0xFF.
             f.ir.UConvert(8, f.v_u32);
             f.ir.UConvert(16, f.v_u32);
             f.ir.UConvert(32, f.v_u16);
             f.ir.UConvert(32, f.v_u8);
             f.ir.UConvert(64, f.v_u32);
             f.ir.SConvert(32, f.v_u16);
             f.ir.SConvert(32, f.v_u8);
         },
         {O::ConvertU8U32, O::ConvertU16U32, O::ConvertU32U16, O::ConvertU32U8, O::ConvertU64U32,
          O::ConvertS32S16, O::ConvertS32S8}},
        {"float widths",
         [](auto& f) {
             // Only the result width is given. The four calls cover the steps between neighbouring
             // widths in both directions, from 16 to 32 bits and from 32 to 64.
             f.ir.FPConvert(16, f.v_f32);
             f.ir.FPConvert(32, f.v_f64);
             f.ir.FPConvert(32, f.v_f16);
             f.ir.FPConvert(64, f.v_f32);
         },
         {O::ConvertF16F32, O::ConvertF32F64, O::ConvertF32F16, O::ConvertF64F32}},
        // Lanes
        {"lanes",
         [](auto& f) {
             f.ir.LaneId();
             f.ir.WarpId();
             f.ir.QuadBroadcast(f.v_u32, f.v_u32);
             f.ir.Shuffle(f.v_u32, f.v_u32);
             f.ir.ShuffleXor(f.v_u32, f.v_u32);
             f.ir.ReadFirstLane(f.v_u32);
             f.ir.ReadLane(f.v_u32, f.v_u32);
             f.ir.WriteLane(f.v_u32, f.v_u32, f.v_u32);
             // Ballot is the inner call and is emitted first. It turns one bit per lane into a
             // 64-bit mask, which BallotFindLsb then searches, while InverseBallot goes from a
             // mask back to a single U1.
             f.ir.BallotFindLsb(f.ir.Ballot(f.v_u1));
             f.ir.InverseBallot(f.v_u64);
             f.ir.GroupAny(f.v_u1);
         },
         {O::LaneId, O::WarpId, O::QuadBroadcast, O::Shuffle, O::ShuffleXor, O::ReadFirstLane,
          O::ReadLane, O::WriteLane, O::Ballot, O::BallotFindLsb, O::InverseBallot, O::GroupAny}},
        // Images
        {"image handle keeps flags 0", [](auto& f) { f.ir.ImageHandle(f.v_u32x4, Value{}); },
         {O::ImageHandle}},
        {"cube face keeps flags 0", [](auto& f) { f.ir.CubeFaceIndex(f.v_f32x3); },
         {O::CubeFaceIndex}},
        {"sampling",
         [](auto& f) {
             // All calls share one info record, though the table can compare it only on the final
             // ImageGradient. Operands given as an empty Value still occupy their argument slot,
             // so the argument count stays that of the opcode.
             const TextureInstInfo info = SomeTextureInfo();
             f.ir.ImageSampleRaw(f.v_u32x4, f.v_u32x4, f.v_f32x4, f.v_f32x4, f.v_f32x4, f.v_f32, info);
             f.ir.ImageSampleImplicitLod(f.v_u32x4, f.v_f32x4, f.v_f32, Value{}, info);
             f.ir.ImageSampleExplicitLod(f.v_u32x4, f.v_f32x2, f.v_f32, Value{}, info);
             f.ir.ImageSampleDrefImplicitLod(f.v_u32x4, f.v_f32x2, f.v_f32, f.v_f32, Value{}, info);
             f.ir.ImageSampleDrefExplicitLod(f.v_u32x4, f.v_f32x2, f.v_f32, f.v_f32, Value{}, info);
             f.ir.ImageGather(f.v_u32x4, f.v_f32x2, Value{}, info);
             f.ir.ImageGatherDref(f.v_u32x4, f.v_f32x2, Value{}, f.v_f32, info);
             f.ir.ImageGradient(f.v_u32x4, f.v_f32x2, f.v_f32x2, f.v_f32x2, Value{}, f.v_f32, info);
         },
         {O::ImageSampleRaw, O::ImageSampleImplicitLod, O::ImageSampleExplicitLod,
          O::ImageSampleDrefImplicitLod, O::ImageSampleDrefExplicitLod, O::ImageGather,
          O::ImageGatherDref, O::ImageGradient},
         TEXTURE_FLAGS},
        {"image queries and access",
         [](auto& f) {
             const TextureInstInfo info = SomeTextureInfo();
             f.ir.ImageQueryDimension(f.v_u32x4, f.v_u32, f.v_u1, info);
             f.ir.ImageQueryLod(f.v_u32x4, f.v_f32x2, info);
             // The two empty braces stand for operands the caller leaves out. Their slots are
             // kept, so the arguments after them do not move, which matters for the data operand
             // of the write below.
             f.ir.ImageRead(f.v_u32x4, f.v_u32x2, {}, {}, info);
             f.ir.ImageWrite(f.v_u32x4, f.v_u32x2, {}, {}, f.v_f32x4, info);
         },
         {O::ImageQueryDimensions, O::ImageQueryLod, O::ImageRead, O::ImageWrite}, TEXTURE_FLAGS},
        {"image atomics",
         [](auto& f) {
             const TextureInstInfo info = SomeTextureInfo();
             f.ir.ImageAtomicIAdd(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             // For minimum and maximum the flag picks the signed or unsigned opcode, and it comes
             // before info. The float variants have builders of their own and take no sign flag.
             f.ir.ImageAtomicIMin(f.v_u32x4, f.v_u32x2, f.v_u32, true, info);
             f.ir.ImageAtomicIMin(f.v_u32x4, f.v_u32x2, f.v_u32, false, info);
             f.ir.ImageAtomicIMax(f.v_u32x4, f.v_u32x2, f.v_u32, true, info);
             f.ir.ImageAtomicIMax(f.v_u32x4, f.v_u32x2, f.v_u32, false, info);
             f.ir.ImageAtomicFMax(f.v_u32x4, f.v_u32x2, f.v_f32, info);
             f.ir.ImageAtomicFMin(f.v_u32x4, f.v_u32x2, f.v_f32, info);
             f.ir.ImageAtomicInc(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             f.ir.ImageAtomicDec(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             f.ir.ImageAtomicAnd(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             f.ir.ImageAtomicOr(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             f.ir.ImageAtomicXor(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             f.ir.ImageAtomicExchange(f.v_u32x4, f.v_u32x2, f.v_u32, info);
             // Takes two data operands, and as the last call it is the one whose flags are
             // compared with TEXTURE_FLAGS.
             f.ir.ImageAtomicCmpSwap(f.v_u32x4, f.v_u32x2, f.v_u32, f.v_u32, info);
         },
         {O::ImageAtomicIAdd32, O::ImageAtomicSMin32, O::ImageAtomicUMin32, O::ImageAtomicSMax32,
          O::ImageAtomicUMax32, O::ImageAtomicFMax32, O::ImageAtomicFMin32, O::ImageAtomicInc32,
          O::ImageAtomicDec32, O::ImageAtomicAnd32, O::ImageAtomicOr32, O::ImageAtomicXor32,
          O::ImageAtomicExchange32, O::ImageAtomicCmpSwap32},
         TEXTURE_FLAGS},
        // Program control
        {"program control",
         [](auto& f) {
             f.ir.Prologue();
             // The same name has two forms. Without an argument it emits Discard, and with a U1
             // condition it emits DiscardCond.
             f.ir.Discard();
             f.ir.Discard(f.v_u1);
             f.ir.Barrier();
             f.ir.WorkgroupMemoryBarrier();
             f.ir.DeviceMemoryBarrier();
             f.ir.EmitVertex();
             f.ir.EmitPrimitive();
             f.ir.ConditionRef(f.v_u1);
             f.ir.Memtime();
             f.ir.Epilogue();
         },
         {O::Prologue, O::Discard, O::DiscardCond, O::Barrier, O::WorkgroupMemoryBarrier,
          O::DeviceMemoryBarrier, O::EmitVertex, O::EmitPrimitive, O::ConditionRef, O::Memtime,
          O::Epilogue}},
        {"debug print without arguments", [](auto& f) { f.ir.DebugPrint("tick"); },
         {O::Void, O::Void, O::Void, O::Void, O::DebugPrint}, 0},
        {"debug print with two", [](auto& f) { f.ir.DebugPrint("{} {}", {f.v_u32, f.v_f32}); },
         {O::Void, O::Void, O::DebugPrint}, 2},
        {"debug print with four",
         [](auto& f) { f.ir.DebugPrint("{} {} {} {}", {f.v_u32, f.v_u32, f.v_f32, f.v_u1}); },
         {O::DebugPrint}, 4},
    };
    return cases;
}

// Runs the whole table, giving each row a new fixture so that no instruction or insertion point
// leaks from one row into the next.
TEST(IREmitterBuilders, EmitTheTabledOpcodesAndFlags) {
    for (const BuilderCase& c : Cases()) {
        // Adds the row's name to failures raised in this pass, since the row's line in the table
        // does not appear in the message.
        SCOPED_TRACE(c.name);
        EmitterFixture f;
        c.build(f);
        const std::vector<Opcode> ops = f.Opcodes();
        EXPECT_EQ(ops, c.opcodes) << "got: " << OpcodeList(ops);
        // Rows such as the constant conditions leave the block empty, and calling back() on an
        // empty block would be invalid.
        if (!f.block->empty()) {
            EXPECT_EQ(f.block->back().Flags(), c.last_flags);
        }
        for (const Inst& inst : *f.block) {
            // Every instruction gets exactly its opcode's arguments, none left unset by accident
            // except the operands the caller passed empty.
            EXPECT_EQ(inst.NumArgs(), NumArgsOf(inst.GetOpcode()));
        }
    }
}

// Immediates are plain values, so building them must leave the block empty. The type follows the
// width in the name and the kind of argument, so Imm32(0.5f) is F32.
TEST(IREmitterBuilders, ImmediatesCreateNoInstruction) {
    EmitterFixture f;
    // Negative inputs keep their two's complement bits, so -1 reads back as 0xFFFFFFFF and the
    // 64-bit -2 as 0xFFFFFFFFFFFFFFFE.
    EXPECT_EQ(f.ir.Imm32(-1).U32(), 0xFFFFFFFFu);
    EXPECT_EQ(f.ir.Imm64(s64{-2}).U64(), 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(f.ir.Imm32(0.5f).Type(), Type::F32);
    EXPECT_EQ(f.ir.Imm64(0.5).Type(), Type::F64);
    EXPECT_EQ(f.ir.Imm16(7).Type(), Type::U16);
    EXPECT_EQ(f.ir.Imm8(7).Type(), Type::U8);
    EXPECT_TRUE(f.ir.Imm1(true).U1());
    EXPECT_TRUE(f.block->empty());
}

// Later builders pick their opcodes from these result types, so a wrong type would spread to the
// instructions that use the result. A 16-bit shared load stays U16 and is not widened, and two
// pairs combine into a U32x4.
TEST(IREmitterBuilders, ResultsAreTypedByTheirOpcode) {
    EmitterFixture f;
    EXPECT_EQ(f.ir.LoadShared(16, false, f.v_u32).Type(), Type::U16);
    EXPECT_EQ(f.ir.CompositeConstruct(f.v_u32x2, f.v_u32x2).Type(), Type::U32x4);
    EXPECT_EQ(f.ir.IAddCarry(f.v_u32, f.v_u32).Type(), Type::U32x2);
    EXPECT_EQ(f.ir.ConvertSToF(64, 32, f.v_u32).Type(), Type::F64);
    EXPECT_EQ(f.ir.UConvert(64, f.v_u32).Type(), Type::U64);
    EXPECT_EQ(f.ir.Unpack10_11_11(AmdGpu::NumberFormat::Float, f.v_u32).Type(), Type::F32x3);
}

TEST(IREmitterBuilders, OperandsFollowTheTabledOrder) {
    EmitterFixture f;
    // Three different getters give three distinct values, so any swapped operand is noticed. They
    // occupy positions 0 to 2 in the block, which puts the instructions under test at 3 to 6.
    const U32 a = f.ir.GetVccLo();
    const U32 b = f.ir.GetVccHi();
    const U32 c = f.ir.GetM0();
    f.ir.WriteLane(a, b, c);
    f.ir.SharedAtomicCmpSwap(a, b, c);
    f.ir.MaskedBitCount(a, b, true);
    f.ir.CompositeShuffle(f.v_u32x4, f.v_u32x4, 7, 0, 1, 6);
    const auto insts = f.Insts();
    ASSERT_EQ(insts.size(), 7u);
    for (const Inst* inst : {insts[3], insts[4]}) {
        EXPECT_EQ(inst->Arg(0), a);
        EXPECT_EQ(inst->Arg(1), b);
        EXPECT_EQ(inst->Arg(2), c);
    }
    EXPECT_EQ(insts[5]->Arg(2), Value{true}) << "the half flag is a U1 immediate";
    const Inst* shuffle = insts[6];
    // The two vectors take arguments 0 and 1, so index i is stored in argument 2 + i. For i = 3
    // that is argument 5, which must hold 6.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shuffle->Arg(2 + i).U32(), (std::array<u32, 4>{7, 0, 1, 6})[i]);
    }
    f.ir.GetAttribute(Attribute::Param3, 2, 1);
    // The attribute read was appended after the instruction list was taken, so it is fetched from
    // the end of the block and not from insts.
    const Inst& attr = f.block->back();
    EXPECT_EQ(attr.Arg(0).Attribute(), Attribute::Param3);
    EXPECT_EQ(attr.Arg(1).U32(), 2u);
    EXPECT_EQ(attr.Arg(2).U32(), 1u);
}

// Registers hold raw 32-bit words, so a float is reinterpreted first and the write stores the
// result of that cast. The register number is argument 0 and the value is argument 1.
TEST(IREmitterBuilders, RegisterWritesOfFloatsGoThroughABitCast) {
    EmitterFixture f;
    f.ir.SetVectorReg(VectorReg{7}, f.v_f32);
    const auto insts = f.Insts();
    ASSERT_EQ(insts.size(), 2u);
    EXPECT_EQ(insts[0]->Arg(0), Value{f.v_f32});
    EXPECT_EQ(insts[1]->Arg(0).VectorReg(), VectorReg{7});
    EXPECT_EQ(insts[1]->Arg(1), Value{const_cast<Inst*>(insts[0])});
}

// With both flags set the result is the negated absolute value, so 2.0 would become -2.0. The
// negation must read the output of the absolute value, because reading the original input would
// lose that step.
TEST(IREmitterBuilders, AbsNegChainsTheAbsoluteValue) {
    EmitterFixture f;
    const F32F64 result = f.ir.FPAbsNeg(f.v_f32, true, true);
    const auto insts = f.Insts();
    ASSERT_EQ(insts.size(), 2u);
    EXPECT_EQ(insts[1]->Arg(0), Value{const_cast<Inst*>(insts[0])});
    EXPECT_EQ(result, Value{const_cast<Inst*>(insts[1])});
    // With neither flag set the input itself comes back, so callers may pass the flags through
    // without testing them first.
    EXPECT_EQ(f.ir.FPAbsNeg(f.v_f32, false, false), Value{f.v_f32});
}

TEST(IREmitterBuilders, ShiftByImmediateZeroReturnsTheBase) {
    EmitterFixture f;
    // Uses a real instruction as the base to show that the shortcut returns that same value and
    // not a copy of the instruction.
    const U64 base = f.ir.Ballot(f.v_u1);
    EXPECT_EQ(f.ir.ShiftRightLogical(base, f.ir.Imm32(0u)), Value{base});
    EXPECT_EQ(f.ir.ShiftLeftLogical(f.v_u32, f.ir.Imm32(0u)), Value{f.v_u32});
    // The single instruction is the ballot, which proves that neither shift added one.
    EXPECT_EQ(f.block->size(), 1u);
}

// Follows the chain for a zero test: read both halves, join them, pack them into 64 bits, take
// this lane's bit with InverseBallot, then negate. Each step must read the one before it, and the
// low half must come first or the lanes of the two halves would trade places.
TEST(IREmitterBuilders, ConditionVccReducesTheTwoHalvesToThisLane) {
    EmitterFixture f;
    const U1 result = f.ir.Condition(Condition::Vccz);
    const auto insts = f.Insts();
    ASSERT_EQ(insts.size(), 6u);
    const auto ref = [&](std::size_t i) { return Value{const_cast<Inst*>(insts[i])}; };
    EXPECT_EQ(insts[2]->Arg(0), ref(0)) << "low half first";
    EXPECT_EQ(insts[2]->Arg(1), ref(1));
    EXPECT_EQ(insts[3]->Arg(0), ref(2));
    EXPECT_EQ(insts[4]->Arg(0), ref(3));
    EXPECT_EQ(insts[5]->Arg(0), ref(4));
    EXPECT_EQ(result, ref(5));
    // A constant condition comes back as an immediate, without reading any register.
    EXPECT_EQ(f.ir.Condition(Condition::True), Value{true});
}

TEST(IREmitterBuilders, BuildersInsertBeforeTheInsertionPointInCallOrder) {
    EmitterFixture f;
    f.ir.Barrier();
    // An emitter built from an instruction inserts in front of it. The block goes from Barrier to
    // LaneId, Barrier and then to LaneId, WarpId, Barrier, so repeated calls keep their order and
    // are not reversed.
    IREmitter before{f.block->front()};
    before.LaneId();
    before.WarpId();
    EXPECT_EQ(f.Opcodes(), (std::vector<Opcode>{O::LaneId, O::WarpId, O::Barrier}));
    // Inserted instructions must know their block just as appended ones do, so the parent is
    // checked on every instruction.
    for (const Inst& inst : *f.block) {
        EXPECT_EQ(inst.GetParent(), f.block);
    }
}

// DebugPrint has a format in argument 0 and four value slots after it. With two values given, two
// Void instructions are emitted first and fill slots 3 and 4. The table rows show that the flags
// hold the number of values given, 2 in this case.
TEST(IREmitterBuilders, DebugPrintFillsEmptySlotsWithVoidResults) {
    EmitterFixture f;
    f.ir.DebugPrint("{} {}", {f.v_u32, f.v_f32});
    const auto insts = f.Insts();
    ASSERT_EQ(insts.size(), 3u);
    const Inst* print = insts[2];
    EXPECT_EQ(print->Arg(1), Value{f.v_u32});
    EXPECT_EQ(print->Arg(2), Value{f.v_f32});
    EXPECT_EQ(print->Arg(3), Value{const_cast<Inst*>(insts[0])});
    EXPECT_EQ(print->Arg(4), Value{const_cast<Inst*>(insts[1])});
}

// The instruction must hold its own copy of the text, because the string passed in may be gone
// long before the shader is processed.
TEST(IREmitterBuilders, DebugPrintKeepsItsOwnCopyOfTheFormat) {
    EmitterFixture f;
    const char* caller_buffer = nullptr;
    {
        // Longer than any small-string buffer, so the temporary owns heap memory that is freed.
        std::string format = "lane {} wrote {} to a value that outlives this scope";
        caller_buffer = format.c_str();
        f.ir.DebugPrint(format, {f.v_u32, f.v_u32});
        // Overwrites the text with the same length, so the string needs no larger buffer. If the
        // builder had kept only the pointer, the format would now read as a row of x characters.
        format.assign(format.size(), 'x');
    }
    // Passes a temporary that is destroyed at the end of the statement. Storing a second format
    // must also leave the first one intact, which is checked below.
    f.ir.DebugPrint(std::string{"second {}"}, {f.v_u32});
    // The first call gave two values, so two Void fillers sit at positions 0 and 1 and the print
    // itself is at 2.
    const Value first = f.Insts()[2]->Arg(0);
    const Value second = f.block->back().Arg(0);
    ASSERT_EQ(first.Type(), Type::StringLiteral);
    EXPECT_NE(first.StringLiteral(), caller_buffer);
    EXPECT_STREQ(first.StringLiteral(), "lane {} wrote {} to a value that outlives this scope");
    EXPECT_STREQ(second.StringLiteral(), "second {}");
}

// States the bit layout with literal shifts, since flags travel as a raw integer and a moved field
// would change the meaning of each packed value. The records are reset to empty between groups so
// that fields from one group do not leak into the next.
TEST(IREmitterInfo, RecordsPackTheirFieldsAtTheTabledBits) {
    BufferInstInfo buffer{};
    buffer.idxen = 1;
    EXPECT_EQ(buffer.Raw(), 1u << 0);
    buffer = {};
    buffer.offen = 1;
    // The largest value that fits in 12 bits fills bits 2 to 13, right up to bit 14 where the next
    // group starts. Full-width values reveal a field that is too narrow or overlaps its neighbour.
    buffer.offset = 0xFFF;
    EXPECT_EQ(buffer.Raw(), (1u << 1) | (0xFFFu << 2));
    buffer = {};
    buffer.slc = 1;
    buffer.glc = 1;
    buffer.typed = 1;
    // Four bits from 17 and three bits from 21 put the top of the record at bit 23.
    buffer.dfmt = 0xF;
    buffer.nfmt = 0x7;
    EXPECT_EQ(buffer.Raw(), (1u << 14) | (1u << 15) | (1u << 16) | (0xFu << 17) | (0x7u << 21));

    TextureInstInfo texture{};
    texture.compare = 1;
    texture.lod_zero = 1;
    // A two-bit field, so 3 is its maximum and covers bits 6 and 7.
    texture.gather_component = 3;
    texture.derivatives = 1;
    texture.r128 = 1;
    texture.pc = 0xBEEF;
    EXPECT_EQ(texture.Raw(),
              (1u << 0) | (1u << 3) | (3u << 6) | (1u << 8) | (1u << 12) | (0xBEEFu << 16));
    texture = {};
    texture.bias = 1;
    texture.lod_clamp = 1;
    texture.lod = 1;
    texture.offset = 1;
    texture.da = 1;
    texture.unorm = 1;
    texture.gather = 1;
    // Together with the first texture check this covers bits 0 to 12 and 16 to 31, with no bit
    // expected in both groups.
    EXPECT_EQ(texture.Raw(), (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 9) |
                                 (1u << 10) | (1u << 11));

    EmitterFixture f;
    f.ir.LoadBufferU32(1, f.v_u32x4, f.v_u32x3, SomeBufferInfo());
    // Reads the flags back as a record, showing that packing into the instruction and unpacking
    // again preserves a multi-bit field.
    EXPECT_EQ(f.block->back().Flags<BufferInstInfo>().offset, 0xABCu);
}

} // namespace
} // namespace Shader::IR::Test
