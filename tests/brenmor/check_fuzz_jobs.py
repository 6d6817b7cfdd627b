#!/usr/bin/python3
"""Plays the job fuzz target's corpus and has the job-stream checker read every job it wrote.

usage: check_fuzz_jobs.py REPLAY_BINARY CORPUS_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys

replay, corpus, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, BRENMOR_FUZZ_DUMP=work)
subprocess.run([replay, corpus], check=True, env=env)
jobs = sorted(f for f in os.listdir(work) if f.endswith(".pjl"))
if not jobs:
    sys.exit("no job streams written")
checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pjl_parse.py")
for job in jobs:
    out = os.path.join(work, job[:-4])
    os.makedirs(out)
    r = subprocess.run([sys.executable, checker, os.path.join(work, job), out])
    if r.returncode != 0:
        sys.exit(f"{job}: the checker refused the job stream")
print(f"{len(jobs)} job streams accepted")
