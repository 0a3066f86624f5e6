#include "app/application.h"

#include "app/commandline.h"
#include "core/localserver.h"

#include "platform/errorbox.h"
#include "platform/exitsignals.h"
#include "platform/messagebox.h"
#include "platform/programstyle.h"
#include "platform/skinmanager.h"
#include "platform/svgicon.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QFont>
#include <QStyle>

#include <cstdio>

Program::Program() : options_(std::make_unique<Options>()) {
    // The stored skin is chosen before any window exists, so the options' start-up calls
    // set its style sheet once instead of restyling every widget twice.
    SkinManager::loadStoredSkin();
    mainWindow_ = new MainWindow(*options_);
    options_->load();
    mainWindow_->setDialogs([this] { return &optionsDialog(); }, [this] { return &infoDialog(); },
                            [this] { return &aboutDialog(); });

    Connection& connection = mainWindow_->connection();
    // The version the client reports is the about dialog's caption; the connection takes it
    // again each time the connect dialog closes.
    connection.setClientVersionSource([] { return AboutDialog::versionCaption(); });
    QObject::connect(&connection, &Connection::nickChanged, mainWindow_,
                     [this](const QString& nick) {
                         nick_ = nick;
                         nickKnown_ = true;
                         if (infoDialog_)
                             infoDialog_->setNick(nick);
                     });
    QObject::connect(&connection, &Connection::serverChosen, mainWindow_,
                     [this](const QString& host, const QString& port) {
                         host_ = host;
                         port_ = port;
                         serverKnown_ = true;
                         if (infoDialog_)
                             infoDialog_->setServer(host, port);
                     });
}

OptionsDialog& Program::optionsDialog() {
    if (!optionsDialog_)
        optionsDialog_ = new OptionsDialog(*options_, mainWindow_);
    return *optionsDialog_;
}

AboutDialog& Program::aboutDialog() {
    if (!aboutDialog_)
        aboutDialog_ = new AboutDialog(mainWindow_);
    return *aboutDialog_;
}

InfoDialog& Program::infoDialog() {
    if (!infoDialog_) {
        infoDialog_ = new InfoDialog(*options_, mainWindow_);
        if (nickKnown_)
            infoDialog_->setNick(nick_);
        if (serverKnown_)
            infoDialog_->setServer(host_, port_);
    }
    return *infoDialog_;
}

Program::~Program() {
    delete infoDialog_;
    delete aboutDialog_;
    guarded([this] { options_->save(); });
    delete optionsDialog_;
    guarded([this] { mainWindow_->saveWindowValues(); });
    delete mainWindow_;
}

int runTolvane(int argc, char** argv) {
    // The program's own options come first, before any window system is needed: --help and
    // --version print and end the program without a window.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const commandline::Request request = commandline::parse(arguments);
    switch (request.kind) {
    case commandline::Request::Kind::Help:
        std::fputs(commandline::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case commandline::Request::Kind::Version:
        std::fputs(commandline::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case commandline::Request::Kind::Error:
        std::fprintf(stderr, "tolvane: %s\nTry 'tolvane --help' for more information.\n",
                     request.error.toLocal8Bit().constData());
        return 2;
    case commandline::Request::Kind::Run:
        break;
    }
    localserver::setPorts(request.chatPort, request.httpPort);
    QApplication app(argc, argv);
    // The application's title, as the task bar and message boxes show it. Only the name is
    // set: a display name would be appended to every window title on X11 ("Tolvane 1.6 —
    // Tolvane"), and the display name falls back to this name wherever it is asked for.
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    // The desktop entry's name (without ".desktop"): a Wayland compositor ties the windows
    // to it (the icon, the name in the task switcher), and so do the desktop's notifications.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.tolvane"));
    // A message box that is the only window must not end the program when it closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before any window and before the skin's sheet, which goes over this style.
    QApplication::setStyle(new ProgramStyle(QApplication::style()->name(),
                                            svgIcon(QStringLiteral(":/resources/icons/more.svg"))));
    // Tahoma is rarely installed here; a close sans-serif stands in for it.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Noto Sans"), QStringLiteral("FreeSans")});
    int code = 0;
    {
        Program program;
        QObject::connect(&program.mainWindow(), &MainWindow::exitRequested, &app,
                         [] { QCoreApplication::exit(0); });
        // A logout's SIGTERM (or SIGINT, SIGHUP) ends the program the way "Выход" does, so
        // the history, the options and the window's values are written; no box may hold up
        // the logout.
        installExitSignals(&app, [&program] {
            msgbox::stopShowing();
            program.mainWindow().close(); // what "Выход" does
            // Also when the signal came while a dialog or box had its own loop running.
            QCoreApplication::exit(0);
        });
        program.mainWindow().show();
        code = app.exec();
    }
    return code;
}
