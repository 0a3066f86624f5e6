// Load for the chat servers compared in bench/peers: N clients on loopback that join one room
// and then send public messages at a total rate, each carrying its send time, so that every
// receiver measures the age of what it gets. Speaks IRC (ngircd, inspircd, the floor) and
// tolvane-server's protocol, framed (netstrings) or legacy (one command per read), in clear
// text or TLS. Threads share the clients; each has its own epoll.
//
// Stdout is a conversation with the runner, one line each:
//   joined N MS          all that joined, and the time from the first connect to the last join
// (--connect-rate N spreads the connects at N a second; without it they all go at once)
//   (waits for a line on stdin: the runner reads the server's memory meanwhile)
//   sent N expected N received N p50 MS p99 MS closed N    after the traffic and the drain
//                        (closed: clients the server closed, e.g. dropped as too slow)
// The process then waits for stdin to close (so that the runner can read the memory of the
// server with every client still joined) and exits.
// Meanwhile a line "bytes" on stdin is answered with "bytes N", every byte the clients read
// so far (the first other line starts the traffic).
//
// For a room spread over several servers (bench/cluster), one process per server:
//   --nick-prefix P   nicks P0, P1, ... (unique across the processes)
//   --delta 1         framed clients answer the server's "#Qroster" offer (roster changes)
//   --fanout S/N      this process is sender S of N; every message carries its sender and
//                     number, and after the "sent" line come lines "fan S K COUNT MAXUS",
//                     per message heard: how many of these clients got it and the oldest age
//                     on arrival, in µs (summed and maxed across the processes by the runner)
#define _GNU_SOURCE
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum Proto { IRC, FRAMED, LEGACY };
enum State { TLS_OFFER, TLS_HANDSHAKE, OFFER, JOINING, JOINED };

static enum Proto proto = IRC;
static int port, clients = 1000, threads = 4, useTls = 0, joinTimeoutS = 60;
static double rate = 50, seconds = 8, drainS = 3, connectRate = 0; // 0: all at once
static SSL_CTX* sslContext;
static const char* nickPrefix = "b";
static int takeDelta = 0;
static int fanSource = -1, fanSources = 0; // -1: no per-message figures
// Clients connect from this many loopback addresses (127.0.0.1 and up), so that a server's
// rates per address do not hold a crowd back; 1: all from 127.0.0.1.
static int sources = 1;
static long long fanLimit;                 // messages each sender sends

#define AGE_BUCKET_US 10
#define AGE_BUCKETS (20 * 1000 * 1000 / AGE_BUCKET_US)

typedef struct Client {
    int fd, index;
    enum State state;
    SSL* ssl;
    char* in; // grows to hold a whole command (a roster of thousands)
    size_t inLen, inCap;
    char* out;
    size_t outLen, outCap;
    int wantWrite;
} Client;

typedef struct Worker {
    int epoll, first; // clients first, first + threads, ...
    uint32_t* ages;
    uint64_t received, joined;
    uint64_t bytes;         // read by this worker's clients (read by the main thread too)
    uint64_t closed;        // clients the server closed
    uint32_t* fanCount;     // [source * fanLimit + k]
    uint32_t* fanMaxUs;
    pthread_t thread;
} Worker;

static Client* all;
static Worker* workers;
static atomic_int phase;         // 0 joining, 1 waiting, 2 traffic, 3 drain, 4 done
static atomic_llong joinedTotal; // clients joined
static atomic_llong lastJoinUs;
static long long startUs, trafficStartUs, sent;

