/*
 * Collects render passes and compute runs into one list, `entries`, and writes it out as text once
 * the frame is over. OnFlip moves `state` from Idle to Armed; BeginPass moves it on to Capturing
 * and, after writing the file, back to Idle. Bindings are reported before the call that uses them,
 * so they wait in the pending lists until Draw or Dispatch moves them into the newest entry.
 * Besides `state`, the flip side and the recording side share the display buffer registry, the
 * request flag, the last flipped address and the result text, each behind an atomic or a mutex.
 */
#include "video_core/renderer_vulkan/vk_frame_capture.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {

namespace {

// Display buffers as the video-out driver registers them: written by its thread, read by the
// thread that records draws at every draw into a colour target. The first few are copied where
// reads find them without a lock; every one, those included, is kept under the mutex. Entries are
// only ever added; an address registered again is not added twice.
constexpr u32 LOCK_FREE_DISPLAY_BUFFERS = 16;
// A slot is filled before `display_count` grows past it, so a reader that loads the count with
// acquire order finds a valid address in each slot below it. Filled slots are not written again.
std::array<std::atomic<u64>, LOCK_FREE_DISPLAY_BUFFERS> display_list{};
std::atomic<u32> display_count{0};
std::vector<u64> display_buffers;
std::mutex display_mutex;

// What one entry keeps, bounded so that a capture of a heavy frame stays readable.
constexpr size_t MAX_SHADERS = 8;
constexpr size_t MAX_IMAGES = 32;
// Twice the entry limit, because duplicates are dropped only when an entry takes the list: 64
// reports may shrink to a few distinct images.
constexpr size_t MAX_PENDING_IMAGES = 64;
// Calls per entry whose binding lines are kept. The count is raised before the test, so calls 1 to
// 4 keep their lines and the fifth does not.
constexpr size_t MAX_LINE_CALLS = 4;
// Gives at most 1024 floats per buffer, printed as 128 rows of eight.
constexpr u64 MAX_BUFFER_BYTES = 4096;

// One image as the file describes it; address 0 stands for no image.
struct Target {
    u64 address = 0;
    // A vk::Format value kept as a plain integer; Describe casts it back to print its name.
    u32 format = 0;
    u32 width = 0;
    u32 height = 0;

    // Compares all fields, so the same address bound with another format or size is a different
    // target and opens a new pass entry.
    bool operator==(const Target&) const = default;
};

struct ImageUse {
    Target target;
    bool writes = false;

    // An image that one pass both samples and writes differs in `writes` and so gets two lines.
    bool operator==(const ImageUse&) const = default;
};

// One render pass, or one run of dispatches of one compute shader.
struct Entry {
    enum Kind : u8 { Pass = 0, Compute = 1 };

