#!/usr/bin/python3
"""The print pipeline host end to end: Ghostscript writes XPS documents of filled shapes, xpsprint prints
them through libTovrel.so into the recording output module, and the module's call log must show the
job's frame: jobBegin, documentBegin, per page sheetBegin, sideBegin, bands, sideEnd, sheetEnd, then
documentEnd and jobEnd. Also the host's own answers: usage, bad arguments, a library that cannot be
loaded, input that is not a ZIP (copied unchanged), and an interrupted job.

    print_host_test.py XPSPRINT LIBTOVREL RECORDING_MODULE
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "filter", "output"))
from check_logs import read_log  # noqa: E402

NAMES = {0: "finish", 1: "band", 4: "documentBegin", 5: "documentEnd", 7: "jobBegin", 8: "jobEnd",
         9: "sideBegin", 10: "sideBlank", 11: "sideEnd", 13: "sheetBegin", 14: "sheetBlank", 15: "sheetEnd"}
FRAME = {"jobBegin", "jobEnd", "documentBegin", "documentEnd", "sheetBegin", "sheetEnd", "sideBegin", "sideEnd",
         "sideBlank", "sheetBlank"}


def make_xps(folder, pages):
    """A document of `pages` pages, each a few filled rectangles and a triangle (no text, no curves)."""
    ps = ["%!PS"]
    for p in range(pages):
        ps.append("%d 0.2 mul setgray 72 %d 200 100 rectfill" % (p % 4, 600 - 40 * p))
        ps.append("newpath 300 300 moveto 500 320 lineto 400 500 lineto closepath 0 setgray fill showpage")
    src = os.path.join(folder, "doc%d.ps" % pages)
    open(src, "w").write("\n".join(ps) + "\n")
    out = os.path.join(folder, "doc%d.xps" % pages)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=xpswrite", "-sOutputFile=" + out, src],
                   check=True)
    return out


def printer(folder, module):
    d = os.path.join(folder, "printers", "Recorder")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "printer.ini"), "w") as f:
        f.write("[Driver]\nName=Recorder\n[DependentFiles]\nFile=%s\n[PrinterData]\nOcm=sz:%s\n" % (module, module))
    return d


def frame_of(log):
    _, calls = read_log(log)
    names = [NAMES[s] for s, _ in calls if NAMES.get(s) in FRAME or s == 1]
    out = []
    for n in names:  # runs of bands become one "bands"
        if n == "band":
            if not out or out[-1] != "bands":
                out.append("bands")
        else:
            out.append(n)
    return out


def main(host, library, module):
    failures = []
    work = tempfile.mkdtemp(prefix="tovrel_host_")
    try:
        env = dict(os.environ, TMPDIR=work)
        run = lambda args, **kw: subprocess.run([host] + args, env=kw.pop("env", env), capture_output=True,
                                                 timeout=300, **kw)
        # The host's own answers.
        r = run(["--help"])
        if r.returncode != 0 or b"usage: xpsprint" not in r.stdout:
            failures.append("--help: exit %d" % r.returncode)
        for args in (["--chunk", "0", "a", "b"], ["--bogus", "a", "b"], ["only-one"], ["a", "b", "c"]):
            r = run(args)
            if r.returncode != 2:
                failures.append("%s: exit %d, expected 2" % (args, r.returncode))
        opaque = os.path.join(work, "opaque.bin")
        open(opaque, "wb").write(b"%!PS not a zip\n" * 1000)
        r = run(["--library", os.path.join(work, "missing.so"), opaque, os.path.join(work, "x")])
        if r.returncode != 3:
            failures.append("missing library: exit %d, expected 3" % r.returncode)
        out = os.path.join(work, "opaque.out")
        r = run(["--library", library, "--chunk", "333", opaque, out])
        if r.returncode != 0 or open(out, "rb").read() != open(opaque, "rb").read():
            failures.append("opaque input: exit %d, output differs: %s" % (r.returncode, r.stderr))

        # Documents through the recording module.
        prn = printer(work, module)
        script = os.path.join(work, "module.script")
        log = os.path.join(work, "module.log")
        for pages in (1, 2, 3):
            xps = make_xps(work, pages)
            # The module writes its job bytes through the filter's services, found by ordinal.
            open(script, "w").write("log %s\nslots plain\nwrite 7 4a4f42\nwrite 8 454e44\n" % log)
            if os.path.exists(log):
                os.remove(log)
            env2 = dict(env, TOVREL_RECORDING_SCRIPT=script)
            job = os.path.join(work, "job%d.bin" % pages)
            r = run(["--library", library, "--printer", prn, "--chunk", "4096", xps, job], env=env2)
            if r.returncode != 0:
                failures.append("%d pages: exit %d: %s" % (pages, r.returncode, r.stderr.decode(errors="replace")))
                continue
            want = ["jobBegin", "documentBegin"] + ["sheetBegin", "sideBegin", "bands", "sideEnd", "sheetEnd"] * pages
            want += ["documentEnd", "jobEnd"]
            got = frame_of(log)
            if got != want:
                failures.append("%d pages: module calls\n  %s\nexpected\n  %s" % (pages, got, want))
            if open(job, "rb").read() != b"JOBEND":
                failures.append("%d pages: job stream %r, expected the module's own bytes" % (pages, open(job, "rb").read()))

        # A document arriving through a pipe: the archive's directory is at its end, so the filter reads
        # to the end and seeks back into what the host kept of the pipe.
        xps = make_xps(work, 2)
        open(script, "w").write("log %s\nslots plain\n" % log)
        r = subprocess.run([host, "--library", library, "--printer", prn, "--chunk", "1000", "-",
                            os.path.join(work, "piped.bin")], input=open(xps, "rb").read(), capture_output=True,
                           timeout=300, env=dict(env, TOVREL_RECORDING_SCRIPT=script))
        if r.returncode != 0 or frame_of(log).count("sheetBegin") != 2:
            failures.append("piped input: exit %d, module calls %s" % (r.returncode, frame_of(log)))

        # Without the module: the bands as PNG files, none left as bitmaps, the job stream empty.
        bands = os.path.join(work, "bands")
        xps = make_xps(work, 2)
        r = run(["--library", library, "--printer", prn, "--bands", bands, "--png", xps, os.path.join(work, "b.bin")])
        names = sorted(os.listdir(bands)) if os.path.isdir(bands) else []
        pngs = [n for n in names if n.endswith(".png")]
        sheets = {n.split(".")[1] for n in pngs}
        if r.returncode != 0 or not pngs or len(pngs) != len(names) or len(sheets) != 2:
            failures.append("--bands --png: exit %d, files %s" % (r.returncode, names))
        for n in pngs:
            if subprocess.run(["pngcheck", "-q", os.path.join(bands, n)], capture_output=True).returncode != 0:
                failures.append("--bands --png: %s is not a valid PNG" % n)
            else:
                # Paper is white: a contone band that erased to black once hid every page.
                from PIL import Image
                im = Image.open(os.path.join(bands, n)).convert("RGB")
                if im.getpixel((0, 0)) != (255, 255, 255) and max(im.getcolors(1 << 24))[1] != (255, 255, 255):
                    failures.append("--bands --png: %s is not mostly white paper" % n)
        if os.path.getsize(os.path.join(work, "b.bin")) != 0:
            failures.append("--bands: the job stream is not empty")

        # Re-runs: the module answers its first sheet end with -13, and the job runs again from the start;
        # a module that always asks gets three re-runs and then a failed job.
        xps = make_xps(work, 2)
        for rule, want_rc, want_jobs in (("fail 15 1 -13", 0, 2), ("rc 15 -13", 1, 4)):
            open(script, "w").write("log %s\nslots plain\n%s\n" % (log, rule))
            if os.path.exists(log):
                os.remove(log)
            r = run(["--library", library, "--printer", prn, xps, os.path.join(work, "rerun.bin")],
                    env=dict(env, TOVREL_RECORDING_SCRIPT=script))
            got = frame_of(log)
            if r.returncode != want_rc or got.count("jobBegin") != want_jobs or got.count("jobEnd") != want_jobs:
                failures.append("re-run (%s): exit %d, module calls %s" % (rule, r.returncode, got))
            # A failed job names its recorded reasons, as the filter handed them to the pipeline.
            if want_rc == 1 and b"xpsprint:   Output module asked to run the job again too often" not in r.stderr:
                failures.append("re-run (%s): the failure's reason is not shown: %s" % (rule, r.stderr))

        # SIGTERM while the input is still arriving: the job ends, the host answers 130.
        xps = make_xps(work, 2)
        data = open(xps, "rb").read()
        open(script, "w").write("log %s\nslots plain\n" % log)
        p = subprocess.Popen([host, "--library", library, "--printer", prn, "-", os.path.join(work, "cut.bin")],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(env, TOVREL_RECORDING_SCRIPT=script))
        p.stdin.write(data[:len(data) // 3])
        p.stdin.flush()
        time.sleep(0.5)
        t0 = time.monotonic()
        p.send_signal(signal.SIGTERM)
        try:
            p.stdin.close()
        except BrokenPipeError:
            pass
        rc = p.wait(timeout=60)
        if rc != 130:
            failures.append("SIGTERM: exit %d, expected 130 (%s)" % (rc, p.stderr.read()))
        if time.monotonic() - t0 > 15:
            failures.append("SIGTERM: the job took %.1f s to end" % (time.monotonic() - t0))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*[os.path.abspath(a) for a in sys.argv[1:4]]))
