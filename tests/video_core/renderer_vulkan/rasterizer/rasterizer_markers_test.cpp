// Debug labels of guest markers and host work: the label commands are caught at the dispatcher, so
// what the rasterizer records is seen command by command.
#include <array>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"

namespace RasterizerTest {
namespace {

using orvex::test::RunsInFreshProcess;

// One caught label command. An end carries no label, so its text stays empty and its colour stays
// at four zeros.
struct Label {
    char command; // 'b' begin, 'e' end, 'i' insert
    std::string text;
    std::array<float, 4> color{};
};

std::mutex labels_mutex;
std::vector<Label> labels;

// Copies the text and colour out at once, since the Vulkan caller need only keep the label struct
// and its string alive for the call. A null label, as End passes, gives an empty text.
void Add(char command, const VkDebugUtilsLabelEXT* label) {
    std::scoped_lock lock{labels_mutex};
    Label entry{command, label ? label->pLabelName : "", {}};
    if (label != nullptr) {
        std::copy(std::begin(label->color), std::end(label->color), entry.color.begin());
    }
    labels.push_back(entry);
}
VKAPI_ATTR void VKAPI_CALL Begin(VkCommandBuffer, const VkDebugUtilsLabelEXT* label) {
    Add('b', label);
}
VKAPI_ATTR void VKAPI_CALL End(VkCommandBuffer) {
    Add('e', nullptr);
}
VKAPI_ATTR void VKAPI_CALL Insert(VkCommandBuffer, const VkDebugUtilsLabelEXT* label) {
    Add('i', label);
}

class RasterizerMarkerTest : public RasterizerFixture {
protected:
    void SetUp() override {
        RasterizerFixture::SetUp();
        Start();
        auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
        saved = {dispatcher.vkCmdBeginDebugUtilsLabelEXT, dispatcher.vkCmdEndDebugUtilsLabelEXT,
                 dispatcher.vkCmdInsertDebugUtilsLabelEXT};
        dispatcher.vkCmdBeginDebugUtilsLabelEXT = &Begin;
        dispatcher.vkCmdEndDebugUtilsLabelEXT = &End;
        dispatcher.vkCmdInsertDebugUtilsLabelEXT = &Insert;
        Take();
    }
    void TearDown() override {
        Finish();
        auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
        dispatcher.vkCmdBeginDebugUtilsLabelEXT = saved.begin;
        dispatcher.vkCmdEndDebugUtilsLabelEXT = saved.end;
        dispatcher.vkCmdInsertDebugUtilsLabelEXT = saved.insert;
        RasterizerFixture::TearDown();
    }

    // Hands over the list and leaves it empty under one lock, so each check sees just the commands
    // since the previous Take.
    static std::vector<Label> Take() {
        std::scoped_lock lock{labels_mutex};
        return std::exchange(labels, {});
    }
    // Squeezes the list into one letter per command, so order and balance can be compared as a
    // string such as "bbe".
    static std::string Commands(const std::vector<Label>& recorded) {
        std::string commands;
        for (const Label& label : recorded) {
            commands += label.command;
        }
        return commands;
    }

    struct {
        PFN_vkCmdBeginDebugUtilsLabelEXT begin;
        PFN_vkCmdEndDebugUtilsLabelEXT end;
        PFN_vkCmdInsertDebugUtilsLabelEXT insert;
    } saved{};
};

TEST_F(RasterizerMarkerTest, WithLabelsOffNothingIsRecorded) {
    bool ran = false;
    OnGpu([&] {
        rasterizer->ScopeMarkerBegin("guest", true);
        rasterizer->ScopeMarkerEnd(true);
        rasterizer->ScopedMarkerInsertColor("colour", 0xFF804020, true);
        rasterizer->ScopedMarkerInsert("host", false);
        // The work inside a host scope has to run whether or not labels are on; only the label
        // around it may go.
        rasterizer->ScopeMarker([&] { ran = true; }, "asc[{}]:{}:DispatchDirect", 1, 2);
    });
    Finish();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(rasterizer->HostMarkersEnabled());
    EXPECT_TRUE(Take().empty());
}

TEST_F(RasterizerMarkerTest, LabelsCarryTheirTextAndColour) {
    // Labels are switched on by the environment, so the checks need a process started with the
    // variable set; where the call returns false there is nothing left to do here.
    if (!RunsInFreshProcess({{"ORVEX_VK_MARKERS", "1"}})) {
        return;
    }
    // The text ends where the packet says, not at a terminator.
    constexpr std::string_view packet = "PushMarkerTAIL";
    OnGpu([&] {
        // The view holds the 10 characters "PushMarker" with "TAIL" right behind them in memory.
        // Passing its bare pointer on as a C string would give "PushMarkerTAIL".
        rasterizer->ScopeMarkerBegin(packet.substr(0, 10), true);
        rasterizer->ScopedMarkerInsertColor("colour", 0xFF804020, true);
        rasterizer->ScopeMarkerEnd(true);
        rasterizer->ScopeMarker([] {}, "asc[{}]:{}:DispatchDirect", 3, "0x10");
    });
    const std::vector<Label> recorded = Take();
    // Guest begin, coloured insert and guest end, then the begin and end of the host scope. Index
    // 3 is therefore the host scope's begin, with its format arguments filled in.
    ASSERT_EQ(Commands(recorded), "biebe");
    EXPECT_EQ(recorded[0].text, "PushMarker");
    EXPECT_EQ(recorded[0].color, (std::array<float, 4>{}));
    EXPECT_EQ(recorded[1].text, "colour");
    // The colour word is read as alpha, red, green, blue from the top byte: 0xFF804020 gives red
    // 0x80 = 128, green 0x40 = 64, blue 0x20 = 32 and alpha 255, each divided by 255.
    EXPECT_EQ(recorded[1].color, (std::array<float, 4>{128 / 255.0f, 64 / 255.0f, 32 / 255.0f, 1.0f}));
    EXPECT_EQ(recorded[3].text, "asc[3]:0x10:DispatchDirect");
}

TEST_F(RasterizerMarkerTest, LabelsStayBalancedInEachCommandBuffer) {
    if (!RunsInFreshProcess({{"ORVEX_VK_MARKERS", "1"}})) {
        return;
    }
    OnGpu([&] {
        // Nothing is open yet, so this end leaves no command. The two begins and one end after it
        // leave "outer" open for the flush below.
        rasterizer->ScopeMarkerEnd(true);
        rasterizer->ScopeMarkerBegin("outer", true);
        rasterizer->ScopeMarkerBegin("inner", true);
        rasterizer->ScopeMarkerEnd(true);
    });
    EXPECT_EQ(Commands(Take()), "bbe") << "an end without a begin is dropped";
    OnGpu([&] { rasterizer->Flush(); });
    EXPECT_EQ(Commands(Take()), "e") << "the open region closes before the submission";
    // The flush already closed "outer" in the old command buffer, so the guest's own late end has
    // nothing to match and must not be recorded in the new one.
    OnGpu([&] { rasterizer->ScopeMarkerEnd(true); });
    EXPECT_EQ(Commands(Take()), "") << "the next command buffer has no open region";
}

} // namespace
} // namespace RasterizerTest
