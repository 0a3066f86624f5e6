// The small dialogs of the platform layer: message boxes wide enough for their titles,
// dialog buttons without style icons whatever the desktop theme, fixed dialogs without a
// maximise button; the Russian socket error texts; the filter for expected console noise.
#include "platform/clientsocket.h"
#include "platform/fixeddialog.h"
#include "platform/inputbox.h"
#include "platform/messagebox.h"
#include "platform/messagefilter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cerrno>

namespace {

// A desktop theme that puts icons on dialog buttons, as some do.
class IconButtonsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // Changes the answer to one hint and hands every other one to the wrapped style, so the
    // dialogs otherwise look and measure as usual.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Measures a bold copy of the font, which leaves the caller's font alone. The result covers the
// text only; the callers add three font heights for the rest of the title bar.
int titleTextWidth(const QString& title, const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title);
}

// Gives the texts of the buttons that carry an icon, so that a failed check can name them. An
// empty list is the result the tests want.
QStringList iconButtons(QWidget* dialog) {
    QStringList withIcons;
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* button : box->buttons())
            if (!button->icon().isNull())
                withIcons << button->text();
    return withIcons;
}

// One log message as the recorder received it. The category is copied into a QString because the
// context's pointer need not outlive the handler call.
struct Message {
    QtMsgType type;
    QString category;
    QString text;
};
// Global because a Qt message handler is a plain function and cannot capture anything. The test
// clears it before it logs.
QList<Message> passed;
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    passed.append({type, QString::fromLatin1(context.category), text});
}

} // namespace

// The style set in initTestCase() stays for the whole run, so every dialog test meets a theme that
// asks for icons. The message test swaps the global message handler and puts it back.
class tst_DialogBits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void messageBoxFitsTitleAndHasPlainButtons_data();
    void messageBoxFitsTitleAndHasPlainButtons();
    void inputBoxFitsTitleAndHasPlainButtons();
    void fixedDialogHasNoMaximiseButton();

    void socketErrorTexts_data();
    void socketErrorTexts();

    void expectedMessagesDropped_data();
    void expectedMessagesDropped();
};

void tst_DialogBits::initTestCase() {
    // The proxy is built from the name of the current style, so it wraps the same look.
    // QApplication takes ownership of it. This has to happen before any dialog is made.
    QApplication::setStyle(new IconButtonsStyle(QApplication::style()->name()));
    // The theme really does give standard buttons icons here, or the tests below prove
    // nothing.
    QDialogButtonBox probe(QDialogButtonBox::Ok);
    QVERIFY(!probe.buttons().first()->icon().isNull());
}

void tst_DialogBits::messageBoxFitsTitleAndHasPlainButtons_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::newRow("long title, short text") << QStringLiteral("Персональное сообщение от Server")
                                            << QStringLiteral("ok") << int(msgbox::Icon::None);
    QTest::newRow("with icon") << QStringLiteral("Предупреждение") << QStringLiteral("!")
                               << int(msgbox::Icon::Error);
    // With no title given, the test still demands that the box shows one.
    QTest::newRow("application title")
        << QString() << QStringLiteral("Выберите контакта из списка!")
        << int(msgbox::Icon::Information);
    // Ten characters twelve times make a title of 120 characters over a text of one letter, so
    // only the title can make the box wide.
    QTest::newRow("title longer than a screen half")
        << QStringLiteral("Сообщение ").repeated(12) << QStringLiteral("x")
        << int(msgbox::Icon::None);
}

void tst_DialogBits::messageBoxFitsTitleAndHasPlainButtons() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));

    int width = 0;
    int needed = 0;
    QStringList withIcons;
    QString shownTitle;
    int screenWidth = 0;
    // The observer runs while the box is up and copies out what the checks need, so nothing
    // touches the box after show() returns.
    msgbox::setObserver([&](const msgbox::Shown& shown) {
        width = shown.box->width();
        shownTitle = shown.box->windowTitle();
        // The title bar also holds the frame's icon, close box and gaps: three heights at least.
        needed = titleTextWidth(shownTitle, shown.box->font()) +
                 3 * QFontMetrics(shown.box->font()).height();
        withIcons = iconButtons(shown.box);
        screenWidth = shown.box->screen()->availableGeometry().width();
        // Closes the box, since there is no user here to press a button.
        shown.box->accept();
    });
    msgbox::show(nullptr, text, title, msgbox::Icon(icon));
    // The observer holds references to this function's locals, so it must be gone before they are.
    msgbox::setObserver(nullptr);

    // A filled title also proves that the observer was called at all.
    QVERIFY(!shownTitle.isEmpty());
    // A title longer than the screen cannot be shown whole; the box then spans the screen.
    needed = std::min(needed, screenWidth - 40);
    QVERIFY(width <= screenWidth);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    QVERIFY2(withIcons.isEmpty(), qPrintable(withIcons.join(QLatin1Char(','))));
}

