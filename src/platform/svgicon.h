#pragma once

#include <QIcon>
#include <QString>

// An icon drawn from an SVG file that is read and rendered only when the icon is first
// painted or asked for a pixmap, once per size, mode and state; building an icon costs
// nothing until then. Disabled and selected pictures are derived from the normal one the way
// the style derives them for any icon.
QIcon svgIcon(const QString& file);
