#!/usr/bin/env python3
"""Every include in src/ points down the layers, never up:
shell -> cli -> app -> c, translate, usb, keystore, update, files, settings, project -> platform
-> base.
Folders of one layer may use each other; a folder not listed here fails the test until it is
given a layer."""

import pathlib
import re
import sys

LAYERS = [["base"], ["platform"],
          ["c", "translate", "usb", "keystore", "update", "behaviour", "files", "settings",
           "project"], ["app"], ["cli"],
          ["shell"]]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}


def main(src):
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            faults.append(f"{path}: the folder {folder} has no layer")
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            m = re.match(r'\s*#\s*include\s+"([^/"]+)/', line)
            if not m or m.group(1) == folder:
                continue
            used = m.group(1)
            if used not in RANK:
                faults.append(f"{path}:{number}: includes {used}, which has no layer")
            elif RANK[used] > RANK[folder]:
                faults.append(f"{path}:{number}: {folder} includes {used}, a layer above it")
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
