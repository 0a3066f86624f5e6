/*
 * Writes a whole buffer through a descriptor and forces it to disk, stopping with errno set at the
 * first failure.
 */
#include "statefile.h"

#include <cerrno>
#include <unistd.h>

namespace statefile {

bool writeAndSync(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero return sets no errno, which would leave a stale reason.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return ::fsync(fd) == 0;
}

} // namespace statefile