    Kind kind = Pass;
    std::vector<Target> colors;
    Target depth;
    u32 count = 0;
    u64 indices = 0;
    // A compute run holds exactly one hash here, put in when the entry is created; Dispatch relies
    // on that when it reads front().
    std::vector<u64> shaders;
    std::vector<ImageUse> images;
    std::string name;
    std::string note;
    std::vector<std::string> lines;
};

// The running capture: touched only by the thread that records draws.
std::vector<Entry> entries;
std::vector<ImageUse> pending_sampled;
std::vector<std::string> pending_buffers;
bool pass_open = false;
// Not reset between captures, so two that finish within the same second still get different file
// names.
u32 sequence = 0;

// Set by Request and consumed by the exchange in OnFlip. A request made during a capture stays set
// until a flip finds `state` Idle again.
std::atomic<bool> requested{false};
std::atomic<u64> last_presented{0};
std::mutex result_mutex;
std::string result;

// No image gives the all-zero Target, so an empty colour slot keeps its place in the list and the
// slots after it keep their numbers.
Target TargetOf(const VideoCore::ImageInfo* info) {
    if (info == nullptr) {
        return {};
    }
    return {info->guest_address, static_cast<u32>(info->pixel_format), info->size.width,
            info->size.height};
}

std::string Describe(const Target& target) {
    if (target.address == 0) {
        return "-";
    }
    return fmt::format("{:#x} {} {}x{}", target.address,
                       vk::to_string(static_cast<vk::Format>(target.format)), target.width,
                       target.height);
}

// Prints before taking the lock, so a LastResult caller does not wait for console output, and
// moves the text only once it has been printed.
void SetResult(std::string text) {
    std::printf("Frame capture: %s\n", text.c_str());
    std::fflush(stdout);
    std::scoped_lock lock{result_mutex};
    result = std::move(text);
}

void ClearPending() {
    pending_sampled.clear();
    pending_buffers.clear();
}

// Keeps hashes in order of first use; from the ninth distinct one on they are dropped without a
// mark in the file.
void AddShader(Entry& entry, u64 hash) {
    if (entry.shaders.size() < MAX_SHADERS &&
        std::find(entry.shaders.begin(), entry.shaders.end(), hash) == entry.shaders.end()) {
        entry.shaders.push_back(hash);
    }
}

// The bindings reported since the last draw or dispatch go to the one that follows them.
void TakePending(Entry& entry) {
    for (const ImageUse& use : pending_sampled) {
        if (entry.images.size() < MAX_IMAGES &&
            std::find(entry.images.begin(), entry.images.end(), use) == entry.images.end()) {
            entry.images.push_back(use);
        }
    }
    pending_sampled.clear();
    if (entry.count <= MAX_LINE_CALLS) {
        entry.lines.insert(entry.lines.end(), std::make_move_iterator(pending_buffers.begin()),
                           std::make_move_iterator(pending_buffers.end()));
    }
    // Cleared even when the lines were not kept; otherwise they would turn up under a later call.
    pending_buffers.clear();
}

// The trigger file's path, read at the first flip; none when ORVEX_CAPTURE_TRIGGER is unset.
const std::optional<std::string>& TriggerPath() {
    static const std::optional<std::string> path = []() -> std::optional<std::string> {
        const char* value = std::getenv("ORVEX_CAPTURE_TRIGGER");
        return value != nullptr ? std::optional<std::string>{value} : std::nullopt;
    }();
    return path;
}

// Whether anything exists at the trigger path, which is then deleted. A path whose state cannot
// be told counts as absent; a file that cannot be deleted arms again at the next idle flip.
bool TakeTrigger() {
    const std::optional<std::string>& path = TriggerPath();
    if (!path) {
        return false;
    }
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as a trigger too, and it is
    // the link itself that gets removed.
    const std::filesystem::file_status status = std::filesystem::symlink_status(*path, error);
    if (error || !std::filesystem::exists(status)) {
        return false;
    }
    std::filesystem::remove(*path, error);
    return true;
}

// The environment is read at each capture, unlike the trigger path, which is read once.
std::filesystem::path CaptureDirectory() {
    const char* dir = std::getenv("ORVEX_CAPTURE_DIR");
    if (dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    const char* user = std::getenv("ORVEX_GPU_USER_DIR");
    return std::filesystem::path{user != nullptr && user[0] != '\0' ? user : "user"} / "captures";
}

void WriteEntry(std::FILE* file, u32 number, const Entry& entry) {
    if (entry.kind == Entry::Compute) {
        std::fprintf(file, "\n#%u COMPUTE dispatches %u, cs", number, entry.count);
    } else {
        std::fprintf(file, "\n#%u PASS draws %u (indices %" PRIu64 "), vs/ps", number, entry.count,
                     entry.indices);
    }
    for (const u64 hash : entry.shaders) {
        std::fprintf(file, " %016" PRIx64, hash);
    }
    std::fputc('\n', file);
    for (size_t slot = 0; slot < entry.colors.size(); ++slot) {
        std::fprintf(file, "  color%zu %s\n", slot, Describe(entry.colors[slot]).c_str());
    }
    if (entry.kind == Entry::Pass) {
        std::fprintf(file, "  depth  %s\n", Describe(entry.depth).c_str());
    }
    if (!entry.name.empty()) {
        std::fprintf(file, "  %s\n", entry.name.c_str());
    }
    for (const ImageUse& use : entry.images) {
        std::fprintf(file, "  %s %s\n", use.writes ? "writes " : "samples",
                     Describe(use.target).c_str());
    }
    if (!entry.note.empty()) {
        std::fprintf(file, "  note: %s\n", entry.note.c_str());
    }
    for (const std::string& line : entry.lines) {
        std::fprintf(file, "%s\n", line.c_str());
    }
}

// The file of the finished capture. It counts as written only when every write and the close
// succeeded; otherwise no partial file is left behind.
void Write(u64 presented) {
    const std::filesystem::path dir = CaptureDirectory();
    std::error_code ignored;
    // An existing directory is no error. If creation really fails, fopen below fails as well and
    // reports it.
    std::filesystem::create_directories(dir, ignored);
    char time_text[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills a local struct, where localtime would return a static one that other threads may
    // overwrite.
    localtime_r(&now, &local);
    std::strftime(time_text, sizeof(time_text), "%Y%m%d-%H%M%S", &local);
    ++sequence;
    const std::string path = (dir / fmt::format("frame_{}_{}.txt", time_text, sequence)).string();

    bool written = false;
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
        std::fprintf(file, "presented buffer %#llx\n", static_cast<unsigned long long>(presented));
        for (size_t i = 0; i < entries.size(); ++i) {
            WriteEntry(file, static_cast<u32>(i), entries[i]);
        }
        // The single fprintf calls go unchecked because the stream's error flag stays set after a
        // failure. It must be read before fclose, which ends the stream and reports what fails
        // only in the last flush.
        const bool failed = std::ferror(file) != 0;
        written = std::fclose(file) == 0 && !failed;
        if (!written) {
            std::filesystem::remove(path, ignored);
        }
    }
    if (!written) {
        std::printf("Frame capture: cannot write %s\n", path.c_str());
        SetResult("Capture failed: cannot write " + path);
        return;
    }
    std::printf("Frame capture: %zu passes written to %s\n", entries.size(), path.c_str());
    SetResult(fmt::format("Frame captured ({} passes): {}", entries.size(), path));
}

} // namespace

std::string PassCensus::Format(const State& state) {
    static constexpr std::array<const char*, 4> SAMPLE_MODES{"equal", "mixed-amd", "mixed-nv",
                                                             "forced-equal"};
    static constexpr std::array<const char*, 3> DEPTH_CLEARS{"none", "register", "htile"};
    const auto digit = [](u8 value) { return static_cast<char>('0' + value); };
    // A value beyond its table prints as "?" instead of reading past the end: a `depth_clear` of 3
    // does so, as that table has three names.
    const auto name = [](const auto& names, u8 value) {
        return value < names.size() ? names[value] : "?";
    };
    std::string samples;
    for (const u8 count : state.color_samples) {
        samples += samples.empty() ? "" : ",";
        samples += std::to_string(count);
    }
    std::string text = fmt::format(
        "state samples c{} d{} r{} {} shading {} | stencil t{} w{} c{} | zclear {} | ds {} | fb {} "
        "| area {}x{}",
        samples.empty() ? "0" : samples, state.depth_samples, state.raster_samples,
        name(SAMPLE_MODES, state.sample_mode), digit(state.sample_shading),
        digit(state.stencil_test), digit(state.stencil_write), digit(state.stencil_clear),
        name(DEPTH_CLEARS, state.depth_clear),
        state.depth_layout.empty() ? "-" : state.depth_layout, digit(state.feedback_loop),
        state.area_width, state.area_height);
    // A depth width of 0 means there is no depth size to compare. With an area of 1920x1080 and a
    // 1920x1088 depth image, the line ends in " (depth 1920x1088)".
    if (state.depth_width != 0 &&
        (state.depth_width != state.area_width || state.depth_height != state.area_height)) {
        text += fmt::format(" (depth {}x{})", state.depth_width, state.depth_height);
    }
    return text;
}

// ---- Requests and flips ----

void FrameCapture::OnFlip(u64 address) {
    last_presented.store(address, std::memory_order_relaxed);
    TriggerPath();
    if (state.load(std::memory_order_acquire) != Idle) {
        return;
    }
    // A pending request goes first and leaves the trigger file for a later flip.
    if (requested.exchange(false, std::memory_order_acq_rel) || TakeTrigger()) {
        // Armed records nothing yet: passes before the next display pass are skipped, so the
        // capture starts at a frame boundary.
        state.store(Armed, std::memory_order_release);
        std::printf("Frame capture: armed\n");
        std::fflush(stdout);
    }
}

void FrameCapture::Request() {
    // The text is set before the flag; in the other order a fast capture could store its result
    // first and have it overwritten by this message.
    SetResult("Capturing the next frame...");
    requested.store(true, std::memory_order_release);
}

std::string FrameCapture::LastResult() {
    std::scoped_lock lock{result_mutex};
    return result;
}

// ---- Display buffers ----

void FrameCapture::AddDisplayBuffer(u64 address) {
    std::scoped_lock lock{display_mutex};
    if (address == 0 ||
        std::find(display_buffers.begin(), display_buffers.end(), address) != display_buffers.end()) {
        return;
    }
    display_buffers.push_back(address);
    // Relaxed is enough here, as the count changes only under the mutex held by this function.
    const u32 count = display_count.load(std::memory_order_relaxed);
    if (count < LOCK_FREE_DISPLAY_BUFFERS) {
        display_list[count].store(address, std::memory_order_relaxed);
        display_count.store(count + 1, std::memory_order_release);
    }
}

bool FrameCapture::IsDisplayBuffer(u64 address) {
    const u32 count = display_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < count; ++i) {
        if (display_list[i].load(std::memory_order_relaxed) == address) {
            return true;
        }
    }
    // Fewer than 16 entries means the lock-free list is complete and the answer is final. At 16
    // there may be more, known only to the vector behind the mutex.
    if (count < LOCK_FREE_DISPLAY_BUFFERS) {
        return false;
    }
    std::scoped_lock lock{display_mutex};
    return std::find(display_buffers.begin(), display_buffers.end(), address) != display_buffers.end();
}

