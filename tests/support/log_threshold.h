// The GPU log's threshold for one scope, so that a test sees the lines it looks at whatever
// ORVEX_GPU_LOG says where it runs.
#pragma once

#include "common/logging/threshold.h"

namespace orvex::test {

class LogThreshold {
public:
    explicit LogThreshold(Common::Log::Level level) : before{Common::Log::SetThreshold(level)} {}
    ~LogThreshold() {
        Common::Log::SetThreshold(before);
    }
    LogThreshold(const LogThreshold&) = delete;
    LogThreshold& operator=(const LogThreshold&) = delete;

private:
    Common::Log::Level before;
};

} // namespace orvex::test
