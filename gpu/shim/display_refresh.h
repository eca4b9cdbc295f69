// The display refresh rate behind OrvexDisplayRefreshHz, with the display query as a parameter.
#pragma once

namespace OrvexGpu {

// Stores the refresh rate of the primary display in `rate`; false when there is no display mode.
using DisplayRateQuery = bool (*)(float* rate);

// The rate rounded to whole hertz, at least 60; prints the display's own rounded rate (60 when
// there is none) on stdout.
int RefreshHzFrom(DisplayRateQuery query);

} // namespace OrvexGpu
