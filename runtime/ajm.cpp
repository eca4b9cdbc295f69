// The audio codec library: contexts, codec registration, instances, the batch-buffer job builders
// and batch slots. Batches themselves run in ajm_batch.cpp.
#include "runtime/ajm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/ajm_state.h"
#include "runtime/imports.h"
#include "runtime/startup.h"

// ---- State ---------------------------------------------------------------------------------------

pthread_mutex_t ajm_lock = PTHREAD_MUTEX_INITIALIZER;
// Indexed directly by context id. Ids start at 1, so entry 0 stays null. The lock guards this
// table, the batch slots and the counters.
ajm_context* ajm_contexts[ajm_max_contexts + 1];
// A batch id is its slot's index plus one, so id 0 is not valid.
ajm_batch_slot ajm_batches[ajm_max_batches];
size_t ajm_batches_run, ajm_jobs_run, ajm_frames_decoded;

static int32_t trace_left = -3;  // -3 until ORVEX_AUDIO_TRACE has been read

// Each true answer uses up one of 400 trace lines, so a long run stops printing after a while. The
// variable is read once, and only a value beginning with '1' turns tracing on.
bool ajm_trace() {
    if (trace_left == -3) {
        const char* value = std::getenv("ORVEX_AUDIO_TRACE");
        trace_left = value && value[0] == '1' ? 400 : 0;
    }
    if (trace_left <= 0) return false;
    --trace_left;
    return true;
}

// The range check comes before the table is read, so an id straight from the game can be passed
// in; 0 and unused ids give null. Callers hold the lock, because ajm_finalize could otherwise free
// the context while they use it.
ajm_context* ajm_find_context(uint32_t id) {
    return id >= 1 && id <= ajm_max_contexts ? ajm_contexts[id] : nullptr;
}

// Handles both decoder kinds whatever the codec, and clears the pointers so that a second call
// cannot release the same decoder again.
static void release_decoders(ajm_instance& instance) {
    if (instance.atrac9) runtime_atrac9_decoder()->release(instance.atrac9);
    runtime_mp3_close(instance.mp3);
    instance.atrac9 = nullptr;
    instance.mp3 = nullptr;
}

// Replaces the decoder with a fresh one built from atrac9_config, so callers store the
// configuration there first. On failure `ready` becomes 0, which makes decode_one stop with
// result_not_ready, while `info` keeps its last good values.
void at9_reset(ajm_instance& instance) {
    const atrac9_decoder_ops* ops = runtime_atrac9_decoder();
    if (instance.atrac9) ops->release(instance.atrac9);
    instance.atrac9 = ops->create();
    atrac9_codec_info info{};
    instance.ready = instance.atrac9 && ops->initialize(instance.atrac9, instance.atrac9_config, &info) == 0;
    if (instance.ready) instance.info = info;
    instance.frame_in_superframe = 0;
    // A new decoder starts at a superframe boundary, so the whole superframe is still to be read.
    instance.superframe_left = static_cast<uint32_t>(instance.info.superframe_bytes);
    if (ajm_trace()) {
        std::printf("Audio trace: ATRAC9 init %s: %d ch, %d Hz, frame %d samples, %d frames/superframe, superframe "
                    "%d bytes, format %d, flags %#x\n",
                    instance.ready ? "ok" : "FAILED", instance.info.channels, instance.info.sample_rate,
                    instance.info.samples_per_frame, instance.info.frames_per_superframe,
                    instance.info.superframe_bytes, instance.sample_format, instance.codec_flags);
    }
}

// ---- Contexts and codecs -------------------------------------------------------------------------

int32_t ajm_initialize(int64_t reserved, uint32_t* context_id) {
    if (reserved != 0 || !context_id) return AJM_INVALID;
    pthread_mutex_lock(&ajm_lock);
    // This result stands both when all ids are taken and when the allocation fails.
    int32_t result = AJM_NO_ROOM;
    for (uint32_t id = 1; id <= ajm_max_contexts; ++id) {
        if (ajm_contexts[id]) continue;
        // Zeroed memory is a usable empty context: no codec is registered and no instance is in
        // use.
        ajm_contexts[id] = static_cast<ajm_context*>(std::calloc(1, sizeof(ajm_context)));
        if (ajm_contexts[id]) {
            *context_id = id;
            std::printf("Runtime: Ajm context initialized (ATRAC9 via LibAtrac9, MP3 via FFmpeg)\n");
            result = 0;
        }
        break;
    }
    pthread_mutex_unlock(&ajm_lock);
    return result;
}

