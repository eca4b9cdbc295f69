/*
 * Compiles GCN compute shaders and vertex and pixel pairs with the recompiler and runs the SPIR-V
 * on the software Vulkan device. Both entry points lay out buffers and tables, map them in the
 * console window, fill the window and the user data, compile, bind what the compiler found and
 * read the buffers back. The window is shared state: the V#s and table pointers hold real
 * addresses in it, so it is filled before compiling and stays mapped until the read-back. Binding
 * repeats the compile order of the stages, or slots and push data would not match the SPIR-V.
 */
#include "tests/support/spirv/gcn_runner.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/resource.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/gcn_translation.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

namespace ShaderTest {

namespace {

constexpr u64 WindowBase = 0x10'0000'0000ULL;
constexpr u64 WindowEnd = 0xFC'0000'0000ULL;
// Has to stay a multiple of HostBufferAlign: HostRangeAt rounds an address down to that alignment,
// and this keeps the rounded start inside the same buffer rather than in the one before it.
constexpr u64 PlacementAlign = 256;
// Storage buffers bind at multiples of this on the software driver; the rest of a buffer's offset
// goes to the push data.
constexpr u64 HostBufferAlign = 16;
constexpr u32 NumUserData = Shader::PushData::NumUdRegs;

// Rounds up by division, so `align` may be any non-zero value, not just a power of two. With 256,
// 260 becomes 512, while 256 and 0 stay as they are.
u64 AlignUp(u64 value, u64 align) {
    return (value + align - 1) / align * align;
}

// Must agree with what FillWindow writes for each kind of word, including the order of the tests:
// a V# takes four dwords, a table address two, a plain value one. A table with one of each takes 7
// dwords, 28 bytes. If the two drift apart, FillWindow writes past the table's room.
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
    // A copy would hold the same base and unmap it a second time, so copying is ruled out.
    WindowMemory(const WindowMemory&) = delete;
    WindowMemory& operator=(const WindowMemory&) = delete;
    // The mapping ends with the run that made it, so results have to be copied out of the window
    // before this object goes out of scope.
    ~WindowMemory() {
        if (base) {
            munmap(base, size);
        }
    }

