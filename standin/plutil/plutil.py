#!/usr/bin/python3
"""plutil for the Linux stand-in platform: checks and converts property lists.

  plutil -lint [-s] [--] file...             "<file>: OK" for each property list, "<file>: <why>"
                                             for each that is not; exit status 1 when any failed
  plutil -convert binary1|xml1 [-o out] file rewrites a property list in the asked form, in place
                                             without -o

XML and binary property lists are read with plistlib; the old-style text form of project and
strings files with openstep_plist (python3-openstep-plist).
"""

import os
import sys

# plistlib and openstep_plist are imported where they are used: a lint of a project file needs only
# the one, and each call is a program start. Unlike the other stand-ins it keeps the site module
# (no -S on its first line): openstep_plist lives in site-packages.

UNREADABLE = "file does not exist or is not readable or is not a regular file"
MALFORMED = "Property List error: Encountered unknown tag or malformed property list"


class PlistError(Exception):
    pass


def looks_structured(data):
    if data.startswith(b"bplist"):
        return True
    text = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    text = text.lstrip(b" \t\r\n")
    return text.startswith(b"<?xml") or text.startswith(b"<plist") or text.startswith(b"<!DOCTYPE")


def old_style_text(data):
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return data.decode("utf-16")
    return data.decode("utf-8-sig")


def parse(data):
    """The property list's value; PlistError says why there is none."""
    if looks_structured(data):
        import plistlib
        try:
            return plistlib.loads(data)
        except Exception:
            raise PlistError(MALFORMED)
    import openstep_plist
    try:
        return openstep_plist.loads(old_style_text(data))
    except (openstep_plist.ParseError, UnicodeDecodeError, ValueError) as e:
        raise PlistError("Property List error: %s" % e)


def read(path):
    if not os.path.isfile(path):
        raise OSError(UNREADABLE)
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        raise OSError(UNREADABLE)


def write_atomically(path, data):
    import tempfile
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".plutil-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def usage():
    sys.stderr.write("usage: plutil -lint [-s] file...\n       plutil -convert binary1|xml1 [-o out] file\n")
    return 1


def lint(args):
    silent, files = False, []
    for i, arg in enumerate(args):
        if arg == "-s":
            silent = True
        elif arg == "--":
            files.extend(args[i + 1:])
            break
        else:
            files.append(arg)
    if not files:
        return usage()
    status = 0
    for path in files:
        try:
            parse(read(path))
        except (OSError, PlistError) as e:
            print("%s: %s" % (path, e))
            status = 1
            continue
        if not silent:
            print("%s: OK" % path)
    return status


def convert(args):
    if len(args) < 2:
        return usage()
    form = args[0]
    if form not in ("binary1", "xml1"):
        sys.stderr.write("plutil: unknown format '%s'\n" % form)
        return 1
    out, source = "", ""
    i = 1
    while i < len(args):
        if args[i] == "-o" and i + 1 < len(args):
            i += 1
            out = args[i]
        else:
            source = args[i]
        i += 1
    if not source:
        return usage()
    try:
        value = parse(read(source))
    except (OSError, PlistError) as e:
        print("%s: %s" % (source, e))
        return 1
    import plistlib
    data = plistlib.dumps(value, fmt=plistlib.FMT_BINARY if form == "binary1" else plistlib.FMT_XML)
    try:
        write_atomically(out or source, data)
    except OSError as e:
        print("%s: %s" % (out or source, e.strerror or e))
        return 1
    return 0


def main(args):
    if args and args[0] == "-convert":
        return convert(args[1:])
    if not args or args[0] != "-lint":
        return usage()
    return lint(args[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
