#pragma once

#include "platform/imagelist.h"

#include <QByteArray>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <memory>

class ClientSocket;
class DesktopAlert;
class FindDialog;
class QAction;
class QCheckBox;
class QFile;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QWidget;
class RichView;
class SkinManager;
class WavePlayer;
namespace wire {
struct Action;
}

// The main window: owns the connection, the conversation views, the composer, the contact
// list, the timers and the state of the chat. Its handlers are split by concern over
// main.cpp, connection.cpp, dispatcher.cpp, ban.cpp, conversation.cpp, composer.cpp,
// contacts.cpp, textconversion.cpp and news.cpp.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- window (main.cpp)
    void FormCreate();
    // Writes the window's values; called once at exit, before the window is deleted.
    void FormDestroy();
    void FormResize();
    void sSpeedButton4Click(); // "Настройки"
    void sSpeedButton5Click(); // "Выход"
    void sSpeedButton7Click(); // "Сведения", also a double click on LabelNick
    void sSpeedButton1Click(); // "Информация"
    void PlayCue(const QString& fileName);

    // ---- connection (connection.cpp)
    void Button2Click();
    void Button3Click();
    void ClientSocket1Lookup();
    void ClientSocket1Connecting();
    void ClientSocket1Connect();
    void ClientSocket1Disconnect();
    void ClientSocket1Error(int errorCode);
    void Timer1Timer();
    void TimerAutoConnectTimer();
    void ChangeNickClick();
    void sendCommand(const QString& command);
    QString readCommand();
    QByteArray readBytes();
    QString historyFileName() const;
    void writeHistory();

    // ---- inbound dispatcher (dispatcher.cpp)
    void ClientSocket1Read();
    void sSpeedButton2Click();
    void DesktopAlert1MessageClick();

    // ---- ban state (ban.cpp)
    void banWithoutEnd();
    void liftBan();
    void timedBan(qint32 duration);
    void TimerBanTimer();

    // ---- conversation views (conversation.cpp)
    void AppendChatLine(const QString& line);
    // A system line at the end of the public view: plain text, no pictures.
    void appendPlainLine(const QString& line);
    void scrollPublicToEnd();
    // Focus to the public view, or to the private one when the public page is not shown.
    void focusConversation();
    void Memo1Change();
    void MemoPrivateChange();
    void Memo1KeyDown(int key);
    void Memo1TextNotFound(const QString& text);
    void Memo1URLClick(const QString& url);
    void MemoPrivateURLClick(const QString& url);
    void ToolButton20Click(); // clear the public conversation
    void ToolButton22Click(); // find in the public conversation
    void N5Click();           // copy
    void N8Click();           // copy all
    void N6Click();           // select all
    void clearPublicView();

    // ---- composer (composer.cpp)
    void Button1Click();
    // Returns true when the key was consumed.
    bool Edit1KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void Edit1Change();
    void InsertEmoticon(int index);
    void actYellExecute(QAction* action);
    void actBoldExecute();
    void actItalicExecute();
    void actUnderlineExecute();
    void actBoldUpdate();
    void actItalicUpdate();
    void actUnderlineUpdate();
    void ToolButton21Click(); // quote
    void Addline1Click();     // add a line below the caret's line
    bool contactSelected() const;
    QString selectedContact() const;
    // Text of the input box as it goes on the wire (line breaks as CR LF).
    QString inputText() const;

    // ---- contacts (contacts.cpp)
    void ListView1Click();
    void ListView1DblClick();
    void N1Click(); // "Написать пользователю"
    void N2Click(); // "Скопировать ник"
    void N3Click(); // "Игнорировать"
    void N4Click(); // "Информация"
    void CheckBox1Click();
    void setRosterCaption(int count);

    // ---- text conversion (textconversion.cpp)
    void TranslitClick();
    void RecodeClick();
    void TimerLngTimer();
    void LanguageRuClick();
    void LanguageEnClick();

    // ---- news (news.cpp)
    void FetchNews();

    // ---- options applied by the options dialog
    void setEmoticonSet(const ImageList* set);
    void setEmoticonBarVisible(bool visible);
    void setConversationFont(const QString& family);
    void setPrivateTabs(bool visible);
    void setAlwaysOnTop(bool onTop);
    void setAutoConnect(bool on);

signals:
    // The server asked the program to end; the handling that saw it has run to its end.
    void exitRequested();

