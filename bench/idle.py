#!/usr/bin/python3
"""What the program costs when nothing happens, and what wakes it.

Starts the real program with a home of its own, lets it settle, then reads the CPU time and the
context switches of every thread of its process tree before and after a quiet spell. Three cases:
  help    the program as it starts, showing its help page;
  static  a static page refreshed automatically every 60 s, set up as a user who ticked
          "resume at start" would have left it;
  rules   the same with every schedule rule on (spread, hours, days, daily times, a cap);
  keep    the static case with "保持登录" every 5 minutes: its page opened again, unseen, between
          refreshes (give it --seconds 600 to see two visits; compare with static in one run).
Run it under the display to measure: QT_QPA_PLATFORM=offscreen, or xvfb-run with xcb, where
--desktop adds a window manager and a person's click into the address field (which leaves the
window active and its text cursor in the field: see ui/QuietCursor.h).

  bench/idle.py PROGRAM PORT [--runs N] [--seconds S] [--settle S] [--name NAME] [--desktop]
                [--cases help,static,rules,keep]

Prints, per run, the CPU per kind of process, the threads that woke most, and
"FIGURE idle_<NAME>_<case>_percent <percent of a core>".
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def stat_fields(path):
    text = read(path)
    if not text:
        return None
    # The name may hold spaces and brackets; the fields after it start with the state.
    return text[text.rindex(b")") + 2 :].split()


def kind(pid, root):
    if pid == root:
        return "program"
    cmdline = read(f"/proc/{pid}/cmdline")
    if b"NetworkService" in cmdline:
        return "network"
    if b"--type=zygote" in cmdline:
        # Renderers are forked by a zygote and keep its command line.
        fields = stat_fields(f"/proc/{pid}/stat")
        parent = int(fields[1]) if fields else 0
        return "renderer" if b"--type=zygote" in read(f"/proc/{parent}/cmdline") else "zygote"
    for name in (b"renderer", b"gpu", b"utility"):
        if b"--type=" + name in cmdline:
            return name.decode()
    return "other"


def tree(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(f"/proc/{entry}/stat")
            if fields:
                parents[int(entry)] = int(fields[1])
    members = [root]
    for pid in members:
        members += [p for p, parent in parents.items() if parent == pid]
    return members


def snapshot(root):
    """{(pid, tid): (kind, thread name, cpu seconds, context switches)}"""
    threads = {}
    for pid in tree(root):
        what = kind(pid, root)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            fields = stat_fields(f"/proc/{pid}/task/{tid}/stat")
            if not fields:
                continue
            name = read(f"/proc/{pid}/task/{tid}/comm").decode(errors="replace").strip()
            switches = 0
            for line in read(f"/proc/{pid}/task/{tid}/status").decode(errors="replace").splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
            cpu = (int(fields[11]) + int(fields[12])) / TICK
            threads[(pid, int(tid))] = (what, name, cpu, switches)
    return threads


def program_home(base, case, port):
    home = tempfile.mkdtemp(dir=base)
    env = dict(os.environ)
    for var, sub in (("HOME", ""), ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[var] = path
    kept = {
        "static": '[General]\nversion="1"\n'
                  f'address="http://127.0.0.1:{port}/static"\n'
                  'key="Update2"\nseconds="60"\nautomatic="true"\n',
        "rules": '[General]\nversion="2"\ncurrent="0"\n\n[sites]\n'
                 f'1\\address="http://127.0.0.1:{port}/static"\n'
                 '1\\key="Update2"\n1\\seconds="60"\n1\\automatic="true"\n'
                 '1\\spread="20"\n1\\hours="00:00-23:59"\n1\\days="127"\n'
                 '1\\times="08:30 12:00 18:00"\n1\\cap="10000"\nsize="1"\n',
        "keep": '[General]\nversion="2"\ncurrent="0"\n\n[sites]\n'
                f'1\\address="http://127.0.0.1:{port}/static"\n'
                '1\\key="Update2"\n1\\seconds="60"\n1\\automatic="true"\n'
                '1\\keepLogin="true"\n1\\keepLoginMinutes="5"\nsize="1"\n',
    }
    if case in kept:
        folder = os.path.join(home, ".config", "dravik-resume-refresher")
        os.makedirs(folder)
        with open(os.path.join(folder, "resume.conf"), "w") as f:
            f.write(kept[case])
    return env


def use_as_a_person(pid):
    """Brings the program's window to the front and clicks into its address field, then moves the
    pointer away: the window is left active with the text cursor in the field."""
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(pid)],
                            capture_output=True, text=True, timeout=30, check=True).stdout.split()[-1]
    subprocess.run(["xdotool", "windowactivate", "--sync", window], timeout=30, check=True)
    subprocess.run(["xdotool", "mousemove", "--window", window, "200", "20", "click", "1"],
                   timeout=30, check=True)
    subprocess.run(["xdotool", "mousemove", "0", "0"], timeout=30, check=True)


def measure(program, case, port, seconds, settle, base, desktop):
    env = program_home(base, case, port)
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if desktop:
            time.sleep(3)
            use_as_a_person(process.pid)
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError(f"the program ended at start with {process.returncode}")
        before = snapshot(process.pid)
        start = time.monotonic()
        time.sleep(seconds)
        after = snapshot(process.pid)
        elapsed = time.monotonic() - start
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    per_kind, threads = {}, []
    for key, (what, name, cpu, switches) in after.items():
        _, _, cpu0, switches0 = before.get(key, (what, name, 0.0, 0))
        used = cpu - cpu0
        per_kind[what] = per_kind.get(what, 0.0) + used
        threads.append(((switches - switches0) / elapsed, 100 * used / elapsed, what, name))
    total = 100 * sum(per_kind.values()) / elapsed
    kinds = ", ".join(f"{k} {100 * v / elapsed:.3f}" for k, v in sorted(per_kind.items()))
    print(f"  {case}: {total:.3f} % of a core ({kinds})")
    threads.sort(reverse=True)
    for wakeups, percent, what, name in threads[:6]:
        if wakeups > 0.05:
            print(f"      {wakeups:7.2f} wakeups/s {percent:6.3f} %  {what:8} {name}")
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("port")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--name", default=os.environ.get("QT_QPA_PLATFORM", "default"))
    parser.add_argument("--cases", default="help,static,rules",
                        help="which of help, static, rules and keep, in this order")
    parser.add_argument("--desktop", action="store_true",
                        help="on an X display: run openbox, and before settling bring the window "
                             "to the front and click into the address field, as a person would")
    args = parser.parse_args()
    base = tempfile.mkdtemp(prefix="dravik-idle-")
    manager = None
    if args.desktop:
        manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
    try:
        for case in args.cases.split(","):
            for run in range(args.runs):
                print(f"idle, {args.name}, run {run + 1} of {args.runs}:", flush=True)
                total = measure(args.program, case, args.port, args.seconds, args.settle, base,
                                args.desktop)
                print(f"FIGURE idle_{args.name}_{case}_percent {total:.6g}", flush=True)
    finally:
        if manager:
            manager.terminate()
            manager.wait()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
