#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The cache files beside the executable (the server list, the news).
namespace cachefile {

// Replaces the file with bytes as one step: the bytes go to a temporary file in the same
// folder, which then takes the old file's place. On failure the old file stays byte for
// byte and a Failure names the file and the reason. A private file is the user's alone
// (0600) from its first byte on.
enum class Access { Shared, Private };
void replace(const QString& path, const QByteArray& bytes, Access access = Access::Shared);

// The file's bytes, or nothing when it does not exist. Throws Failure when it exists but
// cannot be read.
std::optional<QByteArray> read(const QString& path);

} // namespace cachefile
