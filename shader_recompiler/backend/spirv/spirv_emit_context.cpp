// The emit context's construction, arithmetic types and constants, value lookup and the SPIR-V
// helper functions it adds to the module. Interfaces and resources are in the two units beside it.
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

#include <bit>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/motion_vectors.h"

namespace Shader::Backend::SPIRV {

namespace {

// The shader reads constants through guest device addresses.
bool UsesDirectMemory(const Info& info) {
    // Three places have to agree on this test: the choice of addressing model, physical_u32_ptr
    // and the get_bda_pointer helper.
    return info.reads_dynamic_constants != 0;
}

// A vertex shader that records positions for object motion writes them through a device address.
bool CapturesMotion(const Info& info, const RuntimeInfo& runtime_info) {
    // All four conditions must hold. The relaxed load is compared with 0 and nothing more, and it
    // orders no other memory access.
    return info.sw_stage == SwStage::Vertex && info.stage == HwStage::Vs &&
           runtime_info.hw_info.vs.object_motion == 1 &&
           MotionVectors::positions_address.load(std::memory_order_relaxed) != 0;
}

} // namespace

// The base class gets the SPIR-V version first, then the body fills the module in dependency
// order. The references are kept, not copied, so the profile, runtime info, info and bindings must
// outlive the context.
EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_, Info& info_,
                         Bindings& bindings_)
    : Spirv::Module(profile_.supported_spirv), profile{profile_}, runtime_info{runtime_info_},
      info{info_}, bindings{bindings_}, hw_stage{info_.stage}, sw_stage{info_.sw_stage} {
    // A module has a single memory model, so both users of device addresses are settled here,
    // before any type or variable is declared.
    const bool physical = UsesDirectMemory(info) || CapturesMotion(info, runtime_info);
    SetMemoryModel(physical ? spv::AddressingModel::PhysicalStorageBuffer64
                            : spv::AddressingModel::Logical,
                   spv::MemoryModel::GLSL450);
    // Leaves the hash in the module as hex text, such as 0x1f for 31; the returned id is not
    // needed.
    String(fmt::format("{:#x}", info.pgm_hash));
    AddCapability(spv::Capability::Shader);
    // Has to come before the other Define calls, which build on the scalar, vector and pointer ids
    // it fills in.
    DefineArithmeticTypes();
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
    DefineSharedMemory();
    DefineBuffers();
    DefineImagesAndSamplers();
    // Comes last because the address helpers look up their buffers in buffer_defs through
    // HelperBuffer, which asserts if the entry is not there yet.
    DefineFunctions();
}

EmitContext::~EmitContext() = default;

void EmitContext::DefineInterfaces() {
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
}

Id EmitContext::ConstU32(u32 value) {
    return Constant(u32_ids[1], value);
}

Id EmitContext::ConstS32(s32 value) {
    return Constant(i32_ids[1], value);
}

Id EmitContext::ConstF32(f32 value) {
    return Constant(f32_ids[1], value);
}

Id EmitContext::ConstU64(u64 value) {
    return Constant(u64_id, value);
}

// The list length picks the vector type, so {0, 0, 1} becomes an f32_ids[3] composite. VectorIds
// holds counts 1 to 4 and a composite needs a vector type, so pass two to four values.
Id EmitContext::ConstF32Vector(std::initializer_list<f32> values) {
    boost::container::small_vector<Id, 4> components;
    for (const f32 value : values) {
        components.push_back(ConstF32(value));
    }
    return ConstantComposite(f32_ids[static_cast<u32>(values.size())], components);
}

// Same length rule as ConstF32Vector: two to four values.
Id EmitContext::ConstU32Vector(std::initializer_list<u32> values) {
    boost::container::small_vector<Id, 4> components;
    for (const u32 value : values) {
        components.push_back(ConstU32(value));
    }
    return ConstantComposite(u32_ids[static_cast<u32>(values.size())], components);
}

