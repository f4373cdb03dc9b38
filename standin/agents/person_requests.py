"""What the stand-in agents make of a person's message when their scenario names "requests".

A real agent reads the person's words and changes the code; the stand-ins understand a small,
stated range of requests and do them the way a real agent would, step by step: read the file,
edit it, wait for Pevra's reload, check the running app, look at the screen, and answer in one
line. Anything else they answer plainly that they cannot do it, and change nothing.

The scenario's "requests" object says where each kind of change goes in the project (paths are
relative to the folder the agent runs in; "{}" in a code template stands for the value):
  "files": the Swift files a quoted text is looked for in;
  "title": {"file", "code"}: the screen's title, e.g. ".navigationTitle(\"{}\")";
  "row": {"file", "after", "code"}: a new row, the code line put on the line after the one holding "after";
  "colour": {"file", "before", "code", "names"}: the list's colour, the modifier put before the line
      holding "before" (or the one already there replaced); "names" maps the words understood to code.

`known` is that "requests" object. `understand(text, known)` gives the request as a dictionary (or a refusal); `steps(request, known, cwd)`
is a generator of the agent's steps in the stand-in's scenario vocabulary ({"text"}, {"tool"},
{"mcp"}) that is sent each tool step's outcome (content, is_error) and decides the next from it.
"""
import os
import re

QUOTES = r"[\"\u201c\u201d\u2018\u2019]"
LIMIT = 60

CANNOT = ("I'm the stand-in agent of Pevra's Linux build, so I only make a few kinds of change to this app: "
          "its title or a text you quote (Change the title to \"My list\", Change \"Hide finished\" to \"Hide done\"), "
          "a new row (Add a row \"Buy eggs\") or a colour (Make the list blue). ")


def quoted(text):
    """The texts in quotes, in order (straight or curly, double or single)."""
    out = []
    for m in re.finditer(r"\"([^\"]+)\"|\u201c([^\u201d]+)\u201d|\u2018([^\u2019]+)\u2019|(?<![A-Za-z])'([^']+)'(?![A-Za-z])", text):
        out.append(next(g for g in m.groups() if g is not None))
    return out


def tail_value(text, words):
    """The words after the first of `words`, to the end of the sentence, without closing punctuation."""
    m = re.search(r"\b(?:%s)\b\s*:?\s*(.+)$" % "|".join(words), text, re.IGNORECASE | re.DOTALL)
    if not m:
        return None
    value = re.split(r"[\n]", m.group(1))[0].strip()
    value = re.sub(r"[.!?]+$", "", value).strip()
    value = re.sub(r"^(?:" + QUOTES + r")|(?:" + QUOTES + r")$", "", value).strip()
    return value or None


def checked(value):
    """The value when it can stand in a Swift string literal as typed, else a reason why not."""
    if not value:
        return None, "it was empty"
    if len(value) > LIMIT:
        return None, "it is longer than %d characters" % LIMIT
    if any(c in value for c in "\"\\\n\r\t") or "\\(" in value:
        return None, "it holds quotes, backslashes or line breaks"
    return value, None


def understand(text, known):
    """The request in the message: {"kind": "title"|"text"|"row"|"colour", ...} or {"kind": "cannot", "why"}."""
    words = text.strip()
    lower = words.lower()
    quotes = quoted(words)
    if known.get("title") and re.search(r"\b(?:title|heading|header)\b", lower):
        value = quotes[-1] if quotes else tail_value(words, ["to", "say", "says", "read", "reads", "into", "as", "be"])
        value, why = checked(value)
        if not value:
            return {"kind": "cannot", "why": "I couldn't tell what the title should say%s." % (" (%s)" % why if why else "")}
        return {"kind": "title", "value": value}
    if len(quotes) >= 2:
        old, new = quotes[0], quotes[1]
        new, why = checked(new)
        if not new:
            return {"kind": "cannot", "why": "the new text can't go into the code as typed: %s." % why}
        return {"kind": "text", "old": old, "value": new}
    if known.get("row") and re.search(r"\badd\b", lower):
        value = quotes[0] if quotes else (tail_value(words, ["called", "named", "saying", "titled"]) or
                                          tail_value(words, ["row", "to-do", "todo", "item", "entry", "task"]))
        value, why = checked(value)
        if not value:
            return {"kind": "cannot", "why": "I couldn't tell what the new row should say%s." % (" (%s)" % why if why else "")}
        return {"kind": "row", "value": value}
    colour = known.get("colour")
    if colour:
        for word in re.findall(r"[a-z]+", lower):
            if word in colour.get("names", {}):
                return {"kind": "colour", "value": word, "code": colour["names"][word]}
    return {"kind": "cannot", "why": "I couldn't tell which of those you meant."}


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def template_pattern(code):
    """A regular expression matching `code` with any string-literal value in place of "{}"."""
    before, _, after = code.partition("{}")
    return re.escape(before) + r"((?:[^\"\\\n]|\\.)*)" + re.escape(after)


def outcome_of(content):
    """The reload outcome in a tool result's text ("hot", "rebuilt", ...), or None."""
    text = content if isinstance(content, str) else " ".join(
        c.get("text", "") for c in content if isinstance(c, dict) and c.get("type") == "text")
    m = re.search(r"Pevra reload: (\w+)", text) or \
        re.search(r"^(hot|rebuilt|relaunched|failed|needsRebuild|nothing):", text, re.M)
    if m:
        return m.group(1), text
    if "pevra_wait_for_reload" in text:
        return "waiting", text
    return None, text


