#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The skin engine: five built-in skins, each a palette with a style sheet, selected by name
// and switched on and off while the program runs. It skins every window of the program.
class SkinManager : public QObject {
    Q_OBJECT
public:
    explicit SkinManager(QObject* parent = nullptr);

    static QStringList internalSkinNames();

    bool isActive() const { return active_; }
    void setActive(bool active);
    QString skinName() const { return skinName_; }
    // Names other than the built-in ones are ignored.
    void setSkinName(const QString& name);

private:
    void apply();

    bool active_ = true;
    QString skinName_ = QStringLiteral("Office2007 Blue (internal)");
};
