// Host error numbers as the console reports them. The console uses BSD numbering: 1 to 34 agree with
// Linux except that EAGAIN and EDEADLK trade places; the rest differ, and unknown errors become EIO.
#pragma once

// The console's errno for a host errno value; 0 stays 0, anything the console has no name for is 5.
int host_errno_to_console(int host_errno);
