#include "ui/options/options.h"

#include "core/systemserver.h"
#include "platform/settingsstore.h"
#include "platform/skinmanager.h"

Options::Options(QObject* parent) : QObject(parent) {}

QString Options::modernSetCaption() {
    return QStringLiteral("Современные");
}
QString Options::classicSetCaption() {
    return QStringLiteral("Классические");
}
QString Options::noSetCaption() {
    return QStringLiteral("Не использовать");
}

QStringList Options::systemServers() {
    return systemserver::baseAddresses();
}

QStringList Options::skinCaptions() {
    return SkinManager::skinCaptions();
}

void Options::load() {
    SettingsStore store;
    store.open();
    sounds_ = store.readBool(QStringLiteral("Sounds"), true);
    skin_ = store.readBool(QStringLiteral("Skin"), true);
    newUser_ = store.readBool(QStringLiteral("NewUser"), true);
    files_ = store.readBool(QStringLiteral("Files"), false);
    alwaysOnTop_ = store.readBool(QStringLiteral("AlwaysOnTop"), true);
    timeOnChat_ = store.readBool(QStringLiteral("TimeOnChat"), true);
    autoConnect_ = store.readBool(QStringLiteral("AutoConnect"), false);
    history_ = store.readBool(QStringLiteral("History"), true);
    privateChat_ = store.readBool(QStringLiteral("PrivateChat"), false);
    sendYouWrite_ = store.readBool(QStringLiteral("SendYouWrite"), true);
    sendWeWrite_ = store.readBool(QStringLiteral("SendWeWrite"), true);
    smiles_ = store.readString(QStringLiteral("Smiles"), modernSetCaption());
    skinName_ = store.readString(QStringLiteral("SkinName"), QStringLiteral("Blue Skin"));
    systemServer_ = store.readString(QStringLiteral("SystemServer"), systemServers().first());
    countMessages_ = qBound(1, store.readInt(QStringLiteral("CountMessages"), 30), 5000);
    font_ = store.readString(QStringLiteral("Font"), QStringLiteral("Tahoma"));
    systemNotifications_ = store.readBool(QStringLiteral("SystemNotifications"), true);
    zoom_ = qBound(minZoom(), store.readInt(QStringLiteral("Zoom"), 100), maxZoom());
    userRecord_ = store.readInt(QStringLiteral("Record"), 4);
    banned_ = store.readBool(QStringLiteral("Ban"), false); // not a command: the key
    store.close();

    emit loaded();
    emit skinChanged(skin_);
    emit alwaysOnTopChanged(alwaysOnTop_);
    emit autoConnectChanged(autoConnect_);
    emit smilesChanged(smiles_);
    emit skinNameChanged(skinName_);
    emit fontChanged(font_);
    emit privateChatChanged(privateChat_);
    emit zoomChanged(zoom_);
}

void Options::save() const {
    SettingsStore store;
    store.open();
    store.writeBool(QStringLiteral("Sounds"), sounds_);
    store.writeBool(QStringLiteral("Skin"), skin_);
    store.writeBool(QStringLiteral("NewUser"), newUser_);
    store.writeBool(QStringLiteral("Files"), files_);
    store.writeBool(QStringLiteral("AlwaysOnTop"), alwaysOnTop_);
    store.writeBool(QStringLiteral("TimeOnChat"), timeOnChat_);
    store.writeBool(QStringLiteral("AutoConnect"), autoConnect_);
    store.writeBool(QStringLiteral("History"), history_);
    store.writeBool(QStringLiteral("PrivateChat"), privateChat_);
    store.writeBool(QStringLiteral("SendYouWrite"), sendYouWrite_);
    store.writeBool(QStringLiteral("SendWeWrite"), sendWeWrite_);
    store.writeString(QStringLiteral("Smiles"), smiles_);
    store.writeString(QStringLiteral("SkinName"), skinName_);
    store.writeString(QStringLiteral("SystemServer"), systemServer_);
    store.writeInt(QStringLiteral("CountMessages"), countMessages_);
    store.writeString(QStringLiteral("Font"), font_);
    store.writeBool(QStringLiteral("SystemNotifications"), systemNotifications_);
    store.writeInt(QStringLiteral("Zoom"), zoom_);
    store.writeInt(QStringLiteral("Record"), userRecord_);
    store.writeBool(QStringLiteral("Ban"), banned_); // not a command: the key
    store.close();
}

namespace {

// A reacting option's setter: a new value is stored and signalled; the value it already has
// changes nothing and signals nothing.
template <class T, class Signal>
void change(Options* options, T& field, const T& value, Signal changed) {
    if (field == value)
        return;
    field = value;
    emit(options->*changed)(value);
}

} // namespace

void Options::setSkin(bool on) {
    change(this, skin_, on, &Options::skinChanged);
}

void Options::setAlwaysOnTop(bool on) {
    change(this, alwaysOnTop_, on, &Options::alwaysOnTopChanged);
}

void Options::setAutoConnect(bool on) {
    change(this, autoConnect_, on, &Options::autoConnectChanged);
}

void Options::setPrivateChat(bool on) {
    change(this, privateChat_, on, &Options::privateChatChanged);
}

void Options::setSmiles(const QString& caption) {
    change(this, smiles_, caption, &Options::smilesChanged);
}

void Options::setSkinName(const QString& caption) {
    change(this, skinName_, caption, &Options::skinNameChanged);
}

void Options::setCountMessages(int count) {
    countMessages_ = qBound(1, count, 5000);
}

void Options::setFont(const QString& family, bool apply) {
    font_ = family;
    if (apply)
        emit fontChanged(family);
}

void Options::setZoom(int percent) {
    change(this, zoom_, qBound(minZoom(), percent, maxZoom()), &Options::zoomChanged);
}
