// Buffer and image memory: the address parts, descriptors and flag words each form makes, the
// data registers its dmask or dword count selects, and the stops.
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Opcode;
using O = Gcn::Opcode;

// v2 holds the index or offset, v4 the data, s[8:11] the descriptor, s1 the scalar offset.
BufferFields Buffer(bool idxen = false, bool offen = false) {
    // With both bits set the address takes two registers, v2 for the index and v3 for the offset.
    // Fields not named here, such as offset, glc and the formats, keep their defaults until a case
    // changes them through With.
    return {.vaddr = 2, .vdata = 4, .srsrc = 8, .soffset = S(1), .offen = offen, .idxen = idxen};
}
// Edits a copy and returns it, so a case can adjust a few fields inside one expression. `edit`
// must take its argument by reference, or its changes are lost.
BufferFields With(BufferFields fields, auto&& edit) {
    edit(fields);
    return fields;
}

// The tail of the expected text in the address cases: the four descriptor registers are read in
// ascending order, after the address has been put together.
const std::string Descriptor = "GetScalarRegister SGPR8\n"
                               "GetScalarRegister SGPR9\n"
                               "GetScalarRegister SGPR10\n"
                               "GetScalarRegister SGPR11\n";

TEST(GcnBufferMemory, AddressByIndexAndOffsetBits) {
    // The load itself is not listed, so these cases pin only the register reads and the three
    // address parts: index, vector offset, scalar offset. A part whose bit is clear is the
    // constant #0 and reads no register.
    const std::initializer_list<Opcode> address{Opcode::GetVectorRegister,
                                                Opcode::GetScalarRegister,
                                                Opcode::CompositeConstructU32x3};
    // The same dword load serves for all cases, so the differences in the expected text come from
    // the address fields alone.
    const auto load = [](BufferFields fields) {
        return Encoder{}.Mubuf(O::BUFFER_LOAD_DWORD, fields);
    };
    // Numbers count values from the start of the block. With both bits set, %1 is v2, %2 is v3 and
    // %3 is s1, hence "%1, %2, %3"; with neither, s1 is the first value and becomes %1. The inline
    // constant 12 needs no scalar read and appears directly as #12.
    ExpectShapes({
        {"neither: (0, 0, soffset)", load(Buffer()), address,
         "GetScalarRegister SGPR1\nCompositeConstructU32x3 #0, #0, %1\n" + Descriptor},
        {"idxen: the index from vaddr", load(Buffer(true)), address,
         "GetVectorRegister VGPR2\nGetScalarRegister SGPR1\nCompositeConstructU32x3 %1, #0, %2\n" +
             Descriptor},
        {"offen: the offset from vaddr", load(Buffer(false, true)), address,
         "GetVectorRegister VGPR2\nGetScalarRegister SGPR1\nCompositeConstructU32x3 #0, %1, %2\n" +
             Descriptor},
        {"both: index then offset", load(Buffer(true, true)), address,
         "GetVectorRegister VGPR2\n"
         "GetVectorRegister VGPR3\n"
         "GetScalarRegister SGPR1\n"
         "CompositeConstructU32x3 %1, %2, %3\n" +
             Descriptor},
        {"an inline scalar offset", load(With(Buffer(), [](auto& f) { f.soffset = Int(12); })),
         {Opcode::CompositeConstructU32x3}, "CompositeConstructU32x3 #0, #0, #12\n"},
    });
}

