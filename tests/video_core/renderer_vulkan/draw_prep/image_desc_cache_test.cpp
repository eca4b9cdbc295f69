// The image-descriptor cache of texture binding on its own: ways, replacement, the per-call
// overflow pool and forced rebuilds. No device is needed.
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/resource.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_image_desc_cache.h"

namespace {

using Vulkan::ImageDescCache;
using Vulkan::ImageDescEntry;

// Each test drives one cache the way texture binding does: BeginCall opens a call, Lookup returns
// an entry for a T#, and MarkUsed pins that entry for the rest of the call. These T#s differ only
// in address, which is stored in 256-byte units: 0x100000 goes in as 0x1000, and the description
// must give 0x100000 back.
AmdGpu::Image Texture(u64 address) {
    AmdGpu::Image sharp{};
    sharp.set_base_address(address >> 8);
    sharp.set_data_format(AmdGpu::DataFormat::Format8_8_8_8);
    sharp.set_width(63);
    sharp.set_height(63);
    sharp.set_pitch(63);
    sharp.set_tiling_index(AmdGpu::TileMode::DisplayLinearAligned);
    sharp.set_type(AmdGpu::ImageType::Color2D);
    return sharp;
}

// Shared by every lookup, so the descriptions compete for the same two ways.
constexpr u64 Key = 0x1234;

TEST(ImageDescCache, ATexHeldByAWayIsFoundAgainWithWhatWasStoredInIt) {
    ImageDescCache cache;
    const Shader::ImageResource sampled{};
    Shader::ImageResource storage{};
    storage.is_written = 1;
    cache.BeginCall();
    ImageDescEntry* entry = cache.Lookup(Texture(0x100000), sampled, Key, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->generation, ImageDescEntry::NoGeneration);
    EXPECT_EQ(entry->desc.info.guest_address, 0x100000u);
    EXPECT_EQ(entry->desc.type, VideoCore::TextureCache::BindingType::Texture);
    // Any value other than NoGeneration will do: if the next lookup rebuilt the entry instead of
    // finding it, the 7 would be lost.
    entry->generation = 7;

    cache.BeginCall();
    EXPECT_EQ(cache.Lookup(Texture(0x100000), sampled, Key, false), entry);
    EXPECT_EQ(entry->generation, 7u) << "kept";
    // Same address and key; only is_written differs, so the resource must take part in the match.
    ImageDescEntry* written = cache.Lookup(Texture(0x100000), storage, Key, false);
    EXPECT_NE(written, entry) << "another view of the T#: the other way";
    EXPECT_EQ(written->desc.type, VideoCore::TextureCache::BindingType::Storage);
    EXPECT_EQ(cache.Lookup(Texture(0x100000), sampled, Key, false), entry);

    // Bit 5: the description is built again and nothing found before is trusted.
    cache.BeginCall();
    ImageDescEntry* rebuilt = cache.Lookup(Texture(0x100000), sampled, Key, true);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->generation, ImageDescEntry::NoGeneration);
    EXPECT_EQ(rebuilt->desc.info.guest_address, 0x100000u);
}

TEST(ImageDescCache, TheOlderWayGoesUnlessTheCallUsesItThenThePoolServesUpTo64) {
    ImageDescCache cache;
    const Shader::ImageResource sampled{};
    cache.BeginCall();
    // Lookup alone does not pin an entry. Neither a nor b is marked, so a third address may
    // overwrite one within this same call, and the old pointer then describes the new texture.
    ImageDescEntry* a = cache.Lookup(Texture(0x100000), sampled, Key, false);
    ImageDescEntry* b = cache.Lookup(Texture(0x200000), sampled, Key, false);
    ASSERT_NE(a, b);
    // Neither used by this call: the older of the two is replaced.
    EXPECT_EQ(cache.Lookup(Texture(0x300000), sampled, Key, false), a);
    EXPECT_EQ(cache.OverflowUsed(), 0u);

    // The older way is in use by this call: the newer one goes.
    cache.BeginCall();
    // A hit on the way that held 0x100000 until 0x300000 replaced it above.
    ImageDescEntry* in_use = cache.Lookup(Texture(0x300000), sampled, Key, false);
    cache.MarkUsed(*in_use);
    ImageDescEntry* newer = cache.Lookup(Texture(0x500000), sampled, Key, false);
    ASSERT_NE(newer, in_use);
    // 0x500000 was never marked, so it gives way although it is the more recent of the two.
    EXPECT_EQ(cache.Lookup(Texture(0x600000), sampled, Key, false), newer);
    EXPECT_EQ(cache.OverflowUsed(), 0u);

    cache.BeginCall();
    ImageDescEntry* c = cache.Lookup(Texture(0x100000), sampled, Key, false);
    cache.MarkUsed(*c);
    ImageDescEntry* d = cache.Lookup(Texture(0x200000), sampled, Key, false);
    // With both ways pinned, each further miss has to come from the pool.
    cache.MarkUsed(*d);
    std::vector<ImageDescEntry*> pooled;
    for (u32 i = 0; i < ImageDescCache::OverflowEntries; ++i) {
        // Addresses run from 0x400000 to 0x7F0000, clear of c, d and the 0x900000 tried
        // afterwards.
        ImageDescEntry* entry = cache.Lookup(Texture(0x400000 + i * 0x10000), sampled, Key, false);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_NE(entry, c);
        EXPECT_NE(entry, d);
        EXPECT_EQ(entry->generation, ImageDescEntry::NoGeneration);
        cache.MarkUsed(*entry);
        pooled.push_back(entry);
    }
    EXPECT_EQ(cache.OverflowUsed(), ImageDescCache::OverflowEntries);
    EXPECT_EQ(cache.Lookup(Texture(0x900000), sampled, Key, false), nullptr)
        << "the 65th of one call takes the uncached path";
    // A full pool must not stop hits on the ways.
    EXPECT_EQ(cache.Lookup(Texture(0x100000), sampled, Key, false), c) << "the ways still serve";

    cache.BeginCall();
    EXPECT_EQ(cache.OverflowUsed(), 0u);
    // The address refused a moment ago is served, since a new call releases the pool.
    EXPECT_NE(cache.Lookup(Texture(0x900000), sampled, Key, false), nullptr);
}

} // namespace
