#!/usr/bin/env python3
"""run_script.py: runs one script test through the test host under Wine.

    python3 run_script.py BUILD_DIR tests/scripts/.../NAME.qel

A script test is NAME.qel with its expected outcome in NAME.out beside it.
Files whose name starts with "_" are helpers of other tests, not tests.

NAME.qel may hold several runs: each line ";@run" (a label may follow)
starts one. The lines before the first are shared: every run starts with
them. The runner writes each run to a script file of its own in {tmp}
(NAME.1.qel, NAME.2.qel, ...; the lines of the other runs are left empty,
so that line numbers are those of NAME.qel) and hands them to one host in
order, as the host runs several script files: each run ends on its own
(an error ends only its run), and variables carry over. NAME.out holds the
output of all runs in order.

NAME.qel, first 5 lines, optional:
    ; host: OPTIONS       options for qelhost (quotes group words)
    ; encoding: CODEC     how the script text is handed to the processor
                          (default cp1252, the ANSI code page of the tests)
The tokens {tmp} (a fresh folder of this run) and {dir} (the script's own
folder) are replaced, as Windows paths, in the options and in the script
text. The substituted script is written to {tmp} and run from there, with
{tmp} as the current directory. A script that starts with a UTF-16 byte-order
mark is kept UTF-16.

NAME.out:
    #exit N               optional first line: the expected exit status
                          (default 0)
    ...                   the expected standard output of the host
    #log                  optional: the lines after it are the expected
                          content of the --quiet log file, with the date and
                          time that start a record written as <date>
    #file NAME            optional, repeatable: the lines after it are the
                          expected content of the file NAME in {tmp} after
                          the run; "<*>" in a line stands for any text, and a
                          line "<...>" for any number of lines
Lines are compared without trailing blanks and without trailing empty
lines; "<*>" and "<...>" work in the expected output as in #file parts. In
the host's output and the log, the paths of {tmp} and {dir} are written
back as {tmp} and {dir}, also where a dialog shortened such a path with
"..." to fit a control: "Z:\\bui...1x\\a.qel" and "Z:\\bui...long_name.qel"
become "{tmp}\\a.qel" and "{tmp}\\a_long_name.qel" (the file in {tmp} whose
name ends so).

On a mismatch a unified diff is printed and the exit status is 1.
"""

import codecs
import difflib
import fcntl
import os
import re
import shlex
import subprocess
import sys
import tempfile

HEADER_LINES = 5
DEFAULT_HOST_TIMEOUT = 60
DATE_AT_START = re.compile(r"^\d\d/\d\d/\d\d  \d\d:\d\d:\d\d")


def ansi_fallback(error):
    # Bytes that cp1252 leaves undefined stand for the same code points,
    # as Windows maps them.
    bad = error.object[error.start:error.end]
    return "".join(chr(b) for b in bad), error.end


codecs.register_error("ansi_fallback", ansi_fallback)


