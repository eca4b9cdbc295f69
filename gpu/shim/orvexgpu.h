// The bridge between the runtime core and the GPU side: plain C functions over plain types. None
// lets an exception out.
#pragma once

#include <cstdint>

namespace host {
struct Fault;
}

extern "C" {

// What the runtime core tells the GPU side about the game when it starts it.
struct OrvexGpuConfig {
    const char* title;     // param.sfo "TITLE"; null when none
    const char* title_id;  // param.sfo "TITLE_ID"
    const char* user_dir;  // the user directory of the command line
    uint32_t sdk_version;  // the game's compiled SDK version
    uint32_t attribute;    // param.sfo "ATTRIBUTE"
    uint32_t width;        // initial window size in pixels
    uint32_t height;
};

// Starts the kernel service thread and registers the GPU side's kernel and movie-player symbols;
// called before the boot file is read ("--cpu-only" too).
void orvexgpu_register_kernel(void);

// Starts the GPU side: settings, title mode, the window thread, the graphics and video-out
// libraries. Returns 0 once the window exists; failures end the process through their own stops.
int orvexgpu_init(const OrvexGpuConfig* config);

// Host address of the console symbol named by the NID part of `import_name`, or null.
void* orvexgpu_resolve(const char* import_name);

// Number of console symbols the GPU side offers.
uint32_t orvexgpu_symbol_count(void);

// Offered every access violation with a known address while the GPU side is active, before any
// other handling: non-zero when the GPU side resolved it (a page it protects to track writes) and
// the thread may resume.
int orvexgpu_handle_fault(host::Fault* fault, uint64_t address);

// The settings' rumble strength in percent.
uint32_t orvexgpu_vibration_percent(void);

// 1 while the overlay owns keyboard and pad.
int orvexgpu_overlay_captures_input(void);

// Shows the overlay's card for a trophy.
void orvexgpu_trophy_card(int trophy_id);

// Starts title-bar text entry with `text` (null: empty) after `prompt` (null: "Text"), taking at
// most `max_length` UTF-16 units as the game's dialog does (0: no limit). 1 when started, 0 without
// a window.
int orvexgpu_text_input_begin(const char* text, const char* prompt, uint32_t max_length);

// Copies the text typed so far into `buffer` (at most capacity - 1 bytes and a NUL; nothing when
// capacity is 0). 0 pending, 1 accepted, 2 cancelled; 2 without a window.
int orvexgpu_text_input_poll(char* buffer, uint64_t capacity);

// Opens the overlay's choice list of `count` labels, with optional pictures (PNG paths, entries may
// be null) and a selected index. 1 when opened, 0 for no labels or no window.
int orvexgpu_choice_begin(const char* title, const char* const* labels, const char* const* pictures, int count,
                          int initial_index);

// -1 while the choice list is open, -2 once cancelled, else the chosen index.
int orvexgpu_choice_poll(void);

// Adds the GPU side's record of recent guest-memory writes to a fatal fault report (stderr).
void orvexgpu_dump_guest_writes(host::Fault* fault);

// The display refresh rate in whole hertz, at least 60; probed once.
int OrvexDisplayRefreshHz(void);

} // extern "C"
