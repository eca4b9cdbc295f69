// Walker cases that need a process of their own, chosen by argv[1]: real faults through the
// runtime core's fault handler, walker code loaded from a shader-cache record, a full code region
// and the dump switch (read once per process).
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/serdes.h"
#include "runtime/fault.h"
#include "runtime/loader.h"
#include "shader_recompiler/ir/passes/srt_walker.h"
#include "walker_fixture.h"

using namespace Shader;
using namespace Shader::Optimization;
using namespace Shader::Optimization::Test;

namespace {

constexpr u64 FaultTables = 0x5A'0000'0000;
constexpr u64 CachedTables = 0x5B'0000'0000;
constexpr size_t Page = 0x1000;

void InstallFaultHandling() {
    runtime_fault_install();
    runtime_loader_set_gpu_enabled(true);
}

void PrintSlots(const char* run, const Info& info) {
    std::printf("%s:", run);
    for (size_t i = NumUserDataRegs; i < info.flat_buffer.size(); ++i) {
        std::printf(" %x", info.flat_buffer[i]);
    }
    std::printf("\n");
}

// A table with a valid dword and a pointer to a page that cannot be read, and a root pointer
// straight into that page: every load through it faults and reads 0, once reported per load.
int Fault() {
    InstallFaultHandling();
    const GuestMemory memory{FaultTables, 2 * Page};
    for (u32 i = 0; i < 8; ++i) {
        memory.Dwords(0)[i] = 0xB000 + i;
        memory.Dwords(Page)[i] = 0xC000 + i;
    }
    memory.SetPointer(0, 4, memory.Address(Page));
    memory.Protect(Page, Page, PROT_NONE);
    WalkerShader s;
    s.SetPointer(0, memory.Address(0));
    s.SetPointer(2, memory.Address(Page));
    const Value table = s.Pointer(0);
    s.Read(table, 1);
    const Value behind = s.PointerAt(table, 4);
    for (u32 i = 0; i < 3; ++i) {
        s.Read(behind, i);
    }
    s.Read(s.Pointer(2), 0);
    s.Read(s.Pointer(2), 3);
    s.Flatten(); // runs the walker once
    PrintSlots("first", s.info);
    s.info.RefreshFlatBuf();
    PrintSlots("again", s.info);
    memory.Protect(Page, Page, PROT_READ | PROT_WRITE);
    s.info.RefreshFlatBuf();
    PrintSlots("readable", s.info);
    return 0;
}

// Walker code from a shader-cache record (written by the test) runs against an unreadable table
// in a process that never generated a walker.
int Cached(const char* path) {
    InstallFaultHandling();
    std::ifstream file{path, std::ios::binary};
    Serialization::Archive record{std::vector<u8>{std::istreambuf_iterator<char>{file}, {}}};
    Serialization::Reader in{record};
    Info info;
    const auto registrar = [](std::span<const u8> code, void*) {
        return RegisterWalkerCode(code.data(), code.size());
    };
    if (!ReadInfo(in, info, registrar, nullptr)) {
        std::printf("record refused\n");
        return 1;
    }
    const GuestMemory memory{CachedTables, Page};
    memory.Dwords()[1] = 0xD001;
    std::array<u32, NumUserDataRegs> user_data{};
    user_data[0] = static_cast<u32>(CachedTables);
    user_data[1] = static_cast<u32>(CachedTables >> 32);
    info.user_data = user_data;
    info.RefreshFlatBuf();
    PrintSlots("readable", info);
    memory.Protect(0, Page, PROT_NONE);
    info.RefreshFlatBuf();
    PrintSlots("unreadable", info);
    return 0;
}

// Fills the region up to a few bytes, then asks for more.
int Full() {
    const SrtCodeRange before = GetSrtCodeRange();
    const u64 used = before.start == 0 ? 0 : before.end - before.start;
    const std::vector<u8> filler(SrtCodeRegionSize - used - 8, 0xC3);
    RegisterWalkerCode(filler.data(), filler.size());
    const GuestMemory memory{0x5C'0000'0000, Page};
    WalkerShader s;
    s.SetPointer(0, memory.Address());
    s.Read(s.Pointer(0), 1);
    const u64 end = GetSrtCodeRange().end;
    try {
        s.Flatten();
        std::printf("no error\n");
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
    }
    std::printf("unchanged %d walker %llx\n", GetSrtCodeRange().end == end,
                static_cast<unsigned long long>(s.info.srt_info.walker_address));
    const u8 eight[8]{0xC3};
    RegisterWalkerCode(eight, sizeof(eight));
    std::printf("exactly full %d\n", GetSrtCodeRange().end == GetSrtCodeRange().start + SrtCodeRegionSize);
    return 0;
}

int Dump() {
    const GuestMemory memory{0x5D'0000'0000, Page};
    WalkerShader s;
    s.SetPointer(2, memory.Address());
    s.Read(s.Pointer(2), 1);
    s.Flatten();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "fault") {
        return Fault();
    }
    if (mode == "cached" && argc > 2) {
        return Cached(argv[2]);
    }
    if (mode == "full") {
        return Full();
    }
    if (mode == "dump") {
        return Dump();
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
