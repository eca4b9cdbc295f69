// The services unit: one resolver over the console's small environment libraries (screen shots, the
// user and system services, trophies, dialogs, network and online services, PlayGo, mouse, disc map)
// and the state they share.
#pragma once

#include <cstdint>

// The next id of the one sequence every id-creating function of the services libraries draws from.
int32_t runtime_services_next_id();

int32_t screenshot_disable();
int32_t screenshot_enable();
int32_t screenshot_overlay(const char* path, int32_t margin_x, int32_t margin_y, int32_t origin);
int32_t user_initialize();
int32_t user_initialize2();
int32_t user_terminate();
int32_t user_initial(int32_t* user_id);
int32_t user_list(int32_t* user_ids);
int32_t user_name(int32_t user_id, char* buffer, uint64_t size);
int32_t user_event(int32_t* event);
int32_t system_param(int32_t id, int32_t* value);
int32_t system_status(void* status);
int32_t system_event();
int32_t hide_splash();
int32_t launch_browser();
int32_t safe_area(float* area);
int32_t disable_music_player();

void* runtime_services_resolve(const char* key);