// The decoders go first, since the context record holds the pointers to them. A batch keeps the
// lock for its whole run, so none can be using the context while it is freed.
int32_t ajm_finalize(uint32_t context) {
    pthread_mutex_lock(&ajm_lock);
    ajm_context* c = ajm_find_context(context);
    if (c) {
        for (ajm_instance& instance : c->instances) release_decoders(instance);
        std::free(c);
        ajm_contexts[context] = nullptr;
        // Batches never waited for die with their context: otherwise their slots stay taken for the
        // rest of the run, and a context that reuses the id could wait on them.
        for (ajm_batch_slot& slot : ajm_batches) {
            if (slot.in_use && slot.context == context) slot = {};
        }
    }
    pthread_mutex_unlock(&ajm_lock);
    return c ? 0 : AJM_BAD_CONTEXT;
}

// Serves both directions: a request for the state the codec already has is an error, not a silent
// success. The codec is checked before anything else because it indexes the registration table.
static int32_t set_registered(uint32_t context, uint32_t codec, bool registered) {
    if (codec >= 24) return AJM_INVALID;
    pthread_mutex_lock(&ajm_lock);
    int32_t result = 0;
    ajm_context* c = ajm_find_context(context);
    if (!c) {
        result = AJM_BAD_CONTEXT;
    } else if ((c->registered[codec] != 0) == registered) {
        result = registered ? AJM_ALREADY_REGISTERED : AJM_NOT_REGISTERED;
    } else {
        c->registered[codec] = registered;
    }
    pthread_mutex_unlock(&ajm_lock);
    return result;
}

int32_t ajm_module_register(uint32_t context, uint32_t codec, int64_t reserved) {
    if (reserved != 0) return AJM_INVALID;
    return set_registered(context, codec, true);
}

// Instances made earlier go on working, because running a job does not look at the registration;
// only create_locked does.
int32_t ajm_module_unregister(uint32_t context, uint32_t codec) {
    return set_registered(context, codec, false);
}

// ---- Instances -----------------------------------------------------------------------------------

// Fills a free record; the caller holds the lock.
static int32_t create_locked(ajm_context* c, uint32_t codec, uint64_t flags, uint32_t* handle) {
    if (!c->registered[codec]) return AJM_NOT_REGISTERED;
    // Index 0 is not handed out: ajm_instance_destroy and run_job both treat it as a bad handle.
    for (uint32_t index = 1; index < ajm_max_instances; ++index) {
        ajm_instance& instance = c->instances[index];
        if (instance.in_use) continue;
        instance = {};
        instance.in_use = 1;
        instance.codec = static_cast<int32_t>(codec);
        // Bits 7 to 9 are the sample format, bit 10 the gapless restart and the upper half the
        // codec flags. For example 0x481 gives format 1 (0x481 >> 7 is 9, and 9 & 7 is 1) with
        // restart on.
        instance.sample_format = static_cast<int32_t>((flags >> 7) & 7);
        instance.restart_gapless = static_cast<int32_t>((flags >> 10) & 1);
        instance.codec_flags = static_cast<uint32_t>(flags >> 32);
        instance.read_gapless_header = true;
        // Formats 0, 1 and 2 are 16-bit integer, 32-bit integer and float. The record is already
        // marked as taken here, so a refusal has to clear it again.
        if (instance.sample_format >= 3) {
            instance = {};
            return AJM_INVALID;
        }
        // An MP3 instance gets its decoder now and is ready at once. An ATRAC9 instance stays not
        // ready until an initialize job or a RIFF header brings its configuration.
        if (codec == ajm_codec_mp3) {
            instance.mp3 = runtime_mp3_open();
            if (!instance.mp3) {
                instance = {};
                return AJM_NO_ROOM;
            }
            instance.ready = 1;
        }
        *handle = codec << 14 | index;
        return 0;
    }
    return AJM_NO_ROOM;
}

