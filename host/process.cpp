#include "host/process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <wordexp.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

// Words the shell runs itself: no program file stands behind them.
bool shell_builtin(const char* word) {
    static const char* const builtins[] = {":", ".", "[", "cd", "command", "echo", "eval", "exec", "exit", "export",
                                           "false", "printf", "set", "test", "true", "unset"};
    for (const char* b : builtins) {
        if (std::strcmp(b, word) == 0) return true;
    }
    return false;
}

bool assignment(const char* word) {
    const char* equals = std::strchr(word, '=');
    return equals && equals != word && std::strcspn(word, "/") > static_cast<size_t>(equals - word);
}

// 0 when `path` is an executable file, else the error a start would meet.
int executable(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return EACCES;
    return 0;
}

// The command up to its first unquoted operator or redirection: the words of its first command.
std::string first_command(const char* command_line) {
    char quote = 0;
    for (const char* p = command_line; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        } else if (std::strchr("|&;<>(){}\n", *p)) {
            return std::string(command_line, p);
        }
    }
    return command_line;
}

// The error starting the command's program would meet, as the shell would find it: 0 when it can
// be started (or the shell runs the word itself).
int program_error(const char* command_line) {
    wordexp_t words{};
    if (wordexp(first_command(command_line).c_str(), &words, WRDE_NOCMD) != 0) return 0;  // the shell reports it
    int error = ENOENT;
    size_t i = 0;
    while (i < words.we_wordc && assignment(words.we_wordv[i])) ++i;
    if (i < words.we_wordc) {
        const char* program = words.we_wordv[i];
        if (shell_builtin(program)) {
            error = 0;
        } else if (std::strchr(program, '/')) {
            error = executable(program);
        } else {
            const char* path = std::getenv("PATH");
            std::string dirs = path ? path : "/usr/bin:/bin";
            for (size_t start = 0; error != 0 && start <= dirs.size();) {
                size_t end = dirs.find(':', start);
                if (end == std::string::npos) end = dirs.size();
                const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
                const int found = executable(dir + "/" + program);
                if (found != ENOENT) error = found;  // the first match decides, as for the shell
                start = end + 1;
            }
        }
    }
    wordfree(&words);
    return error;
}

} // namespace

int host_process_spawn_command(const char* command_line) {
    if (const int error = program_error(command_line)) return error;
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
