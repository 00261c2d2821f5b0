#!/usr/bin/python3
"""Soak benchmark: many translations in the real window, and the memory the application keeps.

Starts the built tarnwick executable as the end-to-end suite does (its own virtual display, a
fresh HOME, Local mode, a scripted model server on a loopback port of its own that answers at
once, the real toolchain), pastes one C function and translates it again and again, the behaviour check on.
One translation in ten gets a draft that fails its first `cargo check`, then a fixed one. After
the translations named in --marks it prints the resident memory (VmRSS, MiB) of the application's
own process and of its web processes, and at the end the growth between the first and the last
mark, against the goal: at most 20 MiB for the whole tree from 20 to 200 translations.

Usage: bench/soak/soak.py PATH_TO_TARNWICK [--translations 200] [--marks 20,100,200]
                          [--settle 3] [--smaps FOLDER]

Run it as the tests run (toolchain found, private temporary folder):
  bash -c '. scripts/test-env.sh; xvfb-run -a /usr/bin/python3 bench/soak/soak.py \
    build/src/shell/tarnwick'
The application gets this script's environment (MALLOC_ARENA_MAX=1, say).
"""

import argparse
import contextlib
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import e2e_test as e2e  # noqa: E402  (re-runs this script inside its own session bus)

GOAL_MIB = 20

BROKEN_RS = ('pub fn add_counters(a: u32, b: u32) -> u32 {\n'
             '    let limit: u32 = "max";\n'
             '    a.saturating_add(b).min(limit)\n}')


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app")
    parser.add_argument("--translations", type=int, default=200)
    parser.add_argument("--marks", default="20,100,200",
                        help="translation counts after which memory is read")
    parser.add_argument("--smaps", metavar="FOLDER",
                        help="also keep each process's /proc/PID/smaps at each mark there")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds to wait after a translation before reading memory")
    args = parser.parse_args()
    args.marks = sorted({int(m) for m in args.marks.split(",") if m.strip()})
    args.marks = [m for m in args.marks if m <= args.translations] or [args.translations]
    return args


def children():
    """parent pid -> child pids, from the process table."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        table.setdefault(parent, []).append(int(name))
    return table


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def web_processes(app_pid):
    """The web engine's processes below the application (through its sandbox helpers)."""
    table = children()
    found, todo = [], list(table.get(app_pid, []))
    while todo:
        pid = todo.pop()
        if comm(pid).startswith("WebKit"):
            found.append(pid)
        todo.extend(table.get(pid, []))
    return found


def keep_smaps(folder, mark, pids):
    os.makedirs(folder, exist_ok=True)
    for pid in pids:
        with contextlib.suppress(OSError):
            shutil.copyfile(f"/proc/{pid}/smaps", os.path.join(folder, f"{mark}-{comm(pid)}-{pid}"))


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return 0.0


def measure(app_pid):
    web = {pid: rss_mib(pid) for pid in web_processes(app_pid)}
    return rss_mib(app_pid), web


def main():
    args = parse_args()
    e2e.APP = os.path.abspath(args.app)
    e2e.setUpModule()
    home = tempfile.mkdtemp(prefix="tarnwick-soak-",
                            dir=os.environ.get("TARNWICK_TEST_TMPDIR") or None)
    server = app = None
    try:
        os.makedirs(os.path.join(home, ".config", "tarnwick", "no-update-check"))
        replies, failing = [], []
        for n in range(1, args.translations + 1):
            if n % 10 == 5:
                replies.append(e2e.fenced(BROKEN_RS))
                failing.append(n)
            replies.append(e2e.fenced(e2e.ADD_RS))
        # A port of its own, so a test suite on the shipped address runs beside it.
        server = e2e.ModelServer(replies, port=0)
        with open(os.path.join(home, ".config", "tarnwick", "settings.json"), "w") as f:
            json.dump({"localUrl": f"http://127.0.0.1:{server.port}/v1/chat/completions"}, f)
        app = e2e.App(home)
        app.local_mode()
        app.paste_source(e2e.ADD_C)
        print(f"{args.translations} translations, behaviour check on, translations "
              f"{failing[:3]}… fail their first check", flush=True)
        print(f"{'after':>6} {'app MiB':>9} {'web MiB':>9} {'tree MiB':>9}  web processes",
              flush=True)
        rows = {}
        started = time.monotonic()
        expected_requests = 0
        for n in range(1, args.translations + 1):
            expected_requests += 2 if n in failing else 1
            app.translate_with_shortcut()
            e2e.wait_for(lambda: server.count() >= expected_requests, 120,
                         f"translation {n}'s requests")
            app.wait_status(e2e.COMPILES, timeout=300)
            if n in args.marks:
                time.sleep(args.settle)
                own, web = measure(app.proc.pid)
                rows[n] = (own, sum(web.values()), cpu_seconds(app.proc.pid), time.monotonic())
                if args.smaps:
                    keep_smaps(args.smaps, n, [app.proc.pid, *web])
                detail = ", ".join(f"{comm(p)} {m:.0f}" for p, m in sorted(web.items()))
                print(f"{n:>6} {own:>9.1f} {rows[n][1]:>9.1f} {own + rows[n][1]:>9.1f}  {detail}"
                      f"   ({time.monotonic() - started:.0f} s)", flush=True)
        if server.count() != expected_requests:
            print(f"the model was asked {server.count()} times, not {expected_requests}")
            return 1
        first, last = min(rows), max(rows)
        if first != last:
            grow_app = rows[last][0] - rows[first][0]
            grow_web = rows[last][1] - rows[first][1]
            print(f"growth from {first} to {last}: app {grow_app:+.1f} MiB, web {grow_web:+.1f} "
                  f"MiB, tree {grow_app + grow_web:+.1f} MiB "
                  f"({(grow_app + grow_web) / (last - first):+.2f} MiB per translation)")
            cpu = rows[last][2] - rows[first][2]
            wall = rows[last][3] - rows[first][3]
            print(f"the application's processor time from {first} to {last}: {cpu:.1f} s in "
                  f"{wall:.0f} s ({cpu / (last - first):.2f} s per translation)")
            if (first, last) == (20, 200):
                print("goal: at most +20 MiB for the tree: "
                      + ("met" if grow_app + grow_web <= GOAL_MIB else "not met"))
        return 0
    finally:
        if app:
            app.kill()
        if server:
            server.close()
        e2e.tearDownModule()
        shutil.rmtree(home, True)


if __name__ == "__main__":
    sys.exit(main())
