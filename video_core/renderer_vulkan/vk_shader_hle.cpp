/*
 * Takes over a compute dispatch whose program hash is known and replays its work as host buffer
 * copies. ExecuteShaderHLE decodes the guest table into byte copies, GroupCopies splits them into
 * runs, and ObtainSide finds the host buffers behind each run. A run then leaves by one of three
 * ways: CopyInPieces when a host buffer holds too little of the range, MultiCopy when there are
 * enough aligned copies, and the runtime's CopyBuffer otherwise. Copies hold offsets from the
 * guest buffer bases until they are trimmed and rebased in place, just before recording, so the
 * two kinds of offset must not be mixed.
 */
#include "video_core/renderer_vulkan/vk_shader_hle.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/types.h"
#include "core/memory.h"
#include "runtime/core_services.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_vertex_inputs.h"
#include "embedded_shaders/buffer_multi_copy_comp.h"

namespace Vulkan {

namespace {

constexpr u32 TABLE_ENTRY_BYTES = 12;
constexpr u64 DEFAULT_MERGE_DISTANCE = 64 * 1024;
constexpr u64 PROFILER_LABEL = 0xC0B1C0B1;

// The copy table as the shader reads it.
struct CopyEntry {
    // Indices count elements, not bytes; ExecuteShaderHLE multiplies them by the buffers' common
    // stride. The destination comes first in guest memory, so the field order must stay.
    u32 dst_index;
    u32 src_index;
    // 0 stands for one element, so an entry cannot ask for an empty copy.
    u32 count_minus_one;
};
// Entries are copied out of guest memory byte for byte, and the table's length is computed from
// the constant, so padding or an extra field would shift each entry after the first.
static_assert(sizeof(CopyEntry) == TABLE_ENTRY_BYTES);

// The environment is read on the first call only; a later change of the variable has no effect on
// the running process.
u64 MaxDistanceForMerge() {
    static const u64 distance = ParseMergeDistance(std::getenv("ORVEX_COPY_MERGE_KB"));
    return distance;
}

// Half-open byte range [lo, hi) that grows with each Add. It starts inverted, so the first Add
// sets both ends and an untouched span has width 0. Adding (256, 64) and then (1024, 128) gives lo
// 256, hi 1152 and width 896, the gap between the two included.
struct Span {
    u64 lo = ~u64{0};
    u64 hi = 0;

