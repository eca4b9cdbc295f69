// The common dialogs (message, save data, error, profile, commerce): one state machine each, most
// completing at once; the save-data list is shown on the overlay.
#pragma once

#include <cstdint>

int32_t common_init();

int32_t msg_init();
int32_t msg_open(const void* request);
int32_t msg_status();
int32_t msg_close();
int32_t msg_progress(int32_t target, uint32_t value);
int32_t msg_result(void* result);
int32_t msg_term();

int32_t save_init();
int32_t save_open(const void* request);
int32_t save_status();
int32_t save_close();
int32_t save_progress(int32_t target, uint32_t value);
int32_t save_result(void* result);
int32_t save_term();
int32_t save_ready();

int32_t error_init();
int32_t error_open(const void* request);
int32_t error_status();
int32_t error_close();
int32_t error_term();

int32_t profile_init();
int32_t profile_open();
int32_t profile_status();
int32_t profile_result(int32_t* result);
int32_t profile_term();

int32_t commerce_init();
int32_t commerce_open();
int32_t commerce_status();
int32_t commerce_term();
