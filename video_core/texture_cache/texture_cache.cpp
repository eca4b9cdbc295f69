/*
 * Finds, creates and registers the host images that stand for guest surfaces, and watches guest
 * pages for CPU writes to them. A lookup tries a memo of earlier answers, then the images that
 * overlap the range, and creates an image when neither serves. Registered images are entered in a
 * page table, an LRU list and a memory total, and a generation counter tells the memo when that
 * set changed. Before use, UpdateImage restores page watching and refreshes the contents. Watching
 * may later be dropped in whole or at either end, and a hash of the guest bytes then stands in for
 * it.
 */
#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "common/reported_keys.h"
#include "common/orvex_stats.h"
#include "common/settings.h"
#include "runtime/core_services.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"
#include "video_core/texture_cache/format_compatibility.h"
#include "video_core/texture_cache/image_buffer_source.h"

namespace VideoCore {

namespace {

// Lookups refused for the guest's descriptors, said once per surface address and cause.
Common::ReportedKeys surfaces_without_format;
Common::ReportedKeys surfaces_beyond_the_space;

constexpr u64 GiB = 1ull << 30;
constexpr u64 MiB = 1ull << 20;
constexpr u64 WATCH_PAGE = 4096;
constexpr u64 MIN_PRESSURE_GC_MEMORY = 0x60000000;  // 1.5 GiB
constexpr u64 MIN_CRITICAL_GC_MEMORY = 0xC0000000;  // 3 GiB
// A driver whose reported sampler limit is far above what it can hold.
constexpr u32 DRIVER_WITH_LOW_SAMPLER_LIMIT = 28;
constexpr u64 LOW_SAMPLER_LIMIT = 1024;

// Bits of the disabled-optimization mask.
constexpr u64 DISABLE_FIND_MEMO = 1ull << 7;
constexpr u64 DISABLE_UP_TO_DATE_SKIP = 1ull << 30;

// The mask is read anew on every call, so a bit changed at run time takes effect at the next
// lookup or update.
bool OptimizationDisabled(u64 bit) {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) & bit) != 0;
}

// Just the first character counts: "1" and "10" turn the switch on, while an unset or empty
// variable leaves it off.
bool EnvBeginsWithOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

u64 SaturatingSub(u64 a, u64 b) {
    return a > b ? a - b : 0;
}

// Rounds up to whole KiB, so 1025 bytes count as 2048. RegisterImage adds this figure and
// UnregisterImage subtracts it, so guest_size must not change in between or the total drifts.
u64 RoundedSize(const Image& image) {
    return (u64{image.info.guest_size} + 1023) & ~u64{1023};
}

u64 FirstPage(u64 address) {
    return address >> TextureCache::Traits::PAGE_BITS;
}

// The last page is inclusive. Subtracting one keeps a range that ends on a page boundary out of
// the next page, and a size of 0 counts as one byte so that the result does not fall before the
// first page.
u64 LastPage(u64 address, u64 size) {
    return (address + std::max<u64>(size, 1) - 1) >> TextureCache::Traits::PAGE_BITS;
}

u64 HashGuestBytes(const Image& image) {
    return TextureCache::HashGuestMemory(image.info.guest_address, image.info.guest_size);
}

} // namespace

// Derives three memory marks for image collection from the usable budget. With 16 GiB, m is 8 GiB:
// trigger is 4 GiB, pressure is min(15, 16 - 4.8) = 11.2 GiB and critical is min(15.5, 16 - 1.6) =
// 14.4 GiB. With 8 GiB the trigger is 0, pressure 3.2 GiB and critical 6.4 GiB.
TextureCache::Thresholds TextureCache::ImageThresholds(bool has_memory_budget, u64 usable) {
    if (!has_memory_budget) {
        // Without a reported budget there is nothing to scale, so the two floors serve as the
        // marks and the trigger is 0.
        return {0, MIN_PRESSURE_GC_MEMORY, MIN_CRITICAL_GC_MEMORY};
    }
    // Small devices would go below zero: the subtractions saturate and the floors apply.
    const u64 m = std::min(usable, 8 * GiB);
    Thresholds thresholds;
    thresholds.trigger = (usable - m) / 2;
    thresholds.pressure = std::min(SaturatingSub(usable, GiB), SaturatingSub(usable, m * 6 / 10));
    if (thresholds.pressure <= MIN_PRESSURE_GC_MEMORY) {
        thresholds.pressure = MIN_PRESSURE_GC_MEMORY;
    }
    thresholds.critical = std::min(SaturatingSub(usable, 512 * MiB), SaturatingSub(usable, m / 5));
    if (thresholds.critical <= MIN_CRITICAL_GC_MEMORY) {
        thresholds.critical = MIN_CRITICAL_GC_MEMORY;
    }
    return thresholds;
}

