// Starting another program and leaving this one.
#pragma once

// Runs `command_line` through /bin/sh with this process's standard streams, environment and working
// directory. 0 when it was started, else the host error number: its program (the first word after
// any assignments, found through PATH unless it names a path) must exist and be executable, as a
// shell builtin needs no file.
int host_process_spawn_command(const char* command_line);

// Ends the process at once with `code`: no exit handlers, no flushing.
[[noreturn]] void host_process_quit(int code);
