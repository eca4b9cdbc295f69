// The submission tests' registration, call log and video-out port. The port's two functions take
// the place of the library's own.
#include "tests/core/libraries/gnmdriver/submit_test_support.h"

#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "gpu/shim/bridge_state.h"

namespace GnmTest {

// The lambda initialises a function-local static, so it runs once, at the first call, and later
// calls from any thread get the same record.
const Registration& RegisterOnce() {
    static const Registration registration = [] {
        Registration r{};
        r.symbols_before = Core::Loader::SymbolCount();
        // Set before RegisterLib, so that the library registers under this version; the record
        // then keeps what the library itself holds.
        g_sdk_version = RegisteredSdkVersion;
        Core::Loader::SymbolsResolver symbols;
        Libraries::GnmDriver::RegisterLib(&symbols);
        r.symbols_after = Core::Loader::SymbolCount();
        r.sdk_version = Libraries::GnmDriver::sdk_version;
        return r;
    }();
    return registration;
}

CallLog& Calls() {
    static CallLog log;
    return log;
}

FakeVideoOut& VideoOut() {
    static FakeVideoOut port;
    return port;
}

} // namespace GnmTest

namespace Libraries::VideoOut {

// The suffix makes a non-null last argument show up in the log, where Flip's text has no place for
// it.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                             void** unused) {
    const std::string call =
        GnmTest::Flip(static_cast<u32>(handle), buffer_index, flip_mode, flip_arg);
    GnmTest::Calls().Add(unused ? call + " with a pointer" : call);
    return GnmTest::VideoOut().flip_result;
}

// The address stays the same when a test resets the port, because VideoOut() = {} assigns to the
// same static object.
s32 sceVideoOutGetBufferLabelAddress(s32, u64* label_address) {
    *label_address = reinterpret_cast<u64>(GnmTest::VideoOut().labels.data());
    return GnmTest::VideoOut().label_result;
}

} // namespace Libraries::VideoOut