// For a limit of 1024 samplers the marks are 768, 896 and 960. Multiplying before dividing keeps
// the fractions exact for small limits, and 64 bits leave room for any 32-bit limit.
TextureCache::Thresholds TextureCache::SamplerThresholds(u64 max) {
    return {max * 3 / 4, max * 7 / 8, max * 15 / 16};
}

// The tile manager takes the buffer cache's stream buffer during initialization, so the buffer
// cache must already be constructed.
TextureCache::TextureCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           Vulkan::Runtime& runtime_, AmdGpu::Liverpool* liverpool_,
                           ImageBufferSource& buffer_cache_, PageManager& page_manager_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, liverpool{liverpool_},
      buffer_cache{buffer_cache_}, page_manager{page_manager_},
      tile_manager{instance, scheduler, runtime, buffer_cache.GetStreamBuffer()} {
    slot_images.Reserve(2048);
    slot_image_views.Reserve(2048);
    samplers.max_load_factor(0.5f);
    download_images.max_load_factor(1.0f);
    alias_map.max_load_factor(0.5f);
    surface_metas.max_load_factor(0.5f);

    readback_linear = EmulatorSettingsImpl::IsReadbackLinearImagesEnabled();
    perf_diag = Vulkan::WaitDiagnostics::Enabled();
    deferred_readback = EnvBeginsWithOne("ORVEX_DEFERRED_READBACK");
    // Stale readback builds on the deferred copies, so its variable has no effect unless deferred
    // readback is on too.
    stale_readback = deferred_readback && EnvBeginsWithOne("ORVEX_STALE_READBACK");
    std::printf("GPU: deferred image readback %s (64 copies, 64 MiB pending limit)%s\n",
                deferred_readback ? "enabled" : "disabled",
                stale_readback ? "; CPU reads use the previous frame's copy" : "");
    std::fflush(stdout);

    const bool low_limit =
        static_cast<u32>(instance.GetDriverID()) == DRIVER_WITH_LOW_SAMPLER_LIMIT;
    // This local hides the member table of the same name, whose load factor was set above; from
    // here on `samplers` means the thresholds.
    const Thresholds samplers = SamplerThresholds(
        low_limit ? LOW_SAMPLER_LIMIT : instance.GetLimits().maxSamplerAllocationCount);
    sampler_trigger = samplers.trigger;
    sampler_pressure = samplers.pressure;
    sampler_critical = samplers.critical;

    const Thresholds images =
        ImageThresholds(instance.IsMemoryBudgetSupported(), instance.GetTotalMemoryBudget());
    trigger_gc_memory = images.trigger;
    pressure_gc_memory = images.pressure;
    critical_gc_memory = images.critical;
}

// Both calls run while all members are still alive, readbacks first and pending deletions after
// them.
TextureCache::~TextureCache() {
    FinishReadbacks();
    FinishPendingDeletions();
}

// Compares the request half of two entries and leaves out the answer: generation, image id and
// view offsets. Different requests can land in one slot, so the full comparison is what makes a
// hit valid. A field added to the key has to be added here too.
bool TextureCache::FindMemoEntry::SameKey(const FindMemoEntry& other) const {
    return guest_address == other.guest_address && guest_size == other.guest_size &&
           width == other.width && height == other.height && depth == other.depth &&
           pixel_format == other.pixel_format && type == other.type &&
           exact_format == other.exact_format && binding == other.binding &&
           allow_partial == other.allow_partial && levels == other.levels &&
           layers == other.layers;
}

// Fills in the request half alone. FindImage copies the key into the slot and adds the answer once
// it has one.
TextureCache::FindMemoEntry TextureCache::MemoKey(const ImageDesc& desc, bool exact_format) {
    const ImageInfo& info = desc.info;
    FindMemoEntry key;
    key.guest_address = info.guest_address;
    key.guest_size = info.guest_size;
    key.width = info.size.width;
    key.height = info.size.height;
    key.depth = info.size.depth;
    key.pixel_format = info.pixel_format;
    key.type = info.type;
    key.exact_format = exact_format;
    key.binding = desc.type;
    key.allow_partial = desc.allow_partial;
    key.levels = info.resources.levels;
    key.layers = info.resources.layers;
    return key;
}