// Ids are filled in from the bottom up: scalars, vectors built from family[1], constants, then
// pointers and structs. Types behind a feature flag keep the null id when the shader lacks the
// feature, so code that uses them must depend on the same flag.
void EmitContext::DefineArithmeticTypes() {
    // Attaches the debug name and hands the id back, so each type is created, named and stored in
    // one statement.
    const auto named = [this](Id id, std::string_view name) {
        Name(id, name);
        return id;
    };
    void_id = named(TypeVoid(), "void_id");
    bool_ids[1] = named(TypeBool(), "bool_id");
    u8_id = named(TypeInt(8, false), "u8_id");
    i8_id = named(TypeInt(8, true), "i8_id");
    u16_id = named(TypeInt(16, false), "u16_id");
    i16_id = named(TypeInt(16, true), "i16_id");
    if (info.uses_fp16) {
        f16_ids[1] = named(TypeFloat(16), "f16_id");
    }
    if (info.uses_fp64) {
        f64_ids[1] = named(TypeFloat(64), "f64_id");
    }
    f32_ids[1] = named(TypeFloat(32), "f32_id");
    i32_ids[1] = named(TypeInt(32, true), "i32_id");
    u32_ids[1] = named(TypeInt(32, false), "u32_id");
    u64_id = named(TypeInt(64, false), "u64_id");

    // Starts at 2 because entry 1 is the scalar, already set above, from which each vector type is
    // made.
    for (u32 count = 2; count <= 4; ++count) {
        const auto vector = [&](VectorIds& family, std::string_view prefix) {
            family[count] = named(TypeVector(family[1], count), fmt::format("{}{}_id", prefix, count));
        };
        if (info.uses_fp16) {
            vector(f16_ids, "f16vec");
        }
        if (info.uses_fp64) {
            vector(f64_ids, "f64vec");
        }
        vector(f32_ids, "f32vec");
        vector(i32_ids, "i32vec");
        vector(u32_ids, "u32vec");
        vector(bool_ids, "bvec");
    }

    // From here on ConstU32, ConstF32 and ConstU64 may be used, since they read the scalar ids set
    // above.
    const_true = ConstantTrue(bool_ids[1]);
    const_false = ConstantFalse(bool_ids[1]);
    const_u8_one = Constant(u8_id, 1u);
    const_u8_zero = Constant(u8_id, 0u);
    const_u16_zero = Constant(u16_id, 0u);
    const_u32_one = ConstU32(1);
    const_u32_zero = ConstU32(0);
    const_f32_zero = ConstF32(0.0f);
    const_u64_one = ConstU64(1);
    const_u64_zero = ConstU64(0);
    // Given as bits, so the constant is one exact float and does not depend on rounding a decimal
    // literal.
    const_two_pi = ConstF32(std::bit_cast<f32>(0x40C90FDBu));

    input_f32 = named(TypePointer(spv::StorageClass::Input, f32_ids[1]), "input_f32");
    input_u32 = named(TypePointer(spv::StorageClass::Input, u32_ids[1]), "input_u32");
    input_s32 = named(TypePointer(spv::StorageClass::Input, i32_ids[1]), "input_s32");
    output_f32 = named(TypePointer(spv::StorageClass::Output, f32_ids[1]), "output_f32");
    output_u32 = named(TypePointer(spv::StorageClass::Output, u32_ids[1]), "output_u32");
    output_s32 = named(TypePointer(spv::StorageClass::Output, i32_ids[1]), "output_s32");

    // Pair results in the shape SPIR-V asks for: extended integer arithmetic returns two members
    // of the same type, and the frexp struct holds the float significand first and the integer
    // exponent second.
    full_result_i32x2 = named(TypeStruct({i32_ids[1], i32_ids[1]}), "full_result_i32x2");
    full_result_u32x2 = named(TypeStruct({u32_ids[1], u32_ids[1]}), "full_result_u32x2");
    frexp_result_f32 = named(TypeStruct({f32_ids[1], i32_ids[1]}), "frexp_result_f32");
    if (info.uses_fp64) {
        frexp_result_f64 = named(TypeStruct({f64_ids[1], i32_ids[1]}), "frexp_result_f64");
    }

    // Motion capture alone also selects physical addressing but leaves this pointer type null;
    // DefineReadConst is what loads through it here.
    if (UsesDirectMemory(info)) {
        physical_u32_ptr = named(TypePointer(spv::StorageClass::PhysicalStorageBuffer, u32_ids[1]),
                                 "physical_u32_ptr");
    }
}

