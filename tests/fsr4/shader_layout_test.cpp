// The binding rules the context reads out of each shader blob, over hand-made modules (one
// instruction at a time, so each malformed form is exactly the one named) and the test passes
// glslc made.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_vk.h"
#include "tests/fsr4/test_shaders.h"

namespace {

constexpr VkResult INVALID = VK_ERROR_INVALID_SHADER_NV;

enum : uint32_t { UniformConstant = 0, Uniform = 2, StorageBuffer = 12 };
enum : uint32_t { BufferBlock = 3, Binding = 33, DescriptorSet = 34 };

class Module {
public:
    explicit Module(uint32_t bound = 64) : words{0x07230203, 0x00010300, 0, bound, 0} {}

    void Op(uint32_t opcode, std::initializer_list<uint32_t> operands) {
        words.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands);
    }
    uint32_t Id() {
        return next++;
    }
    uint32_t Float() {
        const uint32_t id = Id();
        Op(22, {id, 32});
        return id;
    }
    uint32_t Image(uint32_t sampled) {
        const uint32_t type = Float();
        const uint32_t id = Id();
        Op(25, {id, type, 1, 0, 0, 0, sampled, 0});
        return id;
    }
    uint32_t Buffer(bool buffer_block = false) {
        const uint32_t uint_type = Id();
        Op(21, {uint_type, 32, 0});
        const uint32_t array = Id();
        Op(29, {array, uint_type});
        const uint32_t block = Id();
        Op(30, {block, array});
        if (buffer_block) {
            Op(71, {block, BufferBlock});
        }
        return block;
    }
    // A variable of `type` in `storage`, decorated with `binding` in set 0 unless told otherwise.
    uint32_t Variable(uint32_t type, uint32_t storage, int32_t binding, int32_t set = 0) {
        const uint32_t pointer = Id();
        Op(32, {pointer, storage, type});
        const uint32_t variable = Id();
        Op(59, {pointer, variable, storage});
        if (binding >= 0) {
            Op(71, {variable, Binding, static_cast<uint32_t>(binding)});
        }
        if (set >= 0) {
            Op(71, {variable, DescriptorSet, static_cast<uint32_t>(set)});
        }
        return variable;
    }

    VkResult Validate(uint32_t shader) const {
        const FfxFsr4VkShaderBlob blob{words.data(), words.size() * 4, nullptr};
        return ffxFsr4VkValidateShaderLayout(&blob, shader);
    }

    std::vector<uint32_t> words;

private:
    uint32_t next = 1;
};