// Each field is shifted to its own region and folded into one word, and the steps below spread it
// so that the low bits depend on all of it. Depth, image type, levels and layers are not hashed:
// requests differing just in those share a slot and displace one another, and SameKey tells them
// apart.
u64 TextureCache::MemoSlot(const ImageDesc& desc, bool exact_format) {
    const ImageInfo& info = desc.info;
    u64 h = info.guest_address ^ u64{info.size.height} ^ (u64(desc.type) << 58) ^
            (u64{desc.allow_partial} << 62) ^
            ((u64(info.pixel_format) << 40) | u64(static_cast<u32>(u64{info.guest_size} << 17))) ^
            ((u64{exact_format} << 63) | (u64{info.size.width} << 24));
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    // The mask picks a valid slot just as long as FIND_MEMO_SIZE is a power of two.
    return h & (FIND_MEMO_SIZE - 1);
}

// An entry written before other registrations still holds when it carries no view offset and its
// image still is the surface asked for.
bool TextureCache::MemoUsable(const FindMemoEntry& entry) const {
    // An equal generation means that no image was registered or unregistered since the entry was
    // written, so its answer still stands, view offsets included.
    if (entry.generation == registration_generation.load(std::memory_order_relaxed)) {
        return true;
    }
    // A view offset came from resolving overlaps, and a newer registration may change that
    // outcome, so such entries die with their generation. The Contains test must precede the slot
    // access below, as the image may have been erased.
    if (entry.view_mip >= 0 || entry.view_layer >= 0 || !entry.image_id ||
        !slot_images.Contains(entry.image_id)) {
        return false;
    }
    const Image& image = slot_images[entry.image_id];
    return (image.flags & IMAGE_REGISTERED) != 0 &&
           image.info.guest_address == entry.guest_address &&
           image.info.guest_size == entry.guest_size && image.info.size.width == entry.width &&
           image.info.size.height == entry.height && image.info.size.depth == entry.depth &&
           image.info.pixel_format == entry.pixel_format;
}

template <typename Pred>
boost::container::small_vector<Common::SlotId, 16> TextureCache::CollectOverlaps(u64 address,
                                                                                 u64 size,
                                                                                 Pred&& accept,
                                                                                 bool locked) {
    // The filter keeps the walk's order, which callers depend on: FindImage lets the last match
    // win and AttachStencilPlaceholder takes the last element. The predicate runs after the walk
    // has finished.
    ImageIds overlaps = WalkImages(address, size, address, address + size, locked);
    overlaps.erase(std::remove_if(overlaps.begin(), overlaps.end(),
                                  [&](Common::SlotId id) { return !accept(slot_images[id]); }),
                   overlaps.end());
    return overlaps;
}

