#!/usr/bin/env python3
"""A scripted local model for the installed package's test (scripts/package-test.sh): an
OpenAI-compatible chat-completions server on 127.0.0.1 that answers every request with the Rust
in REPLY_FILE, fenced, and counts the requests in COUNT_FILE. It writes its port to PORT_FILE
once it listens, and serves until it is ended.

Usage: scripted_model.py REPLY_FILE PORT_FILE COUNT_FILE
"""

import http.server
import json
import os
import sys

reply_file, port_file, count_file = sys.argv[1:4]
requests = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global requests
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        requests += 1
        with open(count_file, "w") as f:
            f.write(str(requests))
        with open(reply_file) as f:
            content = "```rust\n" + f.read() + "\n```"
        body = json.dumps({"choices": [{"message": {"role": "assistant",
                                                    "content": content}}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
# Renamed into place, so that a reader never sees half of it.
os.rename(port_file + ".part", port_file)
server.serve_forever()
