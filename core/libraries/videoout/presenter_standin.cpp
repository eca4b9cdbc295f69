// The presenter before the Vulkan one exists: every frame is a token naming the buffer it was made
// from, presenting one only remembers it as the last frame and the output has no HDR. Video out runs
// its whole flip path against it.
#include <memory>
#include <mutex>
#include <vector>

#include "common/logging/log.h"
#include "video_core/presenter_interface.h"

namespace VideoCore {

namespace {

struct FrameToken {
    u64 address;  // 0 for a black frame
};

class StandinPresenter final : public PresenterInterface {
public:
    Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup&,
                                u64 address) override {
        return Take(address);
    }
    Vulkan::Frame* PrepareBlankFrame(bool) override {
        return Take(0);
    }
    Vulkan::Frame* PrepareLastFrame() override {
        std::scoped_lock lock{mutex};
        return last ? AsFrame(last) : nullptr;
    }
    void Present(Vulkan::Frame* frame, bool reuse) override {
        FrameToken* const token = reinterpret_cast<FrameToken*>(frame);
        LOG_TRACE("Render.Vulkan", "frame of {:#x} presented", token->address);
        if (reuse) {
            return;
        }
        std::scoped_lock lock{mutex};
        if (last && last != token) {
            free_tokens.push_back(last);
        }
        last = token;
    }
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup&,
                                 u64 address) override {
        LOG_DEBUG("Render.Vulkan", "video-out surface at {:#x}", address);
    }
    bool IsHdrSupported() const override {
        return false;
    }
    void SetHDR(bool) override {}
    void SetPostProcessGamma(float) override {}
    void SetPostProcessHdr(u32) override {}
    void OnFlip(u64) override {}
    void AddDisplayBuffer(u64) override {}

private:
    static Vulkan::Frame* AsFrame(FrameToken* token) {
        return reinterpret_cast<Vulkan::Frame*>(token);
    }

    // Tokens are reused once presented; all of them live as long as the presenter.
    Vulkan::Frame* Take(u64 address) {
        std::scoped_lock lock{mutex};
        FrameToken* token;
        if (free_tokens.empty()) {
            token = tokens.emplace_back(std::make_unique<FrameToken>()).get();
        } else {
            token = free_tokens.back();
            free_tokens.pop_back();
        }
        token->address = address;
        return AsFrame(token);
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<FrameToken>> tokens;
    std::vector<FrameToken*> free_tokens;
    FrameToken* last = nullptr;
};

} // namespace

std::unique_ptr<PresenterInterface> CreateStandinPresenter() {
    return std::make_unique<StandinPresenter>();
}

} // namespace VideoCore
