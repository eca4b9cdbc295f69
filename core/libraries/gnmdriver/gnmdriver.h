// The graphics-driver library the game calls to record its GPU work. The builders write fixed PM4
// packet sequences into a reservation of the game's own command buffer (pointer and size in
// dwords): they never allocate, never read the buffer, write only inside the reservation and refuse
// before the first write. Guest and host share the System V convention, so they are bound to the
// game's imports as they are.
#pragma once

#include <array>
#include <span>

#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {
struct GuestKernelEvent;
struct KernelExport;
} // namespace Libraries::Kernel

namespace Libraries::GnmDriver {

// The game's compiled SDK version, set when the library is registered (0 when unknown). It chooses
// the default state of the submission path and of the internal context-state pair.
extern u32 sdk_version;

// ---- Default hardware state -------------------------------------------------------------------
// Whole packet sequences, ClearState first, by SDK generation. The submission path sends one of
// them as a command buffer of its own before the first submission of each frame.

extern const std::array<u32, 117> InitSequence;
extern const std::array<u32, 117> InitSequence175;
extern const std::array<u32, 120> InitSequence200;
extern const std::array<u32, 126> InitSequence350;

// The table for a game built with `sdk_version`: InitSequence up to 0x1FFFFFF, InitSequence200 up
// to 0x3FFFFFF, InitSequence350 above.
std::span<const u32> DefaultHardwareState(u32 sdk_version);

// ---- Draws and dispatches ---------------------------------------------------------------------
// Each needs one exact size; 0 when written, -1 when refused. Flags bit 0 predicates the packet
// where the hardware allows it; bits 3 and 4 go into the dispatch initiator.

s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags);
s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags);
s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args_address, u32 flags);
s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_address, u32 flags,
                    u32 primitive_type);
s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags);
s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count, u32 flags);
s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags);
s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                 u32 flags);
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_address, u32 shader_stage, u32 vertex_sgpr_offset,
                                      u32 instance_sgpr_offset, u32 flags);
// No packet form exists for these two: they log, write nothing and return -1. Their further
// arguments are not read.
s32 sceGnmDrawIndexMultiInstanced(u32* cmdbuf, u32 size);
s32 sceGnmDrawIndirectCountMulti(u32* cmdbuf, u32 size);

// ---- Shader stages ----------------------------------------------------------------------------
// Register records come from the game's shader tools: element 0 is the program address >> 8,
// element 1 must be 0. Each builder needs a minimum size and writes its fixed length. The Update
// forms wrap every context-register write in a Nop of the same length.

s32 sceGnmSetCsShader(u32* cmdbuf, u32 size, const u32* cs_regs);
s32 sceGnmSetCsShaderWithModifier(u32* cmdbuf, u32 size, const u32* cs_regs, u32 modifier);
s32 sceGnmSetPsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmSetPsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmUpdatePsShader350(u32* cmdbuf, u32 size, const u32* ps_regs);
s32 sceGnmSetVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmUpdateVsShader(u32* cmdbuf, u32 size, const u32* vs_regs, u32 modifier);
s32 sceGnmSetEsShader(u32* cmdbuf, u32 size, const u32* es_regs, u32 modifier);
s32 sceGnmSetLsShader(u32* cmdbuf, u32 size, const u32* ls_regs, u32 modifier);
s32 sceGnmSetGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
s32 sceGnmUpdateGsShader(u32* cmdbuf, u32 size, const u32* gs_regs);
s32 sceGnmSetHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
s32 sceGnmUpdateHsShader(u32* cmdbuf, u32 size, const u32* hs_regs, u32 ls_hs_config);
// The library's own programs: pixel shaders 0 and 1 (40 dwords) and the full-screen vertex shader 0
// (29 dwords). The caller must reserve that much: neither pointer nor size is checked. An unknown
// id returns 0x8EEE00FF.
s32 sceGnmSetEmbeddedPsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 modifier);
s32 sceGnmSetEmbeddedVsShader(u32* cmdbuf, u32 size, u32 shader_id, u32 modifier);

