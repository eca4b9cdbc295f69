// Cryptographic random bytes from the kernel's generator.
#pragma once

#include <cstddef>

// Fills `buffer` completely; 0, or -1 when the generator fails.
int compat_random(void* buffer, size_t length);
