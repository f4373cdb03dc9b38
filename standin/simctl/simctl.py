#!/usr/bin/python3 -S
"""simctl for the Linux stand-in platform.

Keeps a device set under $HOME/Library/Developer/CoreSimulator/Devices, one folder per device with
its XML device.plist (state 1 shut down, 3 booted). A booted device runs a small daemon
(simdaemon.py) that owns its framebuffer file. Apps are installed into the device's data folder
and launched as Linux processes. Every call is appended, as one JSON line, to the call log
($PEVRA_SIMCTL_LOG, else ~/Library/Logs/CoreSimulator/simctl-calls.log).

Knobs for tests: PEVRA_SIMCTL_STALLS=N makes the first N boot-status watches of a device report
the same status forever; PEVRA_SIMCTL_FAIL="verb[,verb]" makes those verbs fail with status 1;
PEVRA_SIMCTL_HANG="verb[,verb]" makes them never answer.
"""

# simctl runs hundreds of times in a live test, so it starts light: only what nearly every verb
# needs is imported here, the rest where it is used, and it runs without the site module (-S), as
# it needs nothing from site-packages.
import fcntl
import json
import os
import plistlib
import struct
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
STATE_SHUTDOWN, STATE_BOOTED = 1, 3
STATE_NAMES = {0: "Creating", 1: "Shutdown", 2: "Booting", 3: "Booted", 4: "Shutting Down"}
FB_HEADER = struct.Struct("<4sIIIIIQ")  # magic, version, width, height, stride, format, frame


class Failure(Exception):
    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def home():
    return os.environ.get("HOME") or os.path.expanduser("~")


def device_set():
    return os.path.join(home(), "Library/Developer/CoreSimulator/Devices")


def catalogue():
    for candidate in (os.path.join(HERE, "../share/simctl/catalogue.json"), os.path.join(HERE, "catalogue.json")):
        if os.path.exists(candidate):
            with open(candidate) as f:
                return json.load(f)
    raise Failure("simctl: the device catalogue is missing")


def log_call(argv):
    path = os.environ.get("PEVRA_SIMCTL_LOG") or os.path.join(home(), "Library/Logs/CoreSimulator/simctl-calls.log")
    try:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        line = json.dumps({"time": time.time(), "pid": os.getpid(), "args": argv}) + "\n"
        with open(path, "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            f.write(line)
    except OSError:
        pass


class SetLock:
    """Serialises changes to the device set between simctl processes."""

    def __enter__(self):
        os.makedirs(device_set(), exist_ok=True)
        self.f = open(os.path.join(device_set(), ".simctl.lock"), "a+")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.f.close()


# --- the device set ---------------------------------------------------------------------------

def ensure_default_set():
    root = device_set()
    if os.path.isdir(root):
        return
    os.makedirs(root, exist_ok=True)
    for d in catalogue().get("defaultDevices", []):
        make_device(d["name"], d["deviceType"], d["runtime"])


def device_dir(udid):
    return os.path.join(device_set(), udid)


def read_device(udid):
    try:
        with open(os.path.join(device_dir(udid), "device.plist"), "rb") as f:
            record = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return None
    return record if isinstance(record, dict) and record.get("UDID") == udid else None


def write_device(record):
    path = os.path.join(device_dir(record["UDID"]), "device.plist")
    tmp = path + ".tmp-%d" % os.getpid()
    with open(tmp, "wb") as f:
        plistlib.dump(record, f, fmt=plistlib.FMT_XML)
    os.replace(tmp, path)


def all_devices():
    ensure_default_set()
    out = []
    for name in sorted(os.listdir(device_set())):
        if name.startswith("."):
            continue
        record = read_device(name)
        if record:
            out.append(record)
    return out


def make_device(name, device_type, runtime):
    import uuid
    udid = str(uuid.uuid4()).upper()
    os.makedirs(os.path.join(device_dir(udid), "data"), exist_ok=True)
    write_device({"UDID": udid, "name": name, "deviceType": device_type, "runtime": runtime, "state": STATE_SHUTDOWN})
    return udid


def find_device(name, want_booted=None):
    """A device by UDID, or "booted" for a booted one."""
    devices = all_devices()
    if name == "booted":
        booted = [d for d in devices if d.get("state") == STATE_BOOTED]
        if not booted:
            raise Failure("No devices are booted.", 149)
        return booted[0]
    for d in devices:
        if d["UDID"] == name.upper():
            return d
    raise Failure("Invalid device: %s" % name, 148)


def require_booted(record):
    if record.get("state") != STATE_BOOTED:
        raise Failure("Unable to perform the operation: the device is not booted (current state: %s)"
                      % STATE_NAMES.get(record.get("state"), "Unknown"), 149)


def booted_device(args, count, usage):
    """The booted device the first argument names, after a check of the argument count."""
    if len(args) < count:
        raise Failure("Usage: simctl " + usage, 64)
    record = find_device(args[0])
    require_booted(record)
    return record


def runtime_of(name):
    for r in catalogue()["runtimes"]:
        if name in (r["identifier"], r["name"]):
            return r
    return None


def device_type_of(name):
    for t in catalogue()["deviceTypes"]:
        if name in (t["identifier"], t["name"]):
            return t
    return None


def folder_size(path):
    total = 0
    for dirpath, _, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(dirpath, f)).st_size
            except OSError:
                pass
    return total


def iso(date):
    import datetime
    if not isinstance(date, datetime.datetime):
        return None
    return date.replace(tzinfo=None).strftime("%Y-%m-%dT%H:%M:%SZ")


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # An ended process that nobody has reaped yet is gone for our purposes.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return True


