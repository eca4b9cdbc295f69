// Alias groups: images at one guest address whose layouts copy into each other. A GPU write into
// one member is published to the group, and a member receives the newest contents by a GPU copy
// before its next use.
#include <algorithm>

#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/texture_cache/format_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// An extent equal to the whole of dst means the copy would replace everything dst holds. With dst
// at 256x256x1, an extent of 256x128x1 gives false, and so does a missing extent, which stands for
// no possible copy.
bool CopyCovers(const std::optional<Extent3D>& extent, const ImageInfo& dst) {
    return extent && *extent == dst.size;
}

// One workable direction is enough to group two images, so code that later copies must still test
// the direction it needs.
bool MayAlias(const ImageInfo& a, const ImageInfo& b) {
    return GetAliasCopyExtent(a, b) || GetAliasCopyExtent(b, a);
}

// Forgets only who holds the newest contents; the member count stays, because the images are still
// grouped.
void ResetAlias(TextureCache::AliasState& state) {
    state.writer_uid = 0;
    state.pending_uid = 0;
    state.writer = {};
    state.pending = {};
}

} // namespace

// The uid is compared as well as the slot id, so an id remembered in the state does not match a
// different image that now sits in that slot.
bool TextureCache::IsAliasMember(Common::SlotId id, u64 uid) const {
    // A deleted image keeps its slot until the GPU is done with it: it counts no longer.
    return id && slot_images.Contains(id) && slot_images[id].uid == uid &&
           (slot_images[id].flags & IMAGE_REGISTERED) != 0;
}

const TextureCache::AliasState* TextureCache::FindAliasState(u64 address) const {
    const auto it = alias_map.find(address);
    return it != alias_map.end() ? &it->second : nullptr;
}

void TextureCache::DetectAliases(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    const u64 address = image.info.guest_address;
    // Members share the exact start address, so the page holding the first byte lists all
    // candidates.
    const Traits::Entry* entry = page_table.Find(address >> Traits::PAGE_BITS);
    if (entry == nullptr) {
        return;
    }
    AliasState* state = nullptr;
    bool created = false;
    u32 aliases = 0;
    for (const Common::SlotId other_id : *entry) {
        Image& other = slot_images[other_id];
        if (other_id == image_id || other.info.guest_address != address ||
            !MayAlias(image.info, other.info)) {
            continue;
        }
        // The state is created on the first match only, which keeps images without an alias out of
        // the map.
        if (state == nullptr) {
            const auto [it, inserted] = alias_map.try_emplace(address);
            state = &it.value();
            created = inserted;
        }
        other.flags.Set(IMAGE_ALIASED);
        // The member with the highest sequence ends up as writer: on a new state, sequences 5, 9
        // and 7 select the first, then the second, and the third changes nothing.
        if (!IsAliasMember(state->writer, state->writer_uid) ||
            slot_images[state->writer].alias_sequence < other.alias_sequence) {
            state->writer = other_id;
            state->writer_uid = other.uid;
        }
        ++aliases;
    }
    if (aliases != 0) {
        image.flags.Set(IMAGE_ALIASED);
        // A new group counts the matches plus this image; an existing one has already counted the
        // others and grows by one.
        state->members = created ? aliases + 1 : state->members + 1;
    }
}

void TextureCache::PublishAliasWrite(Common::SlotId image_id) {
    {
        Image& image = slot_images[image_id];
        // Stamped even when the image has no alias yet, so that DetectAliases can tell later which
        // image was written last. The added one keeps a written image above zero, the value
        // InvalidateAlias assigns.
        image.alias_sequence = alias_write_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
        if ((image.flags & IMAGE_ALIASED) == 0) {
            return;
        }
    }
    std::scoped_lock lock{cache_mutex};
    Image& image = slot_images[image_id];
    AliasState& state = alias_map[image.info.guest_address];
    // A writer with no copy path to or from this image cannot be merged with it, so it is dropped
    // and the image takes its place below.
    if (IsAliasMember(state.writer, state.writer_uid) &&
        !MayAlias(image.info, slot_images[state.writer].info)) {
        ResetAlias(state);
    }
    // The lookup above may have just created the state with no count; an aliased image implies at
    // least one partner.
    state.members = std::max(state.members, 2u);
    if (state.pending == image_id && state.pending_uid == image.uid) {
        return;
    }
    if (IsAliasMember(state.writer, state.writer_uid)) {
        const ImageInfo& writer = slot_images[state.writer].info;
        if (!CopyCovers(GetAliasCopyExtent(writer, image.info), writer)) {
            // The write leaves part of the writer's contents: merged before the next use.
            state.pending = image_id;
            state.pending_uid = image.uid;
            return;
        }
    }
    state.writer = image_id;
    state.writer_uid = image.uid;
}