// The low three bits of `flags` must not all be zero. The handle is written only on success, by
// create_locked.
int32_t ajm_instance_create(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* instance) {
    if (!instance || codec >= 24) return AJM_INVALID;
    if ((flags & 7) == 0) return AJM_NO_CHANNELS;
    if (codec >= 2) {
        // Ends the whole program before the context or the registration is looked at. _Exit need
        // not flush open streams, hence the fflush before it.
        std::fprintf(stderr, "STOP: Ajm codec %u (2=AAC) is not implemented\n", codec);
        std::fflush(stderr);
        std::_Exit(exit_code_runtime_refusal);
    }
    if (ajm_trace()) {
        std::printf("Audio trace: Ajm instance create codec %u flags %#llx\n", codec,
                    static_cast<unsigned long long>(flags));
    }
    pthread_mutex_lock(&ajm_lock);
    ajm_context* c = ajm_find_context(context);
    const int32_t result = c ? create_locked(c, codec, flags, instance) : AJM_BAD_CONTEXT;
    pthread_mutex_unlock(&ajm_lock);
    return result;
}

int32_t ajm_instance_destroy(uint32_t context, uint32_t instance) {
    pthread_mutex_lock(&ajm_lock);
    int32_t result = 0;
    ajm_context* c = ajm_find_context(context);
    // Keeps the index part of the handle and drops the codec bits above it; the mask relies on
    // ajm_max_instances being a power of two.
    const uint32_t index = instance & (ajm_max_instances - 1);
    if (!c) {
        result = AJM_BAD_CONTEXT;
    } else if (index == 0 || !c->instances[index].in_use) {
        result = AJM_BAD_INSTANCE;
    } else {
        release_decoders(c->instances[index]);
        // An empty record has in_use 0, so the next create call can take this index.
        c->instances[index] = {};
    }
    pthread_mutex_unlock(&ajm_lock);
    return result;
}

// Undoes the handle layout of create_locked: codec 1 at index 5 gives 0x4005, and 0x4005 >> 14 is
// 1 again. The answer is in the handle itself, so no context or lock is needed.
uint32_t ajm_instance_codec(uint32_t instance) {
    return (instance >> 14) & 0x1F;
}

// ---- Job builders --------------------------------------------------------------------------------

static uint8_t* put_u32(uint8_t* at, uint32_t value) {
    // Copied byte by byte, so the position needs no alignment; the result is where the next field
    // goes.
    std::memcpy(at, &value, 4);
    return at + 4;
}

static uint8_t* put_u64(uint8_t* at, uint64_t value) {
    std::memcpy(at, &value, 8);
    return at + 8;
}

// A chunk is 16 bytes: tag, 32-bit size, 64-bit address. chunk_span reads the same layout back, so
// the two must change together.
static uint8_t* put_chunk(uint8_t* at, uint32_t tag, uint64_t size, const void* address) {
    at = put_u32(at, tag);
    at = put_u32(at, static_cast<uint32_t>(size));
    return put_u64(at, reinterpret_cast<uint64_t>(address));
}

// The tag fills the low six bits, so `high` must have those bits clear; both callers pass flag
// bits that start at bit 19.
static uint8_t* put_control_word(uint8_t* at, uint32_t tag, uint32_t high) {
    return put_u32(at, tag | high);
}

// Writes the header once the body is known.
static uint8_t* finish_job(uint8_t* header, uint8_t* end, uint32_t instance) {
    // A job header has tag 0 in its low six bits and the 20-bit instance above them. The size
    // after it leaves out the 8 header bytes, as ajm_batch_start expects when it steps to the next
    // job.
    put_u32(header, (instance << 6) & 0x3FFFFC0u);
    put_u32(header + 4, static_cast<uint32_t>(end - header - 8));
    return end;
}

// Leaves 8 bytes for the header, which finish_job fills in later. The return address chunk is
// written only when there is an address.
static uint8_t* start_body(uint8_t* position, void* return_address) {
    uint8_t* at = position + 8;
    return return_address ? put_chunk(at, 6, 0, return_address) : at;
}

