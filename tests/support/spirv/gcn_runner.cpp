#include "tests/support/spirv/gcn_runner.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/resource.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/gcn_translation.h"

namespace ShaderTest {

namespace {

constexpr u64 WindowBase = 0x10'0000'0000ULL;
constexpr u64 WindowEnd = 0xFC'0000'0000ULL;
constexpr u64 PlacementAlign = 256;
// Storage buffers bind at multiples of this on the software driver; the rest of a buffer's offset
// goes to the push data.
constexpr u64 HostBufferAlign = 16;
constexpr u32 NumUserData = Shader::PushData::NumUdRegs;

u64 AlignUp(u64 value, u64 align) {
    return (value + align - 1) / align * align;
}

u64 TableDwords(const GcnTable& table) {
    u64 dwords = 0;
    for (const GcnTableWord& word : table.words) {
        dwords += word.sharp_of ? 4 : word.address_of ? 2 : 1;
    }
    return dwords;
}

// Private memory at a fixed address in the console window, as the game's buffers would be.
class WindowMemory {
public:
    WindowMemory() = default;
    WindowMemory(const WindowMemory&) = delete;
    WindowMemory& operator=(const WindowMemory&) = delete;
    ~WindowMemory() {
        if (base) {
            munmap(base, size);
        }
    }

    bool Map(u64 bytes) {
        size = AlignUp(std::max<u64>(bytes, 1), 1 << 16);
        for (u64 at = WindowBase; at + size <= WindowEnd; at += 1ULL << 32) {
            void* const hint = reinterpret_cast<void*>(at);
            void* const mapped = mmap(hint, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (mapped == hint) {
                base = static_cast<u8*>(mapped);
                return true;
            }
            if (mapped != MAP_FAILED) {
                munmap(mapped, size); // a kernel that took the flag for a hint
            }
        }
        return false;
    }
    u64 Address(u64 offset) const {
        return reinterpret_cast<u64>(base) + offset;
    }
    u32* Words(u64 offset) const {
        return reinterpret_cast<u32*>(base + offset);
    }

private:
    u8* base = nullptr;
    u64 size = 0;
};

// Window offsets of the buffers and tables.
struct Layout {
    std::vector<u64> buffers;
    std::vector<u64> tables;
    u64 end = 0;

