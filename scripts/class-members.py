#!/usr/bin/env python3
"""Counts the members each class declares: its properties, signals, functions and data members.

Usage: class-members.py [--over N] PATH...   (folders are searched for .h and .cpp files)
Each declaration in a class body counts once (a property line, a signal, a function with or
without an inline body, a data member); access labels, Qt's class macros, `using`, `friend`,
nested types and enums are not members. Nested classes are counted as classes of their own.
Prints the classes over N members (all with --over 0), largest first; exits 1 when any is over.
"""
import os
import re
import sys

SKIP_MACROS = re.compile(r"^(Q_OBJECT|Q_GADGET|Q_DISABLE_COPY\w*|QML_\w+|Q_ENUM\w*|Q_FLAG\w*|Q_CLASSINFO|Q_INTERFACES)\b")
LABEL = re.compile(r"^\s*(public|protected|private|signals|Q_SIGNALS)?\s*(slots|Q_SLOTS)?\s*$")
HEAD = re.compile(r"\b(class|struct)\s+(?:\w+\s+)*?([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{()]*)?\{")


def strip(text):
    """Comments and literals out, lengths kept so offsets still fit."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i)); i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j])); i = j
        elif c == '"' and text[max(0, i - 1)] == "R" and text.find("(", i) > 0:
            close = ")" + text[i + 1:text.find("(", i)] + '"'
            j = text.find(close, i)
            j = n if j < 0 else j + len(close)
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"'); i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c); i = j + 1
        else:
            out.append(c); i += 1
    return "".join(out)


def block_end(text, open_at):
    depth = 0
    for j in range(open_at, len(text)):
        if text[j] == "{":
            depth += 1
        elif text[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def members(body):
    """Counts the member declarations of one class body (its own level only)."""
    count, i, n, start = 0, 0, len(body), 0
    paren = 0

    def finish(stmt, had_body):
        s = re.sub(r"\s+", " ", stmt).strip()
        s = re.sub(r"^(public|protected|private|signals|Q_SIGNALS|public slots|private slots|protected slots|slots)\s*:\s*", "", s)
        while True:
            m = SKIP_MACROS.match(s)
            if not m:
                break
            s = s[m.end():].strip()
            if s.startswith("("):
                depth = 0
                for k, ch in enumerate(s):
                    depth += ch == "("
                    depth -= ch == ")"
                    if depth == 0:
                        s = s[k + 1:].strip()
                        break
        props = len(re.findall(r"\bQ_PROPERTY\s*\(", s))
        s = re.sub(r"\bQ_PROPERTY\s*\((?:[^()]|\([^()]*\))*\)", "", s).strip()
        if not s or re.match(r"^(using|friend|typedef|static_assert|enum|class|struct|union)\b", s):
            return props
        return props + 1

    while i < n:
        c = body[i]
        if c == "(":
            paren += 1
        elif c == ")":
            paren -= 1
        elif c == ":" and paren == 0 and LABEL.match(body[start:i]):
            start = i + 1
        elif c == ";" and paren == 0:
            count += finish(body[start:i], False)
            start = i + 1
        elif c == "{" and paren == 0:
            end = block_end(body, i)
            stmt = body[start:i]
            if re.match(r"^\s*(?:(?:public|protected|private)\s*:\s*)?(enum|class|struct|union)\b", stmt) or re.search(r"=\s*$", stmt) or re.search(r"\w\s*$", stmt) and not re.search(r"\)\s*(const|override|final|noexcept|->[^{]*|\s)*$", stmt):
                # a nested type, a braced initialiser or an aggregate member: the statement goes on to its ';'
                i = end + 1
                continue
            count += finish(stmt, True)
            i = end + 1
            if i < n and body[i:].lstrip().startswith(";"):
                i = body.index(";", i) + 1
            start = i
            continue
        i += 1
    # property lines at the end of a body have no ';' after them
    count += finish(body[start:], False) if body[start:].strip() else 0
    return count


def classes(path):
    text = strip(open(path, encoding="utf-8", errors="replace").read())
    for m in HEAD.finditer(text):
        if re.search(r"\benum\s+$", text[:m.start()][-10:]):
            continue
        open_at = m.end() - 1
        yield m.group(2), members(text[open_at + 1:block_end(text, open_at)])


def main(argv):
    over = 80
    if len(argv) > 1 and argv[0] == "--over":
        over, argv = int(argv[1]), argv[2:]
    found = []
    for root in argv or ["PevraApp"]:
        files = [root] if os.path.isfile(root) else [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]
        for f in sorted(files):
            if f.endswith((".h", ".hpp", ".cpp")):
                found += [(n, name, f) for name, n in classes(f)]
    found.sort(reverse=True)
    big = [x for x in found if x[0] > over]
    for n, name, f in (big if over > 0 else found):
        print(f"{n:4d}  {name}  {f}")
    print(f"{len(found)} classes, {len(big)} over {over} members", file=sys.stderr)
    return 1 if big else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
