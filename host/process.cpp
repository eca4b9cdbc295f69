#include "host/process.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

int host_process_spawn_command(const char* command_line) {
    char sh[] = "sh";
    char dash_c[] = "-c";
    char* argv[] = {sh, dash_c, const_cast<char*>(command_line), nullptr};
    pid_t pid = 0;
    // No file actions and default attributes: the child inherits streams, environment and directory.
    return posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
}

void host_process_quit(int code) {
    _exit(code);
}