    void Add(u64 offset, u64 size) {
        lo = std::min(lo, offset);
        hi = std::max(hi, offset + size);
    }
    u64 Width() const {
        return hi > lo ? hi - lo : 0;
    }
};

// One side of a group in its host buffer; copies past the mapped part of the guest range are cut.
struct GroupSide {
    const VideoCore::Buffer* buffer = nullptr;
    // May wrap below zero as a u64, which is harmless because a table offset is added before use:
    // with span.lo 4096 and host offset 256 it stands for -3840, and table offset 4352 becomes
    // 512.
    u64 rebase = 0; // added to a table offset to give the host offset
    u64 limit = 0;  // table offsets at or past this lie outside what was obtained
    bool cut = false; // the buffer holds less than is mapped: the range meets an arena's end
};

// Obtains the host buffer for one side's span and expresses the result in table offsets, so
// callers can compare copies with `limit` and add `rebase` without knowing where the span started.
// `written` is true for the destination side.
GroupSide ObtainSide(Rasterizer& rasterizer, u64 guest_base, const Span& span, bool written) {
    Core::MemoryManager& memory = rasterizer.GetMemory();
    // The size is cut to what is mapped and then to 32 bits, because ObtainBuffer receives it as a
    // u32 and a larger value would lose its upper bits in the cast.
    const u64 size = std::min<u64>(memory.ClampRangeSize(guest_base + span.lo, span.Width()),
                                   0xFFFFFFFFull);
    const auto [buffer, offset, held] = rasterizer.GetBufferCache().ObtainBuffer(
        guest_base + span.lo, static_cast<u32>(size), written, false);
    return {buffer, offset - span.lo, span.lo + held, held < size};
}

// One copy in pieces that both sides' host buffers hold, for a group one of whose sides meets an
// arena's end; what lies past the mapped guest memory is not copied.
void CopyInPieces(Rasterizer& rasterizer, u64 src_base, u64 dst_base, const vk::BufferCopy& copy) {
    // Both sides are obtained anew at each position and the smaller room decides the step. For a
    // copy of 100 bytes where the source holds 60 and the destination 80, the first piece is 60
    // bytes and the next round starts at offset 60 on both sides.
    for (u64 done = 0; done < copy.size;) {
        const Span src_piece{copy.srcOffset + done, copy.srcOffset + copy.size};
        const Span dst_piece{copy.dstOffset + done, copy.dstOffset + copy.size};
        const GroupSide src = ObtainSide(rasterizer, src_base, src_piece, false);
        const GroupSide dst = ObtainSide(rasterizer, dst_base, dst_piece, true);
        const u64 size = std::min(src.limit - src_piece.lo, dst.limit - dst_piece.lo);
        // No room on one side means `done` could not advance any more, so the loop has to end
        // here.
        if (size == 0) {
            return;
        }
        const vk::BufferCopy piece{src_piece.lo + src.rebase, dst_piece.lo + dst.rebase, size};
        rasterizer.GetRuntime().CopyBuffer(src.buffer, dst.buffer, {&piece, 1});
        ++ShaderHleCounters().buffer_copies;
        done += size;
    }
}

// Records one dispatch of the built-in shader over copies rebased into `src` and `dst`.
void MultiCopy(Rasterizer& rasterizer, const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
               std::span<const vk::BufferCopy> copies) {
    // Expects offsets that are already rebased into the two buffers and pass MultiCopyEligible,
    // since everything is handed to the shader in dwords.
    Scheduler& scheduler = rasterizer.GetScheduler();
    Runtime& runtime = rasterizer.GetRuntime();
    const u64 alignment = scheduler.GetInstance().GetLimits().minStorageBufferOffsetAlignment;
    Span source, destination;
    for (const vk::BufferCopy& copy : copies) {
        source.Add(copy.srcOffset, copy.size);
        destination.Add(copy.dstOffset, copy.size);
    }
    // A storage buffer descriptor must start at a multiple of the device's alignment, so the base
    // is rounded down and the regions count from it. With alignment 256 and a lowest offset of
    // 1000 the base is 768, and that copy starts at dword (1000 - 768) / 4 = 58.
    const u64 base_src = source.lo / alignment * alignment;
    const u64 base_dst = destination.lo / alignment * alignment;
    const MultiCopyPipeline& pipe = rasterizer.GetMultiCopyPipeline();

    // Four words per copy: source dword, destination dword, length in dwords and a zero that fills
    // the fourth. The vector is kept per thread so that its capacity is reused.
    static thread_local std::vector<u32> regions;
    regions.clear();
    for (const vk::BufferCopy& copy : copies) {
        regions.insert(regions.end(), {static_cast<u32>((copy.srcOffset - base_src) / 4),
                                       static_cast<u32>((copy.dstOffset - base_dst) / 4),
                                       static_cast<u32>(copy.size / 4), 0u});
    }
    VideoCore::StreamBuffer& stream = rasterizer.GetBufferCache().GetStreamBuffer();
    const u64 regions_bytes = regions.size() * sizeof(u32);
    const u64 regions_offset = stream.Copy(regions.data(), regions_bytes, alignment);

    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr) {
        profiler->Mark(PROFILER_LABEL, [] { return "copy shader HLE: barrier + dispatch"; });
    }
    // Vulkan does not allow a dispatch inside a rendering scope, so an open one is ended before
    // the barriers and the dispatch are recorded.
    scheduler.EndRendering();
    const u64 src_size = source.hi - base_src;
    const u64 dst_size = destination.hi - base_dst;
    // The ranges run from the rounded-down bases, matching what the descriptors expose. The check
    // must come before the AccessBuffer calls below, which register this dispatch's own accesses
    // for later commands.
    if (runtime.IsBufferAccessed(src, base_src, src_size, false) ||
        runtime.IsBufferAccessed(dst, base_dst, dst_size, true)) {
        runtime.FlushBarriers();
    }
    // Handles, offsets and the barrier switch are captured by value, so the closure refers to none
    // of this function's locals.
    scheduler.Record([src = src->Handle(), dst = dst->Handle(), stream = stream.Handle(), base_src,
                      src_size, base_dst, dst_size, regions_offset, regions_bytes,
                      count = static_cast<u32>(copies.size()), pipeline = pipe.Handle(),
                      layout = pipe.Layout(),
                      full_barriers = Scheduler::FullBarriers()](vk::CommandBuffer cmdbuf) {
        if (full_barriers) {
            Scheduler::RecordFullBarrier(cmdbuf);
        }
        const std::array<vk::DescriptorBufferInfo, 3> infos{
            vk::DescriptorBufferInfo{src, base_src, src_size},
            vk::DescriptorBufferInfo{dst, base_dst, dst_size},
            vk::DescriptorBufferInfo{stream, regions_offset, regions_bytes}};
        std::array<vk::WriteDescriptorSet, 3> writes{};
        // Binding 0 is the source, 1 the destination and 2 the region list, in the order of
        // `infos`; the set layout built in MultiCopyPipeline has the same three slots.
        for (u32 i = 0; i < writes.size(); ++i) {
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = vk::DescriptorType::eStorageBuffer;
            writes[i].pBufferInfo = &infos[i];
        }
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(count), &count);
        // One workgroup per copy; the push constant carries the same count to the shader.
        cmdbuf.dispatch(count, 1, 1);
        if (full_barriers) {
            Scheduler::RecordFullBarrier(cmdbuf);
        }
    });
    runtime.AccessBuffer(src, base_src, src_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(dst, base_dst, dst_size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    ++ShaderHleCounters().dispatches;
}

} // namespace

// Parses leading digits only, so "12abc" gives 12 KiB. A value whose product with 1024 would not
// fit in 64 bits also gives 0. A distance of 0 keeps non-empty copies in groups of their own.
u64 ParseMergeDistance(const char* text) {
    if (text == nullptr) {
        return DEFAULT_MERGE_DISTANCE;
    }
    char* end = nullptr;
    const unsigned long long kib = std::strtoull(text, &end, 10);
    if (end == text || kib > (~u64{0} >> 10)) {
        return 0;
    }
    return kib * 1024;
}

// The first copy of a group is taken without a width test, so a copy larger than the limit still
// gets a group and the loop advances. With a limit of 65536 and 4096-byte copies at 0, 32768 and
// 65536 on both sides, the third would widen the span to 69632, giving groups [0, 2) and [2, 3).
// Only neighbours are joined, which keeps the table's order.
std::vector<std::pair<u32, u32>> GroupCopies(std::span<const vk::BufferCopy> copies,
                                             u64 max_distance) {
    std::vector<std::pair<u32, u32>> groups;
    u32 begin = 0;
    while (begin < copies.size()) {
        Span source, destination;
        source.Add(copies[begin].srcOffset, copies[begin].size);
        destination.Add(copies[begin].dstOffset, copies[begin].size);
        u32 end = begin + 1;
        for (; end < copies.size(); ++end) {
            // Widening is tried on duplicates so that a rejected copy leaves the group's own spans
            // as they were.
            Span wider_source = source, wider_destination = destination;
            wider_source.Add(copies[end].srcOffset, copies[end].size);
            wider_destination.Add(copies[end].dstOffset, copies[end].size);
            if (wider_source.Width() > max_distance || wider_destination.Width() > max_distance) {
                break;
            }
            source = wider_source;
            destination = wider_destination;
        }
        groups.emplace_back(begin, end);
        begin = end;
    }
    return groups;
}

// Alignment matters because MultiCopy divides offsets and sizes by 4 and would drop a remainder.
// One copy of 6 bytes therefore sends the whole group to the plain buffer copy.
bool MultiCopyEligible(std::span<const vk::BufferCopy> copies) {
    return copies.size() >= MultiCopyMinCopies &&
           std::all_of(copies.begin(), copies.end(), [](const vk::BufferCopy& copy) {
               return copy.srcOffset % 4 == 0 && copy.dstOffset % 4 == 0 && copy.size % 4 == 0;
           });
}

ShaderHleCounts& ShaderHleCounters() {
    static ShaderHleCounts counts;
    return counts;
}

// Builds a push descriptor layout, so no descriptor pool or set is allocated for a dispatch. The
// bindings and the 4-byte push constant have to agree with what MultiCopy pushes.
MultiCopyPipeline::MultiCopyPipeline(const Instance& instance) {
    const vk::Device device = instance.GetDevice();
    std::array<vk::DescriptorSetLayoutBinding, 3> bindings{};
    for (u32 i = 0; i < bindings.size(); ++i) {
        bindings[i] = {i, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute};
    }
    set_layout = Check(device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eCompute, 0, sizeof(u32)};
    const vk::DescriptorSetLayout set = *set_layout;
    layout = Check(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set, push_range}));
    const vk::ShaderModule module = CompileSPV(BUFFER_MULTI_COPY_COMP, device);
    ASSERT(module);
    pipeline = Check(device.createComputePipelineUnique(
        nullptr, vk::ComputePipelineCreateInfo{
                     {},
                     vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute,
                                                       module, "main"},
                     *layout}));
    // Vulkan needs the module only while the pipeline is being created.
    device.destroyShaderModule(module);
}