def process_started_at(pid):
    """When the process began, in seconds since the epoch; None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            ticks = int(f.read().rsplit(")", 1)[1].split()[19])
        with open("/proc/stat") as f:
            boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
        return boot + ticks / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError, StopIteration):
        return None


def read_pid(path):
    """The pid a pid file names, or None when that pid now belongs to a process started after the
    file was written: pids come round again, and a stale file must never aim a signal at a stranger."""
    try:
        with open(path) as f:
            pid = int(f.read().strip())
        written = os.path.getmtime(path)
    except (OSError, ValueError):
        return None
    started = process_started_at(pid)
    # Boot time is kept in whole seconds, so a little slack.
    if started is not None and started > written + 2:
        return None
    return pid


# --- list ---------------------------------------------------------------------------------------

def cmd_list(args):
    want_json = "-j" in args or "--json" in args
    words = [a for a in args if not a.startswith("-")]
    what = words[0] if words else None
    if what not in (None, "devices", "devicetypes", "runtimes", "pairs"):
        raise Failure("Invalid list type: %s" % what, 64)
    cat = catalogue()
    result = {}
    if what in (None, "devicetypes"):
        result["devicetypes"] = [{"identifier": t["identifier"], "name": t["name"], "productFamily":
                                  "iPad" if "iPad" in t["name"] else ("Apple Watch" if "Watch" in t["name"] else "iPhone")}
                                 for t in cat["deviceTypes"]]
    if what in (None, "runtimes"):
        result["runtimes"] = [{"identifier": r["identifier"], "name": r["name"], "version": r["version"],
                               "platform": r["platform"], "isAvailable": True} for r in cat["runtimes"]]
    if what in (None, "devices"):
        groups = {r["identifier"]: [] for r in cat["runtimes"]}
        for d in all_devices():
            data = os.path.join(device_dir(d["UDID"]), "data")
            entry = {
                "dataPath": data,
                "dataPathSize": folder_size(data),
                "logPath": os.path.join(home(), "Library/Logs/CoreSimulator", d["UDID"]),
                "udid": d["UDID"],
                "isAvailable": runtime_of(d["runtime"]) is not None,
                "deviceTypeIdentifier": d["deviceType"],
                "state": STATE_NAMES.get(d.get("state"), "Shutdown"),
                "name": d["name"],
            }
            last = iso(d.get("lastBootedAt"))
            if last:
                entry["lastBootedAt"] = last
                entry["lastUsedAt"] = last
            groups.setdefault(d["runtime"], []).append(entry)
        if "available" in words:
            groups = {k: [e for e in v if e["isAvailable"]] for k, v in groups.items()}
        result["devices"] = groups
    if what in (None, "pairs"):
        result["pairs"] = {}
    if want_json:
        print(json.dumps(result, indent=2))
        return
    if "devices" in result:
        print("== Devices ==")
        for runtime, entries in result["devices"].items():
            r = runtime_of(runtime)
            print("-- %s --" % (r["name"] if r else runtime))
            for e in entries:
                print("    %s (%s) (%s)" % (e["name"], e["udid"], e["state"]))
    if "devicetypes" in result:
        print("== Device Types ==")
        for t in result["devicetypes"]:
            print("%s (%s)" % (t["name"], t["identifier"]))
    if "runtimes" in result:
        print("== Runtimes ==")
        for r in result["runtimes"]:
            print("%s (%s) - %s" % (r["name"], r["version"], r["identifier"]))


# --- create, clone, delete ------------------------------------------------------------------------

def cmd_create(args):
    if len(args) < 2:
        raise Failure("Usage: simctl create <name> <device type id> [<runtime id>]", 64)
    name, type_spec = args[0], args[1]
    t = device_type_of(type_spec)
    if not t:
        raise Failure("Invalid device type: %s" % type_spec, 162)
    if len(args) > 2:
        r = runtime_of(args[2])
        if not r:
            raise Failure("Invalid runtime: %s" % args[2], 161)
    else:
        r = next(x for x in catalogue()["runtimes"] if x["platform"] == "iOS")
    with SetLock():
        ensure_default_set()
        print(make_device(name, t["identifier"], r["identifier"]))


def cmd_clone(args):
    import shutil
    import uuid
    if len(args) < 2:
        raise Failure("Usage: simctl clone <device> <new name>", 64)
    with SetLock():
        source = find_device(args[0])
        if source.get("state") != STATE_SHUTDOWN:
            raise Failure("Unable to clone device in current state: %s" % STATE_NAMES.get(source.get("state")), 149)
        udid = str(uuid.uuid4()).upper()
        shutil.copytree(os.path.join(device_dir(source["UDID"]), "data"), os.path.join(device_dir(udid), "data"), symlinks=True)
        record = {k: v for k, v in source.items() if k not in ("lastBootedAt",)}
        record.update({"UDID": udid, "name": args[1], "state": STATE_SHUTDOWN})
        write_device(record)
        print(udid)


def cmd_delete(args):
    import shutil
    if not args:
        raise Failure("Usage: simctl delete <device> [... <device>] | unavailable | all", 64)
    with SetLock():
        if args == ["all"]:
            targets = all_devices()
        elif args == ["unavailable"]:
            targets = [d for d in all_devices() if runtime_of(d["runtime"]) is None]
        else:
            targets = [find_device(a) for a in args]
        for d in targets:
            if d.get("state") == STATE_BOOTED:
                stop_device(d)
            shutil.rmtree(device_dir(d["UDID"]), ignore_errors=True)


# --- boot, bootstatus, shutdown -------------------------------------------------------------------

def daemon_pid_path(udid):
    return os.path.join(device_dir(udid), "daemon.pid")


def start_daemon(record):
    import subprocess
    t = device_type_of(record["deviceType"]) or {"points": [390, 844], "scale": 3}
    width, height = t["points"][0] * t["scale"], t["points"][1] * t["scale"]
    daemon = os.path.join(HERE, "simdaemon")
    if not os.path.exists(daemon):
        daemon = os.path.join(HERE, "simdaemon.py")
    log = open(os.path.join(device_dir(record["UDID"]), "daemon.log"), "ab")
    proc = subprocess.Popen([sys.executable, daemon, device_dir(record["UDID"]), str(width), str(height), str(t["scale"])],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True, close_fds=True)
    with open(daemon_pid_path(record["UDID"]), "w") as f:
        f.write(str(proc.pid))
    # The daemon has the framebuffer ready before boot reports back.
    fb = os.path.join(device_dir(record["UDID"]), "framebuffer")
    deadline = time.time() + 5
    while time.time() < deadline and not os.path.exists(fb):
        time.sleep(0.01)


def device_processes(udid, bundle_id=None):
    """Every process of ours running on the device (of one app when bundle_id is given): each gets
    the device's socket and its app's bundle id in its environment. The socket's path names this
    device set's device: another set (another home) may hold a device with the same UDID."""
    marks = [("SIMULATOR_DEVICE_SOCKET=" + os.path.join(device_dir(udid), "sim.sock")).encode()]
    if bundle_id:
        marks.append(("SIMULATOR_BUNDLE_ID=" + bundle_id).encode())
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue  # gone meanwhile, or another user's
        if all(mark in env for mark in marks):
            found.append(int(name))
    return found