// Returns the image for a surface, or a null id when the request is refused or creation fails.
// When the surface turns out to be a level or layer inside a larger image, the base of
// desc.view_info is rewritten to point there, so the caller must build its view after this call
// and from the same desc.
Common::SlotId TextureCache::FindImage(ImageDesc& desc, bool exact_format) {
    find_image_calls.fetch_add(1, std::memory_order_relaxed);
    ImageInfo& info = desc.info;
    // A refused layout said why when it was made; every lookup of it would say it again.
    if (info.IsRefused()) {
        return {};
    }
    // The guest's descriptors decide these: each is said once per address.
    if (info.pixel_format == vk::Format::eUndefined) {
        Common::ReportOnce(surfaces_without_format, info.guest_address, [&] {
            LOG_WARNING("Render.Vulkan",
                        "Refusing image lookup at {:#x}: the surface has no layout or no format",
                        info.guest_address);
        });
        return {};
    }
    ASSERT(info.guest_address != 0);
    // Tested before the mutex is taken and any page is walked, because the page table has no
    // entries for such a range.
    if (!PageTable::Covers(info.guest_address, info.guest_size)) {
        Common::ReportOnce(surfaces_beyond_the_space, info.guest_address, [&] {
            LOG_WARNING("Render.Vulkan",
                        "Refusing image lookup at {:#x} of {:#x} bytes: beyond the GPU address "
                        "space",
                        info.guest_address, info.guest_size);
        });
        return {};
    }
    std::scoped_lock lock{cache_mutex};

    FindMemoEntry& memo = find_memo[MemoSlot(desc, exact_format)];
    const FindMemoEntry key = MemoKey(desc, exact_format);
    const u64 current_tick = scheduler.CurrentTick();
    // Offsets of -1 (none) and 0 both leave the caller's base alone; a result of mip 2 replaces
    // base_mip with 2.
    const auto apply_view_offset = [&desc](s32 mip, s32 layer) {
        if (mip > 0) {
            desc.view_info.range.base_mip = static_cast<u32>(mip);
        }
        if (layer > 0) {
            desc.view_info.range.base_layer = static_cast<u32>(layer);
        }
    };
    // A hit skips the page walk but not the bookkeeping. The image must still be marked as used,
    // or it would age while in use, and the offsets must be applied again because this desc is a
    // fresh one.
    if (!OptimizationDisabled(DISABLE_FIND_MEMO) && MemoUsable(memo) && memo.SameKey(key)) {
        ++find_memo_hits;
        Image& image = slot_images[memo.image_id];
        image.tick_accessed_last = current_tick;
        TouchImage(image);
        apply_view_offset(memo.view_mip, memo.view_layer);
        return memo.image_id;
    }

    const auto candidates =
        CollectOverlaps(info.guest_address, info.guest_size, [](const Image&) { return true; });

    const bool point_request =
        info.size.width == 1 && info.size.height == 1 && info.size.depth == 1;
    Common::SlotId found{};
    // There is no break, so the last match wins. Address, byte size and extent must be equal and
    // the formats compatible. A 1x1x1 request accepts any image type, since a single texel reads
    // alike in all of them.
    for (const Common::SlotId id : candidates) {
        const ImageInfo& cached = slot_images[id].info;
        if (cached.guest_address == info.guest_address && cached.guest_size == info.guest_size &&
            cached.size == info.size &&
            IsVulkanFormatCompatible(cached.pixel_format, info.pixel_format) &&
            (cached.type == info.type || point_request) &&
            (!exact_format || cached.pixel_format == info.pixel_format)) {
            found = id;
        }
    }

    // The cached image a creation is explained against: the first at the requested address, else
    // the first overlapping one. Taken before resolution may free it.
    CreateStat compared{};
    const bool exact_match = bool(found);
    // Gathered for diagnostics alone, and before the resolution loop, because the image described
    // here may be gone after it.
    if (perf_diag && !exact_match && !candidates.empty()) {
        const auto at_address = std::find_if(candidates.begin(), candidates.end(), [&](auto id) {
            return slot_images[id].info.guest_address == info.guest_address;
        });
        const ImageInfo& prev =
            slot_images[at_address != candidates.end() ? *at_address : candidates.front()].info;
        compared.prev_address = prev.guest_address;
        compared.prev_width = prev.size.width;
        compared.prev_height = prev.size.height;
        compared.candidates = static_cast<u32>(candidates.size());
        compared.prev_format = u32(prev.pixel_format);
        compared.prev_pitch = prev.pitch;
        compared.prev_tile_mode = u32(prev.tile_mode);
    }

    s32 view_mip = -1;
    s32 view_layer = -1;
    // Resolution can free candidates and put new images in the cache. The uids are noted up front,
    // so that a slot id reused by another image is recognised as not being the candidate that was
    // collected.
    if (!found) {
        boost::container::small_vector<u64, 16> uids;
        for (const Common::SlotId id : candidates) {
            uids.push_back(slot_images[id].uid);
        }
        for (u64 i = 0; i < candidates.size(); ++i) {
            const Common::SlotId id = candidates[i];
            if (!slot_images.Contains(id) || slot_images[id].uid != uids[i] ||
                (slot_images[id].flags & IMAGE_REGISTERED) == 0) {
                continue; // freed by an earlier resolution
            }
            // Once a candidate has given an image, the remaining ones are compared with that image
            // rather than with the request. The info is passed as a copy, because the resolution
            // may free the image that the reference belongs to.
            const ImageInfo& compare = found ? slot_images[found].info : info;
            const OverlapResult result =
                ResolveOverlap(ImageInfo{compare}, desc.type, id, found, desc.allow_partial);
            if (result.image_id) {
                found = result.image_id;
            }
            view_mip = result.view_mip;
            view_layer = result.view_layer;
        }
    }
    const char* reason = candidates.empty() ? "nothing cached" : "overlap unresolved";
    if (found) {
        const Image& image = slot_images[found];
        const ImageInfo::Resources& have = image.info.resources;
        const ImageInfo::Resources& want = info.resources;
        // The image found here stays in the cache; it is just not the answer, and a new one with
        // the requested format is created beside it.
        if (exact_format && image.info.pixel_format != info.pixel_format) {
            reason = "exact format";
            found = {};
        } else if (have.levels < want.levels ||
                   (have.levels == want.levels && have.layers < want.layers)) {
            // Levels are compared first, and layers when the levels are equal: an image with 4
            // levels and 1 layer does not serve a request for 4 levels and 6 layers. It is freed,
            // and `image` must not be used after that.
            FreeImage(found);
            LOG_WARNING("Render.Vulkan", "Image overlap resolve failed");
            reason = "fewer resources";
            found = {};
        }
    }
    if (!found) {
        found = CreateImage(desc);
        if (!found) {
            // A failed creation leaves the memo slot untouched, so the next identical request
            // tries again.
            return {};
        }
        if (perf_diag) {
            NoteImageCreate(desc, reason, compared);
        }
    }

    Image& image = slot_images[found];
    image.tick_accessed_last = current_tick;
    TouchImage(image);
    apply_view_offset(view_mip, view_layer);
    memo = key;
    // Read at the end on purpose. Creating an image advances the generation, and a value taken
    // earlier would make this entry look outdated at once.
    memo.generation = registration_generation.load(std::memory_order_relaxed);
    memo.image_id = found;
    memo.view_mip = view_mip;
    memo.view_layer = view_layer;
    return found;
}

