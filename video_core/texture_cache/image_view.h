// Views of host images as shaders and render targets see them: type, format, level and layer range
// and swizzle, built from the same guest descriptions as the images themselves.
#pragma once

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_info.h"

namespace AmdGpu {
struct ColorBuffer;
struct DepthBuffer;
struct DepthControl;
struct DepthView;
struct Image;
} // namespace AmdGpu

namespace Shader {
struct ImageResource;
}

namespace Vulkan {
class Instance;
}

namespace VideoCore {

class Image;

// A view description; two views are the same view when every field is equal.
struct ImageViewInfo {
    ImageViewInfo() = default;
    // A texture as the shader's image resource binds it.
    ImageViewInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc);
    // A colour render target.
    explicit ImageViewInfo(const AmdGpu::ColorBuffer& color_buffer);
    // A depth target; written when depth writes are on.
    ImageViewInfo(const AmdGpu::DepthBuffer& depth_buffer, AmdGpu::DepthView view,
                  AmdGpu::DepthControl control);

    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    SubresourceRange range{};
    vk::ComponentMapping mapping{};
    u32 min_lod = 0; // unsigned 4.8 fixed point; 0: none
    bool is_storage = false;

    bool operator==(const ImageViewInfo&) const = default;
};

vk::ImageViewType ConvertImageViewType(AmdGpu::ImageType type);
// Whether a view of `view_type` may be made on an image of `image_type`.
bool IsViewTypeCompatible(AmdGpu::ImageType view_type, AmdGpu::ImageType image_type);

// The aspect and the format a view on `image` is made with: a depth or stencil reading of a
// depth-stencil image takes the image's own format and that one aspect, and a storage view reads
// sRGB data as its unorm twin.
struct ViewFormat {
    vk::Format format;
    vk::ImageAspectFlags aspect;
};
ViewFormat ResolveViewFormat(const ImageViewInfo& info, vk::Format image_format,
                             vk::ImageAspectFlags image_aspect);

class ImageView {
public:
    ImageView(const Vulkan::Instance& instance, const ImageViewInfo& info, const Image& image);
    ~ImageView();

    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;
    ImageView(ImageView&&) = default;
    ImageView& operator=(ImageView&&) = default;

    vk::ImageView Handle() const {
        return *image_view;
    }

    ImageViewInfo info;
    vk::UniqueImageView image_view;
};

} // namespace VideoCore
