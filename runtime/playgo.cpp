// PlayGo, mouse and disc map. The chunk count comes from the game's own chunk description file.
#include "runtime/playgo.h"

#include <cstdio>
#include <cstring>

#include "runtime/file.h"
#include "runtime/services.h"

namespace {

constexpr int32_t PLAYGO_BAD_HANDLE = static_cast<int32_t>(0x80B20009u);
constexpr int32_t PLAYGO_NULL = static_cast<int32_t>(0x80B2000Au);
constexpr int32_t PLAYGO_ZERO = static_cast<int32_t>(0x80B2000Bu);
constexpr int32_t PLAYGO_BAD_CHUNK = static_cast<int32_t>(0x80B2000Cu);
constexpr int32_t MOUSE_BAD_ARGUMENT = static_cast<int32_t>(0x80DF0001u);
constexpr int32_t DISCMAP_ANSWER = static_cast<int32_t>(0x81100004u);

// Stays -1 until `playgo_init` has run; no id is below that, so a per-chunk query on an open
// handle then ends in PLAYGO_BAD_CHUNK.
int32_t playgo_chunks = -1;
bool playgo_handle_open;

// The one handle value is 1, valid from open to close. Opening twice hands out the same handle,
// and a single close ends it for both callers.
int32_t check_handle(uint32_t handle) {
    return handle == 1 && playgo_handle_open ? 0 : PLAYGO_BAD_HANDLE;
}

// The checks of the per-chunk queries; 0 when every id names a chunk. `each` runs per valid id.
template <typename Each>
int32_t check_ids(uint32_t handle, const uint16_t* ids, uint32_t number, const void* output, Each each) {
    // The order decides the answer when several arguments are bad: handle, then pointers, then a
    // number of 0, then the ids from first to last.
    if (int32_t bad = check_handle(handle)) return bad;
    if (!ids || !output) return PLAYGO_NULL;
    if (number == 0) return PLAYGO_ZERO;
    for (uint32_t i = 0; i < number; ++i) {
        // Ids count from 0: with 5 chunks, id 4 passes and id 5 fails. `each` has already run for
        // the ids before the bad one, so `playgo_locus` leaves their entries written although it
        // returns an error.
        if (static_cast<int32_t>(ids[i]) >= playgo_chunks) return PLAYGO_BAD_CHUNK;
        each(i);
    }
    return 0;
}

} // namespace

int32_t playgo_init() {
    // The count that remains when the file cannot be opened or gives fewer than 12 bytes.
    playgo_chunks = 1;
    const int fd = runtime_file_open("/app0/sce_sys/playgo-chunk.dat", 0, 0);
    if (fd >= 0) {
        uint8_t head[12];
        if (runtime_file_read(fd, head, sizeof head) == static_cast<int64_t>(sizeof head)) {
            uint16_t count;
            // The count is the 16-bit value in bytes 10 and 11, taken in host byte order. It is
            // copied because a byte array has no alignment to promise for a wider load.
            std::memcpy(&count, head + 10, 2);
            playgo_chunks = count;
        }
        runtime_file_close(fd);
    }
    std::printf("Runtime: PlayGo initialized; %d chunks, all installed locally\n", playgo_chunks);
    return 0;
}

int32_t playgo_open(uint32_t* handle, const void*) {
    if (!handle) return PLAYGO_NULL;
    *handle = 1;
    playgo_handle_open = true;
    return 0;
}

int32_t playgo_chunk_ids(uint32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count) {
    if (int32_t bad = check_handle(handle)) return bad;
    if (!count) return PLAYGO_NULL;
    if (ids && capacity == 0) return PLAYGO_ZERO;
    const uint32_t chunks = static_cast<uint32_t>(playgo_chunks);
    // A null `ids` asks for the total alone, and `capacity` is ignored.
    if (!ids) {
        *count = chunks;
        return 0;
    }
    // With 10 chunks and a capacity of 4, ids 0 to 3 are written and the count returned is 4, not
    // 10.
    const uint32_t n = capacity < chunks ? capacity : chunks;
    for (uint32_t i = 0; i < n; ++i) ids[i] = static_cast<uint16_t>(i);
    *count = n;
    return 0;
}

int32_t playgo_locus(uint32_t handle, const uint16_t* ids, uint32_t number, uint8_t* loci) {
    return check_ids(handle, ids, number, loci, [&](uint32_t i) { loci[i] = 3; });  // local fast storage
}

// One pair answers for the whole list, so `each` does nothing here and the output is written only
// after all ids have passed.
int32_t playgo_progress(uint32_t handle, const uint16_t* ids, uint32_t number, uint64_t* progress) {
    const int32_t result = check_ids(handle, ids, number, progress, [](uint32_t) {});
    if (result == 0) {
        progress[0] = 1;
        progress[1] = 1;
    }
    return result;
}

int32_t playgo_eta(uint32_t handle, const uint16_t* ids, uint32_t number, int64_t* eta) {
    const int32_t result = check_ids(handle, ids, number, eta, [](uint32_t) {});
    if (result == 0) *eta = 0;
    return result;
}

// The requested speed is not kept; `playgo_get_speed` reports 2 whatever was asked for.
int32_t playgo_speed(uint32_t handle, uint32_t) {
    return check_handle(handle);
}

int32_t playgo_get_speed(uint32_t handle, uint32_t* speed) {
    if (int32_t bad = check_handle(handle)) return bad;
    if (!speed) return PLAYGO_NULL;
    *speed = 2;
    return 0;
}

int32_t playgo_todo(uint32_t handle, const void* list, uint32_t number) {
    if (int32_t bad = check_handle(handle)) return bad;
    // The list is tested for null but its entries are not read.
    if (!list) return PLAYGO_NULL;
    return number == 0 ? PLAYGO_ZERO : 0;
}

int32_t playgo_close(uint32_t handle) {
    if (int32_t bad = check_handle(handle)) return bad;
    playgo_handle_open = false;
    return 0;
}

// Unlike `playgo_close`, succeeds with no handle open. The chunk count survives it.
int32_t playgo_terminate() {
    playgo_handle_open = false;
    return 0;
}

int32_t mouse_open() {
    return runtime_services_next_id();
}

int32_t mouse_read(int32_t, void* data, int32_t number) {
    if (!data || number <= 0) return MOUSE_BAD_ARGUMENT;
    // A record is 40 bytes, and one is written whatever `number` asks for, so `data` needs room
    // for 40 bytes even when `number` is 1.
    std::memset(data, 0, 40);
    return 1;  // one record, with nothing pressed or moved
}

int32_t mouse_close() { return 0; }
int32_t discmap_on_hdd() { return DISCMAP_ANSWER; }
int32_t discmap_8a82() { return DISCMAP_ANSWER; }