// The flags word as these cases fix it: offen is bit 1, the offset starts at bit 2, glc is bit 15
// and a typed access sets bit 16. A typed instruction adds dfmt from bit 17 and nfmt from bit 21,
// while a format access without its own formats sets bit 16 alone.
TEST(GcnBufferMemory, FlagWords) {
    const std::initializer_list<Opcode> accesses{
        Opcode::LoadBufferU32,      Opcode::LoadBufferU32x2, Opcode::LoadBufferFormatF32,
        Opcode::StoreBufferU32,     Opcode::StoreBufferFormatF32, Opcode::BufferAtomicIAdd32};
    // Two of the sums: dfmt 4 is 0x80000, nfmt 7 is 0xe00000 and the typed bit is 0x10000,
    // together 0xe90000. The store has dfmt 10 as 0x140000, nfmt 4 as 0x800000, the typed bit and
    // offen as 2, together 0x950002. The atomic's offset of 16, moved up by two bits, is 0x40.
    ExpectShapes({
        {"offset 4095 with offen, idxen, glc and slc",
         Encoder{}.Mubuf(O::BUFFER_LOAD_DWORD, With(Buffer(true, true), [](auto& f) {
             // The largest 12-bit offset fills bits 2 to 13, which is 0x3ffc. The four single-bit
             // fields fill the remaining 0xc003, so the word is 0xffff and an overlap between
             // fields would show as a lower number.
             f.offset = 4095;
             f.glc = true;
             f.slc = true;
         })),
         accesses, "LoadBufferU32 %9, %4 {0xffff}\n"},
        {"a format load is typed without formats",
         Encoder{}.Mubuf(O::BUFFER_LOAD_FORMAT_X, Buffer()), accesses,
         "LoadBufferFormatF32 %7, %2 {0x10000}\n"},
        // dfmt 4 and nfmt 7 at bits 17 and 21.
        {"a typed load carries the instruction's formats",
         Encoder{}.Mtbuf(O::TBUFFER_LOAD_FORMAT_X,
                         With(Buffer(), [](auto& f) { f.dfmt = 4, f.nfmt = 7; })),
         accesses, "LoadBufferFormatF32 %7, %2 {0xe90000}\n"},
        {"a typed store too",
         Encoder{}.Mtbuf(O::TBUFFER_STORE_FORMAT_XY,
                         With(Buffer(false, true), [](auto& f) { f.dfmt = 10, f.nfmt = 4; })),
         accesses, "StoreBufferFormatF32 %8, %3, %13 {0x950002}\n"},
        {"an atomic is never typed",
         Encoder{}.Mubuf(O::BUFFER_ATOMIC_ADD, With(Buffer(), [](auto& f) { f.offset = 16; })),
         accesses, "BufferAtomicIAdd32 %8, %2, %3 {0x40}\n"},
    });
}

