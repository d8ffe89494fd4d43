#!/usr/bin/env python3
"""run_fuzz.py: runs the fuzz host (fuzzhost.exe) under Wine.

    python3 run_fuzz.py BUILD_DIR [N] [SEED] [--jobs J]   N scripts (default 100000)
    python3 run_fuzz.py BUILD_DIR --smoke                  the fixed-seed smoke of the tests
    python3 run_fuzz.py BUILD_DIR --prepare                only make the fuzz prefix

The fuzz host runs in a Wine prefix of its own (BUILD_DIR/fuzzprefix) that
has no drive but C: (Wine's Z: mapping of the Linux root is removed), so a
generated file operation stays inside the prefix. Its files live in
C:\\fuzz there: the host, the corpus (the project's script tests and
examples), one work folder per job. The N scripts are split between J
processes; a process that crashed or hung is started again after the
script that ended it. Failing scripts and their minimised forms are kept in
BUILD_DIR/fuzz/failures. Prints the figures; exit status 1 when any script
crashed, hung, damaged the heap or answered other than 1.
"""

import os
import shutil
import struct
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SMOKE_COUNT = 3000
SMOKE_SEED = 20261227
MINIMISE_AT_MOST = 12
FOLDER = "fuzz"  # C:\\FOLDER in the prefix; the smoke has its own


def win(*parts):
    return "C:\\" + "\\".join((FOLDER,) + parts)


