// Runs one invariant stop of the shader records: shader_info_probe <case>.
#include <array>
#include <cstdio>
#include <string_view>

#include "shader_recompiler/info.h"
#include "shader_recompiler/runtime_info.h"

using namespace Shader;

// A case that stops as intended does not reach the end of main. Returning 0 after "no stop"
// therefore means that the check did not fire, and 2 means a wrong call.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shader_info_probe <case>\n");
        return 2;
    }
    const std::string_view name = argv[1];
    // The seventeenth word gives RefreshTooMuchUserData real storage for an oversized span; the
    // other cases see sixteen.
    std::array<u32, 17> ud{};
    Info info;
    info.user_data = std::span<const u32>{ud.data(), 16};
    Backend::Bindings bindings;
    PushData push;
    if (name == "PushUdRegister16") {
        info.ud_mask = 1u << 16;
        info.PushUd(bindings, push);
    } else if (name == "PushUdSeventeenth") {
        // The first call fills all sixteen places, so the single register of the second is one too
        // many.
        info.ud_mask = 0xFFFF;
        info.PushUd(bindings, push);
        info.ud_mask = 1;
        info.PushUd(bindings, push);
    } else if (name == "AddOffsetBinding40") {
        push.AddOffset(40, 0);
    } else if (name == "AddOffsetOffset256") {
        // 255 is the largest offset that fits a byte.
        push.AddOffset(0, 256);
    } else if (name == "TessNoConstants") {
        TessellationDataConstantBuffer out;
        info.ReadTessConstantBuffer(out);
    } else if (name == "RefreshTooMuchUserData") {
        info.user_data = ud;
        info.RefreshFlatBuf();
    } else if (name == "TessTopology4") {
        std::printf("%u\n", RuntimeRules::TessellationOutputPrimitive(4));
    } else {
        std::fprintf(stderr, "unknown case\n");
        return 2;
    }
    std::printf("no stop\n");
    return 0;
}
