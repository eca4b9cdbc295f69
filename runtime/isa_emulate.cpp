// The emulator is called straight from rewritten guest code (a site's stub) with the guest's vector
// registers live, so this file is built with general registers only: it must neither clobber a
// vector register nor call anything that might. F16C sites reach the vector registers on purpose,
// through the thread's vector file or explicit moves.
#include "runtime/isa_emulate.h"

namespace {

// Carries out bit-manipulation, byte-swapping and half-float instructions in software. isa_emulate
// picks a handler by the site's kind; the handler reads operands from the saved frame, memory or
// vector registers, computes, and writes the destination back. In the frame, word 0 holds the
// flags and register n sits at word n + 1. Vector access goes to the thread's vector file when one
// is set and to the live registers otherwise. Integer kinds merge their flags into the frame,
// while conversions gather exceptions into MXCSR.
constexpr uint64_t flag_cf = 0x1, flag_zf = 0x40, flag_sf = 0x80, flag_of = 0x800;
// The first five are placed as in the MXCSR status field, so they can be ORed into the register
// unchanged. The last is a control bit that is read from it.
constexpr uint32_t mxcsr_invalid = 0x1, mxcsr_denormal = 0x2, mxcsr_overflow = 0x8, mxcsr_underflow = 0x10,
                   mxcsr_precision = 0x20, mxcsr_denormals_are_zero = 0x40;

// Shared by all threads, and needed before the first image-relative operand is resolved.
uint64_t image_base = 0;
// Per thread: null selects the processor's live registers.
thread_local isa_vector_file* thread_vectors = nullptr;

uint64_t all_ones(int size) {
    // A shift by 64 is undefined in C++, so the full width has its own case.
    return size == 64 ? ~0ull : (1ull << size) - 1;
}

// ---- operands ------------------------------------------------------------------------------------

uint64_t memory_address(const isa_site_record* site, const uint64_t* frame) {
    // An image-relative operand uses neither base nor index.
    if (site->operand_flags & isa_operand_image_relative) {
        return image_base + static_cast<uint64_t>(site->displacement);
    }
    uint64_t address = static_cast<uint64_t>(site->displacement);
    // In the base and index fields, isa_memory_operand means that no register takes part. Sums
    // wrap modulo 2^64 as unsigned arithmetic.
    if (site->base != isa_memory_operand) {
        address += frame[site->base + 1];
    }
    if (site->index != isa_memory_operand) {
        address += frame[site->index + 1] * site->scale;
    }
    return address;
}

// Accesses have exactly the operand's width, so a 16-bit operand at the end of a mapped page does
// not touch the next one. Any size other than 16 or 32 is treated as 64.
uint64_t load(uint64_t address, int size) {
    switch (size) {
    case 16: return *reinterpret_cast<const volatile uint16_t*>(address);
    case 32: return *reinterpret_cast<const volatile uint32_t*>(address);
    default: return *reinterpret_cast<const volatile uint64_t*>(address);
    }
}

void store(uint64_t address, int size, uint64_t value) {
    switch (size) {
    case 16: *reinterpret_cast<volatile uint16_t*>(address) = static_cast<uint16_t>(value); break;
    case 32: *reinterpret_cast<volatile uint32_t*>(address) = static_cast<uint32_t>(value); break;
    default: *reinterpret_cast<volatile uint64_t*>(address) = value; break;
    }
}

uint64_t read_operand(const isa_site_record* site, const uint64_t* frame, uint8_t field, int size) {
    if (field == isa_memory_operand) {
        return load(memory_address(site, frame), size);
    }
    // Register bits above the operand size are cleared, which the bit searches and zero tests in
    // compute rely on.
    return frame[field + 1] & all_ones(size);
}

void write_result(const isa_site_record* site, uint64_t* frame, int size, uint64_t value) {
    if (site->destination == isa_memory_operand) {
        store(memory_address(site, frame), size, value);
        return;
    }
    // Follows the x86-64 register rules: a 16-bit write keeps the upper 48 bits, a 32-bit write
    // clears the upper half. Writing 0xABCD over 0x1111222233334444 gives 0x111122223333ABCD at 16
    // bits and 0xABCD at 32 bits.
    uint64_t& reg = frame[site->destination + 1];
    switch (size) {
    case 16: reg = (reg & ~0xFFFFull) | (value & 0xFFFF); break;
    case 32: reg = value & 0xFFFF'FFFF; break;
    default: reg = value; break;
    }
}

// ---- the integer kinds ---------------------------------------------------------------------------

uint64_t byte_swap(uint64_t value, int size) {
    uint64_t result = 0;
    for (int i = 0; i < size / 8; ++i) {
        result = result << 8 | ((value >> (8 * i)) & 0xFF);
    }
    return result;
}

// Zero is not allowed here or in lowest_bit, because the builtins are undefined for it; compute
// handles a zero source first.
int highest_bit(uint64_t value) {
    return 63 - __builtin_clzll(value);
}

int lowest_bit(uint64_t value) {
    return __builtin_ctzll(value);
}

uint64_t sign_flag(uint64_t result, int size) {
    return (result >> (size - 1)) & 1 ? flag_sf : 0;
}

uint64_t zero_flag(uint64_t result) {
    return result == 0 ? flag_zf : 0;
}

// The result of an integer kind; `flags` receives the computed flag bits.
uint64_t compute(uint8_t kind, uint64_t src1, uint64_t src2, int size, uint64_t* flags) {
    const uint64_t mask = all_ones(size);
    uint64_t result = 0;
    *flags = 0;
    switch (kind) {
    case isa_kind_movbe_load:
    case isa_kind_movbe_store:
        return byte_swap(src1, size);
    case isa_kind_lzcnt:
        // A 16-bit source of 0x0010 has its highest bit at 4, giving 16 - 1 - 4 = 11. A zero
        // source returns the operand size and sets CF; ZF means a count of 0.
        result = src1 == 0 ? static_cast<uint64_t>(size) : static_cast<uint64_t>(size - 1 - highest_bit(src1));
        *flags = (src1 == 0 ? flag_cf : 0) | zero_flag(result);
        return result;
    case isa_kind_tzcnt:
        result = src1 == 0 ? static_cast<uint64_t>(size) : static_cast<uint64_t>(lowest_bit(src1));
        *flags = (src1 == 0 ? flag_cf : 0) | zero_flag(result);
        return result;
    case isa_kind_andn:
        // The first source is the one that is inverted, so swapping the operands changes the
        // result.
        result = src2 & ~src1 & mask;
        *flags = zero_flag(result) | sign_flag(result, size);
        return result;
    case isa_kind_bextr: {
        // The control operand packs the start in bits 0 to 7 and the length in bits 8 to 15.
        // Control 0x0804 on 0x12345 shifts to 0x1234 and keeps 0x34.
        const uint64_t start = src2 & 0xFF;
        uint64_t length = (src2 >> 8) & 0xFF;
        // A start beyond the operand gives 0. The test also keeps the shift below the operand size
        // and the later `size - start` from wrapping.
        if (start < static_cast<uint64_t>(size) && length != 0) {
            if (length > size - start) {
                length = size - start;
            }
            result = (src1 >> start) & (length >= 64 ? ~0ull : (1ull << length) - 1);
        }
        *flags = zero_flag(result);
        return result;
    }
    case isa_kind_blsi:
        // Subtracting from zero keeps the lowest set bit: 0b1100 gives 0b0100. CF is set here for
        // a nonzero source, the reverse of the next two kinds.
        result = src1 & (0 - src1) & mask;
        *flags = zero_flag(result) | sign_flag(result, size) | (src1 != 0 ? flag_cf : 0);
        return result;
    case isa_kind_blsmsk:
        // Yields ones up to and including the lowest set bit: 0b1100 ^ 0b1011 = 0b0111. A zero
        // source gives all ones, so the result is nonzero and ZF stays clear.
        result = (src1 ^ (src1 - 1)) & mask;
        *flags = sign_flag(result, size) | (src1 == 0 ? flag_cf : 0);
        return result;
    case isa_kind_blsr:
        // Clears the lowest set bit: 0b1100 & 0b1011 = 0b1000. A zero source stays zero and sets
        // both ZF and CF.
        result = src1 & (src1 - 1) & mask;
        *flags = zero_flag(result) | sign_flag(result, size) | (src1 == 0 ? flag_cf : 0);
        return result;
    default:
        return 0;
    }
}

// Sources are read in full before the result is written, so the destination may be one of the
// source registers.
void emulate_integer(const isa_site_record* site, uint64_t* frame) {
    const int size = site->operand_size;
    const uint64_t src1 = read_operand(site, frame, site->source1, size);
    const bool two_sources = site->kind == isa_kind_andn || site->kind == isa_kind_bextr;
    const uint64_t src2 = two_sources ? read_operand(site, frame, site->source2, size) : 0;
    uint64_t computed = 0;
    const uint64_t result = compute(site->kind, src1, src2, size, &computed);
    write_result(site, frame, size, result);
    const uint64_t defined = isa_defined_flags(site->kind);
    // Replaces just the defined bits and keeps the rest of the flags word. With flags 0x246,
    // computed 0x1 and defined 0x41, the XOR masked to 0x41 turns 0x246 into 0x207: CF set, ZF
    // cleared.
    frame[0] ^= (frame[0] ^ computed) & defined;
}

// ---- the F16C kinds --------------------------------------------------------------------------------

// The live vector registers, moved one at a time to and from memory.
#define ISA_YMM_CASES(op) op(0) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(8) op(9) op(10) op(11) op(12) op(13) op(14) op(15)

void live_read(int n, uint8_t* out) {
    // The register number is part of the instruction encoding, so each register needs its own
    // case. Numbers outside 0 to 15 match none.
    switch (n) {
#define ISA_READ(i) case i: __asm__ volatile("vmovdqu %%ymm" #i ", (%0)" : : "r"(out) : "memory"); break;
        ISA_YMM_CASES(ISA_READ)
#undef ISA_READ
    }
}

// A full write replaces all 256 bits; otherwise the low 128 bits are written and the rest cleared,
// as a VEX.128 destination is.
void live_write(int n, const uint8_t* in, bool full) {
    if (full) {
        switch (n) {
#define ISA_WRITE(i) case i: __asm__ volatile("vmovdqu (%0), %%ymm" #i : : "r"(in) : "memory"); break;
            ISA_YMM_CASES(ISA_WRITE)
#undef ISA_WRITE
        }
        return;
    }
    switch (n) {
#define ISA_WRITE(i) case i: __asm__ volatile("vmovdqu (%0), %%xmm" #i : : "r"(in) : "memory"); break;
        ISA_YMM_CASES(ISA_WRITE)
#undef ISA_WRITE
    }
}

uint32_t live_mxcsr() {
    uint32_t value = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void live_raise(uint32_t exceptions) {
    // Earlier exception bits and the control bits are kept, because the new ones are ORed into the
    // current value.
    uint32_t value = live_mxcsr() | exceptions;
    __asm__ volatile("ldmxcsr %0" : : "m"(value));
}

// `n` must be 0 to 15. The saved file and the live registers both deliver all 32 bytes, even if
// the caller needs fewer.
void vector_read(int n, uint8_t out[32]) {
    if (thread_vectors != nullptr) {
        for (int i = 0; i < 32; ++i) {
            out[i] = thread_vectors->ymm[n][i];
        }
        return;
    }
    live_read(n, out);
}

void vector_write(int n, const uint8_t in[32], bool full) {
    if (thread_vectors != nullptr) {
        for (int i = 0; i < 32; ++i) {
            // Clearing the upper 16 bytes gives the saved file the same result as a 128-bit write
            // to a live register.
            thread_vectors->ymm[n][i] = (full || i < 16) ? in[i] : 0;
        }
        return;
    }
    live_write(n, in, full);
}

uint32_t vector_mxcsr() {
    return thread_vectors != nullptr ? thread_vectors->mxcsr : live_mxcsr();
}

// The conversion's exception flags become sticky MXCSR bits, as the instruction leaves them.
void vector_raise(uint32_t exceptions) {
    if (exceptions == 0) {
        return;
    }
    if (thread_vectors != nullptr) {
        thread_vectors->mxcsr |= exceptions;
        return;
    }
    live_raise(exceptions);
}

// VEX.L of the instruction: 0 for 128-bit, 1 for 256-bit operation.
int vex_length(const isa_site_record* site) {
    // Skips segment and address-size prefixes up to the VEX lead byte. L is bit 2 of the last
    // payload byte: the third byte after C4's position count, the second for C5. In C4 E2 7D, 0x7D
    // has bit 2 set and selects 256 bits; 0x79 would select 128. Another byte ends the search with
    // 0.
    for (int i = 0; i + 2 < site->length; ++i) {
        const uint8_t b = site->bytes[i];
        if (b == 0xC4) {
            return (site->bytes[i + 2] >> 2) & 1;
        }
        if (b == 0xC5) {
            return (site->bytes[i + 1] >> 2) & 1;
        }
        const bool segment_or_address = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 ||
                                        b == 0x65 || b == 0x67;
        if (!segment_or_address) {
            break;
        }
    }
    return 0;
}

// Assembles the bytes in little-endian order, as put32 stores them, with no alignment requirement.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void emulate_half_to_float(const isa_site_record* site, uint64_t* frame) {
    const int lanes = vex_length(site) ? 8 : 4;
    uint8_t source[32] = {};
    if (site->source1 == isa_memory_operand) {
        const uint64_t address = memory_address(site, frame);
        // The memory operand is half as wide as the result: 8 bytes for four lanes, 16 for eight.
        // Reading more could fault on memory the instruction does not access.
        for (int i = 0; i < lanes * 2; ++i) {
            source[i] = *reinterpret_cast<const volatile uint8_t*>(address + i);
        }
    } else {
        vector_read(site->source1 & 15, source);
    }
    uint8_t result[32] = {};
    uint32_t exceptions = 0;
    for (int i = 0; i < lanes; ++i) {
        const uint16_t half = static_cast<uint16_t>(source[2 * i] | source[2 * i + 1] << 8);
        put32(result + 4 * i, isa_half_to_float(half, &exceptions));
    }
    // The complete source has been copied by now, so source and destination may be the same
    // register. Four lanes fill 16 bytes and clear the upper half.
    vector_write(site->destination & 15, result, lanes == 8);
    // Exceptions of all lanes are combined and raised once, after the result has been stored.
    vector_raise(exceptions);
}

void emulate_float_to_half(const isa_site_record* site, uint64_t* frame) {
    const int lanes = vex_length(site) ? 8 : 4;
    // The immediate operand is the instruction's last byte. If its bit 2 is set, rounding comes
    // from MXCSR bits 13 and 14; otherwise its low two bits give the mode.
    const uint8_t control = site->bytes[site->length - 1];
    const uint32_t mxcsr = vector_mxcsr();
    const int rounding = (control & 4) ? static_cast<int>((mxcsr >> 13) & 3) : (control & 3);
    const bool denormals_are_zero = mxcsr & mxcsr_denormals_are_zero;
    uint8_t source[32] = {};
    vector_read(site->source1 & 15, source);
    uint8_t result[32] = {};
    uint32_t exceptions = 0;
    for (int i = 0; i < lanes; ++i) {
        const uint16_t half = isa_float_to_half(get32(source + 4 * i), rounding, denormals_are_zero, &exceptions);
        result[2 * i] = static_cast<uint8_t>(half);
        result[2 * i + 1] = static_cast<uint8_t>(half >> 8);
    }
    if (site->destination == isa_memory_operand) {
        const uint64_t address = memory_address(site, frame);
        // Writes 8 or 16 bytes, exactly the width of the memory operand.
        for (int i = 0; i < lanes * 2; ++i) {
            *reinterpret_cast<volatile uint8_t*>(address + i) = result[i];
        }
    } else {
        // Even eight halves fill just 16 bytes, so the register form clears the upper half in both
        // lengths.
        vector_write(site->destination & 15, result, false);
    }
    vector_raise(exceptions);
}

} // namespace