Common::SlotId TextureCache::CreateImage(const ImageDesc& desc) {
    const Common::SlotId id = MakeImage(desc.info);
    if (id) {
        RegisterImage(id);
    }
    return id;
}

Common::SlotId TextureCache::MakeImage(const ImageInfo& info) {
    const Common::SlotId id = slot_images.insert(instance, runtime, slot_image_views, info);
    // The host image is created inside the slot, so failure shows just afterwards, as a null
    // handle. The slot is given back before anything refers to it. The result is not registered;
    // CreateImage does that, and lookups cannot find the image until then.
    if (!slot_images[id].GetImage()) {
        slot_images.erase(id);
        return {};
    }
    return id;
}

// Keeps a fixed table of the surfaces created most often. A creation of a known kind raises its
// row's count, and a new kind takes over the row with the lowest count, so unused rows with count
// 0 go first. The count test in same_kind keeps an unused row from matching.
void TextureCache::NoteImageCreate(const ImageDesc& desc, const char* reason,
                                   const CreateStat& compared) {
    const ImageInfo& info = desc.info;
    ++image_creates;
    const auto same_kind = [&](const CreateStat& row) {
        return row.count != 0 && row.address == info.guest_address &&
               row.width == info.size.width && row.height == info.size.height &&
               row.format == u32(info.pixel_format) && row.binding == u32(desc.type);
    };
    auto row = std::find_if(create_stats.begin(), create_stats.end(), same_kind);
    // Saved before the row is overwritten, because copying `compared` into it replaces the count
    // along with everything else.
    const u32 count = row != create_stats.end() ? row->count + 1 : 1;
    if (row == create_stats.end()) {
        // The least-counted row, the first of equals.
        row = std::min_element(
            create_stats.begin(), create_stats.end(),
            [](const CreateStat& a, const CreateStat& b) { return a.count < b.count; });
    }
    *row = compared;
    row->address = info.guest_address;
    row->width = info.size.width;
    row->height = info.size.height;
    row->count = count;
    row->format = u32(info.pixel_format);
    row->binding = u32(desc.type);
    row->reason = reason;
    row->pitch = info.pitch;
    row->tile_mode = u32(info.tile_mode);
    row->allow_partial = desc.allow_partial ? 1 : 0;
}

// The stencil plane of a depth target is registered as an image without a host image, so CPU
// writes over it are seen and it ages with its depth image.
void TextureCache::AttachStencilPlaceholder(Common::SlotId depth_id, const ImageDesc& desc) {
    const u64 address = desc.info.stencil_address;
    const u64 size = desc.info.stencil_size;
    if (!PageTable::Covers(address, size)) {
        LOG_WARNING("Render.Vulkan",
                    "Refusing the stencil plane at {:#x} of {:#x} bytes: beyond the GPU address space",
                    address, size);
        return;
    }
    // Fault handlers walk the page table under the mutex: registering takes it too.
    std::scoped_lock lock{cache_mutex};
    // An image that already starts at the stencil address is reused, so repeated calls for one
    // depth target do not pile up placeholders.
    const auto at_address = CollectOverlaps(
        address, size, [address](const Image& image) { return image.info.guest_address == address; });
    Common::SlotId placeholder = at_address.empty() ? Common::SlotId{} : at_address.back();
    if (!placeholder) {
        ImageInfo info{};
        info.pixel_format = vk::Format::eUndefined;
        info.type = AmdGpu::ImageType::Invalid;
        info.resources = {1, 1};
        info.num_samples = 1;
        info.num_fragments = 1;
        info.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
        info.array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
        info.size = desc.info.size;
        info.guest_address = address;
        info.guest_size = static_cast<u32>(size);
        // Inserted directly and not through MakeImage, which would erase it at once for having no
        // host image.
        placeholder = slot_images.insert(instance, runtime, slot_image_views, info);
        RegisterImage(placeholder);
    }
    Image& stencil = slot_images[placeholder];
    TouchImage(stencil);
    // The index alone could later name another image in a reused slot; the uid stored with it lets
    // a reader notice that.
    stencil.depth_image = depth_id.index;
    stencil.depth_image_uid = slot_images[depth_id].uid;
}

