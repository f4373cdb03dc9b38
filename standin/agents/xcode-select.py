#!/usr/bin/python3 -S
"""Stand-in for xcode-select: prints or switches the active developer folder.

Like the real one, `-p` honours DEVELOPER_DIR first; otherwise it reads the selection link
"var/db/xcode_select_link" under the stand-in root (PEVRA_TOOL_ROOT), and without one it names the
stand-in Xcode built next to that root when it exists. `-s <path>` writes the link.
"""
import os
import sys

ROOT = os.environ.get("PEVRA_TOOL_ROOT", "/")
LINK = os.path.join(ROOT, "var", "db", "xcode_select_link")


def active():
    env = os.environ.get("DEVELOPER_DIR")
    if env:
        return env
    if os.path.islink(LINK):
        return os.readlink(LINK)
    bundled = os.path.normpath(os.path.join(ROOT, "..", "Xcode.app", "Contents", "Developer"))
    if os.environ.get("PEVRA_TOOL_ROOT") and os.path.isdir(bundled):
        return bundled
    return None


def main():
    args = sys.argv[1:]
    if args in (["-p"], ["--print-path"]):
        path = active()
        if not path:
            sys.stderr.write("xcode-select: error: unable to get active developer directory, use `sudo xcode-select --switch "
                             "path/to/Xcode.app` to set one (or see `man xcode-select`)\n")
            sys.exit(2)
        print(path)
        return
    if len(args) == 2 and args[0] in ("-s", "--switch"):
        path = args[1]
        if path.endswith(".app"):
            path = os.path.join(path, "Contents", "Developer")
        if not os.path.isdir(path):
            sys.stderr.write("xcode-select: error: invalid developer directory '%s'\n" % args[1])
            sys.exit(1)
        os.makedirs(os.path.dirname(LINK), exist_ok=True)
        tmp = LINK + ".tmp"
        if os.path.lexists(tmp):
            os.remove(tmp)
        os.symlink(path, tmp)
        os.replace(tmp, LINK)
        return
    if args in (["-v"], ["--version"]):
        print("xcode-select version 2409.")
        return
    sys.stderr.write("xcode-select: error: unknown option '%s'\n" % " ".join(args))
    sys.exit(1)


if __name__ == "__main__":
    main()