// Each refusal comes before anything is recorded, so on false the caller can still run the
// original shader. Once the table has been accepted the answer is true, even if all copies are
// trimmed away.
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs&,
                      const AmdGpu::ComputeProgram& cs, Rasterizer& rasterizer) {
    if (info.pgm_hash != CopyShaderHash || info.buffers.size() < 3) {
        return false;
    }
    const AmdGpu::Buffer table = info.buffers[0].GetSharp(info);
    const AmdGpu::Buffer source = info.buffers[1].GetSharp(info);
    const AmdGpu::Buffer destination = info.buffers[2].GetSharp(info);
    // The replacement reads whole table entries and copies whole elements of one size.
    if (table.stride() != TABLE_ENTRY_BYTES || source.stride() != destination.stride()) {
        return false;
    }
    const u64 entries = cs.DimX();
    const u64 table_bytes = entries * TABLE_ENTRY_BYTES;
    const u64 table_base = table.base_address();
    // The table is read through its guest address as a plain pointer, so it must be non-null and
    // mapped over its full length. With no entries nothing is read and the check is skipped.
    if (entries != 0 && (table_base == 0 ||
                         rasterizer.GetMemory().ClampRangeSize(table_base, table_bytes) != table_bytes)) {
        return false;
    }

    // Scratch storage shared by all calls and kept for its capacity; calls must therefore not
    // overlap.
    static std::vector<vk::BufferCopy> copies;
    copies.clear();
    const u64 stride = source.stride();
    const auto* entry = reinterpret_cast<const CopyEntry*>(table_base);
    for (u64 i = 0; i < entries; ++i) {
        CopyEntry e;
        std::memcpy(&e, entry + i, sizeof(e));
        // The arithmetic is done in 64 bits, so large indices and a count of 0xFFFFFFFF + 1 do not
        // wrap. With stride 16, source index 10, destination index 4 and count_minus_one 2, the
        // copy is 48 bytes from offset 160 to offset 64.
        copies.push_back({stride * e.src_index, stride * e.dst_index,
                          stride * (u64{e.count_minus_one} + 1)});
    }
    if (copies.empty()) {
        return true;
    }

    // A set bit 43 in the mask turns the built-in shader off; groups then go through CopyBuffer.
    const bool dispatch_allowed = ((runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 43) & 1) == 0;
    for (const auto& [begin, end] : GroupCopies(copies, MaxDistanceForMerge())) {
        const std::span<vk::BufferCopy> group{copies.data() + begin, end - begin};
        Span src_span, dst_span;
        for (const vk::BufferCopy& copy : group) {
            src_span.Add(copy.srcOffset, copy.size);
            dst_span.Add(copy.dstOffset, copy.size);
        }
        const GroupSide src = ObtainSide(rasterizer, source.base_address(), src_span, false);
        const GroupSide dst = ObtainSide(rasterizer, destination.base_address(), dst_span, true);
        LOG_TRACE("Render.Vulkan", "HLE buffer copy: src_size = {}, dst_size = {}",
                  src_span.Width(), dst_span.Width());
        // Here the copies still hold table offsets, which CopyInPieces needs to obtain each piece
        // by itself.
        if (src.cut || dst.cut) {
            for (const vk::BufferCopy& copy : group) {
                CopyInPieces(rasterizer, source.base_address(), destination.base_address(), copy);
            }
            continue;
        }
        // Copies are cut to what both sides obtained; what lies past the mapped guest memory is
        // not copied.
        u32 kept = 0;
        // Compacts the group in place: `kept` never passes the copy being read, so no unread entry
        // is overwritten. With a limit of 1000, a 64-byte copy at 960 shrinks to 40 bytes and one
        // at 1024 is dropped.
        for (const vk::BufferCopy& copy : group) {
            const u64 src_room = src.limit > copy.srcOffset ? src.limit - copy.srcOffset : 0;
            const u64 dst_room = dst.limit > copy.dstOffset ? dst.limit - copy.dstOffset : 0;
            const u64 size = std::min({copy.size, src_room, dst_room});
            if (size != 0) {
                group[kept++] = vk::BufferCopy{copy.srcOffset + src.rebase, copy.dstOffset + dst.rebase, size};
            }
        }
        const std::span<const vk::BufferCopy> rebased = group.first(kept);
        if (rebased.empty()) {
            continue;
        }
        // Tested after trimming and rebasing, since these can change the number of copies, their
        // sizes and their alignment.
        if (dispatch_allowed && MultiCopyEligible(rebased)) {
            MultiCopy(rasterizer, src.buffer, dst.buffer, rebased);
        } else {
            rasterizer.GetRuntime().CopyBuffer(src.buffer, dst.buffer, rebased);
            ++ShaderHleCounters().buffer_copies;
        }
    }
    return true;
}

} // namespace Vulkan

namespace Vulkan {

// Shader module and pipeline are created inside the first call, so the first group that qualifies
// bears that cost.
const MultiCopyPipeline& Rasterizer::GetMultiCopyPipeline() {
    if (!multi_copy) {
        multi_copy = std::make_unique<MultiCopyPipeline>(instance);
    }
    return *multi_copy;
}

} // namespace Vulkan
