#pragma once

#include "core/newsfile.h"

#include <QObject>
#include <QString>

class HttpFetch;
class Options;
class QLabel;
class QPlainTextEdit;

// The news line under the conversation (LabelInformation): after each established
// connection the news file is fetched from the system server, kept as Data/News.dat, and its
// first line becomes the caption, its second the link that a click opens. Every failure of
// the download is silent: the line keeps what it shows and the chat goes on.
class NewsLine : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QLabel* label = nullptr;         // LabelInformation
        QPlainTextEdit* lines = nullptr; // MemoInfo, the lines of the news file last read
    };
    NewsLine(const Options& options, const Controls& controls, QObject* parent);
    ~NewsLine() override;

    // What the line shows now and the link a click opens (without its scheme).
    QString caption() const { return news_.caption; }
    QString link() const { return news_.link; }
    // True while a fetch runs (the download, the wait and the update).
    bool isFetching() const { return fetching_ > 0; }
    QString cacheFile() const; // programFolder() + "/Data/News.dat"

    // Fetches the news (IdHTTPInfo). Runs to its end inside the connected handling; the event
    // loop goes on meanwhile, so chat data, timers and the user's input are handled in the
    // middle of it.
    void fetch();

    // The wait between the download and the update, 4000 ms. Tests shorten it; the program
    // never calls this.
    static void setWaitForTests(int milliseconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openLink();
    void show(const newsfile::News& news);
    void setUnderMouse(bool under);
    void applyColour();

    const Options& options_;
    Controls c_;
    HttpFetch* http_ = nullptr;
    newsfile::News news_;
    int fetching_ = 0;
    bool underMouse_ = false;
    bool colouring_ = false;
};
