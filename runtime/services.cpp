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
#include "runtime/dialogs.h"
#include "runtime/file.h"
#include "runtime/ime.h"
#include "runtime/imports.h"
#include "runtime/network.h"
#include "runtime/playgo.h"
#include "runtime/startup.h"
#include "runtime/trophy.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t USER_BAD_ARGUMENT = static_cast<int32_t>(0x80960005u);
// The unsigned literal is above INT32_MAX, so the cast turns it into a negative int32_t:
// 0x80960007 becomes -2137653241. The success paths return 0, so a caller can tell the two apart
// by the sign alone. user_event returns this code on every call after the one that delivers the
// login.
static constexpr int32_t USER_NO_EVENT = static_cast<int32_t>(0x80960007u);
// Returned by user_name when the caller's size cannot hold the name with its terminator. The
// buffer is left untouched in that case.
static constexpr int32_t USER_BUFFER_SMALL = static_cast<int32_t>(0x8096000Au);
// The answer of system_param, system_status and safe_area to a null output pointer, given before
// anything is written.
static constexpr int32_t SYSTEM_BAD_ARGUMENT = static_cast<int32_t>(0x80A10003u);
// The fixed answer of system_event, which has no queue behind it.
static constexpr int32_t SYSTEM_NO_EVENT = static_cast<int32_t>(0x80A10004u);

// What the screen-shot calls have registered. The single instance is static, so it starts zeroed:
// empty path, zero margins and capture disabled until screenshot_enable runs.
struct screenshot_settings {
    // Room for 511 characters and the terminator. screenshot_overlay looks for the terminator
    // within the literal 512, so the two sizes have to change together; with a smaller array here,
    // snprintf would silently cut a path that had passed the check.
    char overlay_path[512];
    // The first three are written together by screenshot_overlay, as the caller gave them;
    // `enabled` is changed only by the enable and disable calls, so registering an overlay does
    // not switch capture on.
    int32_t margin_x, margin_y, origin, enabled;
};

// Guards next_id, login_event_pending and screenshot. It is a default, non-recursive mutex, so
// code holding it must not call runtime_services_next_id or another function here that takes it.
// Holders keep it for a few memory writes only; printing and file reads happen outside.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// The next id to hand out. It starts at 1, so 0 is not among the first ids given and remains
// usable by callers as "no id".
static int32_t next_id = 1;
// False at start-up and set once by user_event. No function here clears it, so the login is
// reported once per process, not once per initialisation.
static bool login_event_pending;  // set once the single login event has been delivered
// Written under `lock`, so the path and its margins always change as one unit for anyone else who
// takes the lock.
static screenshot_settings screenshot;

// Hands out ids from one counter, so callers that share it get different numbers whatever they use
// them for: the first call returns 1, the next 2. There is no way to return an id, and a released
// one is not given out again.
int32_t runtime_services_next_id() {
    pthread_mutex_lock(&lock);
    // Read and increment have to stay in the same locked section; if two threads both read 5
    // before either stored 6, they would share an id.
    const int32_t id = next_id++;
    pthread_mutex_unlock(&lock);
    return id;
}

// ---- Screen shot ---------------------------------------------------------------------------------

int32_t screenshot_disable() {
    // Only the flag changes. A registered overlay path and its margins survive, so a later
    // screenshot_enable finds them as they were.
    pthread_mutex_lock(&lock);
    screenshot.enabled = 0;
    pthread_mutex_unlock(&lock);
    std::printf("Runtime: console screenshot capture disabled\n");
    return 0;
}

// Mirror of screenshot_disable. It records the setting and reports success whether or not an
// overlay has been registered, and calling it twice has the same effect as calling it once.
int32_t screenshot_enable() {
    pthread_mutex_lock(&lock);
    screenshot.enabled = 1;
    pthread_mutex_unlock(&lock);
    std::printf("Runtime: console screenshot settings enabled (capture API unavailable)\n");
    return 0;
}

