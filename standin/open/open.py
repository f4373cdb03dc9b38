#!/usr/bin/python3 -S
"""Stand-in for macOS's open: records every call as one JSON line in
"~/Library/Logs/Pevra-standin/open.log" and does what the engine relies on.

"-g X.app" (and "-a X.app") start the bundle's executable, the CFBundleExecutable of
X.app/Contents/Info.plist (else the bundle's name), detached from the caller, as Launch Services
would. Folders, files and URLs are only recorded: there is no Finder or browser here.

As xdg-open it says so for a web address, as the real one does where no browser is installed
(status 3), unless PEVRA_STANDIN_BROWSER names the real opener to hand it on to (`make app` does
on a machine with a display of its own).
"""
import json
import os
import plistlib
import subprocess
import sys


def log(args):
    folder = os.path.join(os.path.expanduser("~"), "Library", "Logs", "Pevra-standin")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "open.log"), "a", encoding="utf-8") as f:
        f.write(json.dumps({"args": args, "cwd": os.getcwd()}) + "\n")


def bundle_executable(bundle):
    name = os.path.splitext(os.path.basename(bundle.rstrip("/")))[0]
    try:
        with open(os.path.join(bundle, "Contents", "Info.plist"), "rb") as f:
            name = plistlib.load(f).get("CFBundleExecutable", name)
    except (OSError, plistlib.InvalidFileException, ValueError):
        pass
    return os.path.join(bundle, "Contents", "MacOS", name)


def web_address(text):
    return text.lower().startswith(("http://", "https://"))


def main():
    args = sys.argv[1:]
    log(args)
    if os.path.basename(sys.argv[0]) == "xdg-open" and len(args) == 1 and web_address(args[0]):
        browser = os.environ.get("PEVRA_STANDIN_BROWSER")
        itself = os.path.realpath(sys.argv[0])
        if browser and os.access(browser, os.X_OK) and os.path.realpath(browser) != itself:
            os.execv(browser, [browser, args[0]])
        sys.stderr.write("xdg-open: no web browser here to open %s\n" % args[0])
        return 3
    targets = [a for a in args if not a.startswith("-")]
    if not targets:
        sys.stderr.write("usage: open [-g] [-a application] [--background] <file|folder|URL|application>\n")
        return 1
    for target in targets:
        if not target.endswith(".app") and not target.endswith(".app/"):
            continue
        executable = bundle_executable(target)
        if not os.access(executable, os.X_OK):
            sys.stderr.write(f"The application cannot be opened: {target}\n")
            return 1
        subprocess.Popen([executable], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
