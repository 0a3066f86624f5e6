#pragma once

#include <QString>
#include <memory>

class AboutDialog;
class InfoDialog;
class MainWindow;
class Options;
class OptionsDialog;

// The windows that live from start-up to exit, and the options they share. Creating a
// Program runs the start-up steps: the options, the main window (which reads its window
// values) and the loading of the options (which take effect at once). The options,
// information and about dialogs are made when first opened (or first asked for) and then
// kept, hidden, until exit: the options' live values are in Options, the nick and server
// the information dialog shows are kept here until it exists. Destroying the Program runs
// the exit steps: the dialogs go in reverse order, the options and then the main window
// write their values on the way; a store that cannot be written is reported in the generic
// error box.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Options& options() const { return *options_; }
    MainWindow& mainWindow() const { return *mainWindow_; }
    // Each made on first use.
    OptionsDialog& optionsDialog();
    AboutDialog& aboutDialog();
    InfoDialog& infoDialog();

private:
    std::unique_ptr<Options> options_;
    MainWindow* mainWindow_ = nullptr;
    OptionsDialog* optionsDialog_ = nullptr;
    AboutDialog* aboutDialog_ = nullptr;
    InfoDialog* infoDialog_ = nullptr;
    // What the information dialog shows once it exists, as the connection last said.
    QString nick_;
    QString host_;
    QString port_;
    bool nickKnown_ = false;
    bool serverKnown_ = false;
};

// Start-up and exit sequence of the program; returns the event loop's exit code.
int runTolvane(int argc, char** argv);