// True when the guest file starts with the PNG signature.
static bool guest_png(const char* path) {
    // The path is a guest path, so it goes through the runtime's own file layer and not straight
    // to the host's open.
    const int fd = runtime_file_open(path, 0, 0);
    // A file that cannot be opened counts as "not a PNG", so screenshot_overlay gives the same -1
    // for a missing file and for one of another format.
    if (fd < 0) return false;
    uint8_t head[8] = {};
    // One read of at most eight bytes. A shorter file, or a read that fails, gives a `got` other
    // than 8 and is refused below, whatever is in `head`.
    const int64_t got = runtime_file_read(fd, head, sizeof head);
    // Closed before the result is judged, so the descriptor is released on both the matching and
    // the failing outcome.
    runtime_file_close(fd);
    static const uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The length test comes first because memcmp alone would also look at bytes the read did not
    // fill. Only the signature is compared; the rest of the image is not parsed, so a truncated
    // PNG still passes.
    return got == 8 && std::memcmp(head, signature, 8) == 0;
}

// Checks everything before changing anything: on -1 the previously registered overlay stays in
// force. On success the new path, margins and origin replace the old ones, and the string is
// copied, so the caller may reuse its buffer afterwards.
int32_t screenshot_overlay(const char* path, int32_t margin_x, int32_t margin_y, int32_t origin) {
    // The order matters: null is ruled out before memchr reads the path, and the terminator is
    // found within 512 bytes before guest_png uses it as a string. A path of 511 characters
    // passes, one of 512 is refused. The file is read here, ahead of the lock, so slow file access
    // does not hold up other users of the mutex.
    if (!path || memchr(path, '\0', 512) == nullptr || !guest_png(path)) return -1;
    pthread_mutex_lock(&lock);
    // Cannot truncate, because the check above already proved that the path and its terminator fit
    // in 512 bytes.
    std::snprintf(screenshot.overlay_path, sizeof screenshot.overlay_path, "%s", path);
    screenshot.margin_x = margin_x;
    screenshot.margin_y = margin_y;
    screenshot.origin = origin;
    pthread_mutex_unlock(&lock);
    // Prints the arguments and not the stored fields, which another thread may already have
    // replaced now that the lock is released.
    std::printf("Runtime: console screenshot overlay registered (%d,%d), origin=%d; capture API unavailable\n",
                margin_x, margin_y, origin);
    return 0;
}

// ---- User service --------------------------------------------------------------------------------

int32_t user_initialize() {
    // Nothing is set up here: the user calls below answer the same whether or not this has run, so
    // the guest may call it late or repeatedly.
    std::printf("Runtime: %s\n", "UserService initialized (user 1 logged in)");
    return 0;
}

// Same behaviour as user_initialize, kept as a function of its own so that the table can export
// both names.
int32_t user_initialize2() {
    return user_initialize();
}

// Leaves the state alone. In particular the login event is not re-armed, so a guest that
// terminates and initialises again gets USER_NO_EVENT from user_event if it had already taken the
// event.
int32_t user_terminate() {
    return 0;
}

// Reports id 1, the same id that user_list, user_name and user_event use. The four have to agree,
// since a guest passes the id from one call to another.
int32_t user_initial(int32_t* user_id) {
    if (!user_id) return USER_BAD_ARGUMENT;
    *user_id = 1;
    return 0;
}

int32_t user_list(int32_t* user_ids) {
    if (!user_ids) return USER_BAD_ARGUMENT;
    // The list has a fixed four slots: the one user first, and -1 in those with nobody logged in.
    const int32_t list[4] = {1, -1, -1, -1};
    // Copies all 16 bytes, so the caller must supply room for four int32_t values even though only
    // one user exists.
    std::memcpy(user_ids, list, sizeof list);
    return 0;
}

// The user id and pointer are checked before the size, so an unknown user with a tiny buffer gets
// USER_BAD_ARGUMENT and not USER_BUFFER_SMALL.
int32_t user_name(int32_t user_id, char* buffer, uint64_t size) {
    if (user_id != 1 || !buffer) return USER_BAD_ARGUMENT;
    // Seven bytes are six letters and the terminator: a size of 6 is refused although the letters
    // alone would fit, and 7 is just enough. The name is not shortened to fit. If it changes, this
    // number and the length of the copy must change with it.
    if (size < 7) return USER_BUFFER_SMALL;
    std::memcpy(buffer, "Player", 7);
    return 0;
}