// Writes 48 bytes, or 64 with a return address: header 8, sideband input 16, control 8, sideband
// output 16. The room left is not checked, so the caller must provide it.
uint8_t* job_control(uint8_t* position, uint32_t instance, uint64_t flags, const void* sideband_in,
                     uint64_t sideband_in_size, void* sideband_out, uint64_t sideband_out_size, void* return_address) {
    // For an instance this keeps the reset, initialize and resample flags (bits 13 to 15) and the
    // gapless and format flags (bits 45 and 46). It drops the codec info, all-frames and stream
    // flags, which belong to run jobs.
    const uint64_t kept = flags & (instance == ajm_context_instance ? 0xC0018007ull : 0x60000000E7FFull);
    uint8_t* at = start_body(position, return_address);
    at = put_chunk(at, 2, sideband_in_size, sideband_in);
    // Moves flag bits 45 and 46 to bits 19 and 20 of the control word; parse_body moves them back.
    at = put_control_word(at, 3, static_cast<uint32_t>((kept >> 26) & 0x180000));
    at = put_u32(at, static_cast<uint32_t>(kept));
    at = put_chunk(at, 18, sideband_out_size, sideband_out);
    return finish_job(position, at, instance);
}

// Keeps bits 0 to 12 and 45 to 47, so a run job built here cannot carry a reset or initialize
// flag. The shift by 26 pushes the low bits out and puts the top three at bits 19 to 21.
static uint8_t* run_control_word(uint8_t* at, uint64_t flags) {
    const uint64_t kept = flags & 0xE00000001FFFull;
    at = put_control_word(at, 4, static_cast<uint32_t>(kept >> 26));
    return put_u32(at, static_cast<uint32_t>(kept));
}

// Writes 64 bytes, or 80 with a return address. Each chunk names the game's buffer by address, so
// the buffers must stay valid until the batch has been started.
uint8_t* job_run(uint8_t* position, uint32_t instance, uint64_t flags, const void* input, uint64_t input_size,
                 void* output, uint64_t output_size, void* sideband_out, uint64_t sideband_out_size,
                 void* return_address) {
    uint8_t* at = start_body(position, return_address);
    at = put_chunk(at, 1, input_size, input);
    at = run_control_word(at, flags);
    at = put_chunk(at, 17, output_size, output);
    at = put_chunk(at, 18, sideband_out_size, sideband_out);
    return finish_job(position, at, instance);
}

// Descriptors are 16 bytes: u64 address, u64 size (its low 32 bits count).
static uint8_t* put_descriptor_chunks(uint8_t* at, uint32_t tag, const void* descriptors, uint64_t count) {
    const uint8_t* d = static_cast<const uint8_t*>(descriptors);
    // Each descriptor becomes one chunk, and a count of 0 writes none. parse_body takes at most 16
    // inputs and 16 outputs, so a longer list makes the batch malformed when it starts.
    for (uint64_t i = 0; i < count; ++i, d += 16) {
        uint64_t address, size;
        std::memcpy(&address, d, 8);
        std::memcpy(&size, d + 8, 8);
        at = put_chunk(at, tag, static_cast<uint32_t>(size), reinterpret_cast<const void*>(address));
    }
    return at;
}

uint8_t* job_run_split(uint8_t* position, uint32_t instance, uint64_t flags, const void* inputs, uint64_t input_count,
                       const void* outputs, uint64_t output_count, void* sideband_out, uint64_t sideband_out_size,
                       void* return_address) {
    uint8_t* at = start_body(position, return_address);
    at = put_descriptor_chunks(at, 1, inputs, input_count);
    at = run_control_word(at, flags);
    at = put_descriptor_chunks(at, 17, outputs, output_count);
    at = put_chunk(at, 18, sideband_out_size, sideband_out);
    return finish_job(position, at, instance);
}

// Puts data into the batch itself under tag 7, which ajm_batch_start steps over. The size is
// rounded up to keep the next job on a multiple of 8: 13 bytes of data take 16, and the result is
// `position` plus 24.
uint8_t* job_inline(uint8_t* position, const void* data, uint64_t size, void** data_address) {
    const uint64_t rounded = (size + 7) & ~7ull;
    put_u32(position, 7);
    put_u32(position + 4, static_cast<uint32_t>(rounded));
    std::memcpy(position + 8, data, size);
    if (data_address) *data_address = position + 8;
    return position + 8 + rounded;
}

