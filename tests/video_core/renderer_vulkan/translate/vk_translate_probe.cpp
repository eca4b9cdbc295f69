// vk_translate_probe <function> <numbers...>: calls one register-to-Vulkan translation with the given
// guest codes and prints the Vulkan value, so tests can watch its stops from outside.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "video_core/renderer_vulkan/liverpool_to_vk.h"

using namespace Vulkan::LiverpoolToVK;

namespace {

// Copies of main's argc and argv, which let Arg read the command line without passing it through
// each branch. main must set both before the first Arg call.
int num_args;
char** args;

// Argument i after the function name as a number (0 when missing), cast to the code's type.
template <typename Code = uint32_t>
Code Arg(int i) {
    // args[0] is the program and args[1] the function name, so code i sits at args[i + 2]. For
    // "SurfaceFormat 10 4" argc is 4: Arg(1) passes 3 < 4 and reads "4", while Arg(2) would be 0.
    // Base 0 accepts decimal, 0x hex and leading-zero octal; text without digits gives 0.
    const uint32_t value =
        i + 2 < num_args ? static_cast<uint32_t>(std::strtoul(args[i + 2], nullptr, 0)) : 0;
    // The number is not checked against the enum's named values, so a test can hand a translation
    // a code that has no name.
    return static_cast<Code>(value);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    num_args = argc;
    args = argv;
    const std::string_view fn = argv[1];
    uint64_t result = 0;
    if (fn == "StencilOp") {
        // Vulkan-Hpp's scoped enums do not convert to integers by themselves, hence the explicit
        // uint32_t here and in the branches below.
        result = uint32_t(StencilOp(Arg<AmdGpu::StencilFunc>(0)));
    } else if (fn == "CompareOp") {
        result = uint32_t(CompareOp(Arg<AmdGpu::CompareFunc>(0)));
    } else if (fn == "DepthCompare") {
        result = uint32_t(DepthCompare(Arg<AmdGpu::DepthCompare>(0)));
    } else if (fn == "PrimitiveType") {
        result = uint32_t(PrimitiveType(Arg<AmdGpu::PrimitiveType>(0)));
    } else if (fn == "IsPrimitiveCulled") {
        // A bool result, printed as 0 or 1.
        result = IsPrimitiveCulled(Arg<AmdGpu::PrimitiveType>(0));
    } else if (fn == "PolygonMode") {
        result = uint32_t(PolygonMode(Arg<AmdGpu::PolygonMode>(0)));
    } else if (fn == "CullMode") {
        result = uint32_t(CullMode(Arg<AmdGpu::CullMode>(0)));
    } else if (fn == "FrontFace") {
        result = uint32_t(FrontFace(Arg<AmdGpu::FrontFace>(0)));
    } else if (fn == "BlendFactor") {
        result = uint32_t(BlendFactor(Arg<AmdGpu::BlendControl::BlendFactor>(0)));
    } else if (fn == "BlendOp") {
        result = uint32_t(BlendOp(Arg<AmdGpu::BlendControl::BlendFunc>(0)));
    } else if (fn == "LogicOp") {
        result = uint32_t(LogicOp(Arg<AmdGpu::ColorControl::LogicOp>(0)));
    } else if (fn == "ClampMode") {
        result = uint32_t(ClampMode(Arg<AmdGpu::ClampMode>(0)));
    } else if (fn == "Filter") {
        result = uint32_t(Filter(Arg<AmdGpu::Filter>(0)));
    } else if (fn == "FilterMode") {
        result = uint32_t(FilterMode(Arg<AmdGpu::FilterMode>(0)));
    } else if (fn == "MipFilter") {
        result = uint32_t(MipFilter(Arg<AmdGpu::MipFilter>(0)));
    } else if (fn == "BorderColor") {
        result = uint32_t(BorderColor(Arg<AmdGpu::BorderColor>(0)));
    } else if (fn == "ComponentSwizzle") {
        result = uint32_t(ComponentSwizzle(Arg<AmdGpu::CompSwizzle>(0)));
    } else if (fn == "ComponentMapping") {
        const vk::ComponentMapping m = ComponentMapping(AmdGpu::CompMapping::FromU32(Arg(0)));
        // Packs the four swizzles one byte apiece with r lowest. Vulkan's identity order R, G, B,
        // A has the values 3, 4, 5, 6, which gives 0x06050403 and prints 100992003.
        result = uint32_t(m.r) | uint32_t(m.g) << 8 | uint32_t(m.b) << 16 | uint32_t(m.a) << 24;
    } else if (fn == "SurfaceFormat") {
        result = uint32_t(SurfaceFormat(Arg<AmdGpu::DataFormat>(0),
                                        Arg<AmdGpu::NumberFormat>(1)));
    } else if (fn == "DepthFormat") {
        result = uint32_t(DepthFormat(Arg<AmdGpu::DepthBuffer::ZFormat>(0),
                                      Arg<AmdGpu::DepthBuffer::StencilFormat>(1)));
    } else if (fn == "PromoteFormatToDepth") {
        // Takes a Vulkan format number, unlike the guest codes of the branches above.
        result = uint32_t(PromoteFormatToDepth(Arg<vk::Format>(0)));
    } else if (fn == "RawNumSamples") {
        result = uint32_t(RawNumSamples(Arg(0)));
    } else if (fn == "NumSamples") {
        // The second number is a mask of Vulkan sample count bits: 5 stands for 1 and 4 samples.
        result = uint32_t(NumSamples(Arg(0), vk::SampleCountFlags(Arg(1))));
    } else {
        // An unknown name prints nothing and exits with 2, the same as a missing one, so a
        // mistyped test call does not look like a translated value.
        return 2;
    }
    // Reached after the translation has returned, so a translation that ends the process leaves no
    // number on stdout. The cast matches %llu whatever type uint64_t is on the platform.
    std::printf("%llu\n", static_cast<unsigned long long>(result));
    return 0;
}
