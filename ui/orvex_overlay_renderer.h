// Draws ImGui's draw data into an image the caller is rendering a frame into, with a pipeline of
// its own for that image's format. Pictures (the font atlas, menu art, dialog pictures) are
// textures made from RGBA8 pixels: each is uploaded in the first recording after it was added and
// destroyed, once retired, only after the frames that may still read it have passed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

struct ImDrawData;

namespace Vulkan {
class Instance;
class Allocation;
} // namespace Vulkan

namespace OrvexOverlay {

enum class TextureStatus : u8 {
    WantCreate,   // added, uploaded at the next recording
    Ok,           // ready to draw
    WantDestroy,  // retired by its owner; still drawn by frames in flight
    Destroyed,    // its Vulkan objects are gone; the owner may remove and free it
};

// A picture ImGui draws by its address (the ImTextureID). Its owner sets the pixels and retires it;
// the renderer sets everything else.
struct Texture {
    int width = 0;
    int height = 0;
    std::vector<u8> pixels;  // RGBA8 rows top to bottom, released once uploaded
    TextureStatus status = TextureStatus::WantCreate;

    vk::Image image;
    Vulkan::Allocation* allocation = nullptr;
    vk::ImageView view;
    vk::DescriptorSet set;
    u64 destroy_at = 0;  // the recording that destroys a retired texture

    void* Id() {
        return this;
    }
};

class Renderer {
public:
    // Null, with `problem` saying why, when the device cannot draw blended colour into `format`.
    // `frames` recordings may be in flight at once; their buffers and retired objects are reused
    // or destroyed only `frames` recordings later.
    static std::unique_ptr<Renderer> Create(const Vulkan::Instance& instance, vk::Format format, u32 frames,
                                            std::string& problem);
    // Destroys every object; the GPU must be done with all recordings.
    ~Renderer();

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Textures the renderer looks after; added ones are uploaded and retired ones destroyed by the
    // following recordings. A texture is removed only once destroyed (or never uploaded).
    void Add(Texture* texture);
    void Remove(Texture* texture);

    // Records, into `cmd`, the uploads of new textures, then one rendering pass on `target` (in
    // colour-attachment layout, contents kept) that draws `data`.
    void Record(vk::CommandBuffer cmd, const ImDrawData& data, vk::ImageView target, vk::Extent2D extent);

    // Recordings made so far.
    u64 RecordCount() const {
        return record_count;
    }

private:
    struct HostBuffer {
        vk::Buffer buffer;
        Vulkan::Allocation* allocation = nullptr;
        void* mapped = nullptr;
        vk::DeviceSize size = 0;
    };
    struct FrameBuffers {
        HostBuffer vertices;
        HostBuffer indices;
    };
    struct PendingRelease {
        u64 at;  // the recording that releases it
        HostBuffer buffer;
    };

    Renderer(const Vulkan::Instance& instance, vk::Format format, u32 frames);
    bool CreatePipeline(std::string& problem);
    bool EnsureBuffer(HostBuffer& buffer, vk::DeviceSize size, vk::BufferUsageFlags usage);
    void FreeBuffer(HostBuffer& buffer);
    void ServiceTextures(vk::CommandBuffer cmd);
    bool Upload(vk::CommandBuffer cmd, Texture& texture);
    void DestroyObjects(Texture& texture);
    void UploadGeometry(FrameBuffers& frame, const ImDrawData& data);
    void Draw(vk::CommandBuffer cmd, FrameBuffers& frame, const ImDrawData& data, vk::Extent2D extent);

    const Vulkan::Instance& instance;
    vk::Device device;
    vk::Format format;
    u32 frames;
    u64 record_count = 0;

    vk::Sampler sampler;
    vk::DescriptorSetLayout set_layout;
    vk::DescriptorPool pool;
    u32 sets_in_use = 0;  // of the pool's sets
    vk::PipelineLayout layout;
    vk::Pipeline pipeline;

    std::vector<FrameBuffers> frame_buffers;
    std::vector<PendingRelease> pending;
    std::vector<Texture*> textures;
};

} // namespace OrvexOverlay
