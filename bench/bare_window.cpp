// The yardsticks of the start-up and memory benchmarks: a bare Qt Widgets window of the
// main window's default size and place, built by the same CMake as the program; with
// --label it also shows one label in the program's font (the font database and fontconfig
// are then loaded, as any window with text needs them).
//
// Run by the benchmarks (bench_startup, bench_memory); by hand: ./bare_window [--label]
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool label = argc > 1 && std::strcmp(argv[1], "--label") == 0;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(635, 465);
    window.move(450, 350);
    if (label) {
        // The program's font, with the same stand-ins for Tahoma.
        QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                                   {QStringLiteral("DejaVu Sans Condensed"),
                                    QStringLiteral("DejaVu Sans"),
                                    QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
                                    QStringLiteral("FreeSans")});
        QFont font(QStringLiteral("Tahoma"));
        font.setPointSize(8);
        auto* layout = new QVBoxLayout(&window);
        auto* text = new QLabel(QStringLiteral("Общий чат"), &window);
        text->setFont(font);
        layout->addWidget(text);
    }
    window.show();
    return app.exec();
}