// Finds the image that starts exactly at the address. A single candidate is taken even when its
// size differs from the request. Among several, the first whose size is equal wins, and without
// one the result is null and a warning is logged.
Common::SlotId TextureCache::FindImageIdFromRange(u64 address, u64 size, bool ensure_valid) {
    if (!PageTable::Covers(address, size)) {
        LOG_WARNING("Render.Vulkan",
                    "Refusing image lookup at {:#x} of {:#x} bytes: beyond the GPU address space",
                    address, size);
        return {};
    }
    // Runs without the cache mutex while fault handlers walk under it: no `Picked` marks.
    const auto candidates = CollectOverlaps(
        address, size,
        [&](const Image& image) {
            // With ensure_valid, the low four flag bits must be IMAGE_GPU_MODIFIED and nothing
            // else, so an image that has another of those bits set beside it is passed over.
            return image.info.guest_address == address &&
                   (!ensure_valid || (image.flags & 0xF) == IMAGE_GPU_MODIFIED);
        },
        false);
    if (candidates.empty()) {
        return {};
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    for (const Common::SlotId id : candidates) {
        if (slot_images[id].info.guest_size == size) {
            return id;
        }
    }
    LOG_WARNING("Render.Vulkan", "Failed to find exact image match for copy addr={:#x}, size={:#x}",
                address, size);
    return {};
}

std::optional<MetaDataType> TextureCache::FindSurfaceMeta(u64 address) {
    const std::optional<MetaDataInfo> meta = SurfaceMetaInfo(address);
    return meta ? std::optional{meta->type} : std::nullopt;
}

// The pointer leads into the image's slot, so it must not be kept past the removal of that image.
Image* TextureCache::FindImageFromRange(u64 address, u32 size, bool ensure_valid) {
    const Common::SlotId id = FindImageIdFromRange(address, size, ensure_valid);
    return id ? &slot_images[id] : nullptr;
}

void TextureCache::TileImage(Image& image, std::span<const vk::BufferImageCopy> copies,
                             const Buffer& buffer, u64 offset) {
    // The regions are copied into a list of their own, so the caller's span is left as it was.
    std::vector<vk::BufferImageCopy> regions(copies.begin(), copies.end());
    tile_manager.TileImage(image, regions, &buffer, offset);
}

// Moves an image in the LRU list at most once per collection tick, which keeps repeated lookups
// within a tick cheap. lru_tick mirrors the tick last given to the list, and RegisterImage sets
// both together.
void TextureCache::TouchImage(Image& image) {
    if (image.lru_tick == gc_tick) {
        return;
    }
    image.lru_tick = gc_tick;
    lru_cache.Touch(image.lru_id, gc_tick);
}

// True when UpdateImage would have nothing to do, with one condition for each of its steps: no
// backing writes waiting, both ends watched, already touched in this tick, no refresh flag and no
// alias. A step added there needs its condition here, or it will be skipped. UpdateImage calls
// this before it takes the mutex.
bool TextureCache::IsUpToDate(Common::SlotId image_id) const {
    const Image& image = slot_images[image_id];
    constexpr u32 RELEVANT = IMAGE_REFRESH_MASK | IMAGE_REGISTERED | IMAGE_ALIASED;
    return (image.flags & RELEVANT) == IMAGE_REGISTERED &&
           !has_backing_writes.load(std::memory_order_relaxed) &&
           image.track_addr == image.cpu_addr && image.track_addr_end == image.cpu_addr_end &&
           image.lru_tick == gc_tick;
}

void TextureCache::UpdateImage(Common::SlotId image_id) {
    if (!OptimizationDisabled(DISABLE_UP_TO_DATE_SKIP) && IsUpToDate(image_id)) {
        return;
    }
    std::scoped_lock lock{cache_mutex};
    // Backing writes go first, so that what they change is taken into account by the refresh
    // below.
    ApplyBackingWrites();
    Image& image = slot_images[image_id];
    // Watching is restored before the refresh reads guest memory, so a CPU write that follows the
    // read does not go unnoticed.
    TrackImage(image_id);
    TouchImage(image);
    RefreshImage(image);
    SynchronizeAlias(image_id);
}

// Returns a copy, which later registrations do not alter. A page without an entry gives an empty
// list.
std::vector<Common::SlotId> TextureCache::PageEntry(u64 page) const {
    const Traits::Entry* entry = page_table.Find(page);
    return entry != nullptr ? std::vector<Common::SlotId>(entry->begin(), entry->end())
                            : std::vector<Common::SlotId>{};
}

// Makes an image visible to lookups by entering it in the LRU list, the memory total and the list
// of each page it touches. Registering twice would count it twice, hence the assertion.
void TextureCache::RegisterImage(Common::SlotId image_id) {
    OrvexStats::images_registered.fetch_add(1, std::memory_order_relaxed);
    Image& image = slot_images[image_id];
    ASSERT_MSG((image.flags & IMAGE_REGISTERED) == 0,
               "Trying to register an already registered image");
    image.flags.Set(IMAGE_REGISTERED);
    // Outdates the memo entries written before this point; MemoUsable then checks them against
    // their image.
    registration_generation.fetch_add(1, std::memory_order_acq_rel);
    total_used_memory += RoundedSize(image);

    image.lru_id = lru_cache.Build(image_id);
    lru_cache.Touch(image.lru_id, gc_tick);
    image.lru_tick = gc_tick;

    // Runs before the page loop, so the page table does not name the new image yet.
    DetectAliases(image_id);

    const u64 address = image.info.guest_address;
    const u64 size = image.info.guest_size;
    // Pages at either end can be shared with neighbouring images, so a page's list may name images
    // that do not overlap one another.
    for (u64 page = FirstPage(address); page <= LastPage(address, size); ++page) {
        page_table[page].push_back(image_id);
    }
}

// Undoes RegisterImage. The address and size must still be those it was registered with, since the
// pages are worked out again from them. The slot itself and the page watching are left as they
// are.
void TextureCache::UnregisterImage(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    ASSERT_MSG((image.flags & IMAGE_REGISTERED) != 0,
               "Trying to unregister an already unregistered image");
    image.flags.Clear(IMAGE_REGISTERED);
    registration_generation.fetch_add(1, std::memory_order_acq_rel);
    lru_cache.Free(image.lru_id);
    total_used_memory -= RoundedSize(image);

    const u64 address = image.info.guest_address;
    const u64 size = image.info.guest_size;
    for (u64 page = FirstPage(address); page <= LastPage(address, size); ++page) {
        Traits::Entry* entry = page_table.Find(page);
        // Registration put the image in all of these pages, so a missing entry means the table and
        // the image disagree, and the run stops there.
        if (entry == nullptr) {
            UNREACHABLE_MSG("Unregistering unregistered page=0x{:x}", page << 12);
        }
        const auto it = std::find(entry->begin(), entry->end(), image_id);
        ASSERT_MSG(it != entry->end(), "Unregistering unregistered image in page=0x{:x}",
                   page << 12);
        entry->erase(it);
    }
}

// Brings the watched range, track_addr to track_addr_end, up to the image's full range, cpu_addr
// to cpu_addr_end. Zero in either tracking field means that nothing is watched. Unregistered
// images are left alone.
void TextureCache::TrackImage(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if ((image.flags & IMAGE_REGISTERED) == 0 ||
        (image.track_addr == image.cpu_addr && image.track_addr_end == image.cpu_addr_end)) {
        return;
    }
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        image.track_addr = image.cpu_addr;
        image.track_addr_end = image.cpu_addr_end;
        page_manager.UpdatePageWatchers<true, false>(image.cpu_addr,
                                                     image.cpu_addr_end - image.cpu_addr);
        return;
    }
    // Part of the range is watched already, so just the missing ends are added. UntrackImage
    // removes the tracked range once, which balances this.
    if (image.cpu_addr < image.track_addr) {
        TrackImageHead(image_id);
    }
    if (image.track_addr_end < image.cpu_addr_end) {
        TrackImageTail(image_id);
    }
}

