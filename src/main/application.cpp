/*
 * Creates the QApplication for this scope, then returns exit code 0.
 */
#include "main/application.h"

#include <QApplication>

int runTolvane(int argc, char** argv)
{
    QApplication app(argc, argv);
    return 0;
}
