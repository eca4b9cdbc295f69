// Trophies. The state file is one JSON line of unlocked ids with their UTC times, rewritten whole on
// every new unlock: written beside, flushed to the disk and renamed over the old one, so an
// interrupted write never loses an unlock already recorded.
#include "runtime/trophy.h"

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "gpu/shim/orvexgpu.h"
#include "host/file_io.h"
#include "runtime/services.h"

// The GPU side defines the real card; without it the runtime core shows nothing.
extern "C" __attribute__((weak)) void orvexgpu_trophy_card(int) {}

namespace {

constexpr int32_t TROPHY_BAD_ARGUMENT = static_cast<int32_t>(0x80551604u);
constexpr int trophy_count = 128;

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<void (*)(int)> card{nullptr};

struct unlocked_set {
    bool marked[trophy_count] = {};
    char time[trophy_count][32] = {};
};

// Finds every `"NNN":"time"` member; ids above 127 are skipped, later duplicates win.
void parse(const char* text, unlocked_set& set) {
    for (const char* p = std::strchr(text, '"'); p; p = std::strchr(p, '"')) {
        const bool member = std::isdigit(static_cast<unsigned char>(p[1])) && std::isdigit(static_cast<unsigned char>(p[2])) &&
                            std::isdigit(static_cast<unsigned char>(p[3])) && p[4] == '"' && p[5] == ':' && p[6] == '"';
        if (!member) {
            ++p;
            continue;
        }
        const int id = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
        const char* value = p + 7;
        if (id < trophy_count) {
            const char* end = std::strchr(value, '"');
            const size_t length = end ? static_cast<size_t>(end - value) : std::strlen(value);
            set.marked[id] = true;
            std::snprintf(set.time[id], sizeof set.time[id], "%.*s", static_cast<int>(length < 31 ? length : 31), value);
        }
        p = value;
    }
}

void write_file(const char* path, const unlocked_set& set) {
    std::string text = "{\"unlocked\":{";
    bool first = true;
    for (int id = 0; id < trophy_count; ++id) {
        if (!set.marked[id]) continue;
        char entry[48];
        std::snprintf(entry, sizeof entry, "%s\"%03d\":\"%s\"", first ? "" : ",", id, set.time[id]);
        text += entry;
        first = false;
    }
    text += "}}\n";
    compat_replace_file(path, text.data(), text.size());
}

// Records an unlock in the state file, when one is named; a repeated unlock writes nothing.
void record(int id) {
    const char* path = std::getenv("ORVEX_TROPHY_FILE");
    if (!path || !path[0] || id < 0 || id >= trophy_count) return;
    pthread_mutex_lock(&lock);
    char text[8192] = {};
    if (FILE* f = std::fopen(path, "r")) {
        text[std::fread(text, 1, sizeof text - 1, f)] = '\0';
        std::fclose(f);
    }
    unlocked_set set;
    parse(text, set);
    if (!set.marked[id]) {
        set.marked[id] = true;
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(set.time[id], sizeof set.time[id], "%Y-%m-%dT%H:%M:%SZ", &utc);
        write_file(path, set);
    }
    pthread_mutex_unlock(&lock);
}

void show_card(int id) {
    void (*shown)(int) = card.load();
    (shown ? shown : orvexgpu_trophy_card)(id);
}

// Zeroes a record after its own u64 size field, when that size is 9 to 4103.
void clear_record(void* record) {
    if (!record) return;
    uint64_t size;
    std::memcpy(&size, record, 8);
    if (size >= 9 && size <= 4103) std::memset(static_cast<uint8_t*>(record) + 8, 0, size - 8);
}

} // namespace

int32_t trophy_context(int32_t* context) {
    if (!context) return TROPHY_BAD_ARGUMENT;
    *context = runtime_services_next_id();
    return 0;
}

int32_t trophy_handle(int32_t* handle) {
    if (!handle) return TROPHY_BAD_ARGUMENT;
    *handle = runtime_services_next_id();
    return 0;
}

int32_t trophy_register() {
    return 0;
}

int32_t trophy_unlock(int32_t, int32_t, int32_t trophy_id, int32_t* platinum_id) {
    record(trophy_id);
    show_card(trophy_id);
    if (platinum_id) *platinum_id = -1;
    return 0;
}

int32_t trophy_game_info(int32_t, int32_t, void* details, void* data) {
    clear_record(details);
    clear_record(data);
    return 0;
}

int32_t trophy_info(int32_t, int32_t, int32_t, void* details, void* data) {
    clear_record(details);
    clear_record(data);
    return 0;
}

int32_t trophy_unlock_state(int32_t context, int32_t handle, uint8_t* flags, uint32_t* count) {
    if (!flags || !count || context <= 0 || handle <= 0) return TROPHY_BAD_ARGUMENT;
    std::memset(flags, 0, 16);
    *count = 0;
    return 0;
}

int32_t trophy_release(int32_t id) {
    return id > 0 ? 0 : TROPHY_BAD_ARGUMENT;
}

int runtime_kelvane_unlock(int trophy_id) {
    if (static_cast<unsigned>(trophy_id) >= trophy_count) return -1;
    trophy_unlock(0, 0, trophy_id, nullptr);
    std::printf("Kelvane: trophy %d unlocked on request\n", trophy_id);
    return 0;
}

void runtime_trophy_set_card(void (*shown)(int trophy_id)) {
    card.store(shown);
}
