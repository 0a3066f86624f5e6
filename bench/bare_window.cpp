// The yardstick of the start-up and memory benchmarks: a bare Qt Widgets window of the
// main window's default size and place, built by the same CMake as the program.
//
// Run by the benchmarks (bench_startup, bench_memory); by hand: ./bare_window
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(635, 465);
    window.move(450, 350);
    window.show();
    return app.exec();
}
