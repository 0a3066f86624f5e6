"""Side-by-side runs of tolvane-server and tolvane against peers (see run.sh).

Server workloads run against tolvane-server (framed and legacy readers), ngircd, inspircd and
the floor (floor.c); client workloads against tolvane and hexchat under Xvfb. Every round runs
every subject once per workload, in an order that rotates from round to round; the table shows
medians with the smallest and largest run, and each ratio beside its target."""

import argparse
import os
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def raise_limits():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def proc_cpu_s(pid):
    """User and system CPU seconds of a process, its threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def task_cpu_s(pid):
    """CPU seconds of a process's live threads, to the nanosecond (for the small figures of
    the clients, where clock ticks are too coarse)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_port(port, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Spread:
    def __init__(self, values):
        self.values = [v for v in values if v is not None]

    def ok(self):
        return bool(self.values)

    def median(self):
        return statistics.median(self.values) if self.values else None

    def show(self, fmt):
        if not self.values:
            return "—"
        m = fmt % self.median()
        if len(self.values) == 1:
            return m
        return f"{m} ({fmt % min(self.values)}–{fmt % max(self.values)})"


# Servers ---------------------------------------------------------------------------------

class Server:
    """One server process of a subject, with a fresh state folder."""

    def __init__(self, subject, work, tls):
        self.subject = subject
        self.dir = tempfile.mkdtemp(dir=work)
        self.tls = tls
        shutil.copy(os.path.join(work, "cert.pem"), self.dir)
        shutil.copy(os.path.join(work, "key.pem"), self.dir)
        kind = subject.kind
        if kind == "tolvane":
            args = [subject.binary, "--port", "0", "--http-port", "0", "--max-per-address", "0",
                    "--max-clients", "20000"]
            if tls:
                args += ["--tls-cert", f"{self.dir}/cert.pem", "--tls-key", f"{self.dir}/key.pem"]
            self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, preexec_fn=raise_limits)
            self.port = int(self.proc.stdout.readline().split()[2])
        elif kind == "floor":
            self.proc = subprocess.Popen([subject.binary], stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, preexec_fn=raise_limits)
            self.port = int(self.proc.stdout.readline().split()[1])
        else:
            self.port, tls_port = free_port(), free_port()
            conf = open(os.path.join(HERE, f"{kind}.conf.in")).read()
            conf = conf.replace("@PORT@", str(self.port)).replace("@TLSPORT@", str(tls_port))
            conf = conf.replace("@DIR@", self.dir)
            path = os.path.join(self.dir, f"{kind}.conf")
            open(path, "w").write(conf)
            open(os.path.join(self.dir, "motd.txt"), "w").write("bench\n")
            if kind == "ngircd":
                args = ["ngircd", "--nodaemon", "--config", path]
            else:
                args = ["inspircd", "--nofork", "--runasroot", f"--config={path}"]
            # In its own folder: inspircd leaves a core file when it is ended.
            self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, preexec_fn=raise_limits,
                                         cwd=self.dir)
            if not wait_port(self.port) or not wait_port(tls_port):
                raise RuntimeError(f"{kind} did not start (see {path})")
            if tls:
                self.port = tls_port
        time.sleep(0.3)
        self.rss_start = rss_kib(self.proc.pid)

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class Subject:
    def __init__(self, name, kind, proto, binary=None):
        self.name, self.kind, self.proto, self.binary = name, kind, proto, binary


