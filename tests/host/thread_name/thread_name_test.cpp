/*
 * Sets a name from inside a new thread and reads it back there, checking that only the first 15
 * characters survive.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <pthread.h>

#include "host/thread_name.h"

namespace {

std::string named_as(const char* name) {
    std::string seen;
    std::thread([&] {
        host_thread_set_name(name);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    }).join();
    // The join above finishes the thread, so seen is fully written here.
    return seen;
}

TEST(HostThreadName, LongNamesKeepTheirFirst15Characters) {
    EXPECT_EQ(named_as("orvex:window"), "orvex:window");
    EXPECT_EQ(named_as("Quillon:PresentThread"), "Quillon:Present");
    EXPECT_EQ(named_as("exactly15chars!"), "exactly15chars!");
}

} // namespace
