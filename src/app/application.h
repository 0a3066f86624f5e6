#pragma once

#include <memory>

class AboutDialog;
class InfoDialog;
class MainWindow;
class Options;
class OptionsDialog;

// The windows that live from start-up to exit, and the options they share. Creating a
// Program runs the start-up steps: the options, the main window (which reads its window
// values), the options dialog, the loading of the options (which take effect at once), the
// about and information dialogs, all hidden. Destroying it runs the exit steps: the dialogs
// go in reverse order, the options and then the main window write their values on the way;
// a store that cannot be written is reported in the generic error box.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Options& options() const { return *options_; }
    MainWindow& mainWindow() const { return *mainWindow_; }
    OptionsDialog& optionsDialog() const { return *optionsDialog_; }
    AboutDialog& aboutDialog() const { return *aboutDialog_; }
    InfoDialog& infoDialog() const { return *infoDialog_; }

private:
    std::unique_ptr<Options> options_;
    MainWindow* mainWindow_ = nullptr;
    OptionsDialog* optionsDialog_ = nullptr;
    AboutDialog* aboutDialog_ = nullptr;
    InfoDialog* infoDialog_ = nullptr;
};

// Start-up and exit sequence of the program; returns the event loop's exit code.
int runTolvane(int argc, char** argv);
