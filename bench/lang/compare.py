#!/usr/bin/env python3
"""compare.py: times whole-language benchmarks of QEL beside the same work
in Regina REXX and in VBScript (Wine's own cscript.exe).

    python3 compare.py BUILD_DIR [NAME...]

Every NAME has NAME.qel, NAME.rexx and NAME.vbs in this folder; all three
must print the same last line. Each program runs once (the start-up of each
interpreter, measured on empty.*, is subtracted) and the ratios are ours to
theirs: above 1 means QEL is slower.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["while_count", "for_string", "udf_calls"]
STARTUP_RUNS = 3


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def commands(build):
    host = os.path.join(build, "qelhost.exe")
    return {
        "qel": lambda f: ["wine", host, "--timeout", "0", win_path(f)],
        "rexx": lambda f: ["regina", f],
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
    langs = ["qel", "rexx", "vbs"]
    startup = {}
    for lang in langs:
        f = os.path.join(HERE, "empty." + lang)
        startup[lang] = min(run(cmd[lang](f))[0] for _ in range(STARTUP_RUNS))
    print("start-up (subtracted): " + ", ".join("%s %.2f s" % (l, startup[l]) for l in langs))
    print("%-12s %10s %10s %10s %10s %10s  %s" % ("benchmark", "QEL s", "REXX s", "VBS s", "QEL/REXX", "QEL/VBS",
                                                 "result"))
    status = 0
    for name in names:
        t, result = {}, {}
        for lang in langs:
            elapsed, last, rc = run(cmd[lang](os.path.join(HERE, name + "." + lang)))
            t[lang] = max(elapsed - startup[lang], 0.001)
            result[lang] = last if rc == 0 else "exit %d" % rc
        same = len(set(result.values())) == 1
        if not same:
            status = 1
        print("%-12s %10.2f %10.2f %10.2f %10.1f %10.1f  %s" %
              (name, t["qel"], t["rexx"], t["vbs"], t["qel"] / t["rexx"], t["qel"] / t["vbs"],
               result["qel"] if same else "MISMATCH " + repr(result)))
    return status


if __name__ == "__main__":
    sys.exit(main())
