#include "platform/programfolder.h"

#include "platform/installlayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString& overrideFolder() {
    static QString folder;
    return folder;
}

enum class FolderMode { Portable, Installed };

struct Folders {
    FolderMode mode = FolderMode::Portable;
    QString data;
    QString writable;
};

// A folder counts as writable when this user may create files in it; a read-only mount
// counts as not writable too.
bool canWriteIn(const QString& folder) {
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

Folders decide() {
    const QString executableFolder = QCoreApplication::applicationDirPath();
    // The install's data folder is found relative to bin/, so an install moved to another
    // prefix (or staged into a package) still finds its data.
    const QString installData = QDir::cleanPath(executableFolder + QLatin1Char('/') +
                                                QLatin1String(TOLVANE_DATA_FROM_BINDIR));
    const bool ownData = QDir(executableFolder + QStringLiteral("/Data")).exists();
    // An install is recognised also when its bin/ is writable, as it is for root: its data
    // lies in share/, none beside the executable, and nothing is to be written into bin/.
    const bool installLayout = !ownData && QDir(installData + QStringLiteral("/Data")).exists();
    Folders f;
    if (canWriteIn(executableFolder) && !installLayout) {
        f.mode = FolderMode::Portable;
        f.data = executableFolder;
        f.writable = executableFolder;
        return f;
    }
    f.mode = FolderMode::Installed;
    // A read-only copy that carries its own Data/ beside the executable keeps using it.
    f.data = ownData ? executableFolder : installData;
    f.writable = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return f;
}

const Folders& folders() {
    static const Folders decided = decide();
    return decided;
}

} // namespace

QString dataFolder() {
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return folders().data;
}

QString programFolder() {
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    const QString& folder = folders().writable;
    // The per-user data location does not exist on a fresh account. Its Data/ is made too,
    // as a portable copy always has one (the sounds are in it), so the cache files can be
    // written there the same way in both modes.
    if (folders().mode == FolderMode::Installed)
        QDir().mkpath(folder + QStringLiteral("/Data"));
    return folder;
}

void setProgramFolderForTests(const QString& folder) {
    overrideFolder() = folder;
}
