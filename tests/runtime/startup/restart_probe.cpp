// Calls the relaunch the way the settings menu does, after some buffered output.
#include <cstdio>

#include "runtime/startup.h"

int main() {
    std::printf("before restart\n"); // buffered: the relaunch must flush it
    runtime_restart();
}
