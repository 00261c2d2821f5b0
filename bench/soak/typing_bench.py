#!/usr/bin/python3
"""Typing benchmark: what typing into the real window costs the application.

Starts the built tarnwick executable as the end-to-end suite does (its own virtual display, a
fresh HOME), types a line of C into the input with xdotool three times (40 ms between keys, as
a quick typist), and prints for each line the page faults and processor time of the
application's own process and how long after the last key the page showed the whole line.
Given two executables it measures them one after the other, so builds can be compared in one
run (the allocator's way of zeroing memory shows in the page faults).

Usage: bench/soak/typing_bench.py PATH_TO_TARNWICK [PATH_TO_ANOTHER_TARNWICK]

Run it as the tests run:
  bash -c '. scripts/test-env.sh; xvfb-run -a /usr/bin/python3 bench/soak/typing_bench.py \\
    build/src/shell/tarnwick'
"""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import e2e_test as e2e  # noqa: E402  (re-runs this script inside its own session bus)

LINE = "int add(int a, int b) { return a + b; } // "


def faults_and_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[7]), (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(app_path):
    e2e.APP = os.path.abspath(app_path)
    home = tempfile.mkdtemp(prefix="tarnwick-typing-",
                            dir=os.environ.get("TARNWICK_TEST_TMPDIR") or None)
    os.makedirs(os.path.join(home, ".config", "tarnwick", "no-update-check"))
    app = e2e.App(home)
    try:
        app.focus_input()
        time.sleep(3)
        print(app_path)
        for line in range(3):
            faults, cpu = faults_and_cpu(app.proc.pid)
            start = time.monotonic()
            e2e.DISPLAY.xdotool("type", "--delay", "40", LINE)
            sent = time.monotonic()
            e2e.wait_for(lambda: (app.page.text("c-input") or "").endswith(LINE), 30,
                         "the typed line", 0.02)
            shown = time.monotonic()
            time.sleep(1)
            faults_after, cpu_after = faults_and_cpu(app.proc.pid)
            print(f"  line {line + 1}: {len(LINE)} keys in {sent - start:.2f} s, shown "
                  f"{shown - sent:.2f} s after the last; {faults_after - faults:,} page faults, "
                  f"{1000 * (cpu_after - cpu):.0f} ms of processor time", flush=True)
            app.keys("ctrl+a")
            app.keys("BackSpace")
            time.sleep(1)
    finally:
        app.proc.terminate()
        app.proc.wait(30)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    e2e.setUpModule()
    try:
        for path in sys.argv[1:]:
            measure(path)
    finally:
        e2e.tearDownModule()
    return 0


if __name__ == "__main__":
    sys.exit(main())
