// The audio codec library's state, shared by its units (contexts and builders; batch execution).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "runtime/atrac9.h"
#include "runtime/mp3.h"

inline constexpr int32_t AJM_BAD_CONTEXT = static_cast<int32_t>(0x80930002u);
inline constexpr int32_t AJM_BAD_INSTANCE = static_cast<int32_t>(0x80930003u);
inline constexpr int32_t AJM_BAD_BATCH = static_cast<int32_t>(0x80930004u);
inline constexpr int32_t AJM_INVALID = static_cast<int32_t>(0x80930005u);
inline constexpr int32_t AJM_NO_ROOM = static_cast<int32_t>(0x80930007u);
inline constexpr int32_t AJM_ALREADY_REGISTERED = static_cast<int32_t>(0x80930009u);
inline constexpr int32_t AJM_NOT_REGISTERED = static_cast<int32_t>(0x8093000Au);
inline constexpr int32_t AJM_NO_CHANNELS = static_cast<int32_t>(0x8093000Bu);
inline constexpr int32_t AJM_MALFORMED = static_cast<int32_t>(0x80930011u);

inline constexpr uint32_t ajm_codec_mp3 = 0;
inline constexpr uint32_t ajm_codec_atrac9 = 1;
inline constexpr uint32_t ajm_max_contexts = 8;
inline constexpr uint32_t ajm_max_instances = 16384;
inline constexpr uint32_t ajm_max_batches = 256;
inline constexpr uint32_t ajm_context_instance = 0x80000;  // a job addressed to the context itself

struct ajm_instance {
    int32_t in_use;
    int32_t codec;
    int32_t sample_format;    // 0 signed 16-bit, 1 signed 32-bit, 2 float
    int32_t restart_gapless;
    uint32_t codec_flags;     // bit 0: RIFF input (ATRAC9) / no gapless headers (MP3); bit 8: planar output
    void* atrac9;
    uint8_t atrac9_config[4];
    int32_t ready;
    atrac9_codec_info info;
    uint32_t superframe_left;  // MP3: the size of the frame to decode
    uint32_t frame_in_superframe;
    uint32_t gapless_total;    // 0: not gapless
    uint16_t gapless_skip;
    uint32_t gapless_remaining;
    uint16_t skip_remaining;
    uint16_t trimmed;
    uint64_t samples_output;
    mp3_decoder* mp3;
    uint32_t mp3_header;
    uint32_t mp3_bitrate;
    bool read_gapless_header;  // the next MP3 frame is a stream's first: its gapless headers count
};

struct ajm_context {
    int32_t registered[24];
    ajm_instance instances[ajm_max_instances];
};

struct ajm_batch_slot {
    uint32_t in_use;
    uint32_t context;
    uint32_t status;
};

// Guards contexts, instances and batch slots; a whole batch runs under it.
extern pthread_mutex_t ajm_lock;
extern ajm_context* ajm_contexts[ajm_max_contexts + 1];
extern ajm_batch_slot ajm_batches[ajm_max_batches];
extern size_t ajm_batches_run, ajm_jobs_run, ajm_frames_decoded;

// The context for an id, or null.
ajm_context* ajm_find_context(uint32_t id);

// (Re)creates an instance's ATRAC9 decoder from its configuration word.
void at9_reset(ajm_instance& instance);

// True while trace lines may still be printed; counts one down.
bool ajm_trace();
