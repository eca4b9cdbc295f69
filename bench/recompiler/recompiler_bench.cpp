// How long the recompiler takes from GCN words to SPIR-V words, against glslang compiling the
// equivalent GLSL to SPIR-V in the same process: one case per shader of the corpus (compute, vertex
// and pixel shaders) and one over all of them, each printing the ratio (the goal is at most 0.5).
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/gcn_encoder.h"

namespace {

using namespace orvex::test::gcn;
using Clock = std::chrono::steady_clock;

// One shader of the corpus with what its stage needs at compile time: the user data (where a
// vertex shader finds its fetch sub-shader and V# table), and the memory those point at.
struct CorpusShader {
    const char* name;
    std::vector<u32> code;
    std::string glsl;
    Shader::HwStage stage = Shader::HwStage::Cs;
    // For vertex shaders this holds raw addresses of the two vectors below. Moving a CorpusShader
    // keeps them valid, since a moved vector keeps its storage; a copy would still point into the
    // original, and resizing either vector would leave them dangling.
    std::array<u32, Shader::NumUserDataRegs> user_data{};
    std::vector<u32> fetch; // the vertex fetch sub-shader
    std::vector<u32> table; // the V# table it loads from
    // How many parameters a pixel shader interpolates; the other stages leave it at 0.
    u32 fragment_inputs = 0;
};

// A raw V# over 32-bit floats at `base`: stride 0, selects xyzw.
std::array<u32, 4> RawBuffer(u64 base, u32 bytes) {
    // The address is split into its low 32 bits and the next 16; the stride bits above those stay
    // 0. With stride 0 the third word counts bytes, not records. The base 0x10'0010'0000 gives
    // 0x00100000 and 0x10, and the last word comes to 0x27FAC.
    return {static_cast<u32>(base), static_cast<u32>(base >> 32) & 0xFFFF, bytes,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 4 << 15};
}

// A vertex buffer's V#: four 32-bit floats a vertex.
std::array<u32, 4> VertexBuffer(u64 base) {
    // The stride of 16 sits above the address bits in the second word, so here the third word
    // counts vertices: 1024 * 16 = 16 KiB. The last word differs from RawBuffer's only in its data
    // format, four components in place of one.
    return {static_cast<u32>(base), (static_cast<u32>(base >> 32) & 0xFFFF) | 16 << 16, 1024,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 14 << 15};
}

// Word i lands in user data register reg + i. There is no bounds check: reg plus the number of
// words must stay within NumUserDataRegs. The highest use here fills registers 12 to 15.
void PlaceWords(std::array<u32, Shader::NumUserDataRegs>& user_data, u32 reg,
                std::span<const u32> words) {
    std::copy(words.begin(), words.end(), user_data.begin() + reg);
}

// Branch offsets in words from the instruction after the branch.
u32 BranchTo(const Encoder& e, u32 target_bytes) {
    // Must be called while the encoder stands where the branch will go, because e.Bytes() is taken
    // as the branch's own offset. The arithmetic is signed, as backward targets are negative: from
    // 0x28 to 0x10 it is (16 - 40 - 4) / 4 = -7, masked to 0xFFF9.
    return static_cast<u32>((static_cast<int>(target_bytes) - static_cast<int>(e.Bytes()) - 4) / 4) &
           0xFFFF;
}

// out[id] = a chain of multiply-adds over the local id.
CorpusShader AluShader() {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7)).Vop1(Opcode::V_CVT_F32_U32, V(1), V(0));
    std::string body = "    float x = float(gl_LocalInvocationID.x);\n";
    // Each round emits two instructions and the one GLSL line that equals them, so both compilers
    // get the same amount of work. A round maps x to x + 2 (3 becomes 2.5, then 5), so id 3 ends
    // at 3 + 128 = 131 and the values stay small.
    for (u32 i = 0; i < 64; ++i) {
        e.Vop3(Opcode::V_MAD_F32, V(1), V(1), Float(0.5f), Float(1.0f));
        e.Vop2(Opcode::V_MUL_F32, V(1), Float(2.0f), V(1));
        body += "    x = (x * 0.5 + 1.0) * 2.0;\n";
    }
    // The store takes a byte address, so the id is shifted left by 2 (id 3 goes to byte 12), where
    // the GLSL indexes floats. The shift amount is the first operand in the REV form.
    e.Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    // Only the name, code and GLSL are given; the stage keeps its default, compute.
    return {"alu", e.Words(),
            "#version 450\nlayout(local_size_x = 64) in;\n"
            "layout(std430, binding = 0) buffer Out { float v[]; } o;\nvoid main() {\n" +
                body + "    o.v[gl_LocalInvocationID.x] = x;\n}\n"};
}