public:
    // ---- controls: top bar
    QToolButton* Button2 = nullptr;        // "Подключиться"
    QToolButton* Button3 = nullptr;        // "Отключиться"
    QToolButton* sSpeedButton7 = nullptr;  // "Сведения"
    QToolButton* sSpeedButton4 = nullptr;  // "Настройки"
    QToolButton* sSpeedButton1 = nullptr;  // "Информация"
    QToolButton* sSpeedButton5 = nullptr;  // "Выход"

    // ---- contact panel
    QSplitter* Splitter1 = nullptr;
    QWidget* PanelContacts = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QListWidget* ListBoxVersions = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N4 = nullptr;
    QPlainTextEdit* MemoBuffer = nullptr;

    // ---- conversation area
    QToolButton* BanImage = nullptr;
    QProgressBar* ProgressBarBan = nullptr;
    QLabel* LabelNick = nullptr;
    QToolButton* ChangeNick = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheetPublic = nullptr;
    QWidget* TabSheetPrivate = nullptr;
    RichView* Memo1 = nullptr;
    RichView* MemoPrivate = nullptr;
    QPlainTextEdit* MemoInfo = nullptr;
    QToolButton* WriteImage = nullptr;
    QLabel* LabelWrite = nullptr;
    QLabel* LabelInformation = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QAction* N5 = nullptr;
    QAction* N8 = nullptr;
    QAction* N7 = nullptr;
    QAction* N11 = nullptr;
    QAction* N6 = nullptr;
    FindDialog* FindDialog1 = nullptr;

    // ---- input area
    QToolBar* ToolBarEdit = nullptr;
    QToolButton* ToolButton23 = nullptr; // "Добавить строку"
    QToolButton* ToolButton21 = nullptr; // "Цитировать"
    QToolButton* ToolButtonTranslit = nullptr;
    QToolButton* ToolButtonRecode = nullptr;
    QToolBar* ToolBar1 = nullptr; // emoticons
    QList<QToolButton*> emoticonButtons;
    QToolBar* ToolBarFormat = nullptr;
    QList<QToolButton*> formatButtons;
    QToolBar* ToolBarView = nullptr;
    QToolButton* ToolButton22 = nullptr; // "Поиск в тексте"
    QToolButton* ToolButton20 = nullptr; // "Очистить разговор"
    QToolButton* sSpeedButtonRu = nullptr;
    QToolButton* sSpeedButtonEn = nullptr;
    QPlainTextEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr; // "Отправить"
    QMenu* PopupMenu3 = nullptr;
    QAction* N12 = nullptr;
    QAction* N13 = nullptr;
    QAction* N14 = nullptr;
    QAction* N15 = nullptr;
    QAction* Addline1 = nullptr;
    QAction* N19 = nullptr;
    QAction* N18 = nullptr;
    QAction* N16 = nullptr;
    QPlainTextEdit* TranslMemo = nullptr;
    QPlainTextEdit* CoderMemo = nullptr;

    // ---- actions
    QList<QAction*> ActionList1; // the sixteen emoticon actions, in bar order
    QAction* actSmile = nullptr;
    QAction* actFrown = nullptr;
    QAction* actWink = nullptr;
    QAction* actLaughing = nullptr;
    QAction* actSurprised = nullptr;
    QAction* actCry = nullptr;
    QAction* actTongue = nullptr;
    QAction* actEmbarressed = nullptr;
    QAction* actKiss = nullptr;
    QAction* actSealed = nullptr;
    QAction* actUndecided = nullptr;
    QAction* actCool = nullptr;
    QAction* actFoot = nullptr;
    QAction* actYell = nullptr;
    QAction* actMoney = nullptr;
    QAction* actInnocent = nullptr;
    QAction* actBold = nullptr;
    QAction* actItalic = nullptr;
    QAction* actUnderline = nullptr;

    // ---- status panel
    QWidget* Panel3 = nullptr;
    QLabel* LabelStatus = nullptr;
    QPushButton* sSpeedButton2 = nullptr; // "Принять файл"
    QLabel* ImagePrev = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    // ---- owned objects
    ClientSocket* ClientSocket1 = nullptr;
    WavePlayer* WavePlayer1 = nullptr;
    DesktopAlert* DesktopAlert1 = nullptr;
    SkinManager* sSkinManager1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* TimerAutoConnect = nullptr;
    QTimer* TimerBan = nullptr;
    QTimer* TimerLng = nullptr;
    std::unique_ptr<ImageList> ImageListNew;
    std::unique_ptr<ImageList> ImageListClassic;
    std::unique_ptr<ImageList> ImageListFormat;

    // ---- state
    QString OwnNick;
    QString ClientVersion;
    bool BanFlag = false;
    qint32 BanDuration = 0;
    int UserRecord = 4;
    int EmptySendCount = 0;
    QFont MessageFont;
    const ImageList* EmoticonImages = nullptr;
    QFile* NewFileStream = nullptr;
    bool ImageReceiving = false;
    qint32 ImageExpectedSize = 0;
    QByteArray ImageBuffer;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    QWidget* buildTopBar();
    QWidget* buildContactPanel();
    QWidget* buildConversationArea();
    QWidget* buildInputArea();
    QWidget* buildStatusPanel();
    void buildMenus();
    void wireUp();

    void performAction(const wire::Action& action, const QString& timeStamp);
    void publicMessage(const QString& sender, const QString& message, const QString& stamp);
    void privateMessage(const QString& sender, const QString& message, const QString& stamp);
    void roster(const QStringList& nicks);
    void fileStage();
    void readOnlyFlash(bool makeReadOnly);
    void trimView(RichView* view);
    RichView* chosenView() const;
    void insertInput(const QString& text, int selectionStart, int selectionLength);
    void showStatusPanel();

    bool trimming_ = false;
    bool exitRequested_ = false;
};
