#!/usr/bin/python3
"""The per-device simulator daemon of the stand-in platform.

Started by `simctl boot`, ended by `simctl shutdown`. It owns the device's framebuffer: a file
"framebuffer" in the device folder, mapped shared by whoever draws (the app's toolkit) and whoever
reads (screenshots, recordings, the desktop app). Layout: a 32-byte header (magic "PVFB", version 1,
width, height, stride in bytes, pixel format 0 = RGBA8888, a 64-bit frame counter bumped on every
change) followed by height rows of stride bytes.
"""

import mmap
import os
import signal
import struct
import sys
import time

import simbridge_endpoints

FB_HEADER = struct.Struct("<4sIIIIIQ")


def main(device_dir, width, height, scale):
    # The endpoints first: boot reports back once the framebuffer exists.
    simbridge_endpoints.start(device_dir, width, height, scale)
    path = os.path.join(device_dir, "framebuffer")
    stride = width * 4
    size = FB_HEADER.size + stride * height
    tmp = path + ".new"
    with open(tmp, "wb") as f:
        f.truncate(size)
    with open(tmp, "r+b") as f:
        fb = mmap.mmap(f.fileno(), size)
        fb[0:FB_HEADER.size] = FB_HEADER.pack(b"PVFB", 1, width, height, stride, 0, 1)
        # The home screen until an app draws: a plain wallpaper colour.
        fb[FB_HEADER.size:] = bytes((28, 32, 48, 255)) * (width * height)
        fb.flush()
    os.replace(tmp, path)

    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    with open(os.path.join(device_dir, "daemon.ready"), "w") as f:
        f.write("%d %d %d\n" % (width, height, scale))
    while not stopping:
        time.sleep(0.2)
    for name in ("daemon.ready", "hid.sock", "host.sock", "PurpleWorkspacePort"):
        try:
            os.remove(os.path.join(device_dir, name))
        except OSError:
            pass


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
