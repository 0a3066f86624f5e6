// Cost of painting a full conversation view under each skin's style sheet, against the
// same view unskinned. The view holds 5000 lines and shows its end, as in a busy chat;
// each paint is synchronous (repaint), the best of five batches is kept.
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

namespace {

double paintMicroseconds(QWidget* viewport, int paints) {
    double best = 1e18;
    for (int batch = 0; batch < 5; ++batch) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < paints; ++i)
            viewport->repaint();
        best = qMin(best, double(clock.nsecsElapsed()) / 1e3 / paints);
    }
    return best;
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

    // Each skin is measured between two unskinned runs, so that drift of the machine
    // shows in both sides of the ratio.
    const int paints = 300;
    SkinManager skins;
    double worst = 0;
    for (const QString& name : SkinManager::internalSkinNames()) {
        skins.setActive(false);
        QApplication::processEvents();
        const double before = paintMicroseconds(view->viewport(), paints);
        skins.setSkin(true, name);
        QApplication::processEvents();
        const double skinned = paintMicroseconds(view->viewport(), paints);
        skins.setActive(false);
        QApplication::processEvents();
        const double plain = (before + paintMicroseconds(view->viewport(), paints)) / 2;
        worst = qMax(worst, skinned / plain);
        std::printf("%-30s %8.1f us per paint, unskinned %8.1f us (%.2fx)\n", qPrintable(name),
                    skinned, plain, skinned / plain);
    }
    std::printf("worst skinned / unskinned paint: %.2fx\n", worst);
    return 0;
}
