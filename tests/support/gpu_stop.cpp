/*
 * Recognises an assertion stop from a finished child's exit code and captured stderr. The text is
 * read from its end: the STOP line must close it, and the last critical header before that starts
 * the reason.
 */
#include "tests/support/gpu_stop.h"

namespace orvex::test {

std::optional<std::string> GpuStopReason(const ChildResult& result) {
    if (result.exit_code != GpuStopExitCode) {
        return std::nullopt;
    }
    const std::string& err = result.err;
    const std::string stop = GpuStopLine;
    if (err.size() < stop.size() || err.compare(err.size() - stop.size(), stop.size(), stop) != 0) {
        return std::nullopt;
    }
    const std::string header = "GPU [Debug] <Critical> ";
    const size_t line = err.rfind(header);
    if (line == std::string::npos) {
        return std::nullopt;
    }
    // "file:line function: message"
    const size_t location_end = err.find(' ', line + header.size());
    const size_t message = err.find(": ", location_end);
    if (location_end == std::string::npos || message == std::string::npos) {
        return std::nullopt;
    }
    const size_t begin = message + 2;
    const size_t end = err.size() - stop.size() - 1; // the log line's own line break
    // A log line without a ": " of its own lets the search above run on to the one in "STOP: ",
    // which puts begin past end. Such a line, or one not closed by a line break, gives no reason.
    if (end < begin || err[end] != '\n') {
        return std::nullopt;
    }
    return err.substr(begin, end - begin);
}

std::string DescribeChild(const ChildResult& result) {
    std::string text = "exit code " + std::to_string(result.exit_code);
    if (result.signal != 0) {
        text += ", signal " + std::to_string(result.signal);
    }
    if (result.timed_out) {
        text += ", timed out";
    }
    return text + "; stderr:\n" + result.err;
}

} // namespace orvex::test
