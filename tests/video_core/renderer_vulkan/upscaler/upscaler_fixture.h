// The temporal upscaler over real scene targets and camera motion on the texture cache of the
// software driver, with fake providers behind the upscaler's provider seam that keep every record
// they were handed and answer as the test tells them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core_services.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_upscaler_providers.h"

namespace UpscalerTest {

using TextureCacheTest::TextureCacheFixture;
using Size = std::array<u32, 2>;

// The variables the fixture clears before and after a test, so that neither the caller's shell nor
// an earlier test changes a result. A test that sets another upscaler variable has to add it here.
inline constexpr const char* environment[] = {"ORVEX_UPSCALER",      "ORVEX_UPSCALE_BEFORE_CS",
                                              "ORVEX_UI_TRIGGER_VS", "ORVEX_OUTPUT_RES",
                                              "ORVEX_RENDER_RES",    "ORVEX_PRESET_FILE"};

// Stands in for the upscaler's providers. Calls append what they were given to the vectors below,
// and the plain fields set the answers, which tests may change between calls. The provider objects
// keep references to this owner, so it must outlive the upscaler that holds them.
class FakeProviders final : public Vulkan::UpscalerProviders {
public:
    class FakeFsr4 final : public Fsr4 {
    public:
        // Counting up first makes the first provider number 1, which leaves 0 in last_destroyed to
        // mean that none has been destroyed.
        explicit FakeFsr4(FakeProviders& owner) : owner{owner}, id{++owner.fsr4_made} {}
        // Writes to the owner, so the provider has to be destroyed while the owner is still alive.
        ~FakeFsr4() override {
            ++owner.fsr4_destroyed;
            owner.last_destroyed = id;
        }
        bool Record(const Vulkan::Fsr4Upscaler::Frame& frame) override {
            // The hook runs before the frame is stored, so during it fsr4_frames does not yet hold
            // the frame being recorded.
            if (owner.inside_provider) {
                owner.inside_provider();
            }
            owner.fsr4_frames.push_back(frame);
            // The frame was just added, so size - 1 is its index. With two texts the third record
            // has index 2, and 2 % 2 = 0 picks the first again. The empty check also keeps the
            // modulo from dividing by zero.
            problem = owner.fsr4_problems.empty()
                          ? std::string{}
                          : owner.fsr4_problems[(owner.fsr4_frames.size() - 1) %
                                                owner.fsr4_problems.size()];
            return owner.fsr4_result;
        }
        // A buffer of the provider's own, overwritten by the next Record as the real one's is.
        const char* Problem() const override {
            // Null means no problem. Otherwise the pointer goes into this object's own string, so
            // a caller that needs the text after the next Record must copy it.
            return problem.empty() ? nullptr : problem.c_str();
        }
        bool Fatal() const override {
            return owner.fsr4_fatal;
        }

    private:
        FakeProviders& owner;
        int id;
        std::string problem;
    };

    class FakeDlss final : public DlssProvider {
    public:
        explicit FakeDlss(FakeProviders& owner) : owner{owner} {}
        bool Available() const override {
            return true;
        }
        const std::string& Problem() const override {
            return owner.dlss_problem;
        }
        // True just for a description equal to that of the feature held, so a changed size or mode
        // makes the caller create a new one.
        bool HasFeature(const Vulkan::Dlss::FeatureDesc& desc) const override {
            return feature.has_value() && *feature == desc;
        }
        bool CreateFeature(VkCommandBuffer, const Vulkan::Dlss::FeatureDesc& desc) override {
            // Refused attempts are recorded too. On refusal the feature held before stays as it
            // was.
            owner.dlss_created.push_back(desc);
            if (owner.dlss_create_ok) {
                feature = desc;
            }
            return owner.dlss_create_ok;
        }
        bool Evaluate(VkCommandBuffer, const Vulkan::Dlss::Frame& frame) override {
            if (owner.inside_provider) {
                owner.inside_provider();
            }
            owner.dlss_frames.push_back(frame);
            return owner.dlss_evaluate_ok;
        }
        void ReleaseFeature() override {
            // Counts calls, including those made while no feature is held.
            ++owner.dlss_released;
            feature.reset();
        }

    private:
        FakeProviders& owner;
        std::optional<Vulkan::Dlss::FeatureDesc> feature;
    };