TEST(GcnBufferMemory, LoadsAndStoresByWidth) {
    // One wide list serves every case, so a stray conversion, extract or register write would
    // appear as an extra line and fail the comparison. The same holds for a load or store of
    // another listed width.
    const std::initializer_list<Opcode> data{
        Opcode::LoadBufferU8,          Opcode::LoadBufferU16,  Opcode::LoadBufferU32x2,
        Opcode::LoadBufferU32x3,       Opcode::LoadBufferFormatF32, Opcode::ConvertS32S8,
        Opcode::ConvertU32U8,         Opcode::ConvertS32S16, Opcode::ConvertU32U16,
        Opcode::ConvertU16U32,        Opcode::ConvertU8U32,  Opcode::StoreBufferU8,
        Opcode::StoreBufferU16,        Opcode::StoreBufferU32x3, Opcode::StoreBufferFormatF32,
        Opcode::CompositeExtractU32x2, Opcode::CompositeExtractU32x3,
        Opcode::CompositeExtractF32x4, Opcode::CompositeConstructU32x3,
        Opcode::CompositeConstructF32x4, Opcode::SetVectorRegister};
    // With Buffer() unchanged, each case opens alike: %1 is s1, %2 the address, %3 to %6 the
    // descriptor registers and %7 the descriptor built from them. The next value, %8, is the
    // load's result or, for a store, v4.
    const auto mubuf = [](O op) { return Encoder{}.Mubuf(op, Buffer()); };
    // Sub-dword loads return a narrow value, and the conversion after it decides between sign and
    // zero extension. A format load always yields four components, of which format_xy writes two,
    // to v4 and v5. In the other direction store_format_x fills y, z and w with #0, since the
    // store takes four. The jump from extract %9 to write %10 is a value made by an instruction
    // that is not in the list.
    ExpectShapes({
        {"sbyte sign-extends", mubuf(O::BUFFER_LOAD_SBYTE), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "LoadBufferU8 %7, %2\n"
         "ConvertS32S8 %8\n"
         "SetVectorRegister VGPR4, %9\n"},
        {"ubyte zero-extends", mubuf(O::BUFFER_LOAD_UBYTE), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "LoadBufferU8 %7, %2\n"
         "ConvertU32U8 %8\n"
         "SetVectorRegister VGPR4, %9\n"},
        {"sshort sign-extends", mubuf(O::BUFFER_LOAD_SSHORT), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "LoadBufferU16 %7, %2\n"
         "ConvertS32S16 %8\n"
         "SetVectorRegister VGPR4, %9\n"},
        {"ushort zero-extends", mubuf(O::BUFFER_LOAD_USHORT), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "LoadBufferU16 %7, %2\n"
         "ConvertU32U16 %8\n"
         "SetVectorRegister VGPR4, %9\n"},
        {"dwordx2 fills two registers", mubuf(O::BUFFER_LOAD_DWORDX2), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "LoadBufferU32x2 %7, %2\n"
         "CompositeExtractU32x2 %8, #0\n"
         "SetVectorRegister VGPR4, %9\n"
         "CompositeExtractU32x2 %8, #1\n"
         "SetVectorRegister VGPR5, %10\n"},
        {"format_xy writes two of the four components", mubuf(O::BUFFER_LOAD_FORMAT_XY), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "LoadBufferFormatF32 %7, %2 {0x10000}\n"
         "CompositeExtractF32x4 %8, #0\n"
         "SetVectorRegister VGPR4, %10\n"
         "CompositeExtractF32x4 %8, #1\n"
         "SetVectorRegister VGPR5, %12\n"},
        {"store_format_x pads with zeros", mubuf(O::BUFFER_STORE_FORMAT_X), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "CompositeConstructF32x4 %9, #0, #0, #0\n"
         "StoreBufferFormatF32 %7, %2, %10 {0x10000}\n"},
        {"store_dwordx3", mubuf(O::BUFFER_STORE_DWORDX3), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "CompositeConstructU32x3 %8, %9, %10\n"
         "StoreBufferU32x3 %7, %2, %11\n"},
        {"store_byte keeps the low bits", mubuf(O::BUFFER_STORE_BYTE), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "ConvertU8U32 %8\n"
         "StoreBufferU8 %7, %2, %9\n"},
        {"store_short keeps the low bits", mubuf(O::BUFFER_STORE_SHORT), data,
         "CompositeConstructU32x3 #0, #0, %1\n"
         "ConvertU16U32 %8\n"
         "StoreBufferU16 %7, %2, %9\n"},
    });
}

