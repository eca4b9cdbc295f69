// The validation layer is not built for the thread sanitizer: the bookkeeping of its own threads (the
// queue thread that retires submissions) shows up as races inside the layer when the programs with
// the validated device run under it, and so does the order in which it takes its own locks. Races and
// lock-order reports with a frame in the layer are suppressed; the others stay reported. The software
// driver is not instrumented either: its queue and rasterizer threads share mutexes it creates and
// destroys itself.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n"
           "race:libvulkan_lvp.so\n";
}
