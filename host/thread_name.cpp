/*
 * Cuts a name to the host's limit and gives it to the calling thread.
 */
#include "host/thread_name.h"

#include <cstring>

#include <pthread.h>

void host_thread_set_name(const char* name) {
    // The extra zero byte ends the name when strncpy fills all 15 characters.
    char cut[host_thread_name_max + 1] = {};
    std::strncpy(cut, name, host_thread_name_max);
    pthread_setname_np(pthread_self(), cut);
}