    // False when no address in the window could be had. Address and Words give usable results only
    // after a call that returned true.
    bool Map(u64 bytes) {
        // At least one byte is asked for, as mmap refuses a length of zero; a job without buffers
        // or tables still gets a 64 KiB mapping.
        size = AlignUp(std::max<u64>(bytes, 1), 1 << 16);
        // Tries one address every 4 GiB: 0x10'0000'0000, then 0x11'0000'0000 and so on, as long as
        // the whole mapping ends at or below WindowEnd.
        for (u64 at = WindowBase; at + size <= WindowEnd; at += 1ULL << 32) {
            void* const hint = reinterpret_cast<void*>(at);
            // MAP_FIXED_NOREPLACE makes the call fail when something is already mapped there.
            // Plain MAP_FIXED would silently replace that mapping, which may belong to the test
            // process itself.
            void* const mapped = mmap(hint, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            // Only the exact address counts, as a mapping placed elsewhere could lie outside the
            // window. Such a mapping is released below and the next address is tried.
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
    // The offset is in bytes although the result points at words, so callers multiply word counts
    // by 4 and pass multiples of 4.
    u32* Words(u64 offset) const {
        return reinterpret_cast<u32*>(base + offset);
    }

private:
    u8* base = nullptr;
    u64 size = 0;
};

// What a run puts in the window: buffers (with their V# formats) and tables.
struct WindowContents {
    // These are references into the job, not copies, so the job has to outlive every use of the
    // contents.
    const std::vector<std::vector<u32>>& buffers;
    const std::vector<GcnBufferFormat>& formats;
    const std::vector<GcnTable>& tables;
};

// Window offsets of the buffers and tables, then of the code that is read from the window.
struct Layout {
    std::vector<u64> buffers;
    std::vector<u64> tables;
    u64 code = 0;
    u64 end = 0;

    // `code_bytes`: the room code read from the window takes.
    Layout(const WindowContents& contents, u64 code_bytes = 0) {
        // Hands out the current end and moves it on to the next multiple of PlacementAlign. A
        // 20-byte buffer at 0 puts the next one at 256. A size of zero moves nothing, so an empty
        // buffer shares its offset with whatever follows it.
        const auto place = [this](u64 bytes) {
            const u64 at = end;
            end = AlignUp(at + bytes, PlacementAlign);
            return at;
        };
        for (const auto& buffer : contents.buffers) {
            buffers.push_back(place(buffer.size() * 4));
        }
        for (const GcnTable& table : contents.tables) {
            tables.push_back(place(TableDwords(table) * 4));
        }
        // Comes last and takes no room when `code_bytes` is 0; `end` is then the size of the
        // buffers and tables alone.
        code = place(code_bytes);
    }
};

// The address is a guest address in the window, and the size is given in dwords.
AmdGpu::Buffer RawBufferSharp(u64 address, u64 dwords, const GcnBufferFormat& format) {
    AmdGpu::Buffer sharp{};
    sharp.set_base_address(address);
    sharp.set_stride(format.stride);
    const u64 bytes = dwords * 4;
    // Records count whole strides, or bytes when the stride is 0. For 64 dwords that is 16 records
    // with a stride of 16 and 256 with a stride of 0. A remainder smaller than one stride is
    // dropped.
    sharp.set_num_records(static_cast<u32>(format.stride ? bytes / format.stride : bytes));
    sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    sharp.set_num_format(static_cast<AmdGpu::NumberFormat>(format.number_format));
    sharp.set_data_format(static_cast<AmdGpu::DataFormat>(format.data_format));
    return sharp;
}

// `formats` may be shorter than `buffers`; a buffer without an entry gets the default
// GcnBufferFormat. `k` has to name an existing buffer, which the callers make sure of first.
AmdGpu::Buffer JobBufferSharp(const WindowContents& contents, const Layout& layout,
                              const WindowMemory& memory, size_t k) {
    const GcnBufferFormat format =
        k < contents.formats.size() ? contents.formats[k] : GcnBufferFormat{};
    return RawBufferSharp(memory.Address(layout.buffers[k]), contents.buffers[k].size(), format);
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
    // The sizes and the level count below are stored minus one, so a zero would wrap around.
    // FillSharps turns such images away before calling this.
    const RunImage& image = job.images[k].image;
    AmdGpu::Image sharp{};
    // One more than the index, so that 0 stays free to mean no job image. RunGcnCompute takes the
    // 1 off again to find the image: job image 2 has base address 3.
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

// RunGcnCompute reads only the magnification filter and the compare function back out of this S#.
// Clamping to the edge is fixed in the host sampler, and the clamp modes here say the same to the
// recompiler.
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
    sharp.set_depth_compare_func(sampler.compare);
    return sharp;
}

// Writes the T#s and S#s into the user data; an error text.
std::string FillSharps(const GcnComputeJob& job, std::array<u32, NumUserData>& user_data) {
    // Writes nothing and returns false when the words would run past the last user data register,
    // so an error leaves no half-written descriptor.
    const auto place = [&user_data](u32 reg, std::span<const u32> words) {
        if (reg + words.size() > NumUserData) {
            return false;
        }
        std::copy(words.begin(), words.end(), user_data.begin() + reg);
        return true;
    };
    for (size_t k = 0; k < job.images.size(); ++k) {
        const RunImage& image = job.images[k].image;
        // Checked before JobImageSharp, which subtracts 1 from width, height and level count.
        // Multisampled images are refused as the T# built here is always of the plain 2D type.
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

// Writes the buffers and tables, and the tables' addresses into `user_data` (those marked for the
// pixel stage into `pixel_user_data`); an error text.
std::string FillWindow(const WindowContents& contents, const Layout& layout,
                       const WindowMemory& memory, std::array<u32, NumUserData>& user_data,
                       std::array<u32, NumUserData>* pixel_user_data = nullptr) {
    // The layout is fixed before anything is written, so the order of buffers and tables here does
    // not matter to the addresses: a table may point at one that is filled later.
    for (size_t k = 0; k < contents.buffers.size(); ++k) {
        const auto& words = contents.buffers[k];
        std::memcpy(memory.Words(layout.buffers[k]), words.data(), words.size() * 4);
    }
    for (size_t t = 0; t < contents.tables.size(); ++t) {
        const GcnTable& table = contents.tables[t];
        u32* out = memory.Words(layout.tables[t]);
        for (const GcnTableWord& word : table.words) {
            if (word.sharp_of) {
                // Checked before the lookup, as the index comes straight from the job.
                if (*word.sharp_of >= contents.buffers.size()) {
                    return fmt::format("table {} names buffer {}, which does not exist", t,
                                       *word.sharp_of);
                }
                AmdGpu::Buffer sharp = JobBufferSharp(contents, layout, memory, *word.sharp_of);
                // Moves the V#'s start into the buffer. As long as it stays inside, JobBufferAt
                // still finds the same job buffer and HostRangeAt works out the new start.
                sharp.set_base_address(sharp.base_address() + word.sharp_offset);
                out = std::copy(sharp.dword.begin(), sharp.dword.end(), out);
                continue;
            }
            if (!word.address_of) {
                *out++ = word.value;
                continue;
            }
            if (*word.address_of >= contents.tables.size()) {
                return fmt::format("table {} names table {}, which does not exist", t,
                                   *word.address_of);
            }
            // Goes in low word first: 0x10'0000'0100 becomes 0x00000100, then 0x00000010.
            const u64 address = memory.Address(layout.tables[*word.address_of]);
            *out++ = static_cast<u32>(address);
            *out++ = static_cast<u32>(address >> 32);
        }
        // A table without a register is reached only through other tables, so its address goes
        // into no user data.
        if (table.reg) {
            // The address takes two registers, so the last register on its own is not enough room.
            if (*table.reg + 1 >= NumUserData) {
                return fmt::format("table {} has no room for its address at user data {}", t,
                                   *table.reg);
            }
            // A null `pixel_user_data` is how a compute job says that it has no pixel stage.
            if (table.pixel_stage && !pixel_user_data) {
                return fmt::format("table {} is for a pixel stage, which a dispatch has not", t);
            }
            auto& out_data = table.pixel_stage ? *pixel_user_data : user_data;
            const u64 address = memory.Address(layout.tables[t]);
            out_data[*table.reg] = static_cast<u32>(address);
            out_data[*table.reg + 1] = static_cast<u32>(address >> 32);
        }
    }
    return {};
}

// A compute job's window, with buffer k's V# in user data 4k to 4k+3 and the T#s and S#s placed.
std::string FillComputeWindow(const GcnComputeJob& job, const WindowContents& contents,
                              const Layout& layout, const WindowMemory& memory,
                              std::array<u32, NumUserData>& user_data) {
    // Later steps write over earlier ones: first the job's own values, then the buffers' V#s, the
    // table addresses, and last the T#s and S#s. Where a job makes two of them share a register,
    // the later one stays.
    user_data = job.user_data;
    // Each V# takes four registers from register 0 on, so this keeps the copy below inside the
    // array.
    if (job.buffers.size() * 4 > NumUserData) {
        return "at most four buffers fit in the user data";
    }
    for (size_t k = 0; k < job.buffers.size(); ++k) {
        const AmdGpu::Buffer sharp = JobBufferSharp(contents, layout, memory, k);
        std::copy(sharp.dword.begin(), sharp.dword.end(), user_data.begin() + 4 * k);
    }
    if (std::string error = FillWindow(contents, layout, memory, user_data); !error.empty()) {
        return error;
    }
    return FillSharps(job, user_data);
}

Shader::RuntimeInfo ComputeStage(const GcnComputeJob& job) {
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Cs};
    // The allocation has to cover the registers the code names, so they are taken from the decoded
    // code, with 4 as the least.
    const u32 named = orvex::test::AllocatedVgprsOf(orvex::test::DecodeAll(job.code));
    runtime.num_user_data = NumUserData;
    runtime.num_input_vgprs = 3;
    runtime.num_allocated_vgprs = std::max(named, 4u);
    runtime.hw_info.cs.workgroup_size = job.local;
    // The ids of the workgroup in x, y and z are all enabled, so code for these jobs has to expect
    // three of them after the user data.
    runtime.hw_info.cs.tgid_enable = {1, 1, 1};
    runtime.hw_info.cs.shared_memory_size = job.lds;
    return runtime;
}

// Which job buffer a guest address lies in.
std::optional<size_t> JobBufferAt(u64 address, const WindowContents& contents, const Layout& layout,
                                  const WindowMemory& memory) {
    // The end is exclusive, so an address just past a buffer is not part of it, and an empty
    // buffer matches no address. The padding between buffers belongs to none.
    for (size_t k = 0; k < contents.buffers.size(); ++k) {
        const u64 start = memory.Address(layout.buffers[k]);
        if (address >= start && address < start + contents.buffers[k].size() * 4) {
            return k;
        }
    }
    return std::nullopt;
}

// Entry i belongs to host buffer i. Without a `job_buffer` the host buffer has no place in the
// window and is not copied back.
struct BoundBuffer {
    std::optional<size_t> job_buffer; // for the read-back into the window
    u64 host_start = 0;               // window offset where the host buffer starts
};

// A job buffer from the host alignment at or below `address` to its end, and the bytes from
// there to `address`.
struct HostRange {
    size_t job_buffer = 0;
    u64 host_start = 0; // window offset
    u32 offset = 0;
    std::vector<u32> words;
};

// The words are a copy taken at the time of the call, so the window has to be filled already.
// Nothing is returned when the address lies in no job buffer.
std::optional<HostRange> HostRangeAt(u64 address, u64 align, const WindowContents& contents,
                                     const Layout& layout, const WindowMemory& memory) {
    const auto found = JobBufferAt(address, contents, layout, memory);
    if (!found) {
        return std::nullopt;
    }
    const u64 window_offset = address - memory.Address(0);
    // For a buffer at window offset 256 and an address 20 bytes into it, an alignment of 16 gives
    // a start of 272 and an offset of 4; an alignment of 4 gives 276 and 0.
    const u64 host_start = window_offset / align * align;
    const u64 end = layout.buffers[*found] + contents.buffers[*found].size() * 4;
    // Runs to the end of the job buffer whatever the V#'s record count says, and leaves out the
    // words before the rounded start.
    return HostRange{*found, host_start, static_cast<u32>(window_offset - host_start),
                     {memory.Words(host_start), memory.Words(end)}};
}

// The buffers the draw path makes itself rather than finding them in guest memory.
struct HostMadeBuffers {
    u64 shared_words = 0;              // workgroup memory of every workgroup
    std::vector<u32> user_clip_planes; // planes 0 to 5, four floats each
};

// The host buffers of one stage's buffer list, in its order from buffer slot `first_slot`, their
// offsets below the host's alignment in the push data; an error text.
std::string BindStageBuffers(const Shader::Info& info, u32 first_slot,
                             const HostMadeBuffers& host_made, const WindowContents& contents,
                             const Layout& layout,
                             const WindowMemory& memory, std::vector<std::vector<u32>>& buffers,
                             std::vector<BoundBuffer>& bound, Shader::PushData& push) {
    // Every resource that binds adds one entry to `buffers` and one to `bound`, so that their
    // indices stay equal over several stages. ReadBackBuffers relies on this.
    for (size_t i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        switch (resource.buffer_type) {
        case Shader::BufferType::ReadConstBuffer:
            // Copies the flat buffer as it is now, so RefreshFlatBuf has to run on this `info`
            // beforehand.
            buffers.push_back(info.flat_buffer);
            bound.push_back({});
            continue;
        case Shader::BufferType::SharedMemory:
            // Starts out as zeros, with at least one word because a Vulkan buffer cannot have size
            // zero. That case comes up when a job sets no LDS size, and in draws, which leave
            // `shared_words` at 0.
            buffers.emplace_back(std::max<u64>(host_made.shared_words, 1));
            bound.push_back({});
            continue;
        case Shader::BufferType::UserClipPlanes:
            buffers.push_back(host_made.user_clip_planes);
            bound.push_back({});
            continue;
        case Shader::BufferType::Guest:
            break;
        default:
            return fmt::format("the shader needs a host buffer of type {}",
                               static_cast<u32>(resource.buffer_type));
        }
        const u64 address = resource.GetSharp(info).base_address();
        std::optional<HostRange> range =
            HostRangeAt(address, HostBufferAlign, contents, layout, memory);
        if (!range) {
            return fmt::format("buffer {} of the shader at {:#x} is none of the job's", i, address);
        }
        // Slots count over the whole pipeline, while `i` counts within the stage. If the first
        // stage has two buffers, buffer 0 of the second stage is slot 2, and its offset has to go
        // there.
        push.AddOffset(first_slot + static_cast<u32>(i), range->offset);
        buffers.push_back(std::move(range->words));
        bound.push_back({range->job_buffer, range->host_start});
    }
    return {};
}

// Copies what the device left in the bound job buffers back into the window, and returns every
// job buffer as the window now holds it.
std::vector<std::vector<u32>> ReadBackBuffers(const std::vector<BoundBuffer>& bound,
                                              const std::vector<std::vector<u32>>& ran,
                                              const WindowContents& contents, const Layout& layout,
                                              const WindowMemory& memory) {
    // Must run while the window is mapped. If two slots bind the same job buffer, each ran on its
    // own host copy, and the copies are written in slot order.
    for (size_t i = 0; i < bound.size(); ++i) {
        if (bound[i].job_buffer) {
            std::memcpy(memory.Words(bound[i].host_start), ran[i].data(), ran[i].size() * 4);
        }
    }
    // Read from the window and not from `ran`, so the result has the job's order and sizes. Words
    // before a bound start and buffers the shader did not use come out as they were filled in.
    std::vector<std::vector<u32>> out;
    for (size_t k = 0; k < contents.buffers.size(); ++k) {
        const u32* const words = memory.Words(layout.buffers[k]);
        out.emplace_back(words, words + contents.buffers[k].size());
    }
    return out;
}

// The stage's code through the recompiler and the backend, as the pipeline cache compiles it;
// `bindings` runs on over the stages of a pipeline.
std::vector<u32> CompileStage(ComputeRunner& runner, std::span<const u32> code, Shader::Info& info,
                              Shader::RuntimeInfo runtime,
                              Shader::Backend::Bindings& bindings) {
    // Translation fills `info` with the resources that the callers bind afterwards, so its user
    // data has to be set before this. `runtime` is a copy, and changes to it do not reach the
    // caller.
    const Shader::Profile profile = runner.Profile();
    const auto host = Shader::Backend::SPIRV::MakeHostSupport(runner.DeviceProperties());
    Shader::ValidateBetweenPasses(true);
    // Declared before the program that is built with it, so it is destroyed after the program and
    // lasts through EmitSPIRV.
    Shader::Pools pools;
    const Shader::IR::Program program =
        Shader::TranslateProgram(code, pools, info, runtime, profile);
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings, host);
}

} // namespace

// On an error `ok` stays false and `error` says why. `spirv` is set as soon as compiling is done,
// so it can still be looked at when binding or the run fails.
GcnComputeResult RunGcnCompute(ComputeRunner& runner, const GcnComputeJob& job) {
    GcnComputeResult result;
    if (job.code.empty()) {
        result.error = "no code";
        return result;
    }
    const WindowContents contents{job.buffers, job.buffer_formats, job.tables};
    const Layout layout{contents};
    WindowMemory memory;
    if (!memory.Map(layout.end)) {
        result.error = "no room for the buffers in the console window";
        return result;
    }
    // Has to be complete before the shader is compiled, as the descriptors of the resources are
    // looked up through `info`, which gets a copy of it.
    std::array<u32, NumUserData> user_data{};
    result.error = FillComputeWindow(job, contents, layout, memory, user_data);
    if (!result.error.empty()) {
        return result;
    }

    Shader::RuntimeInfo runtime = ComputeStage(job);
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0};
    info.user_data = user_data;
    {
        // Used for compiling only. Binding below starts again from a fresh set, so that both count
        // from zero.
        Shader::Backend::Bindings bindings{};
        result.spirv = CompileStage(runner, job.code, info, runtime, bindings);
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
    // `lds` is in bytes, so it is divided by 4 and then multiplied by the number of workgroups:
    // 1024 bytes and 2x1x1 groups give 512 words. The u64 in front makes the whole product 64 bits
    // wide.
    const HostMadeBuffers host_made{
        .shared_words = u64{job.lds} / 4 * job.groups[0] * job.groups[1] * job.groups[2]};
    result.error = BindStageBuffers(info, 0, host_made, contents, layout, memory, run.buffers,
                                    bound, push);
    if (!result.error.empty()) {
        return result;
    }
    std::vector<size_t> bound_images;
    for (size_t i = 0; i < info.images.size(); ++i) {
        const Shader::ImageResource& resource = info.images[i];
        const u64 base = resource.GetSharp(info).base_address();
        // Valid base addresses are 1 to the number of job images, as JobImageSharp set them.
        // Anything else did not come from a job image.
        if (base == 0 || base > job.images.size()) {
            result.error = fmt::format("image {} of the shader is none of the job's", i);
            return result;
        }
        // A copy, as the same job image may be bound more than once with different uses or first
        // levels.
        RunImage image = job.images[base - 1].image;
        const bool per_level = Shader::Backend::ImageDescriptorCount(info, resource) > 1;
        // An image the shader does not write is sampled, whatever its descriptor count. A written
        // one gets a descriptor per level only when the backend declared more than one, since the
        // host binding has to have the same shape as the SPIR-V's.
        image.use = !resource.is_written ? ImageUse::Sampled
                    : per_level          ? ImageUse::StoragePerLevel
                                         : ImageUse::Storage;
        // Without host support for a level operand, a level fixed in the code is the view's first.
        if (resource.mip_mode == Shader::MipMode::Fixed) {
            image.first_view_level = resource.fixed_mip;
        }
        run.images.push_back(std::move(image));
        // Remembers which job image the shader's image i is, as the shader may list them in
        // another order or leave some out.
        bound_images.push_back(base - 1);
    }
    for (size_t i = 0; i < info.samplers.size(); ++i) {
        const AmdGpu::Sampler sharp = info.samplers[i].GetSharp(info);
        run.samplers.push_back(
            {.linear = sharp.xy_mag_filter() == static_cast<u32>(AmdGpu::Filter::Bilinear),
             .compare = sharp.depth_compare_func()});
    }
    // Copied last, after binding has added the buffer offsets to the push data.
    std::memcpy(run.push.data(), &push, sizeof(push));

    const ComputeResult ran = runner.Run(run);
    if (!ran.ok) {
        result.error = ran.error;
        return result;
    }
    result.buffers = ReadBackBuffers(bound, ran.buffers, contents, layout, memory);
    // Sized by the job's images, not the shader's, so an image the shader does not use leaves an
    // empty entry at its own index.
    result.images.resize(job.images.size());
    for (size_t i = 0; i < bound_images.size(); ++i) {
        result.images[bound_images[i]] = ran.images[i];
    }
    result.ok = true;
    return result;
}

namespace {

u32 NamedVgprs(std::span<const u32> code) {
    return orvex::test::AllocatedVgprsOf(orvex::test::DecodeAll(code));
}

Shader::RuntimeInfo VertexStage(const GcnDrawJob& job) {
    Shader::RuntimeInfo runtime{Shader::SwStage::Vertex, Shader::HwStage::Vs};
    runtime.num_user_data = NumUserData;
    runtime.num_input_vgprs = 3; // v0 the vertex index, v3 the instance index (step rates 0)
    // The fetch code runs on the vertex stage's registers, so the allocation covers whichever of
    // the two needs more: 4 for the vertex code and 8 for the fetch code give 8.
    runtime.num_allocated_vgprs =
        std::max({NamedVgprs(job.vertex_code), NamedVgprs(job.fetch_code), 4u});
    runtime.hw_info.vs.user_clip_plane_mask = job.user_clip_plane_mask;
    runtime.hw_info.vs.num_outputs = job.position_outputs;
    runtime.hw_info.vs.outputs = job.position_output_maps;
    return runtime;
}

Shader::RuntimeInfo PixelStage(const GcnDrawJob& job) {
    Shader::RuntimeInfo runtime{Shader::SwStage::Fragment, Shader::HwStage::Fs};
    runtime.num_user_data = NumUserData;
    runtime.num_allocated_vgprs = std::max(NamedVgprs(job.pixel_code), 4u);
    Shader::HwFragmentRuntimeInfo& fs = runtime.hw_info.fs;
    fs.input_enable = job.pixel_input_enable;
    // Without an address mask of its own, the job's enable mask serves for both.
    fs.input_address = job.pixel_input_address.value_or(job.pixel_input_enable);
    fs.SetInputs(static_cast<u32>(job.input_controls.size()), job.input_controls);
    // Bounded by both lists; colour buffers without a target keep their default state.
    for (size_t t = 0; t < job.targets.size() && t < fs.color_buffers.size(); ++t) {
        const GcnColorTarget& target = job.targets[t];
        fs.color_buffers[t].format = Shader::ColorBufferInfo::PackFormat(
            static_cast<AmdGpu::DataFormat>(target.data_format),
            static_cast<AmdGpu::NumberFormat>(target.number_format),
            AmdGpu::NumberConversion::NoConversion, target.export_format);
        fs.color_buffers[t].swizzle = {static_cast<AmdGpu::CompSwizzle>(target.swizzle[0]),
                                       static_cast<AmdGpu::CompSwizzle>(target.swizzle[1]),
                                       static_cast<AmdGpu::CompSwizzle>(target.swizzle[2]),
                                       static_cast<AmdGpu::CompSwizzle>(target.swizzle[3])};
    }
    fs.z_export_format = job.z_export_format;
    fs.export_flags = job.depth_export_components;
    fs.num_samples = 1;
    return runtime;
}

// One vertex buffer binding per attribute of the fetch parse, at the attribute's location, as the
// draw path binds them: the V#'s stride and formats, the buffer from the V#'s base address.
std::string BindVertexInputs(const Shader::Info& info, const WindowContents& contents,
                             const Layout& layout, const WindowMemory& memory, GraphicsJob& draw) {
    // No fetch shader is not an error: the draw then has no vertex bindings. The fetch code was
    // put in the window and its address in the vertex user data, so both have to be in place by
    // now.
    const std::optional<Shader::Gcn::FetchShaderData> fetch = Shader::Gcn::ParseFetchShader(info);
    if (!fetch) {
        return {};
    }
    for (const Shader::Gcn::VertexAttribute& attribute : fetch->attributes) {
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        // Aligned to 4 and not to HostBufferAlign, as these are vertex bindings with an offset
        // field of their own and nothing goes to the push data. Only an address between two words
        // leaves an offset: 14 bytes into a buffer gives a start of 12 and an offset of 2.
        std::optional<HostRange> range =
            HostRangeAt(sharp.base_address(), 4, contents, layout, memory);
        if (!range) {
            return fmt::format("attribute {} reads {:#x}, in none of the job's buffers",
                               attribute.semantic, sharp.base_address());
        }
        const vk::Format format = Vulkan::LiverpoolToVK::SurfaceFormat(
            AmdGpu::EffectiveDataFormat(sharp.data_format()),
            AmdGpu::EffectiveNumberFormat(sharp.num_format(), sharp.data_format()));
        const bool per_instance = attribute.instance_data != Shader::Gcn::InstanceIdType::None;
        // Attributes that share one interleaved buffer still get a binding each, with their own
        // copy of the words from their own address on. That is why the attribute below needs no
        // offset.
        draw.vertex_bindings.push_back({.binding = attribute.semantic,
                                        .stride = sharp.stride(),
                                        .per_instance = per_instance,
                                        .words = std::move(range->words),
                                        .offset = range->offset});
        draw.vertex_attributes.push_back({.location = attribute.semantic,
                                          .binding = attribute.semantic,
                                          .format = static_cast<u32>(format)});
    }
    return {};
}

} // namespace

// On an error `ok` stays false and `error` says why. Both SPIR-V modules are set once compiling is
// done, even when a later step fails.
GcnDrawResult RunGcnDraw(ComputeRunner& runner, const GcnDrawJob& job) {
    GcnDrawResult result;
    if (job.vertex_code.empty() || job.pixel_code.empty()) {
        result.error = "a draw needs vertex and pixel code";
        return result;
    }
    if (job.targets.empty() || job.targets.size() > 8) {
        result.error = "a draw has one to eight colour targets";
        return result;
    }
    const WindowContents contents{job.buffers, job.buffer_formats, job.tables};
    // The room for fetch code is the recompiler's upper limit and does not depend on how long the
    // job's code is; without fetch code nothing is reserved.
    const Layout layout{contents, job.fetch_code.empty() ? 0 : Shader::Gcn::MaxFetchShaderBytes};
    WindowMemory memory;
    if (!memory.Map(layout.end)) {
        result.error = "no room for the buffers in the console window";
        return result;
    }
    std::array<u32, NumUserData> vertex_user_data = job.vertex_user_data;
    std::array<u32, NumUserData> pixel_user_data = job.pixel_user_data;
    // Fills both stages' user data in one pass, as the tables are shared and each one says which
    // stage gets its address.
    result.error = FillWindow(contents, layout, memory, vertex_user_data, &pixel_user_data);
    if (!result.error.empty()) {
        return result;
    }
    if (!job.fetch_code.empty()) {
        if (job.fetch_reg + 1 >= NumUserData) {
            result.error =
                fmt::format("no room for the fetch address at user data {}", job.fetch_reg);
            return result;
        }
        // Copied before the vertex stage is compiled, as the address in `fetch_reg` has to lead to
        // real code by then.
        std::memcpy(memory.Words(layout.code), job.fetch_code.data(), job.fetch_code.size() * 4);
        const u64 address = memory.Address(layout.code);
        vertex_user_data[job.fetch_reg] = static_cast<u32>(address);
        vertex_user_data[job.fetch_reg + 1] = static_cast<u32>(address >> 32);
    }

    // Compiled in pipeline order, the pixel stage first, with one running set of bindings.
    Shader::Info pixel{Shader::HwStage::Fs, Shader::SwStage::Fragment, 1};
    Shader::Info vertex{Shader::HwStage::Vs, Shader::SwStage::Vertex, 2};
    pixel.user_data = pixel_user_data;
    vertex.user_data = vertex_user_data;
    {
        Shader::Backend::Bindings bindings{};
        // The bindings this leaves behind are where the vertex stage goes on, so the two compile
        // calls cannot be swapped without also turning round the binding loop below.
        result.pixel_spirv = CompileStage(runner, job.pixel_code, pixel, PixelStage(job), bindings);
        result.vertex_spirv =
            CompileStage(runner, job.vertex_code, vertex, VertexStage(job), bindings);
    }

    // Bound as the draw path does it.
    GraphicsJob draw;
    draw.vertex = result.vertex_spirv;
    draw.fragment = result.pixel_spirv;
    draw.vertex_count = job.vertex_count;
    draw.instance_count = job.instance_count;
    draw.width = job.width;
    draw.height = job.height;
    draw.clear = job.clear;
    for (const GcnColorTarget& target : job.targets) {
        draw.target_formats.push_back(static_cast<u32>(Vulkan::LiverpoolToVK::SurfaceFormat(
            static_cast<AmdGpu::DataFormat>(target.data_format),
            static_cast<AmdGpu::NumberFormat>(target.number_format))));
    }
    // One push block serves both stages; each adds its own part in the loop below.
    Shader::PushData push;
    Shader::Backend::Bindings bindings{};
    std::vector<BoundBuffer> bound;
    HostMadeBuffers host_made;
    for (const auto& plane : job.user_clip_planes) {
        // Stored as the bits of the float, not converted: 1.0 becomes 0x3F800000.
        for (const f32 coefficient : plane) {
            host_made.user_clip_planes.push_back(std::bit_cast<u32>(coefficient));
        }
    }
    // The same order as compiling. With three pixel buffers, the vertex stage's first buffer is
    // slot 3 here and in its SPIR-V; the other way round, each stage would read the other's
    // buffers.
    for (Shader::Info* info : {&pixel, &vertex}) {
        if (!info->images.empty() || !info->samplers.empty()) {
            result.error = "draws here bind no images or samplers";
            return result;
        }
        info->RefreshFlatBuf();
        info->PushUd(bindings, push);
        result.error = BindStageBuffers(*info, bindings.buffer_slot, host_made, contents, layout,
                                        memory, draw.buffers, bound, push);
        if (!result.error.empty()) {
            return result;
        }
        // BindStageBuffers gets the slot by value, so it is moved on here for the next stage.
        bindings.buffer_slot += static_cast<u32>(info->buffers.size());
    }
    // Vertex inputs go into `vertex_bindings` and not into `buffers` or `bound`, so they take no
    // storage slot and are not read back.
    result.error = BindVertexInputs(vertex, contents, layout, memory, draw);
    if (!result.error.empty()) {
        return result;
    }
    std::memcpy(draw.push.data(), &push, sizeof(push));

    GraphicsRunner graphics{runner};
    // Replaces the whole frame, including its own `ok` and `error`, which are passed on below.
    result.frame = graphics.Draw(draw);
    if (!result.frame.ok) {
        result.error = result.frame.error;
        return result;
    }
    // Turns the buffers from slot order into the job's order. The call builds a new list before
    // the assignment, so using the same field as input and result does no harm.
    result.frame.buffers = ReadBackBuffers(bound, result.frame.buffers, contents, layout, memory);
    result.ok = true;
    return result;
}

} // namespace ShaderTest
