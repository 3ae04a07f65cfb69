// What the XEmbed tray icon and its hover popup look like, drawn with the
// platform's own drawing calls on a surface that the icon's window shows. The
// state they show is the monitor's TrayState, decided once for every tray.
#pragma once

#include <string>
#include <vector>

#include "vl/gdi.h"

namespace watch {

// The icon, filling the surface: a printer, with an amber badge while an
// alert is up (severity 1) and a red one for an urgent alert (2).
void draw_tray_icon(vl::Surface& surface, int severity);

// The popup of the icon: one line per printer (UTF-8), in a tooltip's
// colours. popup_size is the surface it needs.
SIZE popup_size(const std::vector<std::string>& lines);
void draw_popup(vl::Surface& surface, const std::vector<std::string>& lines);

} // namespace watch
