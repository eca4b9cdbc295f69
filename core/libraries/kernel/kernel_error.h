// Console kernel error codes: 0x80020000 plus the console's (BSD) error number. The POSIX-style
// calls report the bare number (the low 16 bits) through the guest errno.
#pragma once

#include "common/types.h"

namespace Libraries::Kernel {

inline constexpr s32 KernelError(u32 console_errno) {
    return static_cast<s32>(0x80020000u | console_errno);
}

inline constexpr s32 ErrorEperm = KernelError(1);
inline constexpr s32 ErrorEnoent = KernelError(2);
inline constexpr s32 ErrorEsrch = KernelError(3);
inline constexpr s32 ErrorEbadf = KernelError(9);
inline constexpr s32 ErrorEnomem = KernelError(12);
inline constexpr s32 ErrorEacces = KernelError(13);
inline constexpr s32 ErrorEfault = KernelError(14);
inline constexpr s32 ErrorEbusy = KernelError(16);
inline constexpr s32 ErrorEinval = KernelError(22);
inline constexpr s32 ErrorEtimedout = KernelError(60);
inline constexpr s32 ErrorEnametoolong = KernelError(63);
inline constexpr s32 ErrorEcanceled = KernelError(85);

inline constexpr int BareErrno(s32 code) {
    return code & 0xFFFF;
}

} // namespace Libraries::Kernel