void tst_DialogBits::inputBoxFitsTitleAndHasPlainButtons() {
    const QString title = QStringLiteral("Изменение ника");
    int width = 0;
    QFont font;
    QStringList withIcons;
    // Queued before inputBox() is called, because that call does not return until the dialog
    // closes. The timer fires in the dialog's own event loop, and the captured locals are still
    // alive then.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The size is read only once the window is on the screen, when the layout has settled.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        width = dialog->width();
        font = dialog->font();
        withIcons = iconButtons(dialog);
        dialog->reject();
    });
    // The dialog was rejected, so the text passed in must come back unchanged.
    QCOMPARE(inputBox(nullptr, title, QStringLiteral("Введите новый ник:"), QStringLiteral("eve")),
             QStringLiteral("eve"));
    QVERIFY(width >= titleTextWidth(title, font) + 3 * QFontMetrics(font).height());
    QVERIFY2(withIcons.isEmpty(), qPrintable(withIcons.join(QLatin1Char(','))));
}

void tst_DialogBits::fixedDialogHasNoMaximiseButton() {
    QDialog dialog;
    // The set-up comes before show(), so the flags and the size are in place when the native
    // window is created.
    setUpFixedDialog(&dialog, QStringLiteral("Probe"), QStringLiteral("Настройки"),
                     QSize(200, 100));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // What the window system is asked for: a title and a close box, nothing to resize with.
    const Qt::WindowFlags flags = dialog.windowHandle()->flags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // This hint is the minimise and maximise bits together, and the check fails if either is set.
    // It therefore rules out a minimise button too.
    QVERIFY(!(flags & Qt::WindowMinMaxButtonsHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    // Equal limits leave no room for resizing; the next check pins the size to the one that was
    // asked for.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.size(), QSize(200, 100));
    // Buttons added after the set-up, as the dialogs do, are plain too once shown.
    QVERIFY2(iconButtons(&dialog).isEmpty(),
             qPrintable(iconButtons(&dialog).join(QLatin1Char(','))));
    Q_UNUSED(buttons);
}

// The codes are errno values, taken by name because their numbers differ between systems. The
// expected texts are exact, so any change of wording has to be made here as well.
void tst_DialogBits::socketErrorTexts_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("refused") << ECONNREFUSED << QStringLiteral("в подключении отказано");
    QTest::newRow("no route") << EHOSTUNREACH << QStringLiteral("нет маршрута до узла");
    QTest::newRow("network unreachable") << ENETUNREACH << QStringLiteral("сеть недоступна");
    QTest::newRow("timed out") << ETIMEDOUT << QStringLiteral("время ожидания подключения истекло");
    QTest::newRow("reset") << ECONNRESET
                           << QStringLiteral("подключение сброшено удалённой стороной");
    QTest::newRow("aborted") << ECONNABORTED << QStringLiteral("подключение прервано");
    QTest::newRow("broken pipe") << EPIPE << QStringLiteral("подключение разорвано");
    // Not an errno name: ClientSocket defines this code itself, and systemErrorText() must know it
    // alongside the system's own.
    QTest::newRow("host not found")
        << int(ClientSocket::kHostNotFound) << QStringLiteral("хост не найден");
    QTest::newRow("address not available")
        << EADDRNOTAVAIL << QStringLiteral("запрошенный адрес недоступен");
    QTest::newRow("network down") << ENETDOWN << QStringLiteral("сеть не работает");
    QTest::newRow("access") << EACCES << QStringLiteral("доступ запрещён");
    QTest::newRow("not permitted") << EPERM << QStringLiteral("операция не разрешена");
    QTest::newRow("invalid") << EINVAL << QStringLiteral("недопустимый аргумент");
    QTest::newRow("host down") << EHOSTDOWN << QStringLiteral("узел не отвечает");
}

void tst_DialogBits::socketErrorTexts() {
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(systemErrorText(code), text);
}

// The rows show that a message is judged by its type together with its category or text. The type
// is stored as an int and cast back in the test.
void tst_DialogBits::expectedMessagesDropped_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dropped");

    QTest::newRow("no runtime folder")
        << int(QtWarningMsg) << QStringLiteral("default")
        << QStringLiteral(
               "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'")
        << true;
    QTest::newRow("no sound server")
        << int(QtWarningMsg) << QStringLiteral("default")
        << QStringLiteral("PulseAudioService: pa_context_connect() failed") << true;
    QTest::newRow("no audio device") << int(QtWarningMsg) << QStringLiteral("default")
                                     << QStringLiteral("No audio device detected") << true;
    // The text means nothing here, so the category alone must be enough to drop the message.
    QTest::newRow("audio back end category")
        << int(QtWarningMsg) << QStringLiteral("qt.multimedia.audiooutput")
        << QStringLiteral("anything") << true;
    QTest::newRow("audio back end debug")
        << int(QtDebugMsg) << QStringLiteral("qt.multimedia") << QStringLiteral("anything") << true;
    // Everything else reaches whoever listens.
    QTest::newRow("other warning")
        << int(QtWarningMsg) << QStringLiteral("default")
        << QStringLiteral("QWidget::setLayout: already has a layout") << false;
    // Its text is the expected one with a question mark added, and its category is not an audio
    // one. It has to get through.
    QTest::newRow("other category") << int(QtWarningMsg) << QStringLiteral("qt.qpa.xcb")
                                    << QStringLiteral("No audio device detected?") << false;
    // Debug messages and warnings from this category are dropped, but a critical one must never be
    // lost.
    QTest::newRow("critical from audio") << int(QtCriticalMsg) << QStringLiteral("qt.multimedia")
                                         << QStringLiteral("crashed") << false;
    // The same text and category as the dropped "no audio device" row. Only the type differs, so
    // the type decides.
    QTest::newRow("critical with an expected text")
        << int(QtCriticalMsg) << QStringLiteral("default")
        << QStringLiteral("No audio device detected") << false;
    // This begins with "QStandardPaths:" like the first row but reports a real problem. A filter
    // that went by that beginning alone would swallow it.
    QTest::newRow("runtime folder with wrong owner")
        << int(QtWarningMsg) << QStringLiteral("default")
        << QStringLiteral("QStandardPaths: runtime directory '/tmp/x' is not owned by UID 0, but a "
                          "directory permissions 0755 owned by UID 1000 GID 1000")
        << false;
}

