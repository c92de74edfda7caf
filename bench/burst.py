#!/usr/bin/env python3
"""Burst benchmark: Kestro against inotifywait on the same deterministic burst.

Runs each tool on a fresh temporary tree while the same burst happens there: N/100
folders, N files created, written and closed, renamed, chmod-ed and deleted, then the
folders deleted. Prints per tool the events expected and seen per kind, lines lost, the
time from the burst's end until the last line arrived (drain), CPU seconds and peak RSS,
and the ratios Kestro / inotifywait; then the time until watching of a pre-built
20,000-folder tree is in place (inotify for both, and Kestro's fanotify scope as root).

    python3 bench/burst.py                   # N = 10,000 and 100,000
    python3 bench/burst.py -n 1000 --tree 2000   # a quick look
    python3 bench/burst.py --kestro build-watch/bench/burst_driver   # the watcher alone
    python3 bench/burst.py -n 100000 --vs /tmp/Kestro-old --repeat 3
                        # two builds of Kestro in turn, A B A B ..., medians of each
    python3 bench/burst.py -n 100000 --shown --repeat 3
                        # the window shown under Xvfb and openbox against headless, in turn;
                        # timed by the log file: lines lost, the last line's delay, CPU
    python3 bench/burst.py -n 100000 --syslog --repeat 3
                        # with --syslog-socket to a private rsyslog relay and collector,
                        # against the same build without; lines lost on each side, CPU ratio
    python3 bench/burst.py -n 100000 --attribution --repeat 3
                        # as root: the whole file system (fanotify) with the process behind
                        # each change named, against without (KESTRO_TEST_PROCESSES=off), in
                        # turn; then 10,000 short-lived writers (--writers), one file each:
                        # CPU of each and the share of lines whose process is marked ended
"""
import json
import argparse
import os
import queue
import socket
import statistics
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.setswitchinterval(0.0002)  # a line is timed when it arrives, not when the burst yields

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = ["Folder Created", "File Created", "File Changed", "File Renamed",
         "File Attributes", "File Deleted", "Folder Deleted"]


def find_kestro(given):
    for path in ([given] if given else []) + [os.path.join(ROOT, d, "Kestro")
                                              for d in ("build", "build-watch")]:
        if path and os.access(path, os.X_OK):
            return path
    sys.exit("burst: no built Kestro found (build it, or pass --kestro PATH)")


