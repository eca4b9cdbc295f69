// Network and online services offline. Ids come from the services unit's one sequence; nothing here
// keeps an object, and no callback is ever called.
#include "runtime/network.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "host/sleep.h"
#include "runtime/services.h"

namespace {

// The codes returned on failure here and below have the top bit set, so as int32_t they are
// negative and cannot be mistaken for the 0 of success.
constexpr int32_t NET_UNREACHABLE = static_cast<int32_t>(0x80410133u);
constexpr int32_t NET_INVALID_ARGUMENT = static_cast<int32_t>(0x80410116u);
constexpr int32_t NETCTL_BAD_ARGUMENT = static_cast<int32_t>(0x80412107u);
constexpr int32_t NETCTL_NO_INFO = static_cast<int32_t>(0x80412108u);
constexpr int32_t HTTP_FAILED = static_cast<int32_t>(0x80431063u);
constexpr int32_t HTTP_BAD_ARGUMENT = static_cast<int32_t>(0x80431077u);
constexpr int32_t NP_BAD_ARGUMENT = static_cast<int32_t>(0x80550003u);
constexpr int32_t NP_SIGNED_OUT = static_cast<int32_t>(0x80550006u);
constexpr int32_t NP_DIFFERENT = static_cast<int32_t>(0x80550609u);
constexpr int32_t VOICE_BAD_ARGUMENT = static_cast<int32_t>(0x8029000Bu);
constexpr int32_t AUDIO_IN_UNAVAILABLE = static_cast<int32_t>(0x80260109u);

// The address family number the guest passes. net_pton and net_ntop compare the guest's family
// with it and then hand the host its own AF_INET, so the guest's number does not reach the host
// library.
constexpr int32_t address_family_inet = 2;

// Written on the failure paths of net_unreachable, net_pton and net_ntop. A successful call leaves
// the old value in place, so it means something just after a failure.
int32_t net_errno;  // one value for the process, as on the console

} // namespace

// ---- Shared answers ------------------------------------------------------------------------------

int32_t ok_void() { return 0; }
int32_t lib_init_id() { return runtime_services_next_id(); }
int32_t np_signed_out() { return NP_SIGNED_OUT; }
int32_t np_request() { return runtime_services_next_id(); }
int32_t np_request_ctx() { return runtime_services_next_id(); }
int32_t np_register() { return runtime_services_next_id(); }

// Every request has finished at once, with the signed-out result.
int32_t np_poll(int32_t, int32_t* result) {
    // The return value says that the poll worked; the outcome of the request itself goes to
    // *result, which may be null.
    if (result) *result = NP_SIGNED_OUT;
    return 0;
}

// Stores the error number as well as returning the code, because the guest can look at either. The
// two agree: 0x33, the low byte of the code, is 51.
int32_t net_unreachable() {
    net_errno = 51;
    return NET_UNREACHABLE;
}

// ---- Network -------------------------------------------------------------------------------------

int32_t net_init() { return 0; }
int32_t net_term() { return 0; }
// Hands out the address of the variable itself, so a pointer the guest keeps shows later failures
// too.
int32_t* net_errno_loc() { return &net_errno; }
int32_t net_pool_create() { return runtime_services_next_id(); }
int32_t net_pool_destroy() { return 0; }
int32_t net_epoll_create() { return runtime_services_next_id(); }
int32_t net_epoll_destroy() { return 0; }
int32_t net_resolver_create() { return runtime_services_next_id(); }
int32_t net_resolver_destroy() { return 0; }
// The four converters swap unconditionally, which is right for a little-endian host: 0x1234
// becomes 0x3412. A swap undoes itself, so both directions share one body.
uint16_t net_htons(uint16_t value) { return __builtin_bswap16(value); }
uint16_t net_ntohs(uint16_t value) { return __builtin_bswap16(value); }
uint32_t net_htonl(uint32_t value) { return __builtin_bswap32(value); }
uint32_t net_ntohl(uint32_t value) { return __builtin_bswap32(value); }

int32_t net_pton(int32_t family, const char* text, void* destination) {
    if (family != address_family_inet) {
        // Both refusals return the same code; net_errno tells them apart, 47 for the family and 22
        // for a null pointer.
        net_errno = 47;
        return NET_INVALID_ARGUMENT;
    }
    if (!text || !destination) {
        net_errno = 22;
        return NET_INVALID_ARGUMENT;
    }
    return inet_pton(AF_INET, text, destination) == 1 ? 1 : 0;
}

