// Keys of the messages already printed, for messages that guest data drives: a message keyed by
// the guest's address (and its cause) is printed once, not once per draw that meets it. Safe to use
// from the several threads that record and prepare draws.
#pragma once

#include <mutex>
#include <unordered_set>

#include "common/types.h"

namespace Common {

class ReportedKeys {
public:
    // Beyond this many keys nothing new is reported: the guest cannot make the set grow forever.
    static constexpr std::size_t MaxKeys = 4096;

    // True the first time `key` is offered, while there is room for it.
    bool First(u64 key);

private:
    std::mutex mutex;
    std::unordered_set<u64> keys;
};

// Runs `report` the first time `key` is offered to `reported`.
template <typename Report>
void ReportOnce(ReportedKeys& reported, u64 key, Report&& report) {
    if (reported.First(key)) {
        report();
    }
}

} // namespace Common