    // The portable FSR 3 layer.
    bool Fsr3Available() override {
        return fsr3_available;
    }
    void ReportFsr3Unavailable() override {
        std::printf("Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n");
    }
    u64 ValidateCreateInfo(const FfxVkPortableUpscaleCreateInfo& create_info) override {
        // Stored before answering, so a test can also inspect an info that create_issues causes to
        // be turned down.
        validated_create_infos.push_back(create_info);
        return create_issues;
    }
    u64 ValidateDispatchInfo(const FfxVkPortableUpscaleCreateInfo& create_info,
                             const FfxVkPortableUpscaleDispatchInfo& dispatch_info) override {
        dispatch_create_infos.push_back(create_info);
        validated_dispatches.push_back(dispatch_info);
        return dispatch_issues;
    }
    FfxVkPortableResult CreateContext(const FfxVkPortableDeviceInfo& device_info,
                                      const FfxVkPortableUpscaleCreateInfo& create_info,
                                      FfxVkPortableUpscaleContext** context) override {
        device_infos.push_back(device_info);
        created_infos.push_back(create_info);
        // A failed creation still leaves its two infos in the vectors, but writes no handle and
        // does not count as alive.
        if (create_result != FFX_VK_PORTABLE_OK) {
            return create_result;
        }
        *context = reinterpret_cast<FfxVkPortableUpscaleContext*>(&contexts_alive);
        // The handle handed out above is the address of this counter: not null, and never
        // dereferenced by the fake. All contexts share it, so the check in RecordDispatch catches
        // a foreign or null handle but cannot tell two contexts apart.
        ++contexts_alive;
        return FFX_VK_PORTABLE_OK;
    }
    FfxVkPortableResult MemoryUsage(FfxVkPortableUpscaleContext*,
                                    FfxVkPortableMemoryUsage& usage) override {
        usage.totalUsageInBytes = memory_bytes;
        return FFX_VK_PORTABLE_OK;
    }
    FfxVkPortableResult RecordDispatch(FfxVkPortableUpscaleContext* context,
                                       const FfxVkPortableUpscaleDispatchInfo& info) override {
        EXPECT_EQ(context, reinterpret_cast<FfxVkPortableUpscaleContext*>(&contexts_alive));
        recorded_dispatches.push_back(info);
        return record_result;
    }
    FfxVkPortableResult DestroyContext(FfxVkPortableUpscaleContext*) override {
        // Creation and destruction balance when contexts_alive is back at 0; contexts_destroyed
        // then equals the number of contexts made.
        --contexts_alive;
        ++contexts_destroyed;
        return FFX_VK_PORTABLE_OK;
    }

    bool Fsr4Capable(const Vulkan::Instance& instance, bool fsr411) override {
        // A set value forces the answer, so either path can be tested on any device; otherwise the
        // base class asks the real device.
        return fsr4_capable.has_value() ? *fsr4_capable
                                        : UpscalerProviders::Fsr4Capable(instance, fsr411);
    }
    std::unique_ptr<Fsr4> MakeFsr4(const Vulkan::Instance&, Vulkan::Scheduler&) override {
        // The caller owns the new provider. The fake keeps counts and records, not a pointer to
        // it.
        return std::make_unique<FakeFsr4>(*this);
    }
    DlssProvider* Dlss() override {
        // Points to a member, so the caller must not delete it. The same object serves every
        // upscaler of a test, and a feature it still holds carries over to the next.
        return dlss_present ? &dlss : nullptr;
    }

    // Runs inside every FSR 4 record and DLSS evaluation, as a provider's own waits would.
    std::function<void()> inside_provider;

    // Providers are numbered from 1 in the order they were made.
    int fsr4_made = 0;
    int fsr4_destroyed = 0;
    int last_destroyed = 0;
    std::vector<Vulkan::Fsr4Upscaler::Frame> fsr4_frames;
    // The problem texts of successive records, repeated from the first when they run out.
    std::vector<std::string> fsr4_problems;
    bool fsr4_result = true;
    bool fsr4_fatal = false;
    // Unset: the device's own answer.
    std::optional<bool> fsr4_capable;

    bool dlss_present = false;
    std::string dlss_problem;
    bool dlss_create_ok = true;
    bool dlss_evaluate_ok = true;
    std::vector<Vulkan::Dlss::FeatureDesc> dlss_created;
    std::vector<Vulkan::Dlss::Frame> dlss_frames;
    int dlss_released = 0;
    // Stores just the reference to the owner, so it does not matter that the fields below are
    // initialised after it.
    FakeDlss dlss{*this};

