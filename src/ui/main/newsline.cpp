#include "ui/main/newsline.h"

#include <QLabel>

NewsLine::NewsLine(QLabel* line, QObject* parent) : QObject(parent), line_(line)
{
    QPalette palette = line_->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    line_->setPalette(palette);
}

void NewsLine::fetch()
{
    // The news download is not part of the program yet: the news line stays as it is.
}
