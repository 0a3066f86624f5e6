// The floor of the server comparison: the least a chat room can do. One epoll loop, one
// channel, just enough IRC for the load (NICK, USER, JOIN, PRIVMSG, PING); a message is
// formatted once and appended to each member's buffer, and every buffer written to touch
// is flushed once at the end of the loop's turn. Prints "port N" once it listens.
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Keeps reading and writing apart within each turn of a single-threaded loop. Input is cut into
// lines, line() answers them by appending to the output buffers of the peers concerned, and
// append() notes those peers in the dirty list. After all events of the turn, the loop walks that
// list and writes. What a socket does not take stays in its buffer, and EPOLLOUT brings the peer
// back to the list later.
typedef struct Peer {
    int fd, joined, dirty;
    char nick[32];
    char in[4096];
    size_t inLen;
    char* out;
    size_t outLen, outCap;
} Peer;

static Peer** peers; // by descriptor
// Descriptors with output to flush at the end of this turn; append() adds one only while the
// peer's own flag is clear.
static int* dirty;
static int dirtyCount;

static void append(Peer* p, const char* s, size_t n) {
    if (p->outLen + n > p->outCap) {
        // Doubles the size needed, so a run of small appends seldom reallocates: 100 bytes held
        // plus 60 new gives room for 320.
        p->outCap = (p->outLen + n) * 2;
        p->out = realloc(p->out, p->outCap);
    }
    memcpy(p->out + p->outLen, s, n);
    p->outLen += n;
    if (!p->dirty) {
        p->dirty = 1;
        dirty[dirtyCount++] = p->fd;
    }
}

// Takes one zero-terminated line without its line ending; commands not listed here are ignored.
static void line(Peer* p, char* l, int maxFd) {
    char buf[640];
    int n;
    if (!strncmp(l, "NICK ", 5)) {
        snprintf(p->nick, sizeof p->nick, "%s", l + 5);
    } else if (!strncmp(l, "USER ", 5)) {
        // Uses the nick stored by NICK, so that must come before USER.
        n = snprintf(buf, sizeof buf, ":floor 001 %s :hi\r\n", p->nick);
        append(p, buf, (size_t)n);
    } else if (!strncmp(l, "JOIN ", 5)) {
        // There is a single room: the channel name is echoed back but not kept.
        p->joined = 1;
        n = snprintf(buf, sizeof buf, ":%s JOIN %s\r\n:floor 366 %s %s :End\r\n", p->nick, l + 5,
                     p->nick, l + 5);
        append(p, buf, (size_t)n);
    } else if (!strncmp(l, "PING ", 5)) {
        n = snprintf(buf, sizeof buf, "PONG %s\r\n", l + 5);
        append(p, buf, (size_t)n);
    } else if (!strncmp(l, "PRIVMSG ", 8)) {
        // The line still starts with its command, so a prefix is enough: "PRIVMSG #bench :hi" from
        // b3 becomes ":b3 PRIVMSG #bench :hi".
        n = snprintf(buf, sizeof buf, ":%s %s\r\n", p->nick, l);
        for (int fd = 0; fd <= maxFd; ++fd)
            if (peers[fd] && peers[fd]->joined && peers[fd] != p)
                append(peers[fd], buf, (size_t)n);
    }
}

int main(void) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both tables are sized by this limit, so a descriptor can index them directly.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    peers = calloc(limit.rlim_cur, sizeof *peers);
    dirty = calloc(limit.rlim_cur, sizeof *dirty);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in a = {.sin_family = AF_INET};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, (struct sockaddr*)&a, sizeof a) || listen(listener, 4096))
        return 1;
    // The bind left the port at 0, so the kernel chose one; this reads it back for printing.
    getsockname(listener, (struct sockaddr*)&a, &len);
    printf("port %d\n", ntohs(a.sin_port));
    // Stdout to a pipe is buffered, and a runner waiting for the port would otherwise see nothing.
    fflush(stdout);
    const int ep = epoll_create1(0);
    struct epoll_event e = {.events = EPOLLIN, .data.fd = listener};
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &e);
    int maxFd = listener;
    struct epoll_event events[512];
    for (;;) {
        const int n = epoll_wait(ep, events, 512, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener) {
                int c;
                // One event can stand for many waiting connections; the non-blocking accept fails
                // once the queue is empty.
                while ((c = accept4(listener, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    const int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    peers[c] = calloc(1, sizeof(Peer));
                    peers[c]->fd = c;
                    if (c > maxFd)
                        maxFd = c;
                    struct epoll_event ce = {.events = EPOLLIN, .data.fd = c};
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ce);
                }
                continue;
            }
            Peer* p = peers[fd];
            if (!p)
                continue;
            if (events[i].events & EPOLLIN) {
                const ssize_t r = read(fd, p->in + p->inLen, sizeof p->in - p->inLen);
                if (r <= 0) {
                    if (r < 0 && errno == EAGAIN)
                        continue;
                    close(fd);
                    peers[fd] = NULL; // its buffer is left: the floor never frees
                    continue;
                }
                p->inLen += (size_t)r;
                size_t start = 0;
                // With "PING a\r\nPI" in the buffer, line() gets "PING a", start becomes 8, and
                // "PI" moves to the front to await its rest.
                for (size_t k = 0; k < p->inLen; ++k) {
                    if (p->in[k] != '\n')
                        continue;
                    p->in[k] = 0;
                    if (k > start && p->in[k - 1] == '\r')
                        p->in[k - 1] = 0;
                    line(p, p->in + start, maxFd);
                    start = k + 1;
                }
                memmove(p->in, p->in + start, p->inLen - start);
                p->inLen -= start;
                // A full buffer without a line end is dropped; otherwise the next read would ask
                // for 0 bytes and its 0 would look like a closed connection.
                if (p->inLen == sizeof p->in)
                    p->inLen = 0;
            }
            if (events[i].events & EPOLLOUT) {
                p->dirty = 0;
                // Adds no bytes, only puts the peer back on the dirty list so that the loop below
                // sends what was left over.
                append(p, "", 0);
            }
        }
        // One write per member that got something in this turn.
        for (int k = 0; k < dirtyCount; ++k) {
            Peer* p = peers[dirty[k]];
            // The peer may have closed after it was listed in this turn.
            if (!p)
                continue;
            p->dirty = 0;
            const ssize_t w = write(p->fd, p->out, p->outLen);
            if (w > 0) {
                // The socket may take only part: of 5000 bytes with 3000 written, 2000 move to the
                // front and wait.
                memmove(p->out, p->out + w, p->outLen - (size_t)w);
                p->outLen -= (size_t)w;
            }
            // EPOLLOUT is asked for only while bytes remain; a writable socket with nothing to
            // send would wake the loop without end.
            struct epoll_event pe = {.events = EPOLLIN | (p->outLen ? EPOLLOUT : 0),
                                     .data.fd = p->fd};
            epoll_ctl(ep, EPOLL_CTL_MOD, p->fd, &pe);
        }
        dirtyCount = 0;
    }
}
