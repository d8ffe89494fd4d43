#!/usr/bin/env python3
"""run_script_test.py: how the script-test runner writes the paths of a run
back as {tmp} and {dir}, also where a dialog shortened them with "...", so
that the expected output does not depend on the folder the tests run in.

    python3 run_script_test.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_script  # noqa: E402


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        # {tmp} and {dir} share the start of their paths, as in a build tree.
        tmp = os.path.join(root, "build", "testtmp", "case-x1y2z3")
        folder = os.path.join(root, "tests", "scripts", "topic")
        os.makedirs(os.path.join(tmp, "sub"))
        os.makedirs(folder)
        for path in (os.path.join(tmp, "a.qel"), os.path.join(tmp, "sub", "rather_long_name.qel"),
                     os.path.join(folder, "_helper.qel")):
            open(path, "w").close()
        t, d = run_script.win_path(tmp), run_script.win_path(folder)
        run_script.PLACE_FOLDERS.update({t: tmp, d: folder})
        places = [("{tmp}", t), ("{dir}", d)]
        cut = t[:8]
        cases = [
            # (text as shown, as written back)
            ("On line 2 of " + t + "\\a.qel", "On line 2 of {tmp}\\a.qel"),
            ("On line 2 of " + cut + "..." + t[-4:] + "\\a.qel | x", "On line 2 of {tmp}\\a.qel | x"),
            ("On line 2 of " + cut + "...\\_helper.qel", "On line 2 of {dir}\\_helper.qel"),
            ("On line 2 of " + cut + "...pic\\_helper.qel(2): ERROR", "On line 2 of {dir}\\_helper.qel(2): ERROR"),
            ("On line 9 of " + cut + "...ng_name.qel | y", "On line 9 of {tmp}\\sub\\rather_long_name.qel | y"),
            ("In " + cut.lower() + "...ng_name.qel", "In {tmp}\\sub\\rather_long_name.qel"),
            ("On line 9 of " + cut + "...no_such_file.txt", "On line 9 of {tmp}...no_such_file.txt"),
            ("Wait... then " + d + "\\_helper.qel", "Wait... then {dir}\\_helper.qel"),
            ("C:\\other...\\a.qel", "C:\\other...\\a.qel"),
        ]
        for shown, want in cases:
            got = run_script.unsubstitute(shown, places)
            if got != want:
                failures += 1
                print("for   %r\nwant  %r\ngot   %r" % (shown, want, got))
    print("%d of %d cases failed" % (failures, len(cases)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
