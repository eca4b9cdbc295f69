/*
 * Stands in for the Vulkan backend so that code calling through the backend table can be tested
 * without a device. The constructor fills the table with plain functions; each finds the live fake
 * through a static pointer, appends its arguments to one list of calls and, except for the version
 * query and the unexpected operations, returns a success or the failure a test has set up. Tests
 * then read that list by operation or as a sequence. One fake can be live at a time, and it has to
 * outlive the code that uses its table.
 */
#include "tests/fsr4/fake_backend.h"

namespace Fsr4Test {

// The table holds bare function pointers with no room for an object, so the functions reach their
// fake through this.
FakeBackend* FakeBackend::current = nullptr;

namespace {

// The reference points into a growing vector, so a caller has to finish filling in the call before
// the next one is recorded.
Call& Record(const char* op) {
    FakeBackend& fake = *FakeBackend::current;
    fake.calls.push_back(Call{op});
    return fake.calls.back();
}

uint32_t SdkVersion() {
    Record("cbGetSDKVersion");
    return 0x800000;
}

int32_t CreateBackendCtx(FfxFsr4VkBackendInterface*, uint32_t effect, const void*, uint32_t* id) {
    Record("cbCreateBackendCtx").effect = effect;
    *id = 7;
    return FakeBackend::current->Answer("cbCreateBackendCtx");
}

int32_t DestroyBackendCtx(FfxFsr4VkBackendInterface*, uint32_t id) {
    Record("cbDestroyBackendCtx").effect = id;
    return FakeBackend::current->Answer("cbDestroyBackendCtx");
}

// The call is recorded even when it is set to fail; only a success hands out an index. Created and
// registered resources draw from one counter, so their indices never collide.
int32_t CreateRes(FfxFsr4VkBackendInterface*, const FfxFsr4VkResourceDesc* desc, uint32_t id, int32_t* index) {
    FakeBackend& fake = *FakeBackend::current;
    const int32_t result = fake.Answer("cbCreateRes");
    Call& call = Record("cbCreateRes");
    call.desc = *desc;
    call.effect = id;
    if (result == FFX_FSR4_OK) {
        *index = call.index = fake.next_index++;
    }
    return result;
}

int32_t RegisterRes(FfxFsr4VkBackendInterface*, const FfxFsr4Resource* resource, uint32_t id, int32_t* index) {
    FakeBackend& fake = *FakeBackend::current;
    const int32_t result = fake.Answer("cbRegisterRes");
    Call& call = Record("cbRegisterRes");
    call.resource = *resource;
    call.effect = id;
    *index = -1;
    if (result == FFX_FSR4_OK) {
        *index = call.index = fake.next_index++;
    }
    return result;
}

// The output is filled in before the answer is decided, so a scripted failure still leaves a
// record with the debug handle.
int32_t GetRes(FfxFsr4Resource* out, FfxFsr4VkBackendInterface*, int32_t index) {
    Record("cbGetRes").index = index;
    *out = FfxFsr4Resource{};
    out->handle = FakeBackend::current->debug_handle;
    return FakeBackend::current->Answer("cbGetRes");
}

int32_t GetResDesc(FfxFsr4ResourceInfo* out, FfxFsr4VkBackendInterface*, int32_t index) {
    Record("cbGetResDesc").index = index;
    *out = FfxFsr4ResourceInfo{FFX_FSR4_RESOURCE_IMAGE_2D, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT,
                               FakeBackend::current->debug_width, FakeBackend::current->debug_height, 1, 1, 0, 0};
    return FakeBackend::current->Answer("cbGetResDesc");
}

int32_t UnregisterRes(FfxFsr4VkBackendInterface*, VkCommandBuffer cmd, uint32_t id) {
    Call& call = Record("cbUnregisterRes");
    call.cmd = cmd;
    call.effect = id;
    return FakeBackend::current->Answer("cbUnregisterRes");
}

int32_t StageCbuf(FfxFsr4VkBackendInterface*, const void* data, uint32_t size, FfxFsr4StagedConstants* out) {
    FakeBackend& fake = *FakeBackend::current;
    const int32_t result = fake.Answer("cbStageCbuf");
    Call& call = Record("cbStageCbuf");
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copied, because the caller's data need not live beyond this call.
    call.bytes.assign(bytes, bytes + size);
    if (result == FFX_FSR4_OK) {
        // Rounds up to the next multiple of 256: after 300 bytes the next constants start at 512.
        const uint32_t offset = (fake.staged_bytes + 255) / 256 * 256;
        *out = call.staged = FfxFsr4StagedConstants{offset, 0, size};
        fake.staged_bytes = offset + size;
    }
    return result;
}

int32_t ScheduleJob(FfxFsr4VkBackendInterface*, const FfxFsr4Job* job) {
    Record("cbScheduleJob").job = *job;
    return FakeBackend::current->Answer("cbScheduleJob");
}

int32_t ExecuteJobs(FfxFsr4VkBackendInterface*, VkCommandBuffer cmd, uint32_t id) {
    Call& call = Record("cbExecuteJobs");
    call.cmd = cmd;
    call.effect = id;
    // Staging starts again at 0 after every execution, including one that is set to fail.
    FakeBackend::current->staged_bytes = 0;
    return FakeBackend::current->Answer("cbExecuteJobs");
}

// Operations the model must never call.
int32_t Unexpected(FfxFsr4VkBackendInterface*) {
    Record("unexpected");
    return FFX_FSR4_ERROR_INVALID_ARGUMENT;
}

} // namespace

// The context has to exist and be zeroed before the two setters at the end store their pointers
// and sizes in it.
FakeBackend::FakeBackend() : context{std::make_unique<FfxFsr4VkContext>()} {
    std::memset(context.get(), 0, sizeof(FfxFsr4VkContext));
    current = this;
    table.cbGetSDKVersion = SdkVersion;
    table.cbCreateBackendCtx = CreateBackendCtx;
    table.cbDestroyBackendCtx = DestroyBackendCtx;
    table.cbCreateRes = CreateRes;
    table.cbRegisterRes = RegisterRes;
    table.cbGetRes = GetRes;
    table.cbUnregisterRes = UnregisterRes;
    table.cbGetResDesc = GetResDesc;
    table.cbStageCbuf = StageCbuf;
    table.cbScheduleJob = ScheduleJob;
    table.cbExecuteJobs = ExecuteJobs;
    table.cbRegStaticRes = Unexpected;
    table.cbSwapChain = Unexpected;
    table.context = context.get();
    SetInitializer(std::vector<uint8_t>(89216, 0x5a));
    SetWeights(std::vector<uint8_t>(1024, 0x3c));
}

FakeBackend::~FakeBackend() {
    current = nullptr;
}

// The context only points into the vector kept here, so the bytes last until the next call or the
// fake's end. An empty vector is passed on as null with size 0, which is how a test presents
// missing weights.
void FakeBackend::SetWeights(std::vector<uint8_t> bytes) {
    weights = std::move(bytes);
    context->weights = weights.empty() ? nullptr : weights.data();
    context->weights_size = weights.size();
}

void FakeBackend::SetInitializer(std::vector<uint8_t> bytes) {
    initializer = std::move(bytes);
    context->initializer = initializer.empty() ? nullptr : initializer.data();
    context->initializer_size = initializer.size();
}

// Counts calls for each operation from 1 and fails exactly the one a test named: with n = 3, calls
// 1 and 2 succeed, 3 returns the code and 4 succeeds again.
int32_t FakeBackend::Answer(const std::string& op) {
    const uint32_t n = ++counts[op];
    const auto failure = failures.find(op);
    return failure != failures.end() && failure->second.n == n ? failure->second.code : FFX_FSR4_OK;
}

// The pointers lead into the list of calls and hold only until another call is recorded.
std::vector<const Call*> FakeBackend::Of(const std::string& op) const {
    std::vector<const Call*> found;
    for (const Call& call : calls) {
        if (call.op == op) {
            found.push_back(&call);
        }
    }
    return found;
}

std::vector<std::string> FakeBackend::Ops() const {
    std::vector<std::string> ops;
    for (const Call& call : calls) {
        ops.push_back(call.op);
    }
    return ops;
}

} // namespace Fsr4Test