// out[id] = the sum of eight words loaded from the same buffer.
CorpusShader MemoryShader() {
    // Each lane owns eight words: id << 5 is its byte address, the same place as word id * 8 in
    // the GLSL. Lane 3 starts at byte 96, word 24.
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(5), V(0))
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0));
    std::string body = "    uint base = gl_LocalInvocationID.x * 8u;\n    uint s = 0u;\n";
    for (u32 i = 0; i < 8; ++i) {
        e.Mubuf(Opcode::BUFFER_LOAD_DWORD,
                {.vaddr = 2, .vdata = 3, .srsrc = 0, .offset = i * 4, .offen = true});
        // A load finishes independently of the arithmetic after it, so the wait must come before
        // the add reads v3. It also lets the next round reuse v3 as its destination.
        e.Sopp(Opcode::S_WAITCNT).Vop2(Opcode::V_ADD_I32, V(1), V(1), V(3));
        body += "    s += b.v[base + " + std::to_string(i) + "u];\n";
    }
    // v2 still holds the lane's base address, so the sum replaces the first of the eight words
    // just read, as b.v[base] does in the GLSL.
    e.Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    return {"memory", e.Words(),
            "#version 450\nlayout(local_size_x = 64) in;\n"
            "layout(std430, binding = 0) buffer B { uint v[]; } b;\nvoid main() {\n" + body +
                "    b.v[base] = s;\n}\n"};
}

// A counted loop around a lane-dependent if, then the store.
CorpusShader BranchShader() {
    Encoder e;
    // The offsets matter because the branch distance is written out by hand: an instruction added
    // inside the loop changes 0xFFF9. The first move takes 8 bytes, as its literal fills a second
    // word. The if has no branch; AND_SAVEEXEC masks off lanes that fail the test and the OR
    // brings them back. Lane 3 adds 3 for counts 4 to 16, 13 times, and stores 39; lanes 16 and up
    // store 0.
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))                // 0x0
        .Sop1(Opcode::S_MOV_B32, S(20), Int(0))             // 0x8
        .Vop1(Opcode::V_MOV_B32, V(1), Int(0))              // 0xc
        .Sop2(Opcode::S_ADD_U32, S(20), S(20), Int(1))      // 0x10 loop
        .Vopc(Opcode::V_CMP_GT_U32, S(20), V(0))            // 0x14
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)     // 0x18
        .Vop2(Opcode::V_ADD_I32, V(1), Int(3), V(1))        // 0x1c
        .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))      // 0x20
        .Sopc(Opcode::S_CMP_LT_U32, S(20), Int(16))         // 0x24
        .Sopp(Opcode::S_CBRANCH_SCC1, 0xFFF9)               // 0x28: back to 0x10
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    // A do-while that counts before it tests, like the machine code, so the body sees 1 to 16 and
    // not 0 to 15.
    return {"branch", e.Words(),
            "#version 450\nlayout(local_size_x = 64) in;\n"
            "layout(std430, binding = 0) buffer Out { uint v[]; } o;\nvoid main() {\n"
            "    uint x = 0u;\n    uint i = 0u;\n"
            "    do {\n        i++;\n        if (i > gl_LocalInvocationID.x) { x += 3u; }\n"
            "    } while (i < 16u);\n"
            "    o.v[gl_LocalInvocationID.x] = x;\n}\n"};
}

