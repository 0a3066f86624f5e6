// The news line under the conversation, fetched after each connection.
#include "ui/main/mainwindow.h"

void MainWindow::FetchNews()
{
    // The news download is not part of the program yet: the news line stays as it is.
}
