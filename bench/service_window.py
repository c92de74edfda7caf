#!/usr/bin/env python3
"""The window for the system service during a burst on the service.

A systemd-journald of the benchmark's own runs in a mount namespace (tmpfs over /run and
/var/log/journal, no rate limit, nothing forwarded); the service (Kestro --syslog, fanotify on a
temporary folder) and the window (Kestro --service, headless) run inside it. A burst of file
operations on the folder; then, for each run:

- lines the service logged, records journald stored, lines the window showed (and whether any
  line of the service is missing from the window or shown twice);
- how long after journald stored the burst's last record the window showed it;
- the CPU time of the window against the service's;
- then, the window closed, a small burst, and the window started again: the lines the service
  logged meanwhile, those the window took at its start, any of them missing, any taken again.

As root:  python3 bench/service_window.py [-n FILES] [--repeat K] [--kestro build/Kestro]
          python3 bench/service_window.py --shown   # the window shown under Xvfb: CPU, delay
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from burst import burst, find_kestro, main_window, start_display  # noqa: E402

NAMESPACE_SETUP = r"""set -e
mount -t tmpfs -o mode=0755 tmpfs /run
if [ -d /var/log/journal ]; then mount -t tmpfs -o mode=2755 tmpfs /var/log/journal; fi
mkdir -p /run/systemd/journal /run/systemd/journald.conf.d /run/log/journal
chgrp systemd-journal /run/log/journal 2>/dev/null || true
chmod 2755 /run/log/journal
printf '[Journal]\nStorage=volatile\nReadKMsg=no\nRateLimitIntervalSec=0\nForwardToSyslog=no\nForwardToKMsg=no\nForwardToConsole=no\nForwardToWall=no\nRuntimeMaxUse=1G\n' >/run/systemd/journald.conf.d/bench.conf
"""


def journald():
    for path in ("/lib/systemd/systemd-journald", "/usr/lib/systemd/systemd-journald"):
        if os.access(path, os.X_OK):
            return path
    sys.exit("service_window.py: systemd-journald is not installed")


class Lines:
    """A program's standard output, each line with the wall time it arrived."""

    def __init__(self, process):
        self.lines = []
        self.thread = threading.Thread(target=self.read, args=(process,), daemon=True)
        self.thread.start()

    def read(self, process):
        for raw in process.stdout:
            self.lines.append((time.time(), raw.decode("utf-8", "replace").rstrip("\n")))


def started(process, text, timeout=60):
    """Waits for text on the program's standard error; returns what it said."""
    said = b""
    deadline = time.monotonic() + timeout
    os.set_blocking(process.stderr.fileno(), False)
    while time.monotonic() < deadline:
        chunk = process.stderr.read()
        if chunk:
            said += chunk
            if text.encode() in said:
                return said.decode("utf-8", "replace")
        time.sleep(0.05)
    sys.exit("service_window.py: no %r from the program: %s" % (text, said.decode()))


def cpu_of(process):
    """Ends the program; its user and system CPU seconds."""
    process.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(process.pid, 0)
    process.returncode = 0
    return usage.ru_utime + usage.ru_stime


