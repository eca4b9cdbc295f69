// The texture cache: one host image per guest surface the GPU work uses, found by guest address
// through a page table of 1 MiB pages, with a direct-mapped memo in front of repeated lookups, and
// write watches on the guest pages behind each image so CPU writes mark it for refresh.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <optional>
#include <unordered_set>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/lru_cache.h"
#include "common/slot_vector.h"
#include "common/timer.h"
#include "common/types.h"
#include "video_core/multi_level_page_table.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/readback_queue.h"
#include "video_core/texture_cache/sampler.h"
#include "video_core/texture_cache/texture_cache_interface.h"
#include "video_core/texture_cache/tile_manager.h"

namespace AmdGpu {
class Liverpool;
struct Sampler;
} // namespace AmdGpu

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class ImageBufferSource;
class PageManager;

class TextureCache final : public TextureCacheInterface {
public:
    enum class BindingType : u32 {
        Texture = 0,
        Storage = 1,
        RenderTarget = 2,
        DepthTarget = 3,
        VideoOut = 4,
    };
    static constexpr std::array<std::string_view, 5> bindings{
        "texture", "storage", "render target", "depth target", "video out"};

    // A lookup: the guest surface, the view wanted on it and its use.
    struct ImageDesc {
        ImageInfo info;
        ImageViewInfo view_info;
        BindingType type = BindingType::Texture;
        // A partial-height view of a taller image may answer the request.
        bool allow_partial = true;
    };

    // The last view a binding got, kept by the caller: valid while the image keeps its backing.
    struct ViewMemo {
        Common::SlotId image_id{};
        const void* view_list = nullptr;
        Common::SlotId view_id{};
    };

    using MetaType = MetaDataType;
    struct MetaDataInfo {
        MetaType type = MetaType::CMask;
        u32 clear_mask = ~0u;
    };

    // The members at one guest address whose layouts copy into each other. `writer` holds the
    // group's newest contents; `pending` wrote later without covering the writer and is merged into
    // it before the next use. A member counts only while its slot still holds the recorded uid.
    struct AliasState {
        u64 writer_uid = 0;
        u64 pending_uid = 0;
        Common::SlotId writer{};
        Common::SlotId pending{};
        u32 members = 0;
    };

    // One kind of image creation counted while the performance diagnostics are on: the request,
    // why nothing cached served it, and the cached image it was compared with (zeros when none).
    struct CreateStat {
        u64 address = 0;
        u32 width = 0;
        u32 height = 0;
        u32 count = 0;
        u32 format = 0;
        u32 binding = 0;
        const char* reason = nullptr;
        u64 prev_address = 0;
        u32 prev_width = 0;
        u32 prev_height = 0;
        u32 candidates = 0;
        u32 prev_format = 0;
        u32 pitch = 0;
        u32 tile_mode = 0;
        u32 prev_pitch = 0;
        u32 prev_tile_mode = 0;
        u8 allow_partial = 0;
    };
    static constexpr std::size_t NUM_CREATE_STATS = 16;
    using CreateStats = std::array<CreateStat, NUM_CREATE_STATS>;

    struct Traits {
        using Entry = boost::container::small_vector<Common::SlotId, 16>;
        static constexpr u64 ADDRESS_BITS = 40;
        static constexpr u64 PAGE_BITS = 20;
        static constexpr u64 SECOND_LEVEL_BITS = 10;
    };
    using PageTable = MultiLevelPageTable<Traits>;

    // Eviction thresholds in bytes (images) or objects (samplers).
    struct Thresholds {
        u64 trigger = 0;
        u64 pressure = 0;
        u64 critical = 0;

        bool operator==(const Thresholds&) const = default;
    };
    // From the usable device memory when the device reports a memory budget, else fixed.
    static Thresholds ImageThresholds(bool has_memory_budget, u64 usable_memory);
    static Thresholds SamplerThresholds(u64 max_sampler_allocations);

    TextureCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 Vulkan::Runtime& runtime, AmdGpu::Liverpool* liverpool,
                 ImageBufferSource& buffer_cache, PageManager& page_manager);
    ~TextureCache() override;

    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The image serving the request, made and registered when none does. May raise the base level
    // and layer of the request's view when the surface lies inside a larger image. `exact_format`
    // refuses images of any other pixel format. A surface reaching past the indexed address space,
    // one whose description has no layout, or one the device cannot hold is refused with an invalid
    // id and a Warning.
    Common::SlotId FindImage(ImageDesc& desc, bool exact_format = false);
    // The registered image starting at `address` (of `size` bytes when several do); with
    // `ensure_valid` only images whose contents are only GPU-written count. Invalid when none.
    Common::SlotId FindImageIdFromRange(u64 address, u64 size, bool ensure_valid = true);

    // Marks the image used in the current collector tick.
    void TouchImage(Image& image) override;
    // Whether UpdateImage would have nothing to do.
    bool IsUpToDate(Common::SlotId image_id) const;
    // Watches and refreshes the image from guest memory before a use.
    void UpdateImage(Common::SlotId image_id);

    // The view of a found image for a sampled or storage binding; a storage binding marks the
    // image GPU-written and publishes the write to its alias group.
    ImageView& FindTexture(Common::SlotId image_id, const ImageDesc& desc, ViewMemo* memo = nullptr,
                           bool update = true);
    // The colour-target view; records the target's CMask and FMask surfaces.
    ImageView& FindRenderTarget(Common::SlotId image_id, const ImageDesc& desc);
    // The depth-target view; records the HTile surface and gives the stencil plane a placeholder.
    ImageView& FindDepthTarget(Common::SlotId image_id, const ImageDesc& desc);
    // One host sampler per sampler descriptor, flag and LOD bias.
    vk::Sampler GetSampler(const AmdGpu::Sampler& sampler, u64 border_color_base,
                           bool compare_enable, float lod_bias);

    // The metadata surface recorded at `address`, if any.
    std::optional<MetaDataInfo> SurfaceMetaInfo(u64 address) const {
        const auto it = surface_metas.find(address);
        return it != surface_metas.end() ? std::optional{it->second} : std::nullopt;
    }
    // Sets, then clears, bits of the clear mask of the metadata surface at `address`; false when
    // none is recorded there.
    bool UpdateSurfaceMeta(u64 address, u32 set_bits, u32 clear_bits) {
        const auto it = surface_metas.find(address);
        if (it == surface_metas.end()) {
            return false;
        }
        u32& mask = it.value().clear_mask;
        mask = (mask | set_bits) & ~clear_bits;
        return true;
    }
    u64 SurfaceMetaCount() const {
        return surface_metas.size();
    }
    bool IsDownloadQueued(Common::SlotId image_id) {
        std::scoped_lock lock{download_mutex};
        return download_images.contains(image_id);
    }
    u64 SamplerCount() {
        std::scoped_lock lock{sampler_mutex};
        return samplers.size();
    }

    // A GPU write into the image is about to be recorded.
    void PublishAliasWrite(Common::SlotId image_id);
    // Copies the group's newest contents into the image; the caller holds the cache mutex.
    void SynchronizeAlias(Common::SlotId image_id);
    // Guest memory under the image changed: the group's contents are no longer newer.
    void InvalidateAlias(Image& image);
    const AliasState* FindAliasState(u64 address) const;
    // GPU copies made between alias members.
    u64 AliasCopies() const {
        return alias_copies;
    }

    Image& GetImage(Common::SlotId id) {
        return slot_images[id];
    }
    // Whether `id` names a registered image (one freed since it was found does not).
    bool HasImage(Common::SlotId id) const {
        return slot_images.Contains(id);
    }
    const Image& GetImage(Common::SlotId id) const {
        return slot_images[id];
    }
    ImageView& GetImageView(Common::SlotId id) {
        return slot_image_views[id];
    }

    // Changes at every registration and unregistration.
    u64 RegistrationGeneration() const override {
        return registration_generation.load(std::memory_order_acquire);
    }

    // The collector's clock, advanced once per guest submission.
    u64 GcTick() const {
        return gc_tick;
    }
    void AdvanceGcTick() {
        ++gc_tick;
    }

    Thresholds ImageGcThresholds() const {
        return {trigger_gc_memory, pressure_gc_memory, critical_gc_memory};
    }
    Thresholds SamplerGcThresholds() const {
        return {sampler_trigger, sampler_pressure, sampler_critical};
    }
    u64 TotalUsedMemory() const {
        return total_used_memory;
    }

    // Images created by lookups, and their kinds, since the statistics were last cleared; both
    // change only while the performance diagnostics are on.
    u64 ImageCreates() {
        std::scoped_lock lock{cache_mutex};
        return image_creates;
    }
    CreateStats ImageCreateStats() {
        std::scoped_lock lock{cache_mutex};
        return create_stats;
    }

    // Lookups the memo answered without walking the page table.
    u64 FindMemoHits() const {
        return find_memo_hits;
    }
    // Every FindImage call, refused ones included.
    u64 FindImageCalls() const {
        return find_image_calls.load(std::memory_order_relaxed);
    }

    // The ids listed in the page entry of 1 MiB page `page` (empty when none).
    std::vector<Common::SlotId> PageEntry(u64 page) const;

    // Registration and write-watch tracking; the caller holds the cache mutex.
    void RegisterImage(Common::SlotId image_id);
    void UnregisterImage(Common::SlotId image_id);
    void TrackImage(Common::SlotId image_id);
    void TrackImageHead(Common::SlotId image_id);
    void TrackImageTail(Common::SlotId image_id);
    void UntrackImage(Common::SlotId image_id);
    void UntrackImageHead(Common::SlotId image_id);
    void UntrackImageTail(Common::SlotId image_id);
    void MarkAsMaybeDirty(Common::SlotId image_id, Image& image);

    // --- CPU and GPU writes over images (texture_cache_coherence.cpp) ---
    // The CPU wrote the range: images over its bytes become CPU-dirty; images sharing only its
    // pages give up the watch on those pages, or are settled by a hash at their next use.
    void InvalidateMemory(u64 address, u64 size);
    // The runtime wrote the range through its own view of guest memory, which raises no fault.
    // Takes only the backing-write lock: callable from any thread.
    void NoteBackingWrite(u64 address, u64 size);
    // Applies the writes made through the runtime's own view of guest memory to the images under
    // them; the caller holds the cache mutex.
    void ApplyBackingWrites();
    // A GPU buffer write over the range: an image starting where it starts is re-uploaded from the
    // buffer cache's bytes before its next use.
    void InvalidateMemoryFromGPU(u64 address, u64 size);
    // Guest memory went away: the images over the range are freed. Off the GPU thread the frees
    // are handed to it and the caller waits for them.
    void UnmapMemory(u64 address, u64 size);
    // XXH3-64 of guest bytes, read through the runtime's view of guest memory so that unmapped or
    // protected parts never fault (unmapped bytes count as zeros).
    static u64 HashGuestMemory(u64 address, u64 size);

    // --- Readbacks and image downloads (texture_cache_readback.cpp) ---
    // One recorded download: the guest bytes it lands in and the staging memory receiving them.
    struct PendingDownload {
        u64 address = 0;
        u64 size = 0;
        Vulkan::StagingBufferRef staging{};
    };
    // An image whose downloads were queued while the performance diagnostics are on (address 0:
    // a free row).
    struct ReadbackImageStat {
        u64 address = 0;
        u32 width = 0;
        u32 height = 0;
        u32 bits = 0;
        u32 copies = 0;
        // CPU reads or writes that met the image's bytes while a readback was pending.
        u32 cpu_accesses = 0;
        u32 format = 0;
    };
    static constexpr std::size_t NUM_READBACK_IMAGE_STATS = 16;
    using ReadbackImageStats = std::array<ReadbackImageStat, NUM_READBACK_IMAGE_STATS>;
    // Counted always, printed and reset by the readback profile.
    struct ReadbackCounters {
        u64 queued = 0;
        u64 completed = 0;
        // Demand waits and budget waits together.
        u64 waits = 0;
        u64 canceled = 0;
        u64 peak_bytes = 0;
        u64 unguarded_cpu_writes = 0;
    };

    // Pending readbacks over the range land in guest memory first; true when one overlapped it.
    // Off the GPU thread the wait is handed to it.
    bool ResolveReadbacks(u64 address, u64 size, bool on_gpu_thread,
                          ReadbackSource source) override;
    // Drops pending readbacks over the range without writing them to guest memory.
    void CancelReadbacks(u64 address, u64 size);
    // Writes the readbacks whose copies completed, in queue order; true while some are pending.
    // The caller holds the readback mutex.
    bool RetireReadbacks();
    // Downloads the images the GPU wrote since the last call; on the GPU thread.
    void ProcessDownloadImages();
    // Records the copy of a GPU-written image into held staging memory; nothing for other images.
    std::optional<PendingDownload> RecordImageDownload(Common::SlotId image_id);
    // Writes the image's contents back to its guest memory; `sync` waits for the copy.
    void DownloadImageMemory(Common::SlotId image_id, bool sync);

    std::mutex& ReadbackMutex() {
        return readback_mutex;
    }
    ReadbackCounters ReadbackCounts() {
        std::scoped_lock lock{readback_mutex};
        return readback_counters;
    }
    u64 PendingReadbackBytes() {
        std::scoped_lock lock{readback_mutex};
        return readback_queue.PendingBytes();
    }
    std::size_t QueuedReadbacks() {
        std::scoped_lock lock{readback_mutex};
        return readback_queue.Size();
    }
    ReadbackImageStats ReadbackImageRows() {
        std::scoped_lock lock{readback_mutex};
        return readback_image_stats;
    }
    const ReadbackSourceStats& ReadbackSources() const {
        return readback_source_stats;
    }
    // Vulkan-Hpp's name of a vk::Format value, for the reports.
    static std::string FormatName(u32 format);

    // --- Eviction (texture_cache_gc.cpp) ---
    // What the collector asks of the device about its memory; tests put a fake in.
    class DeviceMemory {
    public:
        virtual ~DeviceMemory() = default;
        // The memory-budget extension: usage and budget figures from the driver.
        virtual bool HasBudgetExtension() const = 0;
        virtual bool IsIntegrated() const = 0;
        // Bytes in use and the current budget of the device-local heaps.
        virtual u64 Usage() const = 0;
        virtual u64 BudgetNow() const = 0;
    };
    // Null goes back to the device's own figures.
    void SetDeviceMemory(const DeviceMemory* memory) {
        device_memory = memory;
    }
    // The image thresholds for a budget of `budget` bytes: 70, 85 and 95 percent of it.
    static Thresholds BudgetThresholds(u64 budget);

    // Once per guest submission: applies the backing writes, evicts least recently used images
    // and samplers while their use is above the thresholds, and advances the collector tick.
    void RunGarbageCollector();
    // Removes a registered image: its pending readbacks land, its watch and registration go, and
    // it is deleted. The caller holds the cache mutex.
    void FreeImage(Common::SlotId image_id);
    // Releases an untracked, unregistered image. Its host objects and its slot go once the GPU has
    // completed the tick being recorded; until then its record stays readable.
    void DeleteImage(Common::SlotId image_id);
    // Deleted images whose host objects and slots wait for the GPU.
    u64 PendingImageDeletions() const {
        return pending_deletions.load(std::memory_order_relaxed);
    }

    // --- Diagnostics (texture_cache_diag.cpp) ---
    // Prints the image-creation rows, at most every 5 s, while the performance diagnostics are on.
    void ReportImageCreates();

    // The steady clock in nanoseconds that the 5 s report periods are measured with. Tests put
    // their own in; the periods then start again from its present time.
    using ReportClock = u64 (*)();
    void SetReportClock(ReportClock clock);
    u64 ReportNow() const {
        return report_clock();
    }

    // A request served by a view of fewer rows of a cached image; the caller holds the cache
    // mutex.
    void NotePartialView(const ImageInfo& view, const ImageInfo& image, BindingType binding);
    struct PartialViewStat {
        u64 address = 0;
        u32 view_format = 0;
        u32 image_format = 0;
        u32 image_width = 0;
        u32 image_height = 0;
        u32 min_rows = 0;
        u32 max_rows = 0;
        u32 count = 0;
        u32 binding = 0;
    };
    using PartialViewStats = std::array<PartialViewStat, 16>;
    PartialViewStats PartialViewRows() {
        std::scoped_lock lock{cache_mutex};
        return partial_view_stats;
    }
    u64 PartialViews() {
        std::scoped_lock lock{cache_mutex};
        return partial_views;
    }

    // Writes level 0, layer 0 of a colour image to a raw file named after its layout in
    // ORVEX_DIAG_DIR ("out/diag" when unset or empty); GPU thread only.
    void DiagDumpImage(Common::SlotId image_id, const char* tag);

    std::optional<MetaDataType> FindSurfaceMeta(u64 address) override;
    Image* FindImageFromRange(u64 address, u32 size, bool ensure_valid) override;
    void TileImage(Image& image, std::span<const vk::BufferImageCopy> copies, const Buffer& buffer,
                   u64 offset) override;

    std::mutex& CacheMutex() {
        return cache_mutex;
    }

