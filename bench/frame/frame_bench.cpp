// The demo's whole frame against vkcube's on the same cores and at the same size: each program runs
// as a child on an X server of the bench's own (1920x1080, on the software device unless
// VK_ICD_FILENAMES names another driver), pinned to the same CPUs, once for a short run and once
// for the full number of frames; the difference of the child's CPU time over the difference of
// frames is its CPU cost a frame, start-up excluded. The demo runs its play field with default
// settings. Frame times are the intervals between the window's updates on the X server (damage
// events), after the first frames; the flip intervals are the demo's own (ORVEX_FRAME_STATS), whose
// pacing line every 5 seconds gives their median and p99 over that time. Goals: demo CPU a frame at most 3 times vkcube's; the demo's
// median frame time one vblank (16.7 ms at 60 Hz) and its p99 at most two, on a quiet 8-core machine.
//
// ORVEX_BENCH_FRAMES sets the full run's frames (600), ORVEX_BENCH_CPUS the CPUs (the first 8 this
// process may use).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double VBLANK_MS = 1000.0 / 60.0;
constexpr double CPU_GOAL = 3.0;
constexpr int SKIPPED_FRAMES = 30; // start-up and the first compiles

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The CPUs the children run on: ORVEX_BENCH_CPUS ("0-7" or "0,2,4"), else the first 8 of ours.
cpu_set_t BenchCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (const char* list = std::getenv("ORVEX_BENCH_CPUS")) {
        for (std::string part; *list != '\0';) {
            const char* comma = std::strchr(list, ',');
            part.assign(list, comma != nullptr ? comma : list + std::strlen(list));
            int first = 0, last = 0;
            if (std::sscanf(part.c_str(), "%d-%d", &first, &last) == 2) {
                for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
            } else if (std::sscanf(part.c_str(), "%d", &first) == 1) {
                CPU_SET(first, &set);
            }
            list = comma != nullptr ? comma + 1 : list + std::strlen(list);
        }
        return set;
    }
    cpu_set_t ours;
    sched_getaffinity(0, sizeof(ours), &ours);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 8; ++cpu) {
        if (CPU_ISSET(cpu, &ours)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    }
    return set;
}

// The intervals between updates of the first named top-level window that appears on `display`,
// collected on a thread of their own while the object lives.
class WindowUpdates {
public:
    explicit WindowUpdates(const std::string& display) : thread{[this, display] { Watch(display); }} {}
    ~WindowUpdates() {
        stop = true;
        thread.join();
    }

    // Milliseconds between consecutive updates; call after the program ended.
    std::vector<double> Intervals() const {
        std::vector<double> ms;
        for (size_t i = 1; i < times.size(); ++i) {
            ms.push_back(std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        }
        return ms;
    }

private:
    static std::optional<Window> NamedWindow(Display* x) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(x, children[i], &name) != 0 && name != nullptr) {
                found = children[i];
                XFree(name);
            }
        }
        XFree(children);
        return found;
    }

    void Watch(const std::string& display) {
        Display* x = XOpenDisplay(display.c_str());
        int event_base = 0, error_base = 0;
        if (x == nullptr || !XDamageQueryExtension(x, &event_base, &error_base)) {
            std::fprintf(stderr, "frame bench: no X display %s with the damage extension\n", display.c_str());
            if (x != nullptr) XCloseDisplay(x);
            return;
        }
        std::optional<Window> window;
        while (!stop && !(window = NamedWindow(x))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (window) {
            const Damage damage = XDamageCreate(x, *window, XDamageReportNonEmpty);
            XSync(x, False);
            while (!stop) {
                while (XPending(x) > 0) {
                    XEvent event;
                    XNextEvent(x, &event);
                    if (event.type == event_base + XDamageNotify) {
                        times.push_back(Clock::now());
                        XDamageSubtract(x, damage, None, None);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        XCloseDisplay(x);
    }

    std::atomic<bool> stop{false};
    std::vector<Clock::time_point> times;
    std::thread thread;
};

struct Run {
    double cpu_ms = 0;
    std::vector<double> intervals;
    std::string output; // what the program wrote to its standard output
};

// Runs the program pinned to `cpus` on `server` and returns its CPU time (user and system) and its
// window's update intervals.
Run RunPinned(const orvex::test::XvfbServer& server, const cpu_set_t& cpus, const std::vector<std::string>& argv,
              const std::vector<std::pair<std::string, std::string>>& env) {
    Run run;
    // Everything the child needs is made before the fork: only exec-safe calls follow it.
    std::vector<std::string> entries;
    const std::vector<std::string> dropped{"DISPLAY=", "SDL_VIDEODRIVER=", "WAYLAND_DISPLAY="};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry{*e};
        const bool replaced = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& d) {
            return entry.rfind(d, 0) == 0;
        }) || std::any_of(env.begin(), env.end(), [&](const auto& v) { return entry.rfind(v.first + "=", 0) == 0; });
        if (!replaced) entries.push_back(entry);
    }
    entries.push_back("DISPLAY=" + server.display());
    entries.push_back("SDL_VIDEODRIVER=x11");
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    // Its error output, shown when it fails, and its standard output.
    const orvex::test::TempDir log_dir;
    const std::string log_path = log_dir / "stderr.txt";
    const std::string out_path = log_dir / "stdout.txt";

    WindowUpdates updates{server.display()};
    const pid_t pid = fork();
    if (pid == 0) {
        sched_setaffinity(0, sizeof(cpus), &cpus);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "frame bench: %s ended with status %d:\n%s\n", argv[0].c_str(), status,
                     orvex::test::ReadFile(log_path).c_str());
    }
    const auto ms = [](timeval t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) * 1e-3; };
    run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the last updates reach the watcher
    run.intervals = updates.Intervals();
    run.output = orvex::test::ReadFile(out_path);
    return run;
}