// An atomic reads v4 before the descriptor, unlike the stores above, so the data is %3 and the
// descriptor %8. The 64-bit forms read two registers and pack them first, which moves the
// descriptor to %11 and the data to %6.
TEST(GcnBufferMemory, Atomics) {
    const std::initializer_list<Opcode> atomics{
        Opcode::GetVectorRegister,     Opcode::PackUint2x32,       Opcode::BufferAtomicIAdd32,
        Opcode::BufferAtomicInc32,     Opcode::BufferAtomicCmpSwap32, Opcode::BufferAtomicFMax32,
        Opcode::BufferAtomicUMin64,    Opcode::BufferAtomicSMax64,  Opcode::SetVectorRegister};
    // glc has two visible effects: 0x8000 in the flags word and a write of the atomic's result
    // back to v4. Without it there is no SetVectorRegister line.
    const auto atomic = [](O op, bool glc) {
        return Encoder{}.Mubuf(op, With(Buffer(), [glc](auto& f) { f.glc = glc; }));
    };
    // For cmpswap the new value is v4 and the comparand is v5, which is read only after the
    // descriptor and so is %9. smax_x2 has the same operands as umin_x2, so the opcode name alone
    // carries the signedness. For fmax the operand is %4 and not the register read %3, as one
    // unlisted instruction stands between them.
    ExpectShapes({
        {"add without glc leaves vdata", atomic(O::BUFFER_ATOMIC_ADD, false), atomics,
         "GetVectorRegister VGPR4\nBufferAtomicIAdd32 %8, %2, %3\n"},
        {"add with glc returns the old value", atomic(O::BUFFER_ATOMIC_ADD, true), atomics,
         "GetVectorRegister VGPR4\nBufferAtomicIAdd32 %8, %2, %3 {0x8000}\nSetVectorRegister "
         "VGPR4, %9\n"},
        {"inc takes its limit from vdata", atomic(O::BUFFER_ATOMIC_INC, false), atomics,
         "GetVectorRegister VGPR4\nBufferAtomicInc32 %8, %2, %3\n"},
        {"cmpswap compares with the next register", atomic(O::BUFFER_ATOMIC_CMPSWAP, true),
         atomics,
         "GetVectorRegister VGPR4\n"
         "GetVectorRegister VGPR5\n"
         "BufferAtomicCmpSwap32 %8, %2, %3, %9 {0x8000}\n"
         "SetVectorRegister VGPR4, %10\n"},
        {"fmax", atomic(O::BUFFER_ATOMIC_FMAX, false), atomics,
         "GetVectorRegister VGPR4\n"
         "BufferAtomicFMax32 %9, %2, %4\n"},
        {"umin_x2 takes the register pair", atomic(O::BUFFER_ATOMIC_UMIN_X2, false), atomics,
         "GetVectorRegister VGPR4\n"
         "GetVectorRegister VGPR5\n"
         "PackUint2x32 %5\n"
         "BufferAtomicUMin64 %11, %2, %6\n"},
        {"smax_x2 compares signed", atomic(O::BUFFER_ATOMIC_SMAX_X2, false),
         {Opcode::BufferAtomicSMax64}, "BufferAtomicSMax64 %11, %2, %6\n"},
    });
}

// s[16:23] the T#, s[24:27] the S#, v0 the address, v8 the data.
ImageFields Image(u32 dmask = 0xF) {
    // Starting the address at v0 makes the nth address register simply vn, which
    // SampleAddressRegisters relies on. The longest sample form reads twelve registers, up to v11,
    // and so overlaps the data at v8; the result can be written there only after the sample has
    // used them.
    return {.vaddr = 0, .vdata = 8, .srsrc = 16, .ssamp = 24, .dmask = dmask};
}
// The image counterpart of the buffer overload above, chosen by the type of the first argument.
ImageFields With(ImageFields fields, auto&& edit) {
    edit(fields);
    return fields;
}