// ---- Default state builders -------------------------------------------------------------------
// These return the dwords the state occupies, or 0 when the reservation does not fit or the buffer
// is null.

u32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size);
u32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size);
// The context-state block of the game's SDK generation, and its size.
u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size);
u32 sceGnmDrawInitToDefaultContextStateInternalSize();

// ---- Markers, waits, VGT control, compute-unit masks ------------------------------------------

s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker);
s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker);
s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker, u32 colour);
s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size);
s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size);
// Holds the command stream until display buffer `buffer_index` of the video-out port is off screen.
s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 video_out_handle, u32 buffer_index);
// Holds the stream until (value & mask) compares true with `reference`: a register offset below
// 0x10000, a memory address from there on.
s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 address, u32 mask, u32 compare_function,
                               u32 reference);
s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 primitive_group_size_minus_one,
                        u32 partial_vs_wave_mode, u32 switch_on_eop_mode);
s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size);
u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress();
// Logical and physical compute-unit numbering are the same here.
s32 sceGnmLogicalCuMaskToPhysicalCuMask(u64 unused, s32 logical_cu_mask);

// ---- Submission and flip ----------------------------------------------------------------------
// Arrays of `count` command buffers: DCB and CCB start addresses and sizes in bytes (at most
// 0x3FFFFC each). The CCB arrays may be null. Refusals return 0x80D11000.

s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                               u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes);
s32 sceGnmSubmitCommandBuffersForWorkload(u32 workload, u32 count, u32* const* dcb_gpu_addrs,
                                          const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                          const u32* ccb_sizes_in_bytes);
// As above, with the flip of display buffer `buffer_index` of video-out port `handle`: the last 64
// dwords of the last DCB hold the flip request the game's library left there, which becomes the
// label write and the flip marker the command processor understands.
s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                      const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                      const u32* ccb_sizes_in_bytes, u32 handle, u32 buffer_index,
                                      u32 flip_mode, s64 flip_arg);
s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32 workload, u32 count, u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes, u32 handle,
                                                 u32 buffer_index, u32 flip_mode, s64 flip_arg);
// Closes the frame; while the GPU is still busy, further submissions wait for GpuIdle.
s32 sceGnmSubmitDone();
// 1 while submissions are not held back, else 0.
s32 sceGnmAreSubmitsAllowed();

// ---- Graphics-core events, compute queues, workloads ------------------------------------------

// An event on the kernel event queue that is triggered by GPU interrupt `id` (0 to 64).
s32 sceGnmAddEqEvent(s64 equeue_handle, u64 id, void* user_data);
s32 sceGnmDeleteEqEvent(s64 equeue_handle, u64 id);
u64 sceGnmGetEqEventType(const Kernel::GuestKernelEvent* event);

// Maps a compute ring and returns its virtual queue id (1 or more), or 0x80D17000 to 0x80D17004.
s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base, u32 ring_size_dw,
                          u32* read_ptr_address);
s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base, u32 ring_size_dw,
                                      u32* read_ptr_address, u32 priority);
s32 sceGnmUnmapComputeQueue(u32 vqid);
// Hands the ring words up to dword `next_offs_dw` (wrapping at the ring's end) to the command
// processor.
void sceGnmDingDong(u32 vqid, u32 next_offs_dw);
void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64 workload);

s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload);
s32 sceGnmCreateWorkloadStream(u64 name, u32* workload_stream);
s32 sceGnmEndWorkload(u64 workload);
u64 sceGnmGetGpuCoreClockFrequency();

// ---- Registration -----------------------------------------------------------------------------

// Starts the command processor, connects the submission gate to GpuIdle and adds the library's
// console functions to the symbol table. Once, at start-up, before any game code runs.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// The library's 254 console functions in registration order.
std::span<const Kernel::KernelExport> GnmDriverExports();

} // namespace Libraries::GnmDriver
