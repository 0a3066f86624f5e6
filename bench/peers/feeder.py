"""The far end of the client workloads: one client connects, is let into a room with one other
nick, and then gets public messages at a given rate. Speaks just enough of the chat program's
protocol (legacy framing: one command per write) or of IRC for each client to show them.

feeder.py tolvane|irc  -- prints "port N", then "ready" once the client is in the room; each
line "feed RATE SECONDS" on stdin sends that many messages and prints "fed N"."""

import socket
import sys
import threading
import time

mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("port", listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
nick = "peer"


def send(text):
    conn.sendall(text.encode("cp1251"))


def irc_reader():
    """Registers the client and joins it; answers PINGs for as long as it is connected."""
    global nick
    buffer = b""
    registered = False
    while True:
        data = conn.recv(65536)
        if not data:
            return
        buffer += data
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            words = line.decode("latin-1").strip().split(" ")
            if words[0] == "NICK" and len(words) > 1:
                nick = words[1]
            elif words[0] == "PING":
                send("PONG " + " ".join(words[1:]) + "\r\n")
            elif words[0] == "USER" and not registered:
                registered = True
                send(f":feeder 001 {nick} :Welcome\r\n:feeder 376 {nick} :End of MOTD\r\n")
                send(f":{nick}!u@127.0.0.1 JOIN :#bench\r\n")
                send(f":feeder 353 {nick} = #bench :{nick} talker\r\n")
                send(f":feeder 366 {nick} #bench :End of NAMES\r\n")
                print("ready", flush=True)


def tolvane_reader():
    send("#N")
    while True:
        data = conn.recv(65536)
        if not data:
            return
        if data.startswith(b"#N"):
            global nick
            nick = data[2:].decode("cp1251")
            time.sleep(0.05)
            send(f"#U{nick};talker;")
            time.sleep(0.05)
            send(f"#L1.0;1.0;")
            print("ready", flush=True)


threading.Thread(target=irc_reader if mode == "irc" else tolvane_reader, daemon=True).start()
for line in sys.stdin:
    words = line.split()
    if not words or words[0] != "feed":
        continue
    rate, seconds = float(words[1]), float(words[2])
    count = int(rate * seconds)
    start = time.monotonic()
    for k in range(count):
        # Each message at its own moment; a legacy reader takes each write as one command.
        delay = start + k / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        text = f"message {k}: how is everyone doing today"
        send(f":talker!t@127.0.0.1 PRIVMSG #bench :{text}\r\n" if mode == "irc" else f"#Mtalker;{text}")
    print("fed", count, flush=True)