def first_line(text):
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return ""


def plan_edit(request, known, cwd):
    """(path, old, new, what) of the edit for the request, or (None, None, None, why)."""
    kind = request["kind"]
    value = request.get("value")
    if kind == "title":
        part = known["title"]
        path = os.path.join(cwd, part["file"])
        source = read_text(path) or ""
        m = re.search(template_pattern(part["code"]), source)
        if not m:
            return None, None, None, "I couldn't find the title in %s." % part["file"]
        new = part["code"].replace("{}", value)
        return path, m.group(0), new, "the title now reads \u201c%s\u201d (%s)" % (value, part["file"])
    if kind == "text":
        old = request["old"]
        for rel in known.get("files", []):
            path = os.path.join(cwd, rel)
            source = read_text(path)
            if source is None:
                continue
            for m in re.finditer(r"\"((?:[^\"\\\n]|\\.)*)\"", source):
                if old in m.group(1):
                    literal = m.group(0)
                    return path, literal, literal.replace(old, value, 1), \
                        "\u201c%s\u201d now reads \u201c%s\u201d (%s)" % (old, value, rel)
        return None, None, None, "I couldn't find the text \u201c%s\u201d in the app's Swift files." % old
    if kind == "row":
        part = known["row"]
        path = os.path.join(cwd, part["file"])
        source = read_text(path) or ""
        at = source.find(part["after"])
        if at < 0:
            return None, None, None, "I couldn't find where the rows are listed in %s." % part["file"]
        end = source.find("\n", at)
        line_start = source.rfind("\n", 0, at) + 1
        indent = re.match(r"[ \t]*", source[line_start:]).group(0) + "    "
        anchor = source[line_start:end + 1]
        new = anchor + indent + part["code"].replace("{}", value) + "\n"
        return path, anchor, new, "a row \u201c%s\u201d is in the list (%s)" % (value, part["file"])
    if kind == "colour":
        part = known["colour"]
        path = os.path.join(cwd, part["file"])
        source = read_text(path) or ""
        code = part["code"].replace("{}", request["code"])
        existing = re.search(r"^[ \t]*" + template_pattern(part["code"]).replace(r"((?:[^\"\\\n]|\\.)*)", r"(\w+)") + r"[ \t]*\n",
                             source, re.M)
        if existing:
            line = existing.group(0)
            indent = re.match(r"[ \t]*", line).group(0)
            return path, line, indent + code + "\n", "the list is %s now (%s)" % (request["value"], part["file"])
        at = source.find(part["before"])
        if at < 0:
            return None, None, None, "I couldn't find where the list's colour goes in %s." % part["file"]
        line_start = source.rfind("\n", 0, at) + 1
        end = source.find("\n", at)
        line = source[line_start:end + 1]
        indent = re.match(r"[ \t]*", line).group(0)
        return path, line, indent + code + "\n" + line, "the list is %s now (%s)" % (request["value"], part["file"])
    return None, None, None, request.get("why", "")


def steps(request, known, cwd):
    """The agent's steps for one request; each tool step is sent back its (content, is_error)."""
    if request["kind"] == "cannot":
        yield {"text": CANNOT + request.get("why", "") + " I changed nothing."}
        return
    path, old, new, what = plan_edit(request, known, cwd)
    if not path:
        yield {"text": what + " I changed nothing."}
        return
    yield {"text": "Looking at %s." % os.path.relpath(path, cwd)}
    yield {"tool": {"name": "Read", "input": {"file_path": path}, "result": read_text(path) or ""}}
    content, is_error = yield {"tool": {"name": "Edit", "input": {"file_path": path, "old_string": old, "new_string": new},
                                        "result": "The file %s has been updated." % path}}
    outcome, said = outcome_of(content)
    if outcome in (None, "waiting"):
        content, is_error = yield {"mcp": {"server": "pevra", "tool": "pevra_wait_for_reload",
                                           "arguments": {"files": [path]}}}
        outcome, said = outcome_of(content)
    if outcome == "failed":
        yield {"text": "I made the change, but Pevra couldn't apply it: %s" % first_line(said.split("failed:", 1)[-1])}
        return
    if outcome == "needsRebuild":
        content, is_error = yield {"mcp": {"server": "pevra", "tool": "pevra_rebuild", "arguments": {}}}
        outcome, said = outcome_of(content)
    elif request["kind"] == "row" or "set once" in said:
        # The rows are read once, when the app starts: a relaunch shows the new one.
        content, is_error = yield {"mcp": {"server": "pevra", "tool": "pevra_relaunch", "arguments": {}}}
    shown = True
    if request["kind"] in ("title", "text", "row"):
        for attempt in range(3):
            content, is_error = yield {"mcp": {"server": "pevra", "tool": "pevra_await",
                                               "arguments": {"condition": "visible", "text": request["value"],
                                                             "timeoutMs": 15000}}}
            # A relaunched app may not have reached Pevra yet: asked again a moment later.
            if not is_error or "not connected" not in outcome_of(content)[1]:
                break
            yield {"wait": 1}
        shown = not is_error
    yield {"mcp": {"server": "pevra", "tool": "pevra_screenshot", "arguments": {}}}
    if shown:
        yield {"text": "Done: %s, and the phone shows it." % what}
    else:
        yield {"text": "I changed the code (%s), but the phone doesn't show it yet." % what}
