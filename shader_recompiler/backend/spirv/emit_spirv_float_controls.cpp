/*
 * Translates the guest's floating-point modes into SPIR-V execution modes on the entry point, each
 * with the capability it needs. SetupFloatControls builds a short-lived FloatControls over the
 * emit context and runs three independent steps: denormals, rounding, and signed zero/inf/nan. The
 * guest has one mode for 32-bit floats and a second one shared by 16- and 64-bit floats, so the
 * steps treat Float32 first and the other widths after it. A mode that the host lacks is skipped,
 * and its warning goes through process-wide flags shared by all modules.
 */
#include "shader_recompiler/backend/spirv/emit_spirv_float_controls.h"

#include <array>
#include <mutex>
#include <string_view>

#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// The warnings about a missing host mode, each logged once per process.
enum class MissingMode : u32 {
    Fp32DenormFlush,
    Fp16DenormPreserve,
    Fp64DenormPreserve,
    Fp16DenormFlush,
    Fp64DenormFlush,
    DenormModesDiffer,
    Fp32RoundToZero,
    Fp16RoundToZero,
    Fp64RoundToZero,
    RoundingModesDiffer,
    Fp32InfNanPreserve,
    Fp16InfNanPreserve,
    Fp64InfNanPreserve,
    // Sizes `warned`, so it has to stay the last enumerator.
    Count,
};

// Indexed by MissingMode and shared by every module built in the process; once_flag keeps the
// logging to one message even when shaders are emitted on several threads.
std::array<std::once_flag, static_cast<size_t>(MissingMode::Count)> warned;

// The message is used before call_once returns, so the view need not outlive this call.
void WarnOnce(MissingMode which, std::string_view message) {
    std::call_once(warned[static_cast<size_t>(which)],
                   [message] { LOG_WARNING("Render.Vulkan", "{}", message); });
}

// The guest's denormal modes.
constexpr u32 DenormFlush = 0;
constexpr u32 DenormPreserve = 3;
// The guest's rounding modes.
constexpr u32 RoundNearestEven = 0;
constexpr u32 RoundToZero = 3;

// A mode outside 0 to 3 yields an empty view instead of reading past the table.
std::string_view RoundModeName(u32 mode) {
    constexpr std::array<std::string_view, 4> names{"NearestEven", "PlusInf", "MinInf", "ToZero"};
    return mode < names.size() ? names[mode] : std::string_view{};
}

// Holds references into the context, so it must not outlive the EmitContext it was built from.
class FloatControls {
public:
    FloatControls(EmitContext& ctx_, Spirv::Id main_)
        : ctx{ctx_}, main{main_}, profile{ctx_.profile}, runtime{ctx_.runtime_info},
          uses_fp16{ctx_.info.uses_fp16}, uses_fp64{ctx_.info.uses_fp64} {}

    void DenormModes() {
        const u32 mode32 = runtime.fp_denorm_mode32;
        const u32 mode64 = runtime.fp_denorm_mode64;
        if (mode32 == DenormFlush) {
            Declare(profile.support_fp32_denorm_flush, Flush, 32, MissingMode::Fp32DenormFlush,
                    "Float32 denorm flushing is not supported by the GPU");
        } else {
            LOG_WARNING("Render.Vulkan", "Unknown FP denorm mode {}", mode32);
        }
        // The second mode matters only to 16- and 64-bit floats; a shader that uses neither is
        // finished here.
        if (!uses_fp16 && !uses_fp64) {
            return;
        }
        // Such a host needs the same denormal behavior for all widths. With mode32 = 0 and mode64
        // = 3 the Float32 declaration made above stands, and the other widths are left undeclared.
        if (mode64 != mode32 && !profile.support_separate_denorm_behavior) {
            WarnOnce(MissingMode::DenormModesDiffer,
                     "Float32 and Float16/64 denorm modes are different but the GPU does not "
                     "support that");
            return;
        }
        if (mode64 == DenormPreserve) {
            Declare(profile.support_fp16_denorm_preserve, Preserve, 16,
                    MissingMode::Fp16DenormPreserve,
                    "Float16 denorm preserving is not supported by the GPU");
            Declare(profile.support_fp64_denorm_preserve, Preserve, 64,
                    MissingMode::Fp64DenormPreserve,
                    "Float64 denorm preserving is not supported by the GPU");
        } else if (mode64 == DenormFlush) {
            Declare(profile.support_fp16_denorm_flush, Flush, 16, MissingMode::Fp16DenormFlush,
                    "Float16 denorm flushing is not supported by the GPU");
            Declare(profile.support_fp64_denorm_flush, Flush, 64, MissingMode::Fp64DenormFlush,
                    "Float64 denorm flushing is not supported by the GPU");
        } else {
            // Unlike the missing host modes, an unknown guest mode is logged for each module that
            // has it.
            LOG_WARNING("Render.Vulkan", "Unknown Float16/64 denorm mode {}", mode64);
        }
    }

