#!/usr/bin/python3
"""Soak benchmark for a whole project: the memory of `tarnwick project` over 500 units.

Writes a C project of --units functions in 10 files (function i calls function i-10, so the
units form ten chains), starts a scripted local model on a loopback port of its own that answers
every request at once with a right translation of the functions it asks for, and runs the built
executable's `project` command on it with the behaviour check on, as a person would from a
terminal. While it runs, the resident memory (VmRSS) of the tarnwick process is read after the
units named in --marks have finished, and the growth between the first and the last mark is
printed against the goal: at most 20 MiB.

Usage: bench/soak/project_soak.py PATH_TO_TARNWICK [--units 500] [--marks 50,250,500] [--jobs 2]

Run it as the tests run (toolchain found, private temporary folder):
  bash -c '. scripts/test-env.sh; /usr/bin/python3 bench/soak/project_soak.py \\
    build/src/shell/tarnwick'
"""

import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

GOAL_MIB = 20
FILES = 10
KEEP = "Keep these signatures exactly:\n\n```rust\n"


def c_function(i):
    body = f"f{i - FILES}(x) + 1" if i >= FILES else "x + 1"
    return f"int f{i}(int x) {{\n  return {body};\n}}\n"


def answer(user):
    """Each function asked for with a body that does what its C does: f(i) adds i // 10 + 1."""
    at = user.find(KEEP)
    if at < 0:
        return "```rust\npub fn f0(x: i32) -> i32 {\n    x.wrapping_add(1)\n}\n```"
    block = user[at + len(KEEP):user.find("\n```", at + len(KEEP))]
    rust = ""
    for line in block.splitlines():
        sig = line.strip().rstrip(";")
        name = re.search(r"fn f(\d+)", sig)
        if not name:
            continue
        rust += f"{sig} {{\n    x.wrapping_add({int(name.group(1)) // FILES + 1})\n}}\n"
    return "```rust\n" + rust + "```"


def write_project(src, units):
    """The project's C: `units` functions in FILES files, each calling one defined above it in
    the same file."""
    os.makedirs(src)
    files = [""] * FILES
    for i in range(units):
        files[i % FILES] += c_function(i) + "\n"
    for k, text in enumerate(files):
        with open(os.path.join(src, f"part{k}.c"), "w") as f:
            f.write(text)


class Model(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        text = answer(request["messages"][-1]["content"])
        body = json.dumps({"choices": [{"message": {"role": "assistant", "content": text}}],
                           "usage": {"prompt_tokens": 100, "completion_tokens": 10}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # the model list
        body = json.dumps({"data": [{"id": "tiny-coder"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("app")
    parser.add_argument("--units", type=int, default=500)
    parser.add_argument("--marks", default="50,250,500")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    marks = sorted({int(m) for m in args.marks.split(",") if 0 < int(m) <= args.units})

    tmp = tempfile.mkdtemp(prefix="tarnwick-project-soak-",
                           dir=os.environ.get("TARNWICK_TEST_TMPDIR") or None)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        src = os.path.join(tmp, "src")
        write_project(src, args.units)
        config = os.path.join(tmp, "config", "tarnwick")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"localUrl": f"http://127.0.0.1:{server.server_port}/v1/chat/completions",
                       "behaviourCheck": True}, f)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=os.path.join(tmp, "home"), XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                   XDG_CACHE_HOME=os.path.join(tmp, "cache"))
        out = os.path.join(tmp, "out")
        start = time.monotonic()
        proc = subprocess.Popen([os.path.abspath(args.app), "project", src, "--out", out,
                                 "--jobs", str(args.jobs)], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        finished, readings, tail = 0, [], []
        print(f"{args.units} units, {args.jobs} jobs, behaviour check on")
        print(" after    app MiB")
        for line in proc.stderr:
            tail = (tail + [line.rstrip()])[-5:]
            # "[12/500] f11 (part1.c): agrees, 1 round, ..." : one line per finished unit.
            done = re.match(r"^\[(\d+)/\d+\] ", line)
            if not done:
                continue
            finished = int(done.group(1))
            if marks and finished >= marks[0]:
                marks.pop(0)
                readings.append((finished, rss_mib(proc.pid)))
                print(f"{finished:6d} {readings[-1][1]:10.1f}   ({time.monotonic() - start:.0f} s)",
                      flush=True)
        proc.wait()
        if proc.returncode not in (0, 1) or len(readings) < 2:
            print(f"the run ended with status {proc.returncode} after {finished} units:",
                  *tail, sep="\n  ")
            return 1
        (first, a), (last, b) = readings[0], readings[-1]
        print(f"growth from {first} to {last} units: {b - a:+.1f} MiB; goal: at most "
              f"+{GOAL_MIB} MiB: {'met' if b - a <= GOAL_MIB else 'NOT met'}")
        with open(os.path.join(out, "report.json")) as f:
            report = json.load(f)
        print("report:", json.dumps(report.get("totals", report.get("summary", {})))[:300])
        return 0
    finally:
        server.shutdown()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
