// System modules and app content. Every system library is the host's, so loading a module only
// counts references; the app content answers from the content profile and offers no add-ons.
#pragma once

#include <cstdint>

#include "runtime/content_profile.h"

// Start-up hands over the content profile's five values; ends start-up with the ERROR line when the
// profile is invalid or comes after the app content is in use.
void runtime_content_configure(const uint32_t values[content_profile_values]);

int32_t module_load(uint32_t id);
int32_t module_loaded(uint32_t id);
int32_t module_unload(uint32_t id);
int32_t content_init(const uint8_t* init_parameter, uint8_t* boot_parameter);
int32_t param_int(uint32_t id, int32_t* value);
int32_t addon_list(uint32_t service_label, void* list, uint32_t capacity, uint32_t* hits);

void* runtime_content_resolve(const char* key);
void runtime_content_report();
