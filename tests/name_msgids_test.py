#!/usr/bin/env python3
"""name_msgids_test.py: the conversion of bare message ids, on a copy of the
name table and the string table with a text that has no name yet.

    python3 name_msgids_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SAMPLE = """void F(ScriptContext* ctx, bool flag) {
    SetError(ctx, 3999);
    if (flag) SetError(ctx, flag ? 3998 : 3046);
    ErrorWithInfo(ctx, 3074, 9505);
    ShowErrorDialog(ctx, nullptr, 1, 194, 13);
    int err = 1474;
    SetError(ctx, 0);
    SetError(ctx, 12345);
}
"""

WANT = """void F(ScriptContext* ctx, bool flag) {
    SetError(ctx, MSG_TEST_NEW_MESSAGE);
    if (flag) SetError(ctx, flag ? MSG_INVALID_DLL_STRUCTURE_HANDLE : MSG_FUNCTION_NOT_DEFINED);
    ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
    ShowErrorDialog(ctx, nullptr, 1, MSG_EXECUTION_TERMINATED_BY_USER_REQUEST, 13);
    int err = MSG_BINARYHASH_SORT_INVALID_RECORD_SIZE;
    SetError(ctx, 0);
    SetError(ctx, 12345);
}
"""


def run(script, *args):
    return subprocess.run([sys.executable, script] + list(args), capture_output=True, text=True)


def main(argv):
    source = argv[1]
    problems = []
    with tempfile.TemporaryDirectory() as root:
        shutil.copytree(os.path.join(source, "resources"), os.path.join(root, "resources"))
        os.makedirs(os.path.join(root, "engine"))
        strings = os.path.join(root, "resources", "strings.rc")
        text = open(strings, encoding="latin-1").read()
        text = text.replace('  9500, "', '  3999, "Test: new message"\n  9500, "', 1)
        open(strings, "w", encoding="latin-1").write(text)
        sample = os.path.join(root, "engine", "sample.cpp")
        open(sample, "w").write(SAMPLE)
        script = os.path.join(root, "resources", "name_msgids.py")

        before = run(script, "--check")
        if before.returncode == 0 or "id 3999 has no name" not in before.stdout:
            problems.append("--check did not find the unnamed text:\n" + before.stdout)
        fixed = run(script, "--fix", sample)
        if fixed.returncode != 1 or "id 12345 has no text and no name" not in fixed.stderr:
            problems.append("--fix did not report the unknown id:\n" + fixed.stdout + fixed.stderr)
        got = open(sample).read()
        if got != WANT:
            problems.append("--fix wrote:\n" + got)
        table = open(os.path.join(root, "resources", "message_names.tbl")).read()
        if "3999  MSG_TEST_NEW_MESSAGE\n" not in table:
            problems.append("--fix did not name the new text in the table")
        after = run(script, "--check")
        left = [l for l in after.stdout.splitlines() if "bare message id" in l]
        if left != ["engine/sample.cpp:8: bare message id 12345"]:
            problems.append("--check after --fix:\n" + after.stdout)
        header = os.path.join(root, "message_ids.h")
        made = run(script, "--header", header)
        if made.returncode != 0 or "MSG_TEST_NEW_MESSAGE = 3999," not in open(header).read():
            problems.append("--header: " + made.stderr)
        # A name used twice stops the header.
        with open(os.path.join(root, "resources", "message_names.tbl"), "a") as f:
            f.write("3998  MSG_TEST_NEW_MESSAGE\n")
        twice = run(script, "--header", header)
        if twice.returncode == 0 or "used twice" not in twice.stderr:
            problems.append("--header took a name used twice")
    if problems:
        print("\n".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