// Instructions give back the id recorded on them, while immediates become module constants on the
// spot. A value that is neither yields the null id, as does a void immediate, so callers must not
// pass that on as a real operand.
Id EmitContext::Def(const IR::Value& value) {
    if (!value.IsImmediate()) {
        return value.IsInstRef() ? Id{value.Inst()->ResultId()} : Id{};
    }
    switch (value.Type()) {
    case IR::Type::Void:
        return Id{};
    case IR::Type::U1:
        return value.U1() ? const_true : const_false;
    case IR::Type::U32:
        return ConstU32(value.U32());
    case IR::Type::U64:
        return ConstU64(value.U64());
    case IR::Type::F32:
        return ConstF32(value.F32());
    case IR::Type::F64:
        // Needs info.uses_fp64; without it f64_ids[1] is still the null id.
        return Constant(f64_ids[1], value.F64());
    case IR::Type::StringLiteral:
        return String(value.StringLiteral());
    default:
        UNREACHABLE_MSG("Immediate type {}", value.Type());
    }
}

// The pointer type is derived from the same storage class as the variable, because SPIR-V requires
// the two to match.
Id EmitContext::DefineVariable(Id type, std::optional<spv::BuiltIn> builtin,
                               spv::StorageClass storage_class, Id initializer) {
    const Id pointer_type = TypePointer(storage_class, type);
    const Id variable = AddGlobalVariable(pointer_type, storage_class, initializer);
    if (builtin) {
        Decorate(variable, spv::Decoration::BuiltIn, *builtin);
    }
    // The entry point does not exist yet, so the variable is remembered here for the interface
    // list it will need.
    entry_interfaces.push_back(variable);
    return variable;
}

// Index 0 passes the range check as soon as one buffer exists, so the type comparison is what
// catches an absent helper buffer. The result refers into the buffer_defs vector and is
// invalidated if the vector grows.
const EmitContext::BufferDefinition& EmitContext::HelperBuffer(u64 index, BufferType type) const {
    // The indices are 0 when the buffer is absent, which is also the first buffer's position.
    ASSERT(index < buffer_defs.size() && buffer_defs[index].buffer_type == type);
    return buffer_defs[index];
}

// The chain's first index, 0, selects the block's array member and the second the element, so
// `index` counts dwords, not bytes: 3 reads bytes 12 to 15. No bounds check is emitted.
Id EmitContext::EmitFlatbufferLoad(Id index) {
    const BufferView& view = HelperBuffer(flatbuf_index, BufferType::ReadConstBuffer).u32_view;
    const Id pointer = OpAccessChain(view.element_pointer, view.variable, {const_u32_zero, index});
    return OpLoad(u32_ids[1], pointer);
}

