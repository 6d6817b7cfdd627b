#!/usr/bin/python3
"""libTovrel.so exports exactly the filter's three entries, the services of the service interface (every
Vyx function its header declares) and the platform's two module hooks.

    check_tovrel_exports.py LIBTOVREL VYX_API_HEADER
"""
import re
import subprocess
import sys

lib, header = sys.argv[1:3]
text = open(header).read()
block = text[text.index('extern "C" {'):]
block = block[:block.index('}  // extern "C"')]
services = set(re.findall(r"\b(Vyx[A-Za-z0-9]+)\s*\(", block))
expected = {"DllGetClassObject", "DllCanUnloadNow", "XpsProcess", "palModuleAttach", "palModuleResourceFind"} | services
out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True, capture_output=True, text=True).stdout
defined = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
if defined != expected:
    print("missing:", sorted(expected - defined), "extra:", sorted(defined - expected))
    sys.exit(1)
print("exports ok:", len(defined))
