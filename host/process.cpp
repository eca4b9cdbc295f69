#include "host/process.h"

#include <errno.h>
#include <spawn.h>
#include <unistd.h>
#include <wordexp.h>

extern char** environ;

int host_process_spawn_command(const char* command_line) {
    wordexp_t words{};
    const int split = wordexp(command_line, &words, WRDE_NOCMD);
    if (split != 0) {
        if (split == WRDE_NOSPACE) {
            wordfree(&words);
            return ENOMEM;
        }
        return EINVAL;  // shell syntax, command substitution or an unbalanced quote
    }
    int error = EINVAL;
    if (words.we_wordc > 0) {
        pid_t pid = 0;
        // No file actions and default attributes: the child inherits streams, environment and directory.
        error = posix_spawnp(&pid, words.we_wordv[0], nullptr, nullptr, words.we_wordv, environ);
    }
    wordfree(&words);
    return error;
}

void host_process_quit(int code) {
    _exit(code);
}
