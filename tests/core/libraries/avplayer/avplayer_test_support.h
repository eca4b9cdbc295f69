// What a movie-player test stands in for: the game's allocator and file callbacks (host functions
// with the guest's signatures), the player that receives the source's reports, a clock the test
// steps, and movie fixtures made once per process.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "core/libraries/avplayer/avplayer.h"
#include "tests/support/child_process.h"
#include "tests/support/movie_file.h"

namespace Libraries::AvPlayer::Test {

// The game's memory callbacks over the host heap; every block is remembered with the pair that made it.
class GameMemory {
public:
    AvPlayerMemAllocator Allocator() {
        return {this, &Allocate, &Deallocate, &AllocateTexture, &DeallocateTexture};
    }

    struct Counts {
        int plain = 0;     // blocks made by allocate
        int texture = 0;   // blocks made by allocate_texture
        int released = 0;
        int live = 0;
        int mismatched = 0;  // released through the wrong pair, or never allocated
        bool operator==(const Counts&) const = default;
    };
    Counts Get() {
        std::scoped_lock lock{mutex};
        Counts counts = counts_;
        counts.live = static_cast<int>(live.size());
        return counts;
    }
    // Sizes and alignments asked for, in order.
    std::vector<std::pair<uint32_t, uint32_t>> Requests(bool texture) {
        std::scoped_lock lock{mutex};
        return texture ? texture_requests : plain_requests;
    }
    void FailAllocations() {
        fail = true;
    }

private:
    static void* Make(void* object, uint32_t alignment, uint32_t size, bool texture) {
        auto* self = static_cast<GameMemory*>(object);
        if (self->fail) {
            return nullptr;
        }
        const size_t rounded = (size + alignment - 1) / alignment * alignment;
        void* block = std::aligned_alloc(alignment, rounded);
        std::memset(block, 0xCD, rounded);
        std::scoped_lock lock{self->mutex};
        self->live[block] = texture;
        (texture ? self->counts_.texture : self->counts_.plain)++;
        (texture ? self->texture_requests : self->plain_requests).push_back({size, alignment});
        return block;
    }
    static void Free(void* object, void* block, bool texture) {
        auto* self = static_cast<GameMemory*>(object);
        std::scoped_lock lock{self->mutex};
        const auto found = self->live.find(block);
        if (found == self->live.end() || found->second != texture) {
            self->counts_.mismatched++;
            return;
        }
        self->live.erase(found);
        self->counts_.released++;
        std::free(block);
    }
    static void* Allocate(void* object, uint32_t alignment, uint32_t size) {
        return Make(object, alignment, size, false);
    }
    static void* AllocateTexture(void* object, uint32_t alignment, uint32_t size) {
        return Make(object, alignment, size, true);
    }
    static void Deallocate(void* object, void* block) {
        Free(object, block, false);
    }
    static void DeallocateTexture(void* object, void* block) {
        Free(object, block, true);
    }

    std::mutex mutex;
    std::map<void*, bool> live;
    Counts counts_;
    std::vector<std::pair<uint32_t, uint32_t>> plain_requests, texture_requests;
    std::atomic<bool> fail{false};
};

// The game's file callbacks over a movie held in memory.
class GameFile {
public:
    explicit GameFile(std::string bytes_) : bytes(std::move(bytes_)) {}

    AvPlayerFileReplacement Replacement() {
        return {this, &Open, &Close, &ReadOffset, &Size};
    }

    // Reads that reach `offset` or beyond return `code` instead.
    void FailReadsFrom(uint64_t offset, int32_t code) {
        std::scoped_lock lock{mutex};
        fail_from = offset;
        fail_code = code;
    }
    // Reads that reach `offset` or beyond throw, as a game's callback written in C++ may.
    void ThrowFromReadsAt(uint64_t offset) {
        std::scoped_lock lock{mutex};
        fail_from = offset;
        throw_from_reads = true;
    }
    void ThrowOnClose() {
        throw_on_close = true;
    }
    void FailOpen() {
        open_result = -2;
    }
    // Successful reads report this many bytes more than they delivered.
    void OverReport(int32_t extra) {
        std::scoped_lock lock{mutex};
        over_report = extra;
    }
    // Reads on the demultiplexer's thread wait until Release; reads elsewhere go on.
    void HoldDemuxerReads() {
        std::scoped_lock lock{mutex};
        holding = true;
    }
    void Release() {
        {
            std::scoped_lock lock{mutex};
            holding = false;
        }
        released.notify_all();
    }
    // A demultiplexer read is waiting.
    bool Holding() {
        std::scoped_lock lock{mutex};
        return held_reads != 0;
    }

