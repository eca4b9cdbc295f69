// Jumping back to a saved point: the delivered value, the restored floating-point control words, and
// the buffer layout the fault handler relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <xmmintrin.h>

#include "runtime/jump_buffer.h"

extern "C" {
uint64_t callee_saved_round_trip(OrvexJumpBuffer* buffer, void (*deeper)(OrvexJumpBuffer*), uint64_t* seen,
                                 const uint8_t* vectors);
void clobber_and_jump(OrvexJumpBuffer* buffer);
}

namespace {

uint16_t x87_control_word() {
    uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void set_x87_control_word(uint16_t cw) {
    asm volatile("fldcw %0" : : "m"(cw));
}

// Changes both control words, then jumps: the saved point must see its own words again.
[[gnu::noinline]] void change_words_and_jump(OrvexJumpBuffer* buffer, int value) {
    _mm_setcsr((_mm_getcsr() & ~0x6000u) | 0x4000u); // round up
    set_x87_control_word(static_cast<uint16_t>(x87_control_word() & ~0x0300u)); // single precision
    orvex_longjmp(buffer, value);
}

// A few frames between the saved point and the jump.
[[gnu::noinline]] void jump_from_deeper(OrvexJumpBuffer* buffer, int value) {
    volatile char frame[64] = {};
    change_words_and_jump(buffer, value + frame[0]);
}

// Saves a point, jumps back to it with `value`, and reports what orvex_setjmp returned the second time.
[[gnu::noinline]] int round_trip(int value, uint32_t* mxcsr_after, uint16_t* cw_after) {
    OrvexJumpBuffer buffer;
    volatile int returns = 0;
    const int result = orvex_setjmp(&buffer);
    returns = returns + 1;
    if (returns == 1) {
        EXPECT_EQ(result, 0);
        jump_from_deeper(&buffer, value);
    }
    EXPECT_EQ(returns, 2);
    *mxcsr_after = _mm_getcsr();
    *cw_after = x87_control_word();
    return result;
}

class JumpBuffer : public testing::Test {
protected:
    void SetUp() override {
        saved_mxcsr_ = _mm_getcsr();
        saved_cw_ = x87_control_word();
        // Distinct words at the saved point: round toward zero in both units, double precision.
        _mm_setcsr((saved_mxcsr_ & ~0x6000u) | 0x6000u);
        set_x87_control_word(static_cast<uint16_t>((saved_cw_ & ~0x0F00u) | 0x0E00u));
    }
    void TearDown() override {
        _mm_setcsr(saved_mxcsr_);
        set_x87_control_word(saved_cw_);
    }
    uint32_t saved_mxcsr_ = 0;
    uint16_t saved_cw_ = 0;
};

TEST_F(JumpBuffer, ValueZeroArrivesAsOneOthersUnchangedControlWordsRestored) {
    const uint32_t mxcsr_at_save = _mm_getcsr();
    const uint16_t cw_at_save = x87_control_word();
    for (const auto& [value, expected] : {std::pair{0, 1}, {7, 7}, {-1, -1}}) {
        uint32_t mxcsr = 0;
        uint16_t cw = 0;
        EXPECT_EQ(round_trip(value, &mxcsr, &cw), expected) << value;
        EXPECT_EQ(mxcsr, mxcsr_at_save) << value;
        EXPECT_EQ(cw, cw_at_save) << value;
    }
}

TEST_F(JumpBuffer, LayoutHoldsStackReturnAddressAndControlWords) {
    OrvexJumpBuffer buffer{};
    volatile int returns = 0;
    const int local_marker = 0;
    if (orvex_setjmp(&buffer) == 0) {
        returns = returns + 1;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&buffer);
        uint32_t mxcsr = 0;
        uint16_t cw = 0;
        std::memcpy(&mxcsr, bytes + 240, 4);
        std::memcpy(&cw, bytes + 244, 2);
        EXPECT_EQ(mxcsr, _mm_getcsr());
        EXPECT_EQ(cw, x87_control_word());
        EXPECT_EQ(buffer.words[2], reinterpret_cast<uint64_t>(&buffer)); // rdi held the buffer
        // The saved stack pointer lies in this frame, 16-byte aligned as after a call's return.
        const uint64_t sp = buffer.words[8];
        EXPECT_LT(std::llabs(static_cast<long long>(sp - reinterpret_cast<uint64_t>(&local_marker))), 4096);
        EXPECT_EQ(sp % 16, 0u);
        EXPECT_NE(buffer.words[9], 0u); // return address
        orvex_longjmp(&buffer, 2);
    }
    EXPECT_EQ(returns, 1);
}

TEST_F(JumpBuffer, CalleeSavedRegistersComeBackFromADeeperFrameThatClobberedThem) {
    OrvexJumpBuffer buffer;
    uint8_t vectors[160];
    for (size_t i = 0; i < sizeof vectors; ++i) {
        vectors[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    uint64_t seen[30] = {};
    EXPECT_EQ(callee_saved_round_trip(&buffer, clobber_and_jump, seen, vectors), 5u);
    const char* names[] = {"rbx", "rbp", "r12", "r13", "r14", "r15"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[i], 0x1111111111111111ull * static_cast<uint64_t>(i + 1)) << names[i];
    }
    EXPECT_EQ(std::memcmp(&seen[6], vectors, sizeof vectors), 0) << "xmm6..xmm15";
    EXPECT_EQ(seen[27], seen[26]) << "MXCSR";
    EXPECT_EQ(seen[29], seen[28]) << "x87 control word";
}

TEST(FaultRecover, IsPerThreadAndStartsNull) {
    OrvexJumpBuffer buffer;
    runtime_fault_recover = &buffer;
    OrvexJumpBuffer* seen_elsewhere = &buffer;
    std::thread([&] { seen_elsewhere = runtime_fault_recover; }).join();
    EXPECT_EQ(seen_elsewhere, nullptr);
    EXPECT_EQ(runtime_fault_recover, &buffer);
    runtime_fault_recover = nullptr;
}

} // namespace