// dmask selects components, while data registers are used without gaps. Mask 0b1010 takes
// components 1 and 3 but writes them to v8 and v9. A store with 0b0101 does the reverse: v8
// becomes x, v9 becomes z, and y and w are #0.
TEST(GcnImageMemory, LoadsStoresAndQueriesByDmask) {
    const std::initializer_list<Opcode> data{
        Opcode::ImageRead,         Opcode::ImageWrite,          Opcode::ImageQueryDimensions,
        Opcode::ImageQueryLod,     Opcode::CompositeExtractF32x4, Opcode::CompositeExtractU32x4,
        Opcode::CompositeConstructF32x4, Opcode::SetVectorRegister};
    const auto mimg = [](O op, ImageFields fields) { return Encoder{}.Mimg(op, fields); };
    // The "<null>" pieces are how the dump prints two empty arguments, and the comparison is
    // literal, so a change to the dump's wording changes these strings. The last argument of the
    // dimension query is true for the mask with bit 3 and false for 0b0011. For get_lod, mask
    // 0b1101 writes only v8: bit 0 selects x, bit 1 is clear, and bits 2 and 3 write nothing.
    ExpectShapes({
        {"load with dmask 0b1010", mimg(O::IMAGE_LOAD, Image(0b1010)), data,
         "ImageRead %11, %16, <null><type error: Void != U32>, <null><type error: Void != U32>\n"
         "CompositeExtractF32x4 %17, #1\n"
         "SetVectorRegister VGPR8, %19\n"
         "CompositeExtractF32x4 %17, #3\n"
         "SetVectorRegister VGPR9, %21\n"},
        {"load_mip carries the level flag", mimg(O::IMAGE_LOAD_MIP, Image(0b0001)), data,
         "ImageRead %11, %16, <null><type error: Void != U32>, <null><type error: Void != U32> {0x10}\n"
         "CompositeExtractF32x4 %17, #0\n"
         "SetVectorRegister VGPR8, %19\n"},
        {"store with dmask 0b0101", mimg(O::IMAGE_STORE, Image(0b0101)), data,
         "CompositeConstructF32x4 %18, #0, %20, #0\n"
         "ImageWrite %11, %16, <null><type error: Void != U32>, <null><type error: Void != U32>, %21\n"},
        {"resinfo with dmask 0b1000 asks for the levels", mimg(O::IMAGE_GET_RESINFO, Image(0b1000)),
         data,
         "ImageQueryDimensions %12, %1, #true\n"
         "CompositeExtractU32x4 %13, #3\n"
         "SetVectorRegister VGPR8, %14\n"},
        {"resinfo with dmask 0b0011", mimg(O::IMAGE_GET_RESINFO, Image(0b0011)), data,
         "ImageQueryDimensions %12, %1, #false\n"
         "CompositeExtractU32x4 %13, #0\n"
         "SetVectorRegister VGPR8, %14\n"
         "CompositeExtractU32x4 %13, #1\n"
         "SetVectorRegister VGPR9, %15\n"},
        // Only x and y carry values.
        {"get_lod ignores z and w", mimg(O::IMAGE_GET_LOD, Image(0b1101)), data,
         "CompositeConstructF32x4 %13, %15, %17, %19\n"
         "ImageQueryLod %11, %20\n"
         "CompositeExtractF32x4 %21, #0\n"
         "SetVectorRegister VGPR8, %23\n"},
    });
}

TEST(GcnImageMemory, DescriptorSizes) {
    // Counts every scalar read in the block. IMAGE_LOAD takes no sampler, so the number is the
    // size of the image descriptor alone.
    const auto scalar_reads = [](ImageFields fields) {
        const auto translation = TranslateCode(Encoder{}.Mimg(O::IMAGE_LOAD, fields), ComputeStage());
        return CountOf(translation->Entry(), Opcode::GetScalarRegister);
    };
    EXPECT_EQ(scalar_reads(Image()), 8u);
    // r128 selects the short descriptor, s[16:19] instead of s[16:23].
    EXPECT_EQ(scalar_reads(With(Image(), [](auto& f) { f.r128 = true; })), 4u);
    // The sampler adds its four.
    const auto sample = TranslateCode(
        Encoder{}.Mimg(O::IMAGE_SAMPLE, With(Image(), [](auto& f) { f.r128 = true; })),
        ComputeStage());
    // Four image registers plus four sampler registers give 8, the same total as a full descriptor
    // without a sampler.
    EXPECT_EQ(CountOf(sample->Entry(), Opcode::GetScalarRegister), 8u);
    // The count cannot tell those two apart, so the instruction is compared as well: 0x1000 in its
    // flags comes from r128, and 0x80000 is the pc.
    EXPECT_EQ(ShapeOf(sample->Entry(), {Opcode::ImageSampleRaw}),
              "ImageSampleRaw %6, %11, %20, %21, %22, #0 {0x81000}\n");
}

