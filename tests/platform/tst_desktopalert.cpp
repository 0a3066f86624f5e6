// The desktop pop-up: how a message is fitted into its lines, and that its text stays
// readable whatever style sheet the application has (the skins set one).
#include "platform/desktopalert.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace {

// Relative luminance by the WCAG formula. Each 8-bit channel is scaled to 0..1 and turned from
// sRGB into linear light before it is weighted. The weights add up to 1, so black gives 0 and
// white gives 1.
double luminance(QRgb rgb) {
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The larger value goes on top, so the order of the arguments does not matter. Black on white
// gives 1.05 / 0.05 = 21, and two equal colours give 1.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast between the label's background (its most common colour) and any
// pixel drawn on it: the cores of the glyphs.
double textContrast(QWidget* popup, QLabel* label) {
    // The whole pop-up is drawn, so a label's see-through background shows what is behind.
    const QImage image =
        popup->grab(label->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    // Below any real count, so the first colour is taken without a special case. An empty image
    // leaves the background at 0 and the result at 1.0.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // 1.0 is the lowest contrast there is. Text in exactly the background's colour ends here and
    // fails the caller's limit.
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, contrast(background, it.key()));
    return best;
}

} // namespace

class tst_DesktopAlert : public QObject {
    Q_OBJECT
private slots:
    // Runs after every row. The style sheet belongs to the whole application, so one row's sheet
    // would otherwise still be in force for the next.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void messageFitsItsLines_data();
    void messageFitsItsLines();
    void readableUnderAnyStyleSheet_data();
    void readableUnderAnyStyleSheet();
};

void tst_DesktopAlert::messageFitsItsLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("minLines");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<bool>("cut");

    // The trailing space keeps words apart when the sentence is repeated. The "wraps" row trims
    // its last copy so that the text does not end in a space.
    const QString sentence = QStringLiteral("встречаемся у входа в семь, не опаздывай ");
    const int most = DesktopAlert::maxMessageLines();
    QTest::newRow("short") << QStringLiteral("привет") << 1 << 1 << false;
    QTest::newRow("empty") << QString() << 0 << 0 << false;
    QTest::newRow("wraps") << sentence + sentence.trimmed() << 2 << most << false;
    QTest::newRow("long text") << sentence.repeated(20) << most << most << true;
    // There is no space to break at, so the word itself has to be split.
    QTest::newRow("endless word") << QStringLiteral("а").repeated(500) << most << most << true;
    QTest::newRow("megabyte") << QStringLiteral("слово ").repeated(200000) << most << most << true;
    // "\r\n" counts as one break, so this is three lines and not four. With the next row, which
    // must be cut from five lines, it holds the limit to 3 or 4.
    QTest::newRow("line breaks") << QStringLiteral("раз\r\nдва\nтри") << 3 << 3 << false;
    QTest::newRow("more breaks than lines")
        << QStringLiteral("1\n2\n3\n4\n5") << most << most << true;
}

void tst_DesktopAlert::messageFitsItsLines() {
    QFETCH(QString, text);
    QFETCH(int, minLines);
    QFETCH(int, maxLines);
    QFETCH(bool, cut);

    DesktopAlert alert;
    alert.setMessageText(text);
    alert.execute();
    QVERIFY(QTest::qWaitForWindowExposed(&alert));
    // The full text is kept even when the lines on show are cut.
    QCOMPARE(alert.messageText(), text);

    auto* message = alert.findChild<QLabel*>(QStringLiteral("AlertMessage"));
    QVERIFY(message);
    const QStringList shown = alert.shownMessageLines();
    QVERIFY2(shown.size() >= minLines && shown.size() <= maxLines,
             qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(message->text(), shown.join(QLatin1Char('\n')));
    // Every line is within the message's width and the lines fit its height, so nothing
    // is clipped at the edges.
    const QFontMetrics metrics(message->font());
    for (const QString& line : shown)
        QVERIFY2(metrics.horizontalAdvance(line) <= message->contentsRect().width(),
                 qPrintable(line));
    QVERIFY(metrics.lineSpacing() * shown.size() <= message->contentsRect().height());
    // bottom() is the last pixel row inside the label, so it must be strictly less than the
    // pop-up's height.
    QVERIFY(message->geometry().bottom() < alert.height());
    // The empty check comes first because back() needs at least one line.
    QCOMPARE(!shown.isEmpty() && shown.back().endsWith(QStringLiteral("…")), cut);
    if (!cut && maxLines == 1)
        QCOMPARE(message->text(), text);
}

void tst_DesktopAlert::readableUnderAnyStyleSheet_data() {
    QTest::addColumn<QString>("sheet");
    QTest::newRow("none") << QString();
    // Taken as it stands, this sheet would give a contrast of only about 1.2.
    QTest::newRow("dark on dark") << QStringLiteral("QWidget{background:#101010;color:#202020}");
    QTest::newRow("night skin") << QStringLiteral(
        "QWidget { background-color: #241d33; color: #ece6f7; }"
        "QLabel { background: transparent; color: #ece6f7; }");
    QTest::newRow("white labels, big font") << QStringLiteral(
        "QLabel { color: #ffffff; font-size: 20pt; } QWidget { background: #fafafa; }");
    // An id selector outranks the type selectors in the other rows. It matches because the test
    // gives the pop-up this object name.
    QTest::newRow("named pop-up") << QStringLiteral(
        "#DesktopAlert1, #DesktopAlert1 QLabel { background: #000000; color: #050505; }");
}

void tst_DesktopAlert::readableUnderAnyStyleSheet() {
    QFETCH(QString, sheet);
    // Set before the pop-up is built, so the sheet is already in force when its labels are
    // created.
    qApp->setStyleSheet(sheet);

    DesktopAlert alert;
    // The owner names the pop-up after itself.
    alert.setObjectName(QStringLiteral("DesktopAlert1"));
    alert.setHeaderText(QStringLiteral("Борис"));
    alert.setMessageText(QStringLiteral("встречаемся в семь у входа в метро, не опаздывай"));
    alert.execute();
    QVERIFY(QTest::qWaitForWindowExposed(&alert));

    for (const char* name : {"AlertHeader", "AlertMessage"}) {
        auto* label = alert.findChild<QLabel*>(QLatin1String(name));
        QVERIFY(label);
        const double ratio = textContrast(&alert, label);
        // 4.5 is the WCAG AA minimum for text of normal size.
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(ratio)));
    }
    // The skin's fonts do not change the pop-up's lines either.
    QVERIFY(alert.shownMessageLines().size() <= DesktopAlert::maxMessageLines());
    auto* message = alert.findChild<QLabel*>(QStringLiteral("AlertMessage"));
    // Measured with the font the label really has. If the sheet's 20pt font reached the label
    // after the lines were fitted, the first line could be too wide here.
    QVERIFY(QFontMetrics(message->font()).horizontalAdvance(alert.shownMessageLines().first()) <=
            message->contentsRect().width());
}

QTEST_MAIN(tst_DesktopAlert)
#include "tst_desktopalert.moc"
