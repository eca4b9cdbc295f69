// What the submission tests share: the library registered once per program, a command processor
// that records the calls it gets, a video-out port that records flip requests (fake_video_out.cpp),
// and the calls written as text in one log, so that their order shows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/types.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/gnmdriver/gnmdriver.h"

namespace GnmTest {

// The SDK version the test programs' game was built with, and the symbol count RegisterLib left.
inline constexpr u32 RegisteredSdkVersion = 0x04508001;
struct Registration {
    size_t symbols_before;
    size_t symbols_after;
    u32 sdk_version;
};
// Registers the library on the first call (with RegisteredSdkVersion as the game's version).
const Registration& RegisterOnce();

class CallLog {
public:
    void Add(std::string call) {
        std::scoped_lock lock{mutex};
        calls.push_back(std::move(call));
    }
    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::move(calls);
    }

private:
    std::mutex mutex;
    std::vector<std::string> calls;
};

// The one log of the program's recorders.
CallLog& Calls();

inline std::string Range(const u32* words, size_t count) {
    return words ? fmt::format("{}+{}", fmt::ptr(words), count) : fmt::format("null+{}", count);
}
inline std::string Gfx(const u32* dcb, size_t dcb_words, const u32* ccb = nullptr,
                       size_t ccb_words = 0) {
    return "Gfx(" + Range(dcb, dcb_words) + ", " + Range(ccb, ccb_words) + ")";
}
inline std::string Gfx(std::span<const u32> dcb) {
    return Gfx(dcb.data(), dcb.size());
}
inline std::string Asc(u32 vqid, const u32* ring, size_t from, size_t to) {
    return fmt::format("Asc({}, {})", vqid, Range(ring + from, to - from));
}
inline std::string Flip(u32 handle, u32 index, u32 mode, s64 arg) {
    return fmt::format("Flip({}, {}, {}, {})", handle, index, mode, arg);
}

class RecordingProcessor final : public Libraries::GnmDriver::CommandProcessor {
public:
    RecordingProcessor() {
        rings.Reserve(AmdGpu::Liverpool::NumComputeRingSlots);
    }

    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) override {
        Calls().Add(Gfx(dcb.data(), dcb.size(), ccb.data(), ccb.size()));
    }
    void SubmitAsc(u32 vqid, std::span<const u32> acb) override {
        Calls().Add(fmt::format("Asc({}, {})", vqid, Range(acb.data(), acb.size())));
    }
    void SubmitDone() override {
        Calls().Add("Done");
    }
    bool IsGpuIdle() const override {
        return idle();
    }
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo>& ComputeRings() override {
        return rings;
    }
    void UnmapComputeRing(u32 vqid) override {
        Calls().Add(fmt::format("Unmap({})", vqid));
        rings.erase(Common::SlotId{vqid - 1});
    }
    void SendCommand(Common::UniqueFunction<void> command) override {
        command();
    }
    void BindVideoOutPort(Libraries::VideoOut::VideoOutPort* port) override {
        video_out_port = port;
    }
    Libraries::VideoOut::VideoOutPort* BoundVideoOutPort() const override {
        return video_out_port;
    }

    std::function<bool()> idle = [] { return true; };
    Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo> rings;
    Libraries::VideoOut::VideoOutPort* video_out_port = nullptr;
};

// The port behind the fake sceVideoOutSubmitEopFlip and sceVideoOutGetBufferLabelAddress.
struct FakeVideoOut {
    s32 flip_result = 0;
    s32 label_result = 16;
    std::array<u64, 16> labels{};
};
FakeVideoOut& VideoOut();

// Each test starts a frame of its own on a fresh recorder and an open port.
class SubmitTest : public testing::Test {
protected:
    void SetUp() override {
        RegisterOnce();
        Libraries::GnmDriver::BindCommandProcessor(&gpu);
        VideoOut() = {};
        ASSERT_EQ(Libraries::GnmDriver::sceGnmSubmitDone(), 0);
        Calls().Take();
    }
    void TearDown() override {
        Libraries::GnmDriver::BindCommandProcessor(&Libraries::GnmDriver::LiverpoolCalls());
    }

    RecordingProcessor gpu;
};

} // namespace GnmTest
