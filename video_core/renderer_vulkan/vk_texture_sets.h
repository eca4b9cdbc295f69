// The texture-set memo of texture binding: per stage and set of image keys, the whole result of
// binding the stage's textures (images, views, ranges), replayed after one validation pass while
// the texture cache registers no new image and nothing recorded went stale.
#pragma once

#include <array>
#include <cstdlib>
#include <memory>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_view.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

struct TextureSet {
    static constexpr u32 MaxImages = 16;
    static constexpr u64 NoGeneration = ~u64{0};

    struct Record {
        Common::SlotId image_id{};
        VkImageView view = VK_NULL_HANDLE;
        u64 backing = 0; // identity of the image's backing when recorded
        VideoCore::SubresourceRange range{};
        bool depth = false;
    };

    u64 tag = 0; // the key with bit 0 set; 0: empty
    const Shader::Info* stage = nullptr;
    u64 generation = NoGeneration;
    // The scene proxies' generation when recorded: rebuilt proxies change what a record may bind.
    u64 scene_epoch = 0;
    u32 count = 0;
    std::array<u64, MaxImages> keys{};
    std::array<Record, MaxImages> records{};
};

// 32768 entries, all empty at start. Zeroed pages are left to the system until an entry is used.
class TextureSetTable {
public:
    static constexpr u32 Entries = 32768;

    TextureSetTable()
        : entries{static_cast<TextureSet*>(std::calloc(Entries, sizeof(TextureSet)))} {}

    TextureSet& At(u64 tag) {
        return entries.get()[tag % Entries];
    }

private:
    struct Free {
        void operator()(TextureSet* p) const {
            std::free(p);
        }
    };
    std::unique_ptr<TextureSet, Free> entries;
};
static_assert(std::is_trivially_copyable_v<TextureSet>);

} // namespace Vulkan