    struct Read {
        uint64_t position;
        uint32_t length;
        bool operator==(const Read&) const = default;
    };
    std::vector<Read> Reads() {
        std::scoped_lock lock{mutex};
        return reads;
    }
    // How far into the file the demultiplexer's own reads reached.
    uint64_t DemuxerReadEnd() {
        std::scoped_lock lock{mutex};
        return demuxer_read_end;
    }
    std::string OpenedPath() {
        std::scoped_lock lock{mutex};
        return opened_path;
    }
    int Opens() const {
        return opens;
    }
    int Closes() const {
        return closes;
    }

private:
    static int32_t Open(void* object, const char* path) {
        auto* self = static_cast<GameFile*>(object);
        std::scoped_lock lock{self->mutex};
        self->opened_path = path;
        self->opens++;
        return self->open_result;
    }
    static int32_t Close(void* object) {
        auto* self = static_cast<GameFile*>(object);
        // The count is the last thing touched: a test that sees it may let the file go.
        const bool throws = self->throw_on_close;
        self->closes++;
        if (throws) {
            throw std::runtime_error("the game's file is gone");
        }
        return 0;
    }
    static int32_t ReadOffset(void* object, uint8_t* buffer, uint64_t position, uint32_t length) {
        auto* self = static_cast<GameFile*>(object);
        std::unique_lock lock{self->mutex};
        if (self->holding && Common::GetCurrentThreadName() == "Quillon:AvDemux") {
            ++self->held_reads;
            self->released.wait(lock, [&] { return !self->holding; });
            --self->held_reads;
        }
        self->reads.push_back({position, length});
        if (Common::GetCurrentThreadName() == "Quillon:AvDemux") {
            self->demuxer_read_end = std::max(self->demuxer_read_end, position + length);
        }
        if (position + length > self->fail_from) {
            if (self->throw_from_reads) {
                throw std::runtime_error("the game's file is gone");
            }
            return self->fail_code;
        }
        const uint64_t available = position < self->bytes.size() ? self->bytes.size() - position : 0;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(length, available));
        std::memcpy(buffer, self->bytes.data() + position, count);
        return static_cast<int32_t>(count) + (count != 0 ? self->over_report : 0);
    }
    static uint64_t Size(void* object) {
        return static_cast<GameFile*>(object)->bytes.size();
    }

    std::string bytes;
    std::mutex mutex;
    std::vector<Read> reads;
    uint64_t demuxer_read_end = 0;
    std::string opened_path;
    std::atomic<int> opens{0}, closes{0};
    int32_t open_result = 3;
    uint64_t fail_from = UINT64_MAX;
    int32_t fail_code = 0;
    int32_t over_report = 0;
    bool throw_from_reads = false;
    std::atomic<bool> throw_on_close{false};
    bool holding = false;
    int held_reads = 0;
    std::condition_variable released;
};

// The player's side of the source: what it was told, and on which thread.
class FakePlayer : public AvPlayerStateCallback {
public:
    std::atomic<AvPlayerAvSyncMode> sync_mode{AvPlayerAvSyncMode::None};
    std::atomic<int> errors{0};
    std::atomic<int> eofs{0};

    AvPlayerAvSyncMode GetSyncMode() override {
        return sync_mode;
    }
    void OnWarning(u32 code) override {
        std::scoped_lock lock{mutex};
        warnings.push_back(code);
    }
    void OnError() override {
        {
            std::scoped_lock lock{mutex};
            error_threads.push_back(Common::GetCurrentThreadName());
        }
        errors++;
    }
    void OnEOF() override {
        {
            std::scoped_lock lock{mutex};
            eof_thread = Common::GetCurrentThreadName();
        }
        eofs++;
    }
    std::vector<u32> Warnings() {
        std::scoped_lock lock{mutex};
        return warnings;
    }
    std::string EofThread() {
        std::scoped_lock lock{mutex};
        return eof_thread;
    }
    // The threads that reported errors, in order.
    std::vector<std::string> ErrorThreads() {
        std::scoped_lock lock{mutex};
        return error_threads;
    }

private:
    std::mutex mutex;
    std::vector<u32> warnings;
    std::string eof_thread;
    std::vector<std::string> error_threads;
};

