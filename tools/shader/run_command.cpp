// run [--local X,Y,Z] [--groups X,Y,Z] [--lds BYTES] [--buffer DWORDS[=W,...]]...
//     [--table [REG=]W,...]... [--ud REG=VALUE]... FILE
// Compiles FILE as a compute shader for the software Vulkan driver and dispatches it the way the
// draw path binds a stage: buffers and tables lie in the console window; buffer k gets a raw V#
// (stride 0, its size in bytes, 32-bit float format, selects xyzw) in user-data registers 4k to
// 4k+3; a table's address goes to user data REG and REG+1, and a table word "@K" stands for table
// K's address as two words; the 16 user-data registers are followed by the workgroup ids and
// v0-v2 hold the local id. Prints each buffer as the dispatch left it, "buffer K:" and its words.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "shader_recompiler/backend/spirv/host_support.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/resource.h"
#include "tests/support/spirv/compute_runner.h"
#include "tools/shader/shader_tool.h"

namespace ShaderTool {

namespace {

constexpr const char* RunUsage =
    "run [--local X,Y,Z] [--groups X,Y,Z] [--lds BYTES] [--buffer DWORDS[=W,...]]... "
    "[--table [REG=]W,...]... [--ud REG=VALUE]... FILE";

// Where the tool puts buffers and tables: inside the console window, as the game's would be.
constexpr u64 WindowBase = 0x10'0000'0000ULL;
constexpr u64 WindowEnd = 0xFC'0000'0000ULL;
constexpr u64 PlacementAlign = 256;
// Storage buffers bind at multiples of this on the software driver; the rest of a buffer's
// offset goes to the push data.
constexpr u64 HostBufferAlign = 16;

struct TableWord {
    u32 value = 0;
    std::optional<u32> address_of; // "@K": table K's address, low word then high
};

struct Table {
    std::optional<u32> reg;
    std::vector<TableWord> words;
};

struct Options {
    std::array<u32, 3> local{64, 1, 1};
    std::array<u32, 3> groups{1, 1, 1};
    u32 lds = 0;
    std::vector<std::vector<u32>> buffers;
    std::vector<Table> tables;
    std::array<u32, Shader::PushData::NumUdRegs> user_data{};
    std::string file;
};

std::optional<u32> ParseNumber(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFF'FFFFULL || text[0] == '-') {
        return std::nullopt;
    }
    return static_cast<u32>(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<std::vector<u32>> ParseNumbers(const std::string& text) {
    std::vector<u32> values;
    for (const std::string& part : Split(text, ',')) {
        const auto value = ParseNumber(part);
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
    }
    return values;
}

bool ParseTriple(const std::string& text, std::array<u32, 3>& out) {
    const auto values = ParseNumbers(text);
    if (!values || values->size() != 3) {
        return false;
    }
    std::copy(values->begin(), values->end(), out.begin());
    return true;
}

bool ParseBuffer(const std::string& text, std::vector<u32>& out) {
    const auto equals = text.find('=');
    const auto size = ParseNumber(text.substr(0, equals));
    if (!size || *size == 0) {
        return false;
    }
    out.assign(*size, 0);
    if (equals == std::string::npos) {
        return true;
    }
    const auto values = ParseNumbers(text.substr(equals + 1));
    if (!values || values->size() > *size) {
        return false;
    }
    std::copy(values->begin(), values->end(), out.begin());
    return true;
}

bool ParseTable(const std::string& text, Table& out) {
    std::string words = text;
    if (const auto equals = text.find('='); equals != std::string::npos) {
        out.reg = ParseNumber(text.substr(0, equals));
        if (!out.reg || *out.reg + 1 >= Shader::PushData::NumUdRegs) {
            return false;
        }
        words = text.substr(equals + 1);
    }
    for (const std::string& part : Split(words, ',')) {
        TableWord word;
        const auto value = ParseNumber(part.starts_with('@') ? part.substr(1) : part);
        if (!value) {
            return false;
        }
        (part.starts_with('@') ? word.address_of : word.value) = *value;
        out.words.push_back(word);
        if (word.address_of) {
            out.words.push_back({0, std::nullopt}); // the high word, filled with the low one
        }
    }
    return true;
}

bool ParseUserData(const std::string& text, Options& options) {
    const auto parts = Split(text, '=');
    if (parts.size() != 2) {
        return false;
    }
    const auto reg = ParseNumber(parts[0]);
    const auto value = ParseNumber(parts[1]);
    if (!reg || !value || *reg >= Shader::PushData::NumUdRegs) {
        return false;
    }
    options.user_data[*reg] = *value;
    return true;
}

std::optional<Options> ParseOptions(std::span<const std::string> args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("--")) {
            if (!options.file.empty()) {
                return std::nullopt;
            }
            options.file = arg;
            continue;
        }
        if (i + 1 == args.size()) {
            return std::nullopt;
        }
        const std::string& value = args[++i];
        bool ok = false;
        if (arg == "--local") {
            ok = ParseTriple(value, options.local);
        } else if (arg == "--groups") {
            ok = ParseTriple(value, options.groups);
        } else if (arg == "--lds") {
            const auto lds = ParseNumber(value);
            ok = lds.has_value();
            options.lds = lds.value_or(0);
        } else if (arg == "--buffer") {
            ok = ParseBuffer(value, options.buffers.emplace_back());
        } else if (arg == "--table") {
            ok = ParseTable(value, options.tables.emplace_back());
        } else if (arg == "--ud") {
            ok = ParseUserData(value, options);
        }
        if (!ok) {
            std::fprintf(stderr, "ERROR: bad value \"%s\" for %s\n", value.c_str(), arg.c_str());
            return std::nullopt;
        }
    }
    if (options.file.empty() || options.buffers.size() * 4 > Shader::PushData::NumUdRegs) {
        return std::nullopt;
    }
    return options;
}

u64 AlignUp(u64 value, u64 align) {
    return (value + align - 1) / align * align;
}

// The buffers and tables at fixed addresses in the console window.
class WindowMemory {
public:
    ~WindowMemory() {
        if (base) {
            munmap(base, size);
        }
    }