def win_path(path):
    """A Linux path as Wine's drive Z: shows it (no winepath: it is slow)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(build):
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": os.path.join(build, "wineprefix"),
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "LANG": "en_US.UTF-8",
        "TZ": "UTC",
    })
    return env


def ensure_prefix(build, env):
    """Makes the Wine prefix of the build tree when it is missing (as ./qel
    does), once, even when many tests start at the same time."""
    prefix = env["WINEPREFIX"]
    ready = os.path.join(prefix, ".qel-ready")
    # The mark names the locale the prefix was made under (as ./qel writes it).
    mark = "locale " + env["LANG"]

    def is_ready():
        try:
            with open(ready) as f:
                return mark in f.read().split("\n")
        except OSError:
            return False

    if is_ready():
        return
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, "wineprefix.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if is_ready():
            return
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "env": env}
        subprocess.run(["rm", "-rf", prefix], check=False)
        subprocess.run(["wineboot", "-i"], check=False, **quiet)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                        "/t", "REG_SZ", "/d", "null", "/f"], check=False, **quiet)
        subprocess.run(["wineserver", "-w"], check=False, **quiet)
        with open(ready, "w") as f:
            f.write(mark + "\n")


def split_bom(data):
    """(codec, text) of the script file as the test writer wrote it."""
    if data.startswith(b"\xff\xfe"):
        return "utf-16-le", data[2:].decode("utf-16-le")
    if data.startswith(b"\xfe\xff"):
        return "utf-16-be", data[2:].decode("utf-16-be")
    try:
        return None, data.decode("utf-8")
    except UnicodeDecodeError:
        return None, data.decode("cp1252", errors="ansi_fallback")


RUN_MARK = re.compile(r"^;@run\b")


def split_runs(text):
    """The texts of the runs of a script with ";@run" sections (each the whole
    script with the other runs' lines left empty), or [text] without any."""
    lines = text.split("\n")
    marks = [i for i, line in enumerate(lines) if RUN_MARK.match(line)]
    if not marks:
        return [text]
    runs = []
    for k, start in enumerate(marks):
        end = marks[k + 1] if k + 1 < len(marks) else len(lines)
        runs.append("\n".join(line if i < marks[0] or start < i < end else "" for i, line in enumerate(lines)))
    return runs


def header_value(text, key):
    for line in text.splitlines()[:HEADER_LINES]:
        m = re.match(r"^\s*;\s*" + key + r"\s*:(.*)$", line, re.IGNORECASE)
        if m:
            return m.group(1).strip()
    return None


def split_options(text):
    lexer = shlex.shlex(text, posix=True)
    lexer.whitespace_split = True
    lexer.escape = ""  # backslashes belong to Windows paths
    return list(lexer)


def normalise(text):
    lines = [line.rstrip() for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    return lines


# The Linux folder of each place's Windows path, for folder_files.
PLACE_FOLDERS = {}


def folder_files(path, depth=3):
    """The files in the folder of a place, as relative Windows paths."""
    root = PLACE_FOLDERS.get(path)
    found = []
    if not root:
        return found
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel.count(os.sep) >= depth:
            dirs[:] = []
        for f in files:
            found.append(f if rel == "." else rel.replace(os.sep, "\\") + "\\" + f)
        if len(found) > 5000:
            break
    return found


def unfit_paths(text, places):
    """A dialog shortens a long text to fit its control with "..." in the
    middle (the error dialog's file names), so that a path of {tmp} or {dir}
    shows as its beginning, "..." and its end. Such a path is written back as
    the token followed by the part after the place's folder (when the kept
    end reaches back into the folder, or when it is the end of the name of a
    file in the folder); any other cut keeps the token, "..." and the kept
    end."""
    lower = text.lower()
    out, at = [], 0
    while True:
        dots = lower.find("...", at)
        if dots < 0:
            break
        tail = dots + 3
        best = None  # (tail matched, file found, length matched, start, token, kept end)
        for token, path in places:
            low_path = path.lower()
            head = next((k for k in range(min(len(low_path), dots), 2, -1)
                         if lower[dots - k:dots] == low_path[:k]), 0)
            if not head:
                continue
            keep = next((j for j in range(min(len(low_path), len(text) - tail), -1, -1)
                         if low_path.endswith(lower[tail:tail + j]) and lower[tail + j:tail + j + 1] == "\\"), -1)
            name = ""
            if keep < 0:
                # The cut reaches past the folder: the kept end is the end
                # of the name of a file in it, the file with the longest
                # such end.
                name, most = "", 0
                for rel in folder_files(path):
                    whole = ("\\" + rel).lower()
                    m = next((m for m in range(min(len(whole), len(text) - tail), 0, -1)
                              if whole.endswith(lower[tail:tail + m])), 0)
                    if m > most:
                        name, most = "\\" + rel, m
                if name:
                    keep = most
            # Where both folders fit, the one that holds the file wins.
            holds = bool(name) or any(lower.startswith(("\\" + rel).lower(), tail + keep)
                                      for rel in folder_files(path)) if keep >= 0 else False
            found = (keep >= 0, holds, head + max(keep, 0), dots - head, token + name, keep)
            if best is None or found[:3] > best[:3]:
                best = found
        if best is None:
            out.append(text[at:tail])
        else:
            out.append(text[at:best[3]] + best[4] + ("" if best[5] >= 0 else "..."))
            tail += max(best[5], 0)
        at = tail
    out.append(text[at:])
    return "".join(out)


def unsubstitute(text, places):
    text = unfit_paths(text, places)
    for token, path in places:
        text = re.sub(re.escape(path), lambda m: token, text, flags=re.IGNORECASE)
    return text


def read_expected(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    exit_status = 0
    if lines and re.match(r"^#exit\s+-?\d+\s*$", lines[0]):
        exit_status = int(lines[0].split()[1])
        lines = lines[1:]
    # Sections: the output, then "#log" and "#file NAME" parts in any order.
    sections = [(None, [])]
    for line in lines:
        bare = line.rstrip()
        if bare == "#log" or bare.startswith("#file "):
            sections.append((bare, []))
        else:
            sections[-1][1].append(line)
    log = None
    files = []
    for head, body in sections[1:]:
        if head == "#log":
            log = "\n".join(body)
        else:
            files.append((head[len("#file "):].strip(), "\n".join(body)))
    return exit_status, "\n".join(sections[0][1]), log, files


ERROR_LINE = re.compile(r"^.+?(?:\(\d+\))?: (ERROR -?\d+:.*)$")


def old_error_lines(actual, expected):
    """The host's error line says where the error stands ("FILE(LINE): ERROR
    n: text"); an expected output that has the line without its place
    ("ERROR n: text") still matches it."""
    wanted = set(expected)
    out = []
    for line in actual:
        m = ERROR_LINE.match(line)
        out.append(m.group(1) if m and line not in wanted and m.group(1) in wanted else line)
    return out


def line_matches(pattern, line):
    if "<*>" not in pattern:
        return pattern == line
    return re.fullmatch(".*".join(re.escape(part) for part in pattern.split("<*>")), line) is not None


def lines_match(expected, actual):
    """Whether the actual lines fit the expected ones with their wildcards."""
    # reach[j]: the first i expected lines can cover the first j actual ones.
    reach = [True] + [False] * len(actual)
    for pattern in expected:
        if pattern == "<...>":
            for j in range(1, len(actual) + 1):
                reach[j] = reach[j] or reach[j - 1]
            continue
        reach = [False] + [reach[j] and line_matches(pattern, actual[j]) for j in range(len(actual))]
    return reach[len(actual)]


def read_log(path, keep_dates=False):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le", errors="replace")
    else:
        text = data.decode("cp1252", errors="ansi_fallback")
    if keep_dates:
        return "\n".join(normalise(text))
    return "\n".join(DATE_AT_START.sub("<date>", line) for line in normalise(text))


def diff(expected, actual, what):
    return "".join(difflib.unified_diff([l + "\n" for l in expected], [l + "\n" for l in actual],
                                        "expected " + what, "actual " + what))


def main(argv):
    if len(argv) != 3:
        print("usage: run_script.py BUILD_DIR SCRIPT.qel", file=sys.stderr)
        return 2
    build = os.path.abspath(argv[1])
    script = os.path.abspath(argv[2])
    host = os.path.join(build, "qelhost.exe")
    expected_path = os.path.splitext(script)[0] + ".out"
    if not os.path.exists(host):
        print("no test host: " + host + " (build first)")
        return 1

    env = wine_env(build)
    ensure_prefix(build, env)

    tmp_root = os.path.join(build, "testtmp")
    os.makedirs(tmp_root, exist_ok=True)
    base = os.path.splitext(os.path.basename(script))[0]
    tmp = tempfile.mkdtemp(prefix=base + "-", dir=tmp_root)
    places = [("{tmp}", win_path(tmp)), ("{dir}", win_path(os.path.dirname(script)))]
    PLACE_FOLDERS.update({win_path(tmp): tmp, win_path(os.path.dirname(script)): os.path.dirname(script)})

    with open(script, "rb") as f:
        bom_codec, text = split_bom(f.read())
    for token, path in places:
        text = text.replace(token, path)
    runs = split_runs(text)
    run_copies = []
    for k, run_text in enumerate(runs, 1):
        if bom_codec:
            data = ("\ufeff" + run_text).encode(bom_codec)
        else:
            data = run_text.encode(header_value(text, "encoding") or "cp1252")
        name = os.path.basename(script) if len(runs) == 1 else "%s.%d.qel" % (base, k)
        run_copies.append(os.path.join(tmp, name))
        with open(run_copies[-1], "wb") as f:
            f.write(data)

    options = []
    for word in split_options(header_value(text, "host") or ""):
        for token, path in places:
            word = word.replace(token, path)
        options.append(word)
    host_timeout = DEFAULT_HOST_TIMEOUT
    log_file = None
    for i, word in enumerate(options[:-1]):
        if word == "--timeout" and options[i + 1].isdigit():
            host_timeout = int(options[i + 1])
        if word == "--quiet":
            log_file = options[i + 1]

    command = ["wine", host] + options + [win_path(c) for c in run_copies]
    # Output goes to files, not pipes: Wine's own background processes
    # inherit the handles and would hold a pipe open for seconds.
    # They lie beside the run's folder, so that scripts see only their own files.
    out_path = tmp + ".stdout"
    err_path = tmp + ".stderr"
    with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
        process = subprocess.Popen(command, cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                   stdout=out_file, stderr=err_file)
        try:
            status = process.wait(timeout=(host_timeout or 600) + 60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = "killed (host did not end)"
    with open(out_path, "rb") as f:
        out = f.read()
    with open(err_path, "rb") as f:
        err = f.read()
    actual = normalise(unsubstitute(out.decode("utf-8", errors="replace"), places))

    if not os.path.exists(expected_path):
        print("no expected output " + expected_path + "; the host wrote (exit %s):" % status)
        print("\n".join(actual))
        return 1
    want_status, want_out, want_log, want_files = read_expected(expected_path)
    problems = []
    actual = old_error_lines(actual, normalise(want_out))
    if not lines_match(normalise(want_out), actual):
        problems.append(diff(normalise(want_out), actual, "output"))
    if status != want_status:
        problems.append("exit status %s, expected %s\n" % (status, want_status))
    if want_log is not None:
        if not log_file:
            problems.append("the .out file has a #log section but the host options have no --quiet\n")
        else:
            unix_log = log_file
            if re.match(r"^[Zz]:\\", log_file):
                unix_log = log_file[2:].replace("\\", "/")
            elif not os.path.isabs(log_file):
                unix_log = os.path.join(tmp, log_file)
            log = read_log(unix_log)
            if log is None:
                problems.append("no log file " + log_file + "\n")
            else:
                log_lines = normalise(unsubstitute(log, places))
                if log_lines != normalise(want_log):
                    problems.append(diff(normalise(want_log), log_lines, "log"))

    for name, want in want_files:
        text = read_log(os.path.join(tmp, name.replace("\\", "/")), keep_dates=True)
        if text is None:
            problems.append("no file " + name + "\n")
            continue
        got = normalise(unsubstitute(text, places))
        if not lines_match(normalise(want), got):
            problems.append(diff(normalise(want), got, name))

    if problems:
        print("command: " + " ".join(shlex.quote(c) for c in command))
        print("".join(problems), end="")
        if err.strip():
            print("host stderr:\n" + err.decode("utf-8", errors="replace")[-4000:])
        print("files of the run kept in " + tmp)
        return 1
    subprocess.run(["rm", "-rf", tmp, out_path, err_path], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
