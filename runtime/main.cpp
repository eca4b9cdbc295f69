// The program's entry: three diagnostic modes, or the start-up of a game in a fixed order of steps.
// Each step completes before the next; a refusal at any step ends the process.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/orvexgpu.h"
#include "host/page_size.h"
#include "runtime/content.h"
#include "runtime/content_profile.h"
#include "runtime/cpu.h"
#include "runtime/fault.h"
#include "runtime/file.h"
#include "runtime/imports.h"
#include "runtime/isa_rewrite.h"
#include "runtime/kernel_misc.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/pad.h"
#include "runtime/patch.h"
#include "runtime/savedata.h"
#include "runtime/sfo.h"
#include "runtime/start.h"
#include "runtime/startup.h"
#include "runtime/thread.h"
#include "runtime/vulkan_smoke.h"

namespace {

constexpr int max_mounts = 8;
constexpr size_t max_mount_guest_length = 63;

struct StartupOptions {
    const char* boot_file = nullptr;
    bool cpu_only = false;
    bool strict_imports = false;
    bool check_imports = false;
    const char* content_profile = nullptr;
    const char* app0 = nullptr;
    const char* user = "user";
    const char* patches = nullptr;
    const char* isa_rewrite = nullptr;
    const char* mounts[max_mounts] = {};
    int mount_count = 0;
    unsigned long long timeout_seconds = 0; // accepted; nothing uses it
};

StartupOptions options;
uint32_t rewrite_mask = 0;
char missing_sets_text[cpu_text_capacity];
size_t page_size = 0;

// ---- command line ------------------------------------------------------------------------------

enum OptionId {
    option_cpu_only,
    option_strict_imports,
    option_check_imports,
    option_content_profile,
    option_app0,
    option_user,
    option_patches,
    option_isa_rewrite,
    option_mount,
    option_timeout,
};

struct OptionSpec {
    const char* name;
    bool takes_value;
    OptionId id;
};

constexpr OptionSpec option_table[] = {
    {"--cpu-only", false, option_cpu_only},
    {"--strict-imports", false, option_strict_imports},
    {"--check-imports", false, option_check_imports},
    {"--content-profile", true, option_content_profile},
    {"--app0", true, option_app0},
    {"--user", true, option_user},
    {"--patches", true, option_patches},
    {"--isa-rewrite", true, option_isa_rewrite},
    {"--mount", true, option_mount},
    {"--timeout", true, option_timeout},
};

void print_usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s boot.bin [--cpu-only] [--strict-imports] [--check-imports] [--content-profile file] "
                 "[--app0 dir] [--user dir] [--patches file] [--isa-rewrite file] [--mount guest=host]... "
                 "[--timeout seconds] | --vulkan-only | --cpu-features | --gamepad\n",
                 program);
}

const OptionSpec* find_option(const char* argument) {
    for (const OptionSpec& spec : option_table) {
        if (std::strcmp(spec.name, argument) == 0) {
            return &spec;
        }
    }
    return nullptr;
}

// A mount is "guest=host" with both parts present.
bool mount_value_valid(const char* value) {
    const char* equals = std::strchr(value, '=');
    return equals != nullptr && equals != value && equals[1] != '\0';
}

// Returns 0, or 1 after writing the refusal line.
int parse_options(int argc, char** argv) {
    options.boot_file = argv[1];
    for (int i = 2; i < argc; ++i) {
        const OptionSpec* spec = find_option(argv[i]);
        if (spec == nullptr || (spec->takes_value && i + 1 >= argc)) {
            std::fprintf(stderr, "Unknown option: %s\n", argv[i]);
            return 1;
        }
        const char* value = spec->takes_value ? argv[++i] : nullptr;
        switch (spec->id) {
        case option_cpu_only: options.cpu_only = true; break;
        case option_strict_imports: options.strict_imports = true; break;
        case option_check_imports: options.check_imports = true; break;
        case option_content_profile: options.content_profile = value; break;
        case option_app0: options.app0 = value; break;
        case option_user: options.user = value; break;
        case option_patches: options.patches = value; break;
        case option_isa_rewrite: options.isa_rewrite = value; break;
        case option_mount:
            if (options.mount_count == max_mounts || !mount_value_valid(value)) {
                std::fprintf(stderr, "Bad --mount (guest=host, at most 8): %s\n", value);
                return 1;
            }
            options.mounts[options.mount_count++] = value;
            break;
        case option_timeout: options.timeout_seconds = std::strtoull(value, nullptr, 10); break;
        }
    }
    return 0;
}

// ---- diagnostic modes --------------------------------------------------------------------------

