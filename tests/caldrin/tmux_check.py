#!/usr/bin/python3
"""Tried as a person would: the host program opens the settings window of libCaldrin.so on a terminal
that tmux runs; keys sent with send-keys change the paper and the brightness and press Scan; the host
logs MSG_XFERREADY and makes a file transfer, whose BMP must be the page the scanner served (checked by
image_check.py); Esc closes the window, and the settings file holds the choices.
Usage: tmux_check.py <twain_host> <libCaldrin.so> <folder of libTWAIN_32.so>"""
import os
import subprocess
import sys
import tempfile
import time

host, source, dsm_dir = sys.argv[1:4]
here = os.path.dirname(os.path.abspath(__file__))


def start_scanner(tmp):
    for x in range(150 + os.getpid() % 40, 200):
        address = "127.0.0.%d" % x
        ready = os.path.join(tmp, "ready")
        sim = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "scanner_sim.py"), "--address", address,
                                "--state", os.path.join(tmp, "state.json"), "--log", os.path.join(tmp, "sim.log"),
                                "--ready", ready])
        for _ in range(3000):  # up to 30 s: a loaded machine starts the interpreter slowly
            if os.path.exists(ready) or sim.poll() is not None:
                break
            time.sleep(0.01)
        if os.path.exists(ready):
            return sim, address
        sim.wait()
    sys.exit("no loopback address free for the simulator")


def write_page(path, width, height):
    """A binary PBM of random pixels."""
    with open(path, "wb") as f:
        f.write(b"P4\n%d %d\n" % (width, height))
        f.write(os.urandom((width + 7) // 8 * height))


with tempfile.TemporaryDirectory() as tmp:
    page = os.path.join(tmp, "page.pbm")
    write_page(page, 1275, 1650)
    with open(os.path.join(tmp, "state.json"), "w") as f:
        f.write('{"pages": ["%s"]}' % page)
    scan = os.path.join(tmp, "scan.bmp")
    sim, address = start_scanner(tmp)
    server = "caldrin-%d" % os.getpid()  # a tmux server of this test's own
    tmux = ["tmux", "-L", server]
    try:
        a, b, c, d = (int(p) for p in address.split("."))
        ini = os.path.join(tmp, "Caldrin.INI")
        with open(ini, "w") as f:
            f.write("[Halvane Mirrow TWAIN-8]\nUseUSB=0\nAutoIP=%d\nPaper Size=10\n" % ((a << 24) | (b << 16) | (c << 8) | d))
        script = os.path.join(tmp, "script")
        with open(script, "w") as f:
            f.write("open\nenable 1\nui file %s\ndisable\nclose\n" % scan)
        log = os.path.join(tmp, "host.log")
        # A search pressed by mistake stays on the loopback.
        env = ("TMPDIR=%s TOVREL_SETTINGS_DIR=%s TOVREL_LIBRARY_PATH=%s ASAN_OPTIONS=detect_leaks=0 "
               "TOVREL_BROADCAST_ADDRESS=127.255.255.255 TOVREL_HOST_ADDRESS=127.0.0.1") % (
            tmp, os.path.join(tmp, "settings"), dsm_dir)
        command = "env %s %s --log %s %s %s; sleep 30" % (env, host, log, source, script)
        subprocess.run(tmux + ["new-session", "-d", "-x", "100", "-y", "45", command], check=True)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout

        def wait_for(text, what):
            for _ in range(1800):  # up to 90 s on a loaded machine
                s = screen()
                if text in s:
                    return s
                time.sleep(0.05)
            print(screen())
            sys.exit("never saw " + what)

        def keys(*names):
            for n in names:
                subprocess.run(tmux + ["send-keys", n], check=True)
                time.sleep(0.15)

        wait_for("[ &Scan ]".replace("&", ""), "the settings window")  # labels are shown without '&'
        wait_for("< Letter L >", "the paper list")
        keys("Right")                       # paper: Letter L -> Letter C
        wait_for("< Letter C >", "the new paper")
        keys("Tab", "Tab", "Tab", "Right", "Right")  # mode, resolution, track bar: brightness 0 -> 2
        wait_for("at 2", "the brightness")
        keys("Tab", "Tab", "Tab", "Tab")    # edit, Help, About, Scan
        keys("Enter")
        for _ in range(1800):
            if os.path.exists(log) and "msg=0x0101" in open(log).read():
                break
            time.sleep(0.05)
        else:
            print(screen())
            sys.exit("the host never logged MSG_XFERREADY")
        wait_for("xfer file rc=6", "the transfer on the status line")
        keys("Escape")                      # the close box: MSG_CLOSEDSREQ
        for _ in range(1800):
            if "close rc=0" in open(log).read():
                break
            time.sleep(0.05)
        else:
            print(screen())
            sys.exit("the host did not close the source")
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
        sim.terminate()
        sim.wait()
    lines = open(log).read().splitlines()
    want = ["open rc=0", "enable rc=0", "notify dg=1 dat=0 msg=0x0101", "xfer file rc=6 pending=0",
            "notify dg=1 dat=0 msg=0x0102", "ui rc=0", "disable rc=0", "close rc=0"]
    if lines != want:
        sys.exit("host log:\n  " + "\n  ".join(lines))
    manifest = os.path.join(tmp, "manifest")
    with open(manifest, "w") as f:
        f.write("bmp %s %s 300\n" % (page, scan))  # Resolution 1 of the settings: 300 dpi
    check = subprocess.run(["/usr/bin/python3", os.path.join(here, "image_check.py"), manifest],
                           capture_output=True, text=True)
    if check.returncode != 0:
        sys.exit("the scanned file is not the page:\n" + check.stdout + check.stderr)
    saved = open(ini).read()
    for line in ("Paper Size=11", "Brightness=2"):
        if line not in saved:
            sys.exit("settings file lacks %s:\n%s" % (line, saved))
print("terminal session ok")
