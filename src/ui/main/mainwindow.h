#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

class BanState;
class Composer;
class Connection;
class ContactList;
class ConversationViews;
class CuePlayer;
class Dispatcher;
class ImageList;
class NewsLine;
class Options;
class QDialog;
class QSplitter;
class QToolButton;
class SkinManager;
class TextTools;
class TrayEntry;

// The main window: builds the layout, hands each part the controls it owns (each part
// connects its own controls, timers and socket), and wires the parts to each other and to
// the options in one place (wireUp). It keeps only the window's own concerns: its buttons for
// the other windows, its size and place, always on top, the skin and the choice of emoticon
// set.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Options& options, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The windows the top bar opens, each made by its function on first use.
    using DialogSource = std::function<QDialog*()>;
    void setDialogs(DialogSource options, DialogSource information, DialogSource about);

    Connection& connection() const { return *connection_; }
    Dispatcher& dispatcher() const { return *dispatcher_; }
    BanState& ban() const { return *ban_; }
    ConversationViews& views() const { return *views_; }
    Composer& composer() const { return *composer_; }
    ContactList& contacts() const { return *contacts_; }
    TextTools& textTools() const { return *textTools_; }
    NewsLine& news() const { return *news_; }
    CuePlayer& cues() const { return *cues_; }
    TrayEntry& tray() const { return *tray_; }
    SkinManager& skinManager() const { return *skinManager_; }
    const ImageList* modernEmoticons() const { return modernEmoticons_.get(); }
    const ImageList* classicEmoticons() const { return classicEmoticons_.get(); }

    // Reads the window's values (size, place, page, private mode); runs at creation.
    void loadWindowValues();
    // Writes the window's values; called once at exit, before the window is deleted.
    void saveWindowValues();

signals:
    // The server asked the program to end; the handling that saw it has run to its end.
    void exitRequested();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void openOptions();
    void openInformation();
    void openAbout();
    void quit();
    // A click on the desktop alert brings the window back from the task bar.
    void restoreFromAlert();
    // A chat message while the window is not active asks for attention and counts as unread.
    void onChatMessageArrived();
    // The tray entry asks for the window: restored and raised.
    void showFromTray();
    void applyEmoticonSet(const QString& caption);
    void applySkinName(const QString& caption);
    // The format buttons' letters: dark ones, or light ones in a dark skin.
    void applyFormatPictures();
    void setAlwaysOnTop(bool onTop);
    // Ctrl+plus, Ctrl+minus, Ctrl+0: the conversation's and the input box's text size.
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void applyZoom(int percent);

private:
    struct PartControls;

    void enableTools();
    // Moves the window, frame included, into the available area of its screen, shrinking it
    // only where it is larger than that area.
    void placeWithinScreen();
    bool placedOnShow_ = false;
    void buildWindow();
    QWidget* buildTopBar();
    QWidget* buildContactPanel();
    QWidget* buildConversationArea();
    QWidget* buildInputArea();
    QWidget* buildStatusPanel();
    void buildMenus();
    void buildZoomShortcuts();
    void createParts();
    void wireUp();

    Options& options_;
    std::unique_ptr<ImageList> modernEmoticons_;
    std::unique_ptr<ImageList> classicEmoticons_;
    std::unique_ptr<ImageList> formatImages_;
    std::unique_ptr<ImageList> lightFormatImages_; // for the dark skins
    CuePlayer* cues_ = nullptr;
    SkinManager* skinManager_ = nullptr;
    TrayEntry* tray_ = nullptr;

    // The controls, as handed to the parts that own them.
    std::unique_ptr<PartControls> controls_;
    // The window's own controls.
    QToolButton* infoButton_ = nullptr;    // sSpeedButton7
    QToolButton* optionsButton_ = nullptr; // sSpeedButton4
    QToolButton* aboutButton_ = nullptr;   // sSpeedButton1
    QToolButton* exitButton_ = nullptr;    // sSpeedButton5
    QSplitter* splitter_ = nullptr;        // Splitter1

    Connection* connection_ = nullptr;
    BanState* ban_ = nullptr;
    ContactList* contacts_ = nullptr;
    ConversationViews* views_ = nullptr;
    Composer* composer_ = nullptr;
    Dispatcher* dispatcher_ = nullptr;
    TextTools* textTools_ = nullptr;
    NewsLine* news_ = nullptr;

    DialogSource optionsDialog_;
    DialogSource informationDialog_;
    DialogSource aboutDialog_;
};