// ---- Recording hooks ----

void FrameCapture::BeginPass(const VideoCore::ImageInfo* const* colors, u32 num_colors,
                             const VideoCore::ImageInfo* depth, std::string_view name) {
    std::vector<Target> targets(num_colors);
    for (u32 slot = 0; slot < num_colors; ++slot) {
        targets[slot] = TargetOf(colors[slot]);
    }
    // Depth is left out of this comparison on purpose of the test below: a display pass that only
    // changes its depth image gets a new entry but does not count as the start of another frame.
    bool same_colors = pass_open && !entries.empty() && entries.back().kind == Entry::Pass &&
                       entries.back().colors == targets;
    const bool display_pass = !same_colors && num_colors == 1 && targets[0].address != 0 &&
                              IsDisplayBuffer(targets[0].address);
    if (display_pass && state.load(std::memory_order_relaxed) == Capturing) {
        // The next frame's first pass ends the captured one and is not part of it.
        Write(last_presented.load(std::memory_order_relaxed));
        entries.clear();
        ClearPending();
        state.store(Idle, std::memory_order_release);
        return;
    }
    if (display_pass) {
        entries.clear();
        ClearPending();
        pass_open = false;
        same_colors = false;
        state.store(Capturing, std::memory_order_release);
    }
    if (state.load(std::memory_order_relaxed) != Capturing) {
        // While Armed, bindings would pile up from passes that are not recorded, so they are
        // dropped here.
        ClearPending();
        return;
    }
    const Target depth_target = TargetOf(depth);
    // Rendering resumed on the same targets continues the entry, and its draws add to the same
    // totals.
    if (same_colors && entries.back().depth == depth_target) {
        return;
    }
    Entry& entry = entries.emplace_back();
    entry.kind = Entry::Pass;
    entry.colors = std::move(targets);
    entry.depth = depth_target;
    entry.name = name;
    pass_open = true;
}