// The vertex shader calls its fetch sub-shader first, as the console's do: the sub-shader's
// address is in s[2:3], its V# table in s[4:5]; each attribute is four floats.
void AddFetch(CorpusShader& shader, Encoder& e, u32 attributes) {
    // Builds the sub-shader and its table, stores their addresses in the user data and emits the
    // call into e. It has to run before the caller emits code that reads the attributes. Attribute
    // a arrives in v[4+4a : 7+4a], so a second one is in v[8:11].
    Encoder fetch;
    for (u32 a = 0; a < attributes; ++a) {
        // All V#s are loaded first, so one wait serves them all. V# a is 4 * a words into the
        // table and goes to s[20+4a : 23+4a].
        fetch.Smrd(Opcode::S_LOAD_DWORDX4, 20 + 4 * a, 4, 4 * a);
    }
    fetch.Sopp(Opcode::S_WAITCNT);
    for (u32 a = 0; a < attributes; ++a) {
        fetch.Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW,
                    {.vaddr = 0, .vdata = 4 + 4 * a, .srsrc = 20 + 4 * a, .idxen = true});
    }
    // The wait comes before the return, so the caller can use the attributes at once. S_SETPC
    // jumps back to the address the caller's S_SWAPPC left in s[0:1], which the sub-shader
    // therefore must not overwrite.
    fetch.Sopp(Opcode::S_WAITCNT).Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    shader.fetch = fetch.Words();
    shader.table.resize(4 * attributes);
    for (u32 a = 0; a < attributes; ++a) {
        // The buffers lie 0x10000 bytes apart and each spans 0x4000, so they do not overlap.
        const auto sharp = VertexBuffer(0x10'0000'0000 + a * 0x10000);
        std::copy(sharp.begin(), sharp.end(), shader.table.begin() + 4 * a);
    }
    // Taken only now that both vectors have their final size; growing either one later could move
    // its storage and leave the user data pointing at freed memory.
    const u64 fetch_address = reinterpret_cast<u64>(shader.fetch.data());
    const u64 table_address = reinterpret_cast<u64>(shader.table.data());
    const std::array<u32, 4> pointers{static_cast<u32>(fetch_address),
                                      static_cast<u32>(fetch_address >> 32),
                                      static_cast<u32>(table_address),
                                      static_cast<u32>(table_address >> 32)};
    PlaceWords(shader.user_data, 2, pointers);
    e.Sop1(Opcode::S_SWAPPC_B64, S(0), S(2));
}

