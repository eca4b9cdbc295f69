// The IME dialog against a fake title bar and ORVEX_IME_TEXT, the UTF conversions, PlayGo over a chunk
// file in a temporary app0 directory, the mouse and the disc map.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/file.h"
#include "runtime/ime.h"
#include "runtime/playgo.h"
#include "tests/runtime/dialogs/fake_bridge.h"
#include "tests/support/child_process.h"

namespace {

using dialog_test::window;

// A request over `buffer` with `max_length` units; the title is optional.
struct ImeRequest {
    // Only the length at 36, the buffer pointer at 40 and the title pointer at 72 are filled in;
    // the rest of the 80 bytes stays zero.
    uint8_t bytes[80] = {};
    ImeRequest(std::vector<uint16_t>& buffer, uint32_t max_length, const uint16_t* title = nullptr) {
        // The request stores this address, not the text, so the vector must outlive the request
        // and must not be resized while the dialog uses it. It needs max_length + 1 units, because
        // the terminator follows the longest text.
        uint16_t* data = buffer.data();
        std::memcpy(bytes + 36, &max_length, 4);
        std::memcpy(bytes + 40, &data, 8);
        std::memcpy(bytes + 72, &title, 8);
    }
};

class Ime : public ::testing::Test {
protected:
    // The dialog's state lives in the runtime and outlasts a test, so a fresh fake window, no
    // preset text and a closed dialog are all put in place before each one.
    void SetUp() override {
        dialog_test::Install();
        unsetenv("ORVEX_IME_TEXT");
        ime_term();
    }
    void TearDown() override {
        unsetenv("ORVEX_IME_TEXT");
        // Detaches the fake so that tests outside this fixture do not reach it.
        runtime_dialog_set_bridge(nullptr);
    }
};

// Collects the text up to the first zero unit; older units after the terminator are left out. A
// buffer with no zero is returned whole, which shows up a missing terminator.
std::vector<uint16_t> Units(const std::vector<uint16_t>& buffer) {
    std::vector<uint16_t> out;
    for (uint16_t u : buffer) {
        if (u == 0) break;
        out.push_back(u);
    }
    return out;
}

TEST_F(Ime, PresetTextCompletesAtOnceWithinTheMaximumLength) {
    struct Case {
        const char* preset;
        uint32_t max_length;
        std::vector<uint16_t> units;
        // Index at which the terminator or an embedded zero must be found. The units are compared
        // only when their count equals this index, so for the stray continuation byte (3 units,
        // index 1) only the zero is checked.
        size_t zero_at;
    } cases[] = {
        {"", 4, {}, 0},
        {"abcdef", 4, {'a', 'b', 'c', 'd'}, 4},
        {"a\xF0\x9F\x98\x80", 3, {'a', 0xD83D, 0xDE00}, 3},  // a pair that fits
        {"ab\xF0\x9F\x98\x80", 3, {'a', 'b'}, 2},             // one unit left: the pair is not written
        {"\xC3\xA9\x80z", 8, {0xE9, 0, 'z'}, 1},               // a stray continuation byte starts a character
        {"\xE2\x82", 8, {0x82}, 1},                              // a cut sequence ends early
    };
    for (const Case& c : cases) {
        ime_term();
        setenv("ORVEX_IME_TEXT", c.preset, 1);
        // The 0x7777 filling makes a zero at zero_at proof that ime_init wrote it.
        std::vector<uint16_t> buffer(c.max_length + 1, 0x7777);
        ImeRequest request(buffer, c.max_length);
        ASSERT_EQ(ime_init(request.bytes), 0) << c.preset;
        EXPECT_EQ(ime_status(), 2);
        // The preset text is used without asking the bridge to open an entry.
        EXPECT_EQ(window.begins, 0);
        EXPECT_EQ(buffer[c.zero_at], 0) << c.preset;
        std::vector<uint16_t> written(buffer.begin(), buffer.begin() + c.zero_at);
        if (c.units.size() == c.zero_at) {
            EXPECT_EQ(written, c.units) << c.preset;
        }
        // 9 is neither of the end values used here (0 accepted, 1 cancelled), so a result that was
        // never written fails the check.
        int32_t end = 9;
        EXPECT_EQ(ime_result(&end), 0);
        EXPECT_EQ(end, 0);
    }
}

TEST_F(Ime, TitleBarEntryPendingAcceptedAndCancelled) {
    // Eight units and the terminator. The text already in the buffer is what the entry shows
    // first, converted to UTF-8.
    std::vector<uint16_t> buffer = {'H', 'i', 0, 0, 0, 0, 0, 0, 0};
    const uint16_t title[] = {'N', 'a', 'm', 'e', 0};
    ImeRequest request(buffer, 8, title);
    ASSERT_EQ(ime_init(request.bytes), 0);
    EXPECT_EQ(window.shown_text, "Hi");
    EXPECT_EQ(window.prompt, "Name");
    EXPECT_EQ(window.max_length, 8u) << "the entry takes no more than the game's buffer holds";
    EXPECT_EQ(ime_init(request.bytes), static_cast<int32_t>(0x80BC0003u)) << "already running";
    EXPECT_EQ(ime_status(), 1);
    int32_t end = 0;
    // While the entry is pending, asking for the result is an error and not an empty answer.
    EXPECT_EQ(ime_result(&end), static_cast<int32_t>(0x80BC0101u));
    window.text = "Kel";
    window.text_state = 1;
    // No other runtime call comes between the fake's answer and the buffer check, so polling the
    // status is what fetches the typed text and writes it over "Hi".
    EXPECT_EQ(ime_status(), 2);
    EXPECT_EQ(Units(buffer), (std::vector<uint16_t>{'K', 'e', 'l'}));

    ime_term();
    // With an empty buffer and no title, the dialog falls back to its own text and prompt.
    std::vector<uint16_t> empty(5, 0);
    ImeRequest second(empty, 4);
    window.text_state = 0;
    ASSERT_EQ(ime_init(second.bytes), 0);
    EXPECT_EQ(window.shown_text, "Player");
    EXPECT_EQ(window.prompt, "Text");
    EXPECT_EQ(window.max_length, 4u);
    window.text_state = 2;
    // Cancelling finishes the dialog just as accepting does; only the end value tells them apart.
    EXPECT_EQ(ime_status(), 2);
    EXPECT_EQ(ime_result(&end), 0);
    EXPECT_EQ(end, 1) << "cancelled";

    ime_term();
    // The bridge now refuses to begin. The default "Player" is cut to the 4 units allowed, and the
    // fifth unit holds the terminator.
    window.present = false;
    ImeRequest third(empty, 4);
    ASSERT_EQ(ime_init(third.bytes), 0);
    EXPECT_EQ(ime_status(), 2) << "no window: the initial text stands";
    EXPECT_EQ(Units(empty), (std::vector<uint16_t>{'P', 'l', 'a', 'y'}));
    // The third dialog has not been ended with ime_term, yet a null request gets its own code and
    // not the "already running" one.
    EXPECT_EQ(ime_init(nullptr), static_cast<int32_t>(0x80BC0004u));
}

TEST(Utf16ToUtf8, PairsUnpairedSurrogatesAndTheDestinationLimit) {
    struct Case {
        std::vector<uint16_t> units;
        // The destination size passed to the converter, smaller than the real array. With size 6,
        // 'a' goes in at 0 and 'b' at 1 (1 + 4 < 6); at position 2 the sum is 6, so 'c' is left
        // out.
        size_t size;
        std::string text;
    } cases[] = {
        {{'a', 0xE9, 0x20AC}, 16, "a\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, 16, "\xF0\x9F\x98\x80"},
        {{0xD83D, 'x'}, 16, "\xED\xA0\xBDx"},  // an unpaired high surrogate: 3 bytes
        {{0xDE00}, 16, "\xED\xB8\x80"},
        {{'a', 'b', 'c', 'd', 'e', 'f'}, 6, "ab"},  // stops when position + 4 is not below the size
        {{'a', 0, 'b'}, 16, "a"},
    };
    for (const Case& c : cases) {
        char out[32];
        // Filling with 'x' means the string compare passes only if the converter wrote the
        // terminator itself.
        std::memset(out, 'x', sizeof out);
        utf16_to_utf8(c.units.data(), c.units.size(), out, c.size);
        EXPECT_EQ(std::string(out), c.text);
    }
    char out[8] = "zzz";
    // A null source is not read whatever the count says, and the destination still becomes an
    // empty string.
    utf16_to_utf8(nullptr, 3, out, sizeof out);
    EXPECT_STREQ(out, "");
    // A pair split by the count is two unpaired units.
    const uint16_t pair[] = {0xD83D, 0xDE00};
    utf16_to_utf8(pair, 1, out, sizeof out);
    EXPECT_STREQ(out, "\xED\xA0\xBD");
}

// These codes have the top bit set, so they are negative as int32_t; the casts let them be
// compared with signed return values.
constexpr int32_t BAD_HANDLE = static_cast<int32_t>(0x80B20009u);
constexpr int32_t NULL_ARGUMENT = static_cast<int32_t>(0x80B2000Au);
constexpr int32_t ZERO = static_cast<int32_t>(0x80B2000Bu);
constexpr int32_t BAD_CHUNK = static_cast<int32_t>(0x80B2000Cu);

TEST(PlayGo, WithoutAChunkFileOneChunkIsThere) {
    orvex::test::TempDir app, user;
    runtime_file_configure(app.path().c_str(), user.path().c_str());
    ASSERT_EQ(playgo_init(), 0);
    uint32_t handle = 0;
    ASSERT_EQ(playgo_open(&handle, nullptr), 0);
    EXPECT_EQ(handle, 1u);
    // With one chunk only id 0 exists, so passing both ids puts a bad one after a good one.
    uint16_t ids[2] = {0, 1};
    uint8_t loci[2] = {0, 0};
    EXPECT_EQ(playgo_locus(handle, ids, 1, loci), 0);
    EXPECT_EQ(loci[0], 3);
    // Cleared so that the 3 found after the failing call must come from that call.
    loci[0] = 0;
    EXPECT_EQ(playgo_locus(handle, ids, 2, loci), BAD_CHUNK);
    EXPECT_EQ(loci[0], 3) << "loci before the bad id are written";
    uint64_t progress[2] = {7, 7};
    EXPECT_EQ(playgo_progress(handle, ids, 2, progress), BAD_CHUNK);
    EXPECT_EQ(progress[0], 7u) << "nothing written until every id passed";
    // One id fills both elements: the output is not one entry per id.
    EXPECT_EQ(playgo_progress(handle, ids, 1, progress), 0);
    EXPECT_EQ(progress[0], 1u);
    EXPECT_EQ(progress[1], 1u);
    playgo_close(handle);
}

TEST(PlayGo, TheChunkFileGivesTheCountAndHandlesAreChecked) {
    orvex::test::TempDir app, user;
    // The 4 at offset 10 is the only byte that is not zero, and it comes back as the chunk count
    // below. The file has to exist before PlayGo is initialised and opened.
    std::string file(12, '\0');
    file[10] = 4;
    app.Write("sce_sys/playgo-chunk.dat", file);
    runtime_file_configure(app.path().c_str(), user.path().c_str());
    ASSERT_EQ(playgo_init(), 0);
    uint32_t handle = 0;
    ASSERT_EQ(playgo_open(&handle, nullptr), 0);
    uint16_t ids[2] = {9, 9};
    uint32_t count = 0;
    // Room for two of the four ids: the count reports how many were written, not how many exist.
    ASSERT_EQ(playgo_chunk_ids(handle, ids, 2, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
    // A null list with size 0 asks for the total. Size 0 with a real list is an error, as the next
    // call shows.
    ASSERT_EQ(playgo_chunk_ids(handle, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(playgo_chunk_ids(handle, ids, 0, &count), ZERO);
    EXPECT_EQ(playgo_chunk_ids(handle, ids, 2, nullptr), NULL_ARGUMENT);
    uint32_t speed = 0;
    EXPECT_EQ(playgo_get_speed(handle, &speed), 0);
    EXPECT_EQ(speed, 2u);
    EXPECT_EQ(playgo_todo(handle, ids, 0), ZERO);
    EXPECT_EQ(playgo_todo(handle, nullptr, 1), NULL_ARGUMENT);
    int64_t eta = 5;
    EXPECT_EQ(playgo_eta(handle, ids, 1, &eta), 0);
    EXPECT_EQ(eta, 0);
    EXPECT_EQ(playgo_speed(2, 1), BAD_HANDLE);
    EXPECT_EQ(playgo_chunk_ids(2, ids, 2, &count), BAD_HANDLE);
    ASSERT_EQ(playgo_close(handle), 0);
    // The eta variable only lends its storage as an output buffer here; the call fails on the
    // closed handle.
    EXPECT_EQ(playgo_locus(handle, ids, 1, reinterpret_cast<uint8_t*>(&eta)), BAD_HANDLE) << "after close";
    EXPECT_EQ(playgo_close(handle), BAD_HANDLE);
}

TEST(MouseAndDiscMap, OneEmptyRecordAndOneFixedError) {
    // Eight records of 40 bytes. The 0xEE pattern shows where writing stopped: bytes 0 to 39
    // belong to the first record, byte 40 starts the second.
    uint8_t records[8 * 40];
    std::memset(records, 0xEE, sizeof records);
    EXPECT_EQ(mouse_read(mouse_open(), records, 8), 1);
    EXPECT_EQ(records[0], 0);
    EXPECT_EQ(records[39], 0);
    EXPECT_EQ(records[40], 0xEE) << "only the first record";
    // A count of zero and a null buffer give the same error.
    EXPECT_EQ(mouse_read(1, records, 0), static_cast<int32_t>(0x80DF0001u));
    EXPECT_EQ(mouse_read(1, nullptr, 1), static_cast<int32_t>(0x80DF0001u));
    EXPECT_EQ(discmap_on_hdd(), static_cast<int32_t>(0x81100004u));
    EXPECT_EQ(discmap_8a82(), static_cast<int32_t>(0x81100004u));
}

} // namespace