def wine_env(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d", LANG="en_US.UTF-8", TZ="UTC")
    return env


def drop_foreign_drives(prefix):
    """Every drive but C: goes, above all Z: (the Linux root)."""
    devices = os.path.join(prefix, "dosdevices")
    if not os.path.isdir(devices):
        return
    for name in os.listdir(devices):
        drive = len(name) in (2, 3) and name[0].isalpha() and name[1] == ":"  # "d:" and "d::"
        if drive and name[0].lower() != "c":
            os.unlink(os.path.join(devices, name))


def make_prefix(build):
    prefix = os.path.join(build, "fuzzprefix")
    env = wine_env(prefix)
    if not os.path.exists(os.path.join(prefix, ".qel-ready")):
        shutil.rmtree(prefix, ignore_errors=True)
        os.makedirs(prefix, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/t", "REG_SZ",
                        "/d", "null", "/f"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)
        open(os.path.join(prefix, ".qel-ready"), "w").close()
    drop_foreign_drives(prefix)
    if os.path.exists(os.path.join(prefix, "dosdevices", "z:")):
        sys.exit("run_fuzz: the fuzz prefix still maps Z:")
    return prefix, env


def stage(build, prefix, jobs):
    """The host, the corpus and the work folders in C:\\fuzz of the prefix."""
    base = os.path.join(prefix, "drive_c", FOLDER)
    shutil.rmtree(base, ignore_errors=True)
    corpus = os.path.join(base, "corpus")
    os.makedirs(corpus)
    shutil.copy(os.path.join(build, "tests", "fuzz", "fuzzhost.exe"), base)
    for top in ("tests/scripts", "examples"):
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for f in sorted(files):
                if f.endswith(".qel"):
                    rel = os.path.relpath(os.path.join(dirpath, f), ROOT).replace(os.sep, "_")
                    shutil.copy(os.path.join(dirpath, f), os.path.join(corpus, rel))
    os.makedirs(os.path.join(base, "out"))
    for j in range(jobs):
        os.makedirs(os.path.join(base, "w%d" % j))
    return base


class Totals:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = []  # (kind, index, origin, detail)
        self.runaway = 0
        self.refused = 0
        self.broken = []
        self.boxes = 0
        self.restarts = 0


def read_status(path):
    try:
        with open(path, "rb") as f:
            lo, hi, state = struct.unpack("<III", f.read(12))
        return (hi << 32) | lo, state
    except (OSError, struct.error):
        return None, 0


def run_job(base, env, seed, first, count, job, totals):
    """Runs scripts first..first+count-1, starting again after each death."""
    work = os.path.join(base, "w%d" % job)
    status = os.path.join(base, "status%d.bin" % job)
    at, end = first, first + count
    while at < end:
        if os.path.exists(status):
            os.unlink(status)
        cmd = ["wine", win("fuzzhost.exe"), "--seed", str(seed), "--from", str(at), "--count", str(end - at),
               "--corpus", win("corpus"), "--out", win("out"), "--status", win("status%d.bin" % job),
               "--work", win("w%d" % job)]
        proc = subprocess.run(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
        reported = set()
        done = False
        for line in proc.stdout.decode("latin-1").splitlines():
            parts = line.split(" ", 4)
            if parts[0] == "FAULT" and len(parts) >= 4:
                with totals.lock:
                    totals.faults.append((parts[1], int(parts[2]), parts[3], parts[4] if len(parts) > 4 else ""))
                reported.add(int(parts[2]))
            elif parts[0] == "FAIL":
                # The host itself could not work: no script is to blame.
                with totals.lock:
                    totals.broken.append(line)
                return
            elif parts[0] == "SUMMARY":
                fields = dict(p.split("=") for p in line.split()[1:])
                with totals.lock:
                    totals.runaway += int(fields.get("runaway", 0))
                    totals.refused += int(fields.get("refused", 0))
                    totals.boxes += int(fields.get("boxes", 0))
                done = True
        if done:
            return
        index, _ = read_status(status)
        if index is None or index < at:
            index = at
        if index not in reported:
            # Died without a word (a stack overflow, say): a crash.
            name = "crash-%d-%d.qel" % (seed, index)
            subprocess.run(["wine", win("fuzzhost.exe"), "--seed", str(seed), "--emit", str(index),
                            win("out", name), "--corpus", win("corpus")], cwd=work, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with totals.lock:
                totals.faults.append(("crash", index, "?", "the process ended (status %d)" % proc.returncode))
        with totals.lock:
            totals.restarts += 1
        at = index + 1


def minimise(base, env, build, faults, at_most):
    """Keeps each failing script and its minimised form in BUILD/fuzz/failures."""
    keep = os.path.join(build, "fuzz", "failures")
    os.makedirs(keep, exist_ok=True)
    out = os.path.join(base, "out")
    by_name = {}
    for kind, index, origin, _ in faults:
        for f in os.listdir(out):
            if f.startswith(kind + "-") and f.endswith("-%d.qel" % index):
                by_name[f] = origin
    for n, (f, origin) in enumerate(sorted(by_name.items())):
        shutil.copy(os.path.join(out, f), keep)
        if n >= at_most:
            continue
        small = f[:-4] + ".min.qel"
        cmd = ["wine", win("fuzzhost.exe"), "--minimise", win("out", f), win("out", small), "--work", win("w0")]
        if origin == "corpus":
            cmd += ["--origin", "corpus"]
        r = subprocess.run(cmd, cwd=os.path.join(base, "w0"), env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        note = r.stdout.decode("latin-1").strip().replace("\n", "; ")
        print("run_fuzz: %s: %s" % (f, note))
        if os.path.exists(os.path.join(out, small)):
            shutil.copy(os.path.join(out, small), keep)
    return keep


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    build = os.path.abspath(args.pop(0))
    smoke = "--smoke" in args
    prepare = "--prepare" in args
    # The processor waits a little at the start and end of every run, so
    # more jobs than cores still pay.
    jobs = max(1, min(16, os.cpu_count() or 2))
    if "--jobs" in args:
        jobs = int(args[args.index("--jobs") + 1])
        del args[args.index("--jobs"):args.index("--jobs") + 2]
    args = [a for a in args if not a.startswith("--")]
    count = int(args[0]) if args else 100000
    seed = int(args[1]) if len(args) > 1 else int(time.time())
    global FOLDER
    if smoke:
        count, seed, jobs = SMOKE_COUNT, SMOKE_SEED, min(jobs, 6)
        FOLDER = "fuzzsmoke"

    prefix, env = make_prefix(build)
    if prepare:
        return 0
    # One server for all runs; it must not hold our output open (ctest
    # waits for that) while it lingers.
    subprocess.run(["wineserver", "-p", "30"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    base = stage(build, prefix, jobs)
    totals = Totals()
    started = time.time()
    per = (count + jobs - 1) // jobs
    threads = []
    for j in range(jobs):
        first = j * per
        n = min(per, count - first)
        if n <= 0:
            break
        t = threading.Thread(target=run_job, args=(base, env, seed, first, n, j, totals))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    elapsed = time.time() - started

    if totals.broken:
        print("run_fuzz: the fuzz host could not run: %s" % totals.broken[0])
        return 2
    kinds = {"crash": 0, "hang": 0, "heap": 0, "other": 0}
    for kind, _, _, _ in totals.faults:
        kinds[kind] = kinds.get(kind, 0) + 1
    print("fuzz: seed %d, %d scripts run in %.0f s (%d jobs): %d crashes, %d hangs, %d heap faults, "
          "%d other answers (and %d refused #include lines, answer 0 as documented); "
          "%d mutated scripts stopped at their limits; %d boxes answered"
          % (seed, count, elapsed, jobs, kinds["crash"], kinds["hang"], kinds["heap"], kinds["other"],
             totals.refused, totals.runaway, totals.boxes))
    for kind, index, origin, detail in sorted(totals.faults, key=lambda f: f[1]):
        print("  %s at script %d (%s): %s" % (kind, index, origin, detail))
    if totals.faults:
        # The smoke only keeps the scripts: minimising takes minutes.
        keep = minimise(base, env, build, totals.faults, 0 if smoke else MINIMISE_AT_MOST)
        print("run_fuzz: failing scripts are in %s" % keep)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
