/*
 * Keeps compiled graphics pipelines on disk as driver-made binaries and rebuilds pipelines from
 * them. A build asks the driver for the pipeline's key, which names the file; a file that decodes
 * and that the driver accepts gives the pipeline, and otherwise the pipeline is compiled with
 * capture on and its binaries are written for next time. Files repeat the global and pipeline keys
 * and end in a checksum, so a damaged file or one stored under other keys reads as absent.
 * Failures of the cache are counted in process-wide atomics, and the build goes on to a compile.
 */
#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/io_file.h"
#include "common/settings.h"

namespace Vulkan {

// Nanoseconds spent inside pipeline creation calls, failed ones included; CreatePipeline adds to
// it even when the binary cache is off.
std::atomic<u64> g_orvex_pipeline_driver_ns{0};

// One table serves the whole process. It must be filled in before a build arrives with a non-empty
// global key, since the cache calls straight through it.
PipelineBinaryEntryPoints& PipelineBinaryFunctions() {
    static PipelineBinaryEntryPoints functions;
    return functions;
}

namespace PipelineBinaryCache {

namespace {

constexpr u32 Magic = 0x31425047; // "GPB1"
constexpr u32 FormatVersion = 1;
constexpr u64 ChecksumBytes = 8;

// Stores the value in host byte order, which Cursor::Read copies back the same way.
void PutU32(std::vector<u8>& out, u32 value) {
    const u8* bytes = reinterpret_cast<const u8*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(value));
}

void PutU64(std::vector<u8>& out, u64 value) {
    const u8* bytes = reinterpret_cast<const u8*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(value));
}

// Writes a length word, then the bytes, so 32 bytes take 36. Callers bound the size first so that
// it fits the u32.
void PutSized(std::vector<u8>& out, std::span<const u8> bytes) {
    PutU32(out, static_cast<u32>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Reads the payload front to back; every read fails once fewer bytes remain than it needs.
class Cursor {
public:
    explicit Cursor(std::span<const u8> bytes_) : bytes{bytes_} {}

    template <typename T>
    bool Read(T& value) {
        // The position never passes the end, so the subtraction cannot wrap.
        if (bytes.size() - position < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, bytes.data() + position, sizeof(T));
        position += sizeof(T);
        return true;
    }
    // A u32 length from `min` to `max`, then that many bytes.
    bool ReadSized(std::vector<u8>& out, u32 max) {
        u32 size = 0;
        // Zero lengths are refused because Encode never writes them. A failure may leave the
        // cursor past the length word, so the caller must give up on the payload.
        if (!Read(size) || size == 0 || size > max || bytes.size() - position < size) {
            return false;
        }
        out.assign(bytes.begin() + position, bytes.begin() + position + size);
        position += size;
        return true;
    }
    bool AtEnd() const {
        return position == bytes.size();
    }

private:
    std::span<const u8> bytes;
    size_t position = 0;
};

bool ValidData(u64 size) {
    return size >= 1 && size <= MaxFileBytes;
}

} // namespace

bool ValidKey(std::span<const u8> key) {
    return !key.empty() && key.size() <= MaxKeyBytes;
}

// The layout is magic, version, tag, both sized keys, the binary count, a sized key and sized data
// per binary, then the checksum. With keys of 4 and 32 bytes the part before the binaries takes 64
// bytes; one binary with a 32-byte key and 1000 data bytes adds 1040 and the checksum 8, which
// makes 1112. Anything out of bounds gives an empty vector, which Save refuses, so callers can
// pass the result straight on.
std::vector<u8> Encode(std::span<const u8> global_key, std::span<const u8> pipeline_key, u64 tag,
                       std::span<const Binary> binaries) {
    if (!ValidKey(global_key) || !ValidKey(pipeline_key) || binaries.empty() ||
        binaries.size() > MaxBinaries) {
        return {};
    }
    std::vector<u8> image;
    PutU32(image, Magic);
    PutU32(image, FormatVersion);
    PutU64(image, tag);
    PutSized(image, global_key);
    PutSized(image, pipeline_key);
    PutU32(image, static_cast<u32>(binaries.size()));
    for (const Binary& binary : binaries) {
        // The record's two length words and the checksum must still fit.
        if (!ValidKey(binary.key) || !ValidData(binary.data.size()) ||
            image.size() + binary.key.size() + binary.data.size() >= MaxFileBytes - 15) {
            // The two length words take 8 bytes and the checksum another 8, so the sum tested
            // above may reach MaxFileBytes - 16 at most.
            return {};
        }
        PutSized(image, binary.key);
        PutSized(image, binary.data);
    }
    PutU64(image, XXH3_64bits(image.data(), image.size()));
    return image;
}

// Returns the binaries only when the whole image checks out and was stored under these keys and
// this tag. The checksum is tested before parsing, and each length is still bounded while parsing.
std::optional<std::vector<Binary>> Decode(std::span<const u8> image,
                                          std::span<const u8> global_key,
                                          std::span<const u8> pipeline_key, u64 tag) {
    if (image.size() < ChecksumBytes || image.size() > MaxFileBytes || !ValidKey(global_key) ||
        !ValidKey(pipeline_key)) {
        return std::nullopt;
    }
    const std::span<const u8> payload = image.first(image.size() - ChecksumBytes);
    u64 checksum = 0;
    std::memcpy(&checksum, image.data() + payload.size(), sizeof(checksum));
    if (XXH3_64bits(payload.data(), payload.size()) != checksum) {
        return std::nullopt;
    }
    Cursor in{payload};
    u32 magic = 0;
    u32 version = 0;
    u64 stored_tag = 0;
    std::vector<u8> stored_global;
    std::vector<u8> stored_pipeline;
    u32 count = 0;
    if (!in.Read(magic) || magic != Magic || !in.Read(version) || version != FormatVersion ||
        !in.Read(stored_tag) || stored_tag != tag || !in.ReadSized(stored_global, MaxKeyBytes) ||
        !std::ranges::equal(stored_global, global_key) ||
        !in.ReadSized(stored_pipeline, MaxKeyBytes) ||
        !std::ranges::equal(stored_pipeline, pipeline_key) || !in.Read(count) || count == 0 ||
        count > MaxBinaries) {
        return std::nullopt;
    }
    std::vector<Binary> binaries(count);
    for (Binary& binary : binaries) {
        if (!in.ReadSized(binary.key, MaxKeyBytes) || !in.ReadSized(binary.data, MaxFileBytes)) {
            return std::nullopt;
        }
    }
    // Bytes left over between the last record and the checksum make the image invalid.
    if (!in.AtEnd()) {
        return std::nullopt;
    }
    return binaries;
}

// Writes a temporary file beside the target and renames it over the name, so a reader of the path
// finds the old content or the new, not a half-written file. An empty image is refused, which is
// where a failed Encode ends.
bool Save(const std::filesystem::path& path, std::span<const u8> image) {
    static std::atomic<u64> sequence{0};
    if (image.empty() || image.size() > MaxFileBytes) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        return false;
    }
    const u64 clock = static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::filesystem::path temporary = path;
    // The clock and the counter keep concurrent writers apart: ab.bin is first written under a
    // name like ab.bin.123.1.tmp. The .tmp ending also keeps leftovers out of the legacy index,
    // which takes only .bin.
    temporary += fmt::format(".{}.{}.tmp", clock, sequence.fetch_add(1) + 1);
    {
        std::ofstream file{temporary, std::ios::binary | std::ios::trunc};
        file.write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        file.flush();
        // Closing before the test lets errors from the last buffered bytes show in the stream
        // state, and the rename then moves a finished file.
        file.close();
        if (!file) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

std::optional<std::vector<Binary>> Load(const std::filesystem::path& path,
                                        std::span<const u8> global_key,
                                        std::span<const u8> pipeline_key, u64 tag) {
    // A FIFO planted at the name is refused, never waited on.
    const auto image = Common::FS::ReadRegularFile(path, MaxFileBytes);
    if (!image || image->empty()) {
        return std::nullopt;
    }
    return Decode(*image, global_key, pipeline_key, tag);
}

// Accepts 16 hexadecimal digits, an underscore and at least one more character, hence the 18:
// 00000000000000ff_ab12.bin gives tag 255 and key name ab12. Names made by HexName hold no
// underscore, so current files are never taken for legacy ones.
std::optional<LegacyName> ParseLegacyName(const std::filesystem::path& entry) {
    if (entry.extension() != ".bin") {
        return std::nullopt;
    }
    const std::string stem = entry.stem().string();
    if (stem.size() < 18 || stem[16] != '_') {
        return std::nullopt;
    }
    u64 tag = 0;
    const auto [end, error] = std::from_chars(stem.data(), stem.data() + 16, tag, 16);
    if (error != std::errc{} || end != stem.data() + 16) {
        return std::nullopt;
    }
    return LegacyName{tag, stem.substr(17)};
}

} // namespace PipelineBinaryCache

namespace {

// Process-wide statistics; atomic additions only.
std::atomic<u64> binary_hits{0};
std::atomic<u64> binary_misses{0};
// Counts stored binaries that decoded but from which Restore made no pipeline; the same build then
// counts as a miss as well.
std::atomic<u64> binary_rejected{0};
std::atomic<u64> binary_saved{0};
// May rise more than once in a build, for instance when both storing the binaries and releasing
// the captured data fail.
std::atomic<u64> binary_errors{0};
std::atomic<u64> binary_restore_ns{0};
std::atomic<u64> binary_restore_calls{0};
std::atomic<u64> binary_compile_ns{0};
std::atomic<u64> binary_compile_calls{0};
std::atomic<u64> binary_key_ns{0};
std::atomic<u64> binary_load_ns{0};
std::atomic<u64> binary_handles_ns{0};

using Clock = std::chrono::steady_clock;

void Add(std::atomic<u64>& counter, u64 value = 1) {
    counter.fetch_add(value, std::memory_order_relaxed);
}

u64 NanosecondsSince(Clock::time_point start) {
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// An out-of-range size gives an empty vector, which callers treat as a failed key; the check also
// keeps the copy inside the fixed array.
std::vector<u8> KeyBytes(const vk::PipelineBinaryKeyKHR& key) {
    if (key.keySize < 1 || key.keySize > vk::MaxPipelineBinaryKeySizeKHR) {
        return {};
    }
    return {key.key, key.key + key.keySize};
}

// Gives two lower-case digits per byte, so {0x0a, 0xff} becomes 0aff. Files, legacy ones included,
// are found by this exact text, so changing its form would orphan them.
std::string HexName(std::span<const u8> key) {
    std::string name;
    for (const u8 byte : key) {
        name += fmt::format("{:02x}", byte);
    }
    return name;
}

// One pipeline creation call, timed into the driver total and, when given, into `time` and
// `calls`.
vk::ResultValue<vk::UniquePipeline> CreatePipeline(vk::Device device, vk::PipelineCache cache,
                                                   const vk::GraphicsPipelineCreateInfo& info,
                                                   std::atomic<u64>* time = nullptr,
                                                   std::atomic<u64>* calls = nullptr) {
    const auto start = Clock::now();
    auto created = device.createGraphicsPipelineUnique(cache, info);
    const u64 elapsed = NanosecondsSince(start);
    Add(g_orvex_pipeline_driver_ns, elapsed);
    if (time != nullptr) {
        Add(*time, elapsed);
        Add(*calls);
    }
    return created;
}

// The binary handles a call holds, destroyed on every way out.
class BinaryHandles {
public:
    BinaryHandles(vk::Device device_, const PipelineBinaryEntryPoints& functions_)
        : device{device_}, functions{functions_} {}
    ~BinaryHandles() {
        Destroy();
    }
    BinaryHandles(const BinaryHandles&) = delete;
    BinaryHandles& operator=(const BinaryHandles&) = delete;

    void Destroy() {
        for (const vk::PipelineBinaryKHR handle : handles) {
            // Slots are zeroed before the driver fills them, so after a failed creation the ones
            // left empty are skipped.
            if (handle != 0) {
                functions.destroy_binary(device, handle, nullptr);
            }
        }
        handles.clear();
    }

    std::vector<vk::PipelineBinaryKHR> handles;

private:
    vk::Device device;
    const PipelineBinaryEntryPoints& functions;
};

std::mutex legacy_mutex;
// Per directory: legacy files by the hexadecimal pipeline key of their name, with their tag.
std::map<std::filesystem::path,
         std::unordered_multimap<std::string, std::pair<std::filesystem::path, u64>>>
    legacy_indexes;

// Legacy files of the pipeline in `dir`, tried in index order; the first that decodes is written
// again under `current` with tag 0 (the legacy file stays).
std::optional<std::vector<PipelineBinaryCache::Binary>> LoadLegacyBinary(
    const std::filesystem::path& dir, const std::string& key_name,
    std::span<const u8> global_key, std::span<const u8> pipeline_key,
    const std::filesystem::path& current) {
    std::vector<std::pair<std::filesystem::path, u64>> candidates;
    {
        // The lock covers building the index and copying the matches; the files are read after it
        // is released, so slow reads do not hold up other threads.
        const std::scoped_lock lock{legacy_mutex};
        auto [index, inserted] = legacy_indexes.try_emplace(dir);
        // A directory is listed once per process. Legacy files that appear later are not seen, and
        // after a listing error the index keeps whatever was found before it.
        if (inserted) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it{dir, ec}, end; !ec && it != end;
                 it.increment(ec)) {
                if (auto legacy = PipelineBinaryCache::ParseLegacyName(it->path().filename())) {
                    index->second.emplace(std::move(legacy->key_name),
                                          std::pair{it->path(), legacy->tag});
                }
            }
        }
        const auto [first, last] = index->second.equal_range(key_name);
        for (auto it = first; it != last; ++it) {
            candidates.push_back(it->second);
        }
    }
    for (const auto& [path, tag] : candidates) {
        auto binaries = PipelineBinaryCache::Load(path, global_key, pipeline_key, tag);
        if (binaries) {
            // The result of the save is ignored: the binaries are usable either way, and a failed
            // rewrite only means that the legacy file is tried again next time.
            PipelineBinaryCache::Save(
                current, PipelineBinaryCache::Encode(global_key, pipeline_key, 0, *binaries));
            return binaries;
        }
    }
    return std::nullopt;
}
// Reads a captured pipeline's binaries; nothing when any of them cannot be taken whole.
std::optional<std::vector<PipelineBinaryCache::Binary>> GatherBinaries(
    vk::Device device, const PipelineBinaryEntryPoints& functions, vk::Pipeline pipeline,
    BinaryHandles& held) {
    vk::PipelineBinaryCreateInfoKHR from_pipeline{};
    from_pipeline.pipeline = static_cast<VkPipeline>(pipeline);
    vk::PipelineBinaryHandlesInfoKHR handles{};
    // The first call, with no array, only asks for the count; the second fills an array of that
    // size. The pipeline must have been created with capture on and its captured data not yet
    // released.
    if (functions.create_binaries(device, &from_pipeline, nullptr, &handles) != VK_SUCCESS ||
        handles.pipelineBinaryCount < 1 ||
        handles.pipelineBinaryCount > PipelineBinaryCache::MaxBinaries) {
        return std::nullopt;
    }
    // Handles go straight into the caller's holder, so every return below leaves them to it to
    // destroy.
    held.handles.assign(handles.pipelineBinaryCount, 0);
    handles.pPipelineBinaries = held.handles.data();
    if (functions.create_binaries(device, &from_pipeline, nullptr, &handles) != VK_SUCCESS) {
        return std::nullopt;
    }
    std::vector<PipelineBinaryCache::Binary> binaries;
    u64 total = 0;
    for (const vk::PipelineBinaryKHR handle : held.handles) {
        vk::PipelineBinaryDataInfoKHR info{};
        info.pipelineBinary = handle;
        vk::PipelineBinaryKeyKHR key{};
        size_t size = 0;
        // Without a buffer the driver reports just the key and the size. The running total and the
        // size are each at most MaxFileBytes when added, so the sum cannot wrap.
        if (functions.get_data(device, &info, &key, &size, nullptr) != VK_SUCCESS || size < 1 ||
            size > PipelineBinaryCache::MaxFileBytes ||
            total + size > PipelineBinaryCache::MaxFileBytes || KeyBytes(key).empty()) {
            return std::nullopt;
        }
        std::vector<u8> data(size, 0);
        size_t read = size;
        if (functions.get_data(device, &info, &key, &read, data.data()) != VK_SUCCESS ||
            read > size) {
            return std::nullopt;
        }
        // The second call may write fewer bytes than announced; only those are kept.
        data.resize(read);
        total += size;
        binaries.push_back({KeyBytes(key), std::move(data)});
    }
    return binaries;
}

// Creates the pipeline from stored binaries: handles for them, then the pipeline from the handles
// without a pipeline cache. Nothing when the driver refuses either.
std::optional<vk::ResultValue<vk::UniquePipeline>> Restore(
    vk::Device device, const PipelineBinaryEntryPoints& functions,
    const vk::GraphicsPipelineCreateInfo& create_info,
    vk::PipelineCreateFlags2CreateInfoKHR& flags2,
    const std::vector<PipelineBinaryCache::Binary>& binaries, BinaryHandles& held) {
    const u32 count = static_cast<u32>(binaries.size());
    std::vector<vk::PipelineBinaryKeyKHR> keys(count);
    std::vector<vk::PipelineBinaryDataKHR> data(count);
    for (u32 i = 0; i < count; ++i) {
        keys[i].keySize = static_cast<u32>(binaries[i].key.size());
        std::memcpy(keys[i].key, binaries[i].key.data(), binaries[i].key.size());
        data[i].dataSize = binaries[i].data.size();
        data[i].pData = const_cast<u8*>(binaries[i].data.data());
    }
    const vk::PipelineBinaryKeysAndDataKHR keys_and_data{count, keys.data(), data.data()};
    vk::PipelineBinaryCreateInfoKHR from_data{};
    from_data.pKeysAndDataInfo = &keys_and_data;
    held.handles.assign(count, 0);
    vk::PipelineBinaryHandlesInfoKHR handles{};
    handles.pipelineBinaryCount = count;
    handles.pPipelineBinaries = held.handles.data();
    const auto start = Clock::now();
    const VkResult made = functions.create_binaries(device, &from_data, nullptr, &handles);
    Add(binary_handles_ns, NanosecondsSince(start));
    if (made != VK_SUCCESS) {
        return std::nullopt;
    }
    // This structure is shared with the capture chain and still holds the capture bit; creation
    // from binaries takes the caller's flags alone.
    flags2.flags = static_cast<VkPipelineCreateFlags>(create_info.flags);
    vk::PipelineBinaryInfoKHR binary_info{};
    binary_info.pNext = &flags2;
    binary_info.binaryCount = count;
    binary_info.pPipelineBinaries = held.handles.data();
    vk::GraphicsPipelineCreateInfo restore_info = create_info;
    // The chain runs from the binary info to flags2 and on to the caller's own pNext structures,
    // which flags2 was linked to beforehand.
    restore_info.pNext = &binary_info;
    auto created =
        CreatePipeline(device, {}, restore_info, &binary_restore_ns, &binary_restore_calls);
    if (created.result != vk::Result::eSuccess) {
        return std::nullopt;
    }
    return created;
}

// Compiles with capture on and stores the captured binaries under `file`; a failed capture compile
// falls back to the plain compile. The captured data is released on every path after a capture.
vk::ResultValue<vk::UniquePipeline> CaptureCompile(
    vk::Device device, const PipelineBinaryEntryPoints& functions, vk::PipelineCache pipeline_cache,
    const vk::GraphicsPipelineCreateInfo& create_info,
    const vk::GraphicsPipelineCreateInfo& capture_info,
    vk::PipelineCreateFlags2CreateInfoKHR& flags2, std::span<const u8> global,
    std::span<const u8> key, const std::filesystem::path& file, BinaryHandles& held) {
    Add(binary_misses);
    // Restore may have run first and dropped the capture bit from this shared structure, which
    // capture_info points to, so it is set again here.
    flags2.flags = static_cast<VkPipelineCreateFlags>(create_info.flags) |
                   vk::PipelineCreate2CaptureDataBitKHR;
    auto created =
        CreatePipeline(device, {}, capture_info, &binary_compile_ns, &binary_compile_calls);
    if (created.result != vk::Result::eSuccess) {
        Add(binary_errors);
        created.value.reset();
        // Uses the caller's create info and pipeline cache, without the capture chain. Nothing is
        // stored, so the next build of this pipeline tries to capture again.
        return CreatePipeline(device, pipeline_cache, create_info, &binary_compile_ns,
                              &binary_compile_calls);
    }
    try {
        if (const auto binaries = GatherBinaries(device, functions, *created.value, held)) {
            const bool saved = PipelineBinaryCache::Save(
                file, PipelineBinaryCache::Encode(global, key, 0, *binaries));
            Add(saved ? binary_saved : binary_errors);
        } else {
            Add(binary_errors);
        }
    } catch (...) {
        // The compiled pipeline is already in hand, so a failure to store it is only counted;
        // swallowing the exception also lets the release below run.
        Add(binary_errors);
    }
    vk::ReleaseCapturedPipelineDataInfoKHR release{};
    release.pipeline = static_cast<VkPipeline>(*created.value);
    if (functions.release_captured(device, &release, nullptr) != VK_SUCCESS) {
        Add(binary_errors);
    }
    return created;
}

// Prints the statistics line when a call's exit makes hits plus misses a multiple of 256.
class PeriodicReport {
public:
    PeriodicReport() = default;
    ~PeriodicReport() {
        // Runs after the build has added its hit or miss: 200 hits and 56 misses print a line, 257
        // builds do not.
        const u64 builds = binary_hits.load() + binary_misses.load();
        if (builds != 0 && builds % 256 == 0) {
            ReportPipelineBinaryCache();
        }
    }
    PeriodicReport(const PeriodicReport&) = delete;
    PeriodicReport& operator=(const PeriodicReport&) = delete;
};

} // namespace

// Returns a pipeline made from stored binaries if possible, else a compiled one; a result other
// than success comes from a compile. With an empty global key or the cache setting off it is a
// plain compile that touches none of the cache statistics. Otherwise a call that returns has added
// exactly one hit or one miss, which the periodic report relies on.
vk::ResultValue<vk::UniquePipeline> CreateCachedGraphicsPipeline(
    vk::Device device, vk::PipelineCache pipeline_cache,
    const vk::GraphicsPipelineCreateInfo& create_info, const GraphicsPipelineKey&,
    const vk::PipelineBinaryKeyKHR& global_key, const std::filesystem::path& cache_dir) {
    if (global_key.keySize == 0 || !EmulatorSettingsImpl::IsPipelineCacheEnabled()) {
        return CreatePipeline(device, pipeline_cache, create_info);
    }
    const PipelineBinaryEntryPoints& functions = PipelineBinaryFunctions();
    // Every exit from here on, an exception's included, may print the periodic report.
    const PeriodicReport report;
    const std::vector<u8> global = KeyBytes(global_key);

    const VkPipelineCreateFlags plain_flags = static_cast<VkPipelineCreateFlags>(create_info.flags);
    vk::PipelineCreateFlags2CreateInfoKHR flags2{};
    flags2.pNext = create_info.pNext;
    flags2.flags = plain_flags | vk::PipelineCreate2CaptureDataBitKHR;
    vk::GraphicsPipelineCreateInfo capture_info = create_info;
    // The key is requested with the same chain that a capture compile uses; flags2 must therefore
    // outlive both uses.
    capture_info.pNext = &flags2;

    vk::PipelineCreateInfoKHR key_request{};
    key_request.pNext = &capture_info;
    vk::PipelineBinaryKeyKHR pipeline_key{};
    const auto key_start = Clock::now();
    const VkResult key_result = functions.get_key(device, &key_request, &pipeline_key);
    Add(binary_key_ns, NanosecondsSince(key_start));
    const std::vector<u8> key = KeyBytes(pipeline_key);
    if (key_result != VK_SUCCESS || !PipelineBinaryCache::ValidKey(global) ||
        !PipelineBinaryCache::ValidKey(key)) {
        Add(binary_errors);
        // Counted as a miss too, so that hits plus misses still equals the number of builds.
        Add(binary_misses);
        return CreatePipeline(device, pipeline_cache, create_info, &binary_compile_ns,
                              &binary_compile_calls);
    }
    const std::string key_name = HexName(key);
    const std::filesystem::path file = cache_dir / (key_name + ".bin");

    BinaryHandles held{device, functions};
    try {
        const auto load_start = Clock::now();
        // Current files carry tag 0, including those rewritten from legacy ones.
        auto binaries = PipelineBinaryCache::Load(file, global, key, 0);
        if (!binaries) {
            binaries = LoadLegacyBinary(cache_dir, key_name, global, key, file);
        }
        Add(binary_load_ns, NanosecondsSince(load_start));
        if (binaries) {
            if (auto restored = Restore(device, functions, create_info, flags2, *binaries, held)) {
                Add(binary_hits);
                return std::move(*restored);
            }
            Add(binary_rejected);
            // CaptureCompile reuses this holder and overwrites its vector, so handles left in it
            // would be lost without being destroyed.
            held.Destroy();
        }
    } catch (...) {
        // An exception while loading or restoring costs only the stored copy: the build goes on to
        // compile.
        Add(binary_errors);
        held.Destroy();
    }
    return CaptureCompile(device, functions, pipeline_cache, create_info, capture_info, flags2,
                          global, key, file, held);
}

PipelineBinaryStats GetPipelineBinaryStats() {
    // Each counter is read on its own, so while other threads build, the numbers may belong to
    // slightly different moments.
    return {binary_hits.load(), binary_misses.load(), binary_rejected.load(), binary_saved.load(),
            binary_errors.load()};
}

PipelineBinaryTimes GetPipelineBinaryTimes() {
    return {binary_key_ns.load(), binary_load_ns.load(), binary_handles_ns.load(),
            binary_restore_ns.load(), binary_compile_ns.load()};
}

void ReportPipelineBinaryCache() {
    const auto average_ms = [](const std::atomic<u64>& ns, const std::atomic<u64>& calls) {
        // The divisor is at least 1, so no calls print 0.000; 6,000,000 ns over 4 calls give 1.5
        // ms.
        return static_cast<double>(ns.load()) / 1'000'000.0 /
               static_cast<double>(std::max<u64>(calls.load(), 1));
    };
    std::printf("Pipeline binary cache: %llu hits, %llu compiled, %llu rejected, %llu saved, %llu "
                "cache errors (restore %.3f ms, compile %.3f ms each)\n",
                static_cast<unsigned long long>(binary_hits.load()),
                static_cast<unsigned long long>(binary_misses.load()),
                static_cast<unsigned long long>(binary_rejected.load()),
                static_cast<unsigned long long>(binary_saved.load()),
                static_cast<unsigned long long>(binary_errors.load()),
                average_ms(binary_restore_ns, binary_restore_calls),
                average_ms(binary_compile_ns, binary_compile_calls));
    std::fflush(stdout);
}

} // namespace Vulkan
