"""The device endpoints that the host's simulator frameworks reach, run inside the simulator daemon.

All sockets live in the device folder, mode 0600, and refuse peers of another user. Anything
malformed is dropped with a log line; the connection stays.

  hid.sock (stream): touch messages of exactly 320 bytes, little-endian. Checked: 144 at 24, 2 at
      28, 11 at 32, the event code at 56 (1 began, 6 moved, 2 ended), x and y as doubles at 60 and
      68 (finite fractions 0...1), the edge at 76. Each message is answered with one byte: 0 taken,
      1 dropped. Taken touches go to the frontmost app as {"type":"touch",...}.
  PurpleWorkspacePort (datagram): rotation messages of exactly 108 bytes: bits 0x13 at 0, size 108
      at 4, id 123 at 20, 0x00020032 at 24, 4 at 72, the orientation 1...4 at 76. The daemon keeps
      the orientation and sends {"type":"rotate","orientation":N} to the frontmost app.
  host.sock (stream, JSON lines, 64 KiB at most):
      {"type":"observe"}                      -> {"type":"observing"}; then {"type":"damage"} after each
                                                 drawn frame and {"type":"surface"} when the framebuffer
                                                 is replaced
      {"type":"ax","id":N,"request":{"op":"frontmost"|"element","element":ID|"hitTest","x":,"y":}}
                                              -> {"type":"ax","id":N,"response":{"element":E|null}}
      {"type":"memoryWarning","id":N}         -> {"type":"reply","id":N,"ok":bool}
      {"type":"caDebug","id":N,"option":"debug_color_blended|copies|misaligned|offscreen","enabled":b}
                                              -> {"type":"reply","id":N,"ok":bool}

Everything for the app goes over the app channel "sim.sock" as an input peer. Without an app the
screen is the home screen: "frontmost" answers an application element without children. An app that
simctl launched but that has not said hello yet leaves no frontmost application (null).
"""

import json
import math
import os
import socket
import struct
import sys
import threading
import time

MAX_LINE = 64 * 1024
TOUCH_SIZE = 320
ROTATION_SIZE = 108
TOUCH_PHASES = {1: "began", 6: "moved", 2: "ended"}
CA_DEBUG_OPTIONS = ("debug_color_blended", "debug_color_copies", "debug_color_misaligned", "debug_color_offscreen")
HOME_ID = -1
PEER_CRED = struct.Struct("3i")


def log(text):
    sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), text))
    sys.stderr.flush()


def same_user(sock):
    pid, uid, _ = PEER_CRED.unpack(sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, PEER_CRED.size))
    if uid != os.getuid():
        log("refused a connection from uid %d (pid %d)" % (uid, pid))
        return False
    return True


class Address:
    """A socket address for a path of any length: a long one goes through /proc/self/fd of its folder."""

    def __init__(self, path):
        self.fd = None
        self.address = path
        if len(path.encode()) >= 100:
            self.fd = os.open(os.path.dirname(path), os.O_RDONLY | os.O_DIRECTORY)
            self.address = "/proc/self/fd/%d/%s" % (self.fd, os.path.basename(path))

    def __enter__(self):
        return self.address

    def __exit__(self, *exc):
        if self.fd is not None:
            os.close(self.fd)


def bind_private(kind, path):
    try:
        os.remove(path)
    except OSError:
        pass
    sock = socket.socket(socket.AF_UNIX, kind)
    old = os.umask(0o177)
    try:
        with Address(path) as address:
            sock.bind(address)
    finally:
        os.umask(old)
    os.chmod(path, 0o600)
    return sock


class JsonLines:
    """Splits a byte stream into JSON object lines, the daemon's one reader. Lines over 64 KiB,
    lines that are not JSON and JSON that is not an object are dropped and logged."""

    def __init__(self):
        self.buffer = b""
        self.dropping = False  # inside an over-long line

    def feed(self, data):
        """The messages that `data` completes, in order."""
        messages = []
        self.buffer += data
        while True:
            nl = self.buffer.find(b"\n")
            if nl < 0:
                if len(self.buffer) > MAX_LINE:
                    log("dropped a line over 64 KiB")
                    self.buffer, self.dropping = b"", True
                return messages
            line, self.buffer = self.buffer[:nl], self.buffer[nl + 1:]
            if self.dropping or len(line) > MAX_LINE:
                if not self.dropping:
                    log("dropped a line over 64 KiB")
                self.dropping = False
                continue
            try:
                message = json.loads(line.decode("utf-8"))
            except (ValueError, UnicodeDecodeError):
                log("dropped a line that is not JSON")
                continue
            if not isinstance(message, dict):
                log("dropped a line that is not a JSON object")
                continue
            messages.append(message)


