#!/usr/bin/python3
"""The dynamic symbols libCaldrin.so defines: exactly the four source exports and the platform's hooks
(the loader's and resource look-ups, and the dialog model's entry points for a host's message loop)."""
import subprocess
import sys

EXPECTED = {"DS_Entry", "Setting", "WaitMess", "AboutDlg", "palModuleAttach", "palModuleResourceFind",
            "palUiHostUseTerminal", "palUiHostEndTerminal", "palUiHostGetMessage", "palUiHostDispatch",
            "palUiHostStatus"}

out = subprocess.run(["nm", "-D", "--defined-only", sys.argv[1]], check=True, capture_output=True,
                     text=True).stdout
defined = {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}
if defined != EXPECTED:
    print("defined:", sorted(defined))
    print("missing:", sorted(EXPECTED - defined), "extra:", sorted(defined - EXPECTED))
    sys.exit(1)
print("exports ok:", sorted(defined))