// Each helper is emitted only when the shader info asks for it; the ids of the others stay null
// and must not be called.
void EmitContext::DefineFunctions() {
    if (info.uses_pack_10_11_11) {
        // The argument is the mantissa width: 5 exponent bits plus 6 give the 11-bit format, 5
        // plus 5 the 10-bit one.
        f32_to_uf11_func = DefineFloat32ToUfloatM5(6, "f32_to_uf11");
        f32_to_uf10_func = DefineFloat32ToUfloatM5(5, "f32_to_uf10");
    }
    if (info.uses_unpack_10_11_11) {
        uf11_to_f32_func = DefineUfloatM5ToFloat32(6, "uf11_to_f32");
        uf10_to_f32_func = DefineUfloatM5ToFloat32(5, "uf10_to_f32");
    }
    if (UsesDirectMemory(info)) {
        // Must precede the DefineReadConst calls, whose bodies call get_bda_pointer_func by id.
        get_bda_pointer_func = DefineGetBdaPointer();
    }
    // Bit 0 requests the immediate form and bit 1 the dynamic one; a value of 3 emits both.
    if (info.dma_access_types & 1) {
        LOG_DEBUG("Render.Recompiler", "Shader {:#x} uses immediate ReadConst", info.pgm_hash);
        read_const_func = DefineReadConst(false);
    }
    if (info.dma_access_types & 2) {
        LOG_DEBUG("Render.Recompiler", "Shader {:#x} uses dynamic ReadConst", info.pgm_hash);
        read_const_dynamic_func = DefineReadConst(true);
    }
}

// Follows the packed 11/11/10-bit unsigned float rules: 5-bit exponent with bias 15, no sign;
// negatives become 0 and finite values above the largest finite one saturate to it.
Id EmitContext::DefineFloat32ToUfloatM5(u32 mantissa_bits, std::string_view name) {
    // The function is branch-free: the denormal and normal results are both computed for every
    // input and selects at the end pick one. Intermediate values may therefore be meaningless for
    // inputs that belong to the other path.
    const u32 m = mantissa_bits;
    const Id u32_type = u32_ids[1];
    const Id i32_type = i32_ids[1];
    const Id bool_type = bool_ids[1];
    const Id function = OpFunction(u32_type, spv::FunctionControlMask::MaskNone,
                                   TypeFunction(u32_type, {f32_ids[1]}));
    const Id x = OpFunctionParameter(f32_ids[1]);
    current_label = AddLabel();

    const Id bits = OpBitcast(u32_type, x);
    const Id exponent_field = OpBitFieldUExtract(u32_type, bits, ConstU32(23), ConstU32(8));
    // The unbiased exponent of the f32, so that x = 1.f * 2^e for normal inputs: 3.0 gives 1.
    const Id e = OpISub(i32_type, OpBitcast(i32_type, exponent_field), ConstS32(127));
    const Id sign = OpBitFieldUExtract(u32_type, bits, ConstU32(31), ConstU32(1));
    // Covers +0 and everything with the sign bit set, -0 included.
    const Id is_zero = OpLogicalOr(bool_type, OpIEqual(bool_type, bits, const_u32_zero),
                                   OpIEqual(bool_type, sign, const_u32_one));
    const Id is_nan = OpIsNan(bool_type, x);
    const Id is_inf = OpIsInf(bool_type, x);
    // Below 2^-14 the small format has no normal numbers left.
    const Id is_denorm = OpSLessThanEqual(bool_type, e, ConstS32(-15));

    // The smallest denormal is 2^-(m+14), so this scale turns x into a count of such steps. With m
    // = 6, 2^-15 times 2^20 gives 32, which is already the encoded value.
    const Id denorm_scale = ConstF32(static_cast<f32>(1u << (m + 14)));
    const Id d = OpConvertFToU(u32_type, OpRoundEven(f32_ids[1], OpFMul(f32_ids[1], x, denorm_scale)));
    // Rounding can carry out of the mantissa: with m = 6, an input just under 2^-14 rounds to 64.
    // That is 1 << m, the encoding of exponent 1 with mantissa 0, or exactly 2^-14.
    const Id rounded_to_normal =
        OpINotEqual(bool_type, OpShiftRightLogical(u32_type, d, ConstU32(m)), const_u32_zero);
    const Id denorm_value = OpSelect(u32_type, rounded_to_normal, ConstU32(1u << m), d);

    // Scales x so that the implicit one lands on bit m, then rounds ties to even. For 3.0 and m =
    // 6 the factor is 2^5 and n is 96.
    const Id n = OpConvertFToU(
        u32_type, OpRoundEven(f32_ids[1], OpLdexp(f32_ids[1], x, OpISub(i32_type, ConstS32(m), e))));
    // Rounding up can reach the next power of two: 1.995 with m = 6 gives 127.68, rounded to 128,
    // which no longer fits in m + 1 bits.
    const Id overflow = OpUGreaterThanEqual(bool_type, n, ConstU32(2u << m));
    // Halves n after such a carry, then masks off the implicit one, which is not stored. 96 leaves
    // 32; 128 becomes 64 and leaves 0.
    const Id mantissa = OpBitwiseAnd(
        u32_type, OpSelect(u32_type, overflow, OpShiftRightLogical(u32_type, n, const_u32_one), n),
        ConstU32((1u << m) - 1));
    // The carry taken out of the mantissa goes into the exponent before the bias is added, so
    // 1.995 is stored as 2.0 with exponent 16.
    const Id biased = OpIAdd(i32_type, OpSelect(i32_type, overflow, OpIAdd(i32_type, e, ConstS32(1)), e),
                             ConstS32(15));
    const Id exponent = OpBitcast(u32_type, biased);
    // Exponent 31 is infinity and NaN: a finite value that reaches it takes the largest finite one.
    const Id too_large = OpUGreaterThanEqual(bool_type, exponent, ConstU32(31));
    // With m = 6 the limit is 1983, or 65024.0. An input of 65500 rounds to n = 128, its exponent
    // goes from 15 to 16, the biased value reaches 31 and the limit is taken. For denormal inputs
    // the exponent may wrap as unsigned, but this value is then discarded.
    const Id normal_value = OpSelect(
        u32_type, too_large, ConstU32((30u << m) | ((1u << m) - 1)),
        OpBitFieldInsert(u32_type, mantissa, exponent, ConstU32(m), ConstU32(5)));

    // Later selects override earlier ones, so their order is the priority. The zero test must stay
    // after the infinity test, or negative infinity would be encoded as positive infinity.
    Id result = OpSelect(u32_type, is_denorm, denorm_value, normal_value);
    result = OpSelect(u32_type, is_inf, ConstU32(31u << m), result);
    // The low mantissa bit is set because exponent 31 with an empty mantissa would mean infinity.
    result = OpSelect(u32_type, is_nan, ConstU32((31u << m) | 1), result);
    result = OpSelect(u32_type, is_zero, const_u32_zero, result);
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, name);
    return function;
}