def read_lines(sock, handle):
    """Calls handle(message) for each JSON object line until the peer goes away."""
    lines = JsonLines()
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            return
        for message in lines.feed(data):
            handle(message)


def send_line(sock, lock, message):
    try:
        with lock:
            sock.sendall((json.dumps(message, separators=(",", ":")) + "\n").encode())
        return True
    except OSError:
        return False


def spawn(fn, *args):
    t = threading.Thread(target=fn, args=args, daemon=True)
    t.start()
    return t


# --- the app channel, seen as an input peer --------------------------------------------------------

class AppLink:
    """Our connection to "sim.sock": send_to_app and ask_app, frontmost and damage notices."""

    def __init__(self, device_dir, on_damage):
        self.path = os.path.join(device_dir, "sim.sock")
        self.on_damage = on_damage
        self.sock = None
        self.lock = threading.Lock()
        self.pending = {}
        self.next_id = 1
        self.frontmost = None  # (pid, bundle)
        self.connected = threading.Event()
        spawn(self.run)

    def run(self):
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                with Address(self.path) as address:
                    sock.connect(address)
            except OSError:
                sock.close()
                time.sleep(0.05)
                continue
            self.sock = sock
            send_line(sock, self.lock, {"type": "hello", "role": "input"})
            self.connected.set()
            read_lines(sock, self.handle)
            self.connected.clear()
            self.sock = None
            self.frontmost = None
            sock.close()
            for waiter in list(self.pending.values()):
                waiter[1].set()
            time.sleep(0.05)

    def handle(self, m):
        kind = m.get("type")
        if kind == "damage":
            self.on_damage()
        elif kind == "frontmost":
            pid = m.get("pid") if isinstance(m.get("pid"), int) else 0
            self.frontmost = (pid, m.get("bundle", "")) if pid else None
        elif kind == "ax":
            waiter = self.pending.get(m.get("id")) if isinstance(m.get("id"), int) else None
            if waiter is None:
                log("dropped a stale accessibility answer")
                return
            waiter[0].append(m)
            waiter[1].set()

    def send_to_app(self, message):
        return self.sock is not None and self.frontmost is not None and send_line(self.sock, self.lock, message)

    def ask_app(self, message, timeout):
        """The app's answer, or None when there is none within `timeout` seconds."""
        if self.sock is None:
            return None
        with self.lock:
            key = self.next_id
            self.next_id += 1
        waiter = ([], threading.Event())
        self.pending[key] = waiter
        try:
            if not send_line(self.sock, self.lock, dict(message, type="ax", id=key)):
                return None
            waiter[1].wait(timeout)
            return waiter[0][0] if waiter[0] else None
        finally:
            self.pending.pop(key, None)


class FallbackAppChannel:
    """A plain "sim.sock" for a daemon that does not run one itself: apps say hello and become
    frontmost; input peers' touch, rotate, memoryWarning and caDebug messages go to the frontmost
    app; damage goes to input peers; accessibility requests are routed by id."""

    def __init__(self, device_dir):
        self.server = bind_private(socket.SOCK_STREAM, os.path.join(device_dir, "sim.sock"))
        self.server.listen(16)
        self.lock = threading.Lock()
        self.peers = []
        self.frontmost = None
        self.pending = {}
        self.next_id = 1
        spawn(self.accept_loop)

    def accept_loop(self):
        while True:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            if not same_user(sock):
                sock.close()
                continue
            peer = {"sock": sock, "lock": threading.Lock(), "role": None, "pid": 0, "bundle": ""}
            with self.lock:
                self.peers.append(peer)
            spawn(self.serve, peer)

    def tell_inputs(self, message):
        for p in list(self.peers):
            if p["role"] == "input":
                send_line(p["sock"], p["lock"], message)

    def serve(self, peer):
        read_lines(peer["sock"], lambda m: self.handle(peer, m))
        with self.lock:
            self.peers.remove(peer)
            gone = peer is self.frontmost
            if gone:
                self.frontmost = None
        peer["sock"].close()
        if gone:
            self.tell_inputs({"type": "frontmost", "pid": 0, "bundle": ""})

    def handle(self, peer, m):
        kind = m.get("type")
        front = self.frontmost
        if kind == "hello":
            peer["role"] = "input" if m.get("role") == "input" else "app"
            if peer["role"] == "app":
                peer["pid"] = m.get("pid") if isinstance(m.get("pid"), int) else 0
                peer["bundle"] = m.get("bundle") if isinstance(m.get("bundle"), str) else ""
                self.frontmost = peer
                self.tell_inputs({"type": "frontmost", "pid": peer["pid"], "bundle": peer["bundle"]})
            elif front is not None:
                send_line(peer["sock"], peer["lock"], {"type": "frontmost", "pid": front["pid"], "bundle": front["bundle"]})
        elif kind in ("touch", "rotate", "memoryWarning", "caDebug"):
            if front is not None and peer is not front:
                send_line(front["sock"], front["lock"], m)
        elif kind == "damage":
            if peer["role"] == "app":
                self.tell_inputs({"type": "damage"})
        elif kind == "ax":
            if peer is front:
                asked = self.pending.pop(m.get("id"), None) if isinstance(m.get("id"), int) else None
                if asked:
                    send_line(asked[0]["sock"], asked[0]["lock"], dict(m, id=asked[1]))
            elif front is None:
                send_line(peer["sock"], peer["lock"], {"type": "ax", "id": m.get("id"), "error": "no app"})
            else:
                with self.lock:
                    key = self.next_id
                    self.next_id += 1
                    self.pending[key] = (peer, m.get("id"))
                send_line(front["sock"], front["lock"], dict(m, id=key))
        else:
            log("dropped a message of unknown type %r" % (kind,))


