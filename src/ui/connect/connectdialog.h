#pragma once

#include <QAbstractSpinBox>
#include <QDialog>

namespace serverlist {
struct ServerEntry;
}
class HttpFetch;
class Options;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

// The port field: a number field with up and down arrows, 0 to 65536, whose text is what
// the dialog hands back. The text is the field's only state: a remembered text that is not
// a number (or lies beyond the arrows' range) stays as it is, so that the caller, not the
// field, decides what to do with it. Typing accepts digits only; the arrows step the number.
class PortField : public QAbstractSpinBox {
public:
    explicit PortField(QWidget* parent = nullptr);

    int minimum() const { return 0; }
    int maximum() const { return 65536; }
    QLineEdit* edit() const { return lineEdit(); }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    StepEnabled stepEnabled() const override;
};

// The connect dialog: pick a server from the list or type host and port, choose a nick.
// Created for each use; its result is 1 for "Подключиться" and 2 for "Отмена", Esc or the
// close box. The host, port and nick are remembered between uses. "Обновить" downloads the
// server list from the system server that the options name (options are read at the moment
// of use) and keeps it in the cache file.
class ConnectDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectDialog(const Options& options, QWidget* parent = nullptr);
    // Writes the remembered values (saveValues), whatever the dialog's result.
    ~ConnectDialog() override;

    // The fields' texts as typed: host (Edit1), port (Edit2) and nick (Edit3).
    QString host() const;
    QString port() const;
    QString nick() const;

    // The cache file of the downloaded server list.
    static QString serverCacheFile();
    // The wait between emptying the list and filling it again (4000 ms). Tests shorten it;
    // the program never calls this.
    static void setRefreshWaitForTests(int milliseconds);

signals:
    // The user cancelled: whoever holds the chat connection closes it.
    void cancelled();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    // Timer1, every 100 ms: the connect button follows the nick, and the count is shown.
    void updateConnectButton();
    void checkNick();
    void toggleManualEntry();
    void connectToServer();
    // "Отмена" and Esc: the chat connection is closed (through cancelled()) and the dialog
    // ends with result 2.
    void cancel();
    // "Обновить": downloads the list from the system server the options name (nothing
    // happens when the setting names none of the configured bases), replaces the cache file
    // with it, empties the list, waits, then fills the list from the cache file. A failed
    // download or cache write leaves the cache file and the list as they were; every failure
    // reaches the generic error box; the bar is hidden and the count shown however the
    // refresh ends.
    // A press while a refresh runs does nothing.
    void refreshServers();
    void onFetchConnected();
    void onFetchDisconnected();
    void onFetchBegin();
    void onFetchWork(qint64 bytesReceived);

private:
    // Reads the remembered values into the fields.
    void loadValues();
    // Writes the fields' texts back; runs when the dialog is destroyed.
    void saveValues();
    void takeSelectedServer();
    // Fills the list from the cache file's lines and ends it with the local network row. A
    // line whose icon is not a whole number stops the fill with a conversion error; the rows
    // before it stay, and so does the failing row, without icon.
    void fillServerList();
    // "Всего серверов: N" with the list's current number of rows.
    void showServerCount();
    // Icons outside 0 to 4, or none, show no picture. The texts are shown as plain text.
    void addServerRow(const serverlist::ServerEntry& entry);
    void fillBuiltInRows();
    // Widens a column whose header text would not fit; wide enough columns keep their width.
    void fitColumnsToHeaders();

    const Options& options_;
    bool refreshing_ = false;

    QTreeWidget* serverList_ = nullptr;          // ListView1
    QLabel* serverCountLabel_ = nullptr;         // Label1
    QProgressBar* serverListProgress_ = nullptr; // ProgressBar1
    QPushButton* refreshButton_ = nullptr;       // sButton1
    QPushButton* manualButton_ = nullptr;        // sBitBtn1
    QLabel* hostCaption_ = nullptr;              // Label2
    QLineEdit* hostEdit_ = nullptr;              // Edit1
    QLabel* portCaption_ = nullptr;              // Label3
    PortField* portField_ = nullptr;             // Edit2
    QLineEdit* portEdit_ = nullptr;              // the port field's text
    QLabel* nickCaption_ = nullptr;              // Label4
    QLineEdit* nickEdit_ = nullptr;              // Edit3
    QPushButton* connectButton_ = nullptr;       // Button1
    QPushButton* cancelButton_ = nullptr;        // Button2
    QTimer* buttonTimer_ = nullptr;              // Timer1
    HttpFetch* serverFetch_ = nullptr;           // IdHTTP1
};
