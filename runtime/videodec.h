// The video decoder library: H.264 decoded synchronously on the calling thread, each picture
// delivered as NV12 into the game's frame buffer.
#pragma once

#include <cstdint>

int32_t videodec_query(const void* configuration, void* resource_info);
int32_t videodec_create(const void* configuration, const void* resource_info, void* control);
int32_t videodec_decode(void* control, const void* input, const void* frame_buffer, void* picture);
int32_t videodec_flush(void* control, const void* frame_buffer, void* picture);
int32_t videodec_reset(void* control);
int32_t videodec_delete(void* control);

void* runtime_videodec_resolve(const char* key);