# --- the endpoints ------------------------------------------------------------------------------

def valid_element(e, depth=0):
    if not isinstance(e, dict) or depth > 64 or not isinstance(e.get("id"), int) or isinstance(e.get("id"), bool):
        return False
    frame = e.get("frame")
    if not (isinstance(frame, list) and len(frame) == 4 and all(isinstance(v, (int, float)) and math.isfinite(v) for v in frame)):
        return False
    for key in ("label", "value", "identifier"):
        if key in e and e[key] is not None and not isinstance(e[key], str):
            return False
    children = e.get("children", [])
    return isinstance(children, list) and all(isinstance(c, int) or valid_element(c, depth + 1) for c in children)


class Endpoints:
    def __init__(self, device_dir, width, height, scale):
        self.dir = device_dir
        self.points = (width / float(scale), height / float(scale))
        self.orientation = 1
        self.observers = []
        self.observers_lock = threading.Lock()
        self.ax_timeout = float(os.environ.get("PEVRA_SIMDAEMON_AX_TIMEOUT", "4") or 4)
        if not os.path.exists(os.path.join(device_dir, "sim.sock")):
            self.fallback = FallbackAppChannel(device_dir)
        self.app = AppLink(device_dir, self.damage)
        self.hid = bind_private(socket.SOCK_STREAM, os.path.join(device_dir, "hid.sock"))
        self.hid.listen(8)
        self.port = bind_private(socket.SOCK_DGRAM, os.path.join(device_dir, "PurpleWorkspacePort"))
        self.port.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.host = bind_private(socket.SOCK_STREAM, os.path.join(device_dir, "host.sock"))
        self.host.listen(8)
        spawn(self.accept_loop, self.hid, self.serve_hid)
        spawn(self.accept_loop, self.host, self.serve_host)
        spawn(self.serve_port)
        spawn(self.watch_surface)

    # observers
    def notify(self, message):
        with self.observers_lock:
            observers = list(self.observers)
        for sock, lock in observers:
            send_line(sock, lock, message)

    def damage(self):
        self.notify({"type": "damage"})

    def watch_surface(self):
        path = os.path.join(self.dir, "framebuffer")
        seen = None
        while True:
            try:
                inode = os.stat(path).st_ino
            except OSError:
                inode = None
            if seen is not None and inode is not None and inode != seen:
                self.notify({"type": "surface"})
            seen = inode if inode is not None else seen
            time.sleep(0.1)

    def accept_loop(self, server, serve):
        while True:
            try:
                sock, _ = server.accept()
            except OSError:
                return
            if same_user(sock):
                spawn(serve, sock)
            else:
                sock.close()

    # touches
    def serve_hid(self, sock):
        buffer = b""
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                sock.close()
                return
            buffer += data
            while len(buffer) >= TOUCH_SIZE:
                message, buffer = buffer[:TOUCH_SIZE], buffer[TOUCH_SIZE:]
                touch = self.read_touch(message)
                taken = touch is not None and self.app.send_to_app(touch)
                if touch is not None and not taken:
                    log("no app for a touch")
                try:
                    sock.sendall(b"\0" if taken else b"\1")
                except OSError:
                    return

    @staticmethod
    def read_touch(m):
        size, kind, count = struct.unpack_from("<IBxxxI", m, 24)
        if size != 144 or kind != 2 or count != 11:
            log("dropped a touch message with a bad header")
            return None
        code, = struct.unpack_from("<I", m, 56)
        x, y = struct.unpack_from("<dd", m, 60)
        edge, = struct.unpack_from("<I", m, 76)
        if code not in TOUCH_PHASES:
            log("dropped a touch message with event code %d" % code)
            return None
        if not (math.isfinite(x) and math.isfinite(y) and 0 <= x <= 1 and 0 <= y <= 1):
            log("dropped a touch message outside the screen")
            return None
        return {"type": "touch", "phase": TOUCH_PHASES[code], "x": x, "y": y, "edge": edge}

    # rotation
    def serve_port(self):
        cred_size = socket.CMSG_SPACE(PEER_CRED.size)
        while True:
            try:
                data, ancillary, _, _ = self.port.recvmsg(4096, cred_size)
            except OSError:
                return
            uid = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS and len(payload) >= PEER_CRED.size:
                    _, uid, _ = PEER_CRED.unpack_from(payload)
            if uid != os.getuid():
                log("dropped a rotation message from another user")
                continue
            orientation = self.read_rotation(data)
            if orientation is None:
                continue
            self.orientation = orientation
            if not self.app.send_to_app({"type": "rotate", "orientation": orientation}):
                log("no app for a rotation")

    @staticmethod
    def read_rotation(m):
        if len(m) != ROTATION_SIZE:
            log("dropped a rotation message of %d bytes" % len(m))
            return None
        bits, size = struct.unpack_from("<II", m, 0)
        msg_id, what = struct.unpack_from("<II", m, 20)
        count, orientation = struct.unpack_from("<II", m, 72)
        if bits != 0x13 or size != ROTATION_SIZE or msg_id != 123 or what != 0x00020032 or count != 4:
            log("dropped a rotation message with a bad header")
            return None
        if orientation not in (1, 2, 3, 4):
            log("dropped a rotation to %d" % orientation)
            return None
        return orientation

    # the host frameworks
    def serve_host(self, sock):
        lock = threading.Lock()
        entry = (sock, lock)

        def handle(m):
            kind = m.get("type")
            if kind == "observe":
                with self.observers_lock:
                    if entry not in self.observers:
                        self.observers.append(entry)
                send_line(sock, lock, {"type": "observing"})
            elif kind == "ax" and isinstance(m.get("request"), dict):
                # Answers may take a while; other requests on this link go on meanwhile.
                spawn(lambda: send_line(sock, lock, {"type": "ax", "id": m.get("id"), "response": self.accessibility(m["request"])}))
            elif kind == "memoryWarning":
                ok = self.app.send_to_app({"type": "memoryWarning"})
                send_line(sock, lock, {"type": "reply", "id": m.get("id"), "ok": ok})
            elif kind == "caDebug":
                option, enabled = m.get("option"), m.get("enabled")
                ok = option in CA_DEBUG_OPTIONS and isinstance(enabled, bool) and \
                    self.app.send_to_app({"type": "caDebug", "option": option, "enabled": enabled})
                send_line(sock, lock, {"type": "reply", "id": m.get("id"), "ok": ok})
            else:
                log("dropped a host message of type %r" % (kind,))

        read_lines(sock, handle)
        with self.observers_lock:
            if entry in self.observers:
                self.observers.remove(entry)
        sock.close()

    def home_element(self):
        return {"id": HOME_ID, "frame": [0, 0, self.points[0], self.points[1]], "traits": 0, "label": "Home Screen",
                "enabled": True, "children": [], "application": True}

    def launched_without_hello(self):
        folder = os.path.join(self.dir, "running")
        try:
            names = [n for n in os.listdir(folder) if n.endswith(".pid")]
        except OSError:
            return False
        for name in names:
            try:
                with open(os.path.join(folder, name)) as f:
                    os.kill(int(f.read().strip()), 0)
                return True
            except (OSError, ValueError):
                continue
        return False

    def accessibility(self, request):
        op = request.get("op")
        if self.app.frontmost is None:
            if op == "frontmost":
                return {"element": None if self.launched_without_hello() else self.home_element()}
            if op == "element" and request.get("element") == HOME_ID:
                return {"element": self.home_element()}
            return {"element": None}
        if op == "frontmost":
            ask = {"op": "frontmost"}
        elif op == "element" and isinstance(request.get("element"), int):
            ask = {"op": "element", "element": request["element"]}
        elif op == "hitTest" and all(isinstance(request.get(k), (int, float)) for k in ("x", "y")):
            ask = {"op": "hitTest", "x": request["x"], "y": request["y"]}
        else:
            log("dropped an accessibility request %r" % (op,))
            return {}
        answer = self.app.ask_app(ask, self.ax_timeout)
        if answer is None:
            return {}
        element = answer.get("element")
        if element is None:
            return {"element": None}
        if not valid_element(element):
            log("dropped a malformed accessibility answer")
            return {}
        if op == "frontmost":
            element = dict(element, application=True)
        return {"element": element}


def start(device_dir, width, height, scale):
    return Endpoints(device_dir, width, height, scale)
