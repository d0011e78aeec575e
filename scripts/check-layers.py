#!/usr/bin/env python3
"""Fails when an include points up the layer order of tavrinel/, Qt is included outside the
window folders (and the tools, tests and benchmarks that drive windows), or the window logic in
tavrinel/ui/logic/ reaches a Qt header, directly or through the project's own headers. Run from
the repository root (CTest does)."""
import pathlib
import re
import sys

# Lower number = lower floor. A file may include its own floor and the floors below it.
FLOORS = {"platform": 0, "base": 1, "model": 2, "config": 3, "store": 3,
          "intake": 4, "cloud": 4, "core": 5, "ui": 6, "app": 7}
QT_ALLOWED = ("tavrinel/ui/", "shared/kit/", "brenmoor/", "tools/", "tests/", "bench/")
QT_FREE = ("tavrinel/ui/logic/",)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def is_qt(target):
    return re.match(r"Q[A-Za-z]+(/|$)", target) is not None


root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
includes = {}
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp") or "build" in path.relative_to(root).parts[:1]:
        continue
    includes[path.relative_to(root).as_posix()] = INCLUDE.findall(path.read_text(errors="replace"))


def qt_chain(rel, seen):
    """The include chain from `rel` to a Qt header, through the project's headers; None if none."""
    for target in includes.get(rel, []):
        if is_qt(target):
            return [f"<{target}>"]
        if target in includes and target not in seen:
            seen.add(target)
            chain = qt_chain(target, seen)
            if chain:
                return [target] + chain
    return None


faults = []
for rel, targets in includes.items():
    if rel.startswith(QT_FREE):
        chain = qt_chain(rel, {rel})
        if chain:
            faults.append(f"{rel}: reaches Qt, which window logic must not: {' -> '.join(chain)}")
    for target in targets:
        if is_qt(target) and not rel.startswith(QT_ALLOWED):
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
