#!/usr/bin/python3 -S
"""Stand-in for the Claude Code command-line program.

It takes the command lines Pevra builds and answers in the program's own forms:
- the conversation mode (-p with stream-json both ways): reads user turns and interrupt requests
  on standard input and plays a scenario file (PEVRA_STANDIN_SCENARIO) turn by turn, streaming the
  events, calling tools of the MCP servers named in --mcp-config as a real MCP client, and running
  the hooks named in --settings;
- --version, auth status, auth login, update, and mcp add|remove|get|list|login|logout over a
  store of its own in "~/.claude.json".

Scenario (JSON): {"model": "...", "tools": [...], "turns": [{"steps": [...]}, ...],
"login": {...}, "mcpLogin": {...}}. Steps: {"text": "..."}, {"thinking": "..."},
{"tool": {"id", "name", "input", "result", "is_error"}}, {"mcp": {"server", "tool", "arguments"}},
{"retry": {"attempt", "max_retries", "retry_delay_ms", "error_status"}}, {"wait": seconds},
{"stderr": "line"}, {"stderr_raw": "bytes"}, {"crash": status}, {"raw": "line"}, {"partial": "bytes"},
{"result": {...}} (keys laid over the turn's result message).
Without a scenario every turn answers "You said: <text>". A scenario with "requests" (person_requests.py) plays
its scripted turns first, then understands each message within a small, stated range (a title or a
quoted text, a new row, a colour) and does it through Pevra's MCP tools and hooks, or says it cannot.
With PEVRA_STANDIN_CLAUDE_RECORD naming a file, every user turn received is appended there as one JSON
line {"cwd", "session", "text"}, so a test sees what the agent got, in which folder and in what order.
- the one-shot mode (-p with the prompt as its argument and --output-format text): prints the
  scenario's "oneShot" text, else a naming answer as JSON made from the prompt's last line.
"""
# The app asks `auth status` and `mcp get` whenever its settings show, so the program starts light:
# what only conversations or sign-ins need is imported where they use it, and it runs without the
# site module (-S), as it needs nothing from site-packages.
import json
import os
import re
import select
import sys
import time

# person_requests lies beside this program.
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

DEFAULT_VERSION = "2.1.300"
STORE = os.path.join(os.path.expanduser("~"), ".claude.json")
PERMISSION_MODES = {"acceptEdits", "plan", "default", "bypassPermissions"}


def fail(message, status=1):
    sys.stderr.write(message + "\n")
    sys.exit(status)


def load_store():
    try:
        with open(STORE) as f:
            data = json.load(f)
        return data if isinstance(data, dict) else {}
    except (OSError, ValueError):
        return {}


def save_store(store):
    tmp = STORE + ".tmp"
    with open(tmp, "w") as f:
        json.dump(store, f, indent=2)
    os.replace(tmp, STORE)


def scenario():
    path = os.environ.get("PEVRA_STANDIN_SCENARIO")
    if not path:
        return {}
    with open(path) as f:
        return json.load(f)


def version():
    return load_store().get("installedVersion") or os.environ.get("PEVRA_STANDIN_CLAUDE_VERSION") or DEFAULT_VERSION


def out(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def record(session_id, text):
    path = os.environ.get("PEVRA_STANDIN_CLAUDE_RECORD")
    if not path:
        return
    line = json.dumps({"cwd": os.getcwd(), "session": session_id, "text": text}) + "\n"
    # One write of a whole line on an appending file: lines of agents running side by side never mix.
    fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line.encode())
    finally:
        os.close(fd)


# ---------------------------------------------------------------- MCP client

