#!/usr/bin/env python3
"""Fails when an include points up the layer order of tavrinel/, or Qt is included outside the
window folders (and the tools, tests and benchmarks that drive windows). Run from the repository
root (CTest does)."""
import pathlib
import re
import sys

# Lower number = lower floor. A file may include its own floor and the floors below it.
FLOORS = {"platform": 0, "base": 1, "model": 2, "config": 3, "store": 3,
          "intake": 4, "cloud": 4, "core": 5, "ui": 6, "app": 7}
QT_ALLOWED = ("tavrinel/ui/", "shared/kit/", "brenmoor/", "tools/", "tests/", "bench/")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
faults = []
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts[:1]:
        continue
    rel = path.relative_to(root).as_posix()
    text = path.read_text(errors="replace")
    for target in INCLUDE.findall(text):
        if re.match(r"Q[A-Za-z]+(/|$)", target) and not rel.startswith(QT_ALLOWED):
            faults.append(f"{rel}: includes Qt <{target}>")
        parts = rel.split("/")
        if parts[0] != "tavrinel" or not target.startswith("tavrinel/"):
            continue
        own, other = parts[1], target.split("/")[1]
        if own in FLOORS and other in FLOORS and FLOORS[other] > FLOORS[own]:
            faults.append(f"{rel}: includes {target}, a floor above {own}/")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
