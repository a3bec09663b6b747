#pragma once

#include <QIcon>

namespace velmora::app {

// The program's icon, drawn here since the Qt SVG module is not a dependency; the same
// picture as velmora.svg, which the desktop entry uses.
QIcon AppIcon();

}  // namespace velmora::app