class MCPClient:
    """A line-delimited JSON-RPC client of one stdio MCP server."""

    def __init__(self, command, args, env_extra=None):
        import subprocess
        env = dict(os.environ)
        env.update(env_extra or {})
        self.proc = subprocess.Popen([command] + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.next_id = 0

    def request(self, method, params, timeout=30):
        self.next_id += 1
        rid = self.next_id
        self._send({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise RuntimeError("MCP server did not answer " + method)
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if not ready:
                continue
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("MCP server closed its output")
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if msg.get("id") == rid:
                if "error" in msg:
                    raise RuntimeError(msg["error"].get("message", "MCP error"))
                return msg.get("result", {})

    def notify(self, method, params=None):
        self._send({"jsonrpc": "2.0", "method": method, "params": params or {}})

    def _send(self, msg):
        self.proc.stdin.write((json.dumps(msg) + "\n").encode())
        self.proc.stdin.flush()

    def initialize(self, timeout=30):
        result = self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                             "clientInfo": {"name": "claude-code", "version": version()}}, timeout)
        self.notify("notifications/initialized")
        return result

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()


def stdio_healthy(entry):
    command = entry.get("command", "")
    if not command or not os.access(command, os.X_OK):
        return False
    try:
        client = MCPClient(command, entry.get("args", []), entry.get("env"))
        try:
            client.initialize(timeout=10)
            return True
        finally:
            client.close()
    except Exception:
        return False


# ---------------------------------------------------------------- conversation

class Conversation:
    def __init__(self, opts):
        import uuid
        self.opts = opts
        self.scenario = scenario()
        self.turns = list(self.scenario.get("turns", []))
        self.session_id = opts.get("resume") or str(uuid.uuid4())
        self.servers = {}
        if opts.get("mcp_config"):
            self.servers = json.loads(opts["mcp_config"]).get("mcpServers", {})
        self.settings = json.loads(opts["settings"]) if opts.get("settings") else {}
        self.pending = []  # user turns that arrived while a turn was playing
        self.inbuf = b""
        self.eof = False
        self.interrupted = False
        self.announced = False
        self.clients = {}

    # -- input
    def raw_line(self, timeout=None):
        """The next line of standard input: "" when none came in time, None at its end."""
        deadline = None if timeout is None else time.time() + timeout
        while b"\n" not in self.inbuf:
            if self.eof:
                if self.inbuf:
                    line, self.inbuf = self.inbuf, b""
                    return line.decode(errors="replace")
                return None
            left = None if deadline is None else max(0.0, deadline - time.time())
            ready, _, _ = select.select([0], [], [], left)
            if not ready:
                return ""
            chunk = os.read(0, 65536)
            if not chunk:
                self.eof = True
            self.inbuf += chunk
        line, _, self.inbuf = self.inbuf.partition(b"\n")
        return line.decode(errors="replace")

    def read_line(self):
        if self.pending:
            return self.pending.pop(0)
        return self.raw_line()

    def check_interrupt(self, timeout):
        """Waits up to `timeout` for input: answers an interrupt request, keeps user turns for later."""
        deadline = time.time() + timeout
        while not self.interrupted:
            left = deadline - time.time()
            if left <= 0:
                break
            line = self.raw_line(left)
            if line is None:
                time.sleep(max(0.0, deadline - time.time()))
                break
            if not line.strip():
                continue
            msg = parse(line)
            if msg.get("type") == "control_request" and msg.get("request", {}).get("subtype") == "interrupt":
                out({"type": "control_response", "response": {"subtype": "success", "request_id": msg.get("request_id")}})
                self.interrupted = True
            else:
                self.pending.append(line)
        return self.interrupted

    # -- output helpers
    def stream(self, event):
        out({"type": "stream_event", "event": event, "session_id": self.session_id})

    def announce(self):
        tools = self.scenario.get("tools", ["Task", "Bash", "Glob", "Grep", "Read", "Edit", "Write", "TodoWrite"])
        for name in self.servers:
            tools = tools + ["mcp__%s__*" % name]
        mcp = []
        for name, entry in self.servers.items():
            if entry.get("type") == "http":
                status = "connected" if load_store().get("mcpAuth", {}).get(name) else "needs-auth"
            else:
                status = "connected" if stdio_healthy(entry) else "failed"
            mcp.append({"name": name, "status": status})
        init = {"type": "system", "subtype": "init", "cwd": os.getcwd(), "tools": tools, "mcp_servers": mcp,
                "model": self.opts.get("model") or self.scenario.get("model", "claude-sonnet-4-5"),
                "permissionMode": self.opts.get("permission_mode", "default")}
        if not self.scenario.get("init_without_session"):
            init["session_id"] = self.session_id
        out(init)

    def run_hooks(self, event, payload, tool_name=None):
        import subprocess
        results = []
        for group in self.settings.get("hooks", {}).get(event, []):
            matcher = group.get("matcher")
            if matcher and tool_name and not re.fullmatch(matcher, tool_name):
                continue
            for hook in group.get("hooks", []):
                if hook.get("type") != "command":
                    continue
                try:
                    done = subprocess.run(["/bin/sh", "-c", hook["command"]], input=json.dumps(payload).encode(),
                                          capture_output=True, timeout=hook.get("timeout", 60))
                    results.append((done.returncode, done.stdout.decode(errors="replace")))
                    out({"type": "system", "subtype": "hook_response", "hook_event": event, "exit_code": done.returncode,
                         "stdout": done.stdout.decode(errors="replace"), "session_id": self.session_id})
                except Exception as e:  # a hook that cannot run is reported, not fatal
                    out({"type": "system", "subtype": "hook_response", "hook_event": event, "exit_code": -1,
                         "stdout": str(e), "session_id": self.session_id})
        return results

    def text_block(self, index, text):
        self.stream({"type": "content_block_start", "index": index, "content_block": {"type": "text", "text": ""}})
        for piece in re.findall(r"\S+\s*|\s+", text):
            self.stream({"type": "content_block_delta", "index": index, "delta": {"type": "text_delta", "text": piece}})
        self.stream({"type": "content_block_stop", "index": index})
        return {"type": "text", "text": text}

    def message(self, blocks):
        out({"type": "assistant", "message": {"role": "assistant", "content": blocks}, "session_id": self.session_id})

    def tool_result(self, tool_id, content, is_error=False):
        out({"type": "user", "message": {"role": "user", "content": [
            {"type": "tool_result", "tool_use_id": tool_id, "content": content, "is_error": is_error}]},
            "session_id": self.session_id})

    def call_mcp(self, server, tool, arguments):
        entry = self.servers.get(server)
        if not entry or entry.get("type") == "http":
            return [{"type": "text", "text": "No such tool available: mcp__%s__%s" % (server, tool)}], True
        client = self.clients.get(server)
        if client is None:
            client = MCPClient(entry["command"], entry.get("args", []), entry.get("env"))
            client.initialize()
            self.clients[server] = client
        result = client.request("tools/call", {"name": tool, "arguments": arguments})
        content = []
        for item in result.get("content", []):
            if item.get("type") == "image":
                content.append({"type": "image", "source": {"type": "base64", "media_type": item.get("mimeType", "image/png"),
                                                            "data": item.get("data", "")}})
            else:
                content.append({"type": "text", "text": item.get("text", "")})
        return content, bool(result.get("isError"))

    # -- one turn
    def play(self, text):
        import uuid
        started = time.time()
        if not self.announced:
            self.announce()
            self.announced = True
        self.interrupted = False
        source = self.steps_for(text)
        final_text = ""
        result = {}
        feedback = None
        while not self.interrupted:
            try:
                step = source.send(feedback)
            except StopIteration:
                break
            feedback = None
            if "raw" in step:
                sys.stdout.write(step["raw"] + "\n")
                sys.stdout.flush()
            elif "partial" in step:
                sys.stdout.write(step["partial"])  # a line cut over two writes
                sys.stdout.flush()
            elif "stderr" in step:
                sys.stderr.write(step["stderr"] + "\n")
                sys.stderr.flush()
            elif "stderr_raw" in step:
                sys.stderr.write(step["stderr_raw"])
                sys.stderr.flush()
            elif "crash" in step:
                sys.stdout.flush()
                os._exit(int(step["crash"]))
            elif "wait" in step:
                if step.get("deaf"):
                    time.sleep(float(step["wait"]))  # a stuck turn: interrupt requests go unread
                else:
                    self.check_interrupt(float(step["wait"]))
            elif "retry" in step:
                out(dict({"type": "system", "subtype": "api_retry", "session_id": self.session_id}, **step["retry"]))
            elif "thinking" in step:
                self.stream({"type": "message_start", "message": {"role": "assistant"}})
                self.stream({"type": "content_block_start", "index": 0, "content_block": {"type": "thinking"}})
                self.stream({"type": "content_block_delta", "index": 0, "delta": {"type": "thinking_delta", "thinking": step["thinking"]}})
                self.stream({"type": "message_stop"})
            elif "text" in step:
                self.stream({"type": "message_start", "message": {"role": "assistant"}})
                block = self.text_block(0, step["text"])
                self.stream({"type": "message_stop"})
                self.message([block])
                final_text = step["text"]
            elif "tool" in step or "mcp" in step:
                if "mcp" in step:
                    call = step["mcp"]
                    name = "mcp__%s__%s" % (call["server"], call["tool"])
                    tool_input = call.get("arguments", {})
                else:
                    call = step["tool"]
                    name = call["name"]
                    tool_input = call.get("input", {})
                tool_id = call.get("id") or "toolu_" + uuid.uuid4().hex[:20]
                self.stream({"type": "message_start", "message": {"role": "assistant"}})
                self.stream({"type": "content_block_start", "index": 0,
                             "content_block": {"type": "tool_use", "id": tool_id, "name": name, "input": {}}})
                self.stream({"type": "content_block_delta", "index": 0,
                             "delta": {"type": "input_json_delta", "partial_json": json.dumps(tool_input)}})
                self.stream({"type": "message_stop"})
                self.message([{"type": "tool_use", "id": tool_id, "name": name, "input": tool_input}])
                if "mcp" in step:
                    try:
                        content, is_error = self.call_mcp(call["server"], call["tool"], tool_input)
                    except Exception as e:
                        content, is_error = [{"type": "text", "text": "MCP error: %s" % e}], True
                else:
                    content, is_error = call.get("result", ""), bool(call.get("is_error"))
                    if name in ("Edit", "Write", "MultiEdit", "NotebookEdit"):
                        self.apply_edit(name, tool_input)
                hooks = self.run_hooks("PostToolUse", {"hook_event_name": "PostToolUse", "session_id": self.session_id,
                                                       "cwd": os.getcwd(), "tool_name": name, "tool_input": tool_input},
                                       tool_name=name)
                for _, stdout in hooks:
                    try:
                        extra = json.loads(stdout).get("hookSpecificOutput", {}).get("additionalContext")
                    except (ValueError, AttributeError):
                        extra = None
                    if extra:
                        content = (content if isinstance(content, list) else [{"type": "text", "text": content}]) + \
                            [{"type": "text", "text": extra}]
                self.tool_result(tool_id, content, is_error)
                feedback = (content, is_error)
            elif "result" in step:
                result = step["result"]
        self.run_hooks("Stop", {"hook_event_name": "Stop", "session_id": self.session_id, "cwd": os.getcwd(),
                                "stop_hook_active": False})
        final = {"type": "result", "subtype": "success", "is_error": False, "duration_ms": int((time.time() - started) * 1000),
                 "num_turns": 1, "result": final_text, "session_id": self.session_id, "total_cost_usd": 0.0}
        if self.interrupted:
            final.update({"subtype": "error_during_execution", "is_error": True, "result": "Interrupted by user"})
        if self.settings.get("fastMode"):
            final["fast_mode_state"] = "on"
        final.update(result)
        out(final)

    def steps_for(self, text):
        """The turn's steps: the scenario's next turn, else what its "requests" make of the message,
        else an echo. A generator that is sent each tool step's (content, is_error)."""
        if self.turns:
            return scripted(self.turns.pop(0).get("steps", []))
        known = self.scenario.get("requests")
        if known:
            import person_requests
            return person_requests.steps(person_requests.understand(text, known), known, os.getcwd())
        return scripted([{"text": "You said: " + text}])

    def apply_edit(self, name, tool_input):
        path = tool_input.get("file_path")
        if not path:
            return
        if name == "Write":
            with open(path, "w") as f:
                f.write(tool_input.get("content", ""))
        elif name == "Edit" and os.path.exists(path):
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace(tool_input.get("old_string", ""), tool_input.get("new_string", ""), 1))

    def run(self):
        import signal
        signal.signal(signal.SIGINT, lambda *_: (sys.stderr.write("Interrupted.\n"), sys.stderr.flush(), os._exit(130)))
        while True:
            line = self.read_line()
            if line is None:
                break
            if not line.strip():
                continue
            msg = parse(line)
            if msg.get("type") == "control_request":
                out({"type": "control_response", "response": {"subtype": "success", "request_id": msg.get("request_id")}})
                continue
            if msg.get("type") != "user":
                continue
            content = msg.get("message", {}).get("content", [])
            text = content if isinstance(content, str) else "".join(
                c.get("text", "") for c in content if isinstance(c, dict) and c.get("type") == "text")
            record(self.session_id, text)
            self.play(text)
        for client in self.clients.values():
            client.close()


