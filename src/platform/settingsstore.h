#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QSettings;

// The per-user store of options and remembered values: every value is text in the section
// "Program". Value names match whatever their case ("Page" finds "page"). Each use opens the
// store, reads or writes in its own order and closes it again; nothing is held in between.
// The store holds keys a user keeps private (pinned servers, host, nick): its file is only
// the user's (0600), and a folder made for it too (0700).
class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();

    void open();
    // Flushes and releases the store. Throws Failure when the values could not be written.
    void close();

    bool readBool(const QString& name, bool defaultValue);
    int readInt(const QString& name, int defaultValue);
    QString readString(const QString& name, const QString& defaultValue);

    void writeBool(const QString& name, bool value);
    void writeInt(const QString& name, int value);
    void writeString(const QString& name, const QString& value);
    // Removes the value, whatever the case of its name; nothing when there is none.
    void remove(const QString& name);

    // Tests keep their store in a temporary folder. The program never calls this.
    static void setLocationForTests(const QString& folder);

private:
    QString existingKey(const QString& name) const;
    bool read(const QString& name, QString* text) const;

    std::unique_ptr<QSettings> settings_;
    QStringList keys_;
    bool changed_ = false;
};
