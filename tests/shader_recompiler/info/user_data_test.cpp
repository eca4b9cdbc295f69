// User data, snapshots, the flat buffer, push data and the tessellation constants.
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <thread>
#include <string>
#include <vector>

#include "shader_recompiler/info.h"
#include "tests/shader_recompiler/info/low_memory.h"
#include "tests/support/child_process.h"

namespace Shader {
namespace {

// Fills register i with first + i, so a checked value also tells its index: Sequence(0xA0) holds
// 0xA5 at index 5.
std::array<u32, 16> Sequence(u32 first) {
    std::array<u32, 16> a;
    std::iota(a.begin(), a.end(), first);
    return a;
}

// Clears the thread's snapshots after each test.
struct SnapshotGuard {
    ~SnapshotGuard() {
        // Only the count is reset. The records stay in the array with pointers to locals of the
        // finished test, so a count left above zero would let a later lookup reach them.
        Info::num_ud_snapshots = 0;
    }
};

TEST(UserData, SnapshotLookup) {
    SnapshotGuard guard;
    const auto own = Sequence(100);
    const auto first = Sequence(200);
    const auto second = Sequence(300);
    const std::array<u32, 2> flat{7, 8};
    Info info, other;
    info.user_data = own;
    info.flat_buffer = {1, 2, 3};
    info.code_base = 0x1000;

    // Comparing addresses shows that user_data is a view of own and not a copy, so the array has
    // to outlive info.
    EXPECT_EQ(info.Source().user_data.data(), own.data());
    EXPECT_EQ(info.Source().flat_buffer.size(), 3u);
    EXPECT_EQ(info.Source().code_base, 0x1000u);

    // Record 0 belongs to another Info and has to be passed over. Records 1 and 2 share a key but
    // point to different arrays, which is how the check on source tells which one was picked.
    Info::ud_snapshots[0] = {.key = &other, .user_data = second.data(), .user_data_count = 16};
    Info::ud_snapshots[1] = {.key = &info,
                             .user_data = first.data(),
                             .user_data_count = 16,
                             .flat_buffer = flat.data(),
                             .flat_buffer_count = 2,
                             .code_base = 0x2000};
    Info::ud_snapshots[2] = {.key = &info, .user_data = second.data(), .user_data_count = 16};
    Info::num_ud_snapshots = 3;
    const DescriptorSource source = info.Source();
    EXPECT_EQ(source.user_data.data(), first.data()) << "the first matching record wins";
    EXPECT_EQ(source.flat_buffer.size(), 2u);
    EXPECT_EQ(source.code_base, 0x2000u);

    // A snapshot is thread-local: another thread sees the Info's own fields.
    const u32* seen = nullptr;
    std::thread([&] { seen = info.Source().user_data.data(); }).join();
    EXPECT_EQ(seen, own.data());

    // The records are still filled in here; a zero count alone brings back the Info's own fields.
    Info::num_ud_snapshots = 0;
    EXPECT_EQ(info.Source().user_data.data(), own.data());
}

TEST(UserData, PushUdAppendsTheRegistersTheShaderReads) {
    SnapshotGuard guard;
    const auto ud = Sequence(0xA0);
    Info info;
    info.user_data = ud;
    // Registers 0 and 5 are packed without a gap: starting at slot 3 they land in slots 3 and 4,
    // and the slot counter moves on to 5.
    info.ud_mask = (1u << 0) | (1u << 5);
    Backend::Bindings bindings{.user_data_slot = 3};
    PushData push;
    info.PushUd(bindings, push);
    EXPECT_EQ(bindings.user_data_slot, 5u);
    EXPECT_EQ(push.ud_regs[3], 0xA0u);
    EXPECT_EQ(push.ud_regs[4], 0xA5u);
    EXPECT_EQ(push.ud_regs[5], 0u);

    // Through a snapshot, and nothing for an empty mask.
    const auto snap = Sequence(0xB0);
    Info::ud_snapshots[0] = {.key = &info, .user_data = snap.data(), .user_data_count = 16};
    Info::num_ud_snapshots = 1;
    // The same bindings continue from slot 5, so the values from the first call are kept and the
    // new ones go to slots 5 and 6.
    info.PushUd(bindings, push);
    EXPECT_EQ(push.ud_regs[5], 0xB0u);
    EXPECT_EQ(push.ud_regs[6], 0xB5u);
    Info empty;
    empty.PushUd(bindings, push);
    EXPECT_EQ(bindings.user_data_slot, 7u);
}

TEST(UserData, AddOffsetStoresTheByte) {
    PushData push;
    // The highest binding and offset used here sit just below the 40 and 256 named by the probes
    // in InvariantStops.
    push.AddOffset(39, 255);
    push.AddOffset(0, 12);
    EXPECT_EQ(push.buf_offsets[39], 255);
    EXPECT_EQ(push.buf_offsets[0], 12);
}

TEST(UserData, RefreshFlatBufWithoutWalker) {
    const auto ud = Sequence(50);
    Info info;
    info.user_data = ud;
    // The two old words must be replaced, not extended: the result is exactly the 16 user data
    // registers.
    info.flat_buffer = {9, 9};
    info.RefreshFlatBuf();
    EXPECT_EQ(info.flat_buffer, std::vector<u32>(ud.begin(), ud.end()));
}

void TestWalker(const u32* user_data, u32* flat) {
    // Stands in for generated code: follows "pointers" by copying user data further on.
    flat[16] = user_data[0] * 2;
    flat[17] = user_data[15] + 1;
}

TEST(UserData, RefreshFlatBufRunsTheWalker) {
    const auto ud = Sequence(10);
    Info info;
    info.user_data = ud;
    info.srt_info.walker_address = reinterpret_cast<u64>(&TestWalker);
    info.srt_info.walker_size = 1;
    // 16 words of user data plus the two the walker adds. A smaller size would let TestWalker
    // write past the end.
    info.srt_info.flat_buf_size_dw = 18;
    info.RefreshFlatBuf();
    ASSERT_EQ(info.flat_buffer.size(), 18u);
    EXPECT_EQ(info.flat_buffer[15], 25u);
    EXPECT_EQ(info.flat_buffer[16], 20u);
    EXPECT_EQ(info.flat_buffer[17], 26u);
}

TEST(UserData, TessConstantsFromUserDataAndFromATable) {
    ORVEX_SKIP_WITHOUT_CONSOLE_WINDOW();
    SnapshotGuard guard;
    Shader::Test::LowMemory memory{4096};
    u32* const guest = memory.As();
    for (u32 i = 0; i < 9; ++i) {
        // Dword 64 is byte 256, which keeps the constants clear of the table in dwords 2 and 3.
        guest[64 + i] = 0x1000 + i; // the constants
    }
    const u64 constants = memory.Address() + 64 * 4;
    // A table in guest memory holding the V# at dword 2.
    guest[2] = static_cast<u32>(constants);
    guest[3] = static_cast<u32>(constants >> 32) | 0xABCD0000; // bits above 40 are not address
    const u64 table = memory.Address();

    std::array<u32, 16> ud{};
    ud[6] = static_cast<u32>(constants);
    ud[7] = static_cast<u32>(constants >> 32);
    ud[10] = static_cast<u32>(table);
    ud[11] = static_cast<u32>(table >> 32) | 0xFFFF0000; // bits above 48 are not address

    Info info;
    info.user_data = ud;
    // With UserDataInline the offset indexes user data itself, so the V# address comes from ud[6]
    // and ud[7].
    info.tess_consts_dword_offset = 6;
    info.tess_consts_ptr_base = UserDataInline;
    TessellationDataConstantBuffer direct;
    info.ReadTessConstantBuffer(direct);
    EXPECT_EQ(direct.words[0], 0x1000u);
    EXPECT_EQ(direct.words[8], 0x1008u);

    // Now the base names the register pair ud[10] and ud[11] that holds the table address, and
    // offset 2 counts dwords inside that table, leading to guest[2] and guest[3].
    info.tess_consts_dword_offset = 2;
    info.tess_consts_ptr_base = 10;
    TessellationDataConstantBuffer through_table;
    info.ReadTessConstantBuffer(through_table);
    EXPECT_EQ(through_table.words, direct.words);
}

TEST(UserData, InvariantStops) {
    const std::string stop = "STOP: GPU library assertion failed (see GPU log above)\n";
    for (const std::string name :
         {"PushUdRegister16", "PushUdSeventeenth", "AddOffsetBinding40", "AddOffsetOffset256",
          "TessNoConstants", "RefreshTooMuchUserData", "TessTopology4"}) {
        // A failed assertion ends the process, so each case runs in a child, which gets the case
        // name as its argument and is judged by exit code and error output.
        const auto r = orvex::test::RunChild(ORVEX_SHADER_INFO_PROBE_PATH, {name});
        EXPECT_EQ(r.exit_code, 23) << name << ": " << r.err;
        EXPECT_NE(r.err.find("Assertion Failed!"), std::string::npos) << name << ": " << r.err;
        EXPECT_NE(r.err.find(stop), std::string::npos) << name;
    }
}

} // namespace
} // namespace Shader
