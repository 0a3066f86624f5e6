#include "platform/imagelist.h"
#include "platform/svgicon.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

// Icons drawn from SVG files when first used: the pictures must come out as a directly
// loaded SVG icon would draw them, whatever is asked first.
class tst_SvgIcon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void drawnAtTheSizeAsked_data();
    void drawnAtTheSizeAsked();
    void disabledIsDerivedFromNormal();
    void fileReadOnlyWhenUsed();
    void missingOrBrokenFile_data();
    void missingOrBrokenFile();

private:
    QString write(const QString& name, const QByteArray& content);
    QTemporaryDir dir_;
    QString wide_;
};

namespace {
// A red bar twice as wide as high.
const QByteArray kWide =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10" viewBox="0 0 20 10">
<rect x="0" y="0" width="20" height="10" fill="#ff0000"/></svg>)";
} // namespace

QString tst_SvgIcon::write(const QString& name, const QByteArray& content) {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return file.fileName();
}

void tst_SvgIcon::initTestCase() {
    QVERIFY(dir_.isValid());
    wide_ = write(QStringLiteral("wide.svg"), kWide);
    QVERIFY(!wide_.isEmpty());
}

void tst_SvgIcon::drawnAtTheSizeAsked_data() {
    QTest::addColumn<QSize>("asked");
    QTest::addColumn<QSize>("drawn");
    QTest::newRow("same shape") << QSize(40, 20) << QSize(40, 20);
    QTest::newRow("square: keeps its shape") << QSize(16, 16) << QSize(16, 8);
    QTest::newRow("tall: keeps its shape") << QSize(10, 40) << QSize(10, 5);
}

void tst_SvgIcon::drawnAtTheSizeAsked() {
    QFETCH(QSize, asked);
    QFETCH(QSize, drawn);
    const QIcon icon = svgIcon(wide_);
    QCOMPARE(icon.actualSize(asked), drawn);
    const QPixmap pixmap = icon.pixmap(asked);
    QCOMPARE(pixmap.size(), drawn);
    const QImage image = pixmap.toImage();
    QCOMPARE(image.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(255, 0, 0));
    // Asked again, the same rendering comes back.
    QCOMPARE(icon.pixmap(asked).cacheKey(), pixmap.cacheKey());
}

void tst_SvgIcon::disabledIsDerivedFromNormal() {
    const QIcon icon = svgIcon(wide_);
    const QImage disabled = icon.pixmap(QSize(20, 10), QIcon::Disabled).toImage();
    QCOMPARE(disabled.size(), QSize(20, 10));
    // Greyed as the style greys any icon, not the normal red.
    const QColor centre = disabled.pixelColor(10, 5);
    QVERIFY2(centre != QColor(255, 0, 0), qPrintable(centre.name()));
    QCOMPARE(centre.red(), centre.green());
    // The normal picture is unchanged by having derived the disabled one from it.
    QCOMPARE(icon.pixmap(QSize(20, 10)).toImage().pixelColor(10, 5), QColor(255, 0, 0));
}

void tst_SvgIcon::fileReadOnlyWhenUsed() {
    // The file may appear after the icon was made: nothing was read up front.
    const QString later = dir_.filePath(QStringLiteral("later.svg"));
    const QIcon icon = svgIcon(later);
    QVERIFY(!write(QStringLiteral("later.svg"), kWide).isEmpty());
    QCOMPARE(icon.pixmap(QSize(20, 10)).toImage().pixelColor(10, 5), QColor(255, 0, 0));

    // An image list hands out one icon per picture, so every button showing it shares one
    // rendering.
    ImageList list(QStringLiteral("test"), {wide_}, QSize(20, 10));
    QCOMPARE(list.icon(0).pixmap(QSize(20, 10)).cacheKey(),
             list.icon(0).pixmap(QSize(20, 10)).cacheKey());
    QVERIFY(list.icon(1).isNull());
}

void tst_SvgIcon::missingOrBrokenFile_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not svg") << QByteArray("this is not a picture");
}

void tst_SvgIcon::missingOrBrokenFile() {
    QFETCH(QByteArray, content);
    const QString file = content.isEmpty() ? dir_.filePath(QStringLiteral("none.svg"))
                                           : write(QStringLiteral("broken.svg"), content);
    const QIcon icon = svgIcon(file);
    QVERIFY(icon.pixmap(QSize(16, 16)).isNull());
    QVERIFY(icon.isNull());
}

QTEST_MAIN(tst_SvgIcon)
#include "tst_svgicon.moc"
