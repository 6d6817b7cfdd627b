#!/usr/bin/python3
"""What an installation wrote, by a walk of the test root that follows no link.
  walk_check.py snapshot <root> <snapshot.json>
  walk_check.py compare <root> <snapshot.json> <allowed folder>...
compare fails when any entry outside the allowed folders was added, removed or changed (type, size,
contents, link target) since the snapshot."""
import hashlib
import json
import os
import stat
import sys


def walk(root):
    entries = {}
    for folder, dirs, files in os.walk(root, followlinks=False):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = "link:" + os.readlink(path)
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = "folder"
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    entries[rel] = "file:" + hashlib.sha256(f.read()).hexdigest()
            else:
                entries[rel] = "other"
    return entries


command, root, snapshot = sys.argv[1:4]
if command == "snapshot":
    json.dump(walk(root), open(snapshot, "w"))
    sys.exit(0)
before = json.load(open(snapshot))
after = walk(root)
allowed = [os.path.relpath(a, root) for a in sys.argv[4:]]


def inside(rel):
    return any(rel == a or rel.startswith(a + os.sep) for a in allowed)


changes = sorted(rel for rel in set(before) | set(after) if before.get(rel) != after.get(rel) and not inside(rel))
if changes:
    sys.exit("written outside the target folders: " + ", ".join(changes))
print("nothing written outside", ", ".join(allowed))