// The reverse of DefineFloat32ToUfloatM5, again without branches: denormal, special and normal
// results are all computed, then selected by the exponent field. Bits above the m + 5 used ones
// are ignored.
Id EmitContext::DefineUfloatM5ToFloat32(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    const Id u32_type = u32_ids[1];
    const Id f32_type = f32_ids[1];
    const Id bool_type = bool_ids[1];
    const Id function =
        OpFunction(f32_type, spv::FunctionControlMask::MaskNone, TypeFunction(f32_type, {u32_type}));
    const Id v = OpFunctionParameter(u32_type);
    current_label = AddLabel();

    const Id exponent = OpBitFieldUExtract(u32_type, v, ConstU32(m), ConstU32(5));
    const Id mantissa = OpBitFieldUExtract(u32_type, v, const_u32_zero, ConstU32(m));
    const Id mantissa_f = OpConvertUToF(f32_type, mantissa);

    // The value of one denormal step, 2^-20 for m = 6, so a mantissa of 32 with exponent 0 decodes
    // to 2^-15.
    const Id denorm_scale = ConstF32(1.0f / static_cast<f32>(1u << (m + 14)));
    const Id denormal =
        OpSelect(f32_type, OpINotEqual(bool_type, mantissa, const_u32_zero),
                 OpFMul(f32_type, denorm_scale, mantissa_f), const_f32_zero);
    // Merges the mantissa into the bits of f32 infinity: 0 stays infinity, anything else becomes a
    // NaN.
    const Id special =
        OpBitcast(f32_type, OpBitwiseOr(u32_type, mantissa, ConstU32(0x7F800000)));

    // Wraps for exponents below 15; the signed comparison next reads the wrapped value as
    // negative, so exponent 14 counts as -1.
    const Id t = OpISub(u32_type, exponent, ConstU32(15));
    const Id negative = OpSLessThan(bool_type, t, const_u32_zero);
    const Id one = ConstF32(1.0f);
    // Powers of two are made with integer shifts, which cannot go below 1, so negative exponents
    // divide instead: -1 gives 1 / 2. Whichever of `down` and `up` has the wrong sign may shift by
    // 32 or more, which is undefined in SPIR-V, and `scale` drops it.
    const Id down = OpFDiv(f32_type, one,
                           OpConvertUToF(f32_type, OpShiftLeftLogical(u32_type, const_u32_one,
                                                                      OpSNegate(u32_type, t))));
    const Id up = OpConvertUToF(f32_type, OpShiftLeftLogical(u32_type, const_u32_one, t));
    const Id scale = OpSelect(f32_type, negative, down, up);
    const Id fraction = OpFDiv(f32_type, mantissa_f, ConstF32(static_cast<f32>(1u << m)));
    // Restores the implicit one. For m = 6, 0x420 has exponent 16 and mantissa 32: 2 * (1 + 0.5) =
    // 3.0.
    const Id normal = OpFMul(f32_type, scale, OpFAdd(f32_type, one, fraction));

    Id result = OpSelect(f32_type, OpIEqual(bool_type, exponent, ConstU32(31)), special, normal);
    result = OpSelect(f32_type, OpIEqual(bool_type, exponent, const_u32_zero), denormal, result);
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, name);
    return function;
}

