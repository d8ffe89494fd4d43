#!/usr/bin/env python3
"""compare.py: times whole-language benchmarks of QEL beside the same work
in Regina REXX, in Tcl (tclsh, when installed) and in VBScript (Wine's own
cscript.exe).

    python3 compare.py BUILD_DIR [NAME...]

Every NAME has NAME.qel, NAME.rexx, NAME.tcl and NAME.vbs in this folder;
all must print the same last line. Each program runs RUNS times (Tcl and
VBScript, which are only shown beside them, OTHER_RUNS times), the
languages in turn, in rounds; the start-up of each interpreter, the shortest
of its runs on empty.* (a few first, then one after every run of a
benchmark), is subtracted. The times shown are the shortest runs (on a busy
machine the others mostly measure the load). The ratios, ours to theirs
(above 1 means QEL is slower), are the middle (median) of the rounds'
ratios: the speed of this machine drifts by a third from one minute to the
next, and two runs of one round, made seconds apart, share the drift,
where the shortest runs of two languages may come from different minutes.
All runs of a round are held to one processor (the next one each round):
the processors of this machine differ in speed from one second to the
next, and two runs of a round on different ones would not share it.

QEL's figure is the run's own time, which the test host measures from
reading the script to the processor's return (--time), less that of the
empty script: the start of Wine and of the host, a fifth of a second that
varies by a tenth from run to run, stays out of it. "QEL wall s" is the
same figure from whole runs of the host, less its start-up, for comparison.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["while_count", "for_string", "udf_calls", "array_loop", "text_builtins", "branching"]
STARTUP_RUNS = 5
RUNS = int(os.environ.get("QEL_BENCH_RUNS", "9"))
OTHER_RUNS = min(RUNS, int(os.environ.get("QEL_BENCH_OTHER_RUNS", "3")))


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def commands(build):
    host = os.path.join(build, "qelhost.exe")
    return {
        "qel": lambda f: ["wine", host, "--timeout", "0", "--time", win_path(f)],
        "rexx": lambda f: ["regina", f],
        "tcl": lambda f: ["tclsh", f],
        "vbs": lambda f: ["wine", "cscript.exe", "//Nologo", win_path(f)],
    }


CPUS = sorted(os.sched_getaffinity(0))
cpu = CPUS[0]


def pin():
    os.sched_setaffinity(0, {cpu})


def run(cmd):
    """(wall seconds, last output line, exit status, the seconds the
    host reported as the run's own time or None), on the round's processor."""
    # Into files, not pipes: a Wine service that the run starts inherits
    # them, and a pipe would not end before that service does.
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        start = time.perf_counter()
        p = subprocess.run(cmd, stdout=stdout, stderr=stderr, timeout=3600, preexec_fn=pin)
        elapsed = time.perf_counter() - start
        stdout.seek(0)
        stderr.seek(0)
        out = stdout.read().decode("latin-1").replace("\r", "").strip().splitlines()
        own = [float(l.split()[1]) for l in stderr.read().decode("latin-1").splitlines()
               if l.startswith("TIME ") and len(l.split()) == 2]
    return elapsed, (out[-1].strip() if out else ""), p.returncode, (sum(own) if own else None)


def main():
    global cpu
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    names = sys.argv[2:] or DEFAULT
    cmd = commands(build)
    langs = ["qel", "rexx"] + (["tcl"] if shutil.which("tclsh") else []) + ["vbs"]
    startup, ownStartup = {}, {}

    def keep_min(table, key, value):
        if value is not None:
            table[key] = min(table.get(key, value), value)

    def empty(lang):
        elapsed, _, _, own = run(cmd[lang](os.path.join(HERE, "empty." + lang)))
        keep_min(startup, lang, elapsed)
        keep_min(ownStartup, lang, own)

    for _ in range(STARTUP_RUNS):
        for lang in langs:
            empty(lang)
    rows = []
    status = 0
    for name in names:
        result = {}
        rounds = []  # each round's (wall seconds, own seconds) by language
        # The languages take turns, QEL and REXX next to each other, so
        # that a spell of load on the machine falls on all of them alike;
        # each round also starts every interpreter once more on nothing,
        # so that a spell of load at the start does not set the start-up.
        for round in range(RUNS):
            cpu = CPUS[(len(rows) * RUNS + round) % len(CPUS)]
            rounds.append({})
            for lang in langs:
                if lang not in ("qel", "rexx") and round >= OTHER_RUNS:
                    continue
                elapsed, last, rc, own = run(cmd[lang](os.path.join(HERE, name + "." + lang)))
                rounds[-1][lang] = (elapsed, own)
                result[lang] = last if rc == 0 else "exit %d" % rc
                empty(lang)
        rows.append((name, result, rounds))
    print("start-up (subtracted): " + ", ".join("%s %.2f s" % (l, startup[l]) for l in langs) +
          "; QEL's empty run in the host %.3f s" % ownStartup.get("qel", 0.0))
    print("%-13s %8s %8s %8s %8s %9s %9s %9s %10s  %s" % ("benchmark", "QEL s", "REXX s", "Tcl s", "VBS s",
                                                           "QEL/REXX", "QEL/Tcl", "QEL/VBS", "QEL wall s",
                                                           "result"))
    def net(lang, elapsed, own):
        if lang == "qel" and own is not None and "qel" in ownStartup:
            return max(own - ownStartup["qel"], 0.001)
        return max(elapsed - startup[lang], 0.001)

    for name, result, rounds in rows:
        t = {lang: min(net(lang, *one[lang]) for one in rounds if lang in one) for lang in langs}
        wall = min(max(one["qel"][0] - startup["qel"], 0.001) for one in rounds)

        def ratio(other):
            return statistics.median(net("qel", *one["qel"]) / net(other, *one[other]) for one in rounds
                                     if other in one)

        same = len(set(result.values())) == 1
        if not same:
            status = 1
        tcl = "%8.2f" % t["tcl"] if "tcl" in t else "%8s" % "-"
        tclRatio = "%9.2f" % ratio("tcl") if "tcl" in t else "%9s" % "-"
        print("%-13s %8.2f %8.2f %s %8.2f %9.2f %s %9.2f %10.2f  %s" %
              (name, t["qel"], t["rexx"], tcl, t["vbs"], ratio("rexx"), tclRatio, ratio("vbs"), wall,
               result["qel"] if same else "MISMATCH " + repr(result)))
    return status


if __name__ == "__main__":
    sys.exit(main())
