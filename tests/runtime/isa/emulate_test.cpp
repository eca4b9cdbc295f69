// The emulator against the processor: every integer kind on random operands of every size it has,
// comparing results and defined flags, and the half-precision conversions exhaustively (halves) and
// on random and boundary floats in every rounding mode.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "runtime/isa_emulate.h"

namespace {

// The six bits are 0x1, 0x4, 0x10, 0x40, 0x80 and 0x800. Random flags are cut down to them so that
// popfq never loads the trap or direction flag by chance.
constexpr uint64_t arithmetic_flags = 0x8D5;  // CF PF AF ZF SF OF
// Bit 1 of the flags register always reads as one, so it is set in every input to make the
// emulator start from the same flags as the processor.
constexpr uint64_t reserved_flag = 0x2;

// Runs `op` (AT&T, %[d] destination, %[a] first source, %[b] second) with `flags` loaded first.
#define NATIVE(op, dst, a, b, flags)                                                                   \
    __asm__ volatile("lea -128(%%rsp), %%rsp\n push %[f]\n popfq\n" op "\n pushfq\n pop %[f]\n"        \
                     "lea 128(%%rsp), %%rsp"                                                             \
                     : [d] "+r"(dst), [f] "+r"(flags)                                                    \
                     : [a] "r"(a), [b] "r"(b)                                                            \
                     : "cc", "memory")

// The full 64-bit destination and the flags after the instruction, so that bits an operation must
// leave alone can be compared too.
struct Native {
    uint64_t result, flags;
};

// Executes the real instruction. The case labels are kind * 100 + size, so 316 is kind 3 at 16
// bits; the kinds appear as plain numbers here and have to agree with the isa_kind constants. The
// operand width must be fixed in the assembly text, hence one case for each pair.
Native run_native(uint8_t kind, int size, uint64_t dst, uint64_t a, uint64_t b, uint64_t flags) {
    uint64_t memory = a;
    switch (kind * 100 + size) {
    // The movbe load exists only with a memory source, so the operand goes through memory. It
    // changes no flags, which is why flags is returned as it came in.
    case 116: __asm__ volatile("movbe %[m], %w[d]" : [d] "+r"(dst) : [m] "m"(memory)); break;
    case 132: __asm__ volatile("movbe %[m], %k[d]" : [d] "+r"(dst) : [m] "m"(memory)); break;
    case 164: __asm__ volatile("movbe %[m], %q[d]" : [d] "+r"(dst) : [m] "m"(memory)); break;
    case 316: NATIVE("lzcnt %w[a], %w[d]", dst, a, b, flags); break;
    case 332: NATIVE("lzcnt %k[a], %k[d]", dst, a, b, flags); break;
    case 364: NATIVE("lzcnt %q[a], %q[d]", dst, a, b, flags); break;
    case 416: NATIVE("tzcnt %w[a], %w[d]", dst, a, b, flags); break;
    case 432: NATIVE("tzcnt %k[a], %k[d]", dst, a, b, flags); break;
    case 464: NATIVE("tzcnt %q[a], %q[d]", dst, a, b, flags); break;
    // AT&T order puts the second source first: the result is ~a & b, with a as the inverted
    // operand.
    case 532: NATIVE("andn %k[b], %k[a], %k[d]", dst, a, b, flags); break;
    case 564: NATIVE("andn %q[b], %q[a], %q[d]", dst, a, b, flags); break;
    // Here b is the control word: its low byte is the start bit and the next byte the length.
    case 632: NATIVE("bextr %k[b], %k[a], %k[d]", dst, a, b, flags); break;
    case 664: NATIVE("bextr %q[b], %q[a], %q[d]", dst, a, b, flags); break;
    case 732: NATIVE("blsi %k[a], %k[d]", dst, a, b, flags); break;
    case 764: NATIVE("blsi %q[a], %q[d]", dst, a, b, flags); break;
    case 832: NATIVE("blsmsk %k[a], %k[d]", dst, a, b, flags); break;
    case 864: NATIVE("blsmsk %q[a], %q[d]", dst, a, b, flags); break;
    case 932: NATIVE("blsr %k[a], %k[d]", dst, a, b, flags); break;
    case 964: NATIVE("blsr %q[a], %q[d]", dst, a, b, flags); break;
    // ADD_FAILURE does not return, so an unknown pair falls through and hands back dst and flags
    // unchanged.
    default: ADD_FAILURE() << "no native form of kind " << int(kind) << " size " << size;
    }
    return {dst, flags};
}

// Describes an instruction with three register operands, using the processor's register numbers.
// With isa_memory_operand in base and index, no register takes part in an address; tests with a
// memory operand overwrite the fields they need.
isa_site_record register_site(uint8_t kind, int size) {
    isa_site_record site{};
    site.length = 5;
    site.kind = kind;
    site.operand_size = static_cast<uint8_t>(size);
    site.destination = 0;  // rax
    site.source1 = 1;      // rcx
    site.source2 = 2;      // rdx
    site.base = site.index = isa_memory_operand;
    return site;
}

struct Emulated {
    uint64_t result, flags;
};

// Lays out the register record the emulator works on: word 0 holds the flags and word n + 1 holds
// register n, so rax is word 1 and rdx word 3. The site is passed by value, which lets the movbe
// case change it without touching the caller's copy.
Emulated run_emulated(isa_site_record site, uint64_t dst, uint64_t a, uint64_t b, uint64_t flags) {
    uint64_t frame[isa_record_words] = {};
    uint64_t memory = a;
    frame[0] = flags;
    frame[1] = dst;
    frame[2] = a;
    frame[3] = b;
    // The operand is redirected to memory, as in the native form. Register 6 has its value in word
    // 7, which therefore receives the address.
    if (site.kind == isa_kind_movbe_load) {
        site.source1 = isa_memory_operand;
        site.base = 6;  // rsi holds the operand's address
        frame[7] = reinterpret_cast<uint64_t>(&memory);
    }
    isa_emulate(&site, frame);
    return {frame[1], frame[0]};
}

// The seed is fixed, so a failure comes back with the same operands on the next run. Each pair of
// kind and size gets 4000 rounds with the same inputs on both sides.
TEST(IsaEmulate, EveryIntegerKindMatchesTheProcessorOnRandomOperands) {
    std::mt19937_64 random(20261218);
    const struct {
        uint8_t kind;
        std::vector<int> sizes;
    } kinds[] = {
        {isa_kind_movbe_load, {16, 32, 64}}, {isa_kind_lzcnt, {16, 32, 64}}, {isa_kind_tzcnt, {16, 32, 64}},
        {isa_kind_andn, {32, 64}},           {isa_kind_bextr, {32, 64}},     {isa_kind_blsi, {32, 64}},
        {isa_kind_blsmsk, {32, 64}},         {isa_kind_blsr, {32, 64}},
    };
    for (const auto& k : kinds) {
        for (int size : k.sizes) {
            for (int n = 0; n < 4000; ++n) {
                uint64_t a = random(), b = random();
                // Sparse values and zeros reach the counts' and masks' edges.
                if (n % 4 == 1) a &= random() & random() & random();
                // A zero source is the special case of the counts: lzcnt and tzcnt then return the
                // operand size and set the carry flag.
                if (n % 16 == 2) a = 0;
                // With a fully random control word, three starts in four would lie beyond bit 63
                // and extract nothing. The mask limits start and length to 0 to 127, and every
                // eighth round forces the length to 255, so fields running past the top of the
                // operand are covered as well.
                if (k.kind == isa_kind_bextr) b = (random() & 0x7F7F) | (n % 8 == 3 ? 0xFF00 : 0);
                // The old destination matters: 16-bit forms keep its upper 48 bits, while 32-bit
                // forms clear its upper half.
                const uint64_t dst = random();
                const uint64_t flags = (random() & arithmetic_flags) | reserved_flag;
                const Native native = run_native(k.kind, size, dst, a, b, flags);
                const Emulated emulated = run_emulated(register_site(k.kind, size), dst, a, b, flags);
                // Flags that the architecture leaves undefined may differ between processors, so
                // the native values are compared under this mask. The remaining bits are checked
                // against the input flags instead.
                const uint64_t defined = isa_defined_flags(k.kind);
                ASSERT_EQ(emulated.result, native.result)
                    << "kind " << int(k.kind) << " size " << size << " a=" << std::hex << a << " b=" << b;
                ASSERT_EQ(emulated.flags & defined, native.flags & defined)
                    << "kind " << int(k.kind) << " size " << size << " a=" << std::hex << a << " b=" << b;
                ASSERT_EQ(emulated.flags & ~defined, flags & ~defined) << "undefined flags must be kept";
            }
        }
    }
}

TEST(IsaEmulate, MovbeStoreMatchesTheProcessorOnRandomOperands) {
    std::mt19937_64 random(20261219);
    for (int size : {16, 32, 64}) {
        for (int n = 0; n < 4000; ++n) {
            // The target starts with random bytes and is compared as a whole 64-bit word, so a
            // 16-bit store that touched more than two bytes would show up.
            const uint64_t value = random(), before = random();
            const uint64_t flags = (random() & arithmetic_flags) | reserved_flag;
            uint64_t native = before;
            switch (size) {
            case 16: __asm__ volatile("movbe %w[v], %[m]" : [m] "+m"(native) : [v] "r"(value)); break;
            case 32: __asm__ volatile("movbe %k[v], %[m]" : [m] "+m"(native) : [v] "r"(value)); break;
            case 64: __asm__ volatile("movbe %q[v], %[m]" : [m] "+m"(native) : [v] "r"(value)); break;
            }
            uint64_t emulated = before;
            isa_site_record site = register_site(isa_kind_movbe_store, size);
            site.destination = isa_memory_operand;
            // Source register 1 is read from word 2 of the frame, and base register 6 from word 7.
            site.source1 = 1;  // rcx
            site.base = 6;     // rsi holds the destination's address
            uint64_t frame[isa_record_words] = {};
            frame[0] = flags;
            frame[2] = value;
            frame[7] = reinterpret_cast<uint64_t>(&emulated);
            isa_emulate(&site, frame);
            ASSERT_EQ(emulated, native) << "size " << size << std::hex << " value=" << value << " before=" << before;
            ASSERT_EQ(frame[0], flags) << "movbe changes no flags";
            ASSERT_EQ(frame[2], value) << "the source register is left alone";
        }
    }
}

// Works with fixed values and a full address of base, scaled index and displacement. The negative
// displacement must be sign-extended for the address to come out right.
TEST(IsaEmulate, MovbeStoresAndMemoryOperandsUseTheirAddresses) {
    for (int size : {16, 32, 64}) {
        uint64_t memory[2] = {0x1111111111111111ull, 0x2222222222222222ull};
        isa_site_record site = register_site(isa_kind_movbe_store, size);
        site.destination = isa_memory_operand;
        site.source1 = 0;
        site.base = 3;   // rbx
        site.index = 5;  // rbp
        site.scale = 4;
        site.displacement = -8;
        uint64_t frame[isa_record_words] = {};
        frame[1] = 0x0102030405060708ull;
        frame[4] = reinterpret_cast<uint64_t>(&memory[0]);
        frame[6] = 4;  // index 4 x scale 4 - 8 = the second word
        isa_emulate(&site, frame);
        // The low bytes are stored in reverse order. At 16 bits 0x0708 becomes 0x0807 and the
        // other six bytes keep their 0x22; at 32 bits 0x05060708 becomes 0x08070605.
        const uint64_t expected = size == 16   ? 0x2222222222220807ull
                                  : size == 32 ? 0x2222222208070605ull
                                               : 0x0807060504030201ull;
        EXPECT_EQ(memory[1], expected) << size;
        // The word at the base address itself must stay untouched, which would fail if the index
        // or displacement were dropped.
        EXPECT_EQ(memory[0], 0x1111111111111111ull);
    }
}

TEST(IsaEmulate, ImageRelativeOperandsReadAtTheImageBase) {
    uint64_t image[4] = {0, 0, 0x8000000000000000ull, 0};
    // The image base is kept by the emulator between calls, so it is set before the site runs and
    // put back to 0 at the end, because the array lives on this test's stack.
    isa_emulate_set_image(reinterpret_cast<uint64_t>(image));
    isa_site_record site = register_site(isa_kind_lzcnt, 64);
    site.source1 = isa_memory_operand;
    site.operand_flags = isa_operand_image_relative;
    // Byte 16 is image[2], the one word that is not zero. Its top bit is set, so lzcnt counts 0
    // leading zeros: the zero flag is set for the result and carry stays clear because the source
    // is not zero.
    site.displacement = 16;
    site.base = 1;  // ignored for an image-relative operand
    uint64_t frame[isa_record_words] = {};
    frame[1] = 77;
    // This is the value of register 1, named as base above. If it were added after all, the read
    // would miss the array.
    frame[2] = 0x12345;
    isa_emulate(&site, frame);
    EXPECT_EQ(frame[1], 0u);
    EXPECT_EQ(frame[0] & 0x41, 0x40u);  // ZF set, CF clear
    isa_emulate_set_image(0);
}

TEST(IsaEmulate, WritesFollowTheOperandSize) {
    struct Case {
        uint8_t kind;
        int size;
        // Expected values worked out by hand. The 16-bit lzcnt of 1 is 15 and keeps the upper 48
        // bits; the 32-bit tzcnt of 0 is 32 with carry set and the upper half cleared. The bextr
        // asks for 10 bits from bit 60, of which only four exist, giving 0xF. The blsmsk of 0 is
        // all ones in 32 bits, with carry and sign set.
        uint64_t dst, a, b, result, flags;
    } cases[] = {
        {isa_kind_lzcnt, 16, 0xAAAAAAAAAAAAAAAAull, 0x0001, 0, 0xAAAAAAAAAAAA000Full, 0},
        {isa_kind_tzcnt, 32, 0xFFFFFFFFFFFFFFFFull, 0, 0, 32, 0x1},
        {isa_kind_bextr, 64, 0, 0xF000000000000000ull, (10 << 8) | 60, 0xF, 0},
        {isa_kind_blsmsk, 32, 0, 0, 0, 0xFFFFFFFFull, 0x81},
        {isa_kind_movbe_load, 16, 0x1122334455667788ull, 0xAABB, 0, 0x112233445566BBAAull, 0},
    };
    for (const Case& c : cases) {
        const Emulated e = run_emulated(register_site(c.kind, c.size), c.dst, c.a, c.b, reserved_flag);
        EXPECT_EQ(e.result, c.result) << "kind " << int(c.kind);
        EXPECT_EQ(e.flags & isa_defined_flags(c.kind), c.flags) << "kind " << int(c.kind);
    }
}

// ---- half precision --------------------------------------------------------------------------------

constexpr uint32_t mxcsr_default = 0x1F80;  // every exception masked, nearest even
// With this bit set, the processor treats denormal inputs as zeros.
constexpr uint32_t mxcsr_daz = 0x40;
// The six sticky exception bits. An instruction only ever adds to them, so they must be clear
// beforehand to show what one conversion raised.
constexpr uint32_t mxcsr_flags = 0x3F;

struct Converted {
    uint32_t value, exceptions;
};

// Loading the control register, converting and reading it back happen in one assembly block, so no
// other floating-point work can add exceptions in between. The caller's control register is
// restored at the end. The unused lanes are zero and raise nothing.
Converted native_half_to_float(uint16_t half) {
    uint32_t out, mxcsr = mxcsr_default, saved;
    __asm__ volatile("stmxcsr %[saved]\n ldmxcsr %[m]\n vmovd %k[h], %%xmm0\n vcvtph2ps %%xmm0, %%xmm1\n"
                     " vmovd %%xmm1, %k[o]\n stmxcsr %[m]\n ldmxcsr %[saved]"
                     : [o] "=r"(out), [m] "+m"(mxcsr), [saved] "=m"(saved)
                     : [h] "r"(uint32_t(half))
                     : "xmm0", "xmm1");
    return {out, mxcsr & mxcsr_flags};
}

// The rounding mode is an immediate of the instruction, so each mode needs its own copy: 0 nearest
// even, 1 down, 2 up, 3 towards zero.
Converted native_float_to_half(uint32_t single, int rounding, uint32_t mxcsr) {
    uint32_t out = 0, saved;
#define TO_HALF(imm)                                                                                         \
    __asm__ volatile("stmxcsr %[saved]\n ldmxcsr %[m]\n vmovd %k[s], %%xmm0\n vcvtps2ph $" #imm            \
                     ", %%xmm0, %%xmm1\n vmovd %%xmm1, %k[o]\n stmxcsr %[m]\n ldmxcsr %[saved]"                \
                     : [o] "=r"(out), [m] "+m"(mxcsr), [saved] "=m"(saved)                                     \
                     : [s] "r"(single)                                                                         \
                     : "xmm0", "xmm1")
    switch (rounding) {
    case 0: TO_HALF(0); break;
    case 1: TO_HALF(1); break;
    case 2: TO_HALF(2); break;
    default: TO_HALF(3); break;
    }
#undef TO_HALF
    // The 32 bits moved out hold two halves, and only the lower one comes from the input.
    return {out & 0xFFFF, mxcsr & mxcsr_flags};
}

TEST(IsaEmulate, EveryHalfConvertsAsTheProcessorDoes) {
    // The counter is wider than a half on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (uint32_t h = 0; h <= 0xFFFF; ++h) {
        uint32_t exceptions = 0;
        const uint32_t value = isa_half_to_float(static_cast<uint16_t>(h), &exceptions);
        const Converted native = native_half_to_float(static_cast<uint16_t>(h));
        ASSERT_EQ(value, native.value) << std::hex << h;
        ASSERT_EQ(exceptions, native.exceptions) << std::hex << h;
    }
}

