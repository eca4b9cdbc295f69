/* Guest TLS as the game reaches it: the thread pointer through gs:[0], variables at their
 * (negative) local-exec offsets from it. */
#ifndef THREADS_TLS_H
#define THREADS_TLS_H

#include <stdint.h>

/* The game's own 9-byte load of its thread pointer (mov rax, gs:[0]). */
__attribute__((noinline)) static char* thread_pointer(void) {
    char* tp;
    __asm__ volatile(".byte 0x65, 0x48, 0x8b, 0x04, 0x25, 0, 0, 0, 0" : "=a"(tp));
    return tp;
}

#define TLS_ADDRESS(var)                                                                          \
    ({                                                                                            \
        __typeof__(&(var)) address_;                                                              \
        __asm__("leaq " #var "@tpoff(%1), %0" : "=r"(address_) : "r"(thread_pointer()));          \
        address_;                                                                                 \
    })

#endif
