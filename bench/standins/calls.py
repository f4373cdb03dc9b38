"""Times the stand-ins' busiest calls in a home of their own: a device booted with an app
installed, and claude with Pevra's MCP server registered. usage: calls.py <build> <rounds>"""
import json
import os
import plistlib
import shutil
import statistics
import subprocess
import sys
import tempfile

build, rounds = os.path.abspath(sys.argv[1]), int(sys.argv[2])
simctl = os.path.join(build, "standin/Xcode.app/Contents/Developer/usr/bin/simctl")
claude = os.path.join(build, "standin/agents/claude")
home = tempfile.mkdtemp(prefix="pevra-bench-standins-")
env = dict(os.environ, HOME=home)
for key in ("PEVRA_SIMCTL_LOG", "PEVRA_SIMCTL_FAIL", "PEVRA_SIMCTL_HANG", "PEVRA_STANDIN_SCENARIO"):
    env.pop(key, None)


def run(argv):
    done = subprocess.run(argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("standins: %s failed: %s" % (" ".join(argv), done.stderr))
    return done.stdout


def cpu_ms(argv):
    """Processor time of one run, user and system, in milliseconds."""
    with open(os.devnull, "w") as null:
        child = subprocess.Popen(argv, env=env, stdout=null, stderr=null)
    _, _, usage = os.wait4(child.pid, 0)
    return (usage.ru_utime + usage.ru_stime) * 1000


try:
    devices = json.loads(run([simctl, "list", "devices", "-j"]))["devices"]
    udid = next(d["udid"] for group in devices.values() for d in group)
    run([simctl, "boot", udid])
    app = os.path.join(home, "Bench.app")
    os.makedirs(app)
    with open(os.path.join(app, "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleIdentifier": "dev.pevra.Bench", "CFBundleExecutable": "Bench"}, f)
    with open(os.path.join(app, "Bench"), "w") as f:
        f.write("#!/bin/sh\n")
    os.chmod(os.path.join(app, "Bench"), 0o755)
    run([simctl, "install", udid, app])
    run([claude, "mcp", "add", "-s", "user", "pevra", "--", os.path.join(build, "pevra"), "mcp"])
    calls = [
        ("bare python3 -S importing json", ["/usr/bin/python3", "-S", "-c", "import json"]),
        ("simctl list devices available -j", [simctl, "list", "devices", "available", "-j"]),
        ("simctl get_app_container", [simctl, "get_app_container", udid, "dev.pevra.Bench", "app"]),
        ("simctl terminate (nothing running)", [simctl, "terminate", udid, "dev.pevra.Bench"]),
        ("claude auth status", [claude, "auth", "status"]),
        ("claude --version", [claude, "--version"]),
        ("claude mcp get pevra (starts pevra mcp)", [claude, "mcp", "get", "pevra"]),
    ]
    for name, argv in calls:
        cpu_ms(argv)  # the first run reads the files from disk
        print("%-42s %6.1f ms a call" % (name, statistics.median(cpu_ms(argv) for _ in range(rounds))), flush=True)
finally:
    subprocess.run([simctl, "shutdown", "all"], env=env, capture_output=True)
    shutil.rmtree(home, ignore_errors=True)
