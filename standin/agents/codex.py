#!/usr/bin/python3 -S
"""Stand-in for the Codex command-line program's non-interactive mode.

`codex exec --json [--skip-git-repo-check] [-C folder] [-m model] <permission> <prompt>` starts a
thread, `codex exec resume <id> --json <prompt>` continues one; both print the program's JSON lines
(thread.started, turn.started, item.completed ..., turn.completed). Threads are kept under
"~/.codex/sessions". The turn plays the next turn of the scenario file (PEVRA_STANDIN_SCENARIO,
{"turns": [{"items": [...], "exit": status, "stderr": "..."}]}) and does the work its items name:
a command_execution item runs its command in the folder, a file_change item writes its files
(refused under the read-only sandbox). Without a scenario it answers "You said: <prompt>"; past the
scenario's turns, its "requests" (person_requests.py) are understood and done as one file change.
"""
# Started once a turn: what only some turns need is imported where they use it, and it runs
# without the site module (-S), as it needs nothing from site-packages.
import json
import os
import sys
import time

# person_requests lies beside this program.
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

SESSIONS = os.path.join(os.path.expanduser("~"), ".codex", "sessions")


def fail(message, status=2):
    sys.stderr.write(message + "\n")
    sys.exit(status)


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def load_thread(thread_id):
    try:
        with open(os.path.join(SESSIONS, thread_id + ".json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def save_thread(thread):
    os.makedirs(SESSIONS, exist_ok=True)
    path = os.path.join(SESSIONS, thread["id"] + ".json")
    with open(path + ".tmp", "w") as f:
        json.dump(thread, f)
    os.replace(path + ".tmp", path)


def parse(argv):
    if argv[:1] != ["exec"]:
        fail("error: this stand-in only knows 'exec'")
    argv = argv[1:]
    opts = {"resume": None, "folder": os.getcwd(), "model": None, "sandbox": "read-only", "json": False}
    if argv[:1] == ["resume"]:
        if len(argv) < 2:
            fail("error: resume needs a session id")
        opts["resume"] = argv[1]
        argv = argv[2:]
    words = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "--json":
            opts["json"] = True
        elif a == "--skip-git-repo-check":
            opts["skip_git"] = True
        elif a in ("-C", "--cd") and not opts["resume"]:
            opts["folder"] = argv[i + 1]; i += 1
        elif a in ("-m", "--model") and not opts["resume"]:
            opts["model"] = argv[i + 1]; i += 1
        elif a == "--full-auto" and not opts["resume"]:
            opts["sandbox"] = "workspace-write"
        elif a == "--dangerously-bypass-approvals-and-sandbox" and not opts["resume"]:
            opts["sandbox"] = "danger-full-access"
        elif a in ("-s", "--sandbox") and not opts["resume"]:
            if argv[i + 1] not in ("read-only", "workspace-write", "danger-full-access"):
                fail("error: invalid value '%s' for '--sandbox'" % argv[i + 1])
            opts["sandbox"] = argv[i + 1]; i += 1
        elif a.startswith("-"):
            fail("error: unexpected argument '%s' found" % a)
        else:
            words.append(a)
        i += 1
    if len(words) != 1:
        fail("error: exactly one prompt is expected, got %d" % len(words))
    if not opts["json"]:
        fail("error: this stand-in only prints --json")
    opts["prompt"] = words[0]
    return opts


def scenario():
    path = os.environ.get("PEVRA_STANDIN_SCENARIO")
    if not path:
        return {}
    with open(path) as f:
        return json.load(f)


def scenario_turn(index):
    turns = scenario().get("turns", [])
    return turns[index] if index < len(turns) else None


def requested_turn(prompt, folder):
    """The turn for a request the scenario's "requests" understand: the edit as a file change and a
    one-line answer (Codex has no reload hook to wait on), or a plain no."""
    known = scenario().get("requests")
    if not known:
        return None
    import person_requests
    request = person_requests.understand(prompt, known)
    if request["kind"] == "cannot":
        return {"items": [{"type": "agent_message", "text": person_requests.CANNOT + request["why"] + " I changed nothing."}]}
    path, old, new, what = person_requests.plan_edit(request, known, folder)
    if not path:
        return {"items": [{"type": "agent_message", "text": what + " I changed nothing."}]}
    text = person_requests.read_text(path) or ""
    return {"items": [{"type": "file_change", "changes": [{"path": os.path.relpath(path, folder), "kind": "update",
                                                           "content": text.replace(old, new, 1)}]},
                      {"type": "agent_message", "text": "Done: %s." % what}]}


def run_item(item, thread, counter):
    kind = item.get("type")
    item = dict(item)
    item.setdefault("id", "item_%d" % counter)
    folder = thread["folder"]
    if kind == "command_execution" and "aggregated_output" not in item:
        import subprocess
        command = item.get("command", "")
        done = subprocess.run(["/bin/bash", "-lc", command], cwd=folder, capture_output=True, text=True)
        item["aggregated_output"] = done.stdout + done.stderr
        item["exit_code"] = done.returncode
        item["status"] = "completed" if done.returncode == 0 else "failed"
    elif kind == "file_change":
        if thread["sandbox"] == "read-only":
            emit({"type": "error", "message": "file changes are not allowed in the read-only sandbox"})
            return
        for change in item.get("changes", []):
            if "content" in change and "path" in change:
                target = os.path.join(folder, change["path"])
                os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
                with open(target, "w") as f:
                    f.write(change["content"])
                change.setdefault("kind", "add")
        item["changes"] = [{k: v for k, v in c.items() if k != "content"} for c in item.get("changes", [])]
    emit({"type": "item.started", "item": {k: v for k, v in item.items() if k in ("id", "type")}})
    emit({"type": "item.completed", "item": item})


def main():
    argv = sys.argv[1:]
    if argv in (["--version"], ["-V"]):
        print("codex-cli 0.60.0")
        return
    opts = parse(argv)
    if opts["resume"]:
        thread = load_thread(opts["resume"])
        if thread is None:
            emit({"type": "error", "message": "no rollout found for thread id %s" % opts["resume"]})
            sys.exit(1)
    else:
        import subprocess
        import uuid
        if not os.path.isdir(opts["folder"]):
            fail("error: no such folder: %s" % opts["folder"], 1)
        if not opts.get("skip_git") and subprocess.run(["git", "-C", opts["folder"], "rev-parse"], capture_output=True).returncode != 0:
            fail("Not inside a trusted directory and --skip-git-repo-check was not specified.", 1)
        thread = {"id": str(uuid.uuid4()), "folder": opts["folder"], "model": opts["model"], "sandbox": opts["sandbox"],
                  "turns": []}
    emit({"type": "thread.started", "thread_id": thread["id"]})
    emit({"type": "turn.started"})
    turn = scenario_turn(len(thread["turns"])) or requested_turn(opts["prompt"], thread["folder"]) or \
        {"items": [{"type": "agent_message", "text": "You said: " + opts["prompt"]}]}
    thread["turns"].append(opts["prompt"])
    save_thread(thread)
    for counter, item in enumerate(turn.get("items", [])):
        if "raw" in item:
            sys.stdout.write(item["raw"] + "\n")
            sys.stdout.flush()
            continue
        if "wait" in item:
            time.sleep(float(item["wait"]))
            continue
        run_item(item, thread, counter)
    if turn.get("stderr"):
        sys.stderr.write(turn["stderr"])
        sys.stderr.flush()
    status = int(turn.get("exit", 0))
    if status == 0:
        emit({"type": "turn.completed", "usage": {"input_tokens": len(opts["prompt"]), "output_tokens": 1}})
    else:
        emit({"type": "turn.failed", "error": {"message": "turn failed"}})
    sys.exit(status)


if __name__ == "__main__":
    main()