static long long nowUs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static void flushOut(Worker* w, Client* c) {
    while (c->outLen > 0) {
        ssize_t n;
        if (c->ssl) {
            n = SSL_write(c->ssl, c->out, (int)c->outLen);
            if (n <= 0) {
                int e = SSL_get_error(c->ssl, (int)n);
                if (e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ)
                    break;
                c->outLen = 0;
                return;
            }
        } else {
            n = write(c->fd, c->out, c->outLen);
            if (n < 0) {
                if (errno == EAGAIN)
                    break;
                c->outLen = 0;
                return;
            }
        }
        memmove(c->out, c->out + n, c->outLen - (size_t)n);
        c->outLen -= (size_t)n;
    }
    const int want = c->outLen > 0;
    if (want != c->wantWrite) {
        c->wantWrite = want;
        struct epoll_event e = {.events = EPOLLIN | (want ? EPOLLOUT : 0), .data.ptr = c};
        epoll_ctl(w->epoll, EPOLL_CTL_MOD, c->fd, &e);
    }
}

static void queueRaw(Client* c, const char* bytes, size_t n) {
    if (c->outLen + n > c->outCap) {
        c->outCap = (c->outLen + n) * 2;
        c->out = realloc(c->out, c->outCap);
    }
    memcpy(c->out + c->outLen, bytes, n);
    c->outLen += n;
}

// One command in the client's framing.
static void queueCommand(Client* c, const char* text) {
    char buf[512];
    int n;
    if (proto == FRAMED && c->state >= JOINING)
        n = snprintf(buf, sizeof buf, "%zu:%s,", strlen(text), text);
    else if (proto == IRC)
        n = snprintf(buf, sizeof buf, "%s\r\n", text);
    else
        n = snprintf(buf, sizeof buf, "%s", text);
    queueRaw(c, buf, (size_t)n);
}

static void markJoined(Worker* w, Client* c) {
    if (c->state == JOINED)
        return;
    c->state = JOINED;
    w->joined++;
    atomic_fetch_add(&joinedTotal, 1);
    atomic_store(&lastJoinUs, nowUs());
}

// A delivered message: its age from the marker "@@<send time>".
static void noteMessage(Worker* w, const char* text, size_t n) {
    const char* at = memmem(text, n, "@@", 2);
    if (!at)
        return;
    char* end;
    long long sentAt = strtoll(at + 2, &end, 10);
    long long age = nowUs() - sentAt;
    if (age < 0)
        age = 0;
    if (fanSources > 0 && *end == '/') {
        // "@@<time>/<source>/<number>"
        long source = strtol(end + 1, &end, 10);
        long long k = *end == '/' ? strtoll(end + 1, NULL, 10) : -1;
        if (source >= 0 && source < fanSources && k >= 0 && k < fanLimit) {
            const size_t i = (size_t)source * (size_t)fanLimit + (size_t)k;
            w->fanCount[i]++;
            if ((uint32_t)age > w->fanMaxUs[i])
                w->fanMaxUs[i] = (uint32_t)age;
        }
    }
    long long bucket = age / AGE_BUCKET_US;
    if (bucket >= AGE_BUCKETS)
        bucket = AGE_BUCKETS - 1;
    w->ages[bucket]++;
    w->received++;
}

static void nickOf(const Client* c, char* out, size_t n) {
    snprintf(out, n, "%s%d", nickPrefix, c->index);
}

// One tolvane-server command (a netstring's payload, or a legacy read).
static void onTolvaneCommand(Worker* w, Client* c, const char* text, size_t n) {
    char nick[32], buf[128];
    nickOf(c, nick, sizeof nick);
    if (n >= 2 && text[0] == '#' && text[1] == 'M') {
        noteMessage(w, text, n);
        // A legacy reader may get a relayed command glued to another one in one read.
        return;
    }
    if (n == 8 && memcmp(text, "#Qroster", 8) == 0) {
        if (takeDelta)
            queueCommand(c, "#Qroster");
    } else if (n == 2 && memcmp(text, "#N", 2) == 0) {
        snprintf(buf, sizeof buf, "#N%s", nick);
        queueCommand(c, buf);
    } else if (n >= 2 && memcmp(text, "#V", 2) == 0) {
        queueCommand(c, "#Rbench 1.0");
    } else if (n >= 3 && memcmp(text, "#Q+", 3) == 0 && c->state != JOINED) {
        // Roster changes: the first whole roster may come before this client is in it.
        const size_t len = strlen(nick);
        if (n > 3 + len && memcmp(text + 3, nick, len) == 0 && text[3 + len] == ';')
            markJoined(w, c);
    } else if (n >= 2 && memcmp(text, "#U", 2) == 0 && c->state != JOINED) {
        snprintf(buf, sizeof buf, "%s;", nick);
        // The nick as a whole field: after "#U" or after a ";".
        for (const char* p = text + 2; (p = memmem(p, (size_t)(text + n - p), buf, strlen(buf)));
             ++p)
            if (p[-1] == 'U' || p[-1] == ';') {
                markJoined(w, c);
                break;
            }
    }
}

