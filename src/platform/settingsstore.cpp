#include "platform/settingsstore.h"

#include "core/errors.h"
#include "core/intconv.h"

#include "platform/privatefiles.h"

#include <QCoreApplication>
#include <QSettings>

namespace {
const char* const kSection = "Program";
}

// Defined here, where QSettings is a complete type: the unique_ptr member could not delete it with
// only the header's forward declaration.
SettingsStore::SettingsStore() = default;
SettingsStore::~SettingsStore() = default;

void SettingsStore::setLocationForTests(const QString& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

void SettingsStore::open() {
    settings_ = std::make_unique<QSettings>(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    settings_->beginGroup(QLatin1String(kSection));
    keys_ = settings_->childKeys();
}

void SettingsStore::close() {
    if (!settings_)
        return;
    settings_->endGroup();
    const QString file = settings_->fileName();
    // The file is made the user's alone before the first value goes into it; the write
    // then keeps its mode.
    if (changed_)
        privatefiles::prepareFile(file);
    settings_->sync();
    const QSettings::Status status = settings_->status();
    if (changed_)
        privatefiles::restrictFile(file);
    changed_ = false;
    settings_.reset();
    keys_.clear();
    if (status == QSettings::AccessError)
        throw Failure(QCoreApplication::translate("SettingsStore",
                                                  "Не удалось сохранить настройки в файл %1.")
                          .arg(file));
}

QString SettingsStore::existingKey(const QString& name) const {
    for (const QString& key : keys_)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return key;
    return QString();
}

bool SettingsStore::read(const QString& name, QString* text) const {
    if (!settings_)
        return false;
    const QString key = existingKey(name);
    if (key.isEmpty())
        return false;
    const QVariant value = settings_->value(key);
    // A list or another type that is no single text counts as absent.
    if (!value.canConvert<QString>() || value.typeId() == QMetaType::QStringList)
        return false;
    *text = value.toString();
    return true;
}

bool SettingsStore::readBool(const QString& name, bool defaultValue) {
    // Any number but zero is true: "2" gives true, and text that is no number gives the default.
    return readInt(name, defaultValue ? 1 : 0) != 0;
}

int SettingsStore::readInt(const QString& name, int defaultValue) {
    QString text;
    qint32 value = 0;
    if (!read(name, &text) || !intconv::tryToInt(text, &value))
        return defaultValue;
    return value;
}

QString SettingsStore::readString(const QString& name, const QString& defaultValue) {
    QString text;
    return read(name, &text) ? text : defaultValue;
}

void SettingsStore::writeString(const QString& name, const QString& value) {
    if (!settings_)
        return;
    QString key = existingKey(name);
    if (key.isEmpty()) {
        key = name;
        keys_.append(key);
    }
    settings_->setValue(key, value);
    changed_ = true;
}

void SettingsStore::remove(const QString& name) {
    if (!settings_)
        return;
    const QString key = existingKey(name);
    if (key.isEmpty())
        return;
    settings_->remove(key);
    keys_.removeAll(key);
    changed_ = true;
}

void SettingsStore::writeBool(const QString& name, bool value) {
    writeString(name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void SettingsStore::writeInt(const QString& name, int value) {
    writeString(name, QString::number(value));
}