const char* net_ntop(int32_t family, const void* source, char* destination, uint32_t size) {
    if (family != address_family_inet) {
        net_errno = 47;
        return nullptr;
    }
    if (!source || !destination) {
        net_errno = 22;
        return nullptr;
    }
    // Returns destination, or null when size is too small for the text and its terminator; 16
    // bytes hold the longest address.
    return inet_ntop(AF_INET, source, destination, size);
}

// ---- Network control -----------------------------------------------------------------------------

int32_t netctl_state(int32_t* state) {
    if (!state) return NETCTL_BAD_ARGUMENT;
    *state = 0;  // disconnected
    return 0;
}

int32_t netctl_info() { return NETCTL_NO_INFO; }

int32_t netctl_register(void*, void*, int32_t* id) {
    if (!id) return NETCTL_BAD_ARGUMENT;
    *id = runtime_services_next_id();
    return 0;
}

int32_t netctl_check() { return 0; }
int32_t netctl_unregister() { return 0; }

int32_t netctl_nat(void* record) {
    if (!record) return NETCTL_BAD_ARGUMENT;
    const uint32_t fields[3] = {0, 3, 0};  // stun status, NAT type, mapped address
    // Fills bytes 4 to 15 and leaves the first four as the caller had them, so the record must
    // have at least 16 bytes.
    std::memcpy(static_cast<uint8_t*>(record) + 4, fields, sizeof fields);
    return 0;
}

// ---- HTTP ----------------------------------------------------------------------------------------

int32_t http_object() { return runtime_services_next_id(); }
int32_t http_fail() { return HTTP_FAILED; }

// The handle is a fresh id moved up by 256: id 5 gives 261. A null pointer is refused before an id
// is drawn.
int32_t http_epoll(int32_t, uint64_t* handle) {
    if (!handle) return HTTP_BAD_ARGUMENT;
    *handle = 256 + static_cast<uint64_t>(runtime_services_next_id());
    return 0;
}

int32_t http_wait(uint64_t, void*, int32_t, int64_t timeout_us) {
    // With no event to end the wait early, it sleeps the full timeout, which also paces a guest
    // that waits in a loop; 16000 us become 16000000 ns. The test for a positive value keeps a
    // negative timeout from turning into a huge unsigned one.
    if (timeout_us > 0) compat_sleep_ns(static_cast<uint64_t>(timeout_us) * 1000);
    return 0;  // no events
}

// ---- Online service ------------------------------------------------------------------------------

int32_t np_state(int32_t, int32_t* state) {
    if (!state) return NP_BAD_ARGUMENT;
    *state = 1;  // signed out
    return 0;
}

int32_t np_availability_a(int32_t request, int32_t user_id) {
    if (request <= 0 || user_id != 1) return NP_BAD_ARGUMENT;
    std::printf("Runtime: %s\n", "NP availability: offline, signed-out result ready for polling");
    return 0;
}

int32_t np_compare(const void* a, const void* b) {
    if (!a || !b) return NP_BAD_ARGUMENT;
    // Both ids must have 16 readable bytes. The sign of memcmp is dropped, so the answer is equal
    // or different, without an order.
    return std::memcmp(a, b, 16) == 0 ? 0 : NP_DIFFERENT;
}

void np_register_void() {}

// ---- Voice and audio input -----------------------------------------------------------------------

int32_t voice_port(int32_t, int32_t* port) {
    if (!port) return VOICE_BAD_ARGUMENT;
    *port = runtime_services_next_id();
    return 0;
}

int32_t voice_info(int32_t, void* record) {
    if (!record) return VOICE_BAD_ARGUMENT;
    // The caller's record must have room for 40 bytes.
    std::memset(record, 0, 40);
    return 0;
}

// The buffer is left untouched, so the caller has to go by *size; a null size is accepted.
int32_t voice_read(int32_t, void*, uint32_t* size) {
    if (size) *size = 0;  // nothing recorded
    return 0;
}

int32_t voice_write() { return 0; }
int32_t audio_in_open() { return AUDIO_IN_UNAVAILABLE; }
