#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The live option values. Code reads them at the moment of use (options.sounds()) and reacts
// to the change signals of the options that act on the windows. A setter signals only a real
// change; load() signals every reacting option once, in a fixed order, as if each value had
// just been chosen. The options dialog edits this object and knows nothing else.
class Options : public QObject {
    Q_OBJECT
public:
    explicit Options(QObject* parent = nullptr);

    // The caption of the messenger-style emoticon set (also its stored text).
    static QString modernSetCaption();
    static QString classicSetCaption();
    static QString noSetCaption();
    // The system server's base addresses that the options offer; the first is the default.
    static QStringList systemServers();
    static QStringList skinCaptions();

    // Reads every option, Record and Ban from the store, then signals the reacting options
    // in this order: skin, always on top, auto-reconnect, emoticon set, skin name, font,
    // private chat, zoom.
    void load();
    // Writes every option, Record and Ban to the store.
    void save() const;

    bool sounds() const { return sounds_; }
    bool skin() const { return skin_; }
    bool newUser() const { return newUser_; }
    bool files() const { return files_; }
    bool alwaysOnTop() const { return alwaysOnTop_; }
    bool timeOnChat() const { return timeOnChat_; }
    bool autoConnect() const { return autoConnect_; }
    bool history() const { return history_; }
    bool privateChat() const { return privateChat_; }
    bool sendYouWrite() const { return sendYouWrite_; }
    bool sendWeWrite() const { return sendWeWrite_; }
    QString smiles() const { return smiles_; }
    QString skinName() const { return skinName_; }
    QString systemServer() const { return systemServer_; }
    int countMessages() const { return countMessages_; }
    QString font() const { return font_; }
    // Alerts go to the desktop's notification service where there is one.
    bool systemNotifications() const { return systemNotifications_; }
    // The size of the conversation's and the input box's text, in percent.
    int zoom() const { return zoom_; }
    static constexpr int minZoom() { return 50; }
    static constexpr int maxZoom() { return 300; }

    // Chat state stored with the options: the most users seen online at once, and whether
    // the user is banned.
    int userRecord() const { return userRecord_; }
    bool banned() const { return banned_; }

    void setSounds(bool on) { sounds_ = on; }
    void setSkin(bool on);
    void setNewUser(bool on) { newUser_ = on; }
    void setFiles(bool on) { files_ = on; }
    void setAlwaysOnTop(bool on);
    void setTimeOnChat(bool on) { timeOnChat_ = on; }
    void setAutoConnect(bool on);
    void setHistory(bool on) { history_ = on; }
    void setPrivateChat(bool on);
    void setSendYouWrite(bool on) { sendYouWrite_ = on; }
    void setSendWeWrite(bool on) { sendWeWrite_ = on; }
    void setSmiles(const QString& caption);
    void setSkinName(const QString& caption);
    void setSystemServer(const QString& url) { systemServer_ = url; }
    // Kept within 1 to 5000.
    void setCountMessages(int count);
    // The conversation font's family. Applied (fontChanged) each time a family is chosen;
    // a family only typed into the options dialog's list is kept without being applied.
    void setFont(const QString& family, bool apply = true);
    void setSystemNotifications(bool on) { systemNotifications_ = on; }
    // Kept within minZoom() to maxZoom().
    void setZoom(int percent);
    void setUserRecord(int record) { userRecord_ = record; }
    void setBanned(bool banned) { banned_ = banned; }

signals:
    // Emitted at the start of load(), once every value is read: views of the values refresh.
    void loaded();
    void skinChanged(bool on);
    void alwaysOnTopChanged(bool on);
    void autoConnectChanged(bool on);
    void smilesChanged(const QString& caption);
    void skinNameChanged(const QString& caption);
    void fontChanged(const QString& family);
    void privateChatChanged(bool on);
    void zoomChanged(int percent);

private:
    bool sounds_ = false;
    bool skin_ = false;
    bool newUser_ = false;
    bool files_ = false;
    bool alwaysOnTop_ = false;
    bool timeOnChat_ = false;
    bool autoConnect_ = false;
    bool history_ = false;
    bool privateChat_ = false;
    bool sendYouWrite_ = false;
    bool sendWeWrite_ = false;
    QString smiles_;
    QString skinName_;
    QString systemServer_;
    int countMessages_ = 30;
    QString font_;
    bool systemNotifications_ = true;
    int zoom_ = 100;
    int userRecord_ = 4;
    bool banned_ = false;
};
