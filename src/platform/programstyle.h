#pragma once

#include <QIcon>
#include <QProxyStyle>

// The application's style: the platform's own, except that the tool bars' extension button
// shows the icon given here. The standard one is a bitmap that Qt reads by probing every
// image format plug-in, which would load them all at start-up for a button rarely seen.
class ProgramStyle : public QProxyStyle {
public:
    ProgramStyle(const QString& baseStyle, QIcon extensionIcon);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

private:
    QIcon extensionIcon_;
};