static void onIrcLine(Worker* w, Client* c, char* line, size_t n) {
    if (n >= 5 && memcmp(line, "PING ", 5) == 0) {
        line[1] = 'O';
        line[n] = 0;
        queueCommand(c, line);
        return;
    }
    const char* space = memchr(line, ' ', n);
    if (!space || space + 4 > line + n)
        return;
    if (memcmp(space + 1, "PRIVMSG", 7) == 0)
        noteMessage(w, line, n);
    else if (memcmp(space + 1, "001 ", 4) == 0)
        queueCommand(c, "JOIN #bench");
    else if (memcmp(space + 1, "366 ", 4) == 0)
        markJoined(w, c);
}

// Parses what is in c->in; keeps an unfinished command for the next read.
static void parse(Worker* w, Client* c) {
    size_t pos = 0;
    if (c->state == TLS_OFFER) {
        if (c->inLen < 5)
            return;
        queueRaw(c, "#Qtls", 5);
        flushOut(w, c);
        c->inLen = 0;
        c->ssl = SSL_new(sslContext);
        SSL_set_fd(c->ssl, c->fd);
        SSL_set_connect_state(c->ssl);
        c->state = TLS_HANDSHAKE;
        return;
    }
    if (c->state == OFFER) {
        // "#Qnetstring" by itself.
        if (c->inLen < 11)
            return;
        if (proto == FRAMED)
            queueRaw(c, "#Qnetstring", 11);
        c->state = JOINING;
        pos = 11;
        if (proto == LEGACY) {
            c->inLen = 0;
            return;
        }
    }
    if (proto == LEGACY) {
        onTolvaneCommand(w, c, c->in, c->inLen);
        // Relayed messages that shared the read.
        for (const char* p = c->in + 1; (p = memmem(p, (size_t)(c->in + c->inLen - p), "#M", 2));
             p += 2)
            noteMessage(w, p, (size_t)(c->in + c->inLen - p));
        c->inLen = 0;
        return;
    }
    if (proto == FRAMED) {
        while (pos < c->inLen) {
            char* colon = memchr(c->in + pos, ':', c->inLen - pos);
            if (!colon)
                break;
            size_t len = strtoul(c->in + pos, NULL, 10);
            size_t at = (size_t)(colon - c->in) + 1;
            if (at + len + 1 > c->inLen)
                break;
            onTolvaneCommand(w, c, c->in + at, len);
            pos = at + len + 1;
        }
    } else {
        while (pos < c->inLen) {
            char* end = memchr(c->in + pos, '\n', c->inLen - pos);
            if (!end)
                break;
            size_t n = (size_t)(end - (c->in + pos));
            if (n > 0 && c->in[pos + n - 1] == '\r')
                --n;
            onIrcLine(w, c, c->in + pos, n);
            pos = (size_t)(end - c->in) + 1;
        }
    }
    memmove(c->in, c->in + pos, c->inLen - pos);
    c->inLen -= pos;
}

