// One lazily created, process-lifetime instance of T.
#pragma once

namespace Common {

template <typename T>
class Singleton {
public:
    // Created with T's default constructor on the first call. The instance is never destroyed: threads
    // that still use it while the process exits must not find it torn down.
    static T* Instance() {
        static T* const instance = new T();
        return instance;
    }
};

} // namespace Common
