// Trophies: each unlock is recorded with its time in the state file ORVEX_TROPHY_FILE and shown as a
// card on the overlay; the library's other calls answer with empty, successful results.
#pragma once

#include <cstdint>

int32_t trophy_context(int32_t* context);
int32_t trophy_handle(int32_t* handle);
int32_t trophy_register();
int32_t trophy_unlock(int32_t context, int32_t handle, int32_t trophy_id, int32_t* platinum_id);
int32_t trophy_game_info(int32_t context, int32_t handle, void* details, void* data);
int32_t trophy_info(int32_t context, int32_t handle, int32_t trophy_id, void* details, void* data);
int32_t trophy_unlock_state(int32_t context, int32_t handle, uint8_t* flags, uint32_t* count);
int32_t trophy_release(int32_t id);

// The control directory's unlock: 0 when the id is 0 to 127 (recorded and shown), else -1.
int runtime_kelvane_unlock(int trophy_id);

// Where trophy cards go: the overlay's card by default; tests watch it here.
void runtime_trophy_set_card(void (*card)(int trophy_id));
