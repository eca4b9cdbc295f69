/*
 * Walks the vertex stage's guest buffers in order and condenses their small constant blocks into
 * one hash, stopping at the first block that turns the gate off.
 */
#include "video_core/renderer_vulkan/vk_motion_gate.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/memory.h"
#include "shader_recompiler/info.h"

namespace Vulkan {

namespace {

constexpr u32 IGNORED_CAMERA_BLOCK = 864;
constexpr u64 IGNORED_FROM = 16385;
constexpr u64 GATE_OFF_FROM = 640;
constexpr u64 HASHED_FROM = 96;
constexpr u64 HASHED_MULTIPLE = 48;

} // namespace

GateConstants HashGateConstants(const Shader::Info& vertex_stage, Core::MemoryManager& memory) {
    GateConstants result;
    for (const Shader::BufferResource& resource : vertex_stage.buffers) {
        if (resource.buffer_type != Shader::BufferType::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = resource.GetSharp(vertex_stage);
        if (sharp.type() != 0 || sharp.stride() != 16) {
            continue;
        }
        const u64 size = u64{sharp.stride()} * sharp.num_records();
        if (size == IGNORED_CAMERA_BLOCK || size >= IGNORED_FROM) {
            continue;
        }
        // The ignored sizes are already gone: 50 records make 800 bytes and stop the walk, 54 make
        // 864 and do not.
        if (size >= GATE_OFF_FROM) {
            result.gate_off = true;
            return result;
        }
        const u64 base = sharp.base_address();
        // The guest address is read directly as a host pointer below, so the mapping check has to
        // come first.
        if (size >= HASHED_FROM && size % HASHED_MULTIPLE == 0 && base != 0 &&
            memory.ClampRangeSize(base, size) == size) {
            result.hash = XXH3_64bits_withSeed(reinterpret_cast<const void*>(base), size, result.hash);
        }
    }
    return result;
}

} // namespace Vulkan
