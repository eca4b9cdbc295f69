// The audio codec library: contexts, codec registration, decoder instances (MP3 and ATRAC9), the
// job builders that write a batch into the game's memory, and batches run synchronously by the start
// call.
#pragma once

#include <cstdint>

#include "runtime/mp3.h"

// `reserved` must be 0; the id written on success is 1 or more.
int32_t ajm_initialize(int64_t reserved, uint32_t* context_id);
// Also frees the context's instances and the batches nobody waited for.
int32_t ajm_finalize(uint32_t context);
int32_t ajm_module_register(uint32_t context, uint32_t codec, int64_t reserved);
int32_t ajm_module_unregister(uint32_t context, uint32_t codec);
// Codecs 2 to 23 end the program instead of returning an error.
int32_t ajm_instance_create(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance);
int32_t ajm_instance_destroy(uint32_t context, uint32_t instance);
uint32_t ajm_instance_codec(uint32_t instance);
// Each builder returns the position after its job, where the next one goes.
uint8_t* job_control(uint8_t* position, uint32_t instance, uint64_t flags, const void* sideband_in,
                     uint64_t sideband_in_size, void* sideband_out, uint64_t sideband_out_size, void* return_address);
uint8_t* job_run(uint8_t* position, uint32_t instance, uint64_t flags, const void* input, uint64_t input_size,
                 void* output, uint64_t output_size, void* sideband_out, uint64_t sideband_out_size,
                 void* return_address);
// `inputs` and `outputs` point to arrays of 16-byte descriptors, not to the data.
uint8_t* job_run_split(uint8_t* position, uint32_t instance, uint64_t flags, const void* inputs, uint64_t input_count,
                       const void* outputs, uint64_t output_count, void* sideband_out, uint64_t sideband_out_size,
                       void* return_address);
// `data_address` may be null; otherwise it receives the place of the copy inside the batch.
uint8_t* job_inline(uint8_t* position, const void* data, uint64_t size, void** data_address);
// `size` must be a multiple of 8. `error_record` may be null, else it needs room for 32 bytes,
// written only when a job is malformed.
int32_t ajm_batch_start(uint32_t context, const uint8_t* batch, uint64_t size, int32_t priority, void* error_record,
                        uint32_t* batch_id);
// Frees the id; until then, or until ajm_finalize, the slot stays taken.
int32_t ajm_batch_wait(uint32_t context, uint32_t batch_id);
int32_t ajm_batch_cancel(uint32_t context, uint32_t batch_id);
int32_t ajm_error_dump();
int32_t ajm_memory_register(uint32_t context);
int32_t ajm_mp3_parse_frame(const uint8_t* data, uint64_t size, int32_t parse_gapless, mp3_frame_info* info);

void* runtime_ajm_resolve(const char* key);
void runtime_ajm_report();