void FrameCapture::Draw(u64 vs_hash, u64 ps_hash, u32 index_count, u32 instance_count) {
    if (state.load(std::memory_order_relaxed) != Capturing || entries.empty() ||
        entries.back().kind != Entry::Pass) {
        return;
    }
    Entry& entry = entries.back();
    entry.count += 1;
    // An instance count of 0 is counted as 1: 36 indices give 36 with 0 or 1 instances and 108
    // with 3. Widening first keeps the product from wrapping at 32 bits.
    entry.indices += u64{index_count} * std::max(instance_count, 1u);
    AddShader(entry, vs_hash);
    AddShader(entry, ps_hash);
    TakePending(entry);
}

void FrameCapture::Dispatch(u64 cs_hash, u32 groups_x, u32 groups_y, u32 groups_z) {
    if (state.load(std::memory_order_relaxed) != Capturing) {
        ClearPending();
        return;
    }
    // Consecutive dispatches of one shader share an entry, whose note keeps the group counts of
    // the first one only.
    if (!entries.empty() && entries.back().kind == Entry::Compute &&
        entries.back().shaders.front() == cs_hash) {
        entries.back().count += 1;
    } else {
        Entry& entry = entries.emplace_back();
        entry.kind = Entry::Compute;
        entry.count = 1;
        entry.shaders = {cs_hash};
        entry.note = fmt::format("groups {}x{}x{}", groups_x, groups_y, groups_z);
    }
    TakePending(entries.back());
    pass_open = false;
}

