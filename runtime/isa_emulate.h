// The instruction emulator of rewritten sites: carries out one MOVBE, LZCNT, BMI1 or F16C
// instruction on a saved-register record, results and flags as the processor would produce them.
#pragma once

#include <cstddef>
#include <cstdint>

// One site of a rewrite table (64 bytes, the file's record layout).
struct isa_site_record {
    uint64_t offset;          // image offset of the instruction
    uint8_t length;           // 4..15
    uint8_t kind;             // 1..11
    uint8_t operand_size;     // 16, 32 or 64 bits
    uint8_t form;             // 0 jump, 1 relocate, 2 breakpoint, 3 not emulable
    uint8_t destination;      // register 0..15, or 255 for memory
    uint8_t source1;
    uint8_t source2;
    uint8_t reserved;         // 0..2
    uint8_t base;             // register of the memory operand, or 255
    uint8_t index;            // register, or 255
    uint8_t scale;            // 1, 2, 4, 8; 0 without an index
    uint8_t operand_flags;    // bit 0: the memory operand is image-relative
    uint32_t unused;
    int64_t displacement;     // image offset of the operand when image-relative
    uint8_t bytes[15];        // the instruction's expected bytes
    uint8_t next_length;      // the following instruction (relocate form)
    uint8_t next_bytes[16];
};
static_assert(sizeof(isa_site_record) == 64, "site records are 64 bytes");

inline constexpr uint8_t isa_memory_operand = 255;
inline constexpr uint8_t isa_operand_image_relative = 1;

enum : uint8_t {
    isa_kind_movbe_load = 1,
    isa_kind_movbe_store = 2,
    isa_kind_lzcnt = 3,
    isa_kind_tzcnt = 4,
    isa_kind_andn = 5,
    isa_kind_bextr = 6,
    isa_kind_blsi = 7,
    isa_kind_blsmsk = 8,
    isa_kind_blsr = 9,
    isa_kind_vcvtph2ps = 10,
    isa_kind_vcvtps2ph = 11,
};

// Words of the saved-register record: flags, then the 16 general registers in encoding order.
inline constexpr int isa_record_words = 17;

// The vector registers an F16C site reads and writes, when they are not the live ones: the fault
// handler's saved state, or a test's. Low 16 bytes are the xmm register.
struct isa_vector_file {
    uint8_t ymm[16][32];
    uint32_t mxcsr;
};

// Carries out `site` on `frame` (and guest memory for memory operands). F16C kinds use the calling
// thread's vector file when one is set (isa_emulate_use_vectors), else the live vector registers,
// which the emulator itself never touches otherwise: it is called straight from guest code.
extern "C" void isa_emulate(const isa_site_record* site, uint64_t* frame);

// The image base for image-relative operands.
void isa_emulate_set_image(uint64_t base);

// Sets (or, with null, clears) the calling thread's vector file for F16C kinds.
void isa_emulate_use_vectors(isa_vector_file* vectors);

// The flags each kind defines (CF 0x1, ZF 0x40, SF 0x80, OF 0x800); 0 for kinds that define none.
uint64_t isa_defined_flags(uint8_t kind);

// Half-precision conversions of the F16C kinds. `rounding` is the x86 rounding control: 0 nearest
// even, 1 down, 2 up, 3 toward zero; `denormals_are_zero` is MXCSR.DAZ. The MXCSR exception flags
// the conversion raises (invalid 0x1, denormal 0x2, overflow 0x8, underflow 0x10, precision 0x20)
// are added to `exceptions`.
uint32_t isa_half_to_float(uint16_t half, uint32_t* exceptions);
uint16_t isa_float_to_half(uint32_t single, int rounding, bool denormals_are_zero, uint32_t* exceptions);