// The playback clock's time, set by the test.
struct FakeClock {
    static inline std::atomic<int64_t> nanoseconds{1'000'000'000'000};
    static std::chrono::steady_clock::time_point Now() {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
    }
    static void Advance(std::chrono::nanoseconds by) {
        nanoseconds += by.count();
    }
};

// Waits for `condition`: a thread to block or a queue to fill. Fails the test after 60 s.
template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "condition not reached in 60 s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The game's event callback: every event the player sent, with its warning code and thread, and
// what the game does on one (it runs on the thread that sent the event).
class GameEvents {
public:
    AvPlayerEventReplacement Replacement() {
        return {this, &Callback};
    }
    struct Event {
        AvPlayerEvents id;
        int32_t source_id;
        uint32_t warning;  // the code a WarningId points to
        std::string thread;
    };
    std::vector<Event> All() {
        std::scoped_lock lock{mutex};
        return events;
    }
    std::vector<AvPlayerEvents> Ids() {
        std::vector<AvPlayerEvents> ids;
        for (const Event& event : All()) {
            ids.push_back(event.id);
        }
        return ids;
    }
    size_t Count(AvPlayerEvents id) {
        size_t count = 0;
        for (const Event& event : All()) {
            count += event.id == id ? 1 : 0;
        }
        return count;
    }
    // Waits until `count` events `id` have arrived.
    bool WaitFor(AvPlayerEvents id, size_t count = 1);
    // What the game does on each later event, on the thread that sent it.
    void OnEvent(std::function<void(AvPlayerEvents id)> action) {
        std::scoped_lock lock{mutex};
        on_event = std::move(action);
    }

private:
    static void Callback(void* object, int32_t event, int32_t source_id, void* event_data) {
        auto* self = static_cast<GameEvents*>(object);
        const auto id = static_cast<AvPlayerEvents>(event);
        uint32_t warning = 0;
        if (id == AvPlayerEvents::WarningId && event_data != nullptr) {
            std::memcpy(&warning, event_data, sizeof warning);
        }
        std::function<void(AvPlayerEvents)> action;
        {
            std::scoped_lock lock{self->mutex};
            self->events.push_back({id, source_id, warning, Common::GetCurrentThreadName()});
            action = self->on_event;
        }
        if (action) {
            action(id);
        }
    }

    std::mutex mutex;
    std::vector<Event> events;
    std::function<void(AvPlayerEvents)> on_event;
};

// The names of this process's threads.
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (entry->d_name[0] != '.' && std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    closedir(tasks);
    return names;
}

inline int ThreadsNamed(const std::string& name) {
    int count = 0;
    for (const std::string& thread : ThreadNames()) {
        count += thread == name ? 1 : 0;
    }
    return count;
}

// Movie files made once per process in one directory, under the guest path "/app0/<name>".
class Movies {
public:
    static const std::string& Directory() {
        static const orvex::test::TempDir directory;
        return directory.path();
    }
    // Writes the movie the first time a name is asked for.
    static const std::string& Path(const std::string& name, const std::function<orvex::movie::MovieSpec()>& spec) {
        static std::mutex mutex;
        static std::map<std::string, std::string> made;
        std::scoped_lock lock{mutex};
        auto found = made.find(name);
        if (found == made.end()) {
            const std::string path = Directory() + "/" + name;
            orvex::movie::WriteMovie(path, spec());
            found = made.emplace(name, path).first;
        }
        return found->second;
    }
};

// The movie at `host_path` in the fixture directory, as the game names it.
inline std::string GuestPath(const std::string& host_path) {
    return "/app0/" + host_path.substr(host_path.rfind('/') + 1);
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A log line of the movie player at `level` whose message is `message`, or begins with it when
// `whole` is false; written from `function` when one is named.
inline bool Logged(const std::string& log, const std::string& level, const std::string& message, bool whole = true,
                   const std::string& function = "") {
    const std::string lead = function.empty() ? ": " + message : " " + function + ": " + message;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(lead);
        if (line.find("GPU [Lib.AvPlayer] <" + level + "> ") == 0 && at != std::string::npos &&
            (!whole || at + lead.size() == line.size())) {
            return true;
        }
    }
    return false;
}

inline bool LoggedBy(const std::string& log, const std::string& level, const std::string& function,
                     const std::string& message) {
    return Logged(log, level, message, true, function);
}

inline bool GameEvents::WaitFor(AvPlayerEvents id, size_t count) {
    return WaitUntil([&] { return Count(id) >= count; });
}

} // namespace Libraries::AvPlayer::Test
