/*
 * Gives the resource tests their three tools: running the passes on a hand-built shader, encoding
 * descriptors as raw words, and computing what patched IR yields. A test puts encoded words in
 * user data, emits accesses, wraps results in Keep, calls Patch, and then reads the results back
 * with Kept. Evaluate walks such a result down to immediates and to the instructions the test
 * supplied as leaves. Values travel as lists of 32-bit words, with floats held as their bits.
 */
#include "resource_fixture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace Shader::Optimization::Test {

// The order matters. Discovery yields the list that patching consumes, and the flat buffer is
// refreshed in between because patching depends on descriptor contents such as stride and image
// size.
void ResourceShader::Patch(const Profile& profile) {
    const ResourceDiscoveryList discovered = ResourceDiscoverPass(program, profile);
    info.RefreshFlatBuf();
    ResourcePatchingPass(info, discovered, profile);
}

std::array<u32, 4> BufferWords(u64 base, u32 stride, u32 num_records, AmdGpu::DataFormat format) {
    // Fields not set here stay zero, so swizzling and thread-id addressing are off until a test
    // enables them.
    AmdGpu::Buffer buffer{};
    buffer.set_base_address(base);
    buffer.set_stride(stride);
    buffer.set_num_records(num_records);
    buffer.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    buffer.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    buffer.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    buffer.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    buffer.set_data_format(format);
    return buffer.dword;
}

std::array<u32, 8> ImageWords(AmdGpu::ImageType type, u32 width, u32 height,
                              AmdGpu::DataFormat format, AmdGpu::NumberFormat number) {
    AmdGpu::Image image{};
    image.set_base_address(0x1000);
    image.set_type(type);
    // The size fields hold one less than the size, so 640 is stored as 639. A size of 0 would wrap
    // around and must not be passed.
    image.set_width(width - 1);
    image.set_height(height - 1);
    image.set_pitch(width - 1);
    image.set_data_format(format);
    image.set_num_format(number);
    image.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    image.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    image.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    image.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    return image.dword;
}

namespace {

// Turns a constant into words, low word first: the 64-bit value 5 becomes {5, 0}. Types without a
// case, such as 16-bit integers, throw.
Words Immediate(const Value& value) {
    switch (value.Type()) {
    case IR::Type::U1:
        return {value.U1() ? 1u : 0u};
    case IR::Type::U32:
        return {value.U32()};
    case IR::Type::F32:
        return {std::bit_cast<u32>(value.F32())};
    case IR::Type::U64:
        return {static_cast<u32>(value.U64()), static_cast<u32>(value.U64() >> 32)};
    default:
        throw std::logic_error(fmt::format("no words for an immediate of type {}", value.Type()));
    }
}

// F and B reinterpret bits and do not convert: F(0x3F800000) is 1.0.
f32 F(u32 bits) {
    return std::bit_cast<f32>(bits);
}
u32 B(f32 value) {
    return std::bit_cast<u32>(value);
}

} // namespace