def scripted(steps):
    for step in steps:
        yield step


def parse(line):
    try:
        msg = json.loads(line)
        return msg if isinstance(msg, dict) else {}
    except ValueError:
        return {}


def conversation(argv):
    opts = {}
    i = 0
    takes_value = {"--input-format": "input_format", "--output-format": "output_format", "--model": "model",
                   "--effort": "effort", "--permission-mode": "permission_mode", "--allowedTools": "allowed_tools",
                   "--tools": "tools", "--append-system-prompt": "system_prompt", "--mcp-config": "mcp_config",
                   "--settings": "settings", "--resume": "resume"}
    flags = {"-p": "print", "--verbose": "verbose", "--include-partial-messages": "partial",
             "--strict-mcp-config": "strict", "--dangerously-skip-permissions": "skip_permissions"}
    while i < len(argv):
        a = argv[i]
        if a in takes_value:
            if i + 1 >= len(argv):
                fail("error: option '%s' argument missing" % a)
            opts[takes_value[a]] = argv[i + 1]
            i += 2
        elif a in flags:
            opts[flags[a]] = True
            i += 1
        else:
            fail("error: unknown option '%s'" % a)
    if opts.get("input_format") != "stream-json" or opts.get("output_format") != "stream-json":
        fail("Error: this stand-in only speaks stream-json both ways")
    if opts.get("output_format") == "stream-json" and not opts.get("verbose"):
        fail("Error: When using --print, --output-format=stream-json requires --verbose")
    if opts.get("permission_mode") and opts["permission_mode"] not in PERMISSION_MODES:
        fail("error: option '--permission-mode' argument '%s' is invalid" % opts["permission_mode"])
    if opts.get("strict") and not opts.get("mcp_config"):
        fail("Error: --strict-mcp-config needs --mcp-config")
    for key in ("mcp_config", "settings"):
        if opts.get(key):
            try:
                json.loads(opts[key])
            except ValueError:
                fail("Error: invalid JSON given to --%s" % key.replace("_", "-"))
    Conversation(opts).run()