// Position through a matrix and colour through a tint, both from a constant buffer (V# in
// s[12:15]); exports the position and one parameter.
CorpusShader VertexTransformShader() {
    CorpusShader shader{.name = "vs_transform", .stage = Shader::HwStage::Vs};
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    AddFetch(shader, e, 2); // position v[4:7], colour v[8:11]
    // 80 bytes are the mat4 (64) and the tint (16) of the GLSL's uniform block. Registers 12 to 15
    // are clear of the pointers AddFetch placed in 2 to 5.
    PlaceWords(shader.user_data, 12, RawBuffer(0x10'0010'0000, 80));
    // The matrix goes to s[16:31] and the tint, 16 words in, to s[32:35]. This overwrites
    // s[20:27], where the fetch sub-shader kept its V#s, so these loads must stay after the call.
    e.Smrd(Opcode::S_BUFFER_LOAD_DWORDX16, 16, 12, 0)
        .Smrd(Opcode::S_BUFFER_LOAD_DWORDX4, 32, 12, 16)
        .Sopp(Opcode::S_WAITCNT);
    // Column-major: row r of the product sums column c's row r times component c.
    for (u32 r = 0; r < 4; ++r) {
        // The first column uses a plain multiply because MAC adds to what the destination already
        // holds, and v[12:15] start with no defined value. For row 1 the sum is s17*v4 + s21*v5 +
        // s25*v6 + s29*v7.
        e.Vop2(Opcode::V_MUL_F32, V(12 + r), S(16 + r), V(4));
        for (u32 c = 1; c < 4; ++c) {
            e.Vop2(Opcode::V_MAC_F32, V(12 + r), S(16 + 4 * c + r), V(4 + c));
        }
        e.Vop2(Opcode::V_MUL_F32, V(16 + r), S(32 + r), V(8 + r));
    }
    // The first export is the tinted colour as parameter 0, the second the position. The done flag
    // belongs on the last position export.
    e.Exp({.target = 32, .vsrc = {16, 17, 18, 19}})
        .Exp({.target = 12, .vsrc = {12, 13, 14, 15}, .done = true})
        .Sopp(Opcode::S_ENDPGM);
    shader.code = e.Words();
    shader.glsl = "#version 450\n"
                  "layout(location = 0) in vec4 position;\n"
                  "layout(location = 1) in vec4 colour;\n"
                  "layout(std140, binding = 0) uniform Constants { mat4 m; vec4 tint; } k;\n"
                  "layout(location = 0) out vec4 tinted;\n"
                  "void main() {\n"
                  "    gl_Position = k.m * position;\n"
                  "    tinted = colour * k.tint;\n"
                  "}\n";
    return shader;
}

// A long chain of arithmetic over the fetched position.
CorpusShader VertexAluShader() {
    CorpusShader shader{.name = "vs_alu", .stage = Shader::HwStage::Vs};
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    AddFetch(shader, e, 1); // v[4:7]
    std::string body;
    for (u32 i = 0; i < 24; ++i) {
        // Each step reads the result of the one before, so no step can be dropped or reordered.
        // From p = (2, 3, 4, 1) one round gives x = 2, y = 2 * 3 = 6, z = max(6, 4) = 6 and w = 6
        // + 1 = 7.
        e.Vop3(Opcode::V_MAD_F32, V(4), V(4), Float(0.5f), Float(1.0f))
            .Vop2(Opcode::V_MUL_F32, V(5), V(4), V(5))
            .Vop2(Opcode::V_MAX_F32, V(6), V(5), V(6))
            .Vop2(Opcode::V_ADD_F32, V(7), V(6), V(7));
        body += "    p.x = p.x * 0.5 + 1.0;\n    p.y = p.x * p.y;\n"
                "    p.z = max(p.y, p.z);\n    p.w = p.z + p.w;\n";
    }
    // The same four registers leave twice, once as the parameter and once as the position, just as
    // the GLSL assigns p to both outputs.
    e.Exp({.target = 32, .vsrc = {4, 5, 6, 7}})
        .Exp({.target = 12, .vsrc = {4, 5, 6, 7}, .done = true})
        .Sopp(Opcode::S_ENDPGM);
    shader.code = e.Words();
    shader.glsl = "#version 450\n"
                  "layout(location = 0) in vec4 position;\n"
                  "layout(location = 0) out vec4 varied;\n"
                  "void main() {\n"
                  "    vec4 p = position;\n" +
                  body + "    gl_Position = p;\n    varied = p;\n}\n";
    return shader;
}

// Interpolates parameter `attribute` into v[first:first+3] from the centre barycentrics in v0, v1.
void Interpolate(Encoder& e, u32 first, u32 attribute) {
    // P1 writes a partial result that P2 reads back from the same register and completes, so the
    // pair must stay in this order. `first` has to be 2 or more, or the first component would
    // overwrite a barycentric the others still need.
    for (u32 c = 0; c < 4; ++c) {
        e.Vintrp(Opcode::V_INTERP_P1_F32, first + c, 0, attribute, c)
            .Vintrp(Opcode::V_INTERP_P2_F32, first + c, 1, attribute, c);
    }
}

