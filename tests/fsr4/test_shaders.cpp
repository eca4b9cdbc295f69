#include "tests/fsr4/test_shaders.h"

namespace Fsr4Test {

namespace {

constexpr uint32_t PRE[] = {
#include "pre.comp.inc"
};
constexpr uint32_t PRE_BINDING_5[] = {
#include "pre_binding5.comp.inc"
};
constexpr uint32_t POST[] = {
#include "post.comp.inc"
};
constexpr uint32_t RCAS[] = {
#include "rcas.comp.inc"
};
constexpr uint32_t SPD[] = {
#include "spd.comp.inc"
};
constexpr uint32_t COMBINED_SAMPLER[] = {
#include "combined_sampler.comp.inc"
};
constexpr uint32_t MODEL_BINDING_4[] = {
#include "model_pass_binding4.comp.inc"
};

constexpr uint32_t MODEL_1[] = {
#include "model_pass1.comp.inc"
};
constexpr uint32_t MODEL_2[] = {
#include "model_pass2.comp.inc"
};
constexpr uint32_t MODEL_3[] = {
#include "model_pass3.comp.inc"
};
constexpr uint32_t MODEL_4[] = {
#include "model_pass4.comp.inc"
};
constexpr uint32_t MODEL_5[] = {
#include "model_pass5.comp.inc"
};
constexpr uint32_t MODEL_6[] = {
#include "model_pass6.comp.inc"
};
constexpr uint32_t MODEL_7[] = {
#include "model_pass7.comp.inc"
};
constexpr uint32_t MODEL_8[] = {
#include "model_pass8.comp.inc"
};
constexpr uint32_t MODEL_9[] = {
#include "model_pass9.comp.inc"
};
constexpr uint32_t MODEL_10[] = {
#include "model_pass10.comp.inc"
};
constexpr uint32_t MODEL_11[] = {
#include "model_pass11.comp.inc"
};
constexpr uint32_t MODEL_12[] = {
#include "model_pass12.comp.inc"
};

template <size_t N>
FfxFsr4VkShaderBlob Blob(const uint32_t (&words)[N]) {
    return FfxFsr4VkShaderBlob{words, N * 4, "main"};
}

} // namespace

FfxFsr4VkShaderBlob TestShader(uint32_t index) {
    switch (index) {
    case 0:
        return Blob(PRE);
    case 1:
        return Blob(MODEL_1);
    case 2:
        return Blob(MODEL_2);
    case 3:
        return Blob(MODEL_3);
    case 4:
        return Blob(MODEL_4);
    case 5:
        return Blob(MODEL_5);
    case 6:
        return Blob(MODEL_6);
    case 7:
        return Blob(MODEL_7);
    case 8:
        return Blob(MODEL_8);
    case 9:
        return Blob(MODEL_9);
    case 10:
        return Blob(MODEL_10);
    case 11:
        return Blob(MODEL_11);
    case 12:
        return Blob(MODEL_12);
    case 13:
        return Blob(POST);
    case 14:
        return Blob(RCAS);
    case 15:
        return Blob(SPD);
    default:
        return FfxFsr4VkShaderBlob{};
    }
}

FfxFsr4VkShaderBlob CombinedSamplerShader() {
    return Blob(COMBINED_SAMPLER);
}

FfxFsr4VkShaderBlob ModelPassWithBinding4() {
    return Blob(MODEL_BINDING_4);
}

FfxFsr4VkShaderBlob PreWithBinding5() {
    return Blob(PRE_BINDING_5);
}

} // namespace Fsr4Test