private:
    struct FindMemoEntry {
        u64 guest_address = 0;
        u64 guest_size = 0;
        u32 width = 0;
        u32 height = 0;
        u32 depth = 0;
        vk::Format pixel_format = vk::Format::eUndefined;
        AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
        bool exact_format = false;
        BindingType binding = BindingType::Texture;
        bool allow_partial = false;
        u32 levels = 0;
        u32 layers = 0;

        u64 generation = ~u64{0};
        Common::SlotId image_id{};
        s32 view_mip = -1;
        s32 view_layer = -1;

        bool SameKey(const FindMemoEntry& other) const;
    };
    static constexpr u64 FIND_MEMO_SIZE = 1024;

    static FindMemoEntry MemoKey(const ImageDesc& desc, bool exact_format);
    static u64 MemoSlot(const ImageDesc& desc, bool exact_format);
    bool MemoUsable(const FindMemoEntry& entry) const;
    // The images overlapping [address, address + size), each once, in page then entry order.
    // `locked` tells whether the caller holds the cache mutex.
    template <typename Pred>
    boost::container::small_vector<Common::SlotId, 16> CollectOverlaps(u64 address, u64 size,
                                                                         Pred&& accept,
                                                                         bool locked = true);
    // A new registered image for the request; invalid when the device cannot hold the surface.
    Common::SlotId CreateImage(const ImageDesc& desc);
    // A new image in a slot of its own, not registered; invalid (and no slot kept) when it got no
    // host image.
    Common::SlotId MakeImage(const ImageInfo& info);
    // Counts a creation in its statistics row; `compared` carries the compared image's fields.
    void NoteImageCreate(const ImageDesc& desc, const char* reason, const CreateStat& compared);
    // The image chosen for a request, with the level and layer of the view into it (-1: none).
    struct OverlapResult {
        Common::SlotId image_id{};
        s32 view_mip = -1;
        s32 view_layer = -1;
    };
    // What to do with `cache_id`, a registered image overlapping `info`, given the image chosen so
    // far (`merged_id`); may free, replace or copy images.
    OverlapResult ResolveOverlap(const ImageInfo& info, BindingType binding,
                                 Common::SlotId cache_id, Common::SlotId merged_id,
                                 bool allow_partial);
    // A colour/depth counterpart of the candidate when one side is a depth image and the use
    // needs the other kind; the candidate itself when it serves.
    Common::SlotId ResolveDepthOverlap(const ImageInfo& info, BindingType binding,
                                       Common::SlotId cache_id);
    // Replaces the image by a larger one holding the guest bytes and then its contents.
    Common::SlotId ExpandImage(const ImageInfo& info, Common::SlotId image_id);
    bool SafeToDelete(const Image& image) const;
    void FreeIfSafe(Common::SlotId image_id);
    void LogUnresolvableOverlap(const ImageInfo& info, const Image& cached, Common::SlotId merged,
                                BindingType binding) const;
    void NoteGpuWrite(Common::SlotId image_id);
    void AttachStencilPlaceholder(Common::SlotId depth_id, const ImageDesc& desc);
    bool IsAliasMember(Common::SlotId id, u64 uid) const;
    // Marks the new image and the same-address images it aliases, and records the group.
    void DetectAliases(Common::SlotId image_id);
    bool CommitAliasWriter(AliasState& state);
    void CopyAlias(Common::SlotId src_id, Common::SlotId dst_id, const Extent3D& extent);
    void LeaveAliasGroup(Common::SlotId image_id);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    ImageBufferSource& buffer_cache;
    PageManager& page_manager;
    TileManager tile_manager;
    Common::SlotVector<Image> slot_images;
    Common::SlotVector<ImageView> slot_image_views;
    struct CachedSampler {
        explicit CachedSampler(Sampler&& made) : sampler(std::move(made)) {}
        Sampler sampler;
        u64 lru_id = 0;
    };
    tsl::robin_map<u64, CachedSampler> samplers;
    std::unordered_set<Common::SlotId> download_images;
    u64 total_used_memory = 0;
    u64 trigger_gc_memory = 0;
    u64 pressure_gc_memory = 0;
    u64 critical_gc_memory = 0;
    u64 sampler_trigger = 0;
    u64 sampler_pressure = 0;
    u64 sampler_critical = 0;
    u64 gc_tick = 0;
    Common::LeastRecentlyUsedCache<Common::SlotId, u64> lru_cache;
    Common::LeastRecentlyUsedCache<u64, u64> sampler_lru;
    bool readback_linear = false;
    bool deferred_readback = false;
    bool stale_readback = false;
    PageTable page_table;
    std::mutex cache_mutex;
    // Set while writes made through the runtime's own view of guest memory wait to be applied.
    std::atomic<bool> has_backing_writes{false};
    tsl::robin_map<u64, AliasState> alias_map;
    std::atomic<u64> alias_write_sequence{0};
    u64 alias_copies = 0;
    std::array<FindMemoEntry, FIND_MEMO_SIZE> find_memo{};
    u64 find_memo_hits = 0;
    std::atomic<u64> find_image_calls{0};
    bool perf_diag = false;
    u64 image_creates = 0;
    CreateStats create_stats{};
    std::atomic<u64> registration_generation{0};
    std::mutex sampler_mutex;
    std::mutex download_mutex;
    tsl::robin_map<u64, MetaDataInfo> surface_metas;
    // Records `meta` at `address` (nothing for 0) as the image's metadata surface kept in
    // `recorded`, dropping the record at the image's earlier address.
    void RecordSurfaceMeta(u64& recorded, u64 address, MetaDataInfo meta);

    // ---- Readbacks and image downloads (texture_cache_readback.cpp) ----
    void ApplyReadbackByteRule(u64 address, u64 size);
    // Waits for the last guarded copy over the range and retires what completed; on the GPU thread.
    void ResolveReadbackBody(u64 address, u64 size, ReadbackSource source);
    bool InstallReadbackGuard(u64 address, u64 size);
    void RemoveReadbackGuard(u64 address, u64 size);
    std::optional<PendingDownload> RecordDownload(Image& image, bool held);
    void WriteDownload(u64 address, const Vulkan::StagingBufferRef& staging, u64 size);
    // Waits for all submitted work and retires every queued readback.
    void DrainReadbacks();
    void QueueReadback(Common::SlotId image_id);
    void NoteReadbackImage(const Image& image);
    void PrintReadbackProfile();
    // Gives the staging memory of finished asynchronous downloads back to the pool.
    void FreeReleasedDownloads();
    // Lands every readback and download still in flight; at destruction.
    void FinishReadbacks();

    // Lock order: cache_mutex, then readback_mutex, then download_mutex.
    std::mutex readback_mutex;
    ReadbackQueue readback_queue;
    ReadbackCounters readback_counters;
    ReadbackImageStats readback_image_stats{};
    ReadbackSourceStats readback_source_stats;
    // On the report clock, as the other 5 s reports.
    u64 last_readback_profile = Common::SteadyNanoseconds();
    // Asynchronous downloads: staging handed back by the scheduler's priority thread.
    std::mutex released_mutex;
    std::condition_variable released_cv;
    std::vector<Vulkan::StagingBufferRef> released_downloads;
    u32 downloads_in_flight = 0;

    // --- CPU and GPU writes over images (texture_cache_coherence.cpp) ---
    using ImageIds = boost::container::small_vector<Common::SlotId, 16>;
    // The images listed in the 1 MiB pages of [address, address + size) that overlap
    // [hit_begin, hit_end), each once, in page then entry order. Walks under the cache mutex mark
    // the images `Picked`; lookups without it must not (`mark_picked` false), or a concurrent walk
    // would pass over the images they hold marked.
    ImageIds WalkImages(u64 address, u64 size, u64 hit_begin, u64 hit_end,
                        bool mark_picked = true);
    // Uploads the image from guest memory when a refresh bit is set; the caller holds the cache
    // mutex.
    void RefreshImage(Image& image);
    // The refresh after its early returns; `flags` as they were when it began.
    void UploadFromGuest(Image& image, u32 flags);
    // A maybe-dirty image whose first 8x8 elements hash as before has nothing to upload.
    bool SampleUnchanged(Image& image);
    std::mutex backing_write_mutex;
    // (address, size) of the runtime's own writes, in arrival order.
    std::vector<std::pair<u64, u64>> backing_writes;

    // --- Eviction state (texture_cache_gc.cpp) ---
    // One walk of the image LRU: what it may still evict and how hard it pushes.
    struct EvictionPass {
        bool pressure = false;
        bool aggressive = false;
        u32 budget = 0;
    };
    void GarbageCollectImages();
    void GarbageCollectSamplers();
    // Reads the device's figures; recomputes the thresholds from a budget when one applies.
    void UpdateMemoryFigures();
    void EvictImages(u64 limit, EvictionPass& pass);
    void EvictImage(Common::SlotId image_id, EvictionPass& pass);
    // Takes up to `budget` idle samplers out of the cache into `retired`.
    void EvictSamplers(u64 limit, u32 budget, std::vector<Sampler>& retired);
    // The deferred end of DeleteImage: views and image destroyed, slots freed.
    void DestroyImage(Common::SlotId image_id);
    void ReportMemoryPressure(bool pressure);
    // Runs the deferred deletions left when the cache goes away.
    void FinishPendingDeletions();
    const DeviceMemory* device_memory = nullptr;
    u64 images_evicted = 0;
    u64 images_written_back = 0;
    u64 last_pressure_report = Common::SteadyNanoseconds();
    std::atomic<u64> pending_deletions{0};

    // --- Diagnostics state (texture_cache_diag.cpp) ---
    ReportClock report_clock = &Common::SteadyNanoseconds;
    u64 last_create_report = Common::SteadyNanoseconds();
    u64 partial_views = 0;
    PartialViewStats partial_view_stats{};
};

} // namespace VideoCore