int run_cpu_features() {
    char text[cpu_text_capacity];
    if (!cpu_supported(text)) {
        return exit_code_cpu_refusal;
    }
    if (text[0] != '\0') {
        std::printf("CPU: missing %s\n", text);
    } else {
        std::printf("CPU: complete\n");
    }
    return exit_code_ok;
}

// Returns the mode's exit code, or -1 when `argument` names no mode.
int run_diagnostic_mode(const char* argument) {
    if (std::strcmp(argument, "--vulkan-only") == 0) {
        return vulkan_smoke();
    }
    if (std::strcmp(argument, "--cpu-features") == 0) {
        return run_cpu_features();
    }
    if (std::strcmp(argument, "--gamepad") == 0) {
        runtime_pad_describe();
        return exit_code_ok;
    }
    return -1;
}

// ---- start-up steps ----------------------------------------------------------------------------

// Step 1: the console address range and the guest thread-pointer slot, before anything else may take
// addresses inside the range. Wired by the guest memory and guest thread units.
void step_reserve_address_space() {
    runtime_memory_reserve();
    runtime_thread_tcb_offset();
}

// Step 3: returns 0, or the exit code of a refusal after its STOP line.
int step_check_processor() {
    return cpu_startup_check(options.isa_rewrite != nullptr, &rewrite_mask, missing_sets_text);
}

// Step 4: the content profile, when given; the app-content unit answers the game's queries with it.
void step_configure_content() {
    if (options.content_profile != nullptr) {
        runtime_content_profile_load(options.content_profile);
        runtime_content_configure(runtime_content_profile());
    }
}

// The game's parameter file: under the app0 directory, else under the current one.
void param_sfo_path(char (&path)[4096]) {
    std::snprintf(path, sizeof path, "%s/sce_sys/param.sfo", options.app0 != nullptr ? options.app0 : ".");
}

// The save-data title: "INSTALL_DIR_SAVEDATA", else "TITLE_ID". False when neither is there.
bool read_savedata_title(char (&title)[16]) {
    char path[4096];
    param_sfo_path(path);
    return sfo_value(path, "INSTALL_DIR_SAVEDATA", title, sizeof title, nullptr) ||
           sfo_value(path, "TITLE_ID", title, sizeof title, nullptr);
}

// Step 5: file configuration and mounts, only with "--app0". Returns 0, or 1 after a refusal line.
int step_configure_files() {
    if (options.app0 == nullptr) {
        return 0; // "--mount" values are ignored without a game directory
    }
    runtime_file_configure(options.app0, options.user);
    for (int i = 0; i < options.mount_count; ++i) {
        const char* value = options.mounts[i];
        const char* equals = std::strchr(value, '=');
        const size_t guest_length = static_cast<size_t>(equals - value);
        if (guest_length > max_mount_guest_length) {
            std::fprintf(stderr, "Cannot mount %s: guest path longer than 63 characters\n", value);
            return 1;
        }
        char guest[max_mount_guest_length + 1];
        std::memcpy(guest, value, guest_length);
        guest[guest_length] = '\0';
        if (runtime_file_mount(guest, equals + 1) != 0) {
            std::fprintf(stderr, "Cannot mount %s: too many mounts or host path longer than 511 characters\n", value);
            return 1;
        }
        std::printf("Runtime: mount %s -> %s\n", guest, equals + 1);
    }
    char savedata_title[16];
    if (read_savedata_title(savedata_title)) {
        runtime_savedata_configure(savedata_title);
    }
    return 0;
}

// Step 6: the GPU side's kernel services, the page size, the fault handlers and the handle policy.
void step_install_host_services() {
    orvexgpu_register_kernel();
    page_size = host_page_size();
    runtime_fault_install();
    if (std::getenv("ORVEX_STRICT_HANDLES") != nullptr) {
        // Linux has no strict-handle policy to turn on.
        std::fprintf(stderr, "ORVEX_STRICT_HANDLES: policy not set (%d)\n", ENOSYS);
    }
}

// Step 7: the boot file is read and validated, the image filled, the rewrite table matched.
void step_load_boot_file() {
    isa_startup_configure(options.isa_rewrite, missing_sets_text);
    runtime_loader_set_rewrite(isa_startup_load, isa_startup_match);
    runtime_loader_load(options.boot_file, options.strict_imports);
}

