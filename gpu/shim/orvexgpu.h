// The bridge between the runtime core and the GPU side: plain C functions over plain types.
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

// Registers the GPU side's kernel services; called before the boot file is read.
void orvexgpu_register_kernel(void);

// Starts the GPU side: window, Vulkan presenter, graphics and video-out libraries. 0 on success.
int orvexgpu_init(const OrvexGpuConfig* config);

// Host address of the console symbol named by the NID part of `import_name`, or null.
void* orvexgpu_resolve(const char* import_name);

// Number of console symbols the GPU side offers.
uint32_t orvexgpu_symbol_count(void);

// Offered every access violation with a known address while the GPU side is active, before any
// other handling: non-zero when the GPU side resolved it (a page it protects to track writes) and
// the thread may resume.
int orvexgpu_handle_fault(host::Fault* fault, uint64_t address);

// Adds the GPU side's record of recent guest-memory writes to a fatal fault report (stderr).
void orvexgpu_dump_guest_writes(host::Fault* fault);

} // extern "C"
