// The settings menu, built inside Render while the menu is open. This form shows no window yet.
#include "ui/orvex_overlay_internal.h"

namespace OrvexOverlay {

void DrawMenu() {}

} // namespace OrvexOverlay
