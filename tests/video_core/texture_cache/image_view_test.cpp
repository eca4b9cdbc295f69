// View descriptions from texture descriptors and targets, and the format and aspect a view is made
// with on its image; every view is also made on the validated device.
#include <gtest/gtest.h>

#include "shader_recompiler/resource.h"
#include "tests/video_core/texture_cache/host_image_fixture.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/resource.h"

namespace HostImageTest {
namespace {

using AmdGpu::ImageType;
using VideoCore::ImageViewInfo;
using Aspect = vk::ImageAspectFlagBits;
using Swizzle = vk::ComponentSwizzle;

// Checks how ImageViewInfo is derived from texture descriptors and from color and depth targets,
// and how ResolveViewFormat then fits such a view to a concrete image. The descriptor tests start
// from Texture and Resource, change a few fields and compare the resulting range, type and format.
// Where an image is involved, MakeImage supplies it and FindView has to return a non-null handle
// for the same info. The type conversion test at the end calls free functions alone, so it runs
// without the fixture.
class ImageViewTest : public HostImageFixture {};

// An 8x8 RGBA8 texture with its red and blue selects swapped.
AmdGpu::Image Texture(AmdGpu::NumberFormat number_format = AmdGpu::NumberFormat::Unorm) {
    AmdGpu::Image image = AmdGpu::Image::Null();
    image.set_data_format(AmdGpu::DataFormat::Format8_8_8_8);
    image.set_num_format(number_format);
    // Width, height and pitch are stored minus one, so 7 means 8 texels.
    image.set_width(7);
    image.set_height(7);
    image.set_pitch(7);
    // Red reads from blue and blue from red, so a lost swizzle shows up as a changed mapping.r or
    // mapping.b.
    image.set_dst_sel_x(AmdGpu::CompSwizzle::Blue);
    image.set_dst_sel_z(AmdGpu::CompSwizzle::Red);
    return image;
}

// The written flag is what turns the view into a storage view; the array flag decides whether an
// array texture keeps its array type.
Shader::ImageResource Resource(bool written, bool array = false) {
    Shader::ImageResource resource{};
    resource.is_written = written;
    resource.is_array = array;
    return resource;
}

TEST_F(ImageViewTest, DepthAndStencilReadingsTakeTheImagesFormatAndOneAspect) {
    struct Case {
        const char* name;
        vk::Format image_format;
        vk::Format view_format;
        vk::Format expected_format;
        vk::ImageAspectFlags expected_aspect;
    };
    // A color format on a depth image picks the aspect: R32 reads depth, R8_UINT reads stencil.
    // The view still has to carry the image's own format, because Vulkan does not let a depth
    // format be viewed as a color format.
    const Case cases[] = {
        {"D32 through R32", vk::Format::eD32Sfloat, vk::Format::eR32Sfloat, vk::Format::eD32Sfloat,
         Aspect::eDepth},
        {"depth of a depth-stencil image", vk::Format::eD32SfloatS8Uint, vk::Format::eR32Sfloat,
         vk::Format::eD32SfloatS8Uint, Aspect::eDepth},
        {"R8_UINT on depth-stencil", vk::Format::eD32SfloatS8Uint, vk::Format::eR8Uint,
         vk::Format::eD32SfloatS8Uint, Aspect::eStencil},
        {"the image's own format keeps both aspects", vk::Format::eD32SfloatS8Uint,
         vk::Format::eD32SfloatS8Uint, vk::Format::eD32SfloatS8Uint,
         Aspect::eDepth | Aspect::eStencil},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCore::Image* image = MakeImage(DepthInfo(c.image_format, 8, 8));
        ImageViewInfo info{};
        info.format = c.view_format;
        const VideoCore::ViewFormat view =
            VideoCore::ResolveViewFormat(info, image->info.pixel_format, image->aspect_mask);
        EXPECT_EQ(view.format, c.expected_format);
        EXPECT_EQ(view.aspect, c.expected_aspect);
        // The two-aspect case stops at the resolved values. Vulkan allows just one aspect in a
        // depth-stencil view that is bound as a sampled image.
        if (view.aspect != (Aspect::eDepth | Aspect::eStencil)) {
            EXPECT_TRUE(image->FindView(info).Handle());
        }
    }
}

TEST_F(ImageViewTest, StorageViewsOfSrgbAreUnormWithoutSwizzle) {
    // Vulkan requires the identity swizzle on storage image views, so the red-blue swap of the
    // descriptor has to disappear here, along with the sRGB encoding.
    const ImageViewInfo storage{Texture(AmdGpu::NumberFormat::Srgb), Resource(true)};
    EXPECT_TRUE(storage.is_storage);
    EXPECT_EQ(storage.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(storage.mapping, vk::ComponentMapping{});

    // Same descriptor, with just the written flag cleared: the sRGB format and the swapped
    // channels stay.
    const ImageViewInfo sampled{Texture(AmdGpu::NumberFormat::Srgb), Resource(false)};
    EXPECT_FALSE(sampled.is_storage);
    EXPECT_EQ(sampled.format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(sampled.mapping.r, Swizzle::eB);
    EXPECT_EQ(sampled.mapping.b, Swizzle::eR);

    // A storage view on an sRGB image reads the unorm twin.
    VideoCore::Image* image = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Srgb, 8, 8));
    // Filled by hand, without the descriptor constructor, so the format is still sRGB when it
    // reaches ResolveViewFormat and the switch to unorm has to happen there.
    ImageViewInfo target_written{};
    target_written.format = vk::Format::eR8G8B8A8Srgb;
    target_written.is_storage = true;
    EXPECT_EQ(VideoCore::ResolveViewFormat(target_written, image->info.pixel_format,
                                           image->aspect_mask)
                  .format,
              vk::Format::eR8G8B8A8Unorm);
    // One image serves both views. Vulkan accepts a view format that differs from the image's only
    // if the image was created with mutable format.
    EXPECT_TRUE(image->FindView(target_written).Handle());
    EXPECT_TRUE(image->FindView(sampled).Handle());
}

TEST_F(ImageViewTest, TextureTypesLevelsAndLayers) {
    AmdGpu::Image cube = Texture();
    cube.set_type(ImageType::Cube);
    // The last layer is inclusive: layers 0 to 5 make the six faces. The cube becomes a 2D array
    // even though the resource does not carry the array flag.
    cube.set_last_array(5);
    const ImageViewInfo cube_view{cube, Resource(false)};
    EXPECT_EQ(cube_view.type, ImageType::Color2DArray);
    EXPECT_EQ(cube_view.range.base_layer, 0u);
    EXPECT_EQ(cube_view.range.num_layers, 6u);

    AmdGpu::Image inverted = Texture();
    // With the base above the last level, last - base + 1 would be -1, a huge count once unsigned.
    // The view falls back to one level at the base.
    inverted.set_base_level(3);
    inverted.set_last_level(1);
    const ImageViewInfo inverted_view{inverted, Resource(false)};
    EXPECT_EQ(inverted_view.range.base_mip, 3u);
    EXPECT_EQ(inverted_view.range.num_mips, 1u);

    AmdGpu::Image mipped = Texture();
    // Both ends are inclusive, so levels 1 to 3 give 3 mips. The minimum LOD is passed on as the
    // raw field value, not converted to float.
    mipped.set_base_level(1);
    mipped.set_last_level(3);
    mipped.set_min_lod(0x180);
    const ImageViewInfo mipped_view{mipped, Resource(false)};
    EXPECT_EQ(mipped_view.range.num_mips, 3u);
    EXPECT_EQ(mipped_view.min_lod, 0x180u);

    // A level named in the shader's code is the one level of its view, counted from the base.
    Shader::ImageResource fixed = Resource(true);
    fixed.mip_mode = Shader::MipMode::Fixed;
    fixed.fixed_mip = 1;
    // Base level 1 plus fixed level 1 selects level 2 of the image.
    const ImageViewInfo fixed_view{mipped, fixed};
    EXPECT_EQ(fixed_view.range.base_mip, 2u);
    EXPECT_EQ(fixed_view.range.num_mips, 1u);
    fixed.fixed_mip = 5;
    // Level 1 + 5 = 6 is held at the last level, 3. The inner parentheses are required: the
    // preprocessor splits macro arguments at commas inside braces.
    EXPECT_EQ((ImageViewInfo{mipped, fixed}.range.base_mip), 3u) << "past the last level";

    // The base layer stays inside the texture; arrays read without the array flag see one layer.
    AmdGpu::Image array = Texture();
    array.set_type(ImageType::Color2DArray);
    // For an array texture the depth field holds the index of the last layer, so base layer 9 is
    // brought down to 3.
    array.set_depth(3);
    array.set_base_array(9);
    const ImageViewInfo flat{array, Resource(false)};
    EXPECT_EQ(flat.type, ImageType::Color2D);
    EXPECT_EQ(flat.range.base_layer, 3u);
    EXPECT_EQ(flat.range.num_layers, 1u);
    // Same descriptor as above; the shader's array flag alone changes the type.
    const ImageViewInfo arrayed{array, Resource(false, true)};
    EXPECT_EQ(arrayed.type, ImageType::Color2DArray);

    AmdGpu::Image multisampled = Texture();
    multisampled.set_type(ImageType::Color2DMsaa);
    multisampled.set_last_level(2);
    const ImageViewInfo ms_view{multisampled, Resource(false)};
    EXPECT_EQ(ms_view.range.num_mips, 1u) << "the level field counts samples";
    // The expected type follows the no_msaa constant, so the check holds with either value.
    EXPECT_EQ(ms_view.type, AmdGpu::no_msaa ? ImageType::Color2D : ImageType::Color2DMsaa);
}

TEST_F(ImageViewTest, TargetViews) {
    AmdGpu::ColorBuffer color{};
    color.info = 10u << 2; // 8_8_8_8, unorm
    // The first slice sits in the low bits and the last, inclusive, starts at bit 13: slices 2 to
    // 4 make 3 layers.
    color.view = 2 | (4u << 13);
    const ImageViewInfo color_view{color};
    EXPECT_EQ(color_view.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(color_view.range.base_layer, 2u);
    EXPECT_EQ(color_view.range.num_layers, 3u);
    EXPECT_EQ(color_view.type, ImageType::Color2DArray);
    color.info |= 1u << 7; // linear general: slices from 0
    // The view word is unchanged, but its start of 2 is now ignored: slices 0 to 4 make 5 layers.
    const ImageViewInfo linear_view{color};
    EXPECT_EQ(linear_view.range.base_layer, 0u);
    EXPECT_EQ(linear_view.range.num_layers, 5u);
    // First and last slice are both 0, and a single layer gives a plain 2D view instead of an
    // array.
    color.view = 0;
    EXPECT_EQ(ImageViewInfo{color}.type, ImageType::Color2D);

    AmdGpu::DepthBuffer depth{};
    depth.z_info = 3; // 32-bit float
    const ImageViewInfo read_only{depth, AmdGpu::DepthView{0}, AmdGpu::DepthControl{0}};
    EXPECT_EQ(read_only.format, vk::Format::eD32Sfloat);
    EXPECT_FALSE(read_only.is_storage);
    EXPECT_EQ(read_only.type, ImageType::Color2D);
    // Slices 1 to 2 make 2 layers. Bit 2 of the depth control enables depth writes, and for a
    // depth target is_storage reports exactly that; with the control at 0 above it stays false.
    const ImageViewInfo written{depth, AmdGpu::DepthView{1 | (2u << 13)},
                                AmdGpu::DepthControl{1u << 2}};
    EXPECT_TRUE(written.is_storage);
    EXPECT_EQ(written.range.base_layer, 1u);
    EXPECT_EQ(written.range.num_layers, 2u);
    EXPECT_EQ(written.type, ImageType::Color2DArray);
}

TEST(ImageViewTypes, ConversionAndCompatibility) {
    using V = vk::ImageViewType;
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color1D), V::e1D);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color2D), V::e2D);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color3D), V::e3D);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color1DArray), V::e1DArray);
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color2DArray), V::e2DArray);
    // Vulkan has no multisampled view type; the sample count belongs to the image.
    EXPECT_EQ(VideoCore::ConvertImageViewType(ImageType::Color2DMsaa), V::e2D);

    struct Case {
        ImageType view, image;
        bool compatible;
    };
    // The relation has a direction: a 2D array view may look at the slices of a 3D image, but a 3D
    // view of a 2D image is refused. Multisampling in the view type does not matter, and 1D and 2D
    // do not mix.
    const Case cases[] = {
        {ImageType::Color2DArray, ImageType::Color3D, true},
        {ImageType::Color2DMsaaArray, ImageType::Color2D, true},
        {ImageType::Color2D, ImageType::Color1D, false},
        {ImageType::Color1DArray, ImageType::Color1D, true},
        {ImageType::Color1D, ImageType::Color2D, false},
        {ImageType::Color3D, ImageType::Color3D, true},
        {ImageType::Color3D, ImageType::Color2D, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoCore::IsViewTypeCompatible(c.view, c.image), c.compatible)
            << AmdGpu::NameOf(c.view) << " on " << AmdGpu::NameOf(c.image);
    }
}

} // namespace
} // namespace HostImageTest
