#!/usr/bin/python3
"""The host program loads libCaldrin.so by path and runs a scripted session against the simulated
scanner: identity, open, enable without interface (MSG_XFERREADY arrives before the call returns),
disable and close.  Usage: host_check.py <twain_host> <libCaldrin.so> <folder of libTWAIN_32.so>"""
import os
import subprocess
import sys
import tempfile
import time

host, source, dsm_dir = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))
with tempfile.TemporaryDirectory() as tmp:
    sim = None
    for x in range(200 + os.getpid() % 40, 254):
        address = "127.0.0.%d" % x
        ready = os.path.join(tmp, "ready")
        sim = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "scanner_sim.py"), "--address", address,
                                "--state", os.path.join(tmp, "state.json"), "--log", os.path.join(tmp, "log"),
                                "--ready", ready])
        for _ in range(300):
            if os.path.exists(ready) or sim.poll() is not None:
                break
            time.sleep(0.01)
        if os.path.exists(ready):
            break
        sim.wait()
        sim = None
    if sim is None:
        sys.exit("no loopback address free for the simulator")
    try:
        a, b, c, d = (int(p) for p in address.split("."))
        value = (a << 24) | (b << 16) | (c << 8) | d
        with open(os.path.join(tmp, "Caldrin.INI"), "w") as f:
            f.write("[Halvane Mirrow TWAIN-8]\nUseUSB=0\nAutoIP=%d\n" % value)
        env = dict(os.environ, TMPDIR=tmp, TOVREL_SETTINGS_DIR=os.path.join(tmp, "settings"),
                   TOVREL_LIBRARY_PATH=dsm_dir, ASAN_OPTIONS="detect_leaks=0")
        script = "identity\nopen\nenable 0\nstatus\ndisable\nclose\nclose\nstatus\n"
        out = subprocess.run([host, source], input=script, capture_output=True, text=True, env=env,
                             timeout=120).stdout.splitlines()
        # The same scanner as a USB device (number 9, after another product at 3) of the provider's
        # test form, which the library installs from the environment.
        with open(os.path.join(tmp, "Caldrin.INI"), "w") as f:
            f.write("[Halvane Mirrow TWAIN-8]\nUseUSB=1\n")
        env["TOVREL_USB_DEVICES"] = "3=0x1111@%s,9=0x20e7@%s" % (address, address)
        usb = subprocess.run([host, source], input="open\nclose\n", capture_output=True, text=True, env=env,
                             timeout=120).stdout.splitlines()
        if usb != ["open rc=0", "close rc=0"]:
            print("USB session got:\n  " + "\n  ".join(usb))
            sys.exit(1)
    finally:
        sim.terminate()
        sim.wait()
want = ['identity rc=0 name="Halvane Mirrow TWAIN-8" info="Version 1.00 Dec. 16, 2011"',
        "open rc=0",
        "notify dg=1 dat=0 msg=0x0101",
        "enable rc=0",
        "status rc=0 condition=0",
        "disable rc=0",
        "close rc=0",
        "close rc=1",
        "status rc=0 condition=11"]
if out != want:
    print("got:\n  " + "\n  ".join(out))
    print("want:\n  " + "\n  ".join(want))
    sys.exit(1)
print("host session ok")