    bool Map(u64 bytes) {
        size = AlignUp(bytes, 1 << 16);
        for (u64 at = WindowBase; at + size <= WindowEnd; at += 1ULL << 32) {
            void* const hint = reinterpret_cast<void*>(at);
            void* const mapped = mmap(hint, size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (mapped == hint) {
                base = static_cast<u8*>(mapped);
                return true;
            }
            if (mapped != MAP_FAILED) {
                munmap(mapped, size); // an old kernel that took the flag for a hint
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

struct Layout {
    std::vector<u64> buffers; // offsets in the window
    std::vector<u64> tables;
    u64 end = 0;
};

Layout PlaceAll(const Options& options) {
    Layout layout;
    u64 next = 0;
    const auto place = [&](u64 words) {
        const u64 at = next;
        next = AlignUp(at + words * 4, PlacementAlign);
        return at;
    };
    for (const auto& buffer : options.buffers) {
        layout.buffers.push_back(place(buffer.size()));
    }
    for (const Table& table : options.tables) {
        layout.tables.push_back(place(table.words.size()));
    }
    layout.end = std::max<u64>(next, PlacementAlign);
    return layout;
}

// Buffer contents, tables with their addresses resolved, and the user data that points at them.
bool FillWindow(Options& options, const Layout& layout, const WindowMemory& memory) {
    for (size_t k = 0; k < options.buffers.size(); ++k) {
        const auto& words = options.buffers[k];
        std::memcpy(memory.Words(layout.buffers[k]), words.data(), words.size() * 4);
        AmdGpu::Buffer sharp{};
        sharp.set_base_address(memory.Address(layout.buffers[k]));
        sharp.set_num_records(static_cast<u32>(words.size() * 4));
        sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
        sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
        sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
        sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
        sharp.set_num_format(AmdGpu::NumberFormat::Float);
        sharp.set_data_format(AmdGpu::DataFormat::Format32);
        std::copy(sharp.dword.begin(), sharp.dword.end(), options.user_data.begin() + 4 * k);
    }
    for (size_t t = 0; t < options.tables.size(); ++t) {
        const Table& table = options.tables[t];
        u32* const out = memory.Words(layout.tables[t]);
        for (size_t i = 0; i < table.words.size(); ++i) {
            const TableWord& word = table.words[i];
            if (!word.address_of) {
                out[i] = word.value;
                continue;
            }
            if (*word.address_of >= options.tables.size()) {
                std::fprintf(stderr, "ERROR: table %zu names table %u, which does not exist\n", t,
                             *word.address_of);
                return false;
            }
            const u64 address = memory.Address(layout.tables[*word.address_of]);
            out[i] = static_cast<u32>(address);
            out[++i] = static_cast<u32>(address >> 32);
        }
        if (table.reg) {
            const u64 address = memory.Address(layout.tables[t]);
            options.user_data[*table.reg] = static_cast<u32>(address);
            options.user_data[*table.reg + 1] = static_cast<u32>(address >> 32);
        }
    }
    return true;
}

Shader::RuntimeInfo RunRuntimeInfo(const Options& options, std::span<const u32> words) {
    Shader::RuntimeInfo runtime = ToolRuntimeInfo(Shader::HwStage::Cs, words);
    runtime.num_user_data = Shader::PushData::NumUdRegs;
    runtime.num_input_vgprs = 3;
    runtime.num_allocated_vgprs = std::max(runtime.num_allocated_vgprs, 4u);
    runtime.hw_info.cs.workgroup_size = options.local;
    runtime.hw_info.cs.tgid_enable = {1, 1, 1};
    runtime.hw_info.cs.shared_memory_size = options.lds;
    return runtime;
}

struct BoundBuffer {
    std::optional<size_t> tool_buffer; // which --buffer it is, for the read-back
    u64 host_start = 0;                // window offset the host buffer starts at
};

// The host buffers in binding order, as the draw path binds what the shader's information asks
// for; the offsets below the host alignment go to the push data.
std::optional<std::vector<BoundBuffer>> BindBuffers(const Shader::Info& info, const Layout& layout,
                                                   const Options& options,
                                                   const WindowMemory& memory,
                                                   Shader::PushData& push,
                                                   ShaderTest::ComputeJob& job) {
    std::vector<BoundBuffer> bound;
    for (size_t i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        if (resource.buffer_type == Shader::BufferType::ReadConstBuffer) {
            job.buffers.push_back(info.flat_buffer);
            bound.push_back({});
            continue;
        }
        if (resource.buffer_type == Shader::BufferType::SharedMemory) {
            job.buffers.emplace_back(std::max<u32>(options.lds / 4, 1) *
                                     std::max<u32>(options.groups[0] * options.groups[1] *
                                                       options.groups[2],
                                                   1));
            bound.push_back({});
            continue;
        }
        if (resource.buffer_type != Shader::BufferType::Guest) {
            std::fprintf(stderr, "ERROR: the shader needs a host buffer of type %u\n",
                         static_cast<u32>(resource.buffer_type));
            return std::nullopt;
        }
        const u64 address = resource.GetSharp(info).base_address();
        std::optional<size_t> found;
        for (size_t k = 0; k < options.buffers.size(); ++k) {
            const u64 start = memory.Address(layout.buffers[k]);
            if (address >= start && address < start + options.buffers[k].size() * 4) {
                found = k;
            }
        }
        if (!found) {
            std::fprintf(stderr, "ERROR: buffer %zu of the shader at %#llx is none of --buffer\n",
                         i, static_cast<unsigned long long>(address));
            return std::nullopt;
        }
        const u64 offset = address - memory.Address(0);
        const u64 host_start = offset / HostBufferAlign * HostBufferAlign;
        const u64 end = layout.buffers[*found] + options.buffers[*found].size() * 4;
        job.buffers.emplace_back(memory.Words(host_start), memory.Words(end));
        push.AddOffset(static_cast<u32>(i), static_cast<u32>(offset - host_start));
        bound.push_back({found, host_start});
    }
    return bound;
}

} // namespace

int Run(std::span<const std::string> args) {
    auto options = ParseOptions(args);
    if (!options) {
        return UsageError(RunUsage);
    }
    const auto words = ReadWords(options->file);
    if (!words) {
        return 1;
    }
    if (words->empty()) {
        std::fprintf(stderr, "ERROR: %s holds no code\n", options->file.c_str());
        return 1;
    }
    ShaderTest::ComputeRunner runner;
    if (!runner.Problem().empty()) {
        std::fprintf(stderr, "ERROR: %s\n", runner.Problem().c_str());
        return 1;
    }
    const Layout layout = PlaceAll(*options);
    WindowMemory memory;
    if (!memory.Map(layout.end)) {
        std::fprintf(stderr, "ERROR: no room for the buffers in the console window\n");
        return 1;
    }
    if (!FillWindow(*options, layout, memory)) {
        return 1;
    }

    Shader::RuntimeInfo runtime = RunRuntimeInfo(*options, *words);
    const Shader::Profile profile = runner.Profile();
    const auto host = Shader::Backend::SPIRV::MakeHostSupport(runner.DeviceProperties());
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0};
    info.user_data = options->user_data;
    ShaderTest::ComputeJob job;
    job.spirv = CompileWords(*words, runtime, profile, host, info);
    job.groups = options->groups;

    info.RefreshFlatBuf();
    Shader::PushData push;
    Shader::Backend::Bindings bindings{};
    info.PushUd(bindings, push);
    const auto bound = BindBuffers(info, layout, *options, memory, push, job);
    if (!bound) {
        return 1;
    }
    std::memcpy(job.push.data(), &push, sizeof(push));

    const ShaderTest::ComputeResult result = runner.Run(job);
    if (!result.ok) {
        std::fprintf(stderr, "ERROR: %s\n", result.error.c_str());
        return 1;
    }
    for (size_t i = 0; i < bound->size(); ++i) {
        const BoundBuffer& b = (*bound)[i];
        if (b.tool_buffer) {
            std::memcpy(memory.Words(b.host_start), result.buffers[i].data(),
                        result.buffers[i].size() * 4);
        }
    }
    for (size_t k = 0; k < options->buffers.size(); ++k) {
        std::printf("buffer %zu:", k);
        const u32* const out = memory.Words(layout.buffers[k]);
        for (size_t i = 0; i < options->buffers[k].size(); ++i) {
            std::printf(" 0x%08x", out[i]);
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace ShaderTool