// Guest address to host device address through the buffer cache's page table; a page that is not
// resident gives 0 and sets its bit in the fault buffer, which the buffer cache reads after the
// draw. Many invocations may miss at once, so the bit is set with an atomic OR.
Id EmitContext::DefineGetBdaPointer() {
    const Id bool_type = bool_ids[1];
    const Id u32_type = u32_ids[1];
    const u32 page_shift = profile.memory_page_bits;
    // The shift is done in 32 bits, where a count of 32 would be undefined in C++, hence the
    // separate full mask. With 14 page bits the mask is 0x3FFF.
    const u64 offset_mask = page_shift < 32 ? (1u << page_shift) - 1 : 0xFFFFFFFFu;
    // Both helper buffers must already be in buffer_defs; HelperBuffer asserts that they are.
    const BufferView& page_table = HelperBuffer(bda_pagetable_index, BufferType::BdaPagetable).u64_view;
    const BufferView& fault_words = HelperBuffer(fault_buffer_index, BufferType::FaultBuffer).u32_view;

    const Id function =
        OpFunction(u64_id, spv::FunctionControlMask::MaskNone, TypeFunction(u64_id, {u64_id}));
    const Id address = OpFunctionParameter(u64_id);
    current_label = AddLabel();
    // With 14 page bits, address 0x12345 is page 4, offset 0x2345. The page number is narrowed to
    // 32 bits to index the table.
    const Id page =
        OpUConvert(u32_type, OpShiftRightLogical(u64_id, address, ConstU64(page_shift)));
    const Id base = OpLoad(u64_id, OpAccessChain(page_table.element_pointer, page_table.variable,
                                                 {const_u32_zero, page}));
    const Id not_resident = OpIEqual(bool_type, base, const_u64_zero);
    // A real branch rather than OpSelect, because the atomic write may run on a miss only. On a
    // hit the page's base is added to the offset within the page.
    const Id result = EmitSelection(
        u64_id, not_resident,
        [&] {
            // One bit per page, 32 pages to a word: page 70 sets bit 6 of word 2.
            const Id word = OpShiftRightLogical(u32_type, page, ConstU32(5));
            const Id bit = OpShiftLeftLogical(u32_type, const_u32_one,
                                              OpBitwiseAnd(u32_type, page, ConstU32(31)));
            const Id word_pointer = OpAccessChain(fault_words.element_pointer, fault_words.variable,
                                                  {const_u32_zero, word});
            // Device scope makes the OR atomic across all invocations; memory semantics 0 adds no
            // ordering with other accesses.
            OpAtomicOr(u32_type, word_pointer, ConstU32(static_cast<u32>(spv::Scope::Device)),
                       const_u32_zero, bit);
            return const_u64_zero;
        },
        [&] { return OpIAdd(u64_id, base, OpBitwiseAnd(u64_id, address, ConstU64(offset_mask))); });
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, "get_bda_pointer");
    return function;
}