void FrameCapture::Buffer(u64 stage_hash, u32 slot, u64 address, const void* data, u64 size) {
    if (data == nullptr) {
        return;
    }
    u64 readable = std::min(size, MAX_BUFFER_BYTES);
    // Guest memory read in place: only as far as it is mapped from the address on.
    if (reinterpret_cast<u64>(data) == address) {
        // Without a registered function nothing is read, but the heading line with address and
        // size is still stored.
        const MappedBytes mapped = mapped_bytes.load(std::memory_order_acquire);
        readable = mapped != nullptr ? mapped(address, readable) : 0;
    }
    std::string line =
        fmt::format("  buffer stage {:016x} slot {} at {:#x} size {}:", stage_hash, slot, address, size);
    const u8* bytes = static_cast<const u8*>(data);
    // Whole floats only: 10 readable bytes print two values and leave out the last two bytes. The
    // bracketed number is the index of the row's first float.
    for (u64 i = 0; i < readable / 4; ++i) {
        if (i % 8 == 0) {
            line += fmt::format("\n    [{:3}]", i);
        }
        f32 value;
        // Copying the bytes avoids a misaligned or wrongly typed read, since `data` may have any
        // alignment.
        std::memcpy(&value, bytes + 4 * i, sizeof(value));
        line += fmt::format(" {:12.6g}", value);
    }
    pending_buffers.push_back(std::move(line));
}

void FrameCapture::Sampled(const VideoCore::ImageInfo& info, bool writes) {
    if (pending_sampled.size() < MAX_PENDING_IMAGES) {
        pending_sampled.push_back({TargetOf(&info), writes});
    }
}

void FrameCapture::ImageBinding(u64 stage_hash, u32 slot, const VideoCore::ImageInfo& info,
                                const VideoCore::ImageViewInfo& view) {
    const vk::ComponentMapping& mapping = view.mapping;
    // Stored among the buffer lines, so it keeps its order relative to them and falls under the
    // same limit of calls per entry. Ranges print as base+count: "mip 2+3" covers levels 2 to 4.
    pending_buffers.push_back(fmt::format(
        "  image stage {:016x} slot {} at {:#x}: backing {} view {} swizzle {} {} {} {} mip {}+{} "
        "layer {}+{}",
        stage_hash, slot, info.guest_address, vk::to_string(info.pixel_format),
        vk::to_string(view.format), vk::to_string(mapping.r), vk::to_string(mapping.g),
        vk::to_string(mapping.b), vk::to_string(mapping.a), view.range.base_mip,
        view.range.num_mips, view.range.base_layer, view.range.num_layers));
}

void FrameCapture::Note(std::string_view text) {
    // Appended with no separator to the newest entry, whichever kind it is; before the first entry
    // the text is dropped.
    if (!entries.empty()) {
        entries.back().note += text;
    }
}

void FrameCapture::Poll() {}

} // namespace Vulkan
