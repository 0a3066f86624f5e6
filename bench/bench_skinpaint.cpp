// Cost of painting a full conversation view under each skin's style sheet, against the
// same view unskinned (the floor). The view holds 5000 lines and shows its end, as in a busy
// chat; each paint is synchronous (repaint). Batches of the skin and of the unskinned view
// alternate; each side is the median of its batches, with the smallest and largest.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench_skinpaint   (or under Xvfb for a real window)
// The machine's noise is large against the difference: a profiler's instruction counts
// (see below) give the steadier comparison.
#include "platform/richview.h"
#include "platform/skinmanager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

#include "bench_stats.h"

namespace {

// Microseconds per paint over one batch.
double paintMicroseconds(QWidget* viewport, int paints) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < paints; ++i)
        viewport->repaint();
    return double(clock.nsecsElapsed()) / 1e3 / paints;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    QFont base(QStringLiteral("Tahoma"));
    base.setPixelSize(11);
    window.setFont(base);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new RichView;
    view->setObjectName(QStringLiteral("Memo1"));
    view->setReadOnly(true);
    layout->addWidget(view);
    window.resize(460, 240);
    for (int i = 0; i < 5000; ++i)
        view->appendLine(QStringLiteral("alice [12:34:56] > Сообщение номер %1 с текстом "
                                        "подлиннее, чтобы строка переносилась в окне")
                             .arg(i));
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    view->scrollToEnd();
    QApplication::processEvents();

    // With an argument (a skin's name, or "none"), paints only in that skin, for a profiler:
    //   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*paintMicroseconds*'
    if (argc > 1) {
        SkinManager single;
        single.setSkin(QString::fromLocal8Bit(argv[1]) != QLatin1String("none"),
                       QString::fromLocal8Bit(argv[1]));
        QApplication::processEvents();
        std::printf("%.1f us per paint\n", paintMicroseconds(view->viewport(), 20));
        return 0;
    }

    // Each skin's batches alternate with unskinned ones, so that drift of the machine shows
    // in both sides of the ratio.
    const int paints = 60;
    const int batches = 7;
    SkinManager skins;
    double worst = 0;
    std::printf("%d alternating batches of %d paints; us per paint, median (smallest-largest)\n",
                batches, paints);
    for (const QString& name : SkinManager::internalSkinNames()) {
        std::vector<double> plain, skinned;
        for (int batch = 0; batch < batches; ++batch) {
            skins.setActive(false);
            QApplication::processEvents();
            plain.push_back(paintMicroseconds(view->viewport(), paints));
            skins.setSkin(true, name);
            QApplication::processEvents();
            skinned.push_back(paintMicroseconds(view->viewport(), paints));
        }
        const bench::Spread p = bench::spread(plain);
        const bench::Spread k = bench::spread(skinned);
        worst = qMax(worst, k.median / p.median);
        std::printf("%-30s %s, unskinned %s (%.2fx)\n", qPrintable(name),
                    bench::show(k, "%.1f").c_str(), bench::show(p, "%.1f").c_str(),
                    k.median / p.median);
    }
    skins.setActive(false);
    std::printf("worst skinned / unskinned paint: %.2fx\n", worst);
    return 0;
}