# ---------------------------------------------------------------- account and installation

def auth(argv):
    store = load_store()
    if argv[:1] == ["status"]:
        account = store.get("oauthAccount")
        answer = {"loggedIn": bool(account), "authMethod": "claude.ai" if account else "none"}
        if account:
            answer["email"] = account.get("emailAddress")
        out(answer)
        return
    if argv[:1] == ["login"]:
        import uuid
        if not sys.stdin.isatty():
            fail("Error: auth login needs an interactive terminal")
        plan = scenario().get("login", {})
        state = uuid.uuid4().hex
        print("\x1b]0;claude\x07Opening browser to sign in\u2026")
        print("If the browser didn't open, visit: https://claude.ai/oauth/authorize?code=true&state=%s" % state)
        if plan.get("outcome") == "error":
            print("\u2717 Login failed: %s" % plan.get("message", "the sign-in was refused"))
            sys.exit(1)
        sys.stdout.write("\x1b[1mPaste code here if prompted >\x1b[0m ")
        sys.stdout.flush()
        code = sys.stdin.readline().strip()
        if not code or code != plan.get("code", code):
            print("Error: invalid code")
            sys.exit(1)
        store["oauthAccount"] = {"emailAddress": plan.get("email", "person@example.com")}
        save_store(store)
        print("\r\nLogin successful.")
        return
    fail("error: unknown command 'auth %s'" % " ".join(argv))