static void onReadable(Worker* w, Client* c) {
    for (;;) {
        if (c->state == TLS_HANDSHAKE) {
            int r = SSL_do_handshake(c->ssl);
            if (r != 1) {
                int e = SSL_get_error(c->ssl, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
                    return;
                fprintf(stderr, "handshake of client %d failed\n", c->index);
                close(c->fd);
                return;
            }
            c->state = proto == IRC ? JOINING : OFFER;
            if (proto == IRC) {
                char nick[32], buf[128];
                nickOf(c, nick, sizeof nick);
                snprintf(buf, sizeof buf, "NICK %s\r\nUSER %s 0 * :%s\r\n", nick, nick, nick);
                queueRaw(c, buf, strlen(buf));
            }
            flushOut(w, c);
        }
        if (c->inLen == c->inCap) {
            if (c->inCap >= (16u << 20)) {
                c->inLen = 0; // an over-long command: not of this load
            } else {
                c->inCap = c->inCap ? c->inCap * 2 : 16384;
                c->in = realloc(c->in, c->inCap);
            }
        }
        ssize_t n;
        if (c->ssl) {
            n = SSL_read(c->ssl, c->in + c->inLen, (int)(c->inCap - c->inLen));
            if (n <= 0) {
                int e = SSL_get_error(c->ssl, (int)n);
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    epoll_ctl(w->epoll, EPOLL_CTL_DEL, c->fd, NULL);
                    __atomic_fetch_add(&w->closed, 1, __ATOMIC_RELAXED);
                }
                break;
            }
        } else {
            n = read(c->fd, c->in + c->inLen, c->inCap - c->inLen);
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) {
                    epoll_ctl(w->epoll, EPOLL_CTL_DEL, c->fd, NULL);
                    __atomic_fetch_add(&w->closed, 1, __ATOMIC_RELAXED);
                }
                break;
            }
        }
        c->inLen += (size_t)n;
        __atomic_fetch_add(&w->bytes, (uint64_t)n, __ATOMIC_RELAXED);
        parse(w, c);
    }
    flushOut(w, c);
}

static void connectClient(Worker* w, Client* c) {
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (sources > 1) {
        struct sockaddr_in from = {.sin_family = AF_INET};
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + (uint32_t)(c->index % sources));
        bind(c->fd, (struct sockaddr*)&from, sizeof from);
    }
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(c->fd, (struct sockaddr*)&a, sizeof a);
    if (proto == IRC) {
        if (useTls) {
            c->ssl = SSL_new(sslContext);
            SSL_set_fd(c->ssl, c->fd);
            SSL_set_connect_state(c->ssl);
            c->state = TLS_HANDSHAKE;
        } else {
            char nick[32], buf[128];
            nickOf(c, nick, sizeof nick);
            snprintf(buf, sizeof buf, "NICK %s\r\nUSER %s 0 * :%s\r\n", nick, nick, nick);
            queueRaw(c, buf, strlen(buf));
            c->state = JOINING;
        }
    } else {
        c->state = useTls ? TLS_OFFER : OFFER;
    }
    struct epoll_event e = {.events = EPOLLIN | EPOLLOUT, .data.ptr = c};
    c->wantWrite = 1;
    epoll_ctl(w->epoll, EPOLL_CTL_ADD, c->fd, &e);
}

static void sendMessage(Worker* w, Client* c, long long k) {
    char nick[32], buf[256];
    nickOf(c, nick, sizeof nick);
    // A chat line of ordinary length with its send time.
    if (proto == IRC)
        snprintf(buf, sizeof buf, "PRIVMSG #bench :@@%lld how is everyone doing today", nowUs());
    else if (fanSources > 0)
        snprintf(buf, sizeof buf, "#M%s;@@%lld/%d/%lld how is everyone doing today", nick, nowUs(),
                 fanSource, k);
    else
        snprintf(buf, sizeof buf, "#M%s;@@%lld how is everyone doing today", nick, nowUs());
    queueCommand(c, buf);
    flushOut(w, c);
}

