// A backend table whose operations record every call the model makes (with the records and the
// constant bytes they were given) and answer like the real backend would: indices in creation and
// registration order, staged offsets rising in 256-byte steps. Any operation can be made to fail
// on its n-th call. The Vulkan context behind the table is a zeroed block holding only the model
// data the model asks the context for.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fsr4/ffx_fsr4_v07.h"
#include "fsr4/ffx_fsr4_vk_context.h"

namespace Fsr4Test {

struct Call {
    std::string op;
    FfxFsr4VkResourceDesc desc{}; // cbCreateRes
    FfxFsr4Resource resource{}; // cbRegisterRes
    FfxFsr4Job job{}; // cbScheduleJob
    std::vector<uint8_t> bytes; // cbStageCbuf
    FfxFsr4StagedConstants staged{}; // cbStageCbuf's answer
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t effect = 0;
    int32_t index = -1; // the index handed out
};

class FakeBackend {
public:
    FakeBackend();
    ~FakeBackend();

    FfxFsr4VkBackendInterface* Interface() {
        return &table;
    }
    // The n-th call (from 1) of `op` returns `code`.
    void FailOn(const std::string& op, uint32_t n, int32_t code) {
        failures[op] = {n, code};
    }
    // The next call of `op` returns `code`.
    void FailNext(const std::string& op, int32_t code) {
        failures[op] = {counts[op] + 1, code};
    }
    void SetWeights(std::vector<uint8_t> weights);
    void SetInitializer(std::vector<uint8_t> initializer);

    std::vector<Call> calls;
    // Handles that cbGetRes and cbGetResDesc give for every index.
    void* debug_handle = reinterpret_cast<void*>(uintptr_t{0x1234});
    uint32_t debug_width = 64, debug_height = 32;

    // The recorded calls of one operation, in order.
    std::vector<const Call*> Of(const std::string& op) const;
    std::vector<std::string> Ops() const;

    static FakeBackend* current;

    int32_t Answer(const std::string& op);
    int32_t next_index = 0;
    uint32_t staged_bytes = 0;

private:
    struct Failure {
        uint32_t n;
        int32_t code;
    };
    FfxFsr4VkBackendInterface table{};
    std::unique_ptr<FfxFsr4VkContext> context;
    std::vector<uint8_t> weights, initializer;
    std::map<std::string, Failure> failures;
    std::map<std::string, uint32_t> counts;
};

} // namespace Fsr4Test