// The register counts add up from parts: four to begin with, one each for offsets, bias and
// compare reference, and six for derivatives. IMAGE_SAMPLE_C_D_O therefore reads 4 + 1 + 1 + 6 =
// 12. Its flags add up likewise: 0x1 for compare, 0x20 for offsets and 0x100 for derivatives over
// 0x80000 give 0x80121. An explicit level adds no register, as it is already among the first four.
TEST(GcnImageMemory, SampleAddressRegisters) {
    // Opcode, address registers read, flag word (pc 8 in the upper half).
    const std::vector<std::tuple<O, u32, u32>> cases{
        {O::IMAGE_SAMPLE, 4, 0x80000},
        {O::IMAGE_SAMPLE_L, 4, 0x80010},
        {O::IMAGE_SAMPLE_B, 5, 0x80002},
        {O::IMAGE_SAMPLE_LZ, 4, 0x80008},
        {O::IMAGE_SAMPLE_C, 5, 0x80001},
        {O::IMAGE_SAMPLE_O, 5, 0x80020},
        {O::IMAGE_SAMPLE_C_O, 6, 0x80021},
        {O::IMAGE_SAMPLE_D, 10, 0x80100},
        {O::IMAGE_SAMPLE_D_O, 11, 0x80120},
        // Coarse derivatives take the same six registers as fine ones.
        {O::IMAGE_SAMPLE_CD, 10, 0x80100},
        // Compare samples: the reference after the offsets and bias, before the derivatives.
        {O::IMAGE_SAMPLE_C_L, 5, 0x80011},
        {O::IMAGE_SAMPLE_C_B, 6, 0x80003},
        {O::IMAGE_SAMPLE_C_D, 11, 0x80101},
        {O::IMAGE_SAMPLE_C_L_O, 6, 0x80031},
        {O::IMAGE_SAMPLE_C_B_O, 7, 0x80023},
        {O::IMAGE_SAMPLE_C_D_O, 12, 0x80121},
    };
    for (const auto& [op, registers, flags] : cases) {
        // This NameOf takes an opcode; the fixture's own takes a register.
        SCOPED_TRACE(NameOf(op));
        // The mask does not affect the address; a single bit keeps the result to one register. The
        // instruction is eight bytes long and starts at 0, which gives the pc of 8.
        const auto translation = TranslateCode(Encoder{}.Mimg(op, Image(0x1)), ComputeStage());
        const IR::Block& block = translation->Entry();
        u32 reads = 0;
        // Stays 0 if the block has no sample instruction, which then fails below because none of
        // the expected words is 0.
        u32 flag_word = 0;
        for (const IR::Inst& inst : block) {
            if (inst.GetOpcode() == Opcode::GetVectorRegister) {
                // Checks order as well as number: the first vector read must be v0, the next v1,
                // without a gap or a repeat.
                EXPECT_EQ(inst.Arg(0).VectorReg(), IR::VectorReg{reads});
                ++reads;
            }
            if (inst.GetOpcode() == Opcode::ImageSampleRaw) {
                flag_word = inst.Flags();
            }
        }
        EXPECT_EQ(reads, registers);
        EXPECT_EQ(flag_word, flags);
        EXPECT_EQ(IrProblems(*translation), "");
    }
    // Registers past the count are zero slots; the fifth of a bias sample opens the second group.
    const auto bias = TranslateCode(Encoder{}.Mimg(O::IMAGE_SAMPLE_B, Image(0x1)), ComputeStage());
    // The address goes to the sample as three groups of four, twelve slots in all, which is just
    // what the longest form needs. Here v0 to v3 fill the first group, v4 is %27 at the start of
    // the second, and the seven slots left are #0.
    EXPECT_EQ(ShapeOf(bias->Entry(), {Opcode::CompositeConstructF32x4, Opcode::ImageSampleRaw}),
              "CompositeConstructF32x4 %18, %20, %22, %24\n"
              "CompositeConstructF32x4 %27, #0, #0, #0\n"
              "CompositeConstructF32x4 #0, #0, #0, #0\n"
              "ImageSampleRaw %11, %16, %25, %28, %29, #0 {0x80002}\n");
}

