// Showing the roster ("#U") in the real main window: a roster of 200 nicks against one of
// 2,000, and a join (the same roster with one nick more) at each size. Each roster comes from
// a chat server on 127.0.0.1 and is timed from sending to the contact list painted and
// flushed. For scale, a bare QTreeWidget of the same size filled with as many rows (one icon
// each) and painted the same way. Sizes interleave; medians with the spread of the runs.
//
// Run: xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_roster [runs]
// Targets: 2,000 nicks <= 3x the time of 200, and a join <= 3x too.
#include "bench_stats.h"
#include "testsupport.h"

#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include "ui/options/options.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

void paintAndFlush() {
    QApplication::processEvents();
    QGuiApplication::sync();
}

QStringList nicks(int count, int salt) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("user%1_%2").arg(salt).arg(i);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    ProgramFixture program;
    program.start();
    options().setUserRecord(1000000); // no record box
    FakeServer server;
    if (!connectTo(server, QStringLiteral("me"))) {
        std::fprintf(stderr, "no connection to the test server\n");
        return 1;
    }
    QTreeWidget* list = control<QTreeWidget>("ListView1");
    QTreeWidget bare;
    bare.resize(list->size());
    bare.show();
    const QIcon icon(QStringLiteral(":/resources/icons/contact.svg"));

    const auto shown = [&](const QStringList& roster) {
        QElapsedTimer clock;
        clock.start();
        server.sendText(QStringLiteral("#U") + roster.join(QLatin1Char(';')) + QLatin1Char(';'));
        QElapsedTimer wait;
        wait.start();
        while (list->topLevelItemCount() != roster.size() && wait.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        paintAndFlush();
        return double(clock.nsecsElapsed()) / 1e6;
    };
    const auto floor = [&](const QStringList& roster) {
        QElapsedTimer clock;
        clock.start();
        bare.clear();
        QList<QTreeWidgetItem*> rows;
        for (const QString& nick : roster) {
            auto* row = new QTreeWidgetItem(QStringList{nick});
            row->setIcon(0, icon);
            rows.append(row);
        }
        bare.addTopLevelItems(rows);
        paintAndFlush();
        return double(clock.nsecsElapsed()) / 1e6;
    };
    const int sizes[2] = {200, 2000};
    std::vector<double> full[2], join[2], bareFull[2];
    for (int run = 0; run < runs; ++run) {
        for (int s = 0; s < 2; ++s) {
            QStringList roster = nicks(sizes[s], run);
            full[s].push_back(shown(roster));
            roster << QStringLiteral("newcomer%1").arg(run);
            join[s].push_back(shown(roster));
            bareFull[s].push_back(floor(roster));
        }
    }
    std::printf("ms from \"#U\" sent to the list painted, median (min-max) of %d runs\n", runs);
    for (int s = 0; s < 2; ++s)
        std::printf("%5d nicks: roster %s, join %s; bare tree view %s\n", sizes[s],
                    bench::show(bench::spread(full[s])).c_str(),
                    bench::show(bench::spread(join[s])).c_str(),
                    bench::show(bench::spread(bareFull[s])).c_str());
    const double f = bench::spread(full[1]).median / bench::spread(full[0]).median;
    const double j = bench::spread(join[1]).median / bench::spread(join[0]).median;
    std::printf("2,000 vs 200: roster %.2fx, join %.2fx (targets <= 3x); 2,000 vs the bare tree "
                "view %.2fx\n",
                f, j, bench::spread(full[1]).median / bench::spread(bareFull[1]).median);
    program.stop();
    return 0;
}
