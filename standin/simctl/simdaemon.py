#!/usr/bin/python3
"""The per-device simulator daemon of the stand-in platform.

Started by `simctl boot`, ended by `simctl shutdown`.

Framebuffer: a file "framebuffer" in the device folder (mode 0600), mapped shared by whoever draws
(the app's toolkit) and whoever reads (screenshots, recordings, the desktop app). Layout: a 32-byte
little-endian header (magic "PVFB", version 1, width, height, stride in bytes, pixel format, a
64-bit frame counter the drawer bumps after every frame) followed by height rows of stride bytes.
Format 1: 32-bit pixels, B G R A in memory, premultiplied alpha, portrait, in pixels.

App channel: a unix stream socket "sim.sock" in the device folder (mode 0600); peers of another
user are refused (SO_PEERCRED). Messages are JSON objects, one per line, UTF-8. A line over 64 KiB
or one that is not a JSON object is dropped and logged; the connection stays.

  App -> daemon
    {"type":"hello","role":"app","pid":N,"bundle":"com.example.App"}
        The app becomes frontmost (the last app to say hello is).
    {"type":"damage"}
        A frame was drawn into the framebuffer. Forwarded to every input peer as is.
    {"type":"ax","id":N, ...answer...}
        The answer to an accessibility request (see below).

  Input peer -> daemon (a simulator window, a bridge)
    {"type":"hello","role":"input"}
    {"type":"touch","phase":"began"|"moved"|"ended"|"cancelled","x":fx,"y":fy,"edge":0}
        x, y are fractions (0...1) of the portrait screen; edge 0 (no screen-edge gesture). An
        optional "finger":n (0...9, 0 when absent) tells the fingers of a multi-finger gesture apart.
    {"type":"rotate","orientation":1|2|3|4}
        1 portrait, 2 upside down, 3 landscape left, 4 landscape right.
    {"type":"memoryWarning"}
    {"type":"caDebug","option":"debug_color_blended|copies|misaligned|offscreen","enabled":bool}
    All four go to the frontmost app unchanged.
    {"type":"ax","id":N,"op":"frontmost"}
    {"type":"ax","id":N,"op":"element","element":ID}
    {"type":"ax","id":N,"op":"hitTest","x":px,"y":py}        (x, y in portrait screen points)
        Forwarded to the frontmost app under an id of the daemon's; the answer comes back to the
        asking peer with its own id: {"type":"ax","id":N,"element":ELEMENT|null}, or
        {"type":"ax","id":N,"error":"no app"} when no app is connected.
    ELEMENT: {"id":int, "frame":[x,y,width,height] (portrait screen points), "traits":int,
              "label":str, "value":str, "identifier":str, "enabled":bool, "children":[ELEMENT...]}
        "frontmost" answers the application element (id 0) whose children are the elements on
        screen, front window first. Traits are bit flags: button 1, link 2, image 4, selected 8,
        static text 64, not enabled 256, adjustable 4096, header 65536.

    Daemon -> input peers: {"type":"frontmost","pid":N,"bundle":"..."} when the frontmost app
    changes ("pid":0 when it went away).
"""

import json
import mmap
import os
import select
import signal
import socket
import struct
import sys
import time

import simbridge_endpoints

FB_HEADER = struct.Struct("<4sIIIIIQ")
FORMAT_BGRA_PREMULTIPLIED = 1


def log(text):
    sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


def write_framebuffer(path, width, height):
    stride = width * 4
    size = FB_HEADER.size + stride * height
    tmp = path + ".new"
    fd = os.open(tmp, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "r+b") as f:
        f.truncate(size)
        fb = mmap.mmap(f.fileno(), size)
        fb[0:FB_HEADER.size] = FB_HEADER.pack(b"PVFB", 1, width, height, stride, FORMAT_BGRA_PREMULTIPLIED, 1)
        # The home screen until an app draws: a plain wallpaper colour.
        fb[FB_HEADER.size:] = bytes((48, 32, 28, 255)) * (width * height)
        fb.flush()
        fb.close()
    os.replace(tmp, path)


class Peer:
    def __init__(self, sock):
        self.sock = sock
        self.lines = simbridge_endpoints.JsonLines()
        self.role = None
        self.pid = 0
        self.bundle = ""

    def send(self, message):
        try:
            self.sock.sendall((json.dumps(message, separators=(",", ":")) + "\n").encode())
            return True
        except OSError:
            return False