TEST(GcnImageMemory, CompareSamplesAndGathers) {
    // BitCastU32F32 is listed here, so the step between an extracted component and its register
    // write is visible, unlike in the dmask cases above.
    const std::initializer_list<Opcode> results{Opcode::ImageSampleRaw,
                                                Opcode::CompositeExtractF32x4,
                                                Opcode::BitCastU32F32, Opcode::SetVectorRegister};
    // A compare sample has one result, extracted once as %31 and written to x, y and z, with the
    // constant 1 in w. A gather reads dmask as a choice of component and not as a write mask: 0x4
    // means component 2, yet all four registers v8 to v11 are written. In its flags 0x800 marks
    // the gather and 0x80 comes from component 2; component 0 adds nothing, so gather4_c has only
    // 0x800 and the compare bit.
    ExpectShapes({
        {"sample_c writes the result three times and one",
         Encoder{}.Mimg(O::IMAGE_SAMPLE_C, Image(0xF)), results,
         "ImageSampleRaw %11, %16, %25, %28, %29, #0 {0x80001}\n"
         "CompositeExtractF32x4 %30, #0\n"
         "BitCastU32F32 %31\n"
         "SetVectorRegister VGPR8, %32\n"
         "BitCastU32F32 %31\n"
         "SetVectorRegister VGPR9, %33\n"
         "BitCastU32F32 %31\n"
         "SetVectorRegister VGPR10, %34\n"
         "BitCastU32F32 #1\n"
         "SetVectorRegister VGPR11, %35\n"},
        {"gather4 of component 2", Encoder{}.Mimg(O::IMAGE_GATHER4, Image(0x4)), results,
         "ImageSampleRaw %11, %16, %25, %26, %27, #0 {0x80880}\n"
         "CompositeExtractF32x4 %28, #0\n"
         "BitCastU32F32 %29\n"
         "SetVectorRegister VGPR8, %30\n"
         "CompositeExtractF32x4 %28, #1\n"
         "BitCastU32F32 %31\n"
         "SetVectorRegister VGPR9, %32\n"
         "CompositeExtractF32x4 %28, #2\n"
         "BitCastU32F32 %33\n"
         "SetVectorRegister VGPR10, %34\n"
         "CompositeExtractF32x4 %28, #3\n"
         "BitCastU32F32 %35\n"
         "SetVectorRegister VGPR11, %36\n"},
        {"gather4_c of component 0", Encoder{}.Mimg(O::IMAGE_GATHER4_C, Image(0x1)),
         {Opcode::ImageSampleRaw}, "ImageSampleRaw %11, %16, %25, %28, %29, #0 {0x80801}\n"},
        {"unorm and da reach the flags",
         Encoder{}.Mimg(O::IMAGE_SAMPLE_LZ, With(Image(0x1), [](auto& f) {
             // unorm adds 0x400 and da 0x200, which with the 0x8 of the LZ form and the pc make
             // 0x80608.
             f.unorm = true;
             f.da = true;
         })),
         {Opcode::ImageSampleRaw}, "ImageSampleRaw %11, %16, %25, %26, %27, #0 {0x80608}\n"},
    });
}

// The data register v8 is read before anything else and is therefore %1. The descriptor follows as
// %12 and the address as %17. The comparand of cmpswap, v9, is read last, as %18, so that case's
// result is %19.
TEST(GcnImageMemory, Atomics) {
    const std::initializer_list<Opcode> atomics{Opcode::ImageAtomicIAdd32,
                                                Opcode::ImageAtomicExchange32,
                                                Opcode::ImageAtomicCmpSwap32,
                                                Opcode::ImageAtomicInc32, Opcode::SetVectorRegister};
    // Unlike in the buffer atomics, glc leaves no mark in the flags word here and shows only as
    // the write back to v8. da does appear, as 0x200.
    const auto atomic = [](O op, bool glc, bool da = false) {
        return Encoder{}.Mimg(op, With(Image(0x1), [=](auto& f) {
            f.glc = glc;
            f.da = da;
        }));
    };
    ExpectShapes({
        {"add without glc leaves vdata", atomic(O::IMAGE_ATOMIC_ADD, false, true), atomics,
         "ImageAtomicIAdd32 %12, %17, %1 {0x200}\n"},
        {"add with glc returns the old texel", atomic(O::IMAGE_ATOMIC_ADD, true), atomics,
         "ImageAtomicIAdd32 %12, %17, %1\n"
         "SetVectorRegister VGPR8, %18\n"},
        // As the buffer forms, the image increment passes its data.
        {"inc passes the data", atomic(O::IMAGE_ATOMIC_INC, false), atomics,
         "ImageAtomicInc32 %12, %17, %1\n"},
        // An arrayed image stays arrayed for the exchange too.
        {"swap carries the array flag", atomic(O::IMAGE_ATOMIC_SWAP, false, true), atomics,
         "ImageAtomicExchange32 %12, %17, %1 {0x200}\n"},
        {"cmpswap compares with the next register", atomic(O::IMAGE_ATOMIC_CMPSWAP, true),
         atomics, "ImageAtomicCmpSwap32 %12, %17, %1, %18\n"
                  "SetVectorRegister VGPR8, %19\n"},
    });
}

