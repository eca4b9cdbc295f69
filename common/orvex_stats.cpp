/*
 * Sets the timing switch: "1" or "10" turns it on, "01" does not.
 */
#include "common/orvex_stats.h"

#include <cstdlib>

namespace OrvexStats {

const bool enabled = [] {
    const char* value = std::getenv("ORVEX_FRAME_STATS");
    return value != nullptr && value[0] == '1';
}();

} // namespace OrvexStats
