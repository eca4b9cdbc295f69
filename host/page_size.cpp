/*
 * Asks the system for its page size on the first call and keeps the answer.
 */
#include "host/page_size.h"

#include <unistd.h>

size_t host_page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}
