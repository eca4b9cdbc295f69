// The bridge functions: the only way the runtime core reaches the GPU side, and the GPU side's
// one-time start-up. Nothing here lets an exception out.
#include "gpu/shim/orvexgpu.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <SDL.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/orvex_write_log.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/event_flag.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "core/signals.h"
#include "gpu/shim/bridge_state.h"
#include "gpu/shim/display_refresh.h"
#include "gpu/shim/window.h"
#include "runtime/core_services.h"
#include "ui/orvex_overlay.h"
#include "ui/orvex_png.h"
#include "ui/orvex_settings.h"

Frontend::WindowSDL* g_window = nullptr;
u32 g_sdk_version = 0;

namespace {

constexpr std::string_view kTitleId = "CUSA41275";
constexpr auto kPollInterval = std::chrono::milliseconds(2);

std::thread g_window_thread;
std::mutex g_window_mutex;
std::condition_variable g_window_cv;
bool g_window_ready = false;

// The window thread: creates the window, announces it, pumps its events; closing it ends the
// process with every unit's statistics and exit code 0, the GPU side left as it is, once the game
// finished its frame and the writes it had under way.
[[noreturn]] void RunWindowThread(std::string title, int width, int height) {
    Common::SetCurrentThreadName("orvex:window");
    auto* window = new Frontend::WindowSDL(width, height, title.c_str());
    {
        std::scoped_lock lock{g_window_mutex};
        g_window = window;
        g_window_ready = true;
    }
    g_window_cv.notify_all();
    while (window->PollEvents()) {
        std::this_thread::sleep_for(kPollInterval);
    }
    LOG_INFO("Frontend", "Window closed by user");
    runtime_exit_settle();
    runtime_report();
    std::fflush(stdout);
    std::_Exit(0);
}

// Title mode runs the engine at 60 frames a second and reads GPU data back at once.
void ApplyTitleMode() {
    auto& settings = OrvexSettings::Get();
    settings.start_engine_fps = 60;
    settings.engine_fps = 60;
    settings.active_engine_fps = 60;
    settings.start_deferred_readback = false;
    settings.start_stale_readback = false;
    settings.deferred_readback = false;
    settings.stale_readback = false;
    std::printf("Brasmere: live graphics menu available (Insert / R3+L2), no frame-rate patches\n");
}

bool QueryPrimaryDisplayRate(float* rate) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        return false;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
        return false;
    }
    *rate = static_cast<float>(mode.refresh_rate);
    return true;
}

} // namespace

namespace OrvexGpu {

int RefreshHzFrom(DisplayRateQuery query) {
    float rate = 0.0f;
    unsigned hz = 60;
    if (query(&rate) && rate > 0.0f) {
        hz = static_cast<unsigned>(rate + 0.5f);
    }
    std::printf("GPU: vblank follows the display refresh rate, %u Hz\n", hz);
    return static_cast<int>(std::max(hz, 60u));
}

} // namespace OrvexGpu

extern "C" {

void orvexgpu_register_kernel(void) {
    // Made here, on the main thread before any fault handling starts: neither may be created inside
    // a fault handler.
    Common::Singleton<Core::SignalDispatch>::Instance();
    OrvexWriteLog::Mode();
    // The kernel service thread, then the symbols of the event-queue, event-flag and movie-player
    // libraries, in that order.
    Libraries::Kernel::StartKernelService();
    Core::Loader::SymbolsResolver symbols;
    Libraries::Kernel::RegisterEventQueue(&symbols);
    Libraries::Kernel::RegisterKernelEventFlag(&symbols);
    Libraries::AvPlayer::RegisterLib(&symbols);
}

int orvexgpu_init(const OrvexGpuConfig* config) {
    const bool title_mode = config->title_id != nullptr && config->title_id == kTitleId;
    OrvexSettings::Load(title_mode);
    if (title_mode) {
        ApplyTitleMode();
    }
    g_sdk_version = config->sdk_version;
    if (config->user_dir != nullptr && std::getenv("ORVEX_GPU_USER_DIR") == nullptr) {
        setenv("ORVEX_GPU_USER_DIR", config->user_dir, 0);
    }
    Core::Emulator::FillElfInfo(*config);

    g_window_thread = std::thread(RunWindowThread, std::string(config->title ? config->title : "ORVEX"),
                                  static_cast<int>(config->width), static_cast<int>(config->height));
    g_window_thread.detach();
    {
        std::unique_lock lock{g_window_mutex};
        g_window_cv.wait(lock, [] { return g_window_ready; });
    }
    // The graphics-driver and video-out libraries register here, in that order; the graphics
    // driver builds the command processor and the presenter for g_window.
    Core::Loader::SymbolsResolver symbols;
    Libraries::GnmDriver::RegisterLib(&symbols);
    Libraries::VideoOut::RegisterLib(&symbols);
    return 0;
}

void* orvexgpu_resolve(const char* import_name) {
    const char* hash = std::strchr(import_name, '#');
    const std::string_view nid(import_name, hash ? static_cast<size_t>(hash - import_name) : std::strlen(import_name));
    return reinterpret_cast<void*>(Core::Loader::FindSymbol(nid));
}

uint32_t orvexgpu_symbol_count(void) {
    return static_cast<uint32_t>(Core::Loader::SymbolCount());
}

int orvexgpu_handle_fault(host::Fault* fault, uint64_t address) {
    return Common::Singleton<Core::SignalDispatch>::Instance()->DispatchAccessViolation(
        fault, reinterpret_cast<void*>(address));
}

uint32_t orvexgpu_vibration_percent(void) {
    return static_cast<uint32_t>(OrvexSettings::Get().vibration.load());
}

int orvexgpu_overlay_captures_input(void) {
    return OrvexOverlay::CapturesInput() ? 1 : 0;
}

void orvexgpu_trophy_card(int trophy_id) {
    OrvexOverlay::ShowTrophy(trophy_id);
}

int orvexgpu_text_input_begin(const char* text, const char* prompt, uint32_t max_length) {
    if (g_window == nullptr) {
        return 0;
    }
    g_window->BeginTextInput(text ? text : "", prompt ? prompt : "Text", max_length);
    return 1;
}

int orvexgpu_text_input_poll(char* buffer, uint64_t capacity) {
    if (g_window == nullptr) {
        return 2;
    }
    std::string text;
    const int state = g_window->PollTextInput(text);
    if (capacity > 0) {
        const size_t length = std::min<uint64_t>(capacity - 1, text.size());
        std::memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    return state;
}

int orvexgpu_choice_begin(const char* title, const char* const* labels, const char* const* pictures, int count,
                          int initial_index) {
    if (count <= 0 || g_window == nullptr) {
        return 0;
    }
    std::vector<OrvexPng::Image> images(static_cast<size_t>(count));
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        texts.emplace_back(labels[i]);
        if (pictures != nullptr && pictures[i] != nullptr && !OrvexPng::LoadRgba(pictures[i], images[i])) {
            LOG_WARNING("Lib.SaveDataDialog", "save list: no picture from {}", pictures[i]);
        }
    }
    OrvexOverlay::BeginChoice(title ? title : "", texts, std::move(images), initial_index);
    return 1;
}

int orvexgpu_choice_poll(void) {
    return OrvexOverlay::PollChoice();
}

void orvexgpu_dump_guest_writes(host::Fault* fault) {
    OrvexWriteLog::Dump(fault);
}

int OrvexDisplayRefreshHz(void) {
    static const int hz = OrvexGpu::RefreshHzFrom(QueryPrimaryDisplayRate);
    return hz;
}

} // extern "C"
