#include "app/application.h"

#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/options/optionsdialog.h"
#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/errorbox.h"

#include <QApplication>
#include <QFont>
#include <QLabel>

MainWindow* Form1 = nullptr;
OptionsDialog* OptionsF = nullptr;
AboutDialog* AboutChatF = nullptr;
InfoDialog* InfoF = nullptr;

OptionsDialog& options() { return *OptionsF; }

void createWindows()
{
    Form1 = new MainWindow;
    OptionsF = new OptionsDialog(Form1);
    AboutChatF = new AboutDialog(Form1);
    InfoF = new InfoDialog(Form1);
    // The version the client reports is the about dialog's caption; the connect dialog
    // copies it again each time it closes.
    Form1->ClientVersion = AboutChatF->LabelVersion->text();
}

void destroyWindows()
{
    delete InfoF;
    InfoF = nullptr;
    delete AboutChatF;
    AboutChatF = nullptr;
    if (OptionsF)
        guarded([] { OptionsF->FormDestroy(); });
    delete OptionsF;
    OptionsF = nullptr;
    if (Form1)
        guarded([] { Form1->FormDestroy(); });
    delete Form1;
    Form1 = nullptr;
}

int runTolvane(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The application's title, as the task bar and message boxes show it. Only the name is
    // set: a display name would be appended to every window title on X11 ("Tolvane 1.6 —
    // Tolvane"), and the display name falls back to this name wherever it is asked for.
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    // A message box that is the only window must not end the program when it closes.
    QApplication::setQuitOnLastWindowClosed(false);
    // Tahoma is rarely installed here; a close sans-serif stands in for it.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("Noto Sans"), QStringLiteral("FreeSans")});
    createWindows();
    QObject::connect(Form1, &MainWindow::exitRequested, &app, [] { QCoreApplication::exit(0); });
    Form1->show();
    const int code = app.exec();
    destroyWindows();
    return code;
}
