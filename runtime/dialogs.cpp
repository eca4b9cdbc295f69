// The common dialogs. Each kind is one small state machine (none, initialised, running, finished);
// only the save-data dialog's list reaches the user, as a picture list on the overlay.
#include "runtime/dialogs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "gpu/shim/orvexgpu.h"
#include "runtime/dialog_bridge.h"
#include "runtime/savedata.h"

// ---- Bridge --------------------------------------------------------------------------------------

static const dialog_bridge gpu_bridge = {orvexgpu_choice_begin, orvexgpu_choice_poll, orvexgpu_text_input_begin,
                                         orvexgpu_text_input_poll};
static std::atomic<const dialog_bridge*> bridge{&gpu_bridge};

const dialog_bridge& runtime_dialog_bridge() {
    return *bridge.load();
}

// Only the pointer is kept, so `replacement` must stay alive until another call replaces it and no
// caller still uses the old reference.
void runtime_dialog_set_bridge(const dialog_bridge* replacement) {
    bridge.store(replacement ? replacement : &gpu_bridge);
}

// ---- Common state machine ------------------------------------------------------------------------

namespace {

constexpr int32_t DIALOG_NOT_INITIALIZED = static_cast<int32_t>(0x80B80003u);
constexpr int32_t DIALOG_ALREADY_INITIALIZED = static_cast<int32_t>(0x80B80004u);
constexpr int32_t DIALOG_NOT_FINISHED = static_cast<int32_t>(0x80B80005u);
constexpr int32_t DIALOG_BUSY = static_cast<int32_t>(0x80B80006u);
constexpr int32_t DIALOG_BAD_VALUE = static_cast<int32_t>(0x80B8000Au);
constexpr int32_t DIALOG_NOT_RUNNING = static_cast<int32_t>(0x80B8000Bu);
constexpr int32_t DIALOG_NULL = static_cast<int32_t>(0x80B8000Du);

enum dialog_status : int32_t { status_none = 0, status_initialized = 1, status_running = 2, status_finished = 3 };

// `initialized` holds from init to term whatever `status` does, so a second init is refused even
// after the dialog has finished.
struct dialog {
    bool initialized;
    int32_t status;
    int32_t result_value;
};

dialog message, save, error, profile, commerce;

int32_t initialize(dialog& d) {
    if (d.initialized) return DIALOG_ALREADY_INITIALIZED;
    d.initialized = true;
    d.status = status_initialized;
    return 0;
}

// A dialog that completed at once never entered the running state, so closing it answers
// DIALOG_NOT_RUNNING.
int32_t close(dialog& d) {
    if (d.status != status_running) return DIALOG_NOT_RUNNING;
    d.status = status_finished;
    return 0;
}

// Only target 0 is accepted. The progress amount is dropped by the callers, as nothing displays
// it.
int32_t progress(const dialog& d, int32_t target) {
    if (d.status != status_running) return DIALOG_NOT_RUNNING;
    return target == 0 ? 0 : DIALOG_BAD_VALUE;
}

int32_t terminate(dialog& d) {
    if (!d.initialized) return DIALOG_NOT_INITIALIZED;
    // Puts the status back to none and clears the result, so the next init starts afresh.
    d = {};
    return 0;
}

// Goes straight to finished without passing through running, so the first status call after the
// open already reports 3. The result value 1 is the same one a made choice gives in the save-data
// list.
void completed_at_once(dialog& d, const char* name) {
    std::printf("Runtime: %s opened; completed immediately (no dialog UI yet)\n", name);
    d.status = status_finished;
    d.result_value = 1;
}

// Stays running until close() moves it to finished; the result value is then still 0.
void progress_bar(dialog& d, const char* name) {
    std::printf("Runtime: %s progress bar opened (runs until closed)\n", name);
    d.status = status_running;
    d.result_value = 0;
}

// Copies bytes, so the guest record needs no particular alignment at `offset`. Nothing checks the
// record's length: the caller must know that it reaches `offset + sizeof(T)`.
template <typename T>
T field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

template <typename T>
void put(void* record, size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof value);
}

} // namespace