void tst_DialogBits::expectedMessagesDropped() {
    QFETCH(int, type);
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(bool, dropped);

    // The filter goes in front of whatever handler was there (here a recorder), as the
    // program installs it in front of Qt's default one.
    const QtMessageHandler testHandler = qInstallMessageHandler(recordMessage);
    installMessageFilter();
    passed.clear();
    // QLoggingCategory keeps the pointer it is given and makes no copy, so this array has to live
    // as long as the category does.
    const QByteArray categoryName = category.toLatin1();
    QLoggingCategory logging(categoryName.constData());
    // Qt turns debug output off by default for categories that begin with "qt". Without this line
    // the debug row would find nothing recorded even if the filter did no work.
    logging.setEnabled(QtDebugMsg, true);
    switch (QtMsgType(type)) {
    case QtDebugMsg:
        // noquote() matters: a QString is otherwise streamed in quotation marks, and the text
        // would match neither the filter nor the comparison below.
        qCDebug(logging).noquote() << text;
        break;
    case QtWarningMsg:
        qCWarning(logging).noquote() << text;
        break;
    case QtCriticalMsg:
        qCCritical(logging).noquote() << text;
        break;
    default:
        QFAIL("unused message type");
        break;
    }
    // Put back before the checks, because a failed check returns at once and would leave the
    // recorder and the filter installed.
    qInstallMessageHandler(testHandler);

    QCOMPARE(passed.isEmpty(), dropped);
    if (!dropped) {
        // Exactly one: the filter must hand a message on once, with its text, category and type
        // unchanged.
        QCOMPARE(passed.size(), 1);
        QCOMPARE(passed.first().text, text);
        QCOMPARE(passed.first().category, category);
        QCOMPARE(int(passed.first().type), type);
    }
}

QTEST_MAIN(tst_DialogBits)
#include "tst_dialogbits.moc"
