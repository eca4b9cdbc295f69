// Loads and stores of the compute stage's workgroup memory, addressed in bytes.
#include <bit>

#include "shader_recompiler/backend/spirv/emit_spirv_helpers.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// Any width other than 16 or 64 gets the 32-bit view, while the shift in SharedPointer takes an
// unlisted width as 64, so a new width has to be added in both places.
const EmitContext::SharedMemoryView& SharedView(EmitContext& ctx, u32 element_bits) {
    switch (element_bits) {
    case 16:
        return ctx.shared_memory_u16;
    case 64:
        return ctx.shared_memory_u64;
    default:
        return ctx.shared_memory_u32;
    }
}

} // namespace

Id SharedPointer(EmitContext& ctx, Id address, u32 element_bits) {
    const EmitContext::SharedMemoryView& view = SharedView(ctx, element_bits);
    // The shift turns a byte address into an element index: address 24 gives 12 for 16 bits, 6 for
    // 32 and 3 for 64. Low bits fall away, so address 27 with 32 bits also gives 6.
    const u32 shift = element_bits == 16 ? 1 : element_bits == 32 ? 2 : 3;
    const Id index = ctx.OpShiftRightLogical(ctx.u32_ids[1], address, ctx.ConstU32(shift));
    // Several widths alias one allocation through Block structures that hold the arrays.
    const bool aliased = std::popcount(ctx.info.shared_access_widths) >= 2;
    // With aliasing, the variable is a structure and the leading zero picks its array member
    // before the element index. With a single width the variable is the array itself, and the
    // extra index would make the chain invalid.
    if (aliased) {
        return ctx.OpAccessChain(view.element_pointer, view.variable, {ctx.const_u32_zero, index});
    }
    return ctx.OpAccessChain(view.element_pointer, view.variable, {index});
}

Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u16_id, SharedPointer(ctx, address, 16));
}
Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u32_ids[1], SharedPointer(ctx, address, 32));
}
Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u64_id, SharedPointer(ctx, address, 64));
}
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, address, 16), value);
}
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, address, 32), value);
}
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, address, 64), value);
}

} // namespace Shader::Backend::SPIRV