// Folds the pending write into the writer so that one image holds the newest contents. False means
// the two can't be combined, and SynchronizeAlias then resets the state.
bool TextureCache::CommitAliasWriter(AliasState& state) {
    if (!state.pending) {
        return true;
    }
    if (!IsAliasMember(state.pending, state.pending_uid) ||
        !IsAliasMember(state.writer, state.writer_uid)) {
        return false;
    }
    Image& pending = slot_images[state.pending];
    Image& writer = slot_images[state.writer];
    // A pending write older than the writer has been superseded and is only forgotten: pending 7
    // against writer 9 makes no copy.
    if (state.pending != state.writer && pending.alias_sequence > writer.alias_sequence) {
        const std::optional<Extent3D> extent = GetAliasCopyExtent(writer.info, pending.info);
        if (!extent) {
            return false;
        }
        CopyAlias(state.pending, state.writer, *extent);
        // Without this the merged writer would look older than it is: with writer 5 and pending 8,
        // a member at 6 would be refused the merged contents.
        writer.alias_sequence = pending.alias_sequence;
    }
    state.pending = {};
    state.pending_uid = 0;
    return true;
}

// Settles on a live writer, merges any pending write into it, then copies from it if this image is
// behind.
void TextureCache::SynchronizeAlias(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    if ((image.flags & IMAGE_ALIASED) == 0) {
        return;
    }
    const auto it = alias_map.find(image.info.guest_address);
    if (it == alias_map.end()) {
        return;
    }
    AliasState& state = it.value();
    if (IsAliasMember(state.writer, state.writer_uid)) {
        if (state.pending == image_id && state.pending_uid == image.uid) {
            return; // its contents are the newest
        }
    } else if (IsAliasMember(state.pending, state.pending_uid)) {
        // The writer is gone, so the pending image holds the newest contents left and is promoted.
        state.writer = state.pending;
        state.writer_uid = state.pending_uid;
        state.pending = {};
        state.pending_uid = 0;
    } else {
        ResetAlias(state);
        return;
    }
    if (!CommitAliasWriter(state)) {
        ResetAlias(state);
        return;
    }
    if (state.writer == image_id) {
        return;
    }
    Image& writer = slot_images[state.writer];
    const std::optional<Extent3D> extent = GetAliasCopyExtent(image.info, writer.info);
    // Equal sequences mean this image already received these contents, so repeated uses cost no
    // further copy.
    if (writer.alias_sequence <= image.alias_sequence || !extent) {
        return;
    }
    CopyAlias(state.writer, image_id, *extent);
    image.alias_sequence = writer.alias_sequence;
    // Holding all the writer held and more, the image takes over as the writer.
    if (CopyCovers(GetAliasCopyExtent(writer.info, image.info), writer.info) &&
        !CopyCovers(extent, image.info)) {
        // If the copy extent is 128x128 both ways, the writer is 128x128 and the image 256x256,
        // the image takes over; with equal sizes the writer stays.
        state.writer = image_id;
        state.writer_uid = image.uid;
    }
}

// Sequences are left to the callers, which carry the source's over to the destination, since a
// copy is not a new write.
void TextureCache::CopyAlias(Common::SlotId src_id, Common::SlotId dst_id, const Extent3D& extent) {
    Image& src = slot_images[src_id];
    Image& dst = slot_images[dst_id];
    runtime.CopyAliasImage(&src, &dst, vk::Extent3D{extent.width, extent.height, extent.depth});
    // A refresh still pending from guest memory would overwrite the contents just copied in, so
    // its flags are dropped.
    dst.flags.Clear(IMAGE_REFRESH_MASK | IMAGE_GPU_MODIFIED);
    dst.flags.Set(IMAGE_GPU_MODIFIED);
    ++alias_copies;
}

// Used when guest memory under the image is overwritten. Forgetting the writer and pending image
// keeps older GPU contents from being copied over the new data.
void TextureCache::InvalidateAlias(Image& image) {
    image.alias_sequence = 0;
    if ((image.flags & IMAGE_ALIASED) == 0) {
        return;
    }
    const auto it = alias_map.find(image.info.guest_address);
    if (it != alias_map.end()) {
        ResetAlias(it.value());
    }
}

// A group of two dissolves: the remaining member at the address no longer aliases anything.
void TextureCache::LeaveAliasGroup(Common::SlotId image_id) {
    const Image& image = slot_images[image_id];
    if ((image.flags & IMAGE_ALIASED) == 0) {
        return;
    }
    const u64 address = image.info.guest_address;
    const auto it = alias_map.find(address);
    if (it == alias_map.end()) {
        return;
    }
    AliasState& state = it.value();
    // The state must not go on naming an image that leaves the group.
    if ((state.writer == image_id && state.writer_uid == image.uid) ||
        (state.pending == image_id && state.pending_uid == image.uid)) {
        ResetAlias(state);
    }
    // The count still includes the leaving image: three becomes two and the group lives on, while
    // two means a single image remains.
    if (state.members > 2) {
        --state.members;
        return;
    }
    if (const Traits::Entry* entry = page_table.Find(address >> Traits::PAGE_BITS)) {
        for (const Common::SlotId other_id : *entry) {
            Image& other = slot_images[other_id];
            if (other_id != image_id && other.info.guest_address == address &&
                MayAlias(image.info, other.info)) {
                other.flags.Clear(IMAGE_ALIASED);
            }
        }
    }
    alias_map.erase(it);
}

} // namespace VideoCore
