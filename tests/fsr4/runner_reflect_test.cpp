// The replay runner's own reflection of a pass module, over hand-made instruction streams.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/fsr411_impl.h"

namespace {

// The binding numbers the tests' device takes (its resources per stage).
constexpr uint32_t LIMIT = 128;

// Builds a SPIR-V stream word by word. The constructor lays down the five-word header, magic
// number first, and each Op appends one instruction, so a test reads as a list of instructions.
class Words {
public:
    Words() : words{0x07230203, 0x00010500, 0, 100, 0} {}
    void Op(uint32_t opcode, std::initializer_list<uint32_t> operands) {
        // The high half holds the instruction's length in words, counting this first word itself:
        // Op(26, {14}) gives 0x0002001A, two words of opcode 26.
        words.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands);
    }
    // An instruction with a literal string after `before` operands.
    void OpString(uint32_t opcode, std::initializer_list<uint32_t> before, const std::string& text) {
        // Adding 4 before dividing leaves room for at least one zero byte, the terminator SPIR-V
        // requires. "pass_main" has 9 characters and takes 3 words; a text of 4 characters takes
        // 2, the second all zero.
        std::vector<uint32_t> literal((text.size() + 4) / 4, 0);
        std::memcpy(literal.data(), text.data(), text.size());
        words.push_back(static_cast<uint32_t>(before.size() + literal.size() + 1) << 16 | opcode);
        words.insert(words.end(), before);
        words.insert(words.end(), literal.begin(), literal.end());
    }
    // A variable of a pointer to `pointee` in `storage`, bound at `binding` and named.
    void Variable(uint32_t id, uint32_t pointer, uint32_t pointee, uint32_t storage, int32_t binding,
                  const std::string& name) {
        // The decoration and the name come after the variable, while a real module puts them
        // before the types. Reflect must therefore match them by id and not by their place in the
        // stream.
        Op(32, {pointer, storage, pointee});
        Op(59, {pointer, id, storage});
        if (binding >= 0) {
            Op(71, {id, 33, static_cast<uint32_t>(binding)});
        }
        if (!name.empty()) {
            OpString(5, {id}, name);
        }
    }
    std::vector<uint32_t> words;
};

TEST(Fsr411ReflectTest, BindingsEntryAndLocalSize) {
    Words w;
    w.OpString(15, {5, 1}, "pass_main");
    // Mode 17 is LocalSize, and its three sizes follow the entry point's id and the mode.
    w.Op(16, {1, 17, 64, 2, 1});
    w.Op(25, {10, 9, 1, 0, 0, 0, 1, 0}); // sampled 2D image
    w.Op(25, {11, 9, 1, 0, 0, 0, 2, 0}); // storage 2D image
    w.Op(25, {12, 9, 5, 0, 0, 0, 1, 0}); // uniform texel buffer
    w.Op(25, {13, 9, 5, 0, 0, 0, 2, 0}); // storage texel buffer
    w.Op(26, {14});
    w.Op(30, {15, 9});
    w.Variable(20, 40, 10, 0, 3, "r_input_color");
    w.Variable(21, 41, 11, 0, 4, "rw_history_color");
    w.Variable(22, 42, 12, 0, 5, "texels");
    w.Variable(23, 43, 13, 0, 6, "rw_texels");
    w.Variable(24, 44, 14, 0, 7, "linear");
    w.Variable(25, 45, 15, 2, 8, "MLSR_Optimized_Constants");
    w.Variable(26, 46, 15, 12, 0, "ScratchBuffer_1");
    // This name is expected back whole, while "ScratchBuffer_1" loses its "_1", so the suffix is
    // not simply cut from every name.
    w.Variable(27, 47, 15, 12, 9, "a_1b_1");
    w.Variable(28, 48, 10, 0, 3, "second_on_binding_3");
    w.Variable(29, 49, 15, 12, -1, "no_binding");
    // This variable and the next carry Binding decorations like the others, so it is their storage
    // class that keeps them out of the result.
    w.Variable(30, 50, 15, 4, 10, "workgroup");
    w.Variable(31, 51, 15, 9, 11, "push_constants");
    Fsr411::Reflection r;
    ASSERT_TRUE(Fsr411::Reflect(w.words, LIMIT, r));
    EXPECT_EQ(r.entry, "pass_main");
    EXPECT_EQ(r.local_size[0], 64u);
    EXPECT_EQ(r.local_size[1], 2u);
    EXPECT_EQ(r.local_size[2], 1u);
    struct Expected {
        uint32_t binding, type;
        const char* name;
    };
    // The order is that of the variables in the stream and not of the binding numbers: binding 0
    // comes after binding 8.
    const Expected expected[] = {
        {3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, "r_input_color"},
        {4, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, "rw_history_color"},
        {5, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, "texels"},
        {6, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, "rw_texels"},
        {7, VK_DESCRIPTOR_TYPE_SAMPLER, "linear"},
        {8, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, "MLSR_Optimized_Constants"},
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, "ScratchBuffer"},
        {9, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, "a_1b_1"},
    };
    ASSERT_EQ(r.bindings.size(), std::size(expected)) << "no binding, workgroup and push constants give none; "
                                                         "the first variable on binding 3 wins";
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.bindings[i].binding, expected[i].binding);
        EXPECT_EQ(r.bindings[i].type, expected[i].type);
        EXPECT_EQ(r.bindings[i].name, expected[i].name);
    }
}