// Delivers the login of user 1 to the first caller and USER_NO_EVENT to everyone after. A guest
// that polls in a loop until no event is left therefore goes round once and stops.
int32_t user_event(int32_t* event) {
    // Checked before the flag is touched, so a call with null does not use up the one event.
    if (!event) return USER_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    // Test and set share one locked section, so when two threads poll together exactly one sees
    // `first` as true. With the steps apart, both could report the login.
    const bool first = !login_event_pending;
    login_event_pending = true;
    pthread_mutex_unlock(&lock);
    // The caller's memory is left unwritten here, so the contents of `event` mean something only
    // after a return of 0.
    if (!first) return USER_NO_EVENT;
    // Two int32_t values are filled in, the kind of event and then the user id. Any further fields
    // of the guest's structure keep what they held.
    event[0] = 0;  // login
    event[1] = 1;
    return 0;
}

// ---- System service ------------------------------------------------------------------------------

int32_t system_param(int32_t id, int32_t* value) {
    // Comes before the switch, so a null pointer with an unsupported id returns an error and does
    // not stop the process.
    if (!value) return SYSTEM_BAD_ARGUMENT;
    switch (id) {
    case 1: {
        // Read again at each call, and passed on without a range check. Unset gives 1; "12" gives
        // 12; text with no leading number gives 0, because strtol converts nothing.
        const char* language = std::getenv("ORVEX_LANGUAGE");
        *value = language ? static_cast<int32_t>(std::strtol(language, nullptr, 10)) : 1;
        break;
    }
    case 2:
    case 3:
    // These three ids share the answer 1.
    case 1000: *value = 1; break;
    // The offset is worked out for the present moment at every call, then divided by 60: an offset
    // of 7200 is reported as 120, and one of -12600 as -210.
    case 4: *value = static_cast<int32_t>(compat_utc_offset(std::time(nullptr)) / 60); break;
    case 5:
    case 7: *value = 0; break;
    // An id without a known answer ends the process instead of returning a made-up value the guest
    // would go on to use. The id is printed so that a case can be added for it.
    default:
        std::fprintf(stderr, "STOP: unsupported system parameter %d\n", id);
        // _Exit runs no exit handlers and need not flush streams, so the message is pushed out
        // first.
        std::fflush(stderr);
        std::_Exit(exit_code_runtime_refusal);
    }
    return 0;
}

int32_t system_status(void* status) {
    if (!status) return SYSTEM_BAD_ARGUMENT;
    // Clears exactly 12 bytes, so the caller's structure must be at least that long; anything
    // beyond is left as it was.
    std::memset(status, 0, 12);
    return 0;
}

// Takes no output pointer and writes nothing, so a guest must rely on the return code. The login
// is reported through user_event and not here.
int32_t system_event() {
    return SYSTEM_NO_EVENT;
}

int32_t hide_splash() {
    std::printf("Runtime: %s\n", "SystemService: splash screen hidden");
    return 0;
}

// Returns success although nothing is opened, so a guest carries on as if the request had been
// accepted.
int32_t launch_browser() {
    std::printf("Runtime: %s\n", "SystemService: web browser request ignored (offline)");
    return 0;
}