TEST(IsaEmulate, FloatsRoundToHalfAsTheProcessorDoesInEveryMode) {
    std::mt19937 random(7);
    // The fixed values sit on the edges of rounding. 0x477FE000 is 65504, the largest finite half,
    // and 0x477FF000 is 65520, the tie at which nearest rounding overflows to infinity. 0x33000000
    // is half of the smallest denormal half and ties to zero, while 0x33000001 rounds up.
    // 0x3F801000 lies midway between 1 and the next half and goes to the even 1.
    std::vector<uint32_t> values = {0, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00001u, 0x7F800001u, 0xFFBFFFFFu,
                                    0x00000001u, 0x807FFFFFu, 0x477FE000u, 0x477FF000u, 0x477FEFFFu, 0x47800000u,
                                    0x38800000u, 0x387FFFFFu, 0x387FE000u, 0x387FF000u, 0x33800000u, 0x33000000u,
                                    0x33000001u, 0x337FFFFFu, 0xB3000001u, 0x3F800000u, 0x3F801000u, 0x3F803000u,
                                    0x3F802000u};
    for (int n = 0; n < 200000; ++n) {
        uint32_t v = random();
        // Exponent fields from 100 to 155 mean powers from 2^-27 to 2^28, a little beyond both
        // ends of what a half can hold. Uniformly random bits would mostly overflow or vanish.
        if (n % 2 == 0) v = (v & 0x807FFFFFu) | ((100 + random() % 56) << 23);  // near the half range
        if (n % 16 == 1) v &= 0x807FFFFFu;                                          // float denormals
        values.push_back(v);
    }
    // The second pass shows the difference for denormal floats: rounding up, 0x00000001 becomes
    // the smallest half normally but zero when denormals count as zeros.
    for (uint32_t mxcsr : {mxcsr_default, mxcsr_default | mxcsr_daz}) {
        for (uint32_t v : values) {
            for (int rounding = 0; rounding < 4; ++rounding) {
                uint32_t exceptions = 0;
                const uint16_t half = isa_float_to_half(v, rounding, mxcsr & mxcsr_daz, &exceptions);
                const Converted native = native_float_to_half(v, rounding, mxcsr);
                ASSERT_EQ(half, native.value) << std::hex << v << " rounding " << rounding << " mxcsr " << mxcsr;
                ASSERT_EQ(exceptions, native.exceptions) << std::hex << v << " rounding " << rounding << " mxcsr " << mxcsr;
            }
        }
    }
}