// Step 8: the GPU side, unless "--cpu-only".
void step_start_gpu() {
    if (options.cpu_only) {
        return;
    }
    char path[4096];
    param_sfo_path(path);
    char title[128] = "Brasmere Tidewright";
    char title_id[16] = "UNKNOWN";
    int32_t attribute = 0;
    sfo_value(path, "TITLE", title, sizeof title, nullptr);
    sfo_value(path, "TITLE_ID", title_id, sizeof title_id, nullptr);
    sfo_value(path, "ATTRIBUTE", nullptr, 0, &attribute);
    const boot_file* boot = runtime_loader_boot();
    uint32_t sdk_version = 0;
    if (boot->version >= 3) {
        std::memcpy(&sdk_version, runtime_loader_image() + boot->procparam + 16, sizeof sdk_version);
    }
    runtime_loader_set_gpu_enabled(true);
    const OrvexGpuConfig config = {
        .title = title,
        .title_id = title_id,
        .user_dir = options.user,
        .sdk_version = sdk_version,
        .attribute = static_cast<uint32_t>(attribute),
        .width = 1920,
        .height = 1080,
    };
    if (orvexgpu_init(&config) != 0) {
        fail("GPU initialization failed");
    }
    std::printf("GPU: window and Vulkan presenter ready; SDK 0x%08x, %u HLE symbols\n", config.sdk_version,
                orvexgpu_symbol_count());
}

// Step 9: imports bound and relocations applied; "--check-imports" ends here.
void step_bind_imports() {
    runtime_imports_bind(options.check_imports);
}

// Step 10: the patch file, then the guest thread-pointer loads.
void step_apply_patches() {
    const boot_file* boot = runtime_loader_boot();
    uint8_t* image = runtime_loader_image();
    if (options.patches != nullptr) {
        apply_patches(options.patches, image, boot->segments, boot->segment_count, boot->relocations,
                      boot->relocation_count);
    }
    const uint64_t redirected = patch_tcb_loads(image, boot->segments, boot->segment_count);
    std::printf("Guest TCB loads redirected to the TEB TLS slot: %llu\n", static_cast<unsigned long long>(redirected));
}

// Step 11: instruction rewrites with the mask of step 3, when a table was loaded. Sites of a missing
// set that cannot be emulated stop with exit code 20; the GPU side may be running by now, so the
// process ends without static destructors.
void step_rewrite_instructions() {
    isa_table* table = isa_loaded_table();
    if (table == nullptr) {
        return;
    }
    uint8_t* image = runtime_loader_image();
    uint8_t* stub_area = image + (runtime_loader_boot()->image_size + page_size - 1) / page_size * page_size;
    const isa_rewrite_result result = isa_rewrite_apply(table, image, stub_area, rewrite_mask);
    if (result.not_emulable > 0) {
        std::printf("STOP: this CPU lacks %s and %u sites use encodings the rewrite cannot emulate\n",
                    missing_sets_text, result.not_emulable);
        std::fflush(nullptr);
        std::_Exit(exit_code_cpu_refusal);
    }
    if (rewrite_mask == cpu_rewrite_forced) {
        std::printf("ISA: forced rewrite of all %u sites (ORVEX_ISA_REWRITE=1), %u skipped\n", result.rewritten,
                    result.skipped);
    } else {
        std::printf("ISA: CPU lacks %s: %u sites rewritten (%u jmp, %u relocated, %u int3), %u skipped\n",
                    missing_sets_text, result.rewritten, result.jump, result.relocated, result.breakpoint,
                    result.skipped);
    }
    runtime_set_report_hook(isa_report_hook);
    runtime_loader_protect_range(stub_area, (isa_stub_area_size(table) + page_size - 1) / page_size * page_size, 1 | 4);
}

// Step 12: image protections and the entry check.
void step_protect_image() {
    runtime_loader_protect();
}

// Step 13: module TLS, the main thread, process parameters, initialisers, then the game's entry, which
// never returns.
[[noreturn]] void step_enter_game() {
    runtime_thread_set_exit_hook(runtime_thread_keys_cleanup);  // key destructors as guest threads end
    runtime_loader_native_setup();
    runtime_loader_enter();
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 2) {
        const int mode_result = run_diagnostic_mode(argv[1]);
        if (mode_result >= 0) {
            return mode_result;
        }
    }

    step_reserve_address_space();
    if (argc < 2) {
        print_usage(argc > 0 ? argv[0] : "orvex");
        return exit_code_error;
    }
    if (parse_options(argc, argv) != 0) {
        return exit_code_error;
    }
    if (const int refused = step_check_processor()) {
        return refused;
    }
    step_configure_content();
    if (step_configure_files() != 0) {
        return exit_code_error;
    }
    step_install_host_services();
    step_load_boot_file();
    step_start_gpu();
    step_bind_imports();
    step_apply_patches();
    step_rewrite_instructions();
    step_protect_image();
    step_enter_game();
}