int32_t common_init() { return 0; }

// ---- Message dialog ------------------------------------------------------------------------------

int32_t msg_init() { return initialize(message); }

int32_t msg_open(const void* request) {
    if (!request) return DIALOG_NULL;
    if (!message.initialized) return DIALOG_NOT_INITIALIZED;
    // Only the value 2 keeps the dialog running; any other finishes within this call.
    if (field<int32_t>(request, 56) == 2) {
        progress_bar(message, "MsgDialog");
    } else {
        completed_at_once(message, "MsgDialog");
    }
    return 0;
}

int32_t msg_status() { return message.status; }
int32_t msg_close() { return close(message); }
int32_t msg_progress(int32_t target, uint32_t) { return progress(message, target); }

int32_t msg_result(void* result) {
    // The state is tested before the pointer, so a null `result` on an unfinished dialog answers
    // DIALOG_NOT_FINISHED.
    if (message.status != status_finished) return DIALOG_NOT_FINISHED;
    if (!result) return DIALOG_NULL;
    put<int32_t>(result, 0, 0);
    put<int32_t>(result, 4, message.result_value);
    return 0;
}

int32_t msg_term() { return terminate(message); }

// ---- Save-data dialog ----------------------------------------------------------------------------

namespace {

constexpr int max_names = 32;

// `names` starts as the directory names from the request; after a save is picked from the list,
// that choice alone stands in names[0]. `choice_pending` is 1 while the overlay's answer is
// awaited and makes save_status poll for it.
struct save_dialog_state {
    int32_t mode;
    int32_t result;  // 0 completed normally, 1 cancelled
    uint64_t user_data;
    char names[max_names][32];
    int32_t name_count;
    int32_t new_item;
    int32_t choice_pending;
};

save_dialog_state save_state;
// One row for each list entry, the extra one for "New save". Static storage keeps the text in
// place after open_list returns; the next list overwrites it.
char save_labels[max_names + 1][200];
char save_icons[max_names + 1][720];

void take_names(const void* items) {
    const uint8_t* names = field<const uint8_t*>(items, 16);
    const int32_t count = field<int32_t>(items, 24);
    // A null array gives no names. Empty entries are skipped without using up a place, so the
    // limit of 32 applies to the names kept, not to the entries read.
    for (int32_t i = 0; names && i < count && save_state.name_count < max_names; ++i) {
        const uint8_t* entry = names + static_cast<size_t>(i) * 32;
        if (entry[0] == 0) continue;
        // Entries are 32 bytes wide and may lack a terminator, so 31 are copied and the last byte
        // is set here.
        std::memcpy(save_state.names[save_state.name_count], entry, 31);
        save_state.names[save_state.name_count][31] = '\0';
        ++save_state.name_count;
    }
    // Only the presence of the new-item pointer counts; what it points to is not read.
    save_state.new_item = field<const void*>(items, 32) != nullptr;
}

// "title\nsubtitle\ndate" from the save's record, or its directory name alone.
void label_of(const char* name, char (&label)[200]) {
    save_param record;
    if (runtime_savedata_param(1, name, &record) != 0) {
        std::snprintf(label, sizeof label, "%s", name);
        return;
    }
    char date[32] = "";
    const std::time_t mtime = static_cast<std::time_t>(record.mtime);
    std::tm local{};
    if (localtime_r(&mtime, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    // The record's text may fill its arrays completely, so both are terminated before being used
    // as strings.
    record.title[sizeof record.title - 1] = '\0';
    record.subtitle[sizeof record.subtitle - 1] = '\0';
    // An empty title falls back to the directory name, and an empty subtitle drops its line,
    // leaving "title\ndate". The longest label is 60 + 1 + 60 + 1 + 16 = 138 bytes with a
    // four-digit year, within the 200 available.
    std::snprintf(label, sizeof label, "%.60s\n%.60s%s%s", record.title[0] ? record.title : name, record.subtitle,
                  record.subtitle[0] ? "\n" : "", date);
}

const char* list_title(int32_t display_type) {
    return display_type == 1 ? "Save game" : display_type == 2 ? "Load game" : "Delete save";
}

// Ends a list that cannot be shown as if the user had cancelled it: save_open still returns 0, and
// the game learns of the cancellation from save_result.
void finish_cancelled(const char* title, const char* why) {
    std::printf("Runtime: SaveDataDialog list (%s): %s\n", title, why);
    save_state.result = 1;
    save.status = status_finished;
    save.result_value = 0;
}

void open_list(int32_t display_type) {
    const char* title = list_title(display_type);
    const char* labels[max_names + 1];
    const char* pictures[max_names + 1];
    int count = 0;
    // "New save" takes index 0 and moves every existing save up by one; poll_list undoes that
    // shift.
    if (save_state.new_item) {
        std::snprintf(save_labels[count], sizeof save_labels[count], "New save");
        labels[count] = save_labels[count];
        pictures[count++] = nullptr;
    }
    for (int i = 0; i < save_state.name_count; ++i, ++count) {
        label_of(save_state.names[i], save_labels[count]);
        labels[count] = save_labels[count];
        // A save without a readable icon stays in the list, with a null picture.
        const bool icon = runtime_savedata_icon(1, save_state.names[i], save_icons[count], sizeof save_icons[count]) == 0;
        pictures[count] = icon ? save_icons[count] : nullptr;
    }
    if (count == 0) {
        finish_cancelled(title, "no saves, cancelled");
        return;
    }
    // The bridge returns 0 when there is no window. Waiting for an answer would then never end, so
    // the dialog finishes now.
    if (runtime_dialog_bridge().choice_begin(title, labels, pictures, count, 0) == 0) {
        finish_cancelled(title, "no window, cancelled");
        return;
    }
    std::printf("Runtime: SaveDataDialog list (%s): %d entries shown\n", title, count);
    save_state.choice_pending = 1;
    save.status = status_running;
}

void poll_list() {
    const int chosen = runtime_dialog_bridge().choice_poll();
    // Still open: nothing changes, and the next status call asks again.
    if (chosen == -1) return;
    save_state.choice_pending = 0;
    save.status = status_finished;
    if (chosen < 0) {
        save_state.result = 1;
        save.result_value = 0;
        std::printf("Runtime: SaveDataDialog list: %s%s\n", "cancelled", "");
        return;
    }
    // With a "New save" entry, index 0 becomes -1 and index 3 becomes names[2]; without one, index
    // 3 is names[3].
    const int position = save_state.new_item ? chosen - 1 : chosen;
    if (position >= 0 && position < save_state.name_count) {
        // The source and destination are the same row when the first save is chosen, which memcpy
        // does not allow.
        std::memmove(save_state.names[0], save_state.names[position], 32);
        save_state.name_count = 1;
    } else {
        // The empty first name marks a new save: save_result then returns an empty name and fills
        // in no parameters, even though `name_count` may still be above 0.
        save_state.names[0][0] = '\0';  // the new-save entry
    }
    save.result_value = 1;
    std::printf("Runtime: SaveDataDialog list: %s%s\n", "chose ",
                save_state.names[0][0] ? save_state.names[0] : "new save");
}

} // namespace

int32_t save_init() { return initialize(save); }

int32_t save_open(const void* request) {
    if (!request) return DIALOG_NULL;
    if (!save.initialized) return DIALOG_NOT_INITIALIZED;
    // Clears the names, result and pending flag of the previous dialog before the new request is
    // read.
    save_state = {};
    save_state.mode = field<int32_t>(request, 52);
    save_state.user_data = field<uint64_t>(request, 112);
    // Names are taken in every mode, so a dialog that completes without a list reports the first
    // name given as the chosen one.
    if (const void* items = field<const void*>(request, 72)) take_names(items);
    if (save_state.mode == 1) {
        open_list(field<int32_t>(request, 56));
    } else if (save_state.mode == 5) {
        progress_bar(save, "SaveDataDialog");
    } else {
        completed_at_once(save, "SaveDataDialog");
    }
    return 0;
}

int32_t save_status() {
    // The list has no callback: the game's own status calls fetch the user's answer, and the call
    // that receives it already returns finished.
    if (save_state.choice_pending) poll_list();
    return save.status;
}

int32_t save_close() { return close(save); }
int32_t save_progress(int32_t target, uint32_t) { return progress(save, target); }

int32_t save_result(void* result) {
    if (save.status != status_finished) return DIALOG_NOT_FINISHED;
    if (!result) return DIALOG_NULL;
    put<int32_t>(result, 0, save_state.mode);
    put<int32_t>(result, 4, save_state.result);
    put<int32_t>(result, 8, save.result_value);
    // Empty after a cancellation, for a new save, or when the request named no save.
    const char* chosen = save_state.result == 0 && save_state.name_count != 0 ? save_state.names[0] : "";
    // The game supplies this buffer, which must hold 32 bytes; it is cleared in full, so no old
    // bytes follow the name.
    if (char* name = field<char*>(result, 16)) {
        std::memset(name, 0, 32);
        std::snprintf(name, 32, "%s", chosen);
    }
    // The parameters are looked up only for an existing save; otherwise the game's record is left
    // untouched.
    if (save_param* param = field<save_param*>(result, 24); param && chosen[0]) {
        runtime_savedata_param(1, chosen, param);
    }
    // Hands back the value the game put in its request, whether or not the dialog was cancelled.
    put<uint64_t>(result, 32, save_state.user_data);
    return 0;
}

int32_t save_term() { return terminate(save); }
int32_t save_ready() { return 1; }

// ---- Error, profile and commerce dialogs ---------------------------------------------------------

int32_t error_init() { return initialize(error); }

int32_t error_open(const void* request) {
    // A finished dialog may be opened again without a new init.
    if (error.status != status_initialized && error.status != status_finished) return DIALOG_BUSY;
    if (!request) return DIALOG_NULL;
    // The first word must be exactly 16; the code and user fields are read only after this test.
    if (field<int32_t>(request, 0) != 16) return DIALOG_BAD_VALUE;
    std::printf("Runtime: ErrorDialog code=0x%08x user=%d acknowledged without UI\n", field<uint32_t>(request, 4),
                field<int32_t>(request, 8));
    if (!error.initialized) return DIALOG_NOT_INITIALIZED;
    completed_at_once(error, "ErrorDialog");
    return 0;
}

int32_t error_status() { return error.status; }
int32_t error_close() { return close(error); }
int32_t error_term() { return terminate(error); }

int32_t profile_init() { return initialize(profile); }

int32_t profile_open() {
    if (!profile.initialized) return DIALOG_NOT_INITIALIZED;
    completed_at_once(profile, "NpProfileDialog");
    return 0;
}

int32_t profile_status() { return profile.status; }

// Answers 0 in any state and accepts a null pointer, unlike the message and save-data results,
// which require a finished dialog.
int32_t profile_result(int32_t* result) {
    if (result) *result = 0;
    return 0;
}

int32_t profile_term() { return terminate(profile); }

int32_t commerce_init() { return initialize(commerce); }

// Commerce has no result call here, so the finished status is all the game can read back.
int32_t commerce_open() {
    if (!commerce.initialized) return DIALOG_NOT_INITIALIZED;
    completed_at_once(commerce, "NpCommerceDialog");
    return 0;
}

int32_t commerce_status() { return commerce.status; }
int32_t commerce_term() { return terminate(commerce); }
