// The network and online libraries answer as a disconnected, signed-out machine.
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/network.h"
#include "runtime/services.h"

namespace {

// A failed conversion reports through its result and through the slot behind net_errno_loc. The
// slot is cleared before such calls, so the value found there comes from the call under test.
TEST(Network, AddressTextConversions) {
    uint8_t address[4] = {};
    EXPECT_EQ(net_pton(2, "192.168.0.1", address), 1);
    EXPECT_EQ(std::memcmp(address, "\xC0\xA8\x00\x01", 4), 0);
    // Malformed text gives 0, as in the standard inet_pton, and not an error code.
    EXPECT_EQ(net_pton(2, "999.1.1.1", address), 0);
    *net_errno_loc() = 0;
    EXPECT_EQ(net_pton(28, "::1", address), static_cast<int32_t>(0x80410116u));
    // The result is the same as for a null pointer below; only the error number, 47 here and 22
    // there, tells the two cases apart.
    EXPECT_EQ(*net_errno_loc(), 47);

    // The longest dotted address has 15 characters, so 16 bytes hold it with its terminator.
    char text[16];
    EXPECT_EQ(net_ntop(2, "\xC0\xA8\x00\x01", text, sizeof text), text);
    EXPECT_STREQ(text, "192.168.0.1");
    EXPECT_EQ(net_ntop(2, "\xC0\xA8\x00\x01", text, 4), nullptr) << "does not fit";
    *net_errno_loc() = 0;
    EXPECT_EQ(net_ntop(28, address, text, sizeof text), nullptr);
    EXPECT_EQ(*net_errno_loc(), 47);

    // Null guest pointers are refused as invalid arguments.
    for (const auto& [from, to] : {std::pair<const char*, void*>{nullptr, address}, {"192.168.0.1", nullptr}}) {
        *net_errno_loc() = 0;
        // In each of the two pairs just one pointer is null, so both checks are reached
        // separately.
        EXPECT_EQ(net_pton(2, from, to), static_cast<int32_t>(0x80410116u));
        EXPECT_EQ(*net_errno_loc(), 22);
    }
    for (const auto& [from, to] : {std::pair<const void*, char*>{nullptr, text}, {address, nullptr}}) {
        *net_errno_loc() = 0;
        EXPECT_EQ(net_ntop(2, from, to, sizeof text), nullptr);
        EXPECT_EQ(*net_errno_loc(), 22);
    }

    EXPECT_EQ(net_htons(0x1234), 0x3412);
    EXPECT_EQ(net_ntohs(0x3412), 0x1234);
    // On a little-endian host the low byte moves to the top, so 1 becomes 1 << 24.
    EXPECT_EQ(net_htonl(1), 1u << 24);
    EXPECT_EQ(net_ntohl(1u << 24), 1u);
}

TEST(Network, SocketsAreUnreachable) {
    *net_errno_loc() = 0;
    EXPECT_EQ(net_unreachable(), static_cast<int32_t>(0x80410133u));
    EXPECT_EQ(*net_errno_loc(), 51);
    int32_t state = -1;
    EXPECT_EQ(netctl_state(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(netctl_state(nullptr), static_cast<int32_t>(0x80412107u));
    EXPECT_EQ(netctl_info(), static_cast<int32_t>(0x80412108u));
    // The first element gives the size, 4 * 4 = 16 bytes. The sevens make a field that was left
    // unwritten visible.
    uint32_t nat[4] = {16, 7, 7, 7};
    EXPECT_EQ(netctl_nat(nat), 0);
    EXPECT_EQ(nat[0], 16u) << "the size field stays";
    EXPECT_EQ(nat[2], 3u);
    // The OR is zero only if both fields are.
    EXPECT_EQ(nat[1] | nat[3], 0u);
    int32_t id = 0;
    EXPECT_EQ(netctl_register(nullptr, nullptr, &id), 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(netctl_register(nullptr, nullptr, nullptr), static_cast<int32_t>(0x80412107u));
}

TEST(Network, HttpObjectsFailAndWaitsSleep) {
    // Ids are compared with each other and not with fixed numbers, because the counter may already
    // have moved.
    const int32_t template_id = http_object();
    const int32_t request_id = http_object();
    EXPECT_EQ(request_id, template_id + 1);
    EXPECT_EQ(http_fail(), static_cast<int32_t>(0x80431063u));
    uint64_t handle = 0;
    ASSERT_EQ(http_epoll(1, &handle), 0);
    // The epoll handle takes the next id after the request and adds 256: with a request id of 2 it
    // would be 259.
    EXPECT_EQ(handle, 256u + static_cast<uint64_t>(request_id) + 1);
    EXPECT_EQ(http_epoll(1, nullptr), static_cast<int32_t>(0x80431077u));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(http_wait(handle, nullptr, 0, 16666), 0);
    // The timeout is in microseconds and must really pass, or a game that waits in a loop would
    // spin.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(16666));
    EXPECT_EQ(http_wait(handle, nullptr, 0, 0), 0);
    EXPECT_EQ(http_wait(handle, nullptr, 0, -5), 0);
}

TEST(Network, OnlineServicesAreSignedOut) {
    int32_t state = 0;
    EXPECT_EQ(np_state(7, &state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(np_state(1, nullptr), static_cast<int32_t>(0x80550003u));
    const int32_t request = np_request();
    // Capturing starts right before the first valid check and ends before the refused ones, so the
    // text compared belongs to that call alone.
    testing::internal::CaptureStdout();
    EXPECT_EQ(np_availability_a(request, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: NP availability: offline, signed-out result ready for polling\n");
    EXPECT_EQ(np_availability_a(request, 2), static_cast<int32_t>(0x80550003u));
    EXPECT_EQ(np_availability_a(0, 1), static_cast<int32_t>(0x80550003u));
    int32_t result = 0;
    EXPECT_EQ(np_poll(request, &result), 0);
    // Polling itself succeeds; the signed-out error arrives through the pointer, which may also be
    // null.
    EXPECT_EQ(result, static_cast<int32_t>(0x80550006u));
    EXPECT_EQ(np_poll(request, nullptr), 0);
    EXPECT_EQ(np_signed_out(), static_cast<int32_t>(0x80550006u));
    // a and b are separate arrays with equal bytes, so equality must come from the contents. c
    // differs in its third byte only.
    const uint8_t a[16] = {1, 2, 3}, b[16] = {1, 2, 3}, c[16] = {1, 2, 4};
    EXPECT_EQ(np_compare(a, b), 0);
    EXPECT_EQ(np_compare(a, c), static_cast<int32_t>(0x80550609u));
    EXPECT_EQ(np_compare(a, nullptr), static_cast<int32_t>(0x80550003u));
}

TEST(Network, VoiceAndAudioInput) {
    int32_t port = 0;
    EXPECT_EQ(voice_port(0, &port), 0);
    EXPECT_GT(port, 0);
    EXPECT_EQ(voice_port(0, nullptr), static_cast<int32_t>(0x8029000Bu));
    uint8_t info[40];
    // The filler makes a zero in the last byte evidence that the clearing reached the end of the
    // 40 bytes.
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(voice_info(port, info), 0);
    EXPECT_EQ(info[39], 0);
    EXPECT_EQ(voice_info(port, nullptr), static_cast<int32_t>(0x8029000Bu));
    // A size of 99 must be overwritten with 0, since no voice data is ever available here.
    uint32_t size = 99;
    EXPECT_EQ(voice_read(port, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(audio_in_open(), static_cast<int32_t>(0x80260109u));
}

} // namespace
