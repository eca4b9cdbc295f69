/*
 * Tells whether a key is new, refusing all once the set is full.
 */
#include "common/reported_keys.h"

namespace Common {

bool ReportedKeys::First(u64 key) {
    const std::scoped_lock lock{mutex};
    if (keys.size() >= MaxKeys) {
        return false;
    }
    return keys.insert(key).second;
}

} // namespace Common
