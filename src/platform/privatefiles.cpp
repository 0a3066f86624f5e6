/*
 * Creates folders and empty files with owner-only modes before private data is written, parents
 * before children, and strips group and other permissions from regular files already there.
 */
#include "platform/privatefiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace privatefiles {

bool makeFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists())
        return false;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !makeFolder(parent))
        return false;
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    // EEXIST counts as success because another process may make the folder after the checks above.
    return ::mkdir(name.constData(), 0700) == 0 || errno == EEXIST;
}

void prepareFile(const QString& path) {
    const QFileInfo info(path);
    if (info.exists())
        return;
    if (!makeFolder(info.absolutePath()))
        return;
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    // With O_EXCL, a file or symbolic link that appeared since the check is left untouched.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void restrictFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // Owner bits stay as they were: 0644 becomes 0600.
    if ((st.st_mode & 077) != 0)
        ::chmod(name.constData(), st.st_mode & 0700);
}

} // namespace privatefiles
