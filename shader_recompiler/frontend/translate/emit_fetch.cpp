#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/settings.h"
#include "host/fault.h"
#include "shader_recompiler/frontend/translate/emit_fetch.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

// "vs_<hash>.fetch.bin" under the shader dumps: exactly the sub-shader's bytes. A compile under a
// snapshot runs after its draw, and the guest may have taken the code's memory away since: it is
// read without faulting, and not dumped when it cannot be read.
void DumpFetchShader(const Info& info, const FetchShaderData& fetch) {
    const u64 address = reinterpret_cast<u64>(GetFetchShaderCode(info, info.fetch_shader_sgpr_base));
    const std::string name = fmt::format("vs_{:#018x}.fetch.bin", info.pgm_hash);
    std::vector<std::byte> code(fetch.size);
    if (!host_fault_read_memory(address, code.data(), code.size())) {
        LOG_WARNING("Render.Recompiler",
                    "The fetch shader at {:#x} is not readable any more; {} is not written",
                    address, name);
        return;
    }
    const std::filesystem::path dumps =
        Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / "dumps";
    std::error_code error;
    std::filesystem::create_directories(dumps, error);
    // Whole or not at all: a write cut short leaves the earlier dump as it was.
    Common::FS::WriteFileWhole(dumps / name, code, "Render.Recompiler");
}

// The descriptor's destination selects (0: constant 0, 1: constant 1, 4..7: component x..w) in
// the order the data format stores its components.
std::array<u32, 4> Selectors(const AmdGpu::Buffer& buffer, AmdGpu::DataFormat format) {
    const u32 dword3 = buffer.dword[3];
    std::array<u32, 4> s{dword3 & 7, dword3 >> 3 & 7, dword3 >> 6 & 7, dword3 >> 9 & 7};
    switch (format) {
    case AmdGpu::DataFormat::Format8:
    case AmdGpu::DataFormat::Format16:
    case AmdGpu::DataFormat::Format32:
        // One component: w reads x.
        for (u32& selector : s) {
            selector = selector == 7 ? 4 : selector;
        }
        return s;
    case AmdGpu::DataFormat::Format11_11_10:
        return {s[2], s[1], s[0], s[3]};
    case AmdGpu::DataFormat::Format10_10_10_2:
        return {s[3], s[2], s[1], s[0]};
    default:
        return s;
    }
}

} // namespace

void EmitFetchAttributes(IR::IREmitter& ir, const Info& info, const FetchShaderData& fetch) {
    for (const VertexAttribute& attribute : fetch.attributes) {
        const auto name = static_cast<IR::Attribute>(static_cast<u32>(IR::Attribute::Param0) +
                                                     attribute.semantic);
        const AmdGpu::Buffer buffer = attribute.GetSharp(info);
        const u32 dword3 = buffer.dword[3];
        const auto number_format = static_cast<AmdGpu::NumberFormat>(dword3 >> 12 & 7);
        const auto data_format = static_cast<AmdGpu::DataFormat>(dword3 >> 15 & 0xF);

        IR::Value value = ir.CompositeConstruct(
            ir.GetAttribute(name, 0, 0), ir.GetAttribute(name, 1, 0), ir.GetAttribute(name, 2, 0),
            ir.GetAttribute(name, 3, 0));
        value = IR::ApplyReadNumberConversionVec4(
            ir, value, AmdGpu::MapNumberConversion(number_format, data_format));
        const IR::Value constants =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        const std::array<u32, 4> s = Selectors(buffer, data_format);
        const IR::Value result = ir.CompositeShuffle(constants, value, s[0], s[1], s[2], s[3]);
        // All four registers, whatever the load's component count.
        for (u32 i = 0; i < 4; ++i) {
            ir.SetVectorReg(static_cast<IR::VectorReg>(attribute.dest_vgpr + i),
                            IR::F32{ir.CompositeExtract(result, i)});
        }
    }
}

FetchShaderData EmitFetch(IR::IREmitter& ir, Info& info, const GcnInst& swappc) {
    info.has_fetch_shader = 1;
    info.fetch_shader_sgpr_base = swappc.src[0].code;
    const std::optional<FetchShaderData> fetch = ParseFetchShader(info);
    ASSERT(fetch.has_value());
    if (EmulatorSettingsImpl::IsDumpShaders()) {
        DumpFetchShader(info, *fetch);
    }
    EmitFetchAttributes(ir, info, *fetch);
    return *fetch;
}

} // namespace Shader::Gcn