static void* run(void* arg) {
    Worker* w = arg;
    struct epoll_event events[256];
    long long nextSend = 0; // index of the next message this worker sends
    const int me = (int)(w - workers);
    int nextConnect = w->first;
    for (;;) {
        // Client i connects at start + i / connectRate (all at once without a rate).
        const long long connectDue =
            connectRate > 0 ? (long long)((double)(nowUs() - startUs) * connectRate / 1e6) + 1
                            : clients;
        for (; nextConnect < clients && nextConnect < connectDue; nextConnect += threads)
            connectClient(w, &all[nextConnect]);
        const int p = atomic_load(&phase);
        if (p == 4)
            break;
        if (p == 2) {
            // Message k leaves at trafficStart + k / rate, from client k % clients; this
            // worker sends those whose client it holds.
            const long long due = (long long)((double)(nowUs() - trafficStartUs) * rate / 1e6);
            const long long limit = (long long)(seconds * rate);
            for (long long k = nextSend; k < due && k < limit; ++k)
                if ((int)(k % clients) % threads == me)
                    sendMessage(w, &all[k % clients], k);
            if (due > nextSend)
                nextSend = due < limit ? due : limit;
        }
        const int n = epoll_wait(w->epoll, events, 256, 1);
        for (int i = 0; i < n; ++i) {
            Client* c = events[i].data.ptr;
            // A TLS client's handshake starts once the connection is up.
            if ((events[i].events & EPOLLOUT) && c->state == TLS_HANDSHAKE)
                onReadable(w, c);
            else if (events[i].events & EPOLLOUT)
                flushOut(w, c);
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                onReadable(w, c);
        }
    }
    return NULL;
}

static double percentile(const uint32_t* ages, uint64_t total, double q) {
    if (total == 0)
        return -1;
    const uint64_t want = (uint64_t)(q * (double)(total - 1));
    uint64_t seen = 0;
    for (long i = 0; i < AGE_BUCKETS; ++i) {
        seen += ages[i];
        if (seen > want)
            return (i + 0.5) * AGE_BUCKET_US / 1000.0;
    }
    return -1;
}