def end_processes(pids):
    """SIGTERM, then SIGKILL for those still there after 3 s."""
    import signal
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
    deadline = time.time() + 3
    while time.time() < deadline and any(pid_alive(pid) for pid in pids):
        time.sleep(0.02)
    for pid in pids:
        if pid_alive(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def stop_device(record):
    import signal
    udid = record["UDID"]
    for pid_file in running_app_files(udid):
        pid = read_pid(pid_file)
        if pid and pid_alive(pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        try:
            os.remove(pid_file)
        except OSError:
            pass
    # A shutdown ends everything running on the device, the apps no pid file names included.
    end_processes(device_processes(udid))
    pid = read_pid(daemon_pid_path(udid))
    if pid and pid_alive(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            pass
        deadline = time.time() + 3
        while time.time() < deadline and pid_alive(pid):
            time.sleep(0.02)
    for name in ("daemon.pid", "framebuffer"):
        try:
            os.remove(os.path.join(device_dir(udid), name))
        except OSError:
            pass
    record["state"] = STATE_SHUTDOWN
    write_device(record)


def launchd_overrides(udid):
    """The launchd jobs the device's overrides file switches off, as CoreSimulator reads it at boot."""
    path = os.path.join(home(), "private/var/tmp", "com.apple.CoreSimulator.SimDevice." + udid, "disabled.plist")
    try:
        with open(path, "rb") as f:
            entries = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return []
    return sorted(k for k, v in entries.items() if v is True) if isinstance(entries, dict) else []


def boot_device(record):
    import datetime
    require_runtime(record)
    # The simulated OS starts without the disabled jobs; the list stays beside the device.
    with open(os.path.join(device_dir(record["UDID"]), "launchd-disabled.txt"), "w") as f:
        f.write("".join(label + "\n" for label in launchd_overrides(record["UDID"])))
    record["state"] = STATE_BOOTED
    record["lastBootedAt"] = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    write_device(record)
    start_daemon(record)


def require_runtime(record):
    if runtime_of(record["runtime"]) is None:
        raise Failure("Unable to boot device because its runtime is unavailable", 149)


def cmd_boot(args):
    if not args:
        raise Failure("Usage: simctl boot <device>", 64)
    with SetLock():
        record = find_device(args[0])
        if record.get("state") != STATE_SHUTDOWN:
            raise Failure("Unable to boot device in current state: %s" % STATE_NAMES.get(record.get("state")), 149)
        boot_device(record)


def cmd_shutdown(args):
    if not args:
        raise Failure("Usage: simctl shutdown <device> | all", 64)
    with SetLock():
        if args[0] == "all":
            for d in all_devices():
                if d.get("state") == STATE_BOOTED:
                    stop_device(d)
            return
        record = find_device(args[0])
        if record.get("state") != STATE_BOOTED:
            raise Failure("Unable to shutdown device in current state: %s" % STATE_NAMES.get(record.get("state")), 149)
        stop_device(record)


def cmd_bootstatus(args):
    if not args:
        raise Failure("Usage: simctl bootstatus <device> [-b]", 64)
    boot = "-b" in args
    with SetLock():
        record = find_device(args[0])
        print("Monitoring boot status for %s (%s)." % (record["name"], record["UDID"]), flush=True)
        if record.get("state") != STATE_BOOTED:
            if not boot:
                raise Failure("Device is not booted; pass -b to boot it", 149)
            boot_device(record)
        counter = os.path.join(device_dir(record["UDID"]), "bootstatus-count")
        seen = read_pid(counter) or 0
        with open(counter, "w") as f:
            f.write(str(seen + 1))
    stalls = int(os.environ.get("PEVRA_SIMCTL_STALLS", "0") or 0)
    start = time.time()
    if seen < stalls:
        # A scripted stall: the same status over and over until someone ends the watch.
        while True:
            print("Status=Waiting on System App, Elapsed=%.1fs" % (time.time() - start), flush=True)
            time.sleep(0.2)
    for status in ("Booting", "Waiting on BackBoard", "Waiting on System App", "Waiting on Data Migration"):
        print("Status=%s, Elapsed=%.1fs" % (status, time.time() - start), flush=True)
        time.sleep(0.02)
    print("Finished", flush=True)


# --- apps -------------------------------------------------------------------------------------

def apps_root(udid):
    return os.path.join(device_dir(udid), "data/Containers/Bundle/Application")


def data_root(udid):
    return os.path.join(device_dir(udid), "data/Containers/Data/Application")


def registry_path(udid):
    return os.path.join(device_dir(udid), "data/installed.json")


def read_registry(udid):
    try:
        with open(registry_path(udid)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def write_registry(udid, registry):
    path = registry_path(udid)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(registry, f, indent=2)
    os.replace(tmp, path)


def bundle_info(app):
    try:
        with open(os.path.join(app, "Info.plist"), "rb") as f:
            info = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException, ValueError):
        return None
    return info if isinstance(info, dict) else None


def cmd_install(args):
    import shutil
    import uuid
    if len(args) < 2:
        raise Failure("Usage: simctl install <device> <path>", 64)
    with SetLock():
        record = find_device(args[0])
        require_booted(record)
        app = os.path.abspath(args[1]).rstrip("/")
        info = bundle_info(app) if os.path.isdir(app) else None
        if not info or not isinstance(info.get("CFBundleIdentifier"), str):
            raise Failure("An error was encountered processing the command (domain=IXUserPresentableErrorDomain, code=1):\n"
                          "This app could not be installed at this time.\n"
                          "Failed to load Info.plist from bundle at path %s" % app, 1)
        executable = info.get("CFBundleExecutable") or os.path.splitext(os.path.basename(app))[0]
        if not os.path.isfile(os.path.join(app, executable)):
            raise Failure("An error was encountered processing the command (domain=IXUserPresentableErrorDomain, code=1):\n"
                          "Missing bundle executable %s in %s" % (executable, app), 1)
        bundle_id = info["CFBundleIdentifier"]
        registry = read_registry(record["UDID"])
        entry = registry.get(bundle_id)
        if not entry:
            entry = {"bundle": os.path.join(apps_root(record["UDID"]), str(uuid.uuid4()).upper()),
                     "data": os.path.join(data_root(record["UDID"]), str(uuid.uuid4()).upper())}
        target = os.path.join(entry["bundle"], os.path.basename(app))
        staging = target + ".installing"
        os.makedirs(entry["bundle"], exist_ok=True)
        shutil.rmtree(staging, ignore_errors=True)
        shutil.copytree(app, staging, symlinks=True)
        for old in os.listdir(entry["bundle"]):
            if old != os.path.basename(staging):
                shutil.rmtree(os.path.join(entry["bundle"], old), ignore_errors=True)
        os.replace(staging, target)
        os.makedirs(os.path.join(entry["data"], "Documents"), exist_ok=True)
        os.makedirs(os.path.join(entry["data"], "tmp"), exist_ok=True)
        entry["app"] = target
        entry["executable"] = executable
        registry[bundle_id] = entry
        write_registry(record["UDID"], registry)


def installed(record, bundle_id):
    entry = read_registry(record["UDID"]).get(bundle_id)
    if not entry or not os.path.isdir(entry.get("app", "")):
        raise Failure("An error was encountered processing the command (domain=NSPOSIXErrorDomain, code=2):\n"
                      "Unable to lookup in current state: %s is not installed" % bundle_id, 2)
    return entry


def cmd_uninstall(args):
    import shutil
    if len(args) < 2:
        raise Failure("Usage: simctl uninstall <device> <bundle id>", 64)
    with SetLock():
        record = find_device(args[0])
        require_booted(record)
        registry = read_registry(record["UDID"])
        entry = registry.pop(args[1], None)
        if entry:
            terminate_app(record["UDID"], args[1])
            shutil.rmtree(entry["bundle"], ignore_errors=True)
            shutil.rmtree(entry["data"], ignore_errors=True)
            write_registry(record["UDID"], registry)


def cmd_get_app_container(args):
    record = booted_device(args, 2, "get_app_container <device> <bundle id> [app|data]")
    entry = installed(record, args[1])
    kind = args[2] if len(args) > 2 else "app"
    if kind == "app":
        print(entry["app"])
    elif kind == "data":
        print(entry["data"])
    else:
        raise Failure("Invalid container type: %s" % kind, 64)


def running_dir(udid):
    return os.path.join(device_dir(udid), "running")


def running_app_files(udid):
    try:
        return [os.path.join(running_dir(udid), n) for n in os.listdir(running_dir(udid)) if n.endswith(".pid")]
    except OSError:
        return []


def terminate_app(udid, bundle_id):
    """Ends the app wherever it runs on the device, also a copy no pid file names (a launch whose
    caller was stopped midway still starts the app, and another may have taken the file since)."""
    pid = read_pid(os.path.join(running_dir(udid), bundle_id + ".pid"))
    pids = set(device_processes(udid, bundle_id))
    if pid and pid_alive(pid):
        pids.add(pid)
    if not pids:
        return False
    end_processes(sorted(pids))
    return True


def cmd_terminate(args):
    record = booted_device(args, 2, "terminate <device> <bundle id>")
    if not terminate_app(record["UDID"], args[1]):
        raise Failure("An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, code=164):\n"
                      "found nothing to terminate", 164)


def runtime_root():
    developer = os.path.dirname(os.path.dirname(HERE))
    return os.path.join(developer, "Platforms/iPhoneSimulator.platform/Library/Developer/CoreSimulator/Profiles/Runtimes",
                        "iOS.simruntime/Contents/Resources/RuntimeRoot")


def app_environment(record, entry):
    env = {
        "HOME": entry["data"],
        "CFFIXED_USER_HOME": entry["data"],
        "TMPDIR": os.path.join(entry["data"], "tmp") + "/",
        "PATH": "/usr/bin:/bin",
        "SIMULATOR_UDID": record["UDID"],
        "SIMULATOR_DEVICE_NAME": record["name"],
        "SIMULATOR_RUNTIME_VERSION": (runtime_of(record["runtime"]) or {}).get("version", ""),
        "SIMULATOR_FRAMEBUFFER": os.path.join(device_dir(record["UDID"]), "framebuffer"),
        "SIMULATOR_SHARED_RESOURCES_DIRECTORY": os.path.join(device_dir(record["UDID"]), "data"),
        "SIMULATOR_DEVICE_SOCKET": os.path.join(device_dir(record["UDID"]), "sim.sock"),
        "SIMULATOR_APPEARANCE": read_settings(record["UDID"]).get("ui", {}).get("appearance", "light"),
    }
    # The screen, in pixels and scale, as the platform's launch environment gives it.
    t = device_type_of(record["deviceType"]) or {"points": [390, 844], "scale": 3}
    env["SIMULATOR_MAINSCREEN_WIDTH"] = str(t["points"][0] * t["scale"])
    env["SIMULATOR_MAINSCREEN_HEIGHT"] = str(t["points"][1] * t["scale"])
    env["SIMULATOR_MAINSCREEN_SCALE"] = "%.1f" % t["scale"]
    # The simulated OS's libraries (UIKit and its toolkit) and fonts.
    root = runtime_root()
    if os.path.isdir(root):
        env["SIMULATOR_ROOT"] = root
        env["LD_LIBRARY_PATH"] = os.path.join(root, "usr/lib")
        fonts = os.path.join(root, "usr/share/fonts/fonts.conf")
        if os.path.exists(fonts):
            env["FONTCONFIG_FILE"] = fonts
    # A crashed simulator app ends at once; Swift's backtracer would otherwise wait 30 s for a key
    # on the console's terminal before the crash report is written. The console shows the crashed
    # thread's frames in plain text, as the platform's console does; the crash report has the rest.
    env["SWIFT_BACKTRACE"] = "enable=yes,interactive=no,color=no,threads=crashed,registers=none,images=none"
    for key in ("LANG", "LC_ALL", "PEVRA_TEST"):
        if key in os.environ:
            env[key] = os.environ[key]
    for key, value in os.environ.items():
        if key.startswith("SIMCTL_CHILD_") and len(key) > len("SIMCTL_CHILD_"):
            env[key[len("SIMCTL_CHILD_"):]] = value
    # The simulator's loader takes inserted libraries from DYLD_INSERT_LIBRARIES; Linux's from LD_PRELOAD.
    if env.get("DYLD_INSERT_LIBRARIES"):
        env["LD_PRELOAD"] = ":".join(p for p in env["DYLD_INSERT_LIBRARIES"].split(":") if p)
    return env


def crash_report(record, entry, pid, sig, started):
    """What the platform's crash reporter leaves for an app that died by a signal."""
    import datetime
    import signal
    names = {signal.SIGABRT: ("SIGABRT", "Abort trap: 6"), signal.SIGSEGV: ("SIGSEGV", "Segmentation fault: 11"),
             signal.SIGBUS: ("SIGBUS", "Bus error: 10"), signal.SIGILL: ("SIGILL", "Illegal instruction: 4"),
             signal.SIGTRAP: ("SIGTRAP", "Trace/BPT trap: 5"), signal.SIGFPE: ("SIGFPE", "Floating point exception: 8")}
    if sig not in names:
        return
    name, indicator = names[sig]
    process = entry["executable"]
    now = datetime.datetime.now()
    header = {"app_name": process, "timestamp": now.strftime("%Y-%m-%d %H:%M:%S.00 +0000"), "bug_type": "309",
              "name": process, "os_version": "iPhone OS %s (Simulator)" % (runtime_of(record["runtime"]) or {}).get("version", "")}
    body = {
        "procName": process, "pid": pid, "procPath": os.path.join(entry["app"], process),
        "captureTime": now.strftime("%Y-%m-%d %H:%M:%S.0000 +0000"),
        "procLaunch": datetime.datetime.fromtimestamp(started).strftime("%Y-%m-%d %H:%M:%S.0000 +0000"),
        "exception": {"type": "EXC_CRASH", "signal": name},
        "termination": {"flags": 0, "code": sig, "namespace": "SIGNAL", "indicator": indicator},
        "asi": {"libsystem_c.dylib": ["abort() called"]} if sig == signal.SIGABRT else {},
        "faultingThread": 0,
        "threads": [{"triggered": True, "id": pid, "queue": "com.apple.main-thread",
                     "frames": [{"imageOffset": 0, "imageIndex": 0, "symbol": "__pthread_kill"},
                                {"imageOffset": 0, "imageIndex": 1, "symbol": "main"}]}],
        "usedImages": [{"name": "libsystem_kernel.dylib", "path": "/usr/lib/system/libsystem_kernel.dylib"},
                       {"name": process, "path": os.path.join(entry["app"], process)}],
    }
    folder = os.path.join(home(), "Library/Logs/DiagnosticReports")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%s-%s.ips" % (process, now.strftime("%Y-%m-%d-%H%M%S")))
    n = 1
    while os.path.exists(path):
        path = os.path.join(folder, "%s-%s-%d.ips" % (process, now.strftime("%Y-%m-%d-%H%M%S"), n))
        n += 1
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(json.dumps(header) + "\n" + json.dumps(body, indent=2))
    os.replace(tmp, path)


def cmd_launch(args):
    import signal
    import subprocess
    console = None
    extra = []
    rest = []
    outputs = {}  # "--stdout"/"--stderr" -> file the app's stream goes to, without a console
    for a in args:
        if a in ("--console-pty", "--console") and not rest:
            console = a
        elif (a.startswith("--stdout=") or a.startswith("--stderr=")) and not rest:
            name, _, path = a.partition("=")
            if path:
                outputs[name] = os.path.abspath(path)
        elif a in ("-w", "--wait-for-debugger", "--terminate-running-process"):
            continue
        else:
            rest.append(a)
    if len(rest) < 2:
        raise Failure("Usage: simctl launch [--console-pty] <device> <bundle id> [<argv 1> ...]", 64)
    record = find_device(rest[0])
    require_booted(record)
    bundle_id, extra = rest[1], rest[2:]
    entry = installed(record, bundle_id)
    terminate_app(record["UDID"], bundle_id)
    executable = os.path.join(entry["app"], entry["executable"])
    env = app_environment(record, entry)
    env.setdefault("SIMULATOR_BUNDLE_ID", bundle_id)
    # The name the system shows for the app (its accessibility label): display name, else bundle name.
    info = bundle_info(entry["app"]) or {}
    shown = [info.get(k) for k in ("CFBundleDisplayName", "CFBundleName") if isinstance(info.get(k), str)]
    env.setdefault("SIMULATOR_BUNDLE_NAME", shown[0] if shown else entry["executable"])
    os.makedirs(running_dir(record["UDID"]), exist_ok=True)
    pid_file = os.path.join(running_dir(record["UDID"]), bundle_id + ".pid")
    started = time.time()

    if console == "--console-pty":
        import pty
        import termios
        master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST  # the app's "\n" stays "\n"
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        proc = subprocess.Popen([executable] + extra, env=env, cwd=entry["data"], stdin=slave, stdout=slave, stderr=slave,
                                start_new_session=True, close_fds=True)
        os.close(slave)
    elif console == "--console":
        proc = subprocess.Popen([executable] + extra, env=env, cwd=entry["data"], stdin=subprocess.DEVNULL,
                                stdout=sys.stdout, stderr=sys.stderr, start_new_session=True, close_fds=True)
        master = None
    else:
        # Without a console the app outlives this call; a watcher writes its crash report.
        r, w = os.pipe()
        if os.fork() == 0:
            os.setsid()
            os.close(r)
            devnull = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(devnull, fd)
            for fd, name in ((1, "--stdout"), (2, "--stderr")):
                if name in outputs:
                    try:
                        out = os.open(outputs[name], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
                        os.dup2(out, fd)
                        os.close(out)
                    except OSError:
                        pass
            child = subprocess.Popen([executable] + extra, env=env, cwd=entry["data"], start_new_session=True, close_fds=True)
            with open(pid_file, "w") as f:
                f.write(str(child.pid))
            os.write(w, str(child.pid).encode())
            os.close(w)
            # A deleted device takes its apps with it (a test's home removed without a shutdown).
            device = device_dir(record["UDID"])
            while True:
                try:
                    status = child.wait(timeout=2)
                    break
                except subprocess.TimeoutExpired:
                    if not os.path.isdir(device):
                        child.terminate()
                        try:
                            child.wait(timeout=5)
                        except subprocess.TimeoutExpired:
                            child.kill()
                        os._exit(0)
            if status < 0:
                crash_report(record, entry, child.pid, -status, started)
            os._exit(0)
        os.close(w)
        pid = os.read(r, 32).decode() or "0"
        os.close(r)
        print("%s: %s" % (bundle_id, pid))
        return

    with open(pid_file, "w") as f:
        f.write(str(proc.pid))
    print("%s: %d" % (bundle_id, proc.pid), flush=True)

    def forward(sig, _frame):
        try:
            proc.send_signal(signal.SIGTERM)
        except OSError:
            pass
    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)

    out = sys.stdout.buffer
    if master is not None:
        import select
        while True:
            try:
                ready, _, _ = select.select([master], [], [], 0.5)
            except InterruptedError:
                continue
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: the app closed its terminal
                    chunk = b""
                if not chunk:
                    break
                out.write(chunk)
                out.flush()
            elif proc.poll() is not None:
                # Drain what is left once the app is gone.
                try:
                    while True:
                        chunk = os.read(master, 65536)
                        if not chunk:
                            break
                        out.write(chunk)
                except OSError:
                    pass
                out.flush()
                break
        os.close(master)
    status = proc.wait()
    try:
        if read_pid(pid_file) == proc.pid:
            os.remove(pid_file)
    except OSError:
        pass
    if status < 0:
        crash_report(record, entry, proc.pid, -status, started)
        sys.exit(128 - status)
    sys.exit(0)


# --- io: screenshots and video -----------------------------------------------------------------

FB_FORMAT_BGRA_PREMULTIPLIED = 1


def unpremultiply_bgra(data):
    """RGBA bytes from BGRA premultiplied ones (opaque pixels, the usual case, only swap)."""
    out = bytearray(data)
    out[0::4], out[2::4] = data[2::4], data[0::4]
    alpha = data[3::4]
    if alpha.count(255) != len(alpha):
        for i in range(0, len(out), 4):
            a = out[i + 3]
            if 0 < a < 255:
                out[i] = min(255, out[i] * 255 // a)
                out[i + 1] = min(255, out[i + 1] * 255 // a)
                out[i + 2] = min(255, out[i + 2] * 255 // a)
    return bytes(out)


def read_framebuffer(record):
    """(width, height, RGBA bytes) of the device's screen."""
    path = os.path.join(device_dir(record["UDID"]), "framebuffer")
    try:
        with open(path, "rb") as f:
            header = f.read(FB_HEADER.size)
            magic, _version, width, height, stride, fmt, _frame = FB_HEADER.unpack(header)
            if magic != b"PVFB" or fmt != FB_FORMAT_BGRA_PREMULTIPLIED:
                raise ValueError
            data = f.read(stride * height)
        if stride != width * 4:
            data = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
        if len(data) == width * height * 4:
            return width, height, unpremultiply_bgra(data)
    except (OSError, ValueError, struct.error):
        pass
    t = device_type_of(record["deviceType"]) or {"points": [390, 844], "scale": 3}
    width, height = t["points"][0] * t["scale"], t["points"][1] * t["scale"]
    return width, height, bytes(width * height * 4)


def png_bytes(width, height, rgba):
    import zlib
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = width * 4
    raw = b"".join(b"\x00" + rgba[y * row:(y + 1) * row] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


def write_file(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Failure("Error: the folder %s does not exist" % folder, 2)
    tmp = path + ".tmp-%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def cmd_io(args):
    record = booted_device(args, 2, "io <device> screenshot|recordVideo [options] <file>")
    op, rest = args[1], args[2:]
    if op == "screenshot":
        paths = [a for a in rest if not a.startswith("-")]
        if not paths:
            raise Failure("Usage: simctl io <device> screenshot [--type=png] <file>", 64)
        width, height, data = read_framebuffer(record)
        write_file(paths[-1], png_bytes(width, height, data))
        print("Wrote screenshot to: %s" % paths[-1])
    elif op == "recordVideo":
        record_video(record, rest)
    else:
        raise Failure("Unknown io operation: %s" % op, 64)


def record_video(record, rest):
    import signal
    force = "--force" in rest or "-f" in rest
    paths = []
    skip = False
    for i, a in enumerate(rest):
        if skip:
            skip = False
            continue
        if a in ("--codec", "--display", "--mask"):
            skip = True
        elif not a.startswith("-"):
            paths.append(a)
    if not paths:
        raise Failure("Usage: simctl io <device> recordVideo [--codec=h264] [--force] <file>", 64)
    path = paths[-1]
    if os.path.exists(path) and not force:
        raise Failure("Error: file already exists: %s (use --force)" % path, 1)
    stop = []
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    frames = []
    fps = 5
    print("Recording started", file=sys.stderr, flush=True)
    while not stop:
        width, height, data = read_framebuffer(record)
        frames.append(downscale(width, height, data, 4))
        if read_device(record["UDID"]) is None or read_device(record["UDID"]).get("state") != STATE_BOOTED:
            break
        deadline = time.time() + 1.0 / fps
        while not stop and time.time() < deadline:
            time.sleep(0.02)
    if not frames:
        return
    write_file(path, avi_bytes(frames, fps))
    print("Wrote video to: %s" % path, file=sys.stderr)


def downscale(width, height, rgba, factor):
    """Every factor-th pixel, as bottom-up BGR rows padded to 4 bytes (the layout of a DIB frame)."""
    w, h = max(1, width // factor), max(1, height // factor)
    rows = []
    pad = b"\x00" * ((4 - (w * 3) % 4) % 4)
    for y in range(h - 1, -1, -1):
        line = rgba[(y * factor) * width * 4:(y * factor + 1) * width * 4]
        px = line[0::4 * factor][:w], line[1::4 * factor][:w], line[2::4 * factor][:w]
        bgr = bytearray(w * 3)
        bgr[0::3], bgr[1::3], bgr[2::3] = px[2], px[1], px[0]
        rows.append(bytes(bgr) + pad)
    return w, h, b"".join(rows)


def avi_bytes(frames, fps):
    """An uncompressed AVI (RIFF) holding the frames."""
    w, h = frames[0][0], frames[0][1]
    frame_size = len(frames[0][2])

    def chunk(tag, data):
        return tag + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")

    def lst(kind, data):
        return b"LIST" + struct.pack("<I", len(data) + 4) + kind + data
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // fps, frame_size * fps, 0, 0x10, len(frames), 0, 1, frame_size, w, h, 0, 0, 0, 0)
    strh = struct.pack("<4s4sIHHIIIIIIIIhhhh", b"vids", b"DIB ", 0, 0, 0, 0, 1, fps, 0, len(frames), frame_size, 0xFFFFFFFF, 0, 0, 0, w, h)
    strf = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, frame_size, 0, 0, 0, 0)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi = lst(b"movi", b"".join(chunk(b"00db", f[2]) for f in frames if len(f[2]) == frame_size))
    body = b"AVI " + hdrl + movi
    return b"RIFF" + struct.pack("<I", len(body)) + body


# --- device settings: privacy, location, push, status bar, media, pasteboard, ui ---------------

def settings_path(udid):
    return os.path.join(device_dir(udid), "data/settings.json")


def update_settings(udid, change):
    with SetLock():
        path = settings_path(udid)
        try:
            with open(path) as f:
                settings = json.load(f)
        except (OSError, ValueError):
            settings = {}
        result = change(settings)
        tmp = path + ".tmp"
        with open(tmp, "w") as f:
            json.dump(settings, f, indent=2, sort_keys=True)
        os.replace(tmp, path)
        return result


def read_settings(udid):
    try:
        with open(settings_path(udid)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


PRIVACY_SERVICES = {"all", "calendar", "contacts-limited", "contacts", "location", "location-always", "photos-add",
                    "photos", "media-library", "microphone", "motion", "reminders", "siri", "camera", "notifications"}


def cmd_privacy(args):
    record = booted_device(args, 3, "privacy <device> <action> <service> [<bundle identifier>]")
    action, service = args[1], args[2]
    bundle = args[3] if len(args) > 3 else None
    if action not in ("grant", "revoke", "reset"):
        raise Failure("Invalid action: %s" % action, 64)
    if service not in PRIVACY_SERVICES:
        raise Failure("Invalid service: %s" % service, 64)
    if action != "reset" and not bundle:
        raise Failure("A bundle identifier is required to %s access" % action, 64)

    def change(s):
        grants = s.setdefault("privacy", {})
        targets = [bundle] if bundle else list(grants)
        for b in targets:
            services = grants.setdefault(b, {})
            for svc in (PRIVACY_SERVICES - {"all"}) if service == "all" else [service]:
                if action == "reset":
                    services.pop(svc, None)
                else:
                    services[svc] = action == "grant"
    update_settings(record["UDID"], change)


def cmd_location(args):
    record = booted_device(args, 2, "location <device> set <lat>,<lon> | clear")
    if args[1] == "clear":
        update_settings(record["UDID"], lambda s: s.pop("location", None))
    elif args[1] == "set" and len(args) > 2:
        try:
            lat, lon = (float(x) for x in args[2].split(","))
        except ValueError:
            raise Failure("Invalid coordinate: %s" % args[2], 64)
        if not (-90 <= lat <= 90 and -180 <= lon <= 180):
            raise Failure("Invalid coordinate: %s" % args[2], 64)
        update_settings(record["UDID"], lambda s: s.__setitem__("location", {"latitude": lat, "longitude": lon}))
    else:
        raise Failure("Usage: simctl location <device> set <lat>,<lon> | clear", 64)


def cmd_push(args):
    record = booted_device(args, 2, "push <device> [<bundle identifier>] (<json file> | -)")
    source = args[-1]
    try:
        text = sys.stdin.read() if source == "-" else open(source).read()
        payload = json.loads(text)
    except (OSError, ValueError) as e:
        raise Failure("Invalid push payload: %s" % e, 64)
    if not isinstance(payload, dict) or not isinstance(payload.get("aps"), dict):
        raise Failure("Invalid push payload: the top level must be a dictionary with an \"aps\" dictionary", 64)
    bundle = args[1] if len(args) > 2 else payload.get("Simulator Target Bundle")
    if not bundle:
        raise Failure("No bundle identifier given and the payload has no \"Simulator Target Bundle\"", 64)
    granted = read_settings(record["UDID"]).get("privacy", {}).get(bundle, {}).get("notifications")
    if not granted:
        raise Failure("An error was encountered processing the command (domain=SimulatorKit.SimulatorError, code=1):\n"
                      "Failed to send push: %s is not authorized to receive notifications" % bundle, 1)
    update_settings(record["UDID"], lambda s: s.setdefault("pushes", []).append({"bundle": bundle, "payload": payload}))
    print("Notification sent to '%s'" % bundle)


def cmd_status_bar(args):
    record = booted_device(args, 2, "status_bar <device> list | clear | override <overrides>")
    op = args[1]
    if op == "clear":
        update_settings(record["UDID"], lambda s: s.pop("statusBar", None))
    elif op == "list":
        print(json.dumps(read_settings(record["UDID"]).get("statusBar", {}), indent=2))
    elif op == "override":
        opts = args[2:]
        if len(opts) % 2:
            raise Failure("Missing value for %s" % opts[-1], 64)
        known = {"--time", "--dataNetwork", "--wifiMode", "--wifiBars", "--cellularMode", "--cellularBars",
                 "--operatorName", "--batteryState", "--batteryLevel"}
        overrides = {}
        for key, value in zip(opts[0::2], opts[1::2]):
            if key not in known:
                raise Failure("Unknown option: %s" % key, 64)
            overrides[key[2:]] = value
        update_settings(record["UDID"], lambda s: s.setdefault("statusBar", {}).update(overrides))
    else:
        raise Failure("Unknown status_bar operation: %s" % op, 64)


def cmd_addmedia(args):
    import shutil
    record = booted_device(args, 2, "addmedia <device> <path> [... <path>]")
    library = os.path.join(device_dir(record["UDID"]), "data/Media/DCIM/100APPLE")
    for p in args[1:]:
        if not os.path.isfile(p):
            raise Failure("An error was encountered processing the command: %s: No such file or directory" % p, 2)
    os.makedirs(library, exist_ok=True)
    for p in args[1:]:
        shutil.copy2(p, os.path.join(library, os.path.basename(p)))


def cmd_spawn(args):
    record = booted_device(args, 2, "spawn <device> <path to executable> [<argv 1> ...]")
    tool, rest = os.path.basename(args[1]), args[2:]
    if tool == "log":
        return log_show(record, rest)
    if tool != "notifyutil":
        raise Failure("simctl spawn: %s is not available on this simulator" % args[1], 2)
    # notifyutil: -s key value sets a state, -p name posts, -g key prints a state.
    i = 0
    while i < len(rest):
        flag = rest[i]
        if flag == "-s" and i + 2 < len(rest):
            key, value = rest[i + 1], rest[i + 2]
            update_settings(record["UDID"], lambda s: s.setdefault("notifyState", {}).__setitem__(key, value))
            i += 3
        elif flag == "-p" and i + 1 < len(rest):
            name = rest[i + 1]
            update_settings(record["UDID"], lambda s: s.setdefault("notifications", []).append(name))
            i += 2
        elif flag == "-g" and i + 1 < len(rest):
            print("%s %s" % (rest[i + 1], read_settings(record["UDID"]).get("notifyState", {}).get(rest[i + 1], "0")))
            i += 2
        else:
            raise Failure("usage: notifyutil [-p name] [-s key value] [-g key]", 1)


# The device's canned system log: a header, the tool's own notice, system and app lines. The
# process names are read from the predicate, so every app has lines of its own.
LOG_HEADER = "Timestamp               Ty Process[PID:TID]"
LOG_NOTICE = "log run noninteractively, args: '--predicate' '%s'"


def predicate_values(predicate):
    """(process, message filter) from 'process == "X" [AND eventMessage CONTAINS[c] "Y"]'."""
    values, i = [], 0
    while i < len(predicate):
        if predicate[i] == '"':
            j, text = i + 1, ""
            while j < len(predicate) and predicate[j] != '"':
                if predicate[j] == "\\" and j + 1 < len(predicate):
                    j += 1
                text += predicate[j]
                j += 1
            values.append(text)
            i = j + 1
        else:
            i += 1
    process = values[0] if values else ""
    message = values[1] if len(values) > 1 and "eventMessage" in predicate else None
    return process, message


def log_show(record, rest):
    if not rest or rest[0] != "show":
        raise Failure("log: only show is available on this simulator", 64)
    predicate = rest[rest.index("--predicate") + 1] if "--predicate" in rest and rest.index("--predicate") + 1 < len(rest) else ""
    process, message = predicate_values(predicate)
    lines = [
        "2026-01-01 10:00:00.000 Df %s[501:1001] [com.apple.UIKit:Layout] layout pass finished" % process,
        "2026-01-01 10:00:00.100 Df %s[501:1001] app started" % process,
        "2026-01-01 10:00:00.200 E  %s[501:1001] Failed to load \"profile\"" % process,
        "2026-01-01 10:00:00.300 Df SpringBoard[40:40] [com.apple.SpringBoard:App] activated",
    ]
    print(LOG_HEADER)
    print(LOG_NOTICE % predicate)
    for line in lines:
        if "%s[" % process not in line:
            continue
        if message is not None and message.lower() not in line.lower():
            continue
        print(line)


def cmd_openurl(args):
    record = booted_device(args, 2, "openurl <device> <URL>")
    url = args[1]
    if ":" not in url:
        raise Failure("An error was encountered processing the command (domain=NSOSStatusErrorDomain, code=-50)", 1)
    update_settings(record["UDID"], lambda s: s.setdefault("openedURLs", []).append(url))


def cmd_pbcopy(args):
    record = booted_device(args, 1, "pbcopy <device>")
    text = sys.stdin.buffer.read().decode("utf-8", "replace")
    update_settings(record["UDID"], lambda s: s.__setitem__("pasteboard", text))


def cmd_pbpaste(args):
    record = booted_device(args, 1, "pbpaste <device>")
    sys.stdout.write(read_settings(record["UDID"]).get("pasteboard", ""))


def cmd_keychain(args):
    if len(args) < 2 or args[1] != "reset":
        raise Failure("Usage: simctl keychain <device> reset", 64)
    record = find_device(args[0])
    require_booted(record)
    update_settings(record["UDID"], lambda s: s.pop("keychain", None))


CONTENT_SIZES = ["extra-small", "small", "medium", "large", "extra-large", "extra-extra-large", "extra-extra-extra-large",
                 "accessibility-medium", "accessibility-large", "accessibility-extra-large",
                 "accessibility-extra-extra-large", "accessibility-extra-extra-extra-large"]


def cmd_ui(args):
    record = booted_device(args, 2, "ui <device> appearance|content_size|increase_contrast [<value>]")
    option, value = args[1], (args[2] if len(args) > 2 else None)
    settings = read_settings(record["UDID"])
    choices = {"appearance": (["light", "dark"], "light"),
               "content_size": (CONTENT_SIZES + ["increment", "decrement"], "large"),
               "increase_contrast": (["enabled", "disabled"], "disabled")}
    if option not in choices:
        raise Failure("Unknown ui option: %s" % option, 64)
    allowed, default = choices[option]
    if value is None:
        print(settings.get("ui", {}).get(option, default))
        return
    if value not in allowed:
        raise Failure("Invalid %s value: %s" % (option, value), 64)
    if value in ("increment", "decrement"):
        current = settings.get("ui", {}).get(option, default)
        i = CONTENT_SIZES.index(current) + (1 if value == "increment" else -1)
        value = CONTENT_SIZES[max(0, min(len(CONTENT_SIZES) - 1, i))]
    update_settings(record["UDID"], lambda s: s.setdefault("ui", {}).__setitem__(option, value))


COMMANDS = {
    "list": cmd_list, "create": cmd_create, "clone": cmd_clone, "delete": cmd_delete,
    "boot": cmd_boot, "bootstatus": cmd_bootstatus, "shutdown": cmd_shutdown,
    "install": cmd_install, "uninstall": cmd_uninstall, "launch": cmd_launch, "terminate": cmd_terminate,
    "get_app_container": cmd_get_app_container, "io": cmd_io, "privacy": cmd_privacy, "location": cmd_location,
    "push": cmd_push, "status_bar": cmd_status_bar, "addmedia": cmd_addmedia, "spawn": cmd_spawn,
    "pbcopy": cmd_pbcopy, "pbpaste": cmd_pbpaste, "keychain": cmd_keychain, "ui": cmd_ui,
    "openurl": cmd_openurl,
}


def main(argv):
    log_call(argv)
    if not argv or argv[0] in ("help", "-h", "--help"):
        print("usage: simctl <subcommand> ...\nSubcommands: " + ", ".join(sorted(COMMANDS)))
        return 0 if argv else 64
    verb, rest = argv[0], argv[1:]
    if verb not in COMMANDS:
        print("Unknown subcommand '%s'" % verb, file=sys.stderr)
        return 64
    if verb in (os.environ.get("PEVRA_SIMCTL_FAIL") or "").split(","):
        print("An error was encountered processing the command (scripted failure of %s)" % verb, file=sys.stderr)
        return 1
    if verb in (os.environ.get("PEVRA_SIMCTL_HANG") or "").split(","):
        while True:  # a tool that never answers
            time.sleep(1)
    try:
        COMMANDS[verb](rest)
    except Failure as f:
        sys.stdout.flush()
        print(str(f), file=sys.stderr)
        return f.status
    except BrokenPipeError:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
