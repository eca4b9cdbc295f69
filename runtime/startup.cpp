#include "runtime/startup.h"

#include <cstdio>
#include <cstdlib>

#include "host/process.h"

void fail(const char* message) {
    std::fprintf(stderr, "ERROR: %s\n", message);
    // No static destructors: other threads (guest, GPU side) may still be using those objects.
    std::fflush(nullptr);
    std::_Exit(exit_code_error);
}

void runtime_restart() {
    std::fflush(nullptr);
    const char* command = std::getenv("ORVEX_RESTART_COMMAND");
    std::printf("Runtime: restarting through tolvan.py\n");
    std::fflush(stdout);
    if (command == nullptr || command[0] == '\0') {
        std::fprintf(stderr, "runtime_restart: ORVEX_RESTART_COMMAND is not set\n");
        host_process_quit(exit_code_error);
    }
    // The command is the user's own launcher, taken from the user's environment only.
    const int error = host_process_spawn_command(command);
    if (error != 0) {
        std::fprintf(stderr, "runtime_restart: CreateProcess failed (%d)\n", error);
        host_process_quit(exit_code_error);
    }
    host_process_quit(exit_code_ok);
}