TEST(Fsr4ShaderLayoutTest, BindingsFollowTheShaderIndex) {
    struct Case {
        const char* name;
        uint32_t shader;
        void (*build)(Module&);
        VkResult expected;
    };
    const Case cases[] = {
        {"model pass buffers 0 to 3", 1,
         [](Module& m) {
             const uint32_t b = m.Buffer();
             for (int32_t i = 0; i < 4; ++i) {
                 m.Variable(b, StorageBuffer, i);
             }
         },
         VK_SUCCESS},
        {"model pass binding 4", 5, [](Module& m) { m.Variable(m.Buffer(), StorageBuffer, 4); }, INVALID},
        {"model pass image", 12, [](Module& m) { m.Variable(m.Image(1), UniformConstant, 0); }, INVALID},
        {"pre sampled images, sampler, constants", 0,
         [](Module& m) {
             m.Variable(m.Image(1), UniformConstant, 0);
             m.Variable(m.Image(1), UniformConstant, 20);
             m.Variable(m.Image(2), UniformConstant, 21);
             m.Variable(m.Image(2), UniformConstant, 33);
             m.Variable(m.Buffer(), StorageBuffer, 32);
             m.Variable(m.Buffer(), Uniform, 34);
             m.Variable(m.Buffer(), Uniform, 43);
             const uint32_t sampler = m.Id();
             m.Op(26, {sampler});
             m.Variable(sampler, UniformConstant, 35);
         },
         VK_SUCCESS},
        {"buffer block in the uniform class is a storage buffer", 13,
         [](Module& m) { m.Variable(m.Buffer(true), Uniform, 32); }, VK_SUCCESS},
        {"uniform block at the storage binding", 0, [](Module& m) { m.Variable(m.Buffer(), Uniform, 32); }, INVALID},
        {"storage image at 32 of the sharpening pass", 14, [](Module& m) { m.Variable(m.Image(2), UniformConstant, 32); },
         VK_SUCCESS},
        {"storage image at 32 of the pre pass", 0, [](Module& m) { m.Variable(m.Image(2), UniformConstant, 32); }, INVALID},
        {"storage image among the inputs", 15, [](Module& m) { m.Variable(m.Image(2), UniformConstant, 3); }, INVALID},
        {"binding 36", 0, [](Module& m) { m.Variable(m.Image(1), UniformConstant, 36); }, INVALID},
        {"binding 44", 0, [](Module& m) { m.Variable(m.Buffer(), Uniform, 44); }, INVALID},
        // Binding operands are unsigned: those of 2^31 and above are bindings past 43 too.
        {"binding 2^31", 0,
         [](Module& m) { m.Op(71, {m.Variable(m.Image(1), UniformConstant, -1), Binding, 0x80000000u}); }, INVALID},
        {"binding 0xFFFFFFFF", 0,
         [](Module& m) { m.Op(71, {m.Variable(m.Image(1), UniformConstant, -1), Binding, 0xFFFFFFFFu}); }, INVALID},
        {"model pass binding 0xFFFFFFFF", 3,
         [](Module& m) { m.Op(71, {m.Variable(m.Buffer(), StorageBuffer, -1), Binding, 0xFFFFFFFFu}); }, INVALID},
        {"array of images", 0,
         [](Module& m) {
             const uint32_t image = m.Image(1);
             const uint32_t array = m.Id();
             m.Op(29, {array, image});
             m.Variable(array, UniformConstant, 3);
         },
         VK_SUCCESS},
        {"combined image-sampler", 0,
         [](Module& m) {
             const uint32_t image = m.Image(1);
             const uint32_t combined = m.Id();
             m.Op(27, {combined, image});
             m.Variable(combined, UniformConstant, 3);
         },
         INVALID},
        {"Binding without DescriptorSet", 0, [](Module& m) { m.Variable(m.Image(1), UniformConstant, 3, -1); },
         INVALID},
        {"descriptor set 1", 0, [](Module& m) { m.Variable(m.Image(1), UniformConstant, 3, 1); }, INVALID},
        {"two variables on one binding", 0,
         [](Module& m) {
             m.Variable(m.Image(1), UniformConstant, 3);
             m.Variable(m.Image(1), UniformConstant, 3);
         },
         INVALID},
        {"variables without bindings are not descriptors", 0,
         [](Module& m) {
             m.Variable(m.Image(1), UniformConstant, -1, -1);
             m.Variable(m.Buffer(), 4 /* Workgroup */, -1, -1);
         },
         VK_SUCCESS},
        {"a Binding operand cut short", 0,
         [](Module& m) {
             const uint32_t v = m.Variable(m.Image(1), UniformConstant, -1);
             m.Op(71, {v, Binding});
         },
         INVALID},
        {"an image type without its Sampled operand", 0,
         [](Module& m) {
             const uint32_t f = m.Float();
             m.Op(25, {m.Id(), f, 1, 0, 0, 0});
         },
         INVALID},
        {"a pointer without its pointee", 0, [](Module& m) { m.Op(32, {m.Id(), UniformConstant}); }, INVALID},
        {"a variable id beyond the bound", 0,
         [](Module& m) {
             const uint32_t pointer = m.Id();
             m.Op(32, {pointer, UniformConstant, m.Image(1)});
             m.Op(59, {pointer, 64, UniformConstant});
         },
         INVALID},
        {"a decoration target beyond the bound", 0, [](Module& m) { m.Op(71, {1000, Binding, 3}); }, INVALID},
        {"a pointee beyond the bound", 0, [](Module& m) { m.Op(32, {m.Id(), UniformConstant, 64}); }, INVALID},
        {"word count 0", 0, [](Module& m) { m.words.push_back(0x0000003b); }, INVALID},
        {"an instruction past the end", 0, [](Module& m) { m.words.push_back(0x0004003b); }, INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Module module;
        c.build(module);
        EXPECT_EQ(module.Validate(c.shader), c.expected);
    }
}

TEST(Fsr4ShaderLayoutTest, HeaderChecks) {
    Module empty;
    EXPECT_EQ(empty.Validate(0), VK_SUCCESS) << "a header alone has no bindings to break the rules";
    EXPECT_EQ(empty.Validate(16), INVALID);
    for (const uint32_t bound : {0u, 1048577u}) {
        Module module(bound);
        EXPECT_EQ(module.Validate(0), INVALID) << bound;
    }
    Module magic;
    magic.words[0] = 0x03022307;
    EXPECT_EQ(magic.Validate(0), INVALID);
    const uint32_t six_bytes[2] = {0x07230203, 0x00010300};
    const FfxFsr4VkShaderBlob short_blob{six_bytes, 6, nullptr};
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&short_blob, 0), INVALID);
    const FfxFsr4VkShaderBlob four_words{empty.words.data(), 16, nullptr};
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&four_words, 0), INVALID);
    const FfxFsr4VkShaderBlob odd{empty.words.data(), 22, nullptr};
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&odd, 0), INVALID);
    const FfxFsr4VkShaderBlob no_code{nullptr, 20, nullptr};
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&no_code, 0), INVALID);
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(nullptr, 0), INVALID);
}

TEST(Fsr4ShaderLayoutTest, TheTestPassesKeepTheRules) {
    for (uint32_t shader = 0; shader < FFX_FSR4_SHADER_COUNT; ++shader) {
        SCOPED_TRACE(shader);
        const FfxFsr4VkShaderBlob blob = Fsr4Test::TestShader(shader);
        EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&blob, shader), VK_SUCCESS);
    }
    // A pass checked against another index's rules, and the passes the rules refuse.
    const FfxFsr4VkShaderBlob pre = Fsr4Test::TestShader(0);
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&pre, 1), INVALID);
    const FfxFsr4VkShaderBlob combined = Fsr4Test::CombinedSamplerShader();
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&combined, 0), INVALID);
    const FfxFsr4VkShaderBlob binding4 = Fsr4Test::ModelPassWithBinding4();
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&binding4, 3), INVALID);
    const FfxFsr4VkShaderBlob pre5 = Fsr4Test::PreWithBinding5();
    EXPECT_EQ(ffxFsr4VkValidateShaderLayout(&pre5, 0), VK_SUCCESS);
}

} // namespace