    // False: a build without the layer's SDK.
    bool fsr3_available = true;
    u64 create_issues = 0;
    u64 dispatch_issues = 0;
    FfxVkPortableResult create_result = FFX_VK_PORTABLE_OK;
    FfxVkPortableResult record_result = FFX_VK_PORTABLE_OK;
    u64 memory_bytes = 0;
    int contexts_alive = 0;
    int contexts_destroyed = 0;
    std::vector<FfxVkPortableUpscaleCreateInfo> validated_create_infos;
    std::vector<FfxVkPortableDeviceInfo> device_infos;
    std::vector<FfxVkPortableUpscaleCreateInfo> created_infos;
    std::vector<FfxVkPortableUpscaleCreateInfo> dispatch_create_infos;
    std::vector<FfxVkPortableUpscaleDispatchInfo> validated_dispatches;
    std::vector<FfxVkPortableUpscaleDispatchInfo> recorded_dispatches;
};

// Builds everything the upscaler needs but not the upscaler itself: a test first sets the
// environment, the settings and the fakes' answers, then calls Make, and after that FrameStart
// once per frame.
class UpscalerFixture : public TextureCacheFixture {
protected:
    void SetUp() override {
        TextureCacheFixture::SetUp();
        // Cleared before the settings are first asked for the preset below, because that answer is
        // kept for the whole process.
        for (const char* name : environment) {
            unsetenv(name);
        }
        // The settings decide once per process whether the run has a fixed render size; they
        // decide it here, without one.
        OrvexSettings::RenderPreset();
        Reset(OrvexSettings::Get());
        // Installed before any upscaler exists, as construction already asks the providers. The
        // returned pointer is put back in TearDown.
        previous_providers = Vulkan::InstallUpscalerProviders(&providers);
        scene = std::make_unique<Vulkan::SceneTargets>(*instance, *scheduler, *runtime, *cache);
        object_motion = std::make_unique<Vulkan::ObjectMotion>(*instance, *scheduler);
        camera = std::make_unique<Vulkan::CameraMotion>(*instance, *scheduler, *cache, *runtime);
        // Hands over a plain pointer, so object_motion has to live until the camera is gone.
        camera->SetObjectMotion(object_motion.get());
    }
    void TearDown() override {
        // Taken down in reverse order of use: the upscaler refers to the camera and the scene, and
        // its end calls the fake providers, which therefore stay installed until everything built
        // here is gone. The base class comes last, since it owns the device, scheduler and cache
        // used by all of them.
        upscaler.reset();
        camera.reset();
        object_motion.reset();
        scene.reset();
        Vulkan::InstallUpscalerProviders(previous_providers);
        for (const char* name : environment) {
            unsetenv(name);
        }
        // The settings and the optimization mask belong to the process and would otherwise reach
        // the next test.
        Reset(OrvexSettings::Get());
        runtime_disabled_optimizations.store(0);
        TextureCacheFixture::TearDown();
    }

    // The starting point the tests count on: choice 1, preset 0, 1920x1080 output and jitter on.
    // The support and DLSS fields are not touched here; construction reports those.
    static void Reset(OrvexSettings::Values& values) {
        values.is_brasmere = false;
        values.upscaler = 1;
        values.preset = 0;
        values.output_res = 1;
        values.jitter = true;
        values.reactive = false;
        values.sharpen = true;
        values.sharpness = 0.3f;
        values.fsr4_invert_jitter = false;
        values.fsr4_auto_exposure = true;
        values.scene_width = 1920;
        values.scene_height = 1080;
        values.upscaler_notice = nullptr;
    }

    // Constructs the upscaler and returns what it printed.
    std::string Make() {
        // GoogleTest allows one stdout capture at a time, so Make and FrameStart must not run
        // inside each other or inside another capture.
        testing::internal::CaptureStdout();
        // Assignment builds the new upscaler before it destroys the old one. Tests that construct
        // twice reset the pointer first, so that two never exist together.
        upscaler = std::make_unique<Vulkan::TemporalUpscaler>(*instance, *scheduler, *cache,
                                                              *runtime, *camera, *scene);
        return testing::internal::GetCapturedStdout();
    }
    // One frame start; returns what it printed.
    std::string FrameStart(bool* reset = nullptr) {
        testing::internal::CaptureStdout();
        // The result tells whether the history must be dropped in this frame. It goes out through
        // the optional pointer, because the return value is taken by the text.
        const bool result = upscaler->OnFrameStart();
        if (reset != nullptr) {
            *reset = result;
        }
        return testing::internal::GetCapturedStdout();
    }

    // Declared first and so destroyed last: members go in reverse order, and the upscaler at the
    // end of the list goes before what it refers to, even without TearDown's resets.
    FakeProviders providers;
    Vulkan::UpscalerProviders* previous_providers = nullptr;
    std::unique_ptr<Vulkan::SceneTargets> scene;
    std::unique_ptr<Vulkan::ObjectMotion> object_motion;
    std::unique_ptr<Vulkan::CameraMotion> camera;
    std::unique_ptr<Vulkan::TemporalUpscaler> upscaler;
};

} // namespace UpscalerTest
