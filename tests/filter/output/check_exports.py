#!/usr/bin/python3
"""The dynamic symbols of the two recording modules: exactly the mapped module entries (and, for the
variant with only the plain entry, the platform's two module hooks)."""
import subprocess
import sys

EXPECTED = [
    {"VyoInitializeEx", "VyoInitialize", "VyoDeinitialize"},
    {"VyoInitialize", "VyoDeinitialize", "palModuleAttach", "palModuleResourceFind"},
]

failed = False
for path, expected in zip(sys.argv[1:], EXPECTED):
    out = subprocess.run(["nm", "-D", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    defined = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
    if defined != expected:
        print(path, "defined:", sorted(defined), "missing:", sorted(expected - defined),
              "extra:", sorted(defined - expected))
        failed = True
    else:
        print(path, "exports ok:", sorted(defined))
sys.exit(1 if failed else 0)
