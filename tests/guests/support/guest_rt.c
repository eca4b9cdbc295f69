/* Linked into every guest: what the compiler may call on its own, and the defaults the boot-image
 * writer looks for (module initialiser, process parameters). A guest overrides any of them by
 * defining its own. */
#include "orvex_guest.h"

__attribute__((weak)) void* memset(void* d, int c, size_t n) {
    unsigned char* p = d;
    while (n--) *p++ = (unsigned char)c;
    return d;
}

__attribute__((weak)) void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    while (n--) *p++ = *q++;
    return d;
}

__attribute__((weak)) void* memmove(void* d, const void* s, size_t n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    if (p < q) {
        while (n--) *p++ = *q++;
    } else {
        while (n--) p[n] = q[n];
    }
    return d;
}

__attribute__((weak)) int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* p = a;
    const unsigned char* q = b;
    for (; n; --n, ++p, ++q) {
        if (*p != *q) return *p - *q;
    }
    return 0;
}

size_t guest_strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

void guest_hang(void) {
    for (;;) __asm__ volatile("pause");
}

/* The linked C-library module's initialiser: nothing to do. */
__attribute__((weak)) int orvex_module_init(void) { return 0; }

/* The process parameter block: the SDK version at offset 16. */
__attribute__((weak, aligned(16))) uint32_t orvex_procparam[16] = {64, 0, 0, 0, 0x05508001u};