// With cpu_addr 0x10100 and watching from 0x11000 on, this adds the 0xF00 bytes between them and
// moves track_addr down to 0x10100.
void TextureCache::TrackImageHead(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if ((image.flags & IMAGE_REGISTERED) == 0 || image.track_addr == image.cpu_addr) {
        return;
    }
    ASSERT(image.cpu_addr < image.track_addr);
    page_manager.UpdatePageWatchers<true, false>(image.cpu_addr,
                                                 image.track_addr - image.cpu_addr);
    image.track_addr = image.cpu_addr;
}

void TextureCache::TrackImageTail(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if ((image.flags & IMAGE_REGISTERED) == 0 || image.track_addr_end == image.cpu_addr_end) {
        return;
    }
    // A zero end would mean an unwatched image, which TrackImage handles as a whole before it
    // comes here.
    ASSERT(image.track_addr_end != 0 && image.track_addr_end < image.cpu_addr_end);
    page_manager.UpdatePageWatchers<true, false>(image.track_addr_end,
                                                 image.cpu_addr_end - image.track_addr_end);
    image.track_addr_end = image.cpu_addr_end;
}

void TextureCache::UntrackImage(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if (image.track_addr == 0 || image.track_addr_end == 0) {
        return;
    }
    const u64 address = image.track_addr;
    const u64 size = image.track_addr_end - image.track_addr;
    // The range is saved above because the fields are cleared before the page manager is called.
    // An empty range needs no call.
    image.track_addr = 0;
    image.track_addr_end = 0;
    if (size != 0) {
        page_manager.UpdatePageWatchers<false, false>(address, size);
    }
}

