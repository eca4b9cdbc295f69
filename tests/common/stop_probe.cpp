// Misuse that ends in the assertion stop; the tests run each mode as a child.
#include <cstdio>
#include <string>

#include "common/elf_info.h"
#include "common/shared_first_mutex.h"

// Commits the misuse named by the first argument and should be stopped inside it. The line printed
// beforehand shows that the child got that far. Returning 0 means that no stop happened, as with
// an unknown mode. The recursion modes use a local int's address as the mutex.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    using namespace Common::Detail;
    int mutex = 0;
    std::printf("before stop\n");
    if (mode == "decrement-unheld") {
        DecrementRecursiveLock(&mutex, RecursiveLockType::Shared);
    } else if (mode == "other-kind") {
        IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
        IncrementRecursiveLock(&mutex, RecursiveLockType::None);
    } else if (mode == "decrement-other-kind") {
        IncrementRecursiveLock(&mutex, RecursiveLockType::Shared);
        DecrementRecursiveLock(&mutex, RecursiveLockType::None);
    } else if (mode == "elf-before-fill") {
        std::printf("%zu\n", Common::Singleton<Common::ElfInfo>::Instance()->GameSerial().size());
    }
    return 0;
}