// Shared by the pixel shaders; those with one input leave b unread. Users wrap it in std::string
// because two character pointers cannot be joined with +.
constexpr const char* FragmentHeader = "#version 450\n"
                                       "layout(location = 0) in vec4 a;\n"
                                       "layout(location = 1) in vec4 b;\n"
                                       "layout(location = 0) out vec4 colour;\n";

// Two interpolated parameters combined and exported to the first colour target.
CorpusShader PixelInterpolationShader() {
    CorpusShader shader{.name = "ps_interpolation", .stage = Shader::HwStage::Fs,
                        .fragment_inputs = 2};
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    Interpolate(e, 2, 0);
    Interpolate(e, 6, 1);
    for (u32 c = 0; c < 4; ++c) {
        // The product replaces a's register, and the MAD then scales and shifts it, as in a * b *
        // 0.5 + 0.5. Inputs of 0.5 and 0.5 give 0.25, then 0.625.
        e.Vop2(Opcode::V_MUL_F32, V(2 + c), V(2 + c), V(6 + c))
            .Vop3(Opcode::V_MAD_F32, V(2 + c), V(2 + c), Float(0.5f), Float(0.5f));
    }
    // The last export of a pixel shader has to carry done and vm; vm marks the lanes still live in
    // EXEC as the valid pixels.
    e.Exp({.target = 0, .vsrc = {2, 3, 4, 5}, .done = true, .vm = true}).Sopp(Opcode::S_ENDPGM);
    shader.code = e.Words();
    shader.glsl = std::string{FragmentHeader} + "void main() {\n    colour = a * b * 0.5 + 0.5;\n}\n";
    return shader;
}