// Once neither end of the image is watched any more, a CPU write can no longer be seen: the
// image's hash decides at its next use whether its bytes changed.
static void StopWatching(Image& image) {
    // 0 stands for no hash taken yet. An existing hash is kept, because it describes the bytes as
    // they were when it was taken.
    if (image.hash == 0) {
        image.hash = HashGuestBytes(image);
    }
    image.flags.Set(IMAGE_MAYBE_CPU_DIRTY);
    // Cleared without a call to the page manager, since the ends have met and no watched range is
    // left to remove.
    image.track_addr = 0;
    image.track_addr_end = 0;
}

// Drops the watch on the image's first page. Nothing happens when the image is unwatched or its
// head was already dropped, which shows as track_addr above cpu_addr.
void TextureCache::UntrackImageHead(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if (image.track_addr == 0 || image.track_addr_end == 0 || image.track_addr > image.cpu_addr) {
        return;
    }
    // The next page boundary strictly above cpu_addr: 0x10100 and 0x10000 both give 0x11000, so
    // the whole part of the image on its first page is released.
    const u64 new_start = (image.cpu_addr + WATCH_PAGE) & ~(WATCH_PAGE - 1);
    page_manager.UpdatePageWatchers<false, false>(image.cpu_addr, new_start - image.cpu_addr);
    image.track_addr = new_start;
    // An image that fits in one page, or whose tail was dropped before, has nothing left to watch
    // at this point and falls back on its hash.
    if (image.track_addr >= image.track_addr_end) {
        StopWatching(image);
    }
}

void TextureCache::UntrackImageTail(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if (image.track_addr == 0 || image.track_addr_end == 0 ||
        image.track_addr_end < image.cpu_addr_end) {
        return;
    }
    // An end of 0x12300 gives a new end of 0x12000 and a tail of 0x300 bytes, which is the part of
    // the image on its last page.
    const u64 new_end = image.cpu_addr_end & ~(WATCH_PAGE - 1);
    const u64 tail = image.cpu_addr_end % WATCH_PAGE;
    if (tail != 0) {
        page_manager.UpdatePageWatchers<false, false>(new_end, tail);
    }
    image.track_addr_end = new_end;
    if (image.track_addr_end <= image.track_addr) {
        StopWatching(image);
    }
}

// Stops watching the whole image and leaves it to the hash to show whether its bytes changed. The
// hash is taken first, while the pages are still watched; taken afterwards, it could already
// include a write that nobody noticed.
void TextureCache::MarkAsMaybeDirty(Common::SlotId image_id, Image& image) {
    if (image.hash == 0) {
        image.hash = HashGuestBytes(image);
    }
    image.flags.Set(IMAGE_MAYBE_CPU_DIRTY);
    UntrackImage(image_id);
}

} // namespace VideoCore