def run_load(subject, work, loadgen, clients, rate, seconds, connect_rate, tls=False, threads=4):
    """One run: a fresh server, the clients joined, then the traffic. Returns the figures."""
    server = Server(subject, work, tls)
    try:
        load = subprocess.Popen(
            [loadgen, "--proto", subject.proto, "--port", str(server.port), "--clients",
             str(clients), "--rate", str(rate), "--seconds", str(seconds), "--tls",
             "1" if tls else "0", "--threads", str(threads), "--join-timeout", "60",
             "--connect-rate", str(connect_rate)]
            # Encrypted clients of tolvane come from many addresses: its handshake rate per
            # address (a rule that protects the room) would otherwise hold the crowd back. The
            # peers' configurations admit 127.0.0.1 only.
            + (["--sources", "250"] if tls and subject.kind == "tolvane" else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, preexec_fn=raise_limits)
        words = load.stdout.readline().split()
        joined, join_ms = int(words[1]), float(words[2])
        time.sleep(0.5)
        rss_joined = rss_kib(server.proc.pid)
        cpu_before = proc_cpu_s(server.proc.pid)
        load.stdin.write("go\n")
        load.stdin.flush()
        words = load.stdout.readline().split()
        cpu = proc_cpu_s(server.proc.pid) - cpu_before
        r = dict(zip(words[0::2], words[1::2]))
        load.stdin.close()
        load.wait(30)
        expected = int(r["expected"])
        return {
            "joined": joined,
            "all_joined": joined == clients,
            "join_s": join_ms / 1000 if joined == clients else None,
            "rss_mb": rss_joined / 1024,
            "rss_per_member_kib": (rss_joined - server.rss_start) / max(1, joined),
            "cpu_s": cpu,
            "delivered": 100.0 * int(r["received"]) / expected if expected else None,
            "p50": float(r["p50"]) if expected else None,
            "p99": float(r["p99"]) if expected else None,
        }
    finally:
        server.close()


# Clients ---------------------------------------------------------------------------------

def start_xvfb(work):
    for display in range(140, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp", "-noreset"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                os.environ["DISPLAY"] = f":{display}"
                return xvfb
            time.sleep(0.05)
        stop(xvfb)
    raise RuntimeError("no Xvfb display")


def hexchat_dir(work):
    d = tempfile.mkdtemp(dir=work)
    shutil.copy(os.path.join(HERE, "hexchat.conf"), d)
    os.chmod(d, 0o777)
    os.chmod(os.path.join(d, "hexchat.conf"), 0o666)
    return d


# Both clients run as an unprivileged user (hexchat opens a warning box instead of its window
# when it runs as root).
AS_USER = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"] \
    if os.getuid() == 0 else []


def client_start(name, bins, work, settle_ms):
    """Start to first mapped window and the memory once settled, in MiB."""
    if name == "tolvane":
        cmd = [bins["tolvane"]]
    elif name == "qt floor":
        cmd = [bins["bare_window"], "--label"]
    else:
        cmd = ["/usr/bin/hexchat", "-d", hexchat_dir(work), "--no-plugins"]
    out = subprocess.run([bins["peer_start"], str(settle_ms)] + AS_USER + cmd, capture_output=True,
                         text=True, timeout=60)
    if out.returncode != 0:
        return None
    w = out.stdout.split()
    f = dict(zip(w[0::2], w[1::2]))
    return {"map_ms": float(f["map_ms"]), "rss_mib": int(f["rss_kb"]) / 1024,
            "anon_mib": int(f["anon_kb"]) / 1024, "file_mib": int(f["file_kb"]) / 1024}


def client_traffic(name, bins, work, idle_s, rate, feed_s):
    """Connected to the feeder: idle CPU share, then CPU per received message."""
    mode = "tolvane" if name == "tolvane" else "irc"
    feeder = subprocess.Popen([sys.executable, os.path.join(HERE, "feeder.py"), mode],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(feeder.stdout.readline().split()[1])
    home = tempfile.mkdtemp(dir=work)
    os.chmod(home, 0o777)
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb")
    for k in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
        env.pop(k, None)
    if name == "tolvane":
        cmd = [bins["peer_client"], str(port), "peer"]
    else:
        cmd = ["/usr/bin/hexchat", "-d", hexchat_dir(work), "--no-plugins",
               f"--url=irc://127.0.0.1:{port}/"]
    client = subprocess.Popen(AS_USER + cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        ready, _, _ = select.select([feeder.stdout], [], [], 30)
        if not ready or feeder.stdout.readline().strip() != "ready":
            return None
        time.sleep(2)  # the start-up's painting and the join's settle first
        c0, t0 = task_cpu_s(client.pid), time.monotonic()
        time.sleep(idle_s)
        idle = 100.0 * (task_cpu_s(client.pid) - c0) / (time.monotonic() - t0)
        c1 = task_cpu_s(client.pid)
        feeder.stdin.write(f"feed {rate} {feed_s}\n")
        feeder.stdin.flush()
        count = int(feeder.stdout.readline().split()[1])
        time.sleep(0.5)  # the last messages drawn
        per_message = 1000.0 * (task_cpu_s(client.pid) - c1) / count
        return {"idle_pct": idle, "cpu_ms_per_msg": per_message}
    finally:
        stop(client)
        stop(feeder)
        shutil.rmtree(home, ignore_errors=True)


# The table -------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"))
    ap.add_argument("--work", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=8, help="traffic of each message workload")
    ap.add_argument("--only", choices=["server", "client"], default=None)
    ap.add_argument("--skip", default="", help="comma-separated workloads to leave out: "
                    "fast,chat,tls,burst,big,start,traffic")
    ap.add_argument("--threads", type=int, default=4, help="threads of the load generator")
    args = ap.parse_args()
    bins = {n: os.path.join(args.build, "bin", n)
            for n in ("tolvane-server", "tolvane", "bare_window", "peer_start", "peer_client")}
    skip = set(filter(None, args.skip.split(",")))
    loadgen = os.path.join(args.work, "loadgen")
    results = {}  # (workload, subject) -> list of dicts

    def note(workload, subject, r):
        results.setdefault((workload, subject), []).append(r)
        brief = {k: (round(v, 3) if isinstance(v, float) else v) for k, v in (r or {}).items()}
        print(f"  {workload:7s} {subject:15s} {brief}", file=sys.stderr, flush=True)

    servers = [Subject("tolvane framed", "tolvane", "framed", bins["tolvane-server"]),
               Subject("tolvane legacy", "tolvane", "legacy", bins["tolvane-server"]),
               Subject("ngircd", "ngircd", "irc"), Subject("inspircd", "inspircd", "irc"),
               Subject("floor", "floor", "irc", os.path.join(args.work, "floor"))]
    # Clients connect 500 a second (ngircd listens with a backlog of 10: a burst waits for
    # the system's retries), except in the burst, where all connect at once.
    server_loads = [
        ("fast", dict(clients=1000, rate=1000, seconds=args.seconds, connect_rate=500), False),
        ("chat", dict(clients=1000, rate=50, seconds=args.seconds, connect_rate=500), False),
        ("tls", dict(clients=1000, rate=50, seconds=args.seconds, connect_rate=500), True),
        ("burst", dict(clients=1000, rate=0, seconds=0, connect_rate=0), False),
        ("big", dict(clients=5000, rate=0, seconds=0, connect_rate=500), False),
    ]
    clients = ["tolvane", "hexchat"]
    xvfb = None
    started = time.monotonic()
    try:
        for rnd in range(args.rounds):
            print(f"round {rnd + 1} of {args.rounds}", file=sys.stderr, flush=True)
            if args.only != "client":
                for wl, load, tls in server_loads:
                    if wl in skip:
                        continue
                    order = servers[rnd % len(servers):] + servers[:rnd % len(servers)]
                    for s in order:
                        if tls and s.kind == "floor":
                            continue
                        if tls and s.proto == "legacy":
                            continue
                        try:
                            r = run_load(s, args.work, loadgen, tls=tls, threads=args.threads,
                                         **load)
                        except Exception as e:  # one failed run is a gap in the table
                            print(f"  {wl} {s.name}: {e}", file=sys.stderr)
                            r = None
                        note(wl, s.name, r)
            if args.only != "server":
                if xvfb is None:
                    xvfb = start_xvfb(args.work)
                order = clients if rnd % 2 == 0 else clients[::-1]
                if "start" not in skip:
                    for c in order + ["qt floor"]:
                        for _ in range(2):
                            note("start", c, client_start(c, bins, args.work, 1500))
                if "traffic" not in skip:
                    for c in order:
                        note("traffic", c, client_traffic(c, bins, args.work, 10, 50, 10))
    finally:
        if xvfb:
            stop(xvfb)
    print_table(results, args, time.monotonic() - started)


def print_table(results, args, elapsed):
    def sp(workload, subject, key):
        return Spread([r.get(key) for r in results.get((workload, subject), []) if r])

    rows = []

    def best_of(workload, key, subjects, lower=True):
        best = None
        for s in subjects:
            m = sp(workload, s, key).median()
            if m is not None and (best is None or (m < best[1] if lower else m > best[1])):
                best = (s, m)
        return best

    def row(label, workload, key, fmt, target, peers=("ngircd", "inspircd"), ours="tolvane framed",
            lower=True, extra=""):
        if not any((workload, s) in results for s in (ours,) + tuple(peers)):
            return
        mine = sp(workload, ours, key)
        best = best_of(workload, key, peers, lower)
        floor = sp(workload, "floor", key)
        ratio = "—"
        if mine.ok() and best and best[1]:
            ratio = "%.2f" % (mine.median() / best[1])
        best_text = f"{sp(workload, best[0], key).show(fmt)} ({best[0]})" if best else "—"
        rows.append((label, mine.show(fmt) + extra, best_text, floor.show(fmt), ratio, target))

    legacy = sp("fast", "tolvane legacy", "delivered")
    row("1,000 clients, 1,000 msg/s: delivered %", "fast", "delivered", "%.1f", "100 % framed",
        lower=False, extra=f"; legacy {legacy.show('%.1f')} (shed by design)")
    row("… age p50 ms", "fast", "p50", "%.1f", "≤ 1.0")
    row("… age p99 ms", "fast", "p99", "%.1f", "≤ 1.0")
    row("… server RSS joined, MB", "fast", "rss_mb", "%.1f", "—")
    row("… server CPU s", "fast", "cpu_s", "%.2f", "≤ 1.0 (inspircd)",
        peers=("inspircd",))
    row("1,000 clients, 50 msg/s: server CPU s", "chat", "cpu_s", "%.2f", "≤ 1.0 (inspircd)",
        peers=("inspircd",))
    row("… age p50 ms", "chat", "p50", "%.1f", "≤ 1.0")
    row("… age p99 ms", "chat", "p99", "%.1f", "≤ 1.0")
    row("… RSS per member KiB", "chat", "rss_per_member_kib", "%.1f", "≤ 1.0 (ngircd)",
        peers=("ngircd",))
    row("1,000 TLS clients, 50 msg/s: RSS joined MB", "tls", "rss_mb", "%.1f", "—")
    row("… RSS per member KiB", "tls", "rss_per_member_kib", "%.1f", "≤ 1.0 (ngircd)",
        peers=("ngircd",))
    row("… age p50 ms", "tls", "p50", "%.1f", "≤ 1.0")
    row("… age p99 ms", "tls", "p99", "%.1f", "≤ 1.0")
    row("1,000 joins, burst: all joined, s", "burst", "join_s", "%.2f", "≤ 1.0")
    row("5,000 joins: RSS per member KiB", "big", "rss_per_member_kib", "%.1f", "≤ 1.0 (ngircd)",
        peers=("ngircd",))
    row("client: start to first mapped window, ms", "start", "map_ms", "%.0f", "≤ 1.0",
        peers=("hexchat",), ours="tolvane")
    floor_rss = sp("start", "qt floor", "rss_mib")
    row("client: RSS after start, MiB", "start", "rss_mib", "%.1f", "≤ 1.25", peers=("hexchat",),
        ours="tolvane", extra=f"; Qt window + label {floor_rss.show('%.1f')}")
    row("client: CPU per received message, ms (50 msg/s)", "traffic", "cpu_ms_per_msg", "%.3f",
        "≤ 1.0", peers=("hexchat",), ours="tolvane")
    row("client: idle CPU connected, %", "traffic", "idle_pct", "%.3f", "≤ 0.1 %",
        peers=("hexchat",), ours="tolvane")
    print()
    print(f"rounds: {args.rounds}, traffic {args.seconds:g} s per run, {elapsed / 60:.1f} min; "
          "median (smallest–largest run)")
    print()
    print("| Workload | tolvane | best peer | floor | tolvane / best peer | target |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()