// The demo's play field for `frames` frames with default settings, in a fresh app0 and user folder.
Run RunDemo(const orvex::test::XvfbServer& server, const cpu_set_t& cpus, int frames) {
    const orvex::test::TempDir dir;
    const fs::path app0 = fs::path{dir.path()} / "app0";
    fs::create_directories(app0);
    fs::copy_file(fs::path{ORVEX_DEMO_APP0} / "message.txt", app0 / "message.txt");
    std::ofstream{app0 / "frames.txt"} << frames << "\n";
    return RunPinned(server, cpus,
                     {orvex::test::OrvexBinary(), ORVEX_DEMO_BOOT, "--app0", app0.string(), "--user",
                      (fs::path{dir.path()} / "user").string()},
                     {{"ORVEX_DEMO_SKIP_INTRO", "1"}, {"SDL_AUDIODRIVER", "dummy"}, {"ORVEX_FRAME_STATS", "1"}});
}

struct FlipPacing {
    double median_ms = 0; // the median of the pacing lines' medians
    double p99_ms = 0;    // the largest of their p99s
};

// From the demo's "Frame pacing: median M ms, stddev S ms, p99 P ms, ..." lines.
FlipPacing FlipPacingOf(const std::string& output) {
    std::vector<double> medians;
    FlipPacing pacing;
    const std::string prefix = "Frame pacing: ";
    for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
        double median = 0, stddev = 0, p99 = 0;
        if (std::sscanf(output.c_str() + at, "Frame pacing: median %lf ms, stddev %lf ms, p99 %lf ms", &median,
                        &stddev, &p99) == 3) {
            medians.push_back(median);
            pacing.p99_ms = std::max(pacing.p99_ms, p99);
        }
    }
    if (!medians.empty()) {
        std::sort(medians.begin(), medians.end());
        pacing.median_ms = medians[medians.size() / 2];
    }
    return pacing;
}

Run RunVkcube(const orvex::test::XvfbServer& server, const cpu_set_t& cpus, int frames) {
    return RunPinned(server, cpus,
                     {"/usr/bin/vkcube", "--width", "1920", "--height", "1080", "--c", std::to_string(frames)}, {});
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(static_cast<size_t>(static_cast<double>(values.size()) * fraction), values.size() - 1)];
}

void BM_DemoFrameAgainstVkcube(benchmark::State& state) {
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    const int frames = EnvInt("ORVEX_BENCH_FRAMES", 600);
    const int short_frames = std::max(frames / 5, SKIPPED_FRAMES + 10);
    const cpu_set_t cpus = BenchCpus();
    const orvex::test::XvfbServer server{"1920x1080x24"};
    if (server.display().empty()) {
        state.SkipWithError("no X server (xvfb)");
        return;
    }
    for (auto _ : state) {
        // Short and full runs in turn, so that both programs see the same machine load.
        const Run demo_short = RunDemo(server, cpus, short_frames);
        const Run cube_short = RunVkcube(server, cpus, short_frames);
        const Run demo = RunDemo(server, cpus, frames);
        const Run cube = RunVkcube(server, cpus, frames);
        const double extra = static_cast<double>(frames - short_frames);
        const double demo_ms = (demo.cpu_ms - demo_short.cpu_ms) / extra;
        const double cube_ms = (cube.cpu_ms - cube_short.cpu_ms) / extra;
        std::vector<double> shown(demo.intervals.begin() + std::min<size_t>(SKIPPED_FRAMES, demo.intervals.size()),
                                  demo.intervals.end());
        state.counters["demo_cpu_ms"] = demo_ms;
        state.counters["vkcube_cpu_ms"] = cube_ms;
        state.counters["ratio"] = demo_ms / cube_ms;
        state.counters["goal"] = CPU_GOAL;
        state.counters["demo_median_ms"] = Percentile(shown, 0.5);
        state.counters["demo_p99_ms"] = Percentile(shown, 0.99);
        state.counters["median_goal_ms"] = VBLANK_MS;
        state.counters["p99_goal_ms"] = 2 * VBLANK_MS;
        state.counters["demo_frames_shown"] = static_cast<double>(demo.intervals.size() + 1);
        const FlipPacing flips = FlipPacingOf(demo.output);
        state.counters["flip_median_ms"] = flips.median_ms;
        state.counters["flip_p99_ms"] = flips.p99_ms;
    }
}
BENCHMARK(BM_DemoFrameAgainstVkcube)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const cpu_set_t cpus = BenchCpus();
    benchmark::AddCustomContext("cpus", std::to_string(CPU_COUNT(&cpus)));
    // The machine's load when the bench starts: other work shares the cores.
    std::ifstream loadavg{"/proc/loadavg"};
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    benchmark::AddCustomContext("load average", one + " " + five + " " + fifteen);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
