// PlayGo (the whole game is installed locally: every chunk present), the mouse library (no mouse
// input) and the disc map (one fixed error).
#pragma once

#include <cstdint>

int32_t playgo_init();
int32_t playgo_open(uint32_t* handle, const void* parameters);
int32_t playgo_chunk_ids(uint32_t handle, uint16_t* ids, uint32_t capacity, uint32_t* count);
int32_t playgo_locus(uint32_t handle, const uint16_t* ids, uint32_t number, uint8_t* loci);
int32_t playgo_progress(uint32_t handle, const uint16_t* ids, uint32_t number, uint64_t* progress);
int32_t playgo_eta(uint32_t handle, const uint16_t* ids, uint32_t number, int64_t* eta);
int32_t playgo_speed(uint32_t handle, uint32_t speed);
int32_t playgo_get_speed(uint32_t handle, uint32_t* speed);
int32_t playgo_todo(uint32_t handle, const void* list, uint32_t number);
int32_t playgo_close(uint32_t handle);
int32_t playgo_terminate();

int32_t mouse_open();
int32_t mouse_read(int32_t handle, void* data, int32_t number);
int32_t mouse_close();

int32_t discmap_on_hdd();
int32_t discmap_8a82();
