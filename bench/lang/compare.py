#!/usr/bin/env python3
"""compare.py: times whole-language benchmarks of QEL beside the same work
in Regina REXX, in Tcl (tclsh, when installed) and in VBScript (Wine's own
cscript.exe).

    python3 compare.py BUILD_DIR [NAME...]

Every NAME has NAME.qel, NAME.rexx, NAME.tcl and NAME.vbs in this folder;
all must print the same last line. Each program runs RUNS times, the
languages in turn, and the shortest run counts (on a busy machine the others
mostly measure the load); the start-up of each interpreter, the shortest of
its runs on empty.* (a few first, then one after every run of a benchmark),
is subtracted, and the ratios are ours to theirs: above 1 means QEL is
slower.
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["while_count", "for_string", "udf_calls", "array_loop", "text_builtins", "branching"]
STARTUP_RUNS = 5
RUNS = int(os.environ.get("QEL_BENCH_RUNS", "5"))


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def commands(build):
    host = os.path.join(build, "qelhost.exe")
    return {
        "qel": lambda f: ["wine", host, "--timeout", "0", win_path(f)],
        "rexx": lambda f: ["regina", f],
        "tcl": lambda f: ["tclsh", f],
        "vbs": lambda f: ["wine", "cscript.exe", "//Nologo", win_path(f)],
    }


def run(cmd):
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=3600)
    elapsed = time.perf_counter() - start
    out = p.stdout.decode("latin-1").replace("\r", "").strip().splitlines()
    return elapsed, (out[-1].strip() if out else ""), p.returncode


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    names = sys.argv[2:] or DEFAULT
    cmd = commands(build)
    langs = ["qel", "rexx"] + (["tcl"] if shutil.which("tclsh") else []) + ["vbs"]
    startup = {}

    def empty(lang):
        elapsed = run(cmd[lang](os.path.join(HERE, "empty." + lang)))[0]
        startup[lang] = min(startup.get(lang, elapsed), elapsed)

    for _ in range(STARTUP_RUNS):
        for lang in langs:
            empty(lang)
    rows = []
    status = 0
    for name in names:
        best, result = {}, {}
        # The languages take turns, QEL and REXX next to each other, so
        # that a spell of load on the machine falls on all of them alike;
        # each round also starts every interpreter once more on nothing,
        # so that a spell of load at the start does not set the start-up.
        for _ in range(RUNS):
            for lang in langs:
                elapsed, last, rc = run(cmd[lang](os.path.join(HERE, name + "." + lang)))
                best[lang] = min(best.get(lang, elapsed), elapsed)
                result[lang] = last if rc == 0 else "exit %d" % rc
                empty(lang)
        rows.append((name, best, result))
    print("start-up (subtracted): " + ", ".join("%s %.2f s" % (l, startup[l]) for l in langs))
    print("%-13s %8s %8s %8s %8s %9s %9s %9s  %s" % ("benchmark", "QEL s", "REXX s", "Tcl s", "VBS s", "QEL/REXX",
                                                      "QEL/Tcl", "QEL/VBS", "result"))
    for name, best, result in rows:
        t = {lang: max(best[lang] - startup[lang], 0.001) for lang in langs}
        same = len(set(result.values())) == 1
        if not same:
            status = 1
        tcl = "%8.2f" % t["tcl"] if "tcl" in t else "%8s" % "-"
        tclRatio = "%9.2f" % (t["qel"] / t["tcl"]) if "tcl" in t else "%9s" % "-"
        print("%-13s %8.2f %8.2f %s %8.2f %9.2f %s %9.2f  %s" %
              (name, t["qel"], t["rexx"], tcl, t["vbs"], t["qel"] / t["rexx"], tclRatio, t["qel"] / t["vbs"],
               result["qel"] if same else "MISMATCH " + repr(result)))
    return status


if __name__ == "__main__":
    sys.exit(main())