// A uniform counted loop around a per-pixel if, then an if its lanes may skip altogether.
CorpusShader PixelBranchShader() {
    CorpusShader shader{.name = "ps_branch", .stage = Shader::HwStage::Fs, .fragment_inputs = 1};
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    Interpolate(e, 2, 0); // a in v[2:5]
    // 16.0 is not among the hardware's inline constants, so it needs a literal word, which this
    // encoding accepts only as the first source.
    e.Vop2(Opcode::V_MUL_F32, V(8), Lit(0x41800000), V(2)) // 16.0 * a.x
        .Sop1(Opcode::S_MOV_B32, S(20), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(6), Int(0));
    // Taken before the add is emitted, so that the branch returns to the increment and not to the
    // set-up of the counter, which would never let the loop end.
    const u32 loop = e.Bytes();
    // The count runs from 1 to 16 and is compared as a float with the limit in v8. With a.x = 0.25
    // the limit is 4, so counts 1, 2 and 3 pass and the sum is 3 * a.y. All lanes run every round;
    // only the add is masked.
    e.Sop2(Opcode::S_ADD_U32, S(20), S(20), Int(1))
        .Vop1(Opcode::V_CVT_F32_U32, V(7), S(20))
        .Vopc(Opcode::V_CMP_LT_F32, V(7), V(8))
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
        .Vop2(Opcode::V_ADD_F32, V(6), V(6), V(3))
        .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))
        .Sopc(Opcode::S_CMP_LT_U32, S(20), Int(16));
    e.Sopp(Opcode::S_CBRANCH_SCC1, BranchTo(e, loop));
    e.Vopc(Opcode::V_CMP_LT_F32, Float(0.5f), V(4))
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(24), VccLo);
    // Encoded on its own so that its length is known before the forward branch over it is written.
    // Branch offsets count from the next instruction, so the length in words, here 2, is the
    // offset itself.
    Encoder skipped;
    skipped.Vop2(Opcode::V_MUL_F32, V(6), Float(2.0f), V(6))
        .Vop2(Opcode::V_ADD_F32, V(5), Float(1.0f), V(5));
    e.Sopp(Opcode::S_CBRANCH_EXECZ, skipped.Bytes() / 4);
    for (const u32 word : skipped.Words()) {
        e.Word(word);
    }
    // The branch lands here, so EXEC is restored whether or not the body ran. Skipping this line
    // too would leave no lanes alive for the export. v7 held the loop's float counter and is free
    // to become the alpha of 1.0.
    e.Sop1(Opcode::S_MOV_B64, ExecLo, S(24))
        .Vop1(Opcode::V_MOV_B32, V(7), Float(1.0f))
        .Exp({.target = 0, .vsrc = {6, 4, 5, 7}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    shader.code = e.Words();
    shader.glsl = std::string{FragmentHeader} +
                  "void main() {\n"
                  "    float limit = 16.0 * a.x;\n"
                  "    float sum = 0.0;\n"
                  "    float w = a.w;\n"
                  "    uint i = 0u;\n"
                  "    do {\n"
                  "        i++;\n"
                  "        if (float(i) < limit) { sum += a.y; }\n"
                  "    } while (i < 16u);\n"
                  "    if (a.z > 0.5) { sum *= 2.0; w += 1.0; }\n"
                  "    colour = vec4(sum, a.z, w, 1.0);\n"
                  "}\n";
    return shader;
}

// Three vec4 loads from a buffer (V# in s[0:3]) at an index taken from the interpolated input,
// weighted by constants (V# in s[4:7]).
CorpusShader PixelMemoryShader() {
    CorpusShader shader{.name = "ps_memory", .stage = Shader::HwStage::Fs, .fragment_inputs = 1};
    // 4096 bytes are 256 texels of four floats; the 32 bytes below are the two vec4 weights.
    PlaceWords(shader.user_data, 0, RawBuffer(0x10'0020'0000, 4096));
    PlaceWords(shader.user_data, 4, RawBuffer(0x10'0030'0000, 32));
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    Interpolate(e, 2, 0);
    // The index becomes a byte offset by a shift of 4, one texel being 16 bytes: a.x = 2.9
    // truncates to 2 and gives 32. The eight words loaded are k0 in s[8:11] and k1 in s[12:15].
    e.Smrd(Opcode::S_BUFFER_LOAD_DWORDX8, 8, 4, 0)
        .Vop1(Opcode::V_CVT_U32_F32, V(6), V(2))
        .Vop2(Opcode::V_LSHLREV_B32, V(6), Int(4), V(6));
    // Texels i, i + 1 and i + 2 go to v[8:11], v[12:15] and v[16:19]. The single wait after the
    // loop covers these loads and the scalar load of the weights.
    for (u32 i = 0; i < 3; ++i) {
        e.Mubuf(Opcode::BUFFER_LOAD_DWORDX4,
                {.vaddr = 6, .vdata = 8 + 4 * i, .srsrc = 0, .offset = 16 * i, .offen = true});
    }
    e.Sopp(Opcode::S_WAITCNT);
    for (u32 c = 0; c < 4; ++c) {
        // The third texel doubles as the accumulator, which saves clearing one. It therefore
        // enters the sum unweighted, and the GLSL starts with t.v[i + 2u] for the same reason.
        e.Vop2(Opcode::V_MAC_F32, V(16 + c), S(8 + c), V(8 + c))
            .Vop2(Opcode::V_MAC_F32, V(16 + c), S(12 + c), V(12 + c));
    }
    e.Exp({.target = 0, .vsrc = {16, 17, 18, 19}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    shader.code = e.Words();
    shader.glsl = std::string{FragmentHeader} +
                  "layout(std430, binding = 0) readonly buffer Texels { vec4 v[]; } t;\n"
                  "layout(std140, binding = 1) uniform Weights { vec4 k0; vec4 k1; } w;\n"
                  "void main() {\n"
                  "    uint i = uint(a.x);\n"
                  "    colour = t.v[i + 2u] + t.v[i] * w.k0 + t.v[i + 1u] * w.k1;\n"
                  "}\n";
    return shader;
}

const std::vector<CorpusShader>& Corpus() {
    // Built once on first use, so encoding stays out of later runs, and then never changed, so
    // pointers into it remain valid. The builders' results are moved in, and a growing vector
    // moves its elements too; that keeps the addresses inside the vertex shaders' user data good.
    static const std::vector<CorpusShader> corpus = [] {
        std::vector<CorpusShader> shaders;
        shaders.push_back(AluShader());
        shaders.push_back(MemoryShader());
        shaders.push_back(BranchShader());
        shaders.push_back(VertexTransformShader());
        shaders.push_back(VertexAluShader());
        shaders.push_back(PixelInterpolationShader());
        shaders.push_back(PixelBranchShader());
        shaders.push_back(PixelMemoryShader());
        return shaders;
    }();
    return corpus;
}

// The stage's state as the pipeline cache would record it for these shaders.
Shader::RuntimeInfo StageRuntime(const CorpusShader& shader) {
    using Shader::HwStage;
    Shader::RuntimeInfo runtime;
    // Covers the highest user data register the corpus fills, s15.
    runtime.num_user_data = 16;
    // The count must exceed the highest vector register a shader of the stage touches: v3 for
    // compute, v19 for the vertex and pixel shaders.
    runtime.num_allocated_vgprs = shader.stage == HwStage::Cs ? 8 : 24;
    switch (shader.stage) {
    case HwStage::Vs:
        runtime.hw_stage = HwStage::Vs;
        runtime.sw_stage = Shader::SwStage::Vertex;
        // The one input is the vertex index in v0, which the fetch sub-shader uses to index its
        // buffers.
        runtime.num_input_vgprs = 1;
        break;
    case HwStage::Fs: {
        runtime.hw_stage = HwStage::Fs;
        runtime.sw_stage = Shader::SwStage::Fragment;
        auto& fs = runtime.hw_info.fs;
        // With only this input enabled, the two centre barycentrics arrive in v0 and v1, where
        // Interpolate expects them.
        constexpr u32 PerspectiveCentre = 1u << 1;
        fs.input_address = PerspectiveCentre;
        fs.input_enable = PerspectiveCentre;
        fs.num_inputs = shader.fragment_inputs;
        for (u32 i = 0; i < shader.fragment_inputs; ++i) {
            fs.inputs[i] = Shader::PsInput{.param_index = static_cast<u8>(i)};
        }
        // The shaders export four full 32-bit floats, so the colour target is described the same
        // way, with no packing or swizzle.
        constexpr u32 ExportAbgr32 = 9;
        fs.color_buffers[0] = {Shader::ColorBufferInfo::PackFormat(
                                   AmdGpu::DataFormat::Format32_32_32_32,
                                   AmdGpu::NumberFormat::Float,
                                   AmdGpu::NumberConversion::NoConversion, ExportAbgr32),
                               AmdGpu::CompMapping::Identity()};
        break;
    }
    default:
        runtime.hw_stage = HwStage::Cs;
        runtime.sw_stage = Shader::SwStage::Compute;
        // Has to agree with local_size_x = 64 in the compute shaders' GLSL.
        runtime.hw_info.cs.workgroup_size = {64, 1, 1};
        break;
    }
    return runtime;
}

// Runtime state, profile, info and bindings are made afresh on each call, so no run inherits
// numbering or findings from the last. Only the pools are shared, and those belong to the caller.
std::vector<u32> ThroughRecompiler(const CorpusShader& shader, Shader::Pools& pools) {
    Shader::RuntimeInfo runtime = StageRuntime(shader);
    Shader::Profile profile;
    profile.subgroup_size = 64;
    profile.support_int64 = 1;
    profile.support_float64 = 1;
    Shader::Info info{runtime.hw_stage, runtime.sw_stage, 0};
    // Must be set before TranslateProgram, since it is the only way the fetch and table addresses
    // and the constant buffers' V#s reach the recompiler.
    info.user_data = shader.user_data;
    const Shader::IR::Program program =
        Shader::TranslateProgram(shader.code, pools, info, runtime, profile);
    Shader::Backend::Bindings bindings{};
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
}

EShLanguage GlslStage(Shader::HwStage stage) {
    switch (stage) {
    case Shader::HwStage::Vs:
        return EShLangVertex;
    case Shader::HwStage::Fs:
        return EShLangFragment;
    default:
        return EShLangCompute;
    }
}

// Returns the SPIR-V words, or an empty vector if parsing or linking fails, which is what Compare
// tests for.
std::vector<u32> ThroughGlslang(const CorpusShader& shader) {
    const EShLanguage stage = GlslStage(shader.stage);
    glslang::TShader unit{stage};
    // glslang keeps the pointer to this array and does not copy the text, so both must live until
    // parse has run.
    const char* text = shader.glsl.c_str();
    unit.setStrings(&text, 1);
    unit.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
    unit.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
    unit.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_6);
    std::vector<u32> words;
    if (!unit.parse(GetDefaultResources(), 450, false, EShMsgDefault)) {
        return words;
    }
    // Declared after the shader unit so that it is destroyed before it, as glslang requires.
    glslang::TProgram program;
    program.addShader(&unit);
    if (program.link(EShMsgDefault)) {
        std::vector<unsigned> spirv;
        glslang::GlslangToSpv(*program.getIntermediate(stage), spirv);
        words.assign(spirv.begin(), spirv.end());
    }
    return words;
}

// Both compilers in turns, so the two share the machine's state over the run.
void Compare(benchmark::State& state, const std::vector<const CorpusShader*>& shaders) {
    // glslang has to be initialized once per process before any parse. The static does that on the
    // first benchmark, outside the timed loop, and keeps the result: after a failure later cases
    // are skipped as well.
    static const bool started = glslang::InitializeProcess();
    if (!started) {
        state.SkipWithError("glslang did not start");
        return;
    }
    // Lives across the iterations, so building the pools is not charged to the recompiler.
    Shader::Pools pools;
    Clock::duration ours{}, theirs{};
    for (auto _ : state) {
        for (const CorpusShader* shader : shaders) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(ThroughRecompiler(*shader, pools));
            // One time stamp ends the recompiler's share and starts glslang's. The sums are
            // updated after both, outside either share.
            const auto t1 = Clock::now();
            const std::vector<u32> reference = ThroughGlslang(*shader);
            theirs += Clock::now() - t1;
            ours += t1 - t0;
            // An empty result would make glslang look fast and spoil the ratio, so the case ends
            // with an error.
            if (reference.empty()) {
                state.SkipWithError("glslang refused the GLSL");
                return;
            }
        }
    }
    const double n = static_cast<double>(state.iterations());
    // The time is per iteration, which for BM_Corpus means all eight shaders together. The ratio
    // divides the totals, so slow shaders weigh more than quick ones; 2 ms against 5 ms gives 0.4.
    state.counters["recompiler_us"] = std::chrono::duration<double, std::micro>(ours).count() / n;
    state.counters["glslang_us"] = std::chrono::duration<double, std::micro>(theirs).count() / n;
    state.counters["ratio"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}

// The benchmark's own time column covers both compilers; the counters set by Compare tell them
// apart.
void BM_Shader(benchmark::State& state) {
    const CorpusShader& shader = Corpus()[static_cast<size_t>(state.range(0))];
    state.SetLabel(shader.name);
    Compare(state, {&shader});
}
// Both ends are included, so 0 to 7 are the eight shaders in the order Corpus() adds them. A
// shader added there needs a higher end here to get its own case.
BENCHMARK(BM_Shader)->DenseRange(0, 7)->Unit(benchmark::kMicrosecond);

void BM_Corpus(benchmark::State& state) {
    // Holds pointers to the static corpus rather than copies, whose user data would refer to the
    // originals' storage.
    std::vector<const CorpusShader*> all;
    for (const CorpusShader& shader : Corpus()) {
        all.push_back(&shader);
    }
    Compare(state, all);
}
BENCHMARK(BM_Corpus)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