def burst(top, n):
    """The burst itself; returns (start, end) on the monotonic clock."""
    folders = max(1, n // 100)
    per = n // folders
    start = time.monotonic()
    dirs = [os.path.join(top, "d%04d" % i) for i in range(folders)]
    names = []
    for d in dirs:
        os.mkdir(d)
        for j in range(per):
            p = os.path.join(d, "f%05d" % j)
            with open(p, "wb") as f:
                f.write(b"burst data\n")
            names.append(p)
    renamed = [p + ".r" for p in names]
    for a, b in zip(names, renamed):
        os.rename(a, b)
    for p in renamed:
        os.chmod(p, 0o600)
    for p in renamed:
        os.unlink(p)
    for d in dirs:
        os.rmdir(d)
    return start, time.monotonic(), {"Folder Created": folders, "File Created": len(names),
                                     "File Changed": len(names), "File Renamed": len(names),
                                     "File Attributes": len(names), "File Deleted": len(names),
                                     "Folder Deleted": folders}


def kestro_kind(line):
    # I:dd.mm.yyyy hh:mm:ss Name: => item
    rest = line[22:]
    cut = rest.find(": =>")
    return rest[:cut] if cut >= 0 else None


def inotifywait_kind(line):
    events, _, _ = line.partition(" ")
    ev = set(events.split(","))
    isdir = "ISDIR" in ev
    if "CREATE" in ev:
        return "Folder Created" if isdir else "File Created"
    if "CLOSE_WRITE" in ev:
        return "File Changed"
    if "MOVED_TO" in ev:
        return "File Renamed"
    if "ATTRIB" in ev and not isdir:
        return "File Attributes"
    if "DELETE" in ev:
        return "Folder Deleted" if isdir else "File Deleted"
    return None


class Tool:
    """A running watcher whose output lines are counted as they arrive."""

    def __init__(self, argv, env, kind_of, ready, only=None, keep=False):
        self.kind_of = kind_of
        self.only = only  # lines without these bytes are not counted (the whole file system)
        self.kept = [] if keep else None
        self.counts = {k: 0 for k in KINDS}
        self.last_line = 0.0
        self.lock = threading.Lock()
        self.ready = threading.Event()
        self.ready_at = None
        self.launched = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.arrivals = queue.SimpleQueue()
        self.kinds = {}
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._count, daemon=True).start()
        threading.Thread(target=self._read_err, args=(ready,), daemon=True).start()

    def _read_out(self):
        # Output is timed as it arrives, in large pieces, by a thread that does nothing else;
        # counting the lines happens on another, so that its time does not count as the tool's.
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 1 << 16)
            arrived = time.monotonic()
            self.arrivals.put((arrived, chunk))
            if not chunk:
                return

    def _count(self):
        rest = b""
        while True:
            arrived, chunk = self.arrivals.get()
            if not chunk:
                return
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            # A line's kind depends on its first words only: each different start is judged once.
            seen = {}
            if self.only is not None:
                lines = [raw for raw in lines if self.only in raw]
                if self.kept is not None:
                    self.kept.extend(lines)
            for raw in lines:
                head = raw[:64]
                seen[head] = seen.get(head, 0) + 1
            with self.lock:
                if lines:
                    self.last_line = arrived
                for head, count in seen.items():
                    kind = self.kinds.get(head)
                    if kind is None:
                        kind = self.kinds[head] = self.kind_of(head.decode("utf-8", "replace"))
                    if kind in self.counts:
                        self.counts[kind] += count

    def _read_err(self, ready):
        for raw in self.proc.stderr:
            if ready in raw.decode("utf-8", "replace") and not self.ready.is_set():
                self.ready_at = time.monotonic()
                self.ready.set()

    def cpu(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def total(self):
        with self.lock:
            return sum(self.counts.values())

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_tool(name, kestro, top, home, extra=(), whole=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home)
    if whole is not None:
        # The whole file system, the burst's lines picked out of the machine's own.
        env.update(whole)
        return Tool([kestro] + list(extra), env, kestro_kind, "watching",
                    only=top.encode() + b"/", keep="--json" in extra)
    if name == "Kestro":
        return Tool([kestro, "--watch", top] + list(extra), env, kestro_kind, "watching")
    return Tool(["inotifywait", "-m", "-r", "--format", "%e %w%f", top], env,
                inotifywait_kind, "Watches established")


def run_burst(name, kestro, n, syslog=False, whole=None):
    with tempfile.TemporaryDirectory(prefix="kestro-burst-") as tmp:
        top, home = os.path.join(tmp, "tree"), os.path.join(tmp, "home")
        os.mkdir(top)
        os.mkdir(home)
        rsyslog = Rsyslog(os.path.join(tmp, "rsyslog")) if syslog else None
        extra = ["--syslog-socket", rsyslog.socket] if rsyslog else []
        tool = start_tool(name, kestro, top, home, extra, whole)
        if not tool.ready.wait(60):
            tool.stop()
            sys.exit("burst: %s did not start watching" % name)
        time.sleep(0.2)  # let a start-up line (Kestro started.) pass before counting
        cpu0 = tool.cpu()
        _, end, expected = burst(top, n)
        # Drained: everything expected arrived, or nothing new for two seconds.
        want = sum(expected.values())
        quiet_since = time.monotonic()
        seen = -1
        while tool.total() < want and time.monotonic() - quiet_since < 2.0:
            if tool.total() != seen:
                seen, quiet_since = tool.total(), time.monotonic()
            time.sleep(0.01)
        result = {
            "expected": expected,
            "seen": dict(tool.counts),
            "drain": max(0.0, tool.last_line - end),
            "cpu": tool.cpu() - cpu0,
            "rss": tool.peak_rss_kb(),
        }
        tool.stop()
        if rsyslog:
            result["collected"] = rsyslog.wait_for(want)
            rsyslog.stop()
        return result


class Rsyslog:
    """Two rsyslogd of the benchmark's own: a relay with a socket in a temporary folder that
    forwards over TCP on 127.0.0.1 to a collector writing a file; no system socket or file."""

    def __init__(self, folder):
        os.mkdir(folder)
        self.socket = os.path.join(folder, "relay.sock")
        self.collected = os.path.join(folder, "collected.log")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        queue_ = 'main_queue(queue.size="2000000")\n'
        collector = ('module(load="imtcp")\ninput(type="imtcp" address="127.0.0.1" port="%d")\n'
                     'template(name="shown" type="string" string="%%syslogseverity-text%% '
                     '%%syslogtag%%%%msg%%\\n")\n'
                     'action(type="omfile" file="%s" template="shown")\n' % (port, self.collected))
        relay = ('module(load="imuxsock" SysSock.Use="off")\n'
                 'input(type="imuxsock" Socket="%s" RateLimit.Interval="0")\n'
                 'action(type="omfwd" target="127.0.0.1" port="%d" protocol="tcp" '
                 'template="RSYSLOG_ForwardFormat" action.resumeRetryCount="-1" '
                 'queue.type="LinkedList" queue.size="2000000")\n' % (self.socket, port))
        self.procs = []
        for name, conf in (("collector", collector), ("relay", relay)):
            work = os.path.join(folder, name + ".work")
            os.mkdir(work)
            path = os.path.join(folder, name + ".conf")
            with open(path, "w") as f:
                f.write('global(workDirectory="%s")\n' % work + queue_ + conf)
            self.procs.append(subprocess.Popen(
                ["rsyslogd", "-n", "-f", path, "-i", os.path.join(folder, name + ".pid")]))
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                if name == "relay" and os.path.exists(self.socket):
                    break
                if name == "collector":
                    with socket.socket() as s:
                        if s.connect_ex(("127.0.0.1", port)) == 0:
                            break
                time.sleep(0.02)

    def counts(self):
        counts = {k: 0 for k in KINDS}
        try:
            with open(self.collected, "rb") as f:
                for raw in f:
                    message = raw.split(b"]: ", 1)[-1].decode("utf-8", "replace")
                    cut = message.find(": =>")
                    if cut >= 0 and message[:cut] in counts:
                        counts[message[:cut]] += 1
        except FileNotFoundError:
            pass
        return counts

    def wait_for(self, want):
        """The collector's counts once it has all, or nothing new for five seconds."""
        seen, quiet_since = -1, time.monotonic()
        while time.monotonic() - quiet_since < 5.0:
            counts = self.counts()
            total = sum(counts.values())
            if total >= want:
                return counts
            if total != seen:
                seen, quiet_since = total, time.monotonic()
            time.sleep(0.2)
        return self.counts()

    def stop(self):
        for p in self.procs:
            p.terminate()
            p.wait()


def compare_syslog(kestro, sizes, repeat):
    """The same build with --syslog-socket to a private rsyslog and without, in turn: lines
    lost from standard output (the log's lines) and from the collector, CPU of Kestro."""
    if not shutil.which("rsyslogd"):
        sys.exit("burst: rsyslogd not found (apt install rsyslog)")
    print("program: %s" % kestro)
    for n in sizes:
        cpu = {"plain": [], "syslog": []}
        for i in range(repeat):
            for label in ("plain", "syslog"):
                r = run_burst("Kestro", kestro, n, syslog=label == "syslog")
                lost = sum(max(0, r["expected"][k] - r["seen"][k]) for k in KINDS)
                cpu[label].append(r["cpu"])
                text = "N = %d  run %d %-6s: lost %d  drain %.3f s  cpu %.2f s  peak rss %.1f MB" % (
                    n, i + 1, label, lost, r["drain"], r["cpu"], r["rss"] / 1024)
                if "collected" in r:
                    text += "  collector lost %d of %d" % (
                        sum(max(0, r["expected"][k] - r["collected"][k]) for k in KINDS),
                        sum(r["expected"].values()))
                print(text, flush=True)
        a, b = statistics.median(cpu["plain"]), statistics.median(cpu["syslog"])
        print("N = %d  median cpu: without %.2f s  with --syslog-socket %.2f s  ratio %.2f"
              % (n, a, b, b / a if a > 0 else float("nan")))


NAMING = {"on": {}, "off": {"KESTRO_TEST_PROCESSES": "off"}}
# Processes pinned by their start time alone, as where the kernel's records carry no pidfd.
BY_START_TIME = {"KESTRO_TEST_PROCESSES": "start-time"}


def run_writers(kestro, writers, naming):
    """Short-lived writers, each a shell that creates one file and ends, run one after another
    by a shell loop, in the whole-file-system mode with --json; the CPU and what each line of
    theirs says of its process."""
    with tempfile.TemporaryDirectory(prefix="kestro-writers-") as tmp:
        top, home = os.path.join(tmp, "tree"), os.path.join(tmp, "home")
        os.mkdir(top)
        os.mkdir(home)
        tool = start_tool("Kestro", kestro, top, home, ["--json"], NAMING[naming])
        if not tool.ready.wait(60):
            tool.stop()
            sys.exit("burst: Kestro did not start watching")
        time.sleep(0.2)
        cpu0 = tool.cpu()
        start = time.monotonic()
        subprocess.run(["sh", "-c", 'i=0; while [ $i -lt %d ]; do sh -c \'echo x > "$1"\' sh '
                        '"%s/f$i"; i=$((i + 1)); done' % (writers, top)], check=True)
        took = time.monotonic() - start
        want = 2 * writers  # each file created, then written
        seen, quiet_since = -1, time.monotonic()
        while len(tool.kept) < want and time.monotonic() - quiet_since < 2.0:
            if len(tool.kept) != seen:
                seen, quiet_since = len(tool.kept), time.monotonic()
            time.sleep(0.01)
        cpu = tool.cpu() - cpu0
        tool.stop()
        shares = {"named": 0, "ended": 0, "other": 0}
        for raw in tool.kept:
            process = json.loads(raw).get("process")
            if process and process.get("ended"):
                shares["ended"] += 1
            elif process and "name" in process:
                shares["named"] += 1
            else:
                shares["other"] += 1
        return {"cpu": cpu, "lines": len(tool.kept), "lost": max(0, want - len(tool.kept)),
                "took": took, **shares}


def compare_attribution(kestro, sizes, repeat, writers):
    """The whole file system with the process of each change named and without, in turn: the
    burst's lines lost and Kestro's CPU, medians and their ratio; then short-lived writers."""
    if os.geteuid() != 0:
        sys.exit("burst: --attribution reads the whole file system: run it as root")
    print("program: %s" % kestro)
    for n in sizes:
        cpu = {"off": [], "on": []}
        for i in range(repeat):
            for label in ("off", "on"):
                r = run_burst("Kestro", kestro, n, whole=NAMING[label])
                lost = sum(max(0, r["expected"][k] - r["seen"][k]) for k in KINDS)
                cpu[label].append(r["cpu"])
                print("N = %d  run %d naming %-3s: lost %d  drain %.3f s  cpu %.2f s  peak rss "
                      "%.1f MB" % (n, i + 1, label, lost, r["drain"], r["cpu"], r["rss"] / 1024),
                      flush=True)
        a, b = statistics.median(cpu["off"]), statistics.median(cpu["on"])
        print("N = %d  median cpu: without naming %.2f s  with %.2f s  ratio %.2f "
              "(target at most 1.10)" % (n, a, b, b / a if a > 0 else float("nan")))
    if not writers:
        return
    runs = {"off": [], "on": []}
    for i in range(repeat):
        for label in ("off", "on"):
            r = run_writers(kestro, writers, label)
            runs[label].append(r)
            print("%d writers  run %d naming %-3s: lines %d  lost %d  cpu %.2f s  (writers took "
                  "%.1f s)  named %d  ended %d  neither %d"
                  % (writers, i + 1, label, r["lines"], r["lost"], r["cpu"], r["took"],
                     r["named"], r["ended"], r["other"]), flush=True)
    a = statistics.median(r["cpu"] for r in runs["off"])
    b = statistics.median(r["cpu"] for r in runs["on"])
    ended = statistics.median(100.0 * r["ended"] / max(1, r["lines"]) for r in runs["on"])
    print("%d writers  median cpu: without naming %.2f s  with %.2f s  ratio %.2f;  lines whose "
          "process is marked ended: %.1f %%" % (writers, a, b, b / a if a > 0 else float("nan"),
                                                 ended))


def build_tree(top, folders):
    per = 100
    for i in range((folders + per - 1) // per):
        base = os.path.join(top, "t%03d" % i)
        os.mkdir(base)
        for j in range(min(per, folders - i * per) - 1):
            os.mkdir(os.path.join(base, "s%03d" % j))


def time_to_watch(name, kestro, folders, fanotify=False):
    with tempfile.TemporaryDirectory(prefix="kestro-tree-") as tmp:
        top, home = os.path.join(tmp, "tree"), os.path.join(tmp, "home")
        os.mkdir(top)
        os.mkdir(home)
        build_tree(top, folders)
        if name == "inotifywait":
            tool = Tool(["inotifywait", "-m", "-r", top], dict(os.environ), inotifywait_kind,
                        "Watches established")
        else:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home)
            argv = [kestro] if fanotify else [kestro, "--watch", top]
            tool = Tool(argv, env, kestro_kind, "watching")
        ok = tool.ready.wait(60)
        took = tool.ready_at - tool.launched if ok else float("nan")
        tool.stop()
        return took


def compare(a, b, sizes, repeat):
    """The two programs on the same bursts, alternately, so that a machine whose speed drifts
    weighs on both alike; the medians and their ratio B / A."""
    print("A: %s\nB: %s" % (a, b))
    for n in sizes:
        runs = {"A": [], "B": []}
        for i in range(repeat):
            for label, program in (("A", a), ("B", b)):
                r = run_burst("Kestro", program, n)
                r["lost"] = sum(max(0, r["expected"][k] - r["seen"][k]) for k in KINDS)
                runs[label].append(r)
                print("N = %d  run %d %s: lost %d  drain %.3f s  cpu %.2f s  peak rss %.1f MB"
                      % (n, i + 1, label, r["lost"], r["drain"], r["cpu"], r["rss"] / 1024))
        med = {label: {f: statistics.median(r[f] for r in rs) for f in ("lost", "drain", "cpu", "rss")}
               for label, rs in runs.items()}
        for label in ("A", "B"):
            m = med[label]
            print("N = %d  median %s: lost %d  drain %.3f s  cpu %.2f s  peak rss %.1f MB"
                  % (n, label, m["lost"], m["drain"], m["cpu"], m["rss"] / 1024))
        ratio = lambda f: med["B"][f] / med["A"][f] if med["A"][f] > 0 else float("nan")
        print("N = %d  B / A: drain %.2f  cpu %.2f  peak rss %.2f"
              % (n, ratio("drain"), ratio("cpu"), ratio("rss")))


def log_tail_lost(path, top, n):
    """The burst's last events that the log file's last lines lack. The log keeps its newest
    1,024 lines (the default maximum); the burst ends with its deletions in a known order."""
    folders = max(1, n // 100)
    dirs = [os.path.join(top, "d%04d" % i) for i in range(folders)]
    files = [os.path.join(d, "f%05d.r" % j) for d in dirs for j in range(n // folders)]
    expected = [("File Deleted", p) for p in files] + [("Folder Deleted", d) for d in dirs]
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    tail = expected[-min(len(expected), len(lines) - 1):]
    logged = set()
    for line in lines[-len(tail):]:
        kind = kestro_kind(line)
        logged.add((kind, line.rsplit("=> ", 1)[-1]))
    return sum(1 for e in tail if e not in logged)


def start_display(tmp, attempt=1):
    """Xvfb at 1280x800 with openbox, as the desktop tests run them; the environment to use."""
    for tool in ("Xvfb", "openbox", "xdotool"):
        if not shutil.which(tool):
            sys.exit("burst: %s not found (apt install xvfb openbox xdotool)" % tool)
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    display = os.read(r, 64).decode().strip()
    os.close(r)
    env = dict(os.environ, DISPLAY=":" + display, HOME=tmp)
    env.pop("QT_QPA_PLATFORM", None)
    # A session bus of its own: without one, a program with a display would have one started
    # for it through X11 (dbus-launch), slowly and now and then not at all.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    managed = False
    while time.monotonic() < deadline and not managed:
        managed = b"window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 env=env, capture_output=True).stdout
        time.sleep(0.05)
    if not managed:
        for p in (wm, bus, xvfb):
            p.terminate()
            p.wait()
        # Now and then openbox finds the display gone at once; a new display does.
        if attempt < 3:
            return start_display(tmp, attempt + 1)
        sys.exit("burst: no window manager came up on display :%s" % display)
    return env, [wm, bus, xvfb]


def main_window(env):
    """The program's top-level window: the one the window manager keeps a WM_STATE for."""
    found = subprocess.run(["xdotool", "search", "--name", "^Kestro$"], env=env,
                           capture_output=True, text=True).stdout.split()
    for w in found:
        state = subprocess.run(["xprop", "-id", w, "WM_STATE"], env=env, capture_output=True,
                               text=True).stdout
        if "Normal" in state or "Iconic" in state:
            return w, state
    return None, ""


def run_logged_burst(kestro, n, env):
    """One burst, timed by the log file; with a display in env the window is brought up from
    its minimized start first and stays shown."""
    shown = "DISPLAY" in env
    with tempfile.TemporaryDirectory(prefix="kestro-burst-") as tmp:
        top, home = os.path.join(tmp, "tree"), os.path.join(tmp, "home")
        os.makedirs(top)
        os.makedirs(home)
        env = dict(env, HOME=home)
        if not shown:
            env["QT_QPA_PLATFORM"] = "offscreen"
        log = os.path.join(home, "Documents", "Kestro.txt")
        errors = open(os.path.join(tmp, "errors"), "w+")
        proc = subprocess.Popen([kestro, "--watch", top], env=env, stdout=subprocess.DEVNULL,
                                stderr=errors)
        deadline = time.monotonic() + 30
        while not os.path.exists(log) and time.monotonic() < deadline:
            time.sleep(0.05)
        if shown:
            window, state = main_window(env)
            while "Normal" not in state and time.monotonic() < deadline:
                if window:
                    subprocess.run(["xdotool", "windowactivate", window], env=env,
                                   capture_output=True)
                time.sleep(0.2)
                window, state = main_window(env)
            if "Normal" not in state:
                proc.kill()
                sys.exit("burst: the window did not come up (%s: %s; log file %s)"
                         % (window, state.strip(), "there" if os.path.exists(log) else "missing")
                         + "; its errors: " + open(errors.name).read())
        time.sleep(1.0)  # start-up done, the window drawn
        tool = Tool.__new__(Tool)
        tool.proc = proc
        cpu0 = tool.cpu()
        started, ended, _ = burst(top, n)
        end = time.time()
        # Drained: the file unchanged for two seconds.
        last, quiet_since = None, time.monotonic()
        while time.monotonic() - quiet_since < 2.0:
            st = os.stat(log)
            if (st.st_size, st.st_mtime_ns) != last:
                last, quiet_since = (st.st_size, st.st_mtime_ns), time.monotonic()
            time.sleep(0.01)
        cpu = tool.cpu() - cpu0
        # Lines are saved ten at a time; the last few of the burst go out when it ends.
        proc.terminate()
        proc.wait(30)
        lost = log_tail_lost(log, top, n)
        return {"lost": lost, "delay": max(0.0, last[1] / 1e9 - end), "cpu": cpu,
                "burst": ended - started}


def shown_vs_headless(kestro, sizes, repeat):
    with tempfile.TemporaryDirectory(prefix="kestro-x-") as tmp:
        env, helpers = start_display(tmp)
        try:
            for n in sizes:
                runs = {"headless": [], "shown": []}
                for i in range(repeat):
                    for label in ("headless", "shown"):
                        r = run_logged_burst(kestro, n, env if label == "shown"
                                             else {k: v for k, v in env.items() if k != "DISPLAY"})
                        runs[label].append(r)
                        print("N = %d  run %d %-8s: lost %d  last line %.3f s after  cpu %.2f s"
                              % (n, i + 1, label, r["lost"], r["delay"], r["cpu"]), flush=True)
                med = {label: {f: statistics.median(r[f] for r in rs)
                               for f in ("lost", "delay", "cpu")} for label, rs in runs.items()}
                for label, m in med.items():
                    print("N = %d  median %-8s: lost %d  last line %.3f s after  cpu %.2f s"
                          % (n, label, m["lost"], m["delay"], m["cpu"]))
                burst_s = statistics.median(r["burst"] for r in runs["shown"])
                print("N = %d  cpu shown / headless %.2f (target at most 1.30); last line shown "
                      "%.3f s after a %.1f s burst (target at most %.3f s)"
                      % (n, med["shown"]["cpu"] / med["headless"]["cpu"], med["shown"]["delay"],
                         burst_s, max(0.1, 0.02 * burst_s)))
        finally:
            for p in helpers:
                p.terminate()
                p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-n", type=int, action="append", help="files in the burst (repeatable)")
    ap.add_argument("--tree", type=int, default=20000, help="folders of the start-up tree")
    ap.add_argument("--kestro", help="the program to run (default build/Kestro)")
    ap.add_argument("--vs", metavar="PROGRAM",
                    help="another build of Kestro to run in turn with the first, no inotifywait")
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs of each program with --vs, --shown or --syslog")
    ap.add_argument("--shown", action="store_true",
                    help="the window shown under Xvfb against headless, in turn")
    ap.add_argument("--syslog", action="store_true",
                    help="with --syslog-socket to a private rsyslog, against without")
    ap.add_argument("--attribution", action="store_true",
                    help="the whole file system with processes named, against without (root)")
    ap.add_argument("--writers", type=int, default=10000,
                    help="short-lived writers with --attribution (0: none)")
    ap.add_argument("--by-start-time", action="store_true",
                    help="with --attribution: processes pinned by start time, not pidfds")
    args = ap.parse_args()
    kestro = find_kestro(args.kestro)
    if args.shown:
        shown_vs_headless(kestro, args.n or [100000], args.repeat)
        return
    if args.syslog:
        compare_syslog(kestro, args.n or [100000], args.repeat)
        return
    if args.attribution:
        if args.by_start_time:
            NAMING["on"] = BY_START_TIME
        compare_attribution(kestro, args.n or [100000], args.repeat, args.writers)
        return
    if args.vs:
        compare(kestro, args.vs, args.n or [100000], args.repeat)
        return
    if not shutil.which("inotifywait"):
        sys.exit("burst: inotifywait not found (apt install inotify-tools)")
    print("program: %s" % kestro)
    for n in args.n or [10000, 100000]:
        results = {name: run_burst(name, kestro, n) for name in ("inotifywait", "Kestro")}
        print("\nN = %d files, %d folders" % (n, max(1, n // 100)))
        print("%-16s %12s %12s %12s" % ("kind", "expected", "inotifywait", "Kestro"))
        for k in KINDS:
            print("%-16s %12d %12d %12d" % (k, results["Kestro"]["expected"][k],
                                            results["inotifywait"]["seen"][k],
                                            results["Kestro"]["seen"][k]))
        for name, r in results.items():
            lost = sum(max(0, r["expected"][k] - r["seen"][k]) for k in KINDS)
            extra = sum(max(0, r["seen"][k] - r["expected"][k]) for k in KINDS)
            r["lost"] = lost
            print("%-12s lost %6d  extra %6d  drain %6.3f s  cpu %6.2f s  peak rss %7.1f MB"
                  % (name, lost, extra, r["drain"], r["cpu"], r["rss"] / 1024))
        i, k = results["inotifywait"], results["Kestro"]
        ratio = lambda a, b: a / b if b >= 0.01 else float("nan")
        print("Kestro / inotifywait: drain %.2f  cpu %.2f  peak rss %.2f"
              % (ratio(k["drain"], i["drain"]), ratio(k["cpu"], i["cpu"]),
                 ratio(k["rss"], i["rss"])))
    print("\nwatching a %d-folder tree in place:" % args.tree)
    print("  inotifywait (inotify) %.3f s" % time_to_watch("inotifywait", kestro, args.tree))
    print("  Kestro (inotify)      %.3f s" % time_to_watch("Kestro", kestro, args.tree))
    if os.geteuid() == 0:
        print("  Kestro (fanotify, whole file system) %.3f s"
              % time_to_watch("Kestro", kestro, args.tree, fanotify=True))


if __name__ == "__main__":
    main()