def cpu_so_far(process):
    """The program's user and system CPU seconds until now."""
    with open("/proc/%d/stat" % process.pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stored_records(top):
    out = subprocess.run(["journalctl", "-o", "json", "SYSLOG_IDENTIFIER=Kestro",
                          "_TRANSPORT=journal", "--output-fields=KESTRO_PATH,KESTRO_EVENT"],
                         capture_output=True, check=True).stdout
    records = [json.loads(line) for line in out.splitlines() if line.strip()]
    return [r for r in records if str(r.get("KESTRO_PATH", "")).startswith(top)]


def fresh_journald(daemon=None):
    """journald with an empty journal: each run's window starts without an earlier run's."""
    if daemon:
        daemon.terminate()
        daemon.wait()
    for root in ("/run/log/journal", "/var/log/journal"):
        for name in os.listdir(root) if os.path.isdir(root) else ():
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
    daemon = subprocess.Popen([journald()], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.exists("/run/systemd/journal/socket") and time.monotonic() < deadline:
        time.sleep(0.05)
    return daemon


RESUME_FILES = 100  # the burst while the window is closed: 502 lines, fewer than it keeps


def bring_up(env, deadline):
    """The window, minimized at its start, brought up and kept shown."""
    window, state = main_window(env)
    while "Normal" not in state and time.monotonic() < deadline:
        if window:
            subprocess.run(["xdotool", "windowactivate", window], env=env, capture_output=True)
        time.sleep(0.2)
        window, state = main_window(env)
    if "Normal" not in state:
        sys.exit("service_window.py: the window did not come up")


def start_both(kestro, display=None):
    """The service watching a fresh folder, then the window for it, each with a HOME of its own;
    the window on the display's environment where one is given (it echoes nothing there)."""
    tmp = tempfile.mkdtemp(prefix="kestro-service-bench.")
    top = os.path.join(tmp, "burst")
    os.mkdir(top)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
    service_env = dict(env, HOME=os.path.join(tmp, "service"), KESTRO_TEST_WATCH_METHOD="fanotify")
    window_env = dict(display or env, HOME=os.path.join(tmp, "window"))
    for home in (service_env["HOME"], window_env["HOME"]):
        os.makedirs(home)
    service = subprocess.Popen([kestro, "--syslog", "--watch", top], env=service_env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    service_lines = Lines(service)
    started(service, "watching")
    window = subprocess.Popen([kestro, "--service"], env=window_env,
                              stdout=subprocess.DEVNULL if display else subprocess.PIPE,
                              stderr=subprocess.PIPE)
    started(window, "system journal")
    return tmp, top, service, service_lines, window, window_env


def shown_run(kestro, n, display):
    """The window shown under Xvfb: it echoes nothing, so its log file tells when it had the
    burst's last lines (the log keeps the newest lines only: loss is counted headless)."""
    tmp, top, service, service_lines, window, window_env = start_both(kestro, display)
    log = os.path.join(window_env["HOME"], "Documents", "Kestro-system.txt")
    deadline = time.monotonic() + 60
    bring_up(window_env, deadline)
    time.sleep(1.0)  # the window drawn
    cpu0, service_cpu0 = cpu_so_far(window), cpu_so_far(service)
    _, _, expected = burst(top, n)
    total = sum(expected.values())
    deadline = time.monotonic() + 300
    said = []
    while len(said) < total and time.monotonic() < deadline:
        said = [text for _, text in service_lines.lines if top + "/" in text]
        time.sleep(0.05)
    # The log is saved ten lines at a time: the burst's last save holds one of its last ten.
    last = [(text + "\r\n").encode() for text in said[-10:]]
    seen_at = None
    while seen_at is None and time.monotonic() < deadline:
        try:
            with open(log, "rb") as f:
                f.seek(max(0, os.path.getsize(log) - 4096))
                tail = f.read()
            if any(line in tail for line in last):
                seen_at = time.time()
        except OSError:
            pass
        time.sleep(0.01)
    window_cpu = cpu_so_far(window) - cpu0
    service_cpu = cpu_so_far(service) - service_cpu0
    cpu_of(window)
    cpu_of(service)
    records = stored_records(top)
    stored_last = max((int(r["__REALTIME_TIMESTAMP"]) for r in records), default=0) / 1e6
    shutil.rmtree(tmp, ignore_errors=True)
    return {"stored": len(records), "delay": (seen_at or float("nan")) - stored_last,
            "window_cpu": window_cpu, "service_cpu": service_cpu}


def one_run(kestro, n):
    tmp, top, service, service_lines, window, window_env = start_both(kestro)
    window_lines = Lines(window)

    _, _, expected = burst(top, n)
    total = sum(expected.values())

    def lines_about(lines):
        return [text for _, text in lines if top + "/" in text]

    deadline = time.monotonic() + 300
    while len(lines_about(service_lines.lines)) < total and time.monotonic() < deadline:
        time.sleep(0.05)
    shown_at = {}
    while time.monotonic() < deadline:
        shown = lines_about(window_lines.lines)
        if len(shown) >= len(lines_about(service_lines.lines)):
            break
        time.sleep(0.05)
    for at, text in window_lines.lines:
        shown_at.setdefault(text, at)
    window_cpu = cpu_of(window)
    records = stored_records(top)

    # The window closed, a small burst, the window again: it goes on after the last line it
    # saved, taking each line the service logged meanwhile, and none it took before.
    service_cpu = cpu_so_far(service)
    before = len(lines_about(service_lines.lines))
    again_top = os.path.join(top, "again")
    os.mkdir(again_top)
    burst(again_top, RESUME_FILES)
    deadline = time.monotonic() + 60
    while len(lines_about(service_lines.lines)) < before + 1 + 5 * RESUME_FILES and \
            time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    meanwhile = lines_about(service_lines.lines)[before:]
    again = subprocess.Popen([kestro, "--service"], env=window_env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    again_lines = Lines(again)
    started(again, "system journal")
    deadline = time.monotonic() + 60
    while len(lines_about(again_lines.lines)) < len(meanwhile) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1.0)  # anything taken twice would follow at once
    cpu_of(again)
    resumed = lines_about(again_lines.lines)

    cpu_of(service)
    service_said = lines_about(service_lines.lines)[:before]
    # The window's line is the service's line, with the service's time stamp.
    shown = lines_about(window_lines.lines)
    last_line = service_said[-1] if service_said else ""
    stored_last = max((int(r["__REALTIME_TIMESTAMP"]) for r in records), default=0) / 1e6
    delay = shown_at.get(last_line, float("nan")) - stored_last
    missing = len(set(service_said) - set(shown))
    twice = len(shown) - len(set(shown))
    shutil.rmtree(tmp, ignore_errors=True)
    return {"service": len(service_said), "stored": len(records), "shown": len(shown),
            "missing": missing, "twice": twice, "delay": delay,
            "window_cpu": window_cpu, "service_cpu": service_cpu,
            "meanwhile": len(meanwhile), "resumed": len(resumed),
            "resumed_missing": len(set(meanwhile) - set(resumed)),
            "resumed_again": len([text for text in resumed if text not in set(meanwhile)])}


def shown_main(kestro, args):
    with tempfile.TemporaryDirectory(prefix="kestro-x-") as tmp:
        display, helpers = start_display(tmp)
        daemon = None
        try:
            print("burst of %d files (%d operations on the service), %d runs, the window shown"
                  % (args.n, 5 * args.n, args.repeat))
            print("%8s %9s %11s %12s %6s" %
                  ("stored", "delay s", "window CPU", "service CPU", "ratio"))
            for _ in range(args.repeat):
                daemon = fresh_journald(daemon)
                r = shown_run(kestro, args.n, display)
                print("%8d %9.3f %11.2f %12.2f %6.2f" %
                      (r["stored"], r["delay"], r["window_cpu"], r["service_cpu"],
                       r["window_cpu"] / r["service_cpu"]))
        finally:
            if daemon:
                daemon.terminate()
                daemon.wait()
            for p in helpers:
                p.terminate()
                p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-n", type=int, default=20000,
                    help="files in the burst: five operations each (default 20000: 100,000)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--kestro", help="the program to run (default build/Kestro)")
    ap.add_argument("--shown", action="store_true",
                    help="the window shown under Xvfb and openbox (its log file times it)")
    args = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("service_window.py: needs root (a mount namespace with journald of its own)")
    if os.environ.get("KESTRO_BENCH_INSIDE") != "1":
        # Into a mount namespace of its own, where the setup mounts its tmpfs.
        setup = NAMESPACE_SETUP + 'exec env KESTRO_BENCH_INSIDE=1 "$@"'
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                              setup, "setup", sys.executable] + sys.argv)
    kestro = find_kestro(args.kestro)
    daemon = None
    if args.shown:
        shown_main(kestro, args)
        return
    try:
        print("burst of %d files (%d operations on the service), %d runs" %
              (args.n, 5 * args.n, args.repeat))
        print("%8s %8s %8s %8s %6s %9s %11s %12s %6s   %s" %
              ("service", "stored", "shown", "missing", "twice", "delay s", "window CPU",
               "service CPU", "ratio", "restarted: logged meanwhile / taken / missing / again"))
        for _ in range(args.repeat):
            daemon = fresh_journald(daemon)
            r = one_run(kestro, args.n)
            print("%8d %8d %8d %8d %6d %9.3f %11.2f %12.2f %6.2f   %d / %d / %d / %d" %
                  (r["service"], r["stored"], r["shown"], r["missing"], r["twice"], r["delay"],
                   r["window_cpu"], r["service_cpu"], r["window_cpu"] / r["service_cpu"],
                   r["meanwhile"], r["resumed"], r["resumed_missing"], r["resumed_again"]))
    finally:
        if daemon:
            daemon.terminate()
            daemon.wait()


if __name__ == "__main__":
    main()
