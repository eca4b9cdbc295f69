// amdgpu_probe <function> <numbers...>: calls one table function or descriptor method with the given
// codes and prints its result, so tests can watch the invariant stops from outside.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/regs_vertex.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/tiling.h"

using namespace AmdGpu;

// Exits with 2 when the function name is absent or unknown and with 0 once a result is printed, so
// a mistyped name can be told from a call that stopped the process before its print.
int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string_view fn = argv[1];
    // Counts from the word after the function name, so arg(0) is argv[2]. An argument left out
    // reads as 0, and so does text that is no number. Base 0 takes hex and octal too: 0x10 gives
    // 16 and 010 gives 8.
    const auto arg = [&](int i) -> u32 {
        return i + 2 < argc ? static_cast<u32>(std::strtoul(argv[i + 2], nullptr, 0)) : 0;
    };
    u64 result = 0;
    if (fn == "NumComponents") {
        result = NumComponents(DataFormat(arg(0)));
    } else if (fn == "NumBitsPerBlock") {
        result = NumBitsPerBlock(DataFormat(arg(0)));
    } else if (fn == "NumBitsPerElement") {
        result = NumBitsPerElement(DataFormat(arg(0)));
    } else if (fn == "NameOfDataFormat") {
        // Only the length is printed; a code without a name shows itself by what the call does.
        result = NameOf(DataFormat(arg(0))).size();
    } else if (fn == "NameOfNumberFormat") {
        result = NameOf(NumberFormat(arg(0))).size();
    } else if (fn == "MapNumberConversion") {
        result = u32(MapNumberConversion(NumberFormat(arg(0)), DataFormat(arg(1))));
    } else if (fn == "ApplySingle") {
        // The components hold their own positions, so a swizzle that picks the third one prints 3.
        result = u64(CompMapping::ApplySingle<float>({1, 2, 3, 4}, CompSwizzle(arg(0))));
    } else if (fn == "GetArrayMode") {
        result = u32(GetArrayMode(TileMode(arg(0))));
    } else if (fn == "GetNumBanks") {
        result = GetNumBanks(MacroTileMode(arg(0)));
    } else if (fn == "IsMacroTiled") {
        result = IsMacroTiled(ArrayMode(arg(0)));
    } else if (fn == "GetPipeCount") {
        result = GetPipeCount(PipeConfig(arg(0)));
    } else if (fn == "CalculateMacrotileMode") {
        result = u32(CalculateMacrotileMode(TileMode(arg(0)), arg(1), arg(2)));
    } else if (fn == "MaxAniso") {
        Sampler s{};
        s.set_max_aniso_ratio(arg(0));
        result = u64(s.MaxAniso());
    } else if (fn == "GetPrimitiveType") {
        result = u32(GsOutPrimitiveType{arg(0)}.GetPrimitiveType(arg(1)));
    } else if (fn == "IsStageEnabled") {
        result = ShaderStageEnable{arg(0)}.IsStageEnabled(arg(1));
    } else if (fn == "GetDepthSliceSize") {
        DepthBuffer depth{};
        // Both arguments go in as raw values, without range checks.
        depth.z_info = arg(0);
        depth.depth_slice = arg(1);
        result = depth.GetDepthSliceSize();
    } else if (fn == "GetBankSwizzle") {
        // data format, tiling index, type, last level; asked twice, as draws ask again.
        Image image{};
        image.dword[0] = 0xF0;
        image.set_data_format(DataFormat(arg(0)));
        image.set_tiling_index(TileMode(arg(1)));
        image.set_type(ImageType(arg(2)));
        image.set_last_level(arg(3));
        image.set_alt_tiling(true);
        result = image.GetBankSwizzle();
        // ORing keeps both calls in the output: if the second answer differed from the first, its
        // extra bits would show in the printed number.
        result |= image.GetBankSwizzle();
    } else if (fn == "Format") {
        // This result is text, so it is printed here and returns before the numeric print below.
        std::printf("%s\n", fmt::format("{} {}", DataFormat(arg(0)), NumberFormat(arg(1))).c_str());
        return 0;
    } else {
        return 2;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(result));
    return 0;
}
