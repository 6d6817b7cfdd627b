#!/usr/bin/python3
"""A simulated network scanner for the TWAIN data source's tests (standard library only).

It listens on one loopback address at TCP port 4567 (each test gives its own 127.0.0.x) and speaks the
scanner's connection exchanges and 64-byte command blocks. Its behaviour comes from a JSON state file
that is read again at every new connection, so a test can change the scanner between operations:

  greeting      status byte of the greeting (0 ready, 1 busy, others invalid)         default 0
  accept        the three bytes of the acceptance                                      default [4, 2, 0]
  status        status byte answered to every status command                           default 0
  device_state  ten bytes (hex) of the device state                                    default 80 00 ...
  geometry      [data width, data lines, image width, image height]                    default [16, 2, 16, 2]
                (or the page's size when pages are served)
  block_fill    byte value of every block served                                       default 0
  pages         PBM (P4) files served as the scanned pages, one per scan in turn (a scan is a start
                command; the count goes on across connections): the geometry answers the next page's
                size, and the blocks serve its rows as they are in the file, set bits black
  trickle       send every reply one byte at a time, with a short pause                default false
  short_reply   send only the first half of the reply to this opcode, then disconnect  default none
  drop          disconnect instead of answering this opcode                            default none
  disconnect_after  close the connection after this many commands                      default none
  push_wait     reply to the push-scan wait                                            default 0
  start_after   the Start key is pressed at this push-scan wait of a session (1 the first) default none
  status_after  [n, value]: from the n-th status command of a session on, answer value  default none
  push_enter, push_release   replies to entering and releasing push scan              default 1

With --discovery the scanner also answers discovery requests: a UDP datagram to port 4568 (on any
address, so a broadcast to 127.255.255.255 reaches it) of "8423" and a dotted address is answered
with that address as text, sent from the scanner's own address and port 4568 to that address at port
4569. The state file (read again for every request) may change the answer:
  reply_port    the port the answer is sent from                                      default 4568
  reply_count   how many times the answer is sent                                      default 1
  reply_text    the text answered instead of the requester's address                  default none

Every exchange is appended to the log file, one line each:
  connect / request <5 bytes> / cmd <opcode> <length byte> <parameter hex> / bye / eof
  discover <request text>
and "end" when the connection is closed, so a reader knows the session is complete.
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

PORT = 4567
REPLY_LENGTH = {9: 1, 11: 8, 13: 10, 15: 1, 16: 1, 17: 1}


SCANS = [0]  # start commands so far, across connections
PAGES = {}


def read_pbm(path):
    """Width, height and the packed rows of a binary PBM."""
    if path in PAGES:
        return PAGES[path]
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P4":
        raise ValueError("not a binary PBM: " + path)
    width, height = int(fields[1]), int(fields[2])
    rows = data[pos + 1:pos + 1 + (width + 7) // 8 * height]
    PAGES[path] = (width, height, rows)
    return PAGES[path]


def load_state(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Session:
    def __init__(self, conn, state, log, lock):
        self.lock = lock
        self.conn = conn
        self.state = state
        self.log = log
        self.commands = 0
        self.statuses = 0
        self.waits = 0
        self.page = None  # the rows of the page being scanned
        self.offset = 0

    def write_log(self, line):
        with self.lock:
            self.log.write(line + "\n")
            self.log.flush()

    def send(self, data):
        if self.state.get("trickle"):
            for i in range(len(data)):
                self.conn.sendall(data[i:i + 1])
                time.sleep(0.002)
        else:
            self.conn.sendall(data)

    def reply_for(self, opcode, params):
        s = self.state
        if opcode == 9:
            self.statuses += 1
            after = s.get("status_after")
            if after and self.statuses >= after[0]:
                return bytes([after[1] & 0xFF])
            return bytes([s.get("status", 0) & 0xFF])
        if opcode == 11:
            g = s.get("geometry")
            if g is None and s.get("pages"):
                w, h, _ = read_pbm(s["pages"][SCANS[0] % len(s["pages"])])
                g = [w, h, w, h]
            if g is None:
                g = [16, 2, 16, 2]
            return b"".join((v & 0xFFFF).to_bytes(2, "little") for v in g)
        if opcode == 13:
            return bytes.fromhex(s.get("device_state", "80" + "00" * 9))[:10].ljust(10, b"\0")
        if opcode == 8 and s.get("pages"):
            self.page = read_pbm(s["pages"][SCANS[0] % len(s["pages"])])[2]
            self.offset = 0
        if opcode == 8:
            SCANS[0] += 1
        if opcode == 14:
            length = int.from_bytes(params[0:4], "little")
            if self.page is not None:
                block = self.page[self.offset:self.offset + length]
                self.offset += length
                return block.ljust(length, b"\0")
            return bytes([s.get("block_fill", 0) & 0xFF]) * length
        if opcode == 15:
            self.waits += 1
            if s.get("start_after") is not None:
                return bytes([2 if self.waits == s["start_after"] else 0])
            return bytes([s.get("push_wait", 0) & 0xFF])
        if opcode == 16:
            return bytes([s.get("push_enter", 1) & 0xFF])
        if opcode == 17:
            return bytes([s.get("push_release", 1) & 0xFF])
        return b""

    def run(self):
        s = self.state
        self.write_log("connect")
        greeting = s.get("greeting", 0)
        self.send(bytes([4, 0, greeting & 0xFF]))
        if greeting != 0:
            return
        request = recv_exact(self.conn, 5)
        if request is None:
            self.write_log("eof")
            return
        self.write_log("request %d %d %d %d %d" % tuple(request))
        if request[:3] != b"\x04\x01\x00":
            return
        self.send(bytes(s.get("accept", [4, 2, 0])))
        while True:
            head = recv_exact(self.conn, 1)
            if head is None:
                self.write_log("eof")
                return
            if head[0] == 4:
                rest = recv_exact(self.conn, 2)
                self.write_log("bye" if rest == b"\x03\x00" else "bad-close %r" % (rest,))
                return
            rest = recv_exact(self.conn, 63)
            if rest is None:
                self.write_log("eof")
                return
            block = head + rest
            opcode, length, params = block[1], block[2], block[6:]
            used = {8: 5, 12: 13, 14: 4, 15: 1, 16: 1}.get(opcode, 0)
            self.write_log("cmd %d %d %s" % (opcode, length, params[:used].hex()))
            self.commands += 1
            if s.get("drop") == opcode:
                return
            reply = self.reply_for(opcode, params)
            if s.get("short_reply") == opcode and reply:
                self.conn.sendall(reply[:len(reply) // 2])
                return
            if reply:
                self.send(reply)
            if s.get("disconnect_after") is not None and self.commands >= s["disconnect_after"]:
                return


def discovery(listen, address, state_path, log, lock):
    while True:
        data, sender = listen.recvfrom(512)
        text = data.decode("latin-1")
        with lock:
            log.write("discover %s\n" % text)
            log.flush()
        if not text.startswith("8423"):
            continue
        requester = text[4:]
        parts = requester.split(".")
        if len(parts) != 4 or not all(p.isdigit() and int(p) < 256 for p in parts) or parts[0] != "127":
            continue  # answers go to the loopback only
        s = load_state(state_path)
        reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        reply.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        reply.bind((address, s.get("reply_port", 4568)))
        for _ in range(s.get("reply_count", 1)):
            reply.sendto(s.get("reply_text", requester).encode("latin-1"), (requester, 4569))
        reply.close()
        with lock:
            log.write("answer %s from %d\n" % (address, s.get("reply_port", 4568)))
            log.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--state", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    ap.add_argument("--discovery", action="store_true")
    args = ap.parse_args()
    if not args.address.startswith("127."):
        sys.exit("loopback addresses only")
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        srv.bind((args.address, PORT))
    except OSError:
        sys.exit(3)
    srv.listen(4)
    listen = None
    if args.discovery:
        listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listen.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listen.bind(("", 4568))
    with open(args.ready + ".tmp", "w") as f:
        f.write(str(os.getpid()))
    os.rename(args.ready + ".tmp", args.ready)
    lock = threading.Lock()
    parent = os.getppid()

    def orphan_watch():
        # A scanner left behind by a test that died would answer the next tests' broadcasts.
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=orphan_watch, daemon=True).start()
    with open(args.log, "a") as log:
        if args.discovery:
            threading.Thread(target=discovery, args=(listen, args.address, args.state, log, lock), daemon=True).start()
        while True:
            conn, _ = srv.accept()
            try:
                Session(conn, load_state(args.state), log, lock).run()
            except OSError:
                pass
            finally:
                conn.close()
                with lock:
                    log.write("end\n")
                    log.flush()


if __name__ == "__main__":
    main()
