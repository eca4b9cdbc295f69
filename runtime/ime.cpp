// The IME dialog. The game's buffer holds at most its maximum length of UTF-16 units and a 0 unit.
#include "runtime/ime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/dialog_bridge.h"

namespace {

// Runs one text-entry dialog at a time through a single shared state record. ime_init checks the
// request, remembers the game's buffer and asks the dialog bridge to take input; ime_status polls
// the bridge, and ime_complete ends the dialog by storing the text and status. With a preset in
// the environment, or when the bridge returns 0, the dialog completes inside ime_init. ime_result
// then reads the outcome, and ime_term resets the record.
constexpr int32_t IME_BAD_REQUEST = static_cast<int32_t>(0x80BC0004u);
constexpr int32_t IME_RUNNING = static_cast<int32_t>(0x80BC0003u);
constexpr int32_t IME_NO_RESULT = static_cast<int32_t>(0x80BC0101u);

// After ime_init the record is running or finished; all zero means no dialog. The buffer belongs
// to the game and is kept by address, so it has to stay valid until completion.
struct ime_state {
    bool running;
    bool finished;
    int32_t end_status;  // 0 accepted, 1 cancelled
    uint16_t* buffer;
    uint32_t max_length;  // in UTF-16 units
};

ime_state ime;

// Copying the bytes out avoids any alignment or aliasing demand on the request record.
template <typename T>
T field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}

// UTF-8 into at most `room` UTF-16 units; a malformed sequence ends its character early.
uint32_t utf8_to_utf16(const char* text, uint16_t* out, uint32_t room) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t written = 0;
    while (*p && written < room) {
        uint32_t value = *p++;
        int more = 0;
        if (value >= 0x80) {
            // The lead byte gives the number of continuation bytes. For E2 82 AC, `more` is 2 and
            // the mask leaves 2; the loop then builds 0x82 and 0x20AC.
            more = value < 0xC0 || value >= 0xF0 ? 3 : value < 0xE0 ? 1 : 2;
            value &= more == 1 ? 0x1F : more == 2 ? 0x0F : 0x07;
        }
        // The terminating 0 is not a continuation byte, so a sequence cut short at the end of the
        // text cannot carry `p` past it.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more) value = value << 6 | (*p++ & 0x3F);
        if (value > 0xFFFF) {
            // A surrogate pair is written whole or not at all: with one unit of room left, the
            // conversion stops here. U+1F600 becomes D83D DE00.
            if (room - written < 2) break;
            out[written++] = static_cast<uint16_t>(0xD800 + ((value - 0x10000) >> 10));
            out[written++] = static_cast<uint16_t>(0xDC00 + (value & 0x3FF));
        } else {
            out[written++] = static_cast<uint16_t>(value);
        }
    }
    return written;
}

} // namespace

void utf16_to_utf8(const uint16_t* source, size_t count, char* destination, size_t size) {
    size_t at = 0;
    // Leaving more than four bytes free lets the longest sequence and the final NUL fit without a
    // check in each branch. With size 256 the last start is 251, which puts the NUL at 255 at the
    // latest. A null source gives an empty string.
    for (size_t i = 0; source && i < count && source[i] != 0 && at + 4 < size; ++i) {
        uint32_t unit = source[i];
        unsigned char* out = reinterpret_cast<unsigned char*>(destination) + at;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            // Advancing `i` here consumes the low surrogate too. D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600. A surrogate without its partner falls to the three-byte branch
            // below.
            const uint32_t value = 0x10000 + ((unit - 0xD800) << 10) + (source[++i] - 0xDC00);
            out[0] = static_cast<unsigned char>(0xF0 | value >> 18);
            out[1] = static_cast<unsigned char>(0x80 | (value >> 12 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (value >> 6 & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
            at += 4;
        } else if (unit < 0x80) {
            out[0] = static_cast<unsigned char>(unit);
            at += 1;
        } else if (unit < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | unit >> 6);
            out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            at += 2;
        } else {
            out[0] = static_cast<unsigned char>(0xE0 | unit >> 12);
            out[1] = static_cast<unsigned char>(0x80 | (unit >> 6 & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
            at += 3;
        }
    }
    if (size > 0) destination[at] = '\0';
}

// Cancelling leaves the game's buffer as it was. On acceptance up to max_length units are written,
// so the 0 unit may land at index max_length, one past the counted text.
void ime_complete(bool cancelled, const char* text) {
    if (!cancelled && ime.buffer && ime.max_length) {
        const uint32_t written = utf8_to_utf16(text, ime.buffer, ime.max_length);
        ime.buffer[written] = 0;
    }
    ime.end_status = cancelled ? 1 : 0;
    ime.running = false;
    ime.finished = true;
    if (cancelled) {
        std::printf("Runtime: ImeDialog %s%s%s\n", "cancelled", "", "");
    } else {
        std::printf("Runtime: ImeDialog %s%s%s\n", "text: ", text, "");
    }
}

int32_t ime_init(const void* request) {
    // The request is validated before the running check, so a bad request gets its own error even
    // while a dialog is open, and the open dialog is left untouched.
    if (!request || !field<uint16_t*>(request, 40) || field<uint32_t>(request, 36) == 0) return IME_BAD_REQUEST;
    if (ime.running) return IME_RUNNING;
    ime = {};
    ime.buffer = field<uint16_t*>(request, 40);
    ime.max_length = field<uint32_t>(request, 36);
    ime.running = true;
    char initial[512], title[256];
    // The buffer's current content is taken as the starting text before a completion can overwrite
    // it.
    utf16_to_utf8(ime.buffer, ime.max_length, initial, sizeof initial);
    utf16_to_utf8(field<const uint16_t*>(request, 72), 128, title, sizeof title);
    // A variable that is set but empty still counts as a preset and is accepted as empty text.
    if (const char* preset = std::getenv("ORVEX_IME_TEXT")) {
        ime_complete(false, preset);
        return 0;
    }
    const char* text = initial[0] ? initial : "Player";
    if (runtime_dialog_bridge().text_input_begin(text, title[0] ? title : "Text", ime.max_length) != 0) {
        std::printf("Runtime: ImeDialog opened: shown on screen; keyboard Enter or Cross accepts, Esc or Circle "
                    "cancels\n");
    } else {
        ime_complete(false, text);  // no window: the initial text stands
    }
    return 0;
}

// Polling drives the dialog: typed text reaches the game's buffer during this call. Poll state 0
// leaves it open, 1 accepts and any other value cancels. The return value is 0 for no dialog, 1
// for running and 2 for finished.
int32_t ime_status() {
    if (ime.running) {
        char text[512] = "";
        const int state = runtime_dialog_bridge().text_input_poll(text, sizeof text);
        if (state == 1) {
            ime_complete(false, text);
        } else if (state != 0) {
            ime_complete(true, text);
        }
    }
    return ime.running ? 1 : ime.finished ? 2 : 0;
}

// Reading does not clear the finished state, so the result can be fetched again until ime_term or
// a new ime_init. A null pointer merely skips the store.
int32_t ime_result(int32_t* result) {
    if (!ime.finished) return IME_NO_RESULT;
    if (result) *result = ime.end_status;
    return 0;
}

int32_t ime_term() {
    ime = {};
    return 0;
}
