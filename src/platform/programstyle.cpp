/*
 * Intercepts standard icon lookups, answering the two tool bar extension requests from one stored
 * icon and passing the rest to the base style.
 */
#include "platform/programstyle.h"

ProgramStyle::ProgramStyle(const QString& baseStyle, QIcon extensionIcon)
    : QProxyStyle(baseStyle), extensionIcon_(std::move(extensionIcon)) {}

QIcon ProgramStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                 const QWidget* widget) const {
    // A null extensionIcon_ is returned as it is, without falling back to the base style.
    if (icon == SP_ToolBarHorizontalExtensionButton || icon == SP_ToolBarVerticalExtensionButton)
        return extensionIcon_;
    return QProxyStyle::standardIcon(icon, option, widget);
}