def update():
    store = load_store()
    current = version()
    plan = scenario().get("update", {})
    print("Current version: %s" % current)
    print("Checking for updates...")
    if plan.get("fail"):
        print("Error: %s" % plan["fail"])
        sys.exit(1)
    newer = plan.get("available")
    if not newer or newer == current:
        print("Claude Code is up to date (%s)" % current)
        return
    print("New version available: %s (current: %s)" % (newer, current))
    print("Installing update...")
    store["installedVersion"] = newer
    save_store(store)
    print("Successfully updated from %s to version %s" % (current, newer))


# ---------------------------------------------------------------- MCP registrations

def mcp(argv):
    if not argv:
        fail("error: missing command")
    command, rest = argv[0], argv[1:]
    store = load_store()
    servers = store.setdefault("mcpServers", {})
    if command == "add":
        scope, transport, client_id, callback, secret = "local", "stdio", None, None, False
        words, i = [], 0
        while i < len(rest):
            a = rest[i]
            if a == "--":
                words += rest[i + 1:]
                break
            if a in ("-s", "--scope"):
                scope = rest[i + 1]; i += 2
            elif a in ("-t", "--transport"):
                transport = rest[i + 1]; i += 2
            elif a == "--client-id":
                client_id = rest[i + 1]; i += 2
            elif a == "--callback-port":
                callback = int(rest[i + 1]); i += 2
            elif a == "--client-secret":
                secret = True; i += 1
            elif a.startswith("-"):
                fail("error: unknown option '%s'" % a)
            else:
                words.append(a); i += 1
        if len(words) < 2:
            fail("error: missing required argument 'commandOrUrl'")
        name = words[0]
        if name in servers:
            fail("MCP server %s already exists in %s config" % (name, scope))
        if transport == "http":
            entry = {"type": "http", "url": words[1]}
            if not words[1].startswith("https://"):
                fail("Error: an HTTP server needs an https address")
        else:
            entry = {"type": "stdio", "command": words[1], "args": words[2:]}
        if secret:
            value = os.environ.get("MCP_CLIENT_SECRET")
            if not value:
                fail("Error: --client-secret given but MCP_CLIENT_SECRET is not set")
            entry["oauth"] = {"clientId": client_id, "callbackPort": callback, "hasSecret": True}
        entry["scope"] = scope
        servers[name] = entry
        save_store(store)
        kind = "HTTP" if transport == "http" else "stdio"
        print("Added %s MCP server %s to %s config" % (kind, name, scope))
        return
    if command == "remove":
        scope, name = None, None
        i = 0
        while i < len(rest):
            if rest[i] in ("-s", "--scope"):
                scope = rest[i + 1]; i += 2
            else:
                name = rest[i]; i += 1
        entry = servers.get(name)
        if not entry or (scope and entry.get("scope") != scope):
            fail("No MCP server found with name: %s" % name)
        del servers[name]
        store.get("mcpAuth", {}).pop(name, None)
        save_store(store)
        print("Removed MCP server %s from %s config" % (name, entry.get("scope")))
        return
    if command == "get":
        name = rest[0] if rest else ""
        entry = servers.get(name)
        if not entry:
            fail("No MCP server found with name: %s" % name)
        print("%s:" % name)
        print("  Scope: %s config" % entry.get("scope", "local").capitalize())
        print("  Status: %s" % status_words(name, entry, store))
        print("  Type: %s" % entry.get("type"))
        if entry.get("type") == "http":
            print("  URL: %s" % entry["url"])
        else:
            print("  Command: %s" % entry["command"])
            print("  Args: %s" % " ".join(entry.get("args", [])))
        return
    if command == "list":
        if not servers:
            print("No MCP servers configured. Use `claude mcp add` to add a server.")
            return
        print("Checking MCP server health...\n")
        for name, entry in servers.items():
            where = "%s (HTTP)" % entry["url"] if entry.get("type") == "http" else \
                " ".join([entry["command"]] + entry.get("args", []))
            print("%s: %s - %s" % (name, where, status_words(name, entry, store)))
        return
    if command == "login":
        import uuid
        name = rest[0] if rest else ""
        entry = servers.get(name)
        if not entry:
            fail("No MCP server found with name: %s" % name)
        if not sys.stdin.isatty():
            fail("Error: mcp login needs an interactive terminal")
        plan = scenario().get("mcpLogin", {})
        print("Opening your browser to authenticate with %s\u2026" % name)
        print("If it did not open, go to %s/authorize?client=claude-code&state=%s" % (entry.get("url", "https://example.invalid").rstrip("/"),
                                                                                     uuid.uuid4().hex))
        sys.stdout.flush()
        time.sleep(float(plan.get("delay", 0.2)))
        if plan.get("outcome") == "error":
            print("Error: %s" % plan.get("message", "authorization was denied"))
            sys.exit(1)
        if plan.get("outcome") == "hang":
            time.sleep(600)
        if plan.get("outcome") == "quit":
            sys.exit(1)  # the window closed: no words, a failure status
        store.setdefault("mcpAuth", {})[name] = True
        save_store(store)
        print("Successfully authenticated with %s." % name)
        return
    if command == "logout":
        name = rest[0] if rest else ""
        store.setdefault("mcpAuth", {}).pop(name, None)
        save_store(store)
        print("Signed out of %s." % name)
        return
    fail("error: unknown command 'mcp %s'" % command)