static void printBytes(void) {
    uint64_t bytes = 0;
    for (int t = 0; t < threads; ++t)
        bytes += __atomic_load_n(&workers[t].bytes, __ATOMIC_RELAXED);
    printf("bytes %llu\n", (unsigned long long)bytes);
    fflush(stdout);
}

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const char* k = argv[i];
        const char* v = argv[i + 1];
        if (!strcmp(k, "--proto"))
            proto = !strcmp(v, "irc") ? IRC : !strcmp(v, "framed") ? FRAMED : LEGACY;
        else if (!strcmp(k, "--port"))
            port = atoi(v);
        else if (!strcmp(k, "--clients"))
            clients = atoi(v);
        else if (!strcmp(k, "--rate"))
            rate = atof(v);
        else if (!strcmp(k, "--seconds"))
            seconds = atof(v);
        else if (!strcmp(k, "--threads"))
            threads = atoi(v);
        else if (!strcmp(k, "--tls"))
            useTls = atoi(v);
        else if (!strcmp(k, "--join-timeout"))
            joinTimeoutS = atoi(v);
        else if (!strcmp(k, "--connect-rate"))
            connectRate = atof(v);
        else if (!strcmp(k, "--drain"))
            drainS = atof(v);
        else if (!strcmp(k, "--nick-prefix"))
            nickPrefix = v;
        else if (!strcmp(k, "--sources"))
            sources = atoi(v) < 1 ? 1 : atoi(v) > 250 ? 250 : atoi(v);
        else if (!strcmp(k, "--delta"))
            takeDelta = atoi(v);
        else if (!strcmp(k, "--fanout") && sscanf(v, "%d/%d", &fanSource, &fanSources) != 2)
            fanSources = 0;
    }
    fanLimit = (long long)(seconds * rate);
    if (fanSources > 0 && (fanSource < 0 || fanSource >= fanSources || fanLimit <= 0))
        fanSources = 0;
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (useTls) {
        sslContext = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(sslContext, SSL_VERIFY_NONE, NULL);
    }
    all = calloc((size_t)clients, sizeof *all);
    workers = calloc((size_t)threads, sizeof *workers);
    for (int i = 0; i < clients; ++i)
        all[i].index = i;
    startUs = nowUs();
    for (int t = 0; t < threads; ++t) {
        workers[t].epoll = epoll_create1(0);
        workers[t].first = t;
        workers[t].ages = calloc(AGE_BUCKETS, sizeof(uint32_t));
        if (fanSources > 0) {
            workers[t].fanCount = calloc((size_t)(fanSources * fanLimit), sizeof(uint32_t));
            workers[t].fanMaxUs = calloc((size_t)(fanSources * fanLimit), sizeof(uint32_t));
        }
        pthread_create(&workers[t].thread, NULL, run, &workers[t]);
    }
    while (atomic_load(&joinedTotal) < clients && nowUs() - startUs < joinTimeoutS * 1000000LL)
        usleep(2000);
    const long long joined = atomic_load(&joinedTotal);
    printf("joined %lld %.1f\n", joined, (atomic_load(&lastJoinUs) - startUs) / 1000.0);
    fflush(stdout);
    char line[64];
    for (;;) {
        if (!fgets(line, sizeof line, stdin))
            return 1;
        if (strcmp(line, "bytes\n") != 0)
            break;
        printBytes();
    }
    if (rate > 0 && seconds > 0) {
        trafficStartUs = nowUs();
        atomic_store(&phase, 2);
        sent = (long long)(seconds * rate);
        const int perMessage = proto == IRC ? (int)joined - 1 : (int)joined;
        // With several senders (one process each) these clients hear all of them.
        const long long expected = sent * perMessage * (fanSources > 0 ? fanSources : 1);
        usleep((useconds_t)(seconds * 1e6));
        // The drain: until everything arrived or the drain time is over.
        const long long drainEnd = nowUs() + (long long)(drainS * 1e6);
        uint64_t received = 0;
        while (nowUs() < drainEnd) {
            received = 0;
            for (int t = 0; t < threads; ++t)
                received += workers[t].received;
            if ((long long)received >= expected)
                break;
            usleep(20000);
        }
        atomic_store(&phase, 3);
        usleep(50000);
        uint32_t* ages = calloc(AGE_BUCKETS, sizeof(uint32_t));
        received = 0;
        for (int t = 0; t < threads; ++t) {
            received += workers[t].received;
            for (long i = 0; i < AGE_BUCKETS; ++i)
                ages[i] += workers[t].ages[i];
        }
        uint64_t closed = 0;
        for (int t = 0; t < threads; ++t)
            closed += __atomic_load_n(&workers[t].closed, __ATOMIC_RELAXED);
        printf("sent %lld expected %lld received %llu p50 %.2f p99 %.2f closed %llu\n", sent,
               expected, (unsigned long long)received, percentile(ages, received, 0.5),
               percentile(ages, received, 0.99), (unsigned long long)closed);
        for (int s = 0; s < fanSources; ++s)
            for (long long k = 0; k < fanLimit; ++k) {
                const size_t i = (size_t)s * (size_t)fanLimit + (size_t)k;
                uint64_t count = 0;
                uint32_t maxUs = 0;
                for (int t = 0; t < threads; ++t) {
                    count += workers[t].fanCount[i];
                    if (workers[t].fanMaxUs[i] > maxUs)
                        maxUs = workers[t].fanMaxUs[i];
                }
                if (count)
                    printf("fan %d %lld %llu %u\n", s, k, (unsigned long long)count, maxUs);
            }
        printf("fan end\n");
    } else {
        printf("sent 0 expected 0 received 0 p50 0 p99 0\n");
    }
    fflush(stdout);
    // Every client stays until the runner closes stdin.
    fflush(stdout);
    while (fgets(line, sizeof line, stdin))
        if (!strcmp(line, "bytes\n"))
            printBytes();
    atomic_store(&phase, 4);
    return 0;
}