class Daemon:
    def __init__(self, device_dir):
        self.peers = {}
        self.frontmost = None
        self.pending = {}  # daemon id -> (peer, their id)
        self.next_id = 1
        path = os.path.join(device_dir, "sim.sock")
        try:
            os.remove(path)
        except OSError:
            pass
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        old = os.umask(0o177)
        here = os.getcwd()
        try:
            # Socket addresses hold at most 107 bytes; bound from inside the folder the path
            # may be longer. Peers reach long paths through their folder's /proc/self/fd link.
            os.chdir(device_dir)
            self.server.bind("sim.sock")
        finally:
            os.chdir(here)
            os.umask(old)
        os.chmod(path, 0o600)
        self.server.listen(16)
        self.path = path

    def close(self):
        for peer in list(self.peers.values()):
            peer.sock.close()
        self.server.close()
        try:
            os.remove(self.path)
        except OSError:
            pass

    def accept(self):
        sock, _ = self.server.accept()
        creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        pid, uid, _gid = struct.unpack("3i", creds)
        if uid != os.getuid():
            log("refused a connection from uid %d (pid %d)" % (uid, pid))
            sock.close()
            return
        self.peers[sock.fileno()] = Peer(sock)

    def drop(self, peer):
        self.peers.pop(peer.sock.fileno(), None)
        try:
            peer.sock.close()
        except OSError:
            pass
        for key, (asker, their) in list(self.pending.items()):
            if asker is peer:
                del self.pending[key]
        if peer is self.frontmost:
            self.frontmost = None
            log("frontmost app went away (pid %d)" % peer.pid)
            for key, (asker, their) in list(self.pending.items()):
                asker.send({"type": "ax", "id": their, "error": "no app"})
            self.pending.clear()
            self.tell_inputs({"type": "frontmost", "pid": 0, "bundle": ""})

    def tell_inputs(self, message):
        for p in list(self.peers.values()):
            if p.role == "input":
                p.send(message)

    def read(self, peer):
        try:
            data = peer.sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.drop(peer)
            return
        for message in peer.lines.feed(data):
            self.handle(peer, message)

    def handle(self, peer, m):
        kind = m.get("type")
        if kind == "hello":
            role = m.get("role", "app")
            peer.role = role if role in ("app", "input") else "app"
            if peer.role == "app":
                peer.pid = m.get("pid", 0) if isinstance(m.get("pid"), int) else 0
                peer.bundle = m.get("bundle", "") if isinstance(m.get("bundle"), str) else ""
                self.frontmost = peer
                log("frontmost app: %s (pid %d)" % (peer.bundle, peer.pid))
                self.tell_inputs({"type": "frontmost", "pid": peer.pid, "bundle": peer.bundle})
            elif self.frontmost is not None:
                peer.send({"type": "frontmost", "pid": self.frontmost.pid, "bundle": self.frontmost.bundle})
        elif kind in ("touch", "rotate", "memoryWarning", "caDebug"):
            if self.frontmost is None:
                log("no app for a %s" % kind)
            elif peer is not self.frontmost:
                self.frontmost.send(m)
        elif kind == "damage":
            if peer.role == "app":
                self.tell_inputs({"type": "damage"})
        elif kind == "ax":
            if peer is self.frontmost:
                key = m.get("id")
                asked = self.pending.pop(key, None) if isinstance(key, int) else None
                if asked:
                    answer = dict(m)
                    answer["id"] = asked[1]
                    asked[0].send(answer)
            elif self.frontmost is None:
                peer.send({"type": "ax", "id": m.get("id"), "error": "no app"})
            else:
                key = self.next_id
                self.next_id += 1
                self.pending[key] = (peer, m.get("id"))
                forward = dict(m)
                forward["id"] = key
                self.frontmost.send(forward)
        else:
            log("dropped a message of unknown type %r" % (kind,))

    def step(self, timeout):
        fds = [self.server] + [p.sock for p in self.peers.values()]
        try:
            ready, _, _ = select.select(fds, [], [], timeout)
        except InterruptedError:
            return
        for s in ready:
            if s is self.server:
                self.accept()
            else:
                peer = self.peers.get(s.fileno())
                if peer:
                    self.read(peer)


def main(device_dir, width, height, scale):
    # The socket first: boot reports back once the framebuffer exists, and apps connect at once.
    daemon = Daemon(device_dir)
    # The host frameworks' endpoints reach the app through the socket above.
    simbridge_endpoints.start(device_dir, width, height, scale)
    write_framebuffer(os.path.join(device_dir, "framebuffer"), width, height)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    with open(os.path.join(device_dir, "daemon.ready"), "w") as f:
        f.write("%d %d %d\n" % (width, height, scale))
    # A deleted device ends its daemon too (a test's home removed without a shutdown).
    looked = time.time()
    while not stopping:
        daemon.step(0.2)
        if time.time() - looked > 2:
            looked = time.time()
            if not os.path.isdir(device_dir):
                break
    daemon.close()
    for name in ("daemon.ready", "hid.sock", "host.sock", "PurpleWorkspacePort"):
        try:
            os.remove(os.path.join(device_dir, name))
        except OSError:
            pass


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
