#!/usr/bin/env python3
"""Named message ids.

resources/strings.rc holds the message texts; resources/message_names.tbl
gives every message id, and every control code that travels in the error
word, its name. This script:

  --header OUT       writes the header of named ids (build time); refuses a
                     table with a repeated id or name, a bad name, or a
                     message name whose id has no text
  --fix FILE...      rewrites bare ids in error and message calls of the
                     files to their names; a text that has no name yet gets
                     one made from its words, added to the table
  --check            fails when a bare id is left in such a call anywhere in
                     the source tree, or a text has no name

Only arguments that carry a message id are touched (see ID_ARGS): a whole
literal other than 0 (no error), or the branches of a ?: choice.
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
STRINGS = os.path.join(HERE, "strings.rc")
TABLE = os.path.join(HERE, "message_names.tbl")
# Tests keep their numbers: they check what a user sees.
SOURCE_DIRS = ["engine", "textdata", "files", "system", "dialogs", "extend", "com", "host"]

# Calls whose arguments carry message ids: name -> argument positions
# (0-based); a position given as (position, least) carries an id only from
# that value up (a title below 100 means the box text is already set).
ID_ARGS = {
    "SetError": [1],
    "ErrorWithInfo": [1, 2],
    "ErrorWithText": [1, 2],
    "MessageText": [1],
    "LoadMyString": [2],
    "LoadMyStringW": [2],
    "ShowErrorDialog": [(2, 100), 3],
    "LoadFailure": [1],
    "Msg": [1],
    "SetMessage": [3],
    "TargetTooLong": [1],
    "Decided": [2],
    "RowRange": [5, 6],
    "ReportDamage": [1],
}

NAME_RE = re.compile(r"^(MSG|CTRL)_[A-Z0-9_]+$")


def read_texts():
    texts = {}
    with open(STRINGS, encoding="latin-1") as f:
        for line in f:
            m = re.match(r'\s*(\d+)\s*,\s*"(.*)"\s*$', line)
            if m:
                texts[int(m.group(1))] = m.group(2)
    return texts


def read_table(problems):
    """Answers [(id, name, kind)] in file order; notes faults in problems."""
    rows = []
    seen_ids, seen_names = {}, {}
    with open(TABLE, encoding="latin-1") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) not in (2, 3) or not parts[0].isdigit() or (len(parts) == 3 and parts[2] != "control"):
                problems.append("message_names.tbl:%d: expected 'id NAME [control]'" % n)
                continue
            mid, name = int(parts[0]), parts[1]
            kind = parts[2] if len(parts) == 3 else "message"
            if not NAME_RE.match(name):
                problems.append("message_names.tbl:%d: bad name %s" % (n, name))
            if mid in seen_ids:
                problems.append("message_names.tbl:%d: id %d named twice (line %d)" % (n, mid, seen_ids[mid]))
            if name in seen_names:
                problems.append("message_names.tbl:%d: name %s used twice (line %d)" % (n, name, seen_names[name]))
            seen_ids[mid], seen_names[name] = n, n
            rows.append((mid, name, kind))
    return rows


def table_problems(rows, texts):
    problems = []
    for mid, name, kind in rows:
        if kind == "message" and mid not in texts:
            problems.append("message_names.tbl: %s (%d) has no text in strings.rc" % (name, mid))
    return problems


def unnamed_texts(rows, texts):
    named = {mid for mid, _, _ in rows}
    return sorted(mid for mid in texts if mid not in named)


STOP = {"A", "AN", "THE", "IS", "ARE", "WAS", "S"}


def derive_name(mid, text, taken):
    """A name from the words of a text: MSG_ and the first few words."""
    words = re.findall(r"[A-Za-z0-9]+", text.replace("&", ""))
    words = [w.upper() for w in words]
    kept = [w for w in words if w not in STOP] or words or [str(mid)]
    name = "MSG"
    for w in kept:
        if len(name) + 1 + len(w) > 48 and name != "MSG":
            break
        name += "_" + w
        if name.count("_") >= 7:
            break
    if name in taken:
        name += "_%d" % mid
    return name


def write_table(rows):
    """Rewrites the table's rows in id order, keeping its heading comment."""
    head = []
    with open(TABLE, encoding="latin-1") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                head.append(line)
            else:
                break
    with open(TABLE, "w", encoding="latin-1", newline="\n") as f:
        f.writelines(head)
        for mid, name, kind in sorted(rows):
            f.write("%-5d %s%s\n" % (mid, name, " control" if kind == "control" else ""))


def write_header(out, rows):
    lines = [
        "// message_ids.h: the named message ids and control codes, made from",
        "// resources/message_names.tbl by resources/name_msgids.py. Do not edit.",
        "#pragma once",
        "",
        "enum : int {",
    ]
    for mid, name, kind in sorted(rows):
        lines.append("    %s = %d," % (name, mid))
    lines += ["};", ""]
    text = "\n".join(lines)
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    if os.path.exists(out) and open(out).read() == text:
        return
    with open(out, "w", newline="\n") as f:
        f.write(text)


# --- finding id arguments in C++ source -----------------------------------

CALL_RE = re.compile(r"\b(" + "|".join(sorted(ID_ARGS, key=len, reverse=True)) + r")\s*\(")


def skip_literal(src, i):
    q = src[i]
    i += 1
    while i < len(src) and src[i] != q:
        i += 2 if src[i] == "\\" else 1
    return i + 1


