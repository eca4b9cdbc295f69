// The services resolver and its shared state, with the screen-shot, user-service and system-service
// functions. The other libraries of the table live in their own files. The system has one user,
// id 1, "Player", logged in from the start, and no network.
#include "runtime/services.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/time_zone.h"
#include "runtime/file.h"
#include "runtime/imports.h"
#include "runtime/startup.h"
#include "runtime/trophy.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t USER_BAD_ARGUMENT = static_cast<int32_t>(0x80960005u);
static constexpr int32_t USER_NO_EVENT = static_cast<int32_t>(0x80960007u);
static constexpr int32_t USER_BUFFER_SMALL = static_cast<int32_t>(0x8096000Au);
static constexpr int32_t SYSTEM_BAD_ARGUMENT = static_cast<int32_t>(0x80A10003u);
static constexpr int32_t SYSTEM_NO_EVENT = static_cast<int32_t>(0x80A10004u);

struct screenshot_settings {
    char overlay_path[512];
    int32_t margin_x, margin_y, origin, enabled;
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int32_t next_id = 1;
static bool login_event_pending;  // set once the single login event has been delivered
static screenshot_settings screenshot;

int32_t runtime_services_next_id() {
    pthread_mutex_lock(&lock);
    const int32_t id = next_id++;
    pthread_mutex_unlock(&lock);
    return id;
}

// ---- Screen shot ---------------------------------------------------------------------------------

int32_t screenshot_disable() {
    pthread_mutex_lock(&lock);
    screenshot.enabled = 0;
    pthread_mutex_unlock(&lock);
    std::printf("Runtime: console screenshot capture disabled\n");
    return 0;
}

int32_t screenshot_enable() {
    pthread_mutex_lock(&lock);
    screenshot.enabled = 1;
    pthread_mutex_unlock(&lock);
    std::printf("Runtime: console screenshot settings enabled (capture API unavailable)\n");
    return 0;
}

// True when the guest file starts with the PNG signature.
static bool guest_png(const char* path) {
    const int fd = runtime_file_open(path, 0, 0);
    if (fd < 0) return false;
    uint8_t head[8] = {};
    const int64_t got = runtime_file_read(fd, head, sizeof head);
    runtime_file_close(fd);
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return got == 8 && std::memcmp(head, signature, 8) == 0;
}

int32_t screenshot_overlay(const char* path, int32_t margin_x, int32_t margin_y, int32_t origin) {
    if (!path || memchr(path, '\0', 512) == nullptr || !guest_png(path)) return -1;
    pthread_mutex_lock(&lock);
    std::snprintf(screenshot.overlay_path, sizeof screenshot.overlay_path, "%s", path);
    screenshot.margin_x = margin_x;
    screenshot.margin_y = margin_y;
    screenshot.origin = origin;
    pthread_mutex_unlock(&lock);
    std::printf("Runtime: console screenshot overlay registered (%d,%d), origin=%d; capture API unavailable\n",
                margin_x, margin_y, origin);
    return 0;
}

// ---- User service --------------------------------------------------------------------------------

int32_t user_initialize() {
    std::printf("Runtime: %s\n", "UserService initialized (user 1 logged in)");
    return 0;
}

int32_t user_terminate() {
    return 0;
}

int32_t user_initial(int32_t* user_id) {
    if (!user_id) return USER_BAD_ARGUMENT;
    *user_id = 1;
    return 0;
}

int32_t user_list(int32_t* user_ids) {
    if (!user_ids) return USER_BAD_ARGUMENT;
    const int32_t list[4] = {1, -1, -1, -1};
    std::memcpy(user_ids, list, sizeof list);
    return 0;
}

int32_t user_name(int32_t user_id, char* buffer, uint64_t size) {
    if (user_id != 1 || !buffer) return USER_BAD_ARGUMENT;
    if (size < 7) return USER_BUFFER_SMALL;
    std::memcpy(buffer, "Player", 7);
    return 0;
}

int32_t user_event(int32_t* event) {
    if (!event) return USER_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    const bool first = !login_event_pending;
    login_event_pending = true;
    pthread_mutex_unlock(&lock);
    if (!first) return USER_NO_EVENT;
    event[0] = 0;  // login
    event[1] = 1;
    return 0;
}

// ---- System service ------------------------------------------------------------------------------

int32_t system_param(int32_t id, int32_t* value) {
    if (!value) return SYSTEM_BAD_ARGUMENT;
    switch (id) {
    case 1: {
        const char* language = std::getenv("ORVEX_LANGUAGE");
        *value = language ? static_cast<int32_t>(std::strtol(language, nullptr, 10)) : 1;
        break;
    }
    case 2:
    case 3:
    case 1000: *value = 1; break;
    case 4: *value = static_cast<int32_t>(compat_utc_offset(std::time(nullptr)) / 60); break;
    case 5:
    case 7: *value = 0; break;
    default:
        std::fprintf(stderr, "STOP: unsupported system parameter %d\n", id);
        std::fflush(stderr);
        std::_Exit(exit_code_runtime_refusal);
    }
    return 0;
}

int32_t system_status(void* status) {
    if (!status) return SYSTEM_BAD_ARGUMENT;
    std::memset(status, 0, 12);
    return 0;
}

int32_t system_event() {
    return SYSTEM_NO_EVENT;
}

int32_t hide_splash() {
    std::printf("Runtime: %s\n", "SystemService: splash screen hidden");
    return 0;
}

int32_t launch_browser() {
    std::printf("Runtime: %s\n", "SystemService: web browser request ignored (offline)");
    return 0;
}

int32_t safe_area(float* area) {
    if (!area) return SYSTEM_BAD_ARGUMENT;
    *area = 1.0f;  // the whole screen is safe
    return 0;
}

int32_t disable_music_player() {
    return 0;
}

// ---- Resolver ------------------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
static const runtime_export exports[] = {
    // Screen shot
    EXPORT("sceScreenShotDisable", screenshot_disable),
    EXPORT("sceScreenShotEnable", screenshot_enable),
    EXPORT("sceScreenShotSetOverlayImageWithOrigin", screenshot_overlay),
    // User service
    EXPORT("sceUserServiceInitialize", user_initialize),
    EXPORT("sceUserServiceTerminate", user_terminate),
    EXPORT("sceUserServiceInitialize2", user_initialize),
    EXPORT("sceUserServiceGetInitialUser", user_initial),
    EXPORT("sceUserServiceGetLoginUserIdList", user_list),
    EXPORT("sceUserServiceGetUserName", user_name),
    EXPORT("sceUserServiceGetEvent", user_event),
    // System service
    EXPORT("sceSystemServiceParamGetInt", system_param),
    EXPORT("sceSystemServiceGetStatus", system_status),
    EXPORT("sceSystemServiceReceiveEvent", system_event),
    EXPORT("sceSystemServiceHideSplashScreen", hide_splash),
    EXPORT("sceSystemServiceLaunchWebBrowser", launch_browser),
    EXPORT("sceSystemServiceGetDisplaySafeAreaInfo", safe_area),
    EXPORT("sceSystemServiceDisableMusicPlayer", disable_music_player),
    // Trophies
    EXPORT("sceNpTrophyCreateContext", trophy_context),
    EXPORT("sceNpTrophyCreateHandle", trophy_handle),
    EXPORT("sceNpTrophyRegisterContext", trophy_register),
    EXPORT("sceNpTrophyUnlockTrophy", trophy_unlock),
    EXPORT("sceNpTrophyGetGameInfo", trophy_game_info),
    EXPORT("sceNpTrophyGetTrophyInfo", trophy_info),
    EXPORT("sceNpTrophyGetTrophyUnlockState", trophy_unlock_state),
    EXPORT("sceNpTrophyAbortHandle", trophy_release),
    EXPORT("sceNpTrophyDestroyHandle", trophy_release),
    EXPORT("sceNpTrophyDestroyContext", trophy_release),
};
#undef EXPORT

void* runtime_services_resolve(const char* key) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}