    // Round-to-zero is the one mode that gets declared. Nearest-even passes without a declaration
    // or a message, and the two directed modes are logged and otherwise ignored.
    void RoundingModes() {
        const u32 mode32 = runtime.fp_round_mode32;
        const u32 mode64 = runtime.fp_round_mode64;
        if (mode32 == RoundToZero) {
            Declare(profile.support_fp32_round_to_zero, ToZero, 32, MissingMode::Fp32RoundToZero,
                    "Float32 rounding to zero is not supported by the GPU");
        } else if (mode32 != RoundNearestEven) {
            LOG_WARNING("Render.Vulkan", "Unimplemented FP rounding mode {}", RoundModeName(mode32));
        }
        if (!uses_fp16 && !uses_fp64) {
            return;
        }
        // Compares the guest modes even when neither is declared: mode32 = 0 with mode64 = 3 stops
        // here on a host without separate rounding modes.
        if (mode64 != mode32 && !profile.support_separate_rounding_mode) {
            WarnOnce(MissingMode::RoundingModesDiffer,
                     "Float32 and Float16/64 rounding modes are different but the GPU does not "
                     "support that");
            return;
        }
        if (mode64 == RoundToZero) {
            // Each width is checked by itself, so a shader with Float64 but no Float16 neither
            // declares nor warns about the 16-bit mode.
            if (uses_fp16) {
                Declare(profile.support_fp16_round_to_zero, ToZero, 16,
                        MissingMode::Fp16RoundToZero,
                        "Float16 rounding to zero is not supported by the GPU");
            }
            if (uses_fp64) {
                Declare(profile.support_fp64_round_to_zero, ToZero, 64,
                        MissingMode::Fp64RoundToZero,
                        "Float64 rounding to zero is not supported by the GPU");
            }
        } else if (mode64 != RoundNearestEven) {
            LOG_WARNING("Render.Vulkan", "Unknown Float16/64 rounding mode {}", mode64);
        }
    }

    void InfNanPreserveModes() {
        // All three widths share this capability, so it is added here once and DeclareMode adds
        // the execution modes alone. It depends on what the host offers, not on the widths the
        // shader uses.
        if (profile.support_fp16_signed_zero_inf_nan_preserve ||
            profile.support_fp32_signed_zero_inf_nan_preserve ||
            profile.support_fp64_signed_zero_inf_nan_preserve) {
            ctx.AddCapability(spv::Capability::SignedZeroInfNanPreserve);
        }
        DeclareMode(profile.support_fp32_signed_zero_inf_nan_preserve, 32,
                    MissingMode::Fp32InfNanPreserve,
                    "Float32 signed zero/inf/nan preserve mode is not supported by the GPU");
        if (uses_fp16) {
            DeclareMode(profile.support_fp16_signed_zero_inf_nan_preserve, 16,
                        MissingMode::Fp16InfNanPreserve,
                        "Float16 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
        if (uses_fp64) {
            DeclareMode(profile.support_fp64_signed_zero_inf_nan_preserve, 64,
                        MissingMode::Fp64InfNanPreserve,
                        "Float64 signed zero/inf/nan preserve mode is not supported by the GPU");
        }
    }

private:
    // An execution mode is valid only in a module that declares its capability, so the two travel
    // together.
    struct Control {
        spv::Capability capability;
        spv::ExecutionMode mode;
    };
    static constexpr Control Flush{spv::Capability::DenormFlushToZero,
                                   spv::ExecutionMode::DenormFlushToZero};
    static constexpr Control Preserve{spv::Capability::DenormPreserve,
                                      spv::ExecutionMode::DenormPreserve};
    static constexpr Control ToZero{spv::Capability::RoundingModeRTZ,
                                    spv::ExecutionMode::RoundingModeRTZ};

    // The control for floats of `width` bits when the host offers it, else the warning.
    void Declare(u8 offered, Control control, u32 width, MissingMode missing,
                 std::string_view message) {
        // Capability and mode are added together or not at all; the width is the literal operand
        // of the execution mode, which makes it apply to floats of that size.
        if (offered) {
            ctx.AddCapability(control.capability);
            ctx.AddExecutionMode(main, control.mode, width);
        } else {
            WarnOnce(missing, message);
        }
    }

    // The signed-zero/inf/nan mode, whose capability is declared once for every width.
    void DeclareMode(u8 offered, u32 width, MissingMode missing, std::string_view message) {
        if (offered) {
            ctx.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, width);
        } else {
            WarnOnce(missing, message);
        }
    }

    EmitContext& ctx;
    Spirv::Id main;
    const Profile& profile;
    const RuntimeInfo& runtime;
    bool uses_fp16;
    bool uses_fp64;
};

} // namespace

// `main` must be the entry point's function id, because each execution mode is attached to it.
void SetupFloatControls(EmitContext& ctx, Spirv::Id main) {
    FloatControls controls{ctx, main};
    controls.DenormModes();
    controls.RoundingModes();
    controls.InfNanPreserveModes();
}

} // namespace Shader::Backend::SPIRV