def status_words(name, entry, store):
    if entry.get("type") == "http":
        return "\u2713 Connected" if store.get("mcpAuth", {}).get(name) else "\u26a0 Needs authentication"
    return "\u2713 Connected" if stdio_healthy(entry) else "\u2717 Failed to connect"


def one_shot(argv):
    prompt = argv[1]
    plan = scenario().get("oneShot")
    if plan is not None:
        sys.stdout.write(plan)
        return
    lines = [l for l in prompt.splitlines() if l.strip()]
    # The request's last line is the message behind a short label ("The task: ..."): the words
    # after the label name the task.
    last = re.sub(r"^[A-Za-z ]{1,20}:\s*", "", lines[-1]) if lines else ""
    words = (last or "task").split()[:4]
    title = " ".join(words)
    title = title[:1].upper() + title[1:]
    slug = re.sub(r"-+", "-", re.sub(r"[^a-z0-9]", "-", title.lower())).strip("-") or "task"
    print(json.dumps({"title": title, "type": "feat", "slug": slug}))


def main(argv):
    if argv in (["--version"], ["-v"]):
        print("%s (Claude Code)" % version())
        return
    if argv[:1] == ["auth"]:
        return auth(argv[1:])
    if argv[:1] == ["update"]:
        return update()
    if argv[:1] == ["mcp"]:
        return mcp(argv[1:])
    if argv[:1] == ["-p"] and len(argv) > 1 and not argv[1].startswith("-"):
        return one_shot(argv)
    if argv[:1] == ["-p"]:
        return conversation(argv)
    fail("error: this stand-in does not know '%s'" % " ".join(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