// The F16C kinds on a vector file, against the instructions themselves on the same registers.
TEST(IsaEmulate, F16cSitesConvertWholeRegistersAndClearTheUpperHalf) {
    std::mt19937_64 random(11);
    alignas(32) uint8_t source[32];
    for (auto& b : source) b = static_cast<uint8_t>(random());
    alignas(32) uint8_t native_ph2ps[32], native_ph2ps_256[32], native_ps2ph[32], native_ps2ph_256[32];
    // The outputs are stored as whole 32-byte registers even where the result is shorter, so the
    // zeros the processor writes above the result are part of what is expected.
    __asm__("vmovdqu (%[s]), %%ymm1\n"
            "vcvtph2ps %%xmm1, %%xmm2\n vmovdqu %%ymm2, (%[o1])\n"
            "vcvtph2ps %%xmm1, %%ymm3\n vmovdqu %%ymm3, (%[o2])\n"
            "vcvtps2ph $2, %%xmm1, %%xmm4\n vmovdqu %%ymm4, (%[o3])\n"
            "vcvtps2ph $0, %%ymm1, %%xmm5\n vmovdqu %%ymm5, (%[o4])\n vzeroupper"
            :
            : [s] "r"(source), [o1] "r"(native_ph2ps), [o2] "r"(native_ph2ps_256), [o3] "r"(native_ps2ph),
              [o4] "r"(native_ps2ph_256)
            : "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory");
    // vcvtph2ps xmm2, xmm1 / ymm3, xmm1; vcvtps2ph xmm4, xmm1, 2 / xmm5, ymm1, 0
    const struct {
        uint8_t kind;
        // The 128-bit and 256-bit forms share one kind, and the site sets neither the width nor
        // the rounding in any other field, so the emulator has to take both from these bytes.
        std::vector<uint8_t> bytes;
        uint8_t destination, source;
        const uint8_t* expected;
    } cases[] = {
        {isa_kind_vcvtph2ps, {0xC4, 0xE2, 0x79, 0x13, 0xD1}, 2, 1, native_ph2ps},
        {isa_kind_vcvtph2ps, {0xC4, 0xE2, 0x7D, 0x13, 0xD9}, 3, 1, native_ph2ps_256},
        {isa_kind_vcvtps2ph, {0xC4, 0xE3, 0x79, 0x1D, 0xCC, 0x02}, 4, 1, native_ps2ph},
        {isa_kind_vcvtps2ph, {0xC4, 0xE3, 0x7D, 0x1D, 0xCD, 0x00}, 5, 1, native_ps2ph_256},
    };
    for (const auto& c : cases) {
        isa_vector_file vectors{};
        std::memcpy(vectors.ymm[1], source, 32);
        // The fill makes stale bytes visible: any part of the destination that is not overwritten
        // or cleared still reads 0x5A and fails the comparison.
        std::memset(vectors.ymm[c.destination], 0x5A, 32);
        vectors.mxcsr = 0x1F80;
        isa_site_record site{};
        site.kind = c.kind;
        site.length = static_cast<uint8_t>(c.bytes.size());
        std::memcpy(site.bytes, c.bytes.data(), c.bytes.size());
        site.destination = c.destination;
        site.source1 = c.source;
        site.base = site.index = isa_memory_operand;
        uint64_t frame[isa_record_words] = {};
        // The emulator keeps this pointer between calls, so it is set just before the site runs
        // and reset right after, since the vector file is local to the loop body.
        isa_emulate_use_vectors(&vectors);
        isa_emulate(&site, frame);
        isa_emulate_use_vectors(nullptr);
        EXPECT_EQ(0, std::memcmp(vectors.ymm[c.destination], c.expected, 32)) << "kind " << int(c.kind);
    }
}

} // namespace
