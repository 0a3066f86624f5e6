#pragma once

#include <QString>

// Where the program's files live. The choice between two modes is made once, on first use,
// and holds for the rest of the run:
//  - portable: the executable's folder is writable (a build folder, an unpacked copy); every
//    file, read-only or written, lives in that folder;
//  - installed: the executable's folder is not writable, or it is the bin/ of an install
//    (no Data/ beside the executable, the install's share/tolvane/Data present). The read-only
//    data (Data/Sounds) comes from the install's share/tolvane, and the files the program
//    writes (History/<nick>.txt, NEW_FILE.file, Data/Servers.dat, Data/News.dat) go under
//    the per-user data location (~/.local/share/Tolvane), with the same names.
// The executable's folder is always the one it runs from, never the working directory.

// The folder the program's read-only data is found in (Data/Sounds/...).
QString dataFolder();

// The folder the program writes its own files in (History/, NEW_FILE.file, Data/*.dat).
// The folder and its Data/ are created when missing, so callers can create files in them
// directly.
QString programFolder();

// Tests point both folders at a temporary directory. The program never calls this.
void setProgramFolderForTests(const QString& folder);