TEST(Fsr411ReflectTest, DefaultsAndMalformedStreams) {
    Fsr411::Reflection defaults;
    Words plain;
    plain.Op(16, {1, 18, 1, 1, 1}); // an execution mode other than LocalSize
    // Four words instead of the six a LocalSize needs. It is skipped and the default size stays,
    // whereas the short instructions below fail the whole stream.
    plain.Op(16, {1, 17, 8});      // too short to carry a size
    ASSERT_TRUE(Fsr411::Reflect(plain.words, LIMIT, defaults));
    EXPECT_EQ(defaults.entry, "main") << "no OpEntryPoint";
    EXPECT_EQ(defaults.local_size[0], 1u) << "no LocalSize";
    EXPECT_TRUE(defaults.bindings.empty());
    Fsr411::Reflection header_only;
    EXPECT_TRUE(Fsr411::Reflect({0x07230203, 0, 0, 1, 0}, LIMIT, header_only));

    struct Case {
        const char* name;
        std::vector<uint32_t> tail;
    };
    // Each tail is one instruction whose first word is written by hand. 0x00050010 claims five
    // words where three are left, and 0x00030020 is a pointer type (opcode 32) of three words
    // where four are needed. A count of 0 would never move a reader forward.
    const Case malformed[] = {
        {"word count 0", {0x00000011}},
        {"past the end", {0x00050010, 1, 17}},
        {"a pointer without its pointee", {0x00030020, 40, 0}},
        {"a variable without its storage class", {0x0003003b, 40, 20}},
        {"an image type cut short", {0x00060019, 10, 9, 1, 0, 0}},
        {"an entry point without its name", {0x0003000f, 5, 1}},
        {"a name without its string", {0x00020005, 20}},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.name);
        Words w;
        // The tails go in raw because Op always writes a count that matches its operands.
        w.words.insert(w.words.end(), c.tail.begin(), c.tail.end());
        Fsr411::Reflection r;
        EXPECT_FALSE(Fsr411::Reflect(w.words, LIMIT, r));
    }
    // A Binding decoration without its number is skipped, as a short instruction of no interest.
    Words short_decoration;
    short_decoration.Op(71, {20, 33});
    Fsr411::Reflection r;
    EXPECT_TRUE(Fsr411::Reflect(short_decoration.words, LIMIT, r));
}

TEST(Fsr411ReflectTest, BindingNumbersStayBelowTheDevicesLimit) {
    // Both sides of the limit are covered: 127 passes and 128 fails. The last two values would
    // turn negative in a signed 32-bit number, so they also check that the comparison is unsigned.
    const struct {
        uint32_t binding;
        bool accepted;
    } cases[] = {{0, true}, {LIMIT - 1, true}, {LIMIT, false}, {100000000, false}, {0x80000000u, false},
                 {0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binding);
        Words w;
        w.Op(25, {10, 9, 1, 0, 0, 0, 1, 0});
        // Passing -1 leaves the decoration out; it is added by hand below, since Variable takes a
        // signed binding and would drop 0x80000000 and above.
        w.Variable(20, 40, 10, 0, -1, "r_input_color");
        w.Op(71, {20, 33, c.binding});
        Fsr411::Reflection r;
        EXPECT_EQ(Fsr411::Reflect(w.words, LIMIT, r), c.accepted);
    }
    // Any decoration of the number counts, the variable's type aside.
    Words undeclared;
    // No variable has id 20 in this stream, yet the number alone makes the reflection fail.
    undeclared.Op(71, {20, 33, LIMIT});
    Fsr411::Reflection r;
    EXPECT_FALSE(Fsr411::Reflect(undeclared.words, LIMIT, r));
}

} // namespace
