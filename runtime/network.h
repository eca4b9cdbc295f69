// The network, network-control, SSL, HTTP, online-service, voice and audio-input libraries, answered
// as a machine that is disconnected and signed out: objects can be made and destroyed, and every
// attempt to reach the network fails with the console's own codes.
#pragma once

#include <cstdint>

// Shared answers, each bound to many names.
int32_t ok_void();
int32_t lib_init_id();
int32_t np_signed_out();
int32_t np_request();
int32_t np_request_ctx();
int32_t np_register();
int32_t np_poll(int32_t request, int32_t* result);
int32_t net_unreachable();

int32_t net_init();
int32_t net_term();
int32_t* net_errno_loc();
int32_t net_pool_create();
int32_t net_pool_destroy();
int32_t net_epoll_create();
int32_t net_epoll_destroy();
int32_t net_resolver_create();
int32_t net_resolver_destroy();
uint16_t net_htons(uint16_t value);
uint16_t net_ntohs(uint16_t value);
uint32_t net_htonl(uint32_t value);
uint32_t net_ntohl(uint32_t value);
int32_t net_pton(int32_t family, const char* text, void* destination);
const char* net_ntop(int32_t family, const void* source, char* destination, uint32_t size);

int32_t netctl_state(int32_t* state);
int32_t netctl_info();
int32_t netctl_register(void* callback, void* argument, int32_t* id);
int32_t netctl_check();
int32_t netctl_unregister();
int32_t netctl_nat(void* record);

int32_t http_object();
int32_t http_fail();
int32_t http_epoll(int32_t context, uint64_t* handle);
int32_t http_wait(uint64_t handle, void* events, int32_t capacity, int64_t timeout_us);

int32_t np_state(int32_t user_id, int32_t* state);
int32_t np_availability_a(int32_t request, int32_t user_id);
int32_t np_compare(const void* a, const void* b);
void np_register_void();

int32_t voice_port(int32_t ignored, int32_t* port);
int32_t voice_info(int32_t port, void* record);
int32_t voice_read(int32_t port, void* buffer, uint32_t* size);
int32_t voice_write();
int32_t audio_in_open();
