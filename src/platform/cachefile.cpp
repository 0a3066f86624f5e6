/*
 * Moves whole files between disk and memory, turning Qt's error states into Failure exceptions;
 * neither function keeps state between calls.
 */
#include "platform/cachefile.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace cachefile {

namespace {
[[noreturn]] void writeFailed(const QString& path, const QString& reason) {
    // Both values go in through one arg call, so a path that itself contains "%2" is left intact.
    throw Failure(QCoreApplication::translate("cachefile", "Не удалось записать файл %1: %2")
                      .arg(QDir::toNativeSeparators(path), reason));
}
} // namespace

void replace(const QString& path, const QByteArray& bytes, Access access) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        writeFailed(path, file.errorString());
    // This must come before the write, while the temporary file is still empty.
    if (access == Access::Private &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        writeFailed(path, file.errorString());
    if (file.write(bytes) != bytes.size())
        writeFailed(path, file.errorString());
    // A throw before this point destroys the uncommitted QSaveFile, which discards the temporary
    // file.
    if (!file.commit())
        writeFailed(path, file.errorString());
}

std::optional<QByteArray> read(const QString& path) {
    const QFileInfo info(path);
    // An existing empty file gives an empty array instead, so callers can tell the two apart.
    if (!info.exists())
        return std::nullopt;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw Failure(QCoreApplication::translate("cachefile", "Не удалось прочитать файл %1: %2")
                          .arg(QDir::toNativeSeparators(path),
                               info.isFile()
                                   ? file.errorString()
                                   : QCoreApplication::translate("cachefile", "это не файл")));
    QByteArray bytes = file.readAll();
    // readAll has no failure result of its own: a broken read just looks like a shorter file.
    if (file.error() != QFileDevice::NoError)
        throw Failure(QCoreApplication::translate("cachefile", "Не удалось прочитать файл %1: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()));
    return bytes;
}

} // namespace cachefile
