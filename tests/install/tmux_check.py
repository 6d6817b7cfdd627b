#!/usr/bin/python3
"""Tried as a person would: the program "install" runs from a package folder on a terminal that tmux
runs; keys sent with send-keys go through the welcome page (Esc asks whether to quit, n stays), accept
the licence, choose the second model, wait through the install and the queue wait (the setup-library
stand-in makes the queue after a moment) and press Finish. The package lands in DRVSRC and the setup
library was called.
Usage: tmux_check.py <install> <install.dll> <libPavlin.so> <libQuenby.so>"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

program, satellite, pavlin, quenby = sys.argv[1:5]

DRVINFO = """[MODELINFO]
MODELLIST=Halvane P1,,Halvane P2
MODELTITLE=Halvane Mirrow 8

[PRINTER_Halvane P1]
INI_DRIVERNAME=Halvane P1 XPS
INI_PRINTNAME=Halvane P1 Printer

[PRINTER_Halvane P2]
INI_DRIVERNAME=Halvane P2 XPS
INI_PRINTNAME=Halvane P2 Printer
INI_DRIVERFILE=drv2.dll

[TWAIN_Halvane P2]
INI_TWAINPATH=Caldrin
"""

with tempfile.TemporaryDirectory() as tmp:
    pkg = os.path.join(tmp, "pkg")
    windows = os.path.join(tmp, "windows")
    os.makedirs(pkg)
    os.makedirs(os.path.join(windows, "SysWow64"))
    for source, name in ((program, "install"), (satellite, "install.dll"), (pavlin, "Pavlin.DLL"),
                         (quenby, "Quenby.DLL")):
        shutil.copyfile(source, os.path.join(pkg, name))
        os.chmod(os.path.join(pkg, name), 0o755)
    with open(os.path.join(pkg, "DRVINFO.INI"), "w") as f:
        f.write(DRVINFO)
    with open(os.path.join(pkg, "drv2.dll"), "w") as f:
        f.write("driver")
    log = os.path.join(tmp, "pavlin.log")
    server = "install-%d" % os.getpid()  # a tmux server of this test's own
    tmux = ["tmux", "-L", server]
    env = ("TMPDIR=%s TOVREL_SETTINGS_DIR=%s TOVREL_WINDOWS_DIR=%s TOVREL_SPOOLER_DIR=%s TOVREL_PAVLIN_LOG=%s "
           "TOVREL_PAVLIN_INSTALLED=1 TOVREL_PAVLIN_QUEUE_DELAY_MS=500 ASAN_OPTIONS=detect_leaks=0") % (
        tmp, os.path.join(tmp, "settings"), windows, os.path.join(tmp, "spool"), log)
    done = os.path.join(tmp, "done")
    command = "cd %s && env %s ./install; echo $? > %s; sleep 30" % (pkg, env, done)
    try:
        subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "50", command], check=True)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout

        def wait_for(text, what, tries=600):
            for _ in range(tries):
                s = screen()
                if text in s:
                    return s
                time.sleep(0.05)
            print(screen())
            sys.exit("never saw " + what)

        def keys(*names):
            for n in names:
                subprocess.run(tmux + ["send-keys", n], check=True)
                time.sleep(0.2)

        wait_for("Welcome to the Halvane Mirrow 8 Setup Wizard", "the welcome page")
        wait_for("[ Next > ]", "the Next button")
        keys("Escape")
        wait_for("Are you sure you want to quit Halvane Mirrow 8 Setup?", "the quit box")
        keys("n")
        time.sleep(0.3)
        if "Welcome to the Halvane Mirrow 8 Setup Wizard" not in screen():
            sys.exit("No did not keep the wizard")
        keys("Enter")                               # Next
        wait_for("LICENSE AGREEMENT", "the licence")
        wait_for("( ) I accept the terms", "the licence choices")
        keys("Tab", "Enter")                        # accept
        wait_for("(x) I accept the terms", "the licence accepted")
        keys("Tab", "Tab", "Tab", "Enter")          # past do-not-accept and Back: Next
        wait_for("Select Model:", "the model page")
        wait_for("< Halvane P1 >", "the model list")
        keys("Right")
        wait_for("< Halvane P2 >", "the second model")
        keys("Tab", "Tab", "Enter")                 # past Back: Next
        wait_for("Please wait while Halvane Mirrow 8 is being installed.", "the install dialog", 400)
        wait_for("Please plug the USB to connect PC and device.", "the queue wait", 400)
        wait_for("Halvane Mirrow 8 has been installed on your computer.", "the finish page", 400)
        wait_for("[ Finish ]", "the Finish button")
        keys("Enter")
        for _ in range(200):
            if os.path.exists(done):
                break
            time.sleep(0.05)
        else:
            print(screen())
            sys.exit("the program did not end")
        if open(done).read().strip() != "0":
            sys.exit("install ended with " + open(done).read())
        calls = open(log).read().split()
        if calls != ["CheckPrinterInstalled", "UpgradePrinter"]:
            sys.exit("setup library calls: %r" % calls)
        drvsrc = os.path.join(windows, "SysWow64", "DRVSRC")
        if open(os.path.join(drvsrc, "drv2.dll")).read() != "driver":
            sys.exit("the package was not copied")
        with open(log + ".block", "rb") as f:
            block = f.read()
        if block[3684:3684 + 11] != b"Halvane P2\0":
            sys.exit("the second model was not the one installed")
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
print("terminal session ok")
