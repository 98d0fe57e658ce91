#!/usr/bin/env python3
"""The layer order of the code, and its check: no include runs back up.

LAYERS lists the layers from the ground up. A layer is one or more folders side by side; a file
belongs to the longest folder that holds it. A file may include its own folder's files and those of
any lower layer: an include of a higher layer, or of another folder of its own layer, fails, named
with the file, the line and the include. Tests and benchmarks stand above every layer.

    scripts/check_layers.py [SOURCE_DIR]      (exit status 1 when an include runs back up)
"""
import os
import re
import subprocess
import sys

LAYERS = [
    ["platform/"],
    ["base/"],
    ["ssh/"],
    ["engine/net/", "engine/archive/", "engine/openpgp/", "engine/programs/"],
    ["engine/api/"],
    ["engine/client/"],
    ["engine/ftp/", "engine/sftp/", "engine/mail/"],
    ["engine/protocols/"],
    ["engine/sync/"],
    ["engine/ops/"],
    ["script/", "taskstore/"],
    ["consolesource/", "comsource/", "schedsource/"],
    ["scpsource/panel/", "scpsource/editor/", "scpsource/debugger/", "scpsource/generator/"],
    ["scpsource/wizard/"],
    ["scpsource/gui/"],
    ["scpsource/"],
    ["doc/", "examples/"],
]
ABOVE_ALL = ("tests/", "bench/")
SOURCE = (".cpp", ".h", ".hpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """(rank, folder) of the longest declared folder that holds path, or None."""
    best = None
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            if path.startswith(folder) and (best is None or len(folder) > len(best[1])):
                best = (rank, folder)
    return best


def source_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard"],
                            capture_output=True, text=True)
    if listed.returncode == 0:
        return sorted(p for p in listed.stdout.splitlines() if p.endswith(SOURCE))
    found = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        found += [os.path.relpath(os.path.join(top, f), root) for f in files if f.endswith(SOURCE)]
    return sorted(found)


def resolve(root, path, include):
    """The included file's path from the root: beside the including file first, then from the root."""
    for candidate in (os.path.join(os.path.dirname(path), include), include):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = []
    unplaced = []
    for path in source_files(root):
        if path.startswith(ABOVE_ALL):
            continue
        own = folder_of(path)
        if own is None:
            unplaced.append(path)
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, path, m.group(1))
                if target is None:
                    continue  # a system or generated header
                other = folder_of(target)
                if target.startswith(ABOVE_ALL):
                    faults.append(f"{path}:{number}: includes {m.group(1)}, a test or benchmark file")
                elif other is None or other[1] == own[1]:
                    continue
                elif other[0] > own[0]:
                    faults.append(f"{path}:{number}: includes {m.group(1)}: {other[1]} is a higher layer than {own[1]}")
                elif other[0] == own[0]:
                    faults.append(f"{path}:{number}: includes {m.group(1)}: {other[1]} stands beside {own[1]}, "
                                  "in the same layer")
    for path in unplaced:
        faults.append(f"{path}: in no layer: add its folder to LAYERS in scripts/check_layers.py")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the layer order (scripts/check_layers.py)")
        return 1
    print("every include runs down the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
