#!/usr/bin/python3
"""Soak benchmark for a project run in the real window: memory over 500 units.

Writes project_soak.py's C project (--units functions in ten files), starts the built tarnwick
executable as the end-to-end suite does (its own virtual display, a fresh HOME, Local mode, a
scripted model on a loopback port of its own that answers each request at once with a right
translation, the real toolchain), opens the project with Open Folder… and its chooser, and
translates it with the behaviour check on, as a person would. After the units named in --marks
have finished (counted from the unit records the run writes) it prints the resident memory
(VmRSS, MiB) of the application and of its web processes, and at the end the growth between the
first and the last mark, against the goal: at most 20 MiB for the whole tree.

Usage: bench/soak/project_window_soak.py PATH_TO_TARNWICK [--units 500] [--marks 50,250,500]

Run it as the tests run (toolchain found, private temporary folder):
  bash -c '. scripts/test-env.sh; xvfb-run -a /usr/bin/python3 \\
    bench/soak/project_window_soak.py build/src/shell/tarnwick'
"""

import argparse
import glob
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import project_soak  # noqa: E402
import e2e_test as e2e  # noqa: E402  (re-runs this script inside its own session bus)
from soak import measure, comm  # noqa: E402

GOAL_MIB = 20
FINISHED = {"translated", "failed", "agrees", "differs", "not_checked"}


def finished_units(out):
    """How many units have a record with a finished status."""
    done = 0
    for path in glob.glob(os.path.join(out, ".tarnwick", "units", "*.json")):
        try:
            with open(path) as f:
                done += json.load(f).get("status") in FINISHED
        except (OSError, ValueError):
            pass  # being replaced
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app")
    parser.add_argument("--units", type=int, default=500)
    parser.add_argument("--marks", default="50,250,500")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds to wait after a mark before reading memory")
    args = parser.parse_args()
    marks = sorted({int(m) for m in args.marks.split(",") if 0 < int(m) <= args.units})

    e2e.APP = os.path.abspath(args.app)
    e2e.setUpModule()
    home = tempfile.mkdtemp(prefix="tarnwick-window-soak-",
                            dir=os.environ.get("TARNWICK_TEST_TMPDIR") or None)
    server = app = None
    try:
        config = os.path.join(home, ".config", "tarnwick")
        os.makedirs(os.path.join(config, "no-update-check"))
        source = os.path.join(home, "soak")
        project_soak.write_project(source, args.units)
        out = os.path.join(home, "soak-rust")
        server = e2e.ModelServer([], port=0, answer=lambda body: project_soak.answer(
            body["messages"][-1]["content"]))
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"localUrl": f"http://127.0.0.1:{server.port}/v1/chat/completions",
                       "behaviourCheck": True}, f)
        app = e2e.App(home)
        app.local_mode()
        app.click(e2e.wait_for(lambda: app.page.find("open-project"), 30, "Open Folder…"))
        app.dialog("Open Project Folder")
        app.keys("ctrl+l")
        app.type(source)
        app.keys("Return")
        e2e.wait_for(lambda: app.page.text("project-name") == "soak", 60, "the project view")
        app.click(e2e.wait_for(lambda: app.page.find("project-translate"), 30, "Translate"))
        app.dialog("Choose the Output Folder")
        app.keys("ctrl+a")
        app.type(out)
        app.keys("Return")
        print(f"{args.units} units in the window, behaviour check on", flush=True)
        print(f"{'after':>6} {'app MiB':>9} {'web MiB':>9} {'tree MiB':>9}  web processes",
              flush=True)
        rows = {}
        started = time.monotonic()
        for mark in marks:
            e2e.wait_for(lambda: app.check_running() or finished_units(out) >= mark, 3600,
                         f"{mark} units finished")
            time.sleep(args.settle)
            own, web = measure(app.proc.pid)
            rows[mark] = (own, sum(web.values()))
            detail = ", ".join(f"{comm(p)} {m:.0f}" for p, m in sorted(web.items()))
            print(f"{mark:>6} {own:>9.1f} {rows[mark][1]:>9.1f} {own + rows[mark][1]:>9.1f}  "
                  f"{detail}   ({time.monotonic() - started:.0f} s)", flush=True)
        e2e.wait_for(lambda: os.path.exists(os.path.join(out, "report.json")), 600, "the report")
        with open(os.path.join(out, "report.json")) as f:
            report = json.load(f)
        statuses = {}
        for unit in report["units"]:
            statuses[unit["status"]] = statuses.get(unit["status"], 0) + 1
        print("units by status in the report:", statuses)
        first, last = min(rows), max(rows)
        if first != last:
            grow_app = rows[last][0] - rows[first][0]
            grow_web = rows[last][1] - rows[first][1]
            grow = grow_app + grow_web
            print(f"growth from {first} to {last} units: app {grow_app:+.1f} MiB, web "
                  f"{grow_web:+.1f} MiB, tree {grow:+.1f} MiB; goal: at most +{GOAL_MIB} MiB: "
                  + ("met" if grow <= GOAL_MIB else "NOT met"))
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
