// Every name of the services table resolves, through its key in the console name table, to the
// host function that answers it.
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/dialogs.h"
#include "runtime/ime.h"
#include "runtime/imports.h"
#include "runtime/network.h"
#include "runtime/playgo.h"
#include "runtime/services.h"
#include "runtime/trophy.h"

namespace {

// Pairs a console name with the address of the host function expected to answer it. The cast to
// void* drops the signature, so functions with different parameters fit in one array; a row
// therefore checks which function is reached and says nothing about how it is called. The cast
// needs one definite function, so an overloaded name would not compile here. Each use expands to
// the braced initialiser of one pair, and the macro is undefined right after the table to leave
// the short name free.
#define ROW(name, function) {name, reinterpret_cast<void*>(&function)}
// The expected outcome of each lookup, written out by hand and grouped by library. Names may share
// a function: sceNpTrophyAbortHandle, sceNpTrophyDestroyHandle and sceNpTrophyDestroyContext all
// expect trophy_release, and the run from sceNetSocket to sceNetResolverStartAton expects
// net_unreachable. For such names the test shows which function is reached, not which name led
// there. The test walks this array and nothing else, so a new service is covered here once it has
// a row. Row order does not change what a row checks, but it decides which missing key is met
// first.
const std::pair<const char*, void*> services_rows[] = {
    // Screen shot
    ROW("sceScreenShotDisable", screenshot_disable),
    ROW("sceScreenShotEnable", screenshot_enable),
    ROW("sceScreenShotSetOverlayImageWithOrigin", screenshot_overlay),
    // User service
    ROW("sceUserServiceInitialize", user_initialize),
    ROW("sceUserServiceTerminate", user_terminate),
    ROW("sceUserServiceInitialize2", user_initialize2),
    ROW("sceUserServiceGetInitialUser", user_initial),
    ROW("sceUserServiceGetLoginUserIdList", user_list),
    ROW("sceUserServiceGetUserName", user_name),
    ROW("sceUserServiceGetEvent", user_event),
    // System service
    ROW("sceSystemServiceParamGetInt", system_param),
    ROW("sceSystemServiceGetStatus", system_status),
    ROW("sceSystemServiceReceiveEvent", system_event),
    ROW("sceSystemServiceHideSplashScreen", hide_splash),
    ROW("sceSystemServiceLaunchWebBrowser", launch_browser),
    ROW("sceSystemServiceGetDisplaySafeAreaInfo", safe_area),
    ROW("sceSystemServiceDisableMusicPlayer", disable_music_player),
    // Trophies
    ROW("sceNpTrophyCreateContext", trophy_context),
    ROW("sceNpTrophyCreateHandle", trophy_handle),
    ROW("sceNpTrophyRegisterContext", trophy_register),
    ROW("sceNpTrophyUnlockTrophy", trophy_unlock),
    ROW("sceNpTrophyGetGameInfo", trophy_game_info),
    ROW("sceNpTrophyGetTrophyInfo", trophy_info),
    ROW("sceNpTrophyGetTrophyUnlockState", trophy_unlock_state),
    ROW("sceNpTrophyAbortHandle", trophy_release),
    ROW("sceNpTrophyDestroyHandle", trophy_release),
    ROW("sceNpTrophyDestroyContext", trophy_release),
    // Common dialog
    ROW("sceCommonDialogInitialize", common_init),
    // Message dialog
    ROW("sceMsgDialogInitialize", msg_init),
    ROW("sceMsgDialogOpen", msg_open),
    ROW("sceMsgDialogUpdateStatus", msg_status),
    ROW("sceMsgDialogTerminate", msg_term),
    ROW("sceMsgDialogClose", msg_close),
    ROW("sceMsgDialogProgressBarSetValue", msg_progress),
    ROW("sceMsgDialogGetResult", msg_result),
    ROW("sceMsgDialogGetStatus", msg_status),
    // Save-data dialog
    ROW("sceSaveDataDialogInitialize", save_init),
    ROW("sceSaveDataDialogOpen", save_open),
    ROW("sceSaveDataDialogUpdateStatus", save_status),
    ROW("sceSaveDataDialogTerminate", save_term),
    ROW("sceSaveDataDialogGetStatus", save_status),
    ROW("sceSaveDataDialogClose", save_close),
    ROW("sceSaveDataDialogProgressBarSetValue", save_progress),
    ROW("sceSaveDataDialogGetResult", save_result),
    ROW("sceSaveDataDialogIsReadyToDisplay", save_ready),
    // Error dialog
    ROW("sceErrorDialogInitialize", error_init),
    ROW("sceErrorDialogOpen", error_open),
    ROW("sceErrorDialogUpdateStatus", error_status),
    ROW("sceErrorDialogGetStatus", error_status),
    ROW("sceErrorDialogClose", error_close),
    ROW("sceErrorDialogTerminate", error_term),
    // Profile dialog
    ROW("sceNpProfileDialogInitialize", profile_init),
    ROW("sceNpProfileDialogOpen", profile_open),
    ROW("sceNpProfileDialogUpdateStatus", profile_status),
    ROW("sceNpProfileDialogTerminate", profile_term),
    ROW("sceNpProfileDialogGetResult", profile_result),
    // Commerce dialog
    ROW("sceNpCommerceDialogInitialize", commerce_init),
    ROW("sceNpCommerceDialogOpen", commerce_open),
    ROW("sceNpCommerceDialogUpdateStatus", commerce_status),
    ROW("sceNpCommerceDialogTerminate", commerce_term),
    // IME dialog
    ROW("sceImeDialogInit", ime_init),
    ROW("sceImeDialogGetStatus", ime_status),
    ROW("sceImeDialogGetResult", ime_result),
    ROW("sceImeDialogTerm", ime_term),
    ROW("sceImeDialogAbort", ime_term),
    // Network
    ROW("sceNetInit", net_init),
    ROW("sceNetTerm", net_term),
    ROW("sceNetErrnoLoc", net_errno_loc),
    ROW("sceNetPoolCreate", net_pool_create),
    ROW("sceNetPoolDestroy", net_pool_destroy),
    ROW("sceNetEpollCreate", net_epoll_create),
    ROW("sceNetEpollDestroy", net_epoll_destroy),
    ROW("sceNetResolverCreate", net_resolver_create),
    ROW("sceNetResolverDestroy", net_resolver_destroy),
    ROW("sceNetHtons", net_htons),
    ROW("sceNetNtohs", net_ntohs),
    ROW("sceNetHtonl", net_htonl),
    ROW("sceNetNtohl", net_ntohl),
    ROW("sceNetInetPton", net_pton),
    ROW("sceNetInetNtop", net_ntop),
    ROW("sceNetSocket", net_unreachable),
    ROW("sceNetConnect", net_unreachable),
    ROW("sceNetBind", net_unreachable),
    ROW("sceNetListen", net_unreachable),
    ROW("sceNetAccept", net_unreachable),
    ROW("sceNetSend", net_unreachable),
    ROW("sceNetSendto", net_unreachable),
    ROW("sceNetRecv", net_unreachable),
    ROW("sceNetRecvfrom", net_unreachable),
    ROW("sceNetSetsockopt", net_unreachable),
    ROW("sceNetGetsockopt", net_unreachable),
    ROW("sceNetGetsockname", net_unreachable),
    ROW("sceNetShutdown", net_unreachable),
    ROW("sceNetSocketClose", net_unreachable),
    ROW("sceNetSocketAbort", net_unreachable),
    ROW("sceNetEpollControl", net_unreachable),
    ROW("sceNetEpollWait", net_unreachable),
    ROW("sceNetEpollAbort", net_unreachable),
    ROW("sceNetResolverStartNtoa", net_unreachable),
    ROW("sceNetResolverStartAton", net_unreachable),
    // Network control
    ROW("sceNetCtlGetState", netctl_state),
    ROW("sceNetCtlGetInfo", netctl_info),
    ROW("sceNetCtlRegisterCallback", netctl_register),
    ROW("sceNetCtlCheckCallback", netctl_check),
    ROW("sceNetCtlUnregisterCallback", netctl_unregister),
    ROW("sceNetCtlGetNatInfo", netctl_nat),
    // SSL
    ROW("sceSslInit", lib_init_id),
    ROW("sceSslTerm", ok_void),
    // HTTP
    ROW("sceHttpInit", lib_init_id),
    ROW("sceHttpTerm", ok_void),
    ROW("sceHttpCreateTemplate", http_object),
    ROW("sceHttpDeleteTemplate", ok_void),
    ROW("sceHttpCreateConnectionWithURL", http_object),
    ROW("sceHttpCreateRequestWithURL", http_object),
    ROW("sceHttpSendRequest", http_fail),
    ROW("sceHttpCreateEpoll", http_epoll),
    ROW("sceHttpSetNonblock", ok_void),
    ROW("sceHttpSetConnectTimeOut", ok_void),
    ROW("sceHttpsEnableOption", ok_void),
    ROW("sceHttpsDisableOption", ok_void),
    ROW("sceHttpAddRequestHeader", ok_void),
    ROW("sceHttpSetRequestContentLength", ok_void),
    ROW("sceHttpDeleteConnection", ok_void),
    ROW("sceHttpDeleteRequest", ok_void),
    ROW("sceHttpAbortWaitRequest", ok_void),
    ROW("sceHttpDestroyEpoll", ok_void),
    ROW("sceHttpSetEpoll", ok_void),
    ROW("sceHttpUnsetEpoll", ok_void),
    ROW("sceHttpWaitRequest", http_wait),
    ROW("sceHttpGetStatusCode", http_fail),
    ROW("sceHttpGetResponseContentLength", http_fail),
    ROW("sceHttpReadData", http_fail),
    // NP manager
    ROW("sceNpGetState", np_state),
    ROW("sceNpGetOnlineId", np_signed_out),
    ROW("sceNpGetNpId", np_signed_out),
    ROW("sceNpRegisterStateCallback", np_register),
    ROW("sceNpUnregisterStateCallback", ok_void),
    ROW("sceNpRegisterGamePresenceCallback", np_register_void),
    ROW("sceNpRegisterPlusEventCallback", np_register),
    ROW("sceNpUnregisterPlusEventCallback", ok_void),
    ROW("sceNpCheckCallback", ok_void),
    ROW("sceNpSetNpTitleId", ok_void),
    ROW("sceNpNotifyPlusFeature", ok_void),
    ROW("sceNpSetContentRestriction", ok_void),
    ROW("sceNpCreateAsyncRequest", np_request),
    ROW("sceNpDeleteRequest", ok_void),
    ROW("sceNpAbortRequest", ok_void),
    ROW("sceNpPollAsync", np_poll),
    ROW("sceNpCheckNpAvailability", np_signed_out),
    ROW("sceNpCheckNpAvailabilityA", np_availability_a),
    ROW("sceNpGetParentalControlInfo", np_signed_out),
    ROW("sceNpCheckPlus", np_signed_out),
    ROW("sceNpGetGamePresenceStatus", np_signed_out),
    ROW("sceNpCmpNpId", np_compare),
    ROW("sceNpCmpOnlineId", np_compare),
    // NP authorisation
    ROW("sceNpAuthCreateAsyncRequest", np_request),
    ROW("sceNpAuthDeleteRequest", ok_void),
    ROW("sceNpAuthPollAsync", np_poll),
    ROW("sceNpAuthGetAuthorizationCode", np_signed_out),
    // NP lookup
    ROW("sceNpLookupCreateTitleCtx", np_request),
    ROW("sceNpLookupDeleteTitleCtx", ok_void),
    ROW("sceNpLookupCreateAsyncRequest", np_request_ctx),
    ROW("sceNpLookupDeleteRequest", ok_void),
    ROW("sceNpLookupAbortRequest", ok_void),
    ROW("sceNpLookupPollAsync", np_poll),
    ROW("sceNpLookupNpId", np_signed_out),
    // NP score
    ROW("sceNpScoreCreateNpTitleCtx", np_request_ctx),
    ROW("sceNpScoreDeleteNpTitleCtx", ok_void),
    ROW("sceNpScoreCreateRequest", np_request),
    ROW("sceNpScoreDeleteRequest", ok_void),
    ROW("sceNpScoreAbortRequest", ok_void),
    ROW("sceNpScoreCensorComment", np_signed_out),
    ROW("sceNpScoreSanitizeComment", np_signed_out),
    ROW("sceNpScoreGetBoardInfo", np_signed_out),
    ROW("sceNpScoreGetGameData", np_signed_out),
    ROW("sceNpScoreGetRankingByNpIdPcId", np_signed_out),
    ROW("sceNpScoreGetRankingByRange", np_signed_out),
    ROW("sceNpScoreRecordGameData", np_signed_out),
    ROW("sceNpScoreRecordScore", np_signed_out),
    ROW("sceNpScoreSetPlayerCharacterId", ok_void),
    // NP web API
    ROW("sceNpWebApiInitialize", lib_init_id),
    ROW("sceNpWebApiTerminate", ok_void),
    ROW("sceNpWebApiCreateContext", np_signed_out),
    ROW("sceNpWebApiCreateRequest", np_signed_out),
    ROW("sceNpWebApiSendRequest", np_signed_out),
    ROW("sceNpWebApiDeleteRequest", ok_void),
    ROW("sceNpWebApiAbortRequest", ok_void),
    ROW("sceNpWebApiDeleteContext", ok_void),
    ROW("sceNpWebApiReadData", np_signed_out),
    ROW("sceNpWebApiGetHttpStatusCode", np_signed_out),
    ROW("sceNpWebApiGetHttpResponseHeaderValue", np_signed_out),
    ROW("sceNpWebApiGetHttpResponseHeaderValueLength", np_signed_out),
    ROW("sceNpWebApiCreatePushEventFilter", np_signed_out),
    ROW("sceNpWebApiDeletePushEventFilter", ok_void),
    ROW("sceNpWebApiRegisterPushEventCallback", np_signed_out),
    ROW("sceNpWebApiUnregisterPushEventCallback", ok_void),
    ROW("sceNpWebApiUtilityParseNpId", np_signed_out),
    // NP matching
    ROW("sceNpMatching2ContextStart", np_signed_out),
    ROW("sceNpMatching2ContextStop", ok_void),
    ROW("sceNpMatching2DestroyContext", ok_void),
    ROW("sceNpMatching2RegisterContextCallback", ok_void),
    ROW("sceNpMatching2RegisterLobbyEventCallback", ok_void),
    ROW("sceNpMatching2RegisterRoomEventCallback", ok_void),
    ROW("sceNpMatching2RegisterSignalingCallback", ok_void),
    ROW("sceNpMatching2SetDefaultRequestOptParam", ok_void),
    ROW("sceNpMatching2CreateJoinRoom", np_signed_out),
    ROW("sceNpMatching2JoinRoom", np_signed_out),
    ROW("sceNpMatching2LeaveRoom", np_signed_out),
    ROW("sceNpMatching2SearchRoom", np_signed_out),
    ROW("sceNpMatching2GetServerId", np_signed_out),
    ROW("sceNpMatching2GetWorldInfoList", np_signed_out),
    ROW("sceNpMatching2GetLobbyInfoList", np_signed_out),
    ROW("sceNpMatching2JoinLobby", np_signed_out),
    ROW("sceNpMatching2LeaveLobby", np_signed_out),
    ROW("sceNpMatching2GrantRoomOwner", np_signed_out),
    ROW("sceNpMatching2KickoutRoomMember", np_signed_out),
    ROW("sceNpMatching2SetRoomDataExternal", np_signed_out),
    ROW("sceNpMatching2SetRoomDataInternal", np_signed_out),
    ROW("sceNpMatching2SetRoomMemberDataInternal", np_signed_out),
    ROW("sceNpMatching2SignalingGetConnectionStatus", np_signed_out),
    ROW("sceNpMatching2SignalingGetPingInfo", np_signed_out),
    ROW("sceNpMatching2Initialize", ok_void),
    ROW("sceNpMatching2Terminate", ok_void),
    ROW("sceNpMatching2CreateContext", np_signed_out),
    // NP signaling
    ROW("sceNpSignalingDeleteContext", ok_void),
    ROW("sceNpSignalingActivateConnection", np_signed_out),
    ROW("sceNpSignalingDeactivateConnection", ok_void),
    ROW("sceNpSignalingGetConnectionStatus", np_signed_out),
    ROW("sceNpSignalingInitialize", ok_void),
    ROW("sceNpSignalingTerminate", ok_void),
    ROW("sceNpSignalingCreateContext", np_signed_out),
    // Voice
    ROW("sceVoiceCreatePort", voice_port),
    ROW("sceVoiceDeletePort", ok_void),
    ROW("sceVoiceConnectIPortToOPort", ok_void),
    ROW("sceVoiceDisconnectIPortFromOPort", ok_void),
    ROW("sceVoiceStart", ok_void),
    ROW("sceVoiceStop", ok_void),
    ROW("sceVoiceGetPortInfo", voice_info),
    ROW("sceVoiceReadFromOPort", voice_read),
    ROW("sceVoiceWriteToIPort", voice_write),
    ROW("sceVoiceInit", ok_void),
    ROW("sceVoiceEnd", ok_void),
    // Audio input
    ROW("sceAudioInInput", audio_in_open),
    ROW("sceAudioInClose", audio_in_open),
    ROW("sceAudioInOpen", audio_in_open),
    // PlayGo
    ROW("scePlayGoInitialize", playgo_init),
    ROW("scePlayGoOpen", playgo_open),
    ROW("scePlayGoGetChunkId", playgo_chunk_ids),
    ROW("scePlayGoGetLocus", playgo_locus),
    ROW("scePlayGoSetInstallSpeed", playgo_speed),
    ROW("scePlayGoGetInstallSpeed", playgo_get_speed),
    ROW("scePlayGoGetProgress", playgo_progress),
    ROW("scePlayGoGetEta", playgo_eta),
    ROW("scePlayGoSetToDoList", playgo_todo),
    ROW("scePlayGoClose", playgo_close),
    ROW("scePlayGoTerminate", playgo_terminate),
    // Mouse
    ROW("sceMouseInit", ok_void),
    ROW("sceMouseOpen", mouse_open),
    ROW("sceMouseRead", mouse_read),
    ROW("sceMouseClose", mouse_close),
    // Disc map
    ROW("sceDiscMapIsRequestOnHDD", discmap_on_hdd),
    ROW("sceDiscMap_8A828CAEE7EDD5E9", discmap_8a82),
};
#undef ROW

// Turns a console name into the key that runtime_services_resolve takes, by searching the
// runtime's own import_names table instead of a copy of the keys kept here. A changed key in that
// table is therefore picked up without an edit to this file. The returned pointer is the table's
// own, so the caller must not free it. The name must not be null, because strcmp reads it at once.
const char* KeyOf(const char* name) {
    // A plain scan from the front, so the name table may be in whatever order it likes. With a
    // count of zero the body never runs and the result is null, the same as for an unknown name.
    for (size_t i = 0; i < import_name_count; ++i) {
        // Compares the text, not the pointers, because the literal in a row and the string in the
        // name table are separate objects. The whole name has to match: sceUserServiceInitialize
        // does not stop at the entry for sceUserServiceInitialize2, which is longer by one
        // character. If a name were listed twice, the first entry would decide the key.
        if (std::strcmp(import_names[i].name, name) == 0) return import_names[i].key;
    }
    // Null means that the name has no entry. The test relies on this in both directions: it is the
    // wanted answer for sceMsgDialogGetStatus and a failure for the other rows.
    return nullptr;
}

// Checks two links in one pass, name to key and then key to function, and gives each its own
// failure. A null key points at the name table; a wrong address points at the resolver or at the
// row. For sceUserServiceGetEvent, the key is looked up first, and resolving that key must then
// give the address of user_event. The tests in services_test.cpp start from written-out keys
// instead, so they do not depend on the name table.
TEST(ServicesTable, EveryNameResolvesThroughItsKeyToItsFunction) {
    // Binds by reference to the pair in the table, so no row is copied. The bound name is a C
    // string and prints as text in the failure messages below.
    for (const auto& [name, function] : services_rows) {
        // The key can be null at this point, so it has to be tested before it goes to the
        // resolver.
        const char* key = KeyOf(name);
        // The one row whose name must be absent from the name table. It still lists msg_status,
        // but that address is not compared for this name; the row of sceMsgDialogUpdateStatus
        // expects the same function and does get the full check. The status names of the save-data
        // and error dialogs have no such exception and need a key like the rest. Giving this name
        // a key in the table makes the check below fail, and the branch then has to go so that the
        // row is resolved like its neighbours.
        if (std::strcmp(name, "sceMsgDialogGetStatus") == 0) {
            // A non-fatal check is enough, since nothing after it in this row uses the key. The
            // comparison is on the pointer itself, so even an empty string as key would count as
            // present and fail.
            EXPECT_EQ(key, nullptr) << "reached through sceMsgDialogUpdateStatus only";
            // Without this the null key would run into the fatal check below, which demands the
            // opposite, and the rows after this one would never be reached.
            continue;
        }
        // Fatal on purpose of the next line, which needs a real key to hand to the resolver. It
        // leaves the whole test and not just the row, so after one missing key the later rows stay
        // unchecked until that name has its entry. The message carries the name, because a null
        // pointer alone would not tell which row failed.
        ASSERT_NE(key, nullptr) << name << " has no key in the name table";
        // Non-fatal, so one run lists all the rows that resolve to the wrong function. The
        // resolver answers null for a key it does not know, and that fails here too, because the
        // address in a row is never null. The two values print as bare addresses, which is why the
        // name is added to the message.
        EXPECT_EQ(runtime_services_resolve(key), function) << name;
    }
}

} // namespace
