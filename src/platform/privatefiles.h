#pragma once

#include <QString>

// Files that hold what a user keeps private (the settings with their pins, the history of
// the conversation): readable and writable by the user alone (0600), in folders that only
// the user may enter (0700) when the program makes them.
namespace privatefiles {

// Makes every missing folder on the way to path (0700), then an empty file at path (0600)
// when there is none. Failures are left to the write that follows, which reports them.
void prepareFile(const QString& path);
// Takes away every permission of group and others from an existing file.
void restrictFile(const QString& path);
// Makes the folder (0700) when it is missing, with its missing parents. False on failure.
bool makeFolder(const QString& path);

} // namespace privatefiles
