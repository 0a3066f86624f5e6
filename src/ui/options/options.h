#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <span>

// The live option values. Code reads them at the moment of use (options.sounds()) and reacts
// to the change signals of the options that act on the windows. A setter signals only a real
// change; load() signals every reacting option once, in a fixed order, as if each value had
// just been chosen. The options dialog edits this object and knows nothing else.
//
// Every stored value is one Descriptor (options.cpp): its stored name, kind, default, clamp,
// the dialog's control and page, and its change signal when it acts at once. Loading, saving,
// the dialog's controls and the start-up test's list of stored keys all come from them; a new
// option is a descriptor, its field and getter here, and its signal if it acts at once.
class Options : public QObject {
    Q_OBJECT
public:
    enum class Kind { Flag, Number, Text };
    // The pages of the options dialog, in their order; None for a value with no control.
    enum class Page { General, Connection, Contacts, Other, None };
    // The control of a value and where it sits on its page.
    enum class Control {
        None,
        CheckBox,       // a row of its own, with the caption
        ListBeside,     // an editable list to the right of the row above it
        ListInForm,     // caption ":" and an editable list, in a form with the rows around
        FontInForm,     // the same with the font families installed
        ListBelowLabel, // the caption on a row, the list on the next
        NumberInRow,    // caption, a number field of the value's bounds
    };
    struct Descriptor {
        const char* key; // stored name
        Kind kind;
        // Where the value lives: the one of the kind.
        bool Options::*flag = nullptr;
        int Options::*number = nullptr;
        QString Options::*text = nullptr;
        // The default, of the kind.
        bool flagDefault = false;
        int numberDefault = 0;
        QString (*textDefault)() = nullptr;
        // A number is kept within these bounds.
        int minimum = 0;
        int maximum = 0;
        Page page = Page::None;
        Control control = Control::None;
        const char* objectName = nullptr;
        const char* caption = nullptr; // translated in the dialog's context
        const char* toolTip = nullptr;
        QStringList (*items)() = nullptr;
        // Acts on the windows at once: its change signal, emitted on a change and after load()
        // in the order of applyOrder (1 first). 0 for a value read at the moment of use.
        int applyOrder = 0;
        void (Options::*flagChanged)(bool) = nullptr;
        void (Options::*numberChanged)(int) = nullptr;
        void (Options::*textChanged)(const QString&) = nullptr;
    };
    // In the dialog's order, page by page, top to bottom; then the values with no control.
    static std::span<const Descriptor> descriptors();
    // The default as it is stored ("1"/"0" for flags).
    static QString storedDefault(const Descriptor& descriptor);

    explicit Options(QObject* parent = nullptr);

    // The value of a descriptor's kind, and a change to it (kept within the bounds; signalled
    // when the value acts at once and has changed).
    bool flag(const Descriptor& d) const { return this->*d.flag; }
    int number(const Descriptor& d) const { return this->*d.number; }
    QString text(const Descriptor& d) const { return this->*d.text; }
    void setFlag(const Descriptor& d, bool on);
    void setNumber(const Descriptor& d, int value);
    void setText(const Descriptor& d, const QString& value);

    // The caption of the messenger-style emoticon set (also its stored text).
    static QString modernSetCaption();
    static QString classicSetCaption();
    static QString noSetCaption();
    // The system server's base addresses that the options offer; the first is the default.
    static QStringList systemServers();
    static QStringList skinCaptions();

    // Reads every option, Record and Ban from the store, then signals the reacting options
    // in the order of their descriptors' applyOrder: skin, always on top, auto-reconnect,
    // emoticon set, skin name, font, private chat, zoom.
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
    // the user is banned, with the server that banned the user (stored as BanHost and
    // BanPort beside Ban). A ban with no server (stored before servers were kept) holds for
    // every server.
    int userRecord() const { return userRecord_; }
    bool banned() const { return banned_; }
    QString banHost() const { return banHost_; }
    int banPort() const { return banPort_; }
    // The ban holds for this server.
    bool bannedOn(const QString& host, int port) const;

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
    void setBanned(bool banned, const QString& host = QString(), int port = 0);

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
    QString banHost_;
    int banPort_ = 0;
};
