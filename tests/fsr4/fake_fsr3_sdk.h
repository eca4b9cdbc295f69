// A stand-in for the effect SDK behind the portable FSR 3 layer's seam: it keeps every record the
// layer hands it, answers with the results a test sets, and installs itself for its lifetime.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fsr4/ffx_vk_portable_sdk.h"

namespace Fsr3Test {

using namespace FfxPortable;

// Answers the calls of the Fsr3Sdk seam without doing graphics work: the calls that would reach
// the effect SDK add a text to `calls`, copy their main records into vectors and return a result
// that the test set beforehand. The three effect creations go through CreateContext, which runs
// the backend context entry found in the description's backend, so an entry that the layer put
// there with SetCreateBackendContext takes part as well. Construction installs the fake and
// destruction puts the previous one back, so nested fakes must end in reverse order.
class FakeFsr3Sdk final : public Fsr3Sdk {
public:
    // Results to answer with.
    size_t scratch_size = 4096;
    // A failure here leaves the backend's bytes as the caller had them, since CreateBackend stores
    // its entry on success alone.
    SdkResult backend_result = SDK_OK;
    SdkResult backend_context_result = SDK_OK;  // the SDK's own create-backend-context entry
    SdkResult create_result = SDK_OK;  // upscaler and optical flow, after the backend context
    // Apart from create_result, so that interpolation can fail while the upscaler and optical flow
    // contexts still come up.
    SdkResult interpolation_create_result = SDK_OK;
    // When set, CreateContext returns its result without running the entry: no id is handed out
    // and backend_context_calls stays as it was.
    bool create_skips_backend_context = false;
    // Shared by the three queries for shared resources, which fill in the descriptions even when
    // this is a failure.
    SdkResult shared_result = SDK_OK;
    // Answers upscale and interpolation dispatches; optical flow dispatches answer with
    // optical_flow_result.
    SdkResult dispatch_result = SDK_OK;
    // Answers the three destroy calls; the context goes into `destroyed` even when this is a
    // failure.
    SdkResult destroy_result = SDK_OK;
    SdkResult prepare_result = SDK_OK;
    SdkResult optical_flow_result = SDK_OK;
    // Written to the caller's variables whatever memory_result says.
    uint64_t memory_total = 0, memory_aliasable = 0;
    SdkResult memory_result = SDK_OK;
    // The descriptions of the shared resources: upscaler and interpolation (three), optical flow (two).
    SdkResourceDescription upscale_shared[3] = {
        {1, SDK_FORMAT_R32_FLOAT, 64, 32, 1, 1, 0, 0},
        {1, SDK_FORMAT_R16G16_FLOAT, 64, 32, 1, 1, 0, 0},
        {1, SDK_FORMAT_R32_UINT, 64, 32, 1, 1, 0, 0},
    };
    SdkResourceDescription flow_shared[2] = {
        {1, SDK_FORMAT_R16G16_SINT, 16, 8, 1, 1, 0, 0},
        {1, SDK_FORMAT_R32_UINT, 1, 1, 1, 1, 0, SDK_USAGE_RENDER_TARGET},
    };
    SdkResourceDescription interpolation_shared[3] = {
        {1, SDK_FORMAT_R32_FLOAT, 64, 32, 1, 1, 0, 0},
        {1, SDK_FORMAT_R16G16_FLOAT, 64, 32, 1, 1, 0, 0},
        {1, SDK_FORMAT_R32_UINT, 64, 32, 1, 1, 0, 0},
    };

