/*
 * Keeps named blobs as single files in a game's directory, reading them on the caller's thread and
 * writing them on one IO thread. Save checks the name and wraps path and data into a request,
 * which goes into a process-wide queue and is counted; ProcessIO wakes on the count, runs the
 * requests oldest first and lowers the count after each. WaitForWrites and Close work on that same
 * count. Open must come before Save and Load, and since neither Open nor Close takes a lock, calls
 * to them must not overlap.
 */
#include "video_core/cache_storage.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>

#include <sys/types.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "common/unique_function.h"
#include "host/file_io.h"

namespace Storage {

namespace {

namespace fs = std::filesystem;

using Request = Common::UniqueFunction<void>;

// The write queue, shared by every caller. `m_request` and `submit_mutex` are never held together;
// `num_requests` counts the requests queued or running and changes only under `submit_mutex`. It is
// never destroyed: the IO thread still waits on it while the process exits.
struct WriteQueue {
    std::deque<Request> req_queue;
    std::mutex m_request;
    u32 num_requests = 0;
    std::mutex submit_mutex;
    // The `_any` variant is needed because its wait accepts a stop token, so a stop request wakes
    // the idle IO thread without a separate notification.
    std::condition_variable_any request_cv;
    // Notified whenever a request has finished, for WaitForWrites.
    std::condition_variable done_cv;
};
WriteQueue& queue = *new WriteQueue;

constexpr size_t MaxPlainNameLength = 64;
constexpr auto ExitWriteWait = std::chrono::seconds{2};

// Plain names hold no dot, so nothing of a name is lost here: "abc" becomes "abc.spv" for a
// ShaderBinary.
fs::path BlobPath(BlobType type, fs::path path) {
    path.replace_extension(GetBlobFileExtension(type));
    return path;
}

// A save refused (a link or a special file planted at the temporary name, a read-only folder) is
// told once per file, so a user learns the cache is not being kept without a line per save.
// Only the IO thread writes blobs.
void WarnNotSaved(const fs::path& temporary, int error) {
    // This set has no lock, which holds only as long as a single thread writes blobs.
    static std::set<std::string> warned;
    if (warned.insert(temporary.string()).second) {
        LOG_WARNING("Render", "Pipeline cache: {} cannot be written ({}): the blob is not saved", temporary.string(),
                    error == ELOOP ? "a link is there" : error == EINVAL ? "not a regular file" : std::strerror(error));
    }
}

// Writes the blob through its temporary file, which is renamed over the blob only when complete.
// The temporary file is locked, so two processes saving one blob never interleave in it.
void WriteBlobFile(BlobType type, const fs::path& path, std::span<const u8> bytes) {
    const fs::path final_path = BlobPath(type, path);
    fs::path temporary = final_path;
    // The suffix is appended, not swapped in: "abc.spv.tmp" has the extension ".tmp", so a
    // leftover temporary file is not taken for a blob by IsBlobEntry, and blobs of one name but
    // different types get separate temporaries.
    temporary += ".tmp";
    const int fd = compat_open_locked_for_writing(temporary.c_str());
    if (fd < 0) {
        WarnNotSaved(temporary, errno);
        return;
    }
    // After a short or failed write the rename is skipped, so a blob stored earlier under this
    // name stays as it was.
    if (compat_pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        std::error_code ignored;
        fs::rename(temporary, final_path, ignored);
    }
    ::close(fd);
}

template <typename T>
bool QueueWrite(BlobType type, fs::path&& path, std::vector<T>&& data) {
    // The request owns both path and data, because it runs after the caller has returned. The byte
    // span is built only when it runs: three u32 words give 12 bytes, in the host's byte order.
    Request request{[type, path = std::move(path), data = std::move(data)] {
        WriteBlobFile(type, path,
                      {reinterpret_cast<const u8*>(data.data()), data.size() * sizeof(T)});
    }};
    {
        // The request is queued before it is counted, so an IO thread woken by the count finds
        // something to take. Counted first, it could see a non-zero count over an empty queue and
        // spin until the push.
        const std::scoped_lock lock{queue.m_request};
        queue.req_queue.push_back(std::move(request));
    }
    {
        const std::scoped_lock lock{queue.submit_mutex};
        ++queue.num_requests;
    }
    queue.request_cv.notify_one();
    // True means queued, not written: a write that fails later is not reported to the caller.
    return true;
}

// A blob never stored (the first run's profile, among others) reads as empty without a message.
template <typename T>
void ReadBlobFile(BlobType type, fs::path path, std::vector<T>& out) {
    out.clear();
    const auto bytes = Common::FS::ReadRegularFile(BlobPath(type, std::move(path)), MaxBlobBytes);
    if (!bytes) {
        return;
    }
    // The division drops a trailing partial element: a 10-byte file read as u32 yields two words,
    // and only 8 bytes are copied.
    out.resize(bytes->size() / sizeof(T));
    std::memcpy(out.data(), bytes->data(), out.size() * sizeof(T));
}

// The whole of a regular file within the bound; nothing for anything else or a short read.
std::optional<std::vector<u8>> ReadEntry(const fs::directory_entry& entry) {
    return Common::FS::ReadRegularFile(entry.path(), MaxBlobBytes);
}

void WaitAtExit() {
    DataBase::Instance().WaitForWrites(ExitWriteWait);
}

} // namespace

std::string GetBlobFileExtension(BlobType type) {
    switch (type) {
    case BlobType::ShaderMeta:
        return "meta";
    case BlobType::ShaderBinary:
        return "spv";
    case BlobType::PipelineKey:
        return "key";
    case BlobType::Profile:
        return "bin";
    }
    UNREACHABLE();
}

bool IsBlobEntry(const fs::path& entry, BlobType type) {
    return entry.extension().string().ends_with(GetBlobFileExtension(type));
}

bool IsPlainName(std::string_view name) {
    if (name.empty() || name.size() > MaxPlainNameLength) {
        return false;
    }
    for (const char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::string PlainNameOr(std::string_view name) {
    return IsPlainName(name) ? std::string{name} : std::string{"UNKNOWN"};
}

fs::path GameCacheDirectory() {
    const std::string_view serial = Common::Singleton<Common::ElfInfo>::Instance()->GameSerial();
    static std::atomic<bool> warned{false};
    // The exchange runs only for a bad serial, and only the first caller gets false from it, so
    // the warning appears once even with several threads.
    if (!IsPlainName(serial) && !warned.exchange(true)) {
        LOG_WARNING("Render", "The title id is not a plain name: caches go to \"UNKNOWN\"");
    }
    return Common::FS::GetUserPath(Common::FS::PathType::CacheDir) / PlainNameOr(serial);
}

DataBase& DataBase::Instance() {
    return *Common::Singleton<DataBase>::Instance();
}

void DataBase::Open() {
    if (opened.load(std::memory_order_acquire)) {
        return;
    }
    cache_dir = GameCacheDirectory();
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) {
        LOG_WARNING("Render", "Pipeline cache directory {} cannot be made ({}): nothing is kept",
                    Common::FS::PathToUTF8String(cache_dir), ec.message());
    }
    io_thread = std::jthread{ProcessIO};
    // The static makes the registration happen once per process, even when the store is closed and
    // opened again.
    static const bool registered = std::atexit(WaitAtExit) == 0;
    (void)registered;
    // Set last, with release order: a thread that reads true through IsOpen also sees the finished
    // `cache_dir`.
    opened.store(true, std::memory_order_release);
}

void DataBase::Close() {
    if (!opened.load(std::memory_order_acquire)) {
        return;
    }
    io_thread.request_stop();
    // If the IO thread is already working through the queue, the join lasts until the count
    // reaches zero; only an idle or just woken thread leaves requests behind.
    io_thread.join();
    opened.store(false, std::memory_order_release);
    // What the IO thread did not begin is dropped.
    std::deque<Request> dropped;
    {
        const std::scoped_lock lock{queue.m_request};
        dropped.swap(queue.req_queue);
    }
    {
        const std::scoped_lock lock{queue.submit_mutex};
        // Dropped requests never run and so never lower the count; without this reset
        // WaitForWrites would sit out its whole timeout.
        queue.num_requests = 0;
    }
    queue.done_cv.notify_all();
    LOG_INFO("Render", "Cache dumped");
}

bool DataBase::IsOpen() const {
    return opened.load(std::memory_order_acquire);
}

bool DataBase::Save(BlobType type, std::string_view name, std::vector<u8>&& data) {
    if (!IsOpen() || !IsPlainName(name)) {
        return false;
    }
    return WriteVector(type, cache_dir / name, std::move(data));
}

bool DataBase::Save(BlobType type, std::string_view name, std::vector<u32>&& data) {
    if (!IsOpen() || !IsPlainName(name)) {
        return false;
    }
    return WriteVector(type, cache_dir / name, std::move(data));
}

void DataBase::Load(BlobType type, std::string_view name, std::vector<u8>& out) const {
    if (!IsOpen()) {
        return;
    }
    if (!IsPlainName(name)) {
        out.clear();
        return;
    }
    // This does not look at the queue, so a blob saved a moment ago may still read as its earlier
    // content or as empty.
    LoadVector(type, cache_dir / name, out);
}

void DataBase::Load(BlobType type, std::string_view name, std::vector<u32>& out) const {
    if (!IsOpen()) {
        return;
    }
    if (!IsPlainName(name)) {
        out.clear();
        return;
    }
    LoadVector(type, cache_dir / name, out);
}

u64 DataBase::CountBlobs(BlobType type) const {
    std::error_code ec;
    u64 count = 0;
    // A failed open or step sets `ec` and ends the loop, so an unreadable directory counts as 0
    // and a walk cut short returns what it had counted.
    for (fs::directory_iterator it{cache_dir, ec}, end; !ec && it != end; it.increment(ec)) {
        count += IsBlobEntry(it->path(), type) ? 1 : 0;
    }
    return count;
}

void DataBase::ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& visitor,
                           const std::function<bool()>& stop) const {
    std::error_code ec;
    for (fs::directory_iterator it{cache_dir, ec}, end; !ec && it != end; it.increment(ec)) {
        if (stop && stop()) {
            return;
        }
        if (!IsBlobEntry(it->path(), type)) {
            continue;
        }
        // Entries that cannot be read whole are skipped, so the visitor may be called fewer times
        // than CountBlobs reports.
        if (auto bytes = ReadEntry(*it)) {
            visitor(std::move(*bytes));
        }
    }
}

void DataBase::Clear() {
    if (!IsOpen()) {
        return;
    }
    u64 removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it{cache_dir, ec}, end; !ec && it != end; it.increment(ec)) {
        // A separate error code per entry keeps one file that cannot be removed from ending the
        // walk. Writes still queued are untouched and create their files afterwards.
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec) && fs::remove(it->path(), entry_ec)) {
            ++removed;
        }
    }
    LOG_WARNING("Render", "Pipeline cache cleared ({} files): it is rebuilt for this build",
                removed);
}

