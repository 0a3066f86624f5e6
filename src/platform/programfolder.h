#pragma once

#include <QString>

// The folder the program's files live in (sounds, history, caches): the executable's own
// folder, never the working directory.
QString programFolder();

// Tests point the program folder at a temporary directory. The program never calls this.
void setProgramFolderForTests(const QString& folder);
