// The records the game passes: the extended initialisation record read field by field, and the names
// the log gives the events.
#include <gtest/gtest.h>

#include <cstring>

#include "core/libraries/avplayer/avplayer.h"

namespace Libraries::AvPlayer {
namespace {

// Only its address matters: it stands for a callback that is set, and the test compares the
// pointers without calling through them.
int Dummy() {
    return 0;
}

TEST(AvPlayerRecords, TheExtendedInitRecordGivesTheSameRecordWhateverItsOtherBytesHold) {
    void* const object = reinterpret_cast<void*>(0x1234);
    const auto function = reinterpret_cast<void*>(&Dummy);
    static const char language[] = "jpn";
    AvPlayerInitDataEx extended;
    // Fields not set below, and any padding, keep 0xA5. If the conversion copied more than the
    // fields it should, those bytes would turn up in its result.
    std::memset(&extended, 0xA5, sizeof extended);
    extended.memory_replacement = {object, reinterpret_cast<AvPlayerAllocate>(function),
                                   reinterpret_cast<AvPlayerDeallocate>(function),
                                   reinterpret_cast<AvPlayerAllocateTexture>(function),
                                   reinterpret_cast<AvPlayerDeallocateTexture>(function)};
    extended.file_replacement = {object, nullptr, nullptr, nullptr, nullptr};
    extended.event_replacement = {object, reinterpret_cast<AvPlayerEventCallback>(function)};
    extended.default_language = language;
    extended.video_frame_buffer_count = 6;
    extended.auto_start = 1;

    AvPlayerInitData want;
    // The whole record is compared with memcmp, padding included, so both sides need defined bytes
    // everywhere: the converted record must hold zero wherever no field was carried over.
    std::memset(&want, 0, sizeof want);
    want.memory_replacement = extended.memory_replacement;
    want.file_replacement = extended.file_replacement;
    want.event_replacement = extended.event_replacement;
    want.default_language = language;
    want.video_frame_buffer_count = 6;
    want.auto_start = 1;
    const AvPlayerInitData converted = ConvertInitData(extended);
    EXPECT_EQ(std::memcmp(&converted, &want, sizeof want), 0);
}

TEST(AvPlayerRecords, EventNamesForTheLog) {
    // The last two rows are values without a name, one just past the run from 1 to 5 and one below
    // it. They must give an empty name, not that of a neighbour.
    const struct {
        s32 value;
        std::string_view name;
    } cases[] = {{1, "StateStop"},  {2, "StateReady"}, {3, "StatePlay"},  {4, "StatePause"},
                 {5, "StateBuffering"}, {16, "TimedTextDelivery"}, {32, "WarningId"}, {48, "Encryption"},
                 {64, "DrmError"}, {6, ""}, {0, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(Name(static_cast<AvPlayerEvents>(c.value)), c.name) << c.value;
    }
}

} // namespace
} // namespace Libraries::AvPlayer