bool DataBase::WaitForWrites(std::chrono::milliseconds timeout) const {
    std::unique_lock lock{queue.submit_mutex};
    // The count includes the request being run, so zero means its write attempt has ended too, not
    // merely that the queue is empty.
    return queue.done_cv.wait_for(lock, timeout, [] { return queue.num_requests == 0; });
}

// Unlike Save, this checks neither that the store is open nor that the name is plain; both are up
// to the caller.
bool WriteVector(BlobType type, fs::path&& path, std::vector<u8>&& data) {
    return QueueWrite(type, std::move(path), std::move(data));
}

bool WriteVector(BlobType type, fs::path&& path, std::vector<u32>&& data) {
    return QueueWrite(type, std::move(path), std::move(data));
}

void LoadVector(BlobType type, fs::path path, std::vector<u8>& out) {
    ReadBlobFile(type, std::move(path), out);
}

void LoadVector(BlobType type, fs::path path, std::vector<u32>& out) {
    ReadBlobFile(type, std::move(path), out);
}

void ProcessIO(std::stop_token stop) {
    Common::SetCurrentThreadName("Quillon:PipelineCacheIO");
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock{queue.submit_mutex};
            queue.request_cv.wait(lock, stop, [] { return queue.num_requests != 0; });
        }
        // The wait also returns on a stop, possibly with requests counted; those are left for
        // Close to discard.
        if (stop.stop_requested()) {
            return;
        }
        // Once woken, every request queued until the count reaches zero is written, also those
        // queued meanwhile and also when a stop is requested.
        for (;;) {
            {
                const std::scoped_lock lock{queue.submit_mutex};
                if (queue.num_requests == 0) {
                    break;
                }
            }
            Request request;
            {
                const std::scoped_lock lock{queue.m_request};
                if (queue.req_queue.empty()) {
                    continue;
                }
                request = std::move(queue.req_queue.front());
                queue.req_queue.pop_front();
            }
            // Run with no lock held, so callers can go on queueing during slow disk work.
            request();
            {
                const std::scoped_lock lock{queue.submit_mutex};
                // Lowered only after the request has run; doing it at the pop would let
                // WaitForWrites return while the last file is still being written.
                --queue.num_requests;
            }
            queue.done_cv.notify_all();
        }
    }
}

} // namespace Storage
