#!/usr/bin/python3 -S
"""A small GitHub command-line client for machines without GitHub.

It keeps its pull requests in ~/.config/gh/standin-pulls.json, one list per repository, and reads
the repository from the folder's origin remote, so `pr create` and `pr view` behave like the real
client against that remote: the head branch must be pushed, and a branch has one open pull request.
"""
import json
import os
import re
import subprocess
import sys

CONFIG = os.path.join(os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config"), "gh")
PULLS = os.path.join(CONFIG, "standin-pulls.json")


def fail(message, code=1):
    sys.stderr.write(message + "\n")
    sys.exit(code)


def git(*args):
    r = subprocess.run(["git", *args], capture_output=True, text=True)
    return r.returncode, r.stdout.strip()


def repository():
    code, url = git("remote", "get-url", "origin")
    if code != 0 or not url:
        fail("none of the git remotes configured for this repository point to a known GitHub host")
    url = url[:-4] if url.endswith(".git") else url
    m = re.match(r"^[a-z+]+://[^/]+/([^/]+)/([^/]+)$", url) or re.match(r"^[^@]+@[^:]+:([^/]+)/([^/]+)$", url)
    if m:
        return m.group(1) + "/" + m.group(2)
    parts = [p for p in url.split("/") if p]
    if len(parts) >= 2:
        return parts[-2] + "/" + parts[-1]
    fail("could not determine the repository of " + url)


def load():
    try:
        with open(PULLS) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def save(data):
    os.makedirs(CONFIG, exist_ok=True)
    tmp = PULLS + ".tmp"
    with open(tmp, "w") as f:
        json.dump(data, f, indent=1)
    os.replace(tmp, PULLS)


def option(args, name):
    for i, a in enumerate(args):
        if a == name and i + 1 < len(args):
            return args[i + 1]
        if a.startswith(name + "="):
            return a[len(name) + 1:]
    return None


def default_branch():
    code, out = git("ls-remote", "--symref", "origin", "HEAD")
    m = re.search(r"ref: refs/heads/(\S+)\s+HEAD", out) if code == 0 else None
    return m.group(1) if m else "main"


def pr_create(args):
    _, current = git("symbolic-ref", "--short", "-q", "HEAD")
    head = option(args, "--head") or current
    repo = repository()
    code, out = git("ls-remote", "--heads", "origin", head)
    if code != 0 or not out:
        fail("aborted: you must first push the current branch to a remote, or use the --head flag")
    base = option(args, "--base") or default_branch()
    pulls = load()
    mine = pulls.setdefault(repo, [])
    for pr in mine:
        if pr["head"] == head and pr["state"] == "open":
            fail('a pull request for branch "%s" into branch "%s" already exists:\n%s' % (head, pr["base"], pr["url"]))
    title = option(args, "--title")
    if title is None and "--fill" in args:
        _, title = git("log", "-1", "--format=%s", head)
    if not title:
        fail("must provide `--title` and `--body` (or `--fill`) when not running interactively")
    number = len(mine) + 1
    url = "https://github.com/%s/pull/%d" % (repo, number)
    mine.append({"number": number, "head": head, "base": base, "title": title, "state": "open", "url": url})
    save(pulls)
    print(url)


def pr_view(args):
    rest = [a for a in args if not a.startswith("-")]
    repo = repository()
    _, current = git("symbolic-ref", "--short", "-q", "HEAD")
    # The positional argument is a branch (or a number); values of options are not positional.
    skip = set()
    for name in ("--json", "-q", "--jq", "--template", "-t"):
        v = option(args, name)
        if v is not None:
            skip.add(v)
    rest = [a for a in rest if a not in skip]
    wanted = rest[0] if rest else current
    for pr in reversed(load().get(repo, [])):
        if pr["head"] == wanted or str(pr["number"]) == wanted:
            fields = option(args, "--json")
            query = option(args, "-q") or option(args, "--jq")
            if fields and query:
                value = pr
                for key in [k for k in query.split(".") if k]:
                    value = value.get(key) if isinstance(value, dict) else None
                print("" if value is None else value)
            elif fields:
                print(json.dumps({k: pr.get(k) for k in fields.split(",")}))
            else:
                print("%s #%d\n%s" % (pr["title"], pr["number"], pr["url"]))
            return
    fail('no pull requests found for branch "%s"' % wanted)


def auth_token():
    token = os.environ.get("GH_TOKEN") or os.environ.get("GITHUB_TOKEN")
    if not token:
        try:
            with open(os.path.join(CONFIG, "hosts.yml")) as f:
                for line in f:
                    m = re.match(r"\s*oauth_token:\s*(\S+)", line)
                    if m:
                        token = m.group(1)
                        break
        except OSError:
            pass
    if not token:
        fail("no oauth token found for github.com")
    print(token)


def main(argv):
    if argv[:2] == ["auth", "token"]:
        return auth_token()
    if argv[:2] == ["pr", "create"]:
        return pr_create(argv[2:])
    if argv[:2] == ["pr", "view"]:
        return pr_view(argv[2:])
    fail("unknown command %s" % " ".join(argv))


if __name__ == "__main__":
    main(sys.argv[1:])