def split_args(src, start):
    """Arguments of the call whose "(" is at start-1: [(begin, end)], or None."""
    args, depth, i, begin = [], 0, start, start
    while i < len(src):
        c = src[i]
        if c in "\"'":
            i = skip_literal(src, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append((begin, i))
                return args
            depth -= 1
        elif c == "," and depth == 0:
            args.append((begin, i))
            begin = i + 1
        elif c == ";" and depth == 0:
            return None
        i += 1
    return None


def top_ternary(text):
    """(question, colon) positions of a top-level ?: in text, or None."""
    depth, q = 0, -1
    nested = 0
    i = 0
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and c == "?":
            if q < 0:
                q = i
            else:
                nested += 1
        elif depth == 0 and c == ":" and q >= 0:
            if nested:
                nested -= 1
            else:
                return q, i
        i += 1
    return None


def id_literals(text, base, least=1):
    """[(begin, end, value)] of the bare ids in an id argument (0 is no error)."""
    m = re.fullmatch(r"\s*(\d+)\s*", text)
    if m:
        value = int(m.group(1))
        return [(base + m.start(1), base + m.end(1), value)] if value >= least else []
    t = top_ternary(text)
    if t:
        q, c = t
        return id_literals(text[q + 1:c], base + q + 1, least) + id_literals(text[c + 1:], base + c + 1, least)
    m = re.fullmatch(r"\s*\((.*)\)\s*", text, re.S)
    if m:
        return id_literals(m.group(1), base + m.start(1), least)
    return []


def bare_ids(src):
    """[(begin, end, value)] of every bare id in an id argument of src."""
    found = []
    for m in CALL_RE.finditer(src):
        line_start = src.rfind("\n", 0, m.start()) + 1
        # A declaration or definition of the call is not a use.
        if re.fullmatch(r"\s*(?:(?:inline|static|extern)\s+)*(?:void|int|bool|const char\*)\s*(?:__cdecl\s+)?",
                        src[line_start:m.start()]):
            continue
        args = split_args(src, m.end())
        if not args:
            continue
        for pos in ID_ARGS[m.group(1)]:
            pos, least = pos if isinstance(pos, tuple) else (pos, 1)
            if pos < len(args):
                b, e = args[pos]
                found += id_literals(src[b:e], b, least)
    return found


# Words that hold an error number: an id assigned to or compared with one of
# them is named too, when the table knows it.
WORD_RE = re.compile(r"\b(?:err|error|e|word|goneError|badRange|badColumn|PendingMathError|"
                     r"ctx->err\.(?:error|lastError|secondaryError)|ctx->run\.pendingLineError)"
                     r"\s*(?:=|==|!=|>=)\s*(\d+)\b(?!\s*[.\w])")


def all_ids(src, known):
    """The bare ids of src: those in id arguments, and the known ids given to
    or compared with an error word; in source order."""
    found = bare_ids(src)
    found += [(m.start(1), m.end(1), int(m.group(1))) for m in WORD_RE.finditer(src) if int(m.group(1)) in known]
    return sorted(set(found))


def source_files():
    for d in SOURCE_DIRS:
        for base, _, files in os.walk(os.path.join(ROOT, d)):
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    yield os.path.join(base, f)


def line_of(src, pos):
    return src.count("\n", 0, pos) + 1


def fix(files):
    problems = []
    rows = read_table(problems)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    texts = read_texts()
    names = {mid: name for mid, name, _ in rows}
    taken = set(names.values())
    added = []
    left = 0
    for path in files:
        src = open(path, encoding="latin-1").read()
        out, last = [], 0
        for b, e, mid in all_ids(src, names):
            if mid not in names and mid in texts:
                names[mid] = derive_name(mid, texts[mid], taken)
                taken.add(names[mid])
                rows.append((mid, names[mid], "message"))
                added.append("%d %s" % (mid, names[mid]))
            if mid not in names:
                print("%s:%d: id %d has no text and no name" % (path, line_of(src, b), mid), file=sys.stderr)
                left += 1
                continue
            out.append(src[last:b])
            out.append(names[mid])
            last = e
        if last:
            out.append(src[last:])
            with open(path, "w", encoding="latin-1", newline="") as f:
                f.write("".join(out))
    if added:
        write_table(rows)
        print("named in message_names.tbl: " + ", ".join(added))
    return 1 if left else 0


def check():
    problems = []
    rows = read_table(problems)
    texts = read_texts()
    problems += table_problems(rows, texts)
    for mid in unnamed_texts(rows, texts):
        problems.append("strings.rc: id %d has no name in message_names.tbl" % mid)
    known = {mid for mid, _, _ in rows}
    for path in source_files():
        src = open(path, encoding="latin-1").read()
        for b, e, mid in all_ids(src, known):
            problems.append("%s:%d: bare message id %d" % (os.path.relpath(path, ROOT), line_of(src, b), mid))
    if problems:
        print("\n".join(problems))
        print("%d problem(s); python3 resources/name_msgids.py --fix FILE... names the ids" % len(problems))
        return 1
    print("every message id is named")
    return 0


def main(argv):
    if len(argv) == 2 and argv[0] == "--header":
        problems = []
        rows = read_table(problems)
        problems += table_problems(rows, read_texts())
        if problems:
            print("\n".join(problems), file=sys.stderr)
            return 1
        write_header(argv[1], rows)
        return 0
    if len(argv) >= 2 and argv[0] == "--fix":
        return fix(argv[1:])
    if argv == ["--check"]:
        return check()
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
