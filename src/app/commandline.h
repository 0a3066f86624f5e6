#pragma once

#include <QString>
#include <QStringList>

// The program's own command-line options. Everything else (the options every Qt program
// takes, such as -platform and -display) is left to Qt.
namespace commandline {

struct Request {
    enum class Kind { Run, Help, Version, Error };
    Kind kind = Kind::Run;
    int chatPort = 0; // the local server's ports for this run; 0: the default
    int httpPort = 0;
    QString error;
};

// arguments: the whole command line, the program's name first. As GNU programs do, --help
// and --version answer as soon as they come; "--" ends the options.
Request parse(const QStringList& arguments);
QString helpText();
QString versionText();

} // namespace commandline