Words Evaluate(const Value& value, const Leaves& leaves) {
    if (!value.IsInstRef()) {
        return Immediate(value);
    }
    const IR::Inst* inst = value.Inst();
    // Leaves are looked up before the opcode, so a test can fix the result of any instruction,
    // even one without a rule below, such as an atomic.
    if (const auto it = leaves.find(inst); it != leaves.end()) {
        return it->second;
    }
    // Operands are evaluated only when one of these lambdas is called, and a, b and c take just
    // the first word.
    const auto arg = [&](size_t i) { return Evaluate(inst->Arg(i), leaves); };
    const auto a = [&] { return arg(0)[0]; };
    const auto b = [&] { return arg(1)[0]; };
    const auto c = [&] { return arg(2)[0]; };
    switch (inst->GetOpcode()) {
    case Opcode::IAdd32:
        return {a() + b()};
    case Opcode::ISub32:
        return {a() - b()};
    case Opcode::IMul32:
        return {a() * b()};
    case Opcode::ShiftLeftLogical32:
        // The count is masked because shifting a 32-bit value by 32 or more is undefined in C++.
        return {a() << (b() & 31)};
    case Opcode::ShiftRightLogical32:
        return {a() >> (b() & 31)};
    case Opcode::BitwiseAnd32:
        return {a() & b()};
    case Opcode::BitwiseOr32:
        return {a() | b()};
    case Opcode::BitwiseXor32:
        return {a() ^ b()};
    case Opcode::BitwiseNot32:
        return {~a()};
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract: {
        const u32 count = c();
        // Counts of 0 and of 32 or more are handled apart, since 1u << 32 is undefined. The offset
        // in b has to be below 32.
        const u32 field = count == 0 ? 0 : (a() >> b()) & (count >= 32 ? ~0u : (1u << count) - 1);
        if (inst->GetOpcode() == Opcode::BitFieldUExtract || count == 0 || count >= 32) {
            return {field};
        }
        // Moves the field to the top and shifts it back arithmetically to copy its sign: a 4-bit
        // 0xF becomes 0xF0000000, then 0xFFFFFFFF.
        return {static_cast<u32>(static_cast<s32>(field << (32 - count)) >> (32 - count))};
    }
    case Opcode::UMin32:
        return {std::min(a(), b())};
    case Opcode::UMax32:
        return {std::max(a(), b())};
    case Opcode::IEqual32:
        return {a() == b() ? 1u : 0u};
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        // Only the chosen side is evaluated, so the other may contain opcodes without a rule.
        return a() != 0 ? arg(1) : arg(2);
    case Opcode::FPAdd32:
        return {B(F(a()) + F(b()))};
    case Opcode::FPSub32:
        return {B(F(a()) - F(b()))};
    case Opcode::FPMul32:
        return {B(F(a()) * F(b()))};
    case Opcode::FPDiv32:
        return {B(F(a()) / F(b()))};
    case Opcode::FPFma32:
        return {B(std::fma(F(a()), F(b()), F(c())))};
    case Opcode::FPFloor32:
        return {B(std::floor(F(a())))};
    case Opcode::ConvertU32F32:
        // Truncates toward zero. The float has to fit in a u32, as C++ leaves other conversions
        // undefined.
        return {static_cast<u32>(F(a()))};
    case Opcode::ConvertF32U32:
        return {B(static_cast<f32>(a()))};
    case Opcode::BitCastF32U32:
    case Opcode::BitCastU32F32:
        // Words already hold raw bits, so a bit cast changes nothing.
        return arg(0);
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x2:
    case Opcode::CompositeConstructF32x3:
    case Opcode::CompositeConstructF32x4: {
        Words words;
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const Words part = arg(i);
            words.insert(words.end(), part.begin(), part.end());
        }
        return words;
    }
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        // at() makes an index past the vector throw.
        return {arg(0).at(b())};
    case Opcode::CompositeShuffleU32x4:
    case Opcode::CompositeShuffleF32x4: {
        // Shuffle indices run over both vectors joined: 0 to 3 select from the first, and 5 is
        // word 1 of the second.
        Words both = arg(0);
        const Words second = arg(1);
        both.insert(both.end(), second.begin(), second.end());
        return {both.at(arg(2)[0]), both.at(arg(3)[0]), both.at(arg(4)[0]), both.at(arg(5)[0])};
    }
    default:
        // Throwing makes an unexpected instruction in the patched code fail the test instead of
        // yielding a made-up number.
        throw std::logic_error(fmt::format("the evaluator has no rule for {}", inst->GetOpcode()));
    }
}

u32 EvaluateU32(const Value& value, const Leaves& leaves) {
    return Evaluate(value, leaves).at(0);
}

f32 EvaluateF32(const Value& value, const Leaves& leaves) {
    return std::bit_cast<f32>(Evaluate(value, leaves).at(0));
}

IR::Inst* Keep(IREmitter& ir, const Value& value) {
    // The print gives the value a user. When the patch replaces the value, this operand is
    // updated, so the returned instruction leads to the replacement.
    ir.DebugPrint("keep", {value});
    return &ir.block->back();
}

Value Kept(const IR::Inst* keep) {
    // Must be read after Patch to see the replacement; the value sits in operand 1 of the print.
    return keep->Arg(1);
}

} // namespace Shader::Optimization::Test
