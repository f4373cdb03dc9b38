#!/usr/bin/python3
"""Plays an app on a stand-in simulator device for the bridge's tests.

fake_app.py <device folder> <name> <record file> [mode]

Says hello on the device's "sim.sock", answers the accessibility ops from a small fixed screen
(points of an iPhone 16: 393 x 852) and appends every other message it gets, as a JSON line, to the
record file, plus {"type":"pressed","id":N} when a touch begins and ends inside a button, after
which it "redraws" (sends damage). Each hit test is recorded as {"type":"hitTest","x":..,"y":..}.
Modes: "silent" answers no accessibility op; "silent-hits" answers all but hit tests; "malformed"
answers with elements the daemon must refuse.
"""

import json
import os
import socket
import sys

W, H = 393.0, 852.0
SCREEN = [
    {"id": 1, "frame": [20, 60, 200, 40], "traits": 64, "label": "Title", "identifier": "title"},
    {"id": 2, "frame": [20, 120, 120, 44], "traits": 1, "label": "Press me", "identifier": "press"},
    {"id": 3, "frame": [20, 180, 100, 30], "traits": 64, "label": "", "value": "0"},
    {"id": 4, "frame": [200, 300, 100, 100], "traits": 4, "label": "Logo"},
]
LATER = {"id": 5, "frame": [20, 400, 60, 40], "traits": 1 | 256, "label": "Off", "enabled": False, "children": []}
FLOATING = {"id": 9, "frame": [300, 700, 60, 60], "traits": 1, "label": "Floating", "children": []}


def inside(frame, x, y):
    return frame[0] <= x < frame[0] + frame[2] and frame[1] <= y < frame[1] + frame[3]


def main(folder, name, record, mode):
    app = {"id": 0, "frame": [0, 0, W, H], "traits": 0, "label": name,
           "children": [dict(e, children=[]) for e in SCREEN] + [5]}
    by_id = {e["id"]: e for e in app["children"] if isinstance(e, dict)}
    by_id.update({0: app, 5: LATER, 9: FLOATING})
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # Long paths go through the folder's descriptor.
    dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    sock.connect("/proc/self/fd/%d/sim.sock" % dir_fd)
    os.close(dir_fd)
    out = open(record, "a")

    def note(m):
        out.write(json.dumps(m) + "\n")
        out.flush()

    def send(m):
        sock.sendall((json.dumps(m) + "\n").encode())

    send({"type": "hello", "role": "app", "pid": os.getpid(), "bundle": "com.example." + name})
    note({"type": "ready"})
    began = None
    buffer = b""
    while True:
        data = sock.recv(65536)
        if not data:
            return
        buffer += data
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            m = json.loads(line)
            if m.get("type") != "ax":
                note(m)
                if m.get("type") == "touch":
                    x, y = m["x"] * W, m["y"] * H
                    if m["phase"] == "began":
                        began = (x, y)
                    elif m["phase"] == "ended" and began is not None:
                        for e in SCREEN:
                            if e["traits"] & 1 and inside(e["frame"], *began) and inside(e["frame"], x, y):
                                note({"type": "pressed", "id": e["id"]})
                        began = None
                    send({"type": "damage"})
                continue
            op = m.get("op")
            if op == "hitTest":
                note({"type": "hitTest", "x": m.get("x"), "y": m.get("y")})
            if mode == "silent" or (mode == "silent-hits" and op == "hitTest"):
                continue
            if mode == "malformed":
                send({"type": "ax", "id": m["id"], "element": {"id": "zero", "frame": "everywhere"}})
                continue
            element = None
            if op == "frontmost":
                element = app
            elif op == "element":
                element = by_id.get(m.get("element"))
            elif op == "hitTest":
                element = app
                for e in [FLOATING] + SCREEN + [LATER]:
                    if inside(e["frame"], m["x"], m["y"]):
                        element = e
                        break
            send({"type": "ax", "id": m["id"], "element": element})


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else "")
