#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class Connection;
class CuePlayer;
class Options;
class QAction;
class QCheckBox;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QTreeWidget;
class QWidget;

// The users online: the visible list and the roster behind it, the selected contact,
// private mode and the actions on a listed user.
class ContactList : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QTreeWidget* list = nullptr;               // ListView1
        QCheckBox* privateBox = nullptr;           // CheckBox1
        QListWidget* roster = nullptr;             // ListBox1, index for index with the list
        QListWidget* versions = nullptr;           // ListBoxVersions
        QPlainTextEdit* clipboardBuffer = nullptr; // MemoBuffer
        QMenu* menu = nullptr;                     // PopupMenu1
        QAction* writeAction = nullptr;            // N1
        QAction* copyNickAction = nullptr;         // N2
        QAction* ignoreAction = nullptr;           // N3
        QAction* informationAction = nullptr;      // N4
    };
    ContactList(Options& options, Connection& connection, CuePlayer& cues, const Controls& controls,
                QWidget* window);

    // Private mode: the "Личное сообщение" box. setPrivate is the program's own change and
    // counts as no user action.
    bool isPrivate() const;
    void setPrivate(bool on);
    bool contactSelected() const;
    QString selectedContact() const;

    // A roster from the server: both lists rebuilt, the record of users online kept.
    void setRoster(const QStringList& nicks);
    void setVersions(const QStringList& versions);
    // The connection ended: the roster is emptied; the visible rows stay, greyed, until the
    // next roster.
    void clearRoster();
    void setRosterCaption(int count);

signals:
    // A double click on a user: the nick goes to the end of the message.
    void nickChosen(const QString& nick);
    // "Написать пользователю": the message is addressed to the nick.
    void addressRequested(const QString& nick);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void writeToContact();
    void copyNick();
    void ignoreContact();
    void requestInformation();
    // Every user change of the box, by mouse, keyboard or assistive technology (whose
    // toggle changes the box without a click).
    void onPrivateToggled();

private:
    void onClicked();
    void onDoubleClicked();

    void showFocusOnRows();

    Options& options_;
    Connection& connection_;
    CuePlayer& cues_;
    Controls c_;
    QObject* viewport_ = nullptr; // the list's viewport, whose clicks pick a contact
    QWidget* window_ = nullptr;
    bool settingPrivate_ = false;
};