// Writes a single float at the start of the guest's structure and leaves the rest unchanged.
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
// Maps guest function names to host functions, grouped by library and not sorted. Several names
// may share a function: the status and update calls of a dialog, the socket calls that end in
// net_unreachable, and the many that need only ok_void. The cast to void* drops the signature, so
// the compiler cannot notice an entry whose parameters differ from what the guest passes; check
// that by hand when adding one.
static const runtime_export exports[] = {
    // Screen shot
    EXPORT("sceScreenShotDisable", screenshot_disable),
    EXPORT("sceScreenShotEnable", screenshot_enable),
    EXPORT("sceScreenShotSetOverlayImageWithOrigin", screenshot_overlay),
    // User service
    EXPORT("sceUserServiceInitialize", user_initialize),
    EXPORT("sceUserServiceTerminate", user_terminate),
    EXPORT("sceUserServiceInitialize2", user_initialize2),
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
    // Common dialog
    EXPORT("sceCommonDialogInitialize", common_init),
    // Message dialog
    EXPORT("sceMsgDialogInitialize", msg_init),
    EXPORT("sceMsgDialogOpen", msg_open),
    EXPORT("sceMsgDialogUpdateStatus", msg_status),
    EXPORT("sceMsgDialogTerminate", msg_term),
    EXPORT("sceMsgDialogClose", msg_close),
    EXPORT("sceMsgDialogProgressBarSetValue", msg_progress),
    EXPORT("sceMsgDialogGetResult", msg_result),
    EXPORT("sceMsgDialogGetStatus", msg_status),
    // Save-data dialog
    EXPORT("sceSaveDataDialogInitialize", save_init),
    EXPORT("sceSaveDataDialogOpen", save_open),
    EXPORT("sceSaveDataDialogUpdateStatus", save_status),
    EXPORT("sceSaveDataDialogTerminate", save_term),
    EXPORT("sceSaveDataDialogGetStatus", save_status),
    EXPORT("sceSaveDataDialogClose", save_close),
    EXPORT("sceSaveDataDialogProgressBarSetValue", save_progress),
    EXPORT("sceSaveDataDialogGetResult", save_result),
    EXPORT("sceSaveDataDialogIsReadyToDisplay", save_ready),
    // Error dialog
    EXPORT("sceErrorDialogInitialize", error_init),
    EXPORT("sceErrorDialogOpen", error_open),
    EXPORT("sceErrorDialogUpdateStatus", error_status),
    EXPORT("sceErrorDialogGetStatus", error_status),
    EXPORT("sceErrorDialogClose", error_close),
    EXPORT("sceErrorDialogTerminate", error_term),
    // Profile dialog
    EXPORT("sceNpProfileDialogInitialize", profile_init),
    EXPORT("sceNpProfileDialogOpen", profile_open),
    EXPORT("sceNpProfileDialogUpdateStatus", profile_status),
    EXPORT("sceNpProfileDialogTerminate", profile_term),
    EXPORT("sceNpProfileDialogGetResult", profile_result),
    // Commerce dialog
    EXPORT("sceNpCommerceDialogInitialize", commerce_init),
    EXPORT("sceNpCommerceDialogOpen", commerce_open),
    EXPORT("sceNpCommerceDialogUpdateStatus", commerce_status),
    EXPORT("sceNpCommerceDialogTerminate", commerce_term),
    // IME dialog
    EXPORT("sceImeDialogInit", ime_init),
    EXPORT("sceImeDialogGetStatus", ime_status),
    EXPORT("sceImeDialogGetResult", ime_result),
    EXPORT("sceImeDialogTerm", ime_term),
    EXPORT("sceImeDialogAbort", ime_term),
    // Network
    EXPORT("sceNetInit", net_init),
    EXPORT("sceNetTerm", net_term),
    EXPORT("sceNetErrnoLoc", net_errno_loc),
    EXPORT("sceNetPoolCreate", net_pool_create),
    EXPORT("sceNetPoolDestroy", net_pool_destroy),
    EXPORT("sceNetEpollCreate", net_epoll_create),
    EXPORT("sceNetEpollDestroy", net_epoll_destroy),
    EXPORT("sceNetResolverCreate", net_resolver_create),
    EXPORT("sceNetResolverDestroy", net_resolver_destroy),
    EXPORT("sceNetHtons", net_htons),
    EXPORT("sceNetNtohs", net_ntohs),
    EXPORT("sceNetHtonl", net_htonl),
    EXPORT("sceNetNtohl", net_ntohl),
    EXPORT("sceNetInetPton", net_pton),
    EXPORT("sceNetInetNtop", net_ntop),
    EXPORT("sceNetSocket", net_unreachable),
    EXPORT("sceNetConnect", net_unreachable),
    EXPORT("sceNetBind", net_unreachable),
    EXPORT("sceNetListen", net_unreachable),
    EXPORT("sceNetAccept", net_unreachable),
    EXPORT("sceNetSend", net_unreachable),
    EXPORT("sceNetSendto", net_unreachable),
    EXPORT("sceNetRecv", net_unreachable),
    EXPORT("sceNetRecvfrom", net_unreachable),
    EXPORT("sceNetSetsockopt", net_unreachable),
    EXPORT("sceNetGetsockopt", net_unreachable),
    EXPORT("sceNetGetsockname", net_unreachable),
    EXPORT("sceNetShutdown", net_unreachable),
    EXPORT("sceNetSocketClose", net_unreachable),
    EXPORT("sceNetSocketAbort", net_unreachable),
    EXPORT("sceNetEpollControl", net_unreachable),
    EXPORT("sceNetEpollWait", net_unreachable),
    EXPORT("sceNetEpollAbort", net_unreachable),
    EXPORT("sceNetResolverStartNtoa", net_unreachable),
    EXPORT("sceNetResolverStartAton", net_unreachable),
    // Network control
    EXPORT("sceNetCtlGetState", netctl_state),
    EXPORT("sceNetCtlGetInfo", netctl_info),
    EXPORT("sceNetCtlRegisterCallback", netctl_register),
    EXPORT("sceNetCtlCheckCallback", netctl_check),
    EXPORT("sceNetCtlUnregisterCallback", netctl_unregister),
    EXPORT("sceNetCtlGetNatInfo", netctl_nat),
    // SSL
    EXPORT("sceSslInit", lib_init_id),
    EXPORT("sceSslTerm", ok_void),
    // HTTP
    EXPORT("sceHttpInit", lib_init_id),
    EXPORT("sceHttpTerm", ok_void),
    EXPORT("sceHttpCreateTemplate", http_object),
    EXPORT("sceHttpDeleteTemplate", ok_void),
    EXPORT("sceHttpCreateConnectionWithURL", http_object),
    EXPORT("sceHttpCreateRequestWithURL", http_object),
    EXPORT("sceHttpSendRequest", http_fail),
    EXPORT("sceHttpCreateEpoll", http_epoll),
    EXPORT("sceHttpSetNonblock", ok_void),
    EXPORT("sceHttpSetConnectTimeOut", ok_void),
    EXPORT("sceHttpsEnableOption", ok_void),
    EXPORT("sceHttpsDisableOption", ok_void),
    EXPORT("sceHttpAddRequestHeader", ok_void),
    EXPORT("sceHttpSetRequestContentLength", ok_void),
    EXPORT("sceHttpDeleteConnection", ok_void),
    EXPORT("sceHttpDeleteRequest", ok_void),
    EXPORT("sceHttpAbortWaitRequest", ok_void),
    EXPORT("sceHttpDestroyEpoll", ok_void),
    EXPORT("sceHttpSetEpoll", ok_void),
    EXPORT("sceHttpUnsetEpoll", ok_void),
    EXPORT("sceHttpWaitRequest", http_wait),
    EXPORT("sceHttpGetStatusCode", http_fail),
    EXPORT("sceHttpGetResponseContentLength", http_fail),
    EXPORT("sceHttpReadData", http_fail),
    // NP manager
    EXPORT("sceNpGetState", np_state),
    EXPORT("sceNpGetOnlineId", np_signed_out),
    EXPORT("sceNpGetNpId", np_signed_out),
    EXPORT("sceNpRegisterStateCallback", np_register),
    EXPORT("sceNpUnregisterStateCallback", ok_void),
    EXPORT("sceNpRegisterGamePresenceCallback", np_register_void),
    EXPORT("sceNpRegisterPlusEventCallback", np_register),
    EXPORT("sceNpUnregisterPlusEventCallback", ok_void),
    EXPORT("sceNpCheckCallback", ok_void),
    EXPORT("sceNpSetNpTitleId", ok_void),
    EXPORT("sceNpNotifyPlusFeature", ok_void),
    EXPORT("sceNpSetContentRestriction", ok_void),
    EXPORT("sceNpCreateAsyncRequest", np_request),
    EXPORT("sceNpDeleteRequest", ok_void),
    EXPORT("sceNpAbortRequest", ok_void),
    EXPORT("sceNpPollAsync", np_poll),
    EXPORT("sceNpCheckNpAvailability", np_signed_out),
    EXPORT("sceNpCheckNpAvailabilityA", np_availability_a),
    EXPORT("sceNpGetParentalControlInfo", np_signed_out),
    EXPORT("sceNpCheckPlus", np_signed_out),
    EXPORT("sceNpGetGamePresenceStatus", np_signed_out),
    EXPORT("sceNpCmpNpId", np_compare),
    EXPORT("sceNpCmpOnlineId", np_compare),
    // NP authorisation
    EXPORT("sceNpAuthCreateAsyncRequest", np_request),
    EXPORT("sceNpAuthDeleteRequest", ok_void),
    EXPORT("sceNpAuthPollAsync", np_poll),
    EXPORT("sceNpAuthGetAuthorizationCode", np_signed_out),
    // NP lookup
    EXPORT("sceNpLookupCreateTitleCtx", np_request),
    EXPORT("sceNpLookupDeleteTitleCtx", ok_void),
    EXPORT("sceNpLookupCreateAsyncRequest", np_request_ctx),
    EXPORT("sceNpLookupDeleteRequest", ok_void),
    EXPORT("sceNpLookupAbortRequest", ok_void),
    EXPORT("sceNpLookupPollAsync", np_poll),
    EXPORT("sceNpLookupNpId", np_signed_out),
    // NP score
    EXPORT("sceNpScoreCreateNpTitleCtx", np_request_ctx),
    EXPORT("sceNpScoreDeleteNpTitleCtx", ok_void),
    EXPORT("sceNpScoreCreateRequest", np_request),
    EXPORT("sceNpScoreDeleteRequest", ok_void),
    EXPORT("sceNpScoreAbortRequest", ok_void),
    EXPORT("sceNpScoreCensorComment", np_signed_out),
    EXPORT("sceNpScoreSanitizeComment", np_signed_out),
    EXPORT("sceNpScoreGetBoardInfo", np_signed_out),
    EXPORT("sceNpScoreGetGameData", np_signed_out),
    EXPORT("sceNpScoreGetRankingByNpIdPcId", np_signed_out),
    EXPORT("sceNpScoreGetRankingByRange", np_signed_out),
    EXPORT("sceNpScoreRecordGameData", np_signed_out),
    EXPORT("sceNpScoreRecordScore", np_signed_out),
    EXPORT("sceNpScoreSetPlayerCharacterId", ok_void),
    // NP web API
    EXPORT("sceNpWebApiInitialize", lib_init_id),
    EXPORT("sceNpWebApiTerminate", ok_void),
    EXPORT("sceNpWebApiCreateContext", np_signed_out),
    EXPORT("sceNpWebApiCreateRequest", np_signed_out),
    EXPORT("sceNpWebApiSendRequest", np_signed_out),
    EXPORT("sceNpWebApiDeleteRequest", ok_void),
    EXPORT("sceNpWebApiAbortRequest", ok_void),
    EXPORT("sceNpWebApiDeleteContext", ok_void),
    EXPORT("sceNpWebApiReadData", np_signed_out),
    EXPORT("sceNpWebApiGetHttpStatusCode", np_signed_out),
    EXPORT("sceNpWebApiGetHttpResponseHeaderValue", np_signed_out),
    EXPORT("sceNpWebApiGetHttpResponseHeaderValueLength", np_signed_out),
    EXPORT("sceNpWebApiCreatePushEventFilter", np_signed_out),
    EXPORT("sceNpWebApiDeletePushEventFilter", ok_void),
    EXPORT("sceNpWebApiRegisterPushEventCallback", np_signed_out),
    EXPORT("sceNpWebApiUnregisterPushEventCallback", ok_void),
    EXPORT("sceNpWebApiUtilityParseNpId", np_signed_out),
    // NP matching
    EXPORT("sceNpMatching2ContextStart", np_signed_out),
    EXPORT("sceNpMatching2ContextStop", ok_void),
    EXPORT("sceNpMatching2DestroyContext", ok_void),
    EXPORT("sceNpMatching2RegisterContextCallback", ok_void),
    EXPORT("sceNpMatching2RegisterLobbyEventCallback", ok_void),
    EXPORT("sceNpMatching2RegisterRoomEventCallback", ok_void),
    EXPORT("sceNpMatching2RegisterSignalingCallback", ok_void),
    EXPORT("sceNpMatching2SetDefaultRequestOptParam", ok_void),
    EXPORT("sceNpMatching2CreateJoinRoom", np_signed_out),
    EXPORT("sceNpMatching2JoinRoom", np_signed_out),
    EXPORT("sceNpMatching2LeaveRoom", np_signed_out),
    EXPORT("sceNpMatching2SearchRoom", np_signed_out),
    EXPORT("sceNpMatching2GetServerId", np_signed_out),
    EXPORT("sceNpMatching2GetWorldInfoList", np_signed_out),
    EXPORT("sceNpMatching2GetLobbyInfoList", np_signed_out),
    EXPORT("sceNpMatching2JoinLobby", np_signed_out),
    EXPORT("sceNpMatching2LeaveLobby", np_signed_out),
    EXPORT("sceNpMatching2GrantRoomOwner", np_signed_out),
    EXPORT("sceNpMatching2KickoutRoomMember", np_signed_out),
    EXPORT("sceNpMatching2SetRoomDataExternal", np_signed_out),
    EXPORT("sceNpMatching2SetRoomDataInternal", np_signed_out),
    EXPORT("sceNpMatching2SetRoomMemberDataInternal", np_signed_out),
    EXPORT("sceNpMatching2SignalingGetConnectionStatus", np_signed_out),
    EXPORT("sceNpMatching2SignalingGetPingInfo", np_signed_out),
    EXPORT("sceNpMatching2Initialize", ok_void),
    EXPORT("sceNpMatching2Terminate", ok_void),
    EXPORT("sceNpMatching2CreateContext", np_signed_out),
    // NP signaling
    EXPORT("sceNpSignalingDeleteContext", ok_void),
    EXPORT("sceNpSignalingActivateConnection", np_signed_out),
    EXPORT("sceNpSignalingDeactivateConnection", ok_void),
    EXPORT("sceNpSignalingGetConnectionStatus", np_signed_out),
    EXPORT("sceNpSignalingInitialize", ok_void),
    EXPORT("sceNpSignalingTerminate", ok_void),
    EXPORT("sceNpSignalingCreateContext", np_signed_out),
    // Voice
    EXPORT("sceVoiceCreatePort", voice_port),
    EXPORT("sceVoiceDeletePort", ok_void),
    EXPORT("sceVoiceConnectIPortToOPort", ok_void),
    EXPORT("sceVoiceDisconnectIPortFromOPort", ok_void),
    EXPORT("sceVoiceStart", ok_void),
    EXPORT("sceVoiceStop", ok_void),
    EXPORT("sceVoiceGetPortInfo", voice_info),
    EXPORT("sceVoiceReadFromOPort", voice_read),
    EXPORT("sceVoiceWriteToIPort", voice_write),
    EXPORT("sceVoiceInit", ok_void),
    EXPORT("sceVoiceEnd", ok_void),
    // Audio input
    EXPORT("sceAudioInInput", audio_in_open),
    EXPORT("sceAudioInClose", audio_in_open),
    EXPORT("sceAudioInOpen", audio_in_open),
    // PlayGo
    EXPORT("scePlayGoInitialize", playgo_init),
    EXPORT("scePlayGoOpen", playgo_open),
    EXPORT("scePlayGoGetChunkId", playgo_chunk_ids),
    EXPORT("scePlayGoGetLocus", playgo_locus),
    EXPORT("scePlayGoSetInstallSpeed", playgo_speed),
    EXPORT("scePlayGoGetInstallSpeed", playgo_get_speed),
    EXPORT("scePlayGoGetProgress", playgo_progress),
    EXPORT("scePlayGoGetEta", playgo_eta),
    EXPORT("scePlayGoSetToDoList", playgo_todo),
    EXPORT("scePlayGoClose", playgo_close),
    EXPORT("scePlayGoTerminate", playgo_terminate),
    // Mouse
    EXPORT("sceMouseInit", ok_void),
    EXPORT("sceMouseOpen", mouse_open),
    EXPORT("sceMouseRead", mouse_read),
    EXPORT("sceMouseClose", mouse_close),
    // Disc map
    EXPORT("sceDiscMapIsRequestOnHDD", discmap_on_hdd),
    EXPORT("sceDiscMap_8A828CAEE7EDD5E9", discmap_8a82),
};
#undef EXPORT

// Keys here are bare function names, without the "#libkernel" suffix that the semaphore table
// uses.
void* runtime_services_resolve(const char* key) {
    // The count comes from the array itself, so a new entry is searched without any other change.
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}
