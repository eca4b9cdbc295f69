#include "host/random.h"

#include <cerrno>

#include <sys/random.h>

int compat_random(void* buffer, size_t length) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // Large requests come back in parts, and a signal may cut one short.
    while (done < length) {
        const ssize_t n = getrandom(bytes + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}
