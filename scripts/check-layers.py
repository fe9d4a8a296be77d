#!/usr/bin/env python3
"""Checks that the program's folders form layers: a file includes headers of
its own folder and of the folders below it, never of a folder above it.

    core -> address -> message -> msgapi -> bases -> recovery -> outbound
         -> templates
         -> rules, scan -> app

rules and scan stand on one floor and may include each other (the ScanDirs
of a Route action, the mask groups of a ScanDir). Tests (*_test.cc and the
test fixtures beside them) may also reach up: they are not part of the
program. Prints every include that goes against the layers and exits 1 when
there is one."""
import os
import re
import sys

LAYERS = [
    ["core"],
    ["address"],
    ["message"],
    ["msgapi"],
    ["bases"],
    ["recovery"],
    ["outbound"],
    ["templates"],
    ["rules", "scan"],
    ["app"],
]
FLOOR = {folder: level for level, floor in enumerate(LAYERS) for folder in floor}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"')


def is_test(name):
    return name.endswith("_test.cc") or "_test_" in name or name.startswith("test_")


def violations(root):
    for folder, level in FLOOR.items():
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cc", ".h")) or is_test(name):
                continue
            with open(os.path.join(path, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if target not in FLOOR:
                        yield f"{folder}/{name}:{number}: includes {target}/, which is not a folder of the program"
                    elif FLOOR[target] > level:
                        yield f"{folder}/{name}:{number}: {folder}/ includes {target}/, a layer above it"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"check-layers: {len(found)} include(s) against the layers")
        return 1
    print("check-layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