    // What the layer handed over.
    std::vector<std::string> calls;
    std::vector<SdkDevice> devices;
    // Kept as numbers for comparing, for example for alignment; the fake itself does not read or
    // write the scratch memory.
    std::vector<uintptr_t> scratch_addresses;
    std::vector<size_t> scratch_sizes;
    std::vector<SdkUpscaleDescription> upscale_descriptions;
    std::vector<SdkUpscaleDispatch> upscale_dispatches;
    std::vector<SdkOpticalFlowDescription> flow_descriptions;
    std::vector<SdkFrameInterpolationDescription> interpolation_descriptions;
    std::vector<SdkOpticalFlowDispatch> flow_dispatches;
    std::vector<SdkFrameInterpolationPrepare> prepares;
    std::vector<SdkFrameInterpolationDispatch> interpolation_dispatches;
    std::vector<SdkContext> destroyed;
    // Counts runs of OwnBackendContext, so it stays at 0 when a replaced entry does not pass the
    // call on.
    int backend_context_calls = 0;

    FakeFsr3Sdk() {
        previous = InstallFsr3Sdk(this);
    }
    ~FakeFsr3Sdk() override {
        InstallFsr3Sdk(previous);
    }

    bool Available() const override {
        return true;
    }
    size_t ScratchSize(VkPhysicalDevice, size_t) override {
        calls.push_back("scratch size");
        return scratch_size;
    }
    SdkResult CreateBackend(const SdkDevice& device, void* scratch, size_t size, size_t, SdkBackend* backend) override {
        calls.push_back("backend");
        devices.push_back(device);
        scratch_addresses.push_back(reinterpret_cast<uintptr_t>(scratch));
        scratch_sizes.push_back(size);
        // The backend becomes usable here: from now on its bytes hold the fake's own entry and the
        // fake's address, which CreateContext and OwnBackendContext rely on.
        if (backend_result == SDK_OK) {
            SetCreateBackendContext(*backend, &OwnBackendContext);
        }
        return backend_result;
    }
    CreateBackendContextEntry GetCreateBackendContext(const SdkBackend& backend) override {
        CreateBackendContextEntry entry = nullptr;
        // Copied byte by byte because the storage is raw bytes. The result is whichever entry was
        // stored last, the fake's or the layer's.
        std::memcpy(&entry, backend.bytes, sizeof entry);
        return entry;
    }
    void SetCreateBackendContext(SdkBackend& backend, CreateBackendContextEntry entry) override {
        // The fake finds itself again through the backend, as the SDK's entry finds its state.
        std::memcpy(backend.bytes, &entry, sizeof entry);
        FakeFsr3Sdk* fake = this;
        // The address lies directly behind the entry, so with 8-byte pointers the two take bytes 0
        // to 7 and 8 to 15. OwnBackendContext reads it at the same offset; change both together.
        std::memcpy(backend.bytes + sizeof entry, &fake, sizeof fake);
    }
    uint32_t SurfaceFormat(VkFormat format) override {
        switch (format) {
        case VK_FORMAT_R8G8B8A8_UNORM:
            return 10;
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            return 3;
        default:
            return 0;
        }
    }

    SdkResult CreateUpscaleContext(const SdkUpscaleDescription& description, SdkContext* context) override {
        calls.push_back("create upscale");
        // Recorded before the creation can fail, so a failed attempt leaves its description too.
        upscale_descriptions.push_back(description);
        return CreateContext(description.backend, context, create_result);
    }
    SdkResult GetUpscaleSharedResources(SdkContext, SdkResourceDescription out[3]) override {
        calls.push_back("upscale shared");
        // The size must come from the member array: `out` is a plain pointer despite its [3].
        std::memcpy(out, upscale_shared, sizeof upscale_shared);
        return shared_result;
    }
    SdkResult GetUpscaleMemoryUsage(SdkContext, uint64_t* total, uint64_t* aliasable) override {
        calls.push_back("memory usage");
        *total = memory_total;
        *aliasable = memory_aliasable;
        return memory_result;
    }
    SdkResult DispatchUpscale(SdkContext, const SdkUpscaleDispatch& dispatch) override {
        calls.push_back("dispatch upscale");
        upscale_dispatches.push_back(dispatch);
        return dispatch_result;
    }
    SdkResult DestroyUpscaleContext(SdkContext context) override {
        calls.push_back("destroy upscale");
        destroyed.push_back(context);
        return destroy_result;
    }