// ---- Batch slots ---------------------------------------------------------------------------------

static int32_t check_batch(uint32_t context, uint32_t batch_id) {
    // Callers hold the lock. An unknown context is reported before a bad batch id.
    if (!ajm_find_context(context)) return AJM_BAD_CONTEXT;
    if (batch_id < 1 || batch_id > ajm_max_batches || !ajm_batches[batch_id - 1].in_use) return AJM_BAD_BATCH;
    return 0;
}

// The work is done when the start call returns: waiting only frees the slot.
int32_t ajm_batch_wait(uint32_t context, uint32_t batch_id) {
    pthread_mutex_lock(&ajm_lock);
    const int32_t result = check_batch(context, batch_id);
    if (result == 0) ajm_batches[batch_id - 1] = {};
    pthread_mutex_unlock(&ajm_lock);
    return result;
}

// A batch has finished before its id is handed out, so there is nothing to stop. The slot stays
// taken until ajm_batch_wait or ajm_finalize frees it.
int32_t ajm_batch_cancel(uint32_t context, uint32_t batch_id) {
    pthread_mutex_lock(&ajm_lock);
    const int32_t result = check_batch(context, batch_id);
    pthread_mutex_unlock(&ajm_lock);
    return result;
}

int32_t ajm_error_dump() {
    return 0;
}

// Jobs use the game's addresses directly, so the context check is all there is to do.
int32_t ajm_memory_register(uint32_t context) {
    pthread_mutex_lock(&ajm_lock);
    const bool known = ajm_find_context(context) != nullptr;
    pthread_mutex_unlock(&ajm_lock);
    return known ? 0 : AJM_BAD_CONTEXT;
}

// Turns each parser failure into the one code AJM_INVALID; it touches no shared state of this unit
// and takes no lock.
int32_t ajm_mp3_parse_frame(const uint8_t* data, uint64_t size, int32_t parse_gapless, mp3_frame_info* info) {
    return runtime_mp3_parse(data, size, parse_gapless != 0, true, info) == 0 ? 0 : AJM_INVALID;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
// The cast drops the signatures, so the compiler cannot notice when a parameter list here stops
// matching what the game passes.
static const runtime_export exports[] = {
    EXPORT("sceAjmInitialize", ajm_initialize),
    EXPORT("sceAjmFinalize", ajm_finalize),
    EXPORT("sceAjmModuleRegister", ajm_module_register),
    EXPORT("sceAjmModuleUnregister", ajm_module_unregister),
    EXPORT("sceAjmInstanceCreate", ajm_instance_create),
    EXPORT("sceAjmInstanceDestroy", ajm_instance_destroy),
    EXPORT("sceAjmInstanceCodecType", ajm_instance_codec),
    EXPORT("sceAjmBatchJobControlBufferRa", job_control),
    EXPORT("sceAjmBatchJobRunBufferRa", job_run),
    EXPORT("sceAjmBatchJobRunSplitBufferRa", job_run_split),
    EXPORT("sceAjmBatchJobInlineBuffer", job_inline),
    EXPORT("sceAjmBatchStartBuffer", ajm_batch_start),
    EXPORT("sceAjmBatchWait", ajm_batch_wait),
    EXPORT("sceAjmBatchCancel", ajm_batch_cancel),
    EXPORT("sceAjmBatchErrorDump", ajm_error_dump),
    EXPORT("sceAjmMemoryRegister", ajm_memory_register),
    EXPORT("sceAjmDecMp3ParseFrame", ajm_mp3_parse_frame),
};
#undef EXPORT

void* runtime_ajm_resolve(const char* key) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}

// Takes the lock because ajm_batch_start changes these counters while it runs.
void runtime_ajm_report() {
    pthread_mutex_lock(&ajm_lock);
    std::printf("Runtime: Ajm batches=%zu, jobs=%zu, ATRAC9 frames decoded=%zu\n", ajm_batches_run, ajm_jobs_run,
                ajm_frames_decoded);
    pthread_mutex_unlock(&ajm_lock);
}