TEST(GcnVectorMemory, Refusals) {
    // Returns a closure so that the translation runs inside ExpectRefusals and not while the table
    // is being built. The encoder is captured by value because the parameter is gone by the time
    // the closure runs.
    const auto translate = [](Encoder code) { return [code] { TranslateCode(code, ComputeStage()); }; };
    // A gather needs exactly one dmask bit, so both 0x3 and 0x0 are refused, and a compare gather
    // accepts component 0 but not component 1. An eight-register descriptor from s100 would reach
    // s107, past the last scalar register. Each message gives address 0x0 because the instruction
    // is the first in its code.
    orvex::test::ExpectRefusals({
        {"gather4 with two dmask bits", translate(Encoder{}.Mimg(O::IMAGE_GATHER4, Image(0x3))),
         "IMAGE_GATHER4 at 0x0: Unexpected bits in gather dmask"},
        {"gather4 without a dmask bit", translate(Encoder{}.Mimg(O::IMAGE_GATHER4, Image(0x0))),
         "IMAGE_GATHER4 at 0x0: Unexpected bits in gather dmask"},
        {"gather4_c of component 1", translate(Encoder{}.Mimg(O::IMAGE_GATHER4_C, Image(0x2))),
         "IMAGE_GATHER4_C at 0x0: a compare gather of component mask 0x2"},
        {"a descriptor past the last scalar register",
         translate(Encoder{}.Mimg(O::IMAGE_LOAD, With(Image(), [](auto& f) { f.srsrc = 100; }))),
         "IMAGE_LOAD at 0x0: Overflow on register arithmetic"},
    });
}

TEST(GcnVectorMemory, OpcodesWithoutATranslationAreReportedMissing) {
    // Runs in a child process, so the messages can be read from its error output and std::exit
    // ends only the child.
    const orvex::test::ChildResult result = orvex::test::RunForked([] {
        Encoder code;
        // Three opcodes in one program also show that translation goes on after the first unknown
        // one, since all three names are looked for below.
        code.Mubuf(O::BUFFER_ATOMIC_SUB_X2, Buffer())
            .Mimg(O::IMAGE_SAMPLE_CL, Image())
            .Mimg(O::IMAGE_ATOMIC_FCMPSWAP, Image());
        const auto translation = TranslateCode(code, ComputeStage());
        // Exit code 0 needs both conditions: the failure flag is set, and IMAGE_SAMPLE_CL did not
        // turn into an ordinary sample.
        std::exit(translation->info.translation_failed &&
                          CountOf(translation->Entry(), Opcode::ImageSampleRaw) == 0
                      ? 0
                      : 1);
    });
    EXPECT_EQ(result.exit_code, 0) << orvex::test::DescribeChild(result);
    // The exit code cannot say which opcodes were reported, so each name is searched for in the
    // child's output.
    for (const char* name : {"BUFFER_ATOMIC_SUB_X2", "IMAGE_SAMPLE_CL", "IMAGE_ATOMIC_FCMPSWAP"}) {
        EXPECT_NE(result.err.find(fmt::format("Unknown opcode {}", name)), std::string::npos)
            << result.err;
    }
}

} // namespace
} // namespace Shader::Gcn::Test
