#!/usr/bin/env python3
"""One room on three tolvane-server nodes joined through one nats-server, beside the same
room on one node, in the same run (run by bench/cluster/run.sh, which builds what it needs).

Each round, in turn (the order alternating from round to round):
  traffic  NODES x CLIENTS framed clients that take roster changes (one load process per
           node, bench/peers/loadgen.c), RATE messages a second in total for SECONDS:
           deliveries, messages that missed a reader, the age of each message at its last
           reader (fan-out), the nodes' CPU, the bytes of one message's fan-out;
  join     one more client joins that room (on the first node): the bytes every client read
           for it, against one message's fan-out; then the same with a room of clients that
           take whole rosters;
  kill     (three nodes) kill -9 of the last node: the time until its members are gone from
           the rosters seen on the other two nodes, and until one of its nicks joins again.
Everything listens on 127.0.0.1 on ports the system picks; JetStream keeps its store in a
temporary folder. The table shows medians with the smallest and largest round.
"""

import argparse
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import json
import urllib.request
import threading
import time


def raise_limits():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def wait_for(condition, timeout, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def cpu_s(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Nats:
    def __init__(self, work):
        self.dir = tempfile.mkdtemp(prefix="nats-", dir=work)
        self.log = open(os.path.join(self.dir, "log"), "w+")
        self.monitor = free_port()
        self.proc = subprocess.Popen(
            ["nats-server", "-a", "127.0.0.1", "-p", "-1", "-m", str(self.monitor), "-js",
             "-sd", self.dir],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.port = 0
        pattern = re.compile(r"Listening for client connections on 127\.0\.0\.1:(\d+)")

        def listening():
            with open(self.log.name) as f:
                m = pattern.search(f.read())
            if m:
                self.port = int(m.group(1))
            return self.port or self.proc.poll() is not None
        wait_for(listening, 15)
        if not self.port:
            raise RuntimeError("nats-server did not start")
        self.url = f"nats://127.0.0.1:{self.port}"

    def received(self):
        """Bytes the NATS server read from its clients (the nodes) so far."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.monitor}/varz", timeout=5) as r:
            return json.load(r)["in_bytes"]

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Node:
    def __init__(self, server, work, nats_url=None):
        self.log = tempfile.NamedTemporaryFile(prefix="node-", suffix=".log", dir=work,
                                               delete=False)
        args = [server, "--port", "0", "--http-port", "0", "--max-per-address", "0",
                "--max-clients", "20000"]
        if nats_url:
            args += ["--cluster", nats_url, "--room", "bench"]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     preexec_fn=raise_limits)
        line = self.proc.stdout.readline()
        if not line.startswith("chat port "):
            raise RuntimeError(f"tolvane-server did not start: {line!r}")
        self.port = int(line.split()[2])
        self.proc.stdout.readline()  # "http port N"

    def close(self):
        stop(self.proc, signal.SIGKILL)
        os.unlink(self.log.name)


class Load:
    """One load process of loadgen.c: its clients on one node."""

    def __init__(self, loadgen, port, clients, prefix, delta, rate=0, seconds=0, fanout=None,
                 threads=2):
        args = [loadgen, "--proto", "framed", "--port", str(port), "--clients", str(clients),
                "--nick-prefix", prefix, "--delta", "1" if delta else "0", "--threads",
                str(threads), "--rate", str(rate), "--seconds", str(seconds), "--drain", "6",
                "--join-timeout", "180", "--connect-rate", "1000"]
        if fanout:
            args += ["--fanout", fanout]
        self.clients = clients
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, preexec_fn=raise_limits)

    def joined(self):
        words = self.proc.stdout.readline().split()
        return int(words[1]) if words and words[0] == "joined" else 0

    def bytes(self):
        self.proc.stdin.write("bytes\n")
        self.proc.stdin.flush()
        words = self.proc.stdout.readline().split()
        return int(words[1])

    def go(self):
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()

    def result(self):
        """The traffic's "sent" line and the per-message lines after it."""
        words = self.proc.stdout.readline().split()
        sent = dict(zip(words[0::2], words[1::2]))
        fans = []
        for line in self.proc.stdout:
            if line.startswith("fan end"):
                break
            _, s, k, count, max_us = line.split()
            fans.append((int(s), int(k), int(count), int(max_us)))
        return sent, fans

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def all_bytes(loads):
    return sum(load.bytes() for load in loads)


def quiet(loads, still_s=1.0, timeout=60):
    """Waits until no client reads anything for still_s; returns the bytes read by then."""
    last = all_bytes(loads)
    since = time.monotonic()
    end = since + timeout
    while time.monotonic() < end:
        time.sleep(0.1)
        now = all_bytes(loads)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= still_s:
            break
    return last


class Netstrings:
    """A small framed client of the bench's own, for the rosters seen on a node and the nick
    probe: netstrings after the framing offer, roster changes taken."""

    def __init__(self, port, nick, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""
        self.nick = nick

    def read_raw(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def command(self):
        while True:
            colon = self.buf.find(b":")
            if colon > 0:
                length = int(self.buf[:colon])
                if len(self.buf) >= colon + length + 2:
                    out = self.buf[colon + 1:colon + 1 + length]
                    self.buf = self.buf[colon + length + 2:]
                    return out
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def send(self, text):
        self.sock.sendall(b"%d:%s," % (len(text), text))

    def handshake(self):
        """Until the nick is accepted ("#V"): True, or False when the server refuses it."""
        if self.read_raw(11) != b"#Qnetstring":
            return False
        self.sock.sendall(b"#Qnetstring")
        while True:
            c = self.command()
            if c == b"#Qroster":
                self.send(b"#Qroster")
            elif c == b"#N":
                self.send(b"#N" + self.nick.encode())
            elif c.startswith(b"#V"):
                self.send(b"#Rbench 1.0")
                return True
            else:
                return False

    def close(self):
        self.sock.close()


class RosterWatch(threading.Thread):
    """A member of the room on one node that keeps the roster it is told; notes when no
    member with the prefix is left."""

    def __init__(self, port, nick, prefix):
        super().__init__(daemon=True)
        self.client = Netstrings(port, nick, timeout=None)
        self.prefix = prefix.encode()
        self.members = set()
        self.lock = threading.Lock()
        self.gone_at = None
        self.watch_from = None  # the count is watched after this moment
        self.start()

    def with_prefix(self):
        with self.lock:
            return sum(1 for m in self.members if m.startswith(self.prefix) and
                       m[len(self.prefix):].isdigit())

    def run(self):
        try:
            if not self.client.handshake():
                return
            while True:
                c = self.client.command()
                with self.lock:
                    if c.startswith(b"#U"):
                        self.members = {m for m in c[2:].split(b";") if m}
                    elif c.startswith(b"#Q+"):
                        self.members.add(c[3:].split(b";")[0])
                    elif c.startswith(b"#Q-"):
                        self.members.discard(c[3:])
                    else:
                        continue
                if self.watch_from and self.gone_at is None and self.with_prefix() == 0:
                    self.gone_at = time.monotonic()
        except (EOFError, OSError):
            pass


def nick_free_after(port, nick, since, timeout=30):
    """Joins with the nick again and again until the node takes it; seconds after since."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            c = Netstrings(port, nick, timeout=5)
            ok = c.handshake()
            c.close()
            if ok:
                return time.monotonic() - since
        except (EOFError, OSError, ValueError):
            pass
        time.sleep(0.05)
    return None


def percentile(sorted_values, q):
    if not sorted_values:
        return None
    return sorted_values[min(len(sorted_values) - 1, int(q * (len(sorted_values) - 1)))]


class Room:
    """nodes tolvane-server processes (on one nats-server when more than one), a load process
    of clients per node (or all on the one node)."""

    def __init__(self, args, nodes, load_count, delta, traffic):
        self.nats = Nats(args.work) if nodes > 1 else None
        self.nodes = []
        self.loads = []
        try:
            for _ in range(nodes):
                self.nodes.append(Node(args.server, args.work,
                                       self.nats.url if self.nats else None))
            prefixes = "abcdefgh"
            for i in range(load_count):
                node = self.nodes[i % nodes]
                self.loads.append(Load(
                    args.loadgen, node.port, args.clients, prefixes[i], delta,
                    rate=args.rate / load_count if traffic else 0,
                    seconds=args.seconds if traffic else 0,
                    fanout=f"{i}/{load_count}" if traffic else None, threads=args.threads))
            self.joined = sum(load.joined() for load in self.loads)
        except Exception:
            self.close()
            raise
        self.size = args.clients * load_count
        self.seconds = args.seconds

    def close(self):
        for load in self.loads:
            load.close()
        for node in self.nodes:
            node.close()
        if self.nats:
            self.nats.close()

    def traffic(self, perf=None):
        quiet(self.loads)
        before = all_bytes(self.loads)
        nats_before = self.nats.received() if self.nats else 0
        cpu0 = [cpu_s(n.proc.pid) for n in self.nodes]
        for load in self.loads:
            load.go()
        profile = None
        if perf:
            # The first node's profile while the messages go.
            profile = subprocess.Popen(
                ["perf", "record", "-q", "-g", "-o", perf, "-p", str(self.nodes[0].proc.pid),
                 "--", "sleep", str(max(1.0, self.seconds - 1))],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # and how many system writes it makes meanwhile
            counting = subprocess.Popen(
                ["perf", "stat", "-x,", "-o", perf + ".stat", "-e",
                 "syscalls:sys_enter_sendmsg", "-p", str(self.nodes[0].proc.pid), "--", "sleep",
                 str(max(1.0, self.seconds - 1))],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = [load.result() for load in self.loads]
        if profile:
            profile.wait()
            counting.wait()
        cpu = sum(cpu_s(n.proc.pid) - c for n, c in zip(self.nodes, cpu0))
        read = all_bytes(self.loads) - before
        nats = self.nats.received() - nats_before if self.nats else 0
        sent = sum(int(r[0]["sent"]) for r in results)
        per_message = {}
        for _, fans in results:
            for s, k, count, max_us in fans:
                c, m = per_message.get((s, k), (0, 0))
                per_message[(s, k)] = (c + count, max(m, max_us))
        deliveries = sum(c for c, _ in per_message.values())
        # One message's fan-out: its bytes to every member of the room (from what each delivery
        # cost, also when some were lost) and to NATS.
        message_bytes = read / deliveries * self.size + nats / sent if deliveries else None
        complete = sorted(m / 1000 for c, m in per_message.values() if c >= self.size)
        return {
            "delivered": 100.0 * deliveries / (sent * self.size) if sent else None,
            "missed": sent - len(complete),
            "fan_p50": percentile(complete, 0.5),
            "fan_p99": percentile(complete, 0.99),
            "age_p99": max(float(r[0]["p99"]) for r in results),
            "cpu": cpu,
            "message_bytes": message_bytes,
            "closed": sum(int(r[0].get("closed", 0)) for r in results),
        }

    def join(self, args, delta):
        """One client more on the first node: bytes read by every client, and those the nodes
        sent to NATS, until the room is quiet again."""
        before = quiet(self.loads)
        nats_before = self.nats.received() if self.nats else 0
        newcomer = Load(args.loadgen, self.nodes[0].port, 1, "j", delta, threads=1)
        try:
            if newcomer.joined() != 1:
                return None, None
            after = quiet(self.loads + [newcomer])
            nats = self.nats.received() - nats_before if self.nats else 0
            return after - before, nats
        finally:
            newcomer.close()

    def kill(self):
        """kill -9 of the last node: seconds until its members are gone from the rosters of
        the others, and until one of its nicks joins again."""
        victim = self.nodes[-1]
        prefix = "abcdefgh"[len(self.loads) - 1]
        others = self.nodes[:-1]
        watches = [RosterWatch(n.port, f"w{i}", prefix) for i, n in enumerate(others)]
        expected = sum(l.clients for i, l in enumerate(self.loads)
                       if i % len(self.nodes) == len(self.nodes) - 1)
        if not wait_for(lambda: all(w.with_prefix() == expected for w in watches), 60, 0.1):
            return None, None
        t0 = time.monotonic()
        for w in watches:
            w.watch_from = t0
        victim.proc.kill()
        free = nick_free_after(others[0].port, f"{prefix}0", t0)
        wait_for(lambda: all(w.gone_at for w in watches), 30, 0.05)
        gone = [w.gone_at - t0 for w in watches if w.gone_at]
        for w in watches:
            w.client.close()
        return (max(gone) if len(gone) == len(watches) else None), free


def show(values, fmt="%.1f"):
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    return (fmt % statistics.median(values)) + " (" + (fmt % min(values)) + "–" + \
        (fmt % max(values)) + ")"


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--server", required=True)
    ap.add_argument("--loadgen", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--clients", type=int, default=2000, help="clients per node")
    ap.add_argument("--nodes", type=int, default=3)
    ap.add_argument("--rate", type=float, default=1000, help="messages a second in total")
    ap.add_argument("--seconds", type=float, default=8)
    ap.add_argument("--threads", type=int, default=2, help="threads of each load process")
    ap.add_argument("--perf", metavar="PREFIX", help="perf record the first node during the "
                    "traffic into PREFIX-one.data and PREFIX-three.data")
    ap.add_argument("--only", choices=["one", "three"], help="only the one node or the nodes")
    ap.add_argument("--check", action="store_true", help="exit 1 unless every room joined whole, "
                    "every message reached every reader and the killed node's members left "
                    "and its nick joined again (the figures themselves are not checked)")
    ap.add_argument("--skip", default="", help="comma-separated: traffic,join,full,kill")
    args = ap.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    n = args.nodes
    kinds = {"one": 1, "three": n}
    figures = {k: {} for k in kinds}

    def note(kind, name, value):
        figures[kind].setdefault(name, []).append(value)

    print(f"{n} nodes x {args.clients} framed clients ({n * args.clients} in the room) vs the "
          f"same on one node; {args.rate:g} messages a second for {args.seconds:g} s; "
          f"{args.rounds} rounds", flush=True)
    for r in range(args.rounds):
        order = list(kinds) if r % 2 == 0 else list(reversed(kinds))
        for kind in order:
            if args.only and kind != args.only:
                continue
            nodes = kinds[kind]
            print(f"round {r + 1}: {kind} node(s), changes clients", file=sys.stderr, flush=True)
            if not ({"traffic", "join", "kill"} <= skip):
                room = Room(args, nodes, n, True, "traffic" not in skip)
                try:
                    note(kind, "joined", room.joined)
                    join = None
                    if "join" not in skip:
                        # Before the traffic, which may leave fewer members.
                        join = room.join(args, True)
                        note(kind, "join_delta", join[0])
                        note(kind, "join_delta_nodes", join[1])
                    if "traffic" not in skip:
                        t = room.traffic(f"{args.perf}-{kind}.data" if args.perf else None)
                        for k, v in t.items():
                            note(kind, k, v)
                        if join and join[0] is not None and t["message_bytes"]:
                            note(kind, "join_delta_ratio", sum(join) / t["message_bytes"])
                    if nodes > 1 and "kill" not in skip:
                        gone, free = room.kill()
                        note(kind, "kill_gone", gone)
                        note(kind, "kill_free", free)
                finally:
                    room.close()
            if "full" not in skip and "join" not in skip:
                print(f"round {r + 1}: {kind} node(s), whole-roster clients", file=sys.stderr,
                      flush=True)
                room = Room(args, nodes, n, False, False)
                try:
                    note(kind, "joined_full", room.joined)
                    b, w = room.join(args, False)
                    note(kind, "join_full", b)
                    note(kind, "join_full_nodes", w)
                    mb = figures[kind].get("message_bytes", [None])[-1]
                    if mb and b is not None:
                        note(kind, "join_full_ratio", (b + w) / mb)
                finally:
                    room.close()

    def kb(v):
        return None if v is None else v / 1024

    rows = [
        ("clients joined (changes clients)", "joined", "%.0f", None, f"{n * args.clients}"),
        ("delivered %", "delivered", "%.2f", None, "100 (nothing lost)"),
        ("messages that missed a reader", "missed", "%.0f", None, "0"),
        ("readers the nodes closed (too slow)", "closed", "%.0f", None, "0"),
        ("fan-out to the last reader p50, ms", "fan_p50", "%.1f", None, "—"),
        ("fan-out to the last reader p99, ms", "fan_p99", "%.1f", None, "≤ 300 (three nodes)"),
        ("age on arrival p99 (worst load process), ms", "age_p99", "%.1f", None, "—"),
        ("nodes' CPU during the traffic, s", "cpu", "%.2f", None, "—"),
        ("one message's fan-out, KiB sent (clients + NATS)", "message_bytes", "%.1f", kb, "—"),
        ("a join, changes clients: KiB the clients read", "join_delta", "%.1f", kb, "—"),
        ("… KiB the nodes sent to NATS", "join_delta_nodes", "%.1f", kb, "—"),
        ("… all the join's bytes / one message's fan-out", "join_delta_ratio", "%.2f", None,
         "≤ 100"),
        ("clients joined (whole-roster clients)", "joined_full", "%.0f", None,
         f"{n * args.clients}"),
        ("a join, whole-roster clients: KiB the clients read", "join_full", "%.0f", kb, "—"),
        ("… KiB the nodes sent to NATS", "join_full_nodes", "%.1f", kb, "—"),
        ("… all the join's bytes / one message's fan-out", "join_full_ratio", "%.1f", None,
         "—"),
        ("kill -9 of a node: its members gone everywhere, s", "kill_gone", "%.2f", None, "≤ 5"),
        ("… its nick joins again, s", "kill_free", "%.2f", None, "≤ 5"),
    ]
    print()
    print(f"| Figure | one node | {n} nodes on one NATS | target |")
    print("|---|---|---|---|")
    for label, key, fmt, conv, target in rows:
        cells = []
        for kind in kinds:
            values = figures[kind].get(key)
            if values is None:
                cells.append("—")
                continue
            cells.append(show([conv(v) if conv and v is not None else v for v in values], fmt))
        if all(c == "—" for c in cells):
            continue
        print(f"| {label} | {cells[0]} | {cells[1]} | {target} |")
    sys.stdout.flush()
    if args.check:
        faults = []
        for kind, f in figures.items():
            for key in ("joined", "joined_full"):
                if any(v != n * args.clients for v in f.get(key, [])):
                    faults.append(f"{kind}: not every client joined ({key})")
            if any(v != 0 for v in f.get("missed", [])):
                faults.append(f"{kind}: messages missed a reader")
            for key in ("join_delta", "join_full", "kill_gone", "kill_free"):
                if any(v is None for v in f.get(key, [])):
                    faults.append(f"{kind}: no figure for {key}")
        for fault in faults:
            print("fault:", fault, file=sys.stderr)
        return 1 if faults else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