// A constant dword at a guest address through the page table; when the page is not resident the
// dynamic form reads 0 and the immediate form the copy the walker placed in the flat buffer.
Id EmitContext::DefineReadConst(bool dynamic) {
    // Both forms share this body and differ in the third parameter and in what a miss returns.
    // get_bda_pointer_func and physical_u32_ptr must be defined by now.
    const Id bool_type = bool_ids[1];
    const Id u32_type = u32_ids[1];
    const Id function_type =
        dynamic ? TypeFunction(u32_type, {u32_ids[2], u32_type})
                : TypeFunction(u32_type, {u32_ids[2], u32_type, u32_type});
    const Id function = OpFunction(u32_type, spv::FunctionControlMask::MaskNone, function_type);
    const Id base = OpFunctionParameter(u32_ids[2]);
    const Id offset = OpFunctionParameter(u32_type);
    // Emitted for the immediate form only, to match the function type, and before the label, since
    // SPIR-V wants all parameters ahead of the first block.
    const Id flatbuf_dword = dynamic ? Id{} : OpFunctionParameter(u32_type);
    current_label = AddLabel();

    const Id low = OpUConvert(u64_id, OpCompositeExtract(u32_type, base, {0u}));
    const Id high = OpUConvert(u64_id, OpCompositeExtract(u32_type, base, {1u}));
    // Joins the two halves of the base: {0x1000, 0x2} becomes 0x200001000.
    Id address = OpBitwiseOr(u64_id, low, OpShiftLeftLogical(u64_id, high, ConstU32(32)));
    // The offset counts dwords, so 3 adds 12 bytes.
    address = OpIAdd(u64_id, address,
                     OpUConvert(u64_id, OpShiftLeftLogical(u32_type, offset, ConstU32(2))));
    // On a miss this call also marks the page in the fault buffer, even when the flat buffer then
    // supplies the value.
    const Id pointer = OpFunctionCall(u64_id, get_bda_pointer_func, {address});

    const Id mapped = OpINotEqual(bool_type, pointer, const_u64_zero);
    // The load must sit in its own branch, as the pointer is 0 on a miss. The choice by `dynamic`
    // happens while the function is built, so the dynamic form contains no flat buffer access at
    // all.
    const Id result = EmitSelection(
        u32_type, mapped,
        [&] {
            // SPIR-V requires an explicit alignment on loads through physical storage pointers; 4
            // is that of a dword.
            return OpLoad(u32_type, OpConvertUToPtr(physical_u32_ptr, pointer),
                          spv::MemoryAccessMask::Aligned, {4u});
        },
        [&] { return dynamic ? const_u32_zero : EmitFlatbufferLoad(flatbuf_dword); });
    OpReturnValue(result);
    OpFunctionEnd();
    Name(function, dynamic ? "read_const_dynamic" : "read_const");
    return function;
}

} // namespace Shader::Backend::SPIRV
