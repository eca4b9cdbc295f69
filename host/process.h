// Starting another program and leaving this one.
#pragma once

// Starts `command_line` without a shell, with this process's standard streams, environment and
// working directory: it is split into words as a shell would (quotes, variables, `~`, patterns), and
// the first word is the program, found through PATH unless it names a path. Operators,
// redirections, subshells and command substitution are refused. 0 when the program was started,
// else the host error number (EINVAL for a command that does not split).
int host_process_spawn_command(const char* command_line);

// Ends the process at once with `code`: no exit handlers, no flushing.
[[noreturn]] void host_process_quit(int code);
