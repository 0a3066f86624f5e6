#include "platform/skinmanager.h"

#include <QApplication>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {
struct Skin {
    const char* name;
    const char* file;
};
const Skin kSkins[] = {
    {"Office2007 Black (internal)", ":/resources/skins/black.qss"},
    {"Office2007 Blue (internal)", ":/resources/skins/blue.qss"},
    {"DarkGlass (internal)", ":/resources/skins/darkglass.qss"},
    {"Neutral3 (internal)", ":/resources/skins/neutral.qss"},
    {"Pulsar (internal)", ":/resources/skins/pulsar.qss"},
};
} // namespace

SkinManager::SkinManager(QObject* parent) : QObject(parent) {}

QStringList SkinManager::internalSkinNames()
{
    QStringList names;
    for (const Skin& skin : kSkins)
        names << QString::fromLatin1(skin.name);
    return names;
}

void SkinManager::setActive(bool active)
{
    active_ = active;
    apply();
}

void SkinManager::setSkinName(const QString& name)
{
    if (!internalSkinNames().contains(name))
        return;
    skinName_ = name;
    apply();
}

void SkinManager::apply()
{
    if (!qApp)
        return;
    QString sheet;
    if (active_) {
        for (const Skin& skin : kSkins) {
            if (skinName_ == QLatin1String(skin.name)) {
                QFile file(QString::fromLatin1(skin.file));
                if (file.open(QIODevice::ReadOnly))
                    sheet = QString::fromUtf8(file.readAll());
            }
        }
    }
    qApp->setStyleSheet(sheet);
}
