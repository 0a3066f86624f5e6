#pragma once

#include <QByteArray>

// Writing the files the server keeps (its ban list, its made identity).
namespace statefile {

// Writes all of bytes to the open descriptor fd and syncs it to the disk. On failure returns
// false with errno telling why; the descriptor stays open either way.
bool writeAndSync(int fd, const QByteArray& bytes);

} // namespace statefile
