// Child program of the bridge and window tests: starts the GPU side as the runtime core does, then
// reports what the start-up left behind, or waits for the window to be closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <SDL.h>

#include "gpu/shim/bridge_state.h"
#include "gpu/shim/orvexgpu.h"
#include "gpu/shim/window.h"
#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_settings.h"

namespace {

const char* Arg(int argc, char** argv, int i) {
    return i < argc && std::strcmp(argv[i], "-") != 0 ? argv[i] : nullptr;
}

void ReportSettings() {
    const auto& s = OrvexSettings::Get();
    std::printf("engine_fps=%d start=%d active=%d\n", s.engine_fps.load(), s.start_engine_fps,
                s.active_engine_fps.load());
    std::printf("deferred_readback=%d start=%d stale_readback=%d start=%d\n", s.deferred_readback.load(),
                s.start_deferred_readback, s.stale_readback.load(), s.start_stale_readback);
}

void ReportTextPolls() {
    std::printf("begin=%d\n", orvexgpu_text_input_begin("abc", nullptr, 0));
    const uint64_t capacities[] = {0, 1, 3, 100};
    for (uint64_t capacity : capacities) {
        char buffer[100];
        std::memset(buffer, 'Z', sizeof buffer);
        const int state = orvexgpu_text_input_poll(buffer, capacity);
        std::printf("poll capacity=%llu state=%d text=[%.*s]\n", static_cast<unsigned long long>(capacity), state,
                    static_cast<int>(strnlen(buffer, 6)), buffer);
    }
}

void ReportChoice(const char* png_path) {
    const char* labels[] = {"first", "second", "third"};
    std::printf("choice count 0: %d\n", orvexgpu_choice_begin("Saves", labels, nullptr, 0, 0));
    const char* pictures[] = {png_path, "/nonexistent/picture.png", nullptr};
    std::printf("choice: %d\n", orvexgpu_choice_begin(nullptr, labels, pictures, 3, 7));
    // The list the overlay was given, still open: nobody answers it here.
    const OrvexOverlay::ChoiceState list = OrvexOverlay::CurrentChoice();
    std::printf("title=[%s] labels=%zu selected=%d", list.title.c_str(), list.items.size(), list.selected);
    for (const auto& [width, height] : list.picture_sizes) {
        std::printf(" %dx%d", width, height);
    }
    std::printf("\n");
    std::printf("choice poll: %d\n", orvexgpu_choice_poll());
}

} // namespace

// bridge_probe init TITLE TITLE_ID USER_DIR [PNG]   ("-" for a null text)
// bridge_probe wait TITLE
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    OrvexGpuConfig config{};
    config.title = Arg(argc, argv, 2);
    config.title_id = Arg(argc, argv, 3);
    config.user_dir = Arg(argc, argv, 4);
    config.sdk_version = 0x05050031;
    config.width = 640;
    config.height = 360;
    orvexgpu_register_kernel();
    std::printf("init=%d\n", orvexgpu_init(&config));
    if (mode == "wait") {
        // Tells the test that init has returned, so that closing the window cannot overtake it.
        std::fflush(stdout);
        if (std::FILE* ready = std::fopen("ready", "w")) {
            std::fclose(ready);
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    std::printf("sdk=%#x\n", g_sdk_version);
    std::printf("window title=[%s] size=%dx%d\n", SDL_GetWindowTitle(g_window->GetSdlWindow()), g_window->GetWidth(),
                g_window->GetHeight());
    const char* user_dir = std::getenv("ORVEX_GPU_USER_DIR");
    std::printf("user dir=[%s]\n", user_dir ? user_dir : "(unset)");
    ReportSettings();
    ReportTextPolls();
    ReportChoice(Arg(argc, argv, 5) ? argv[5] : "");
    std::fflush(stdout);
    std::_Exit(0);  // the window thread is still running
}
