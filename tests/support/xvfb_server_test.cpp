// The tests' own X server: the next case's clients connect while the last case's are leaving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>

#include "tests/support/xvfb_server.h"

namespace {

// A server that reset once its last client left would refuse a client connecting just then.
TEST(XvfbServer, AcceptsAClientConnectingAsTheLastOneLeaves) {
    orvex::test::XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb could not be started";
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        Display* leaving = XOpenDisplay(x.display().c_str());
        ASSERT_NE(leaving, nullptr) << round;
        XSync(leaving, False);
        std::thread close([leaving] { XCloseDisplay(leaving); });
        std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 2000));
        Display* next = XOpenDisplay(x.display().c_str());
        close.join();
        if (next == nullptr) {
            ++refused;
            continue;
        }
        XCreateSimpleWindow(next, DefaultRootWindow(next), 0, 0, 8, 8, 0, 0, 0);
        XSync(next, False);
        XCloseDisplay(next);
    }
    EXPECT_EQ(refused, 0);
}

} // namespace
