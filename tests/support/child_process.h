// Runs a program as a child process and collects what it did: for tests of anything that ends the
// process (STOP lines, exit codes) or prints status lines.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex::test {

struct ChildResult {
    int exit_code = -1;   // the status passed to exit, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, 0 when it exited
    bool timed_out = false;
    std::string out;      // everything written to stdout
    std::string err;      // everything written to stderr
};

struct ChildOptions {
    // Variables set for the child on top of this process's environment; a nullopt value removes one.
    std::map<std::string, std::optional<std::string>> env;
    std::string working_dir;   // empty: this process's
    std::string input;         // written to the child's stdin, which is then closed
    double timeout_seconds = 120;
    // Called with all of stdout so far each time more of it arrives, on the thread that collects
    // the child: for a test that acts on a status line while the child still runs.
    std::function<void(const std::string& out)> on_output;
    // Called with the child's process id once it runs, on the thread that collects the child: for a
    // test that signals it or changes its limits.
    std::function<void(int pid)> on_start;
};

// Runs `program` with `args` (argv[1..]). The child is killed when it runs past the timeout.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});

// Runs `body` in a forked child of this process, which exits with code 0 when `body` returns: for
// in-process code that may end the process (the GPU side's assertion stop). The options'
// environment, directory, input and timeout apply as for RunChild.
ChildResult RunForked(const std::function<void()>& body, const ChildOptions& options = {});

// Path of the built orvex program.
std::string OrvexBinary();

// A fresh temporary directory removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Writes `contents` to a file below the directory (parent folders made) and returns its path.
    std::string Write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);

} // namespace orvex::test
