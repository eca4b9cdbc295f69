// System modules and app content: module reference counts by number, and the app-content parameters
// of the offline base game from the content profile.
#include "runtime/content.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/imports.h"
#include "runtime/startup.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t MODULE_ID_ZERO = static_cast<int32_t>(0x805A1000u);
static constexpr int32_t MODULE_NOT_LOADED = static_cast<int32_t>(0x805A1001u);
static constexpr int32_t CONTENT_BAD_ARGUMENT = static_cast<int32_t>(0x80D90002u);
static constexpr int32_t CONTENT_ALREADY_INITIALIZED = static_cast<int32_t>(0x80D90003u);

// Compared with the low 16 bits of a module id, not with the whole id.
static constexpr uint32_t app_content_module = 0xB4;

// Indexed by the low 16 bits of an id, so 65536 entries cover every possible index and no range
// check is needed.
static uint32_t module_refs[65536];
// Mirrors module_refs[app_content_module]. Loading and unloading must update both, because
// require_loaded looks only at this copy.
static uint32_t refs;  // references of the app-content module
static bool initialized;
static uint32_t parameters[content_profile_values];
static bool configured;
// Count only the calls that succeed, and are used just for the final report.
static uint32_t queries, lists;

// _Exit runs no destructors or exit handlers, so the message is flushed by hand first.
[[noreturn]] static void stop(const char* line) {
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::_Exit(exit_code_runtime_refusal);
}

// ---- Start-up ------------------------------------------------------------------------------------

void runtime_content_configure(const uint32_t values[content_profile_values]) {
    // OR-ing with 2 ignores that bit, so the first value may be 1 or 3 only: 1 | 2 is 3, while 0
    // gives 2 and 4 gives 6. The profile must also arrive while the module is unloaded, so that
    // values cannot change under a running query.
    if (module_refs[app_content_module] != 0 || initialized || (values[0] | 2) != 3) {
        fail("invalid or late content profile");
    }
    std::memcpy(parameters, values, sizeof parameters);
    configured = true;
}

// ---- Guest-callable functions --------------------------------------------------------------------

int32_t module_load(uint32_t id) {
    if (id == 0) return MODULE_ID_ZERO;
    // The zero test above looks at the whole id, but the count uses the low half: 0x800000B4 and
    // 0xB4 share one entry.
    const uint32_t n = id & 0xFFFF;
    // Checked before the increment, since a wrap to 0 would make a loaded module look unloaded.
    if (module_refs[n] == 0xFFFFFFFFu) {
        stop("STOP: module reference overflow\n");
    }
    if (n == app_content_module) {
        if (!configured) {
            stop("STOP: AppContent needs --content-profile\n");
        }
        refs = ++module_refs[n];
        std::printf("Runtime: AppContent host provider loaded; references=%u\n", refs);
    } else {
        ++module_refs[n];
        std::printf("Runtime: system module 0x%x loaded (host implementation)\n", n);
    }
    return 0;
}

int32_t module_loaded(uint32_t id) {
    if (id == 0) return MODULE_ID_ZERO;
    return module_refs[id & 0xFFFF] != 0 ? 0 : MODULE_NOT_LOADED;
}

int32_t module_unload(uint32_t id) {
    if (id == 0) return MODULE_ID_ZERO;
    const uint32_t n = id & 0xFFFF;
    if (module_refs[n] == 0) return MODULE_NOT_LOADED;
    --module_refs[n];
    if (n == app_content_module) {
        refs = module_refs[n];
        if (refs == 0) {
            initialized = false;  // a new initialisation is needed before further queries
        }
    }
    return 0;
}

// A missing profile or module ends the process rather than returning an error code to the guest.
static void require_loaded() {
    if (!configured) stop("STOP: AppContent needs --content-profile\n");
    if (refs == 0) stop("STOP: AppContent called before module load\n");
}

static void require_initialized() {
    require_loaded();
    if (!initialized) stop("STOP: AppContent query before initialization\n");
}

// The calling order is module_load, then this, then the queries. Each refusal returns before the
// boot parameter is written, so the caller's buffer changes only on success.
int32_t content_init(const uint8_t* init_parameter, uint8_t* boot_parameter) {
    require_loaded();
    if (!init_parameter || !boot_parameter) return CONTENT_BAD_ARGUMENT;
    if (initialized) return CONTENT_ALREADY_INITIALIZED;
    // The first 32 bytes must all be zero; any other content is refused. The caller must supply at
    // least that many, and 40 writable bytes for the boot parameter.
    for (int i = 0; i < 32; ++i) {
        if (init_parameter[i] != 0) return CONTENT_BAD_ARGUMENT;
    }
    std::memset(boot_parameter, 0, 40);
    initialized = true;
    std::printf("Runtime: AppContent initialized; offline base-game profile, no mounted add-ons\n");
    return 0;
}

int32_t param_int(uint32_t id, int32_t* value) {
    require_initialized();
    // An id past the profile or a null pointer is an ordinary error return and is not counted as a
    // query.
    if (id >= content_profile_values || !value) return CONTENT_BAD_ARGUMENT;
    *value = static_cast<int32_t>(parameters[id]);
    ++queries;
    std::printf("Runtime: AppContent parameter %u = %d\n", id, *value);
    return 0;
}

int32_t addon_list(uint32_t service_label, void* list, uint32_t capacity, uint32_t* hits) {
    require_initialized();
    if (service_label != 0) stop("STOP: nonzero AppContent service label unsupported\n");
    // The caller must offer some place for an answer: either a list with room in it or a hit
    // counter. A null list with a counter is fine; a list of capacity 0 without one is refused.
    if (!(list && capacity != 0) && !hits) return CONTENT_BAD_ARGUMENT;
    // The list is always empty, so the list buffer is left untouched and only the counter tells
    // the caller.
    if (hits) *hits = 0;
    ++lists;
    return 0;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(key, function) {key, reinterpret_cast<void*>(&function)}
// The cast drops each function's signature, so whoever calls through a resolved pointer must use
// the matching one.
static const runtime_export exports[] = {
    EXPORT("g8cM39EUZ6o#libSceSysmodule", module_load),
    EXPORT("fMP5NHUOaMk#libSceSysmodule", module_loaded),
    EXPORT("eR2bZFAAU0Q#libSceSysmodule", module_unload),
    EXPORT("R9lA82OraNs#libSceAppContent", content_init),
    EXPORT("99b82IKXpH4#libSceAppContent", param_int),
    EXPORT("xnd8BJzAxmk#libSceAppContent", addon_list),
};
#undef EXPORT

// Bound by whole import names, not through the name table.
void* runtime_content_resolve(const char* key) {
    // Names must match exactly, including the part after the '#'; an unknown name yields null.
    for (const runtime_export& entry : exports) {
        if (std::strcmp(entry.name, key) == 0) {
            return entry.function;
        }
    }
    return nullptr;
}

void runtime_content_report() {
    std::printf("Runtime: AppContent references=%u, initialized=%u, parameter queries=%u, list queries=%u\n", refs,
                initialized ? 1u : 0u, queries, lists);
}