    explicit Layout(const GcnComputeJob& job) {
        const auto place = [this](u64 dwords) {
            const u64 at = end;
            end = AlignUp(at + dwords * 4, PlacementAlign);
            return at;
        };
        for (const auto& buffer : job.buffers) {
            buffers.push_back(place(buffer.size()));
        }
        for (const GcnTable& table : job.tables) {
            tables.push_back(place(TableDwords(table)));
        }
    }
};

AmdGpu::Buffer RawBufferSharp(u64 address, u64 dwords, const GcnBufferFormat& format) {
    AmdGpu::Buffer sharp{};
    sharp.set_base_address(address);
    sharp.set_num_records(static_cast<u32>(dwords * 4));
    sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    sharp.set_num_format(static_cast<AmdGpu::NumberFormat>(format.number_format));
    sharp.set_data_format(static_cast<AmdGpu::DataFormat>(format.data_format));
    return sharp;
}

AmdGpu::Buffer JobBufferSharp(const GcnComputeJob& job, const Layout& layout,
                              const WindowMemory& memory, size_t k) {
    const GcnBufferFormat format =
        k < job.buffer_formats.size() ? job.buffer_formats[k] : GcnBufferFormat{};
    return RawBufferSharp(memory.Address(layout.buffers[k]), job.buffers[k].size(), format);
}

AmdGpu::NumberFormat NumberFormatOf(TexelType type) {
    switch (type) {
    case TexelType::Uint:
        return AmdGpu::NumberFormat::Uint;
    case TexelType::Sint:
        return AmdGpu::NumberFormat::Sint;
    case TexelType::Float:
        break;
    }
    return AmdGpu::NumberFormat::Float;
}

// Job image k's T#; its base address only tells the images apart, as the runner holds the texels.
AmdGpu::Image JobImageSharp(const GcnComputeJob& job, size_t k) {
    const RunImage& image = job.images[k].image;
    AmdGpu::Image sharp{};
    sharp.set_base_address(k + 1);
    sharp.set_data_format(AmdGpu::DataFormat::Format32);
    sharp.set_num_format(NumberFormatOf(image.type));
    sharp.set_width(image.width - 1);
    sharp.set_height(image.height - 1);
    sharp.set_pitch(image.width - 1);
    sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    sharp.set_last_level(image.levels - 1);
    sharp.set_tiling_index(AmdGpu::TileMode::DisplayLinearAligned);
    sharp.set_type(AmdGpu::ImageType::Color2D);
    return sharp;
}

AmdGpu::Sampler JobSamplerSharp(const GcnSampler& sampler) {
    AmdGpu::Sampler sharp{};
    const u32 clamp = static_cast<u32>(AmdGpu::ClampMode::ClampLastTexel);
    sharp.set_clamp_x(clamp);
    sharp.set_clamp_y(clamp);
    sharp.set_clamp_z(clamp);
    const u32 filter = static_cast<u32>(sampler.linear ? AmdGpu::Filter::Bilinear
                                                       : AmdGpu::Filter::Point);
    sharp.set_xy_mag_filter(filter);
    sharp.set_xy_min_filter(filter);
    sharp.set_max_lod(15 << 8);
    return sharp;
}

// Writes the T#s and S#s into the user data; an error text.
std::string FillSharps(const GcnComputeJob& job, std::array<u32, NumUserData>& user_data) {
    const auto place = [&user_data](u32 reg, std::span<const u32> words) {
        if (reg + words.size() > NumUserData) {
            return false;
        }
        std::copy(words.begin(), words.end(), user_data.begin() + reg);
        return true;
    };
    for (size_t k = 0; k < job.images.size(); ++k) {
        const RunImage& image = job.images[k].image;
        if (image.width == 0 || image.height == 0 || image.levels == 0 || image.samples != 1) {
            return fmt::format("image {} is not a single-sampled image with texels", k);
        }
        if (!place(job.images[k].reg, JobImageSharp(job, k).dword)) {
            return fmt::format("image {} has no room for its T# at user data {}", k,
                               job.images[k].reg);
        }
    }
    for (size_t k = 0; k < job.samplers.size(); ++k) {
        if (!place(job.samplers[k].reg, JobSamplerSharp(job.samplers[k]).dword)) {
            return fmt::format("sampler {} has no room for its S# at user data {}", k,
                               job.samplers[k].reg);
        }
    }
    return {};
}

// Writes the buffers and tables; returns the user data that points at them, or an error text.
std::string FillWindow(const GcnComputeJob& job, const Layout& layout, const WindowMemory& memory,
                       std::array<u32, NumUserData>& user_data) {
    user_data = job.user_data;
    if (job.buffers.size() * 4 > NumUserData) {
        return "at most four buffers fit in the user data";
    }
    for (size_t k = 0; k < job.buffers.size(); ++k) {
        const auto& words = job.buffers[k];
        std::memcpy(memory.Words(layout.buffers[k]), words.data(), words.size() * 4);
        const AmdGpu::Buffer sharp = JobBufferSharp(job, layout, memory, k);
        std::copy(sharp.dword.begin(), sharp.dword.end(), user_data.begin() + 4 * k);
    }
    for (size_t t = 0; t < job.tables.size(); ++t) {
        const GcnTable& table = job.tables[t];
        u32* out = memory.Words(layout.tables[t]);
        for (const GcnTableWord& word : table.words) {
            if (word.sharp_of) {
                if (*word.sharp_of >= job.buffers.size()) {
                    return fmt::format("table {} names buffer {}, which does not exist", t,
                                       *word.sharp_of);
                }
                const AmdGpu::Buffer sharp = JobBufferSharp(job, layout, memory, *word.sharp_of);
                out = std::copy(sharp.dword.begin(), sharp.dword.end(), out);
                continue;
            }
            if (!word.address_of) {
                *out++ = word.value;
                continue;
            }
            if (*word.address_of >= job.tables.size()) {
                return fmt::format("table {} names table {}, which does not exist", t,
                                   *word.address_of);
            }
            const u64 address = memory.Address(layout.tables[*word.address_of]);
            *out++ = static_cast<u32>(address);
            *out++ = static_cast<u32>(address >> 32);
        }
        if (table.reg) {
            if (*table.reg + 1 >= NumUserData) {
                return fmt::format("table {} has no room for its address at user data {}", t,
                                   *table.reg);
            }
            const u64 address = memory.Address(layout.tables[t]);
            user_data[*table.reg] = static_cast<u32>(address);
            user_data[*table.reg + 1] = static_cast<u32>(address >> 32);
        }
    }
    return FillSharps(job, user_data);
}

Shader::RuntimeInfo ComputeStage(const GcnComputeJob& job) {
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Cs};
    const u32 named = orvex::test::AllocatedVgprsOf(orvex::test::DecodeAll(job.code));
    runtime.num_user_data = NumUserData;
    runtime.num_input_vgprs = 3;
    runtime.num_allocated_vgprs = std::max(named, 4u);
    runtime.hw_info.cs.workgroup_size = job.local;
    runtime.hw_info.cs.tgid_enable = {1, 1, 1};
    runtime.hw_info.cs.shared_memory_size = job.lds;
    return runtime;
}

// Which job buffer a guest buffer of the shader starts in.
std::optional<size_t> JobBufferAt(u64 address, const GcnComputeJob& job, const Layout& layout,
                                  const WindowMemory& memory) {
    for (size_t k = 0; k < job.buffers.size(); ++k) {
        const u64 start = memory.Address(layout.buffers[k]);
        if (address >= start && address < start + job.buffers[k].size() * 4) {
            return k;
        }
    }
    return std::nullopt;
}

struct BoundBuffer {
    std::optional<size_t> job_buffer; // for the read-back into the window
    u64 host_start = 0;               // window offset where the host buffer starts
};

} // namespace

GcnComputeResult RunGcnCompute(ComputeRunner& runner, const GcnComputeJob& job) {
    GcnComputeResult result;
    if (job.code.empty()) {
        result.error = "no code";
        return result;
    }
    const Layout layout{job};
    WindowMemory memory;
    if (!memory.Map(layout.end)) {
        result.error = "no room for the buffers in the console window";
        return result;
    }
    std::array<u32, NumUserData> user_data{};
    result.error = FillWindow(job, layout, memory, user_data);
    if (!result.error.empty()) {
        return result;
    }

    // Compiled as the pipeline cache does it.
    Shader::RuntimeInfo runtime = ComputeStage(job);
    const Shader::Profile profile = runner.Profile();
    const auto host = Shader::Backend::SPIRV::MakeHostSupport(runner.DeviceProperties());
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0};
    info.user_data = user_data;
    {
        Shader::Pools pools;
        const Shader::IR::Program program =
            Shader::TranslateProgram(job.code, pools, info, runtime, profile);
        Shader::Backend::Bindings bindings{};
        result.spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings, host);
    }

    // Bound as the draw path does it.
    info.RefreshFlatBuf();
    Shader::PushData push;
    Shader::Backend::Bindings bindings{};
    info.PushUd(bindings, push);
    ComputeJob run;
    run.spirv = result.spirv;
    run.groups = job.groups;
    std::vector<BoundBuffer> bound;
    for (size_t i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        switch (resource.buffer_type) {
        case Shader::BufferType::ReadConstBuffer:
            run.buffers.push_back(info.flat_buffer);
            bound.push_back({});
            continue;
        case Shader::BufferType::SharedMemory:
            run.buffers.emplace_back(
                std::max<u64>(u64{job.lds} / 4 * job.groups[0] * job.groups[1] * job.groups[2], 1));
            bound.push_back({});
            continue;
        case Shader::BufferType::Guest:
            break;
        default:
            result.error = fmt::format("the shader needs a host buffer of type {}",
                                       static_cast<u32>(resource.buffer_type));
            return result;
        }
        const u64 address = resource.GetSharp(info).base_address();
        const auto found = JobBufferAt(address, job, layout, memory);
        if (!found) {
            result.error = fmt::format("buffer {} of the shader at {:#x} is none of the job's", i,
                                       address);
            return result;
        }
        const u64 offset = address - memory.Address(0);
        const u64 host_start = offset / HostBufferAlign * HostBufferAlign;
        const u64 end = layout.buffers[*found] + job.buffers[*found].size() * 4;
        run.buffers.emplace_back(memory.Words(host_start), memory.Words(end));
        push.AddOffset(static_cast<u32>(i), static_cast<u32>(offset - host_start));
        bound.push_back({found, host_start});
    }
    std::vector<size_t> bound_images;
    for (size_t i = 0; i < info.images.size(); ++i) {
        const Shader::ImageResource& resource = info.images[i];
        const u64 base = resource.GetSharp(info).base_address();
        if (base == 0 || base > job.images.size()) {
            result.error = fmt::format("image {} of the shader is none of the job's", i);
            return result;
        }
        RunImage image = job.images[base - 1].image;
        const bool per_level = Shader::Backend::ImageDescriptorCount(info, resource) > 1;
        image.use = !resource.is_written ? ImageUse::Sampled
                    : per_level          ? ImageUse::StoragePerLevel
                                         : ImageUse::Storage;
        // Without host support for a level operand, a level fixed in the code is the view's first.
        if (resource.mip_mode == Shader::MipMode::Fixed) {
            image.first_view_level = resource.fixed_mip;
        }
        run.images.push_back(std::move(image));
        bound_images.push_back(base - 1);
    }
    for (size_t i = 0; i < info.samplers.size(); ++i) {
        const AmdGpu::Sampler sharp = info.samplers[i].GetSharp(info);
        run.samplers.push_back(
            {.linear = sharp.xy_mag_filter() == static_cast<u32>(AmdGpu::Filter::Bilinear)});
    }
    std::memcpy(run.push.data(), &push, sizeof(push));

    const ComputeResult ran = runner.Run(run);
    if (!ran.ok) {
        result.error = ran.error;
        return result;
    }
    for (size_t i = 0; i < bound.size(); ++i) {
        if (bound[i].job_buffer) {
            std::memcpy(memory.Words(bound[i].host_start), ran.buffers[i].data(),
                        ran.buffers[i].size() * 4);
        }
    }
    for (size_t k = 0; k < job.buffers.size(); ++k) {
        const u32* const words = memory.Words(layout.buffers[k]);
        result.buffers.emplace_back(words, words + job.buffers[k].size());
    }
    result.images.resize(job.images.size());
    for (size_t i = 0; i < bound_images.size(); ++i) {
        result.images[bound_images[i]] = ran.images[i];
    }
    result.ok = true;
    return result;
}

} // namespace ShaderTest