uint32_t isa_half_to_float(uint16_t half, uint32_t* exceptions) {
    const uint32_t sign = uint32_t(half >> 15) << 31;
    const uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    if (exponent == 0x1F) {
        if (mantissa == 0) {
            return sign | 0x7F80'0000;
        }
        if ((mantissa & 0x200) == 0) {
            *exceptions |= mxcsr_invalid;  // a signalling NaN; it comes out quiet
        }
        // The payload moves to the top of the wider mantissa and the quiet bit is forced on:
        // 0x7D00 becomes 0x7FE00000.
        return sign | 0x7FC0'0000 | mantissa << 13;
    }
    if (exponent == 0) {
        if (mantissa == 0) {
            return sign;
        }
        // The loop ends because the mantissa is nonzero. Half 0x0001 is shifted ten times to
        // 0x400, leaving e = -24; the exponent field becomes 103 and the float 0x33800000.
        int e = -14;  // a denormal: normalise it, every half is exact as a float
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            --e;
        }
        return sign | uint32_t(e + 127) << 23 | (mantissa & 0x3FF) << 13;
    }
    // The exponent bias changes from 15 to 127, a difference of 112. Half 0x3C00 has exponent 15,
    // giving 127 and the float 0x3F800000.
    return sign | (exponent + 112) << 23 | mantissa << 13;
}

