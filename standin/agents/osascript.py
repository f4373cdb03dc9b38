#!/usr/bin/python3 -S
"""Stand-in for osascript: the one script form the engine sends, which opens Terminal with a
command typed in ('tell application "Terminal"' ... 'do script "<command>"' ... 'end tell').

There is no Terminal here: the command runs through the shell, as Terminal would run it, with its
output appended to "~/Library/Logs/Pevra-standin/Terminal.log" after a line naming the command.
Any other script is refused like a script error.
"""
import os
import re
import subprocess
import sys


def applescript_string(text, start):
    """The string literal that opens at text[start] (a double quote): its value and where it ends."""
    out, i = [], start + 1
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            out.append({"n": "\n", "t": "\t", "r": "\r"}.get(nxt, nxt))
            i += 2
            continue
        if c == '"':
            return "".join(out), i + 1
        out.append(c)
        i += 1
    raise ValueError("unterminated string")


def main():
    args = sys.argv[1:]
    if len(args) != 2 or args[0] != "-e":
        sys.stderr.write("usage: osascript -e <script>\n")
        sys.exit(1)
    script = args[1]
    lines = script.split("\n")
    match = re.match(r'do script (")', lines[2]) if len(lines) == 4 else None
    if not (match and lines[0] == 'tell application "Terminal"' and lines[1] == "activate" and lines[3] == "end tell"):
        sys.stderr.write("0:0: execution error: the stand-in only opens Terminal with one command (-2741)\n")
        sys.exit(1)
    try:
        command, end = applescript_string(lines[2], match.start(1))
    except ValueError:
        sys.stderr.write("0:0: syntax error: Expected \u201c\"\u201d but found end of script. (-2741)\n")
        sys.exit(1)
    if lines[2][end:].strip():
        sys.stderr.write("0:0: syntax error: Expected end of line. (-2741)\n")
        sys.exit(1)
    folder = os.path.join(os.path.expanduser("~"), "Library", "Logs", "Pevra-standin")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Terminal.log"), "a") as log:
        log.write("$ %s\n" % command)
        log.flush()
        subprocess.run(["/bin/sh", "-c", command], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    print("tab 1 of window id 1")


if __name__ == "__main__":
    main()
