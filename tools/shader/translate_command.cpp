// translate [--stage NAME] FILE: each block's IR right after translation, prologue included, as
// the IR dump prints blocks. NAME is a hardware stage (fs, vs, gs, es, hs, ls, cs; default cs);
// the stage gets no user data, input registers or fetch sub-shader, and as many vector registers
// as the code names.
#include <cstdio>

#include "tests/support/gcn_translation.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

constexpr const char* TranslateUsage = "translate [--stage NAME] FILE";

// The logical stage a hardware stage plays when nothing else is known.
Shader::SwStage SwStageOf(Shader::HwStage stage) {
    switch (stage) {
    case Shader::HwStage::Fs:
        return Shader::SwStage::Fragment;
    case Shader::HwStage::Gs:
        return Shader::SwStage::Geometry;
    case Shader::HwStage::Hs:
        return Shader::SwStage::TessellationControl;
    case Shader::HwStage::Cs:
        return Shader::SwStage::Compute;
    default:
        return Shader::SwStage::Vertex;
    }
}

} // namespace

std::optional<Shader::HwStage> ParseStage(const std::string& name) {
    for (u32 i = 0; i < Shader::NumHwStages; ++i) {
        const auto stage = static_cast<Shader::HwStage>(i);
        if (name == Shader::NameOf(stage)) {
            return stage;
        }
    }
    return std::nullopt;
}

Shader::RuntimeInfo ToolRuntimeInfo(Shader::HwStage stage, std::span<const u32> words) {
    Shader::RuntimeInfo runtime{SwStageOf(stage), stage};
    runtime.num_allocated_vgprs = orvex::test::AllocatedVgprsOf(orvex::test::DecodeAll(words));
    return runtime;
}

int Translate(std::span<const std::string> args) {
    Shader::HwStage stage = Shader::HwStage::Cs;
    size_t next = 0;
    if (args.size() == 3 && args[0] == "--stage") {
        const auto parsed = ParseStage(args[1]);
        if (!parsed) {
            std::fprintf(stderr, "ERROR: unknown stage \"%s\"\n", args[1].c_str());
            return 2;
        }
        stage = *parsed;
        next = 2;
    }
    if (args.size() != next + 1) {
        return UsageError(TranslateUsage);
    }
    const auto words = ReadWords(args[next]);
    if (!words) {
        return 1;
    }
    orvex::test::GcnTranslation translation{ToolRuntimeInfo(stage, *words)};
    translation.Translate(*words);
    std::fputs(translation.Dump().c_str(), stdout);
    return ReportTranslationFailure(translation.info);
}

int ReportTranslationFailure(const Shader::Info& info) {
    if (!info.translation_failed) {
        return 0;
    }
    std::fputs("ERROR: Shader translation has failed\n", stderr);
    return 1;
}

} // namespace ShaderTool