namespace {

// Whether dropping `shift` low bits of `value` rounds the rest up, by the x86 rounding control.
bool rounds_up(uint32_t value, int shift, int rounding, bool negative) {
    // Works on magnitudes, so the directed modes need the sign. `shift` must be 1 to 31. In
    // nearest mode a tie goes to the even neighbour: with shift 13, 0x3000 keeps 1 and rounds up,
    // while 0x1000 keeps 0 and stays.
    const uint32_t kept = value >> shift;
    const uint32_t remainder = value & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    switch (rounding) {
    case 0: return remainder > halfway || (remainder == halfway && (kept & 1));
    case 1: return remainder != 0 && negative;
    case 2: return remainder != 0 && !negative;
    default: return false;
    }
}

} // namespace

uint16_t isa_float_to_half(uint32_t single, int rounding, bool denormals_are_zero, uint32_t* exceptions) {
    const bool negative = single >> 31;
    const uint16_t sign = negative ? 0x8000 : 0;
    const uint32_t exponent = (single >> 23) & 0xFF;
    const uint32_t mantissa = single & 0x7F'FFFF;
    if (exponent == 0xFF) {
        if (mantissa != 0 && (mantissa & 0x40'0000) == 0) {
            *exceptions |= mxcsr_invalid;
        }
        // A NaN keeps its top ten mantissa bits and gets the quiet bit; an infinity keeps its
        // sign.
        return mantissa == 0 ? sign | 0x7C00 : sign | 0x7E00 | static_cast<uint16_t>(mantissa >> 13);
    }
    // A denormal input under denormals-are-zero becomes a signed zero here, before an exception
    // can be recorded.
    if (exponent == 0 && (mantissa == 0 || denormals_are_zero)) {
        return sign;
    }
    if (exponent == 0) {
        *exceptions |= mxcsr_denormal;
    }
    // Normal inputs have an implicit leading one. Denormals lack it and share the fixed exponent
    // -126.
    const uint32_t significand = exponent != 0 ? 0x80'0000 | mantissa : mantissa;  // 24 bits
    const int e = exponent != 0 ? static_cast<int>(exponent) - 127 : -126;
    if (e > 15) {
        // Beyond the largest finite half: infinity unless the rounding points back toward zero.
        *exceptions |= mxcsr_overflow | mxcsr_precision;
        // 65536.0 has e = 16 and becomes 0x7C00 in nearest mode, but 0x7BFF when truncating.
        const bool to_infinity = rounding == 0 || (rounding == 2 && !negative) || (rounding == 1 && negative);
        return sign | (to_infinity ? 0x7C00 : 0x7BFF);
    }
    // Normal halves keep 11 significant bits; denormals count units of 2^-24.
    const int shift = e >= -14 ? 13 : -e - 1;
    uint32_t quotient = 0;
    bool round_up = false, inexact = true;
    // For results below the normal range the shift grows as e falls: 14 at e = -15, 24 at e = -25.
    // From 25 on, the 24-bit significand is less than half a unit, and the separate branch also
    // avoids undefined shifts of 32 or more.
    if (shift >= 25) {
        round_up = (rounding == 2 && !negative) || (rounding == 1 && negative);  // nonzero, below half a unit
    } else {
        quotient = significand >> shift;
        inexact = (significand & ((1u << shift) - 1)) != 0;
        round_up = rounds_up(significand, shift, rounding, negative);
    }
    // For single 0x3FFFFFFF the quotient 0x7FF rounds to 0x800. Normal quotients include the
    // leading one, hence e + 14 below: 0x3800 + 0x800 = 0x4000, which is 2.0.
    quotient += round_up ? 1 : 0;
    // Exponent and significand add up, so a carry out of the significand raises the exponent.
    const uint32_t magnitude = e >= -14 ? (static_cast<uint32_t>(e + 14) << 10) + quotient : quotient;
    if (inexact) {
        *exceptions |= mxcsr_precision;
        // Tiny after rounding to 11 bits with an unbounded exponent: below the smallest normal half.
        const bool tiny = e < -15 || (e == -15 && ((significand >> 13) + rounds_up(significand, 13, rounding, negative)) < 0x800);
        // Tininess is judged apart from the stored result. Single 0x387FE000 fits 11 bits at e =
        // -15, so it is tiny and sets underflow, although its denormal quotient 0x3FF rounds up to
        // 0x400, the smallest normal half.
        if (tiny) {
            *exceptions |= mxcsr_underflow;
        }
        // Rounding can still reach infinity at e = 15: 65520.0 in nearest mode gives 0x7400 +
        // 0x800 = 0x7C00.
        if (magnitude >= 0x7C00) {
            *exceptions |= mxcsr_overflow;
        }
    }
    return sign | static_cast<uint16_t>(magnitude);
}

void isa_emulate_set_image(uint64_t base) {
    image_base = base;
}

// Applies to the calling thread. The pointer is kept, so the file must outlive its use; passing
// null returns to the live registers.
void isa_emulate_use_vectors(isa_vector_file* vectors) {
    thread_vectors = vectors;
}

// A bit listed here but left at 0 by compute is cleared in the frame, as happens to OF. Bits not
// listed keep the guest's value, such as SF for bextr; the byte-swapping moves change no flags.
uint64_t isa_defined_flags(uint8_t kind) {
    switch (kind) {
    case isa_kind_lzcnt:
    case isa_kind_tzcnt: return flag_cf | flag_zf;
    case isa_kind_andn:
    case isa_kind_blsi:
    case isa_kind_blsmsk:
    case isa_kind_blsr: return flag_cf | flag_zf | flag_sf | flag_of;
    case isa_kind_bextr: return flag_cf | flag_zf | flag_of;
    default: return 0;
    }
}

extern "C" void isa_emulate(const isa_site_record* site, uint64_t* frame) {
    switch (site->kind) {
    case isa_kind_vcvtph2ps: emulate_half_to_float(site, frame); break;
    case isa_kind_vcvtps2ph: emulate_float_to_half(site, frame); break;
    default:
        // The range test relies on the integer kinds being numbered contiguously from
        // isa_kind_movbe_load to isa_kind_blsr. A kind outside the handled ones leaves the frame
        // unchanged.
        if (site->kind >= isa_kind_movbe_load && site->kind <= isa_kind_blsr) {
            emulate_integer(site, frame);
        }
        break;
    }
}