    SdkResult CreateOpticalFlowContext(const SdkOpticalFlowDescription& description, SdkContext* context) override {
        calls.push_back("create optical flow");
        flow_descriptions.push_back(description);
        return CreateContext(description.backend, context, create_result);
    }
    SdkResult GetOpticalFlowSharedResources(SdkContext, SdkResourceDescription out[2]) override {
        calls.push_back("optical flow shared");
        std::memcpy(out, flow_shared, sizeof flow_shared);
        return shared_result;
    }
    SdkResult DispatchOpticalFlow(SdkContext, const SdkOpticalFlowDispatch& dispatch) override {
        calls.push_back("dispatch optical flow");
        flow_dispatches.push_back(dispatch);
        return optical_flow_result;
    }
    SdkResult DestroyOpticalFlowContext(SdkContext context) override {
        calls.push_back("destroy optical flow");
        destroyed.push_back(context);
        return destroy_result;
    }
    SdkResult CreateFrameInterpolationContext(const SdkFrameInterpolationDescription& description,
                                              SdkContext* context) override {
        calls.push_back("create interpolation");
        interpolation_descriptions.push_back(description);
        return CreateContext(description.backend, context, interpolation_create_result);
    }
    SdkResult GetFrameInterpolationSharedResources(SdkContext, SdkResourceDescription out[3]) override {
        calls.push_back("interpolation shared");
        std::memcpy(out, interpolation_shared, sizeof interpolation_shared);
        return shared_result;
    }
    SdkResult PrepareFrameInterpolation(SdkContext, const SdkFrameInterpolationPrepare& prepare) override {
        calls.push_back("prepare interpolation");
        prepares.push_back(prepare);
        return prepare_result;
    }
    SdkResult DispatchFrameInterpolation(SdkContext, const SdkFrameInterpolationDispatch& dispatch) override {
        calls.push_back("dispatch interpolation");
        interpolation_dispatches.push_back(dispatch);
        return dispatch_result;
    }
    SdkResult DestroyFrameInterpolationContext(SdkContext context) override {
        calls.push_back("destroy interpolation");
        destroyed.push_back(context);
        return destroy_result;
    }

    // The contexts this fake handed out, one token each.
    std::vector<int> tokens = std::vector<int>(16);

private:
    // Like the SDK: creating an effect context asks the backend (through the entry the description
    // holds) for a backend context first, then may still fail.
    SdkResult CreateContext(const SdkBackend& description_backend, SdkContext* context, SdkResult result) {
        // A copy, because the entry takes a non-const pointer while the description is const. What
        // the entry writes to the backend is lost on return. The token below is stored before
        // anything can fail, so a failed creation also leaves a non-null context.
        SdkBackend backend = description_backend;
        *context = &tokens[next_token++ % tokens.size()];
        if (!create_skips_backend_context) {
            CreateBackendContextEntry entry = GetCreateBackendContext(backend);
            uint32_t id = 0;
            // A failure of the entry wins over `result`, and the effect then counts as not
            // created.
            const SdkResult entry_result = entry(&backend, 1, &id);
            if (entry_result != SDK_OK) {
                return entry_result;
            }
        }
        // When this is a failure, the backend context has already been made: the entry ran, but no
        // effect context came of it.
        return result;
    }

    // Static, since the entry is a plain function pointer without an object; the instance comes
    // out of the backend's bytes. A backend that did not pass through SetCreateBackendContext
    // holds no such address.
    static SdkResult OwnBackendContext(SdkBackend* backend, uint32_t, uint32_t* id) {
        FakeFsr3Sdk* fake = nullptr;
        std::memcpy(&fake, backend->bytes + sizeof(CreateBackendContextEntry), sizeof fake);
        ++fake->backend_context_calls;
        fake->calls.push_back("backend context");
        *id = 7;
        return fake->backend_context_result;
    }

    // Counts up through the 16 tokens and wraps, so the 17th context has the same address as the
    // first.
    size_t next_token = 0;
    Fsr3Sdk* previous = nullptr;
};

} // namespace Fsr3Test
