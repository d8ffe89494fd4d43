#!/usr/bin/env python3
"""gen_keywords.py: turns the master table builtins.tbl into the generated
C++ pieces of the keyword table and the built-in dispatch.

    gen_keywords.py [TABLE] OUTDIR      (TABLE also as --table TABLE)

writes into OUTDIR:
    keyword_table.inc     the KeywordRecord initializers, one per row
    keyword_floats.inc    the values of the float @constants, in index order
    keyword_texts.inc     the values of the text @constants, in index order
    builtin_ids.h         enum KeywordId and KEYWORD_COUNT
    builtin_dispatch.inc  handler declarations and kBuiltinEntries

The table is checked before anything is written: ids must run 0..765 in
order, names must be in byte-wise order (a shorter prefix first), fit the
34-byte name field and give distinct identifiers, argument counts must stay
within 16 and match the number of argument codes. Any fault ends the run
with exit status 1 and a message naming the row, so a broken table stops
the build instead of producing a keyword table whose lookups go wrong.
"""

import argparse
import os
import re
import sys

KEYWORD_COUNT = 766
NAME_MAX = 33                  # the name field is char[34] with its NUL
MAX_ARGS = 16
OWN_PARSING = 255              # req of a function that reads its own text

FLOAT_BASE = 0xF0F0F000
TEXT_BASE = 0xFFF0F000

KIND_FUNCTION = 2
KIND_CONSTANT = 3
KIND_SPECIAL = 6
KIND_RESERVED = 0xFFFF
KINDS = {0, 1, KIND_FUNCTION, KIND_CONSTANT, 4, 5, KIND_SPECIAL, 8,
         KIND_RESERVED}

TWINS = {
    '-': 'TWIN_NONE',
    'u': 'TWIN_UNICODE',
    'nt': 'TWIN_NT',
    'unt': 'TWIN_BOTH',
    'w': 'TWIN_WIDEONLY',
    'w6': 'TWIN_WIDEONLY6',
}

TEXT_CONSTANTS = {
    'cr': r'"\r"',
    'crlf': r'"\r\n"',
    'lf': r'"\n"',
    'tab': r'"\t"',
}

# Identifiers of the rows whose names are not words.
OPERATOR_IDS = {
    '!': 'KW_NOT',
    '!=': 'KW_NE',
    '&': 'KW_BITAND',
    '&&': 'KW_ANDAND',
    '&=': 'KW_AND_ASSIGN',
    '(': 'KW_LPAREN',
    ')': 'KW_RPAREN',
    '*': 'KW_MUL',
    '**': 'KW_POWER',
    '*=': 'KW_MUL_ASSIGN',
    '+': 'KW_PLUS',
    '+=': 'KW_ADD_ASSIGN',
    ',': 'KW_COMMA',
    '-': 'KW_MINUS',
    '-=': 'KW_SUB_ASSIGN',
    '/': 'KW_DIV',
    '/=': 'KW_DIV_ASSIGN',
    ':': 'KW_CONCAT',
    '::': 'KW_DOUBLECOLON',
    ':=': 'KW_CONCAT_ASSIGN',
    '<': 'KW_LT',
    '<<': 'KW_SHL',
    '<<=': 'KW_SHL_ASSIGN',
    '<=': 'KW_LE',
    '<>': 'KW_LTGT',
    '=': 'KW_ASSIGN',
    '==': 'KW_EQ',
    '>': 'KW_GT',
    '>=': 'KW_GE',
    '>>': 'KW_SHR',
    '>>=': 'KW_SHR_ASSIGN',
    '[': 'KW_LBRACKET',
    ']': 'KW_RBRACKET',
    '^': 'KW_BITXOR',
    '^=': 'KW_XOR_ASSIGN',
    '|': 'KW_BITOR',
    '|=': 'KW_OR_ASSIGN',
    '||': 'KW_OROR',
    '~': 'KW_BITNOT',
    'mod=': 'KW_MOD_ASSIGN',
}

IDENT_RE = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
WORD_RE = re.compile(r'^[a-z0-9_]+$')
INT_RE = re.compile(r'^-?[0-9]+$')


class TableError(Exception):
    pass


class Row:
    __slots__ = ('line', 'id', 'name', 'kind', 'req', 'opt', 'codes',
                 'twin', 'handler', 'value', 'ident')


def fail(line, msg):
    raise TableError('line %d: %s' % (line, msg))


def parse_int(line, text, what):
    if not INT_RE.match(text):
        fail(line, '%s "%s" is not an integer' % (what, text))
    return int(text)


def parse_table(path):
    rows = []
    with open(path, 'rb') as f:
        data = f.read()
    try:
        text = data.decode('ascii')
    except UnicodeDecodeError as e:
        raise TableError('%s: not plain ASCII (byte offset %d)'
                         % (path, e.start))
    for lineno, raw in enumerate(text.splitlines(), 1):
        s = raw.strip()
        if not s or s.startswith('#'):
            continue
        cols = s.split()
        # A row written before the handler column went may still carry it,
        # empty: handlers are named in the map files only.
        if len(cols) == 8 and cols[7] != '-':
            fail(lineno, 'name the handler "%s" in a map file, not in the '
                 'table' % cols[7])
        if len(cols) == 8:
            cols = cols[:7]
        if len(cols) != 7:
            fail(lineno, 'expected 7 columns (id name kind req opt codes '
                 'twin), found %d' % len(cols))
        r = Row()
        r.line = lineno
        r.id = parse_int(lineno, cols[0], 'id')
        r.name = cols[1]
        r.kind = parse_int(lineno, cols[2], 'kind')
        r.req, r.opt, r.codes, r.twin = cols[3:7]
        r.handler = '-'   # from the map files
        r.value = None
        r.ident = None
        rows.append(r)
    return rows


def check_name(r):
    name = r.name
    if len(name) > NAME_MAX:
        fail(r.line, 'name "%s" is %d bytes long, at most %d fit'
             % (name, len(name), NAME_MAX))
    for ch in name:
        if not ('!' <= ch <= '~'):
            fail(r.line, 'name "%s" holds a character that is not a '
                 'printable ASCII character' % name)
        if 'A' <= ch <= 'Z':
            fail(r.line, 'name "%s" is not lower case' % name)
        if ch == '\\':
            # A trailing one would splice the generated comment that names
            # the row with the line after it.
            fail(r.line, 'name "%s" holds a backslash' % name)


def check_function(r):
    ln = r.line
    req = parse_int(ln, r.req, 'required count')
    opt = parse_int(ln, r.opt, 'optional count')
    if req < 0 or opt < 0:
        fail(ln, 'negative argument count')
    if req == OWN_PARSING:
        if opt != 0 or r.codes != '-':
            fail(ln, '"%s" reads its own arguments (req 255): optional '
                 'count must be 0 and codes "-"' % r.name)
        codes = []
    else:
        if req + opt > MAX_ARGS:
            fail(ln, '"%s" has %d + %d arguments, at most %d are allowed'
                 % (r.name, req, opt, MAX_ARGS))
        if r.codes == '-':
            codes = []
        else:
            codes = []
            for c in r.codes.split(','):
                v = parse_int(ln, c, 'argument code')
                if not 0 <= v <= 15:
                    fail(ln, 'argument code %d of "%s" is not 0..15'
                         % (v, r.name))
                codes.append(v)
        if len(codes) != req + opt:
            fail(ln, '"%s" has %d argument codes for %d + %d arguments'
                 % (r.name, len(codes), req, opt))
    if r.twin not in TWINS:
        fail(ln, 'twin rule "%s" of "%s" is not one of %s'
             % (r.twin, r.name, ' '.join(sorted(TWINS))))
    r.req, r.opt, r.codes = req, opt, codes


def check_constant(r):
    ln = r.line
    if (r.opt, r.codes, r.twin) != ('-', '-', '-'):
        fail(ln, '@constant "%s": the columns after the value must be "-"'
             % r.name)
    v = r.req
    if v.startswith('f:'):
        t = v[2:]
        try:
            f = float(t)
        except ValueError:
            fail(ln, 'float value "%s" of "%s" is not a number' % (t, r.name))
        if f != f or f in (float('inf'), float('-inf')):
            fail(ln, 'float value "%s" of "%s" is not finite' % (t, r.name))
        if not re.match(r'^[-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?$', t):
            fail(ln, 'float value "%s" of "%s" is not a C++ literal'
                 % (t, r.name))
        r.value = ('f', t)
    elif v.startswith('t:'):
        t = v[2:]
        if t not in TEXT_CONSTANTS:
            fail(ln, 'text value "%s" of "%s" is not one of %s'
                 % (t, r.name, ' '.join(sorted(TEXT_CONSTANTS))))
        r.value = ('t', t)
    else:
        n = parse_int(ln, v, 'value')
        if not -2**31 <= n < 2**32:
            fail(ln, 'value %d of "%s" does not fit 32 bits' % (n, r.name))
        r.value = ('i', n & 0xFFFFFFFF)


def check_other(r):
    if (r.req, r.opt, r.codes, r.twin) != ('0', '0', '-', '-'):
        fail(r.line, '"%s" (kind %d) takes no arguments: its columns must '
             'be "0 0 - -"' % (r.name, r.kind))


def identifier(r):
    name = r.name
    if r.kind == KIND_RESERVED:
        return 'KW_RESERVED_%d' % r.id
    if name in OPERATOR_IDS:
        return OPERATOR_IDS[name]
    if name.startswith('?') and WORD_RE.match(name[1:]):
        return 'KW_Q_' + name[1:].upper()
    if name.startswith('@') and WORD_RE.match(name[1:]):
        return 'KW_AT_' + name[1:].upper()
    if WORD_RE.match(name):
        return 'KW_' + name.upper()
    fail(r.line, 'no identifier for "%s": give it one in OPERATOR_IDS'
         % name)


def check_table(rows):
    prev = None
    idents = {}
    for pos, r in enumerate(rows):
        if r.id != pos:
            fail(r.line, 'id %d stands at position %d: ids must run from 0 '
                 'in order' % (r.id, pos))
        if r.kind not in KINDS:
            fail(r.line, 'kind %d of "%s" is unknown' % (r.kind, r.name))
        check_name(r)
        if prev is not None and not prev.name.encode() < r.name.encode():
            fail(r.line, '"%s" (id %d) does not sort after "%s" (id %d): '
                 'names must be in byte order, a shorter prefix first'
                 % (r.name, r.id, prev.name, prev.id))
        if r.kind in (KIND_FUNCTION, KIND_SPECIAL):
            check_function(r)
        elif r.kind == KIND_CONSTANT:
            check_constant(r)
        else:
            check_other(r)
        r.ident = identifier(r)
        if not IDENT_RE.match(r.ident):
            fail(r.line, 'identifier "%s" of "%s" is not valid'
                 % (r.ident, r.name))
        if r.ident in idents:
            fail(r.line, '"%s" and "%s" both give the identifier %s'
                 % (idents[r.ident].name, r.name, r.ident))
        idents[r.ident] = r
        prev = r
    if len(rows) != KEYWORD_COUNT:
        raise TableError('the table has %d rows, %d expected'
                         % (len(rows), KEYWORD_COUNT))


def c_string(s):
    out = []
    for ch in s:
        if ch in '\\"':
            out.append('\\' + ch)
        elif ch == '?':
            out.append('\\?')          # no trigraph can form
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


HEADER = ('// Generated by gen_keywords.py from builtins.tbl. Do not edit: '
          'change the table.\n')


# The numbers of the float and text @constants, as hosts and extenders that
# build their own constant records use them.
FLOAT_ORDER = ['@pi', '@e', '@deg2rad', '@rad2deg', '@planckjoules',
               '@planckergs', '@gftsec', '@gmtsec', '@amc', '@avogadro',
               '@boltzmann', '@electric', '@eulers', '@faraday',
               '@goldenratio', '@gravitation', '@lightmtps', '@magfield',
               '@parsec', '@lightmps']
TEXT_ORDER = ['@crlf', '@tab', '@cr', '@lf']


def render(rows):
    floats = [None] * len(FLOAT_ORDER)
    texts = [None] * len(TEXT_ORDER)
    table = [HEADER,
             '// KeywordRecord rows: id, kind, codes of arguments 1-8, '
             'codes 9-16, counts or value, name length, name.\n']
    for r in rows:
        low = high = counts = 0
        if r.kind in (KIND_FUNCTION, KIND_SPECIAL):
            for j, c in enumerate(r.codes):
                if j < 8:
                    low |= c << (4 * j)
                else:
                    high |= c << (4 * (j - 8))
            counts = r.req | (r.opt << 8)
        elif r.kind == KIND_CONSTANT:
            tag, v = r.value
            if tag == 'i':
                counts = v
            elif tag == 'f':
                if r.name not in FLOAT_ORDER:
                    raise TableError('float constant "%s" has no number' % r.name)
                n = FLOAT_ORDER.index(r.name)
                counts = FLOAT_BASE + n
                floats[n] = (v, r.name)
            else:
                if r.name not in TEXT_ORDER:
                    raise TableError('text constant "%s" has no number' % r.name)
                n = TEXT_ORDER.index(r.name)
                counts = TEXT_BASE + n
                texts[n] = (v, r.name)
        table.append('{%d, %d, 0x%08Xu, 0x%08Xu, 0x%08Xu, %d, %s},\n'
                     % (r.id, r.kind, low, high, counts, len(r.name),
                        c_string(r.name)))

    if None in floats or None in texts:
        raise TableError('a numbered @constant is missing from the table')
    flt = [HEADER, '// Values of the float @constants, by index.\n']
    for v, name in floats:
        flt.append('%s,  // %s\n' % (v, name))

    txt = [HEADER, '// Values of the text @constants, by index.\n']
    for v, name in texts:
        txt.append('%s,  // %s\n' % (TEXT_CONSTANTS[v], name))

    ids = [HEADER,
           '// builtin_ids.h: the id of every keyword-table row, by name.\n',
           '#pragma once\n\n',
           'enum KeywordId : int {\n']
    for r in rows:
        ids.append('    %s = %d,\n' % (r.ident, r.id))
    ids.append('};\n\n')
    ids.append('#define KEYWORD_COUNT %d\n' % len(rows))
    ids.append('#define KEYWORD_FLOAT_COUNT %d\n' % len(floats))
    ids.append('#define KEYWORD_TEXT_COUNT %d\n' % len(texts))

    disp = [HEADER,
            '// Handlers of the built-ins and the entry of every keyword '
            'row: handler (null: not built,\n'
            '// the call ends in error 3046) and the rule that picks '
            'the wide twin.\n']
    seen = set()
    for r in rows:
        h = r.handler if r.kind in (KIND_FUNCTION, KIND_SPECIAL) else '-'
        if h != '-' and h not in seen:
            seen.add(h)
            disp.append('void %s(BUILTIN_ARGS);\n' % h)
    disp.append('\nconst BuiltinEntry kBuiltinEntries[%d] = {\n' % len(rows))
    for r in rows:
        if r.kind in (KIND_FUNCTION, KIND_SPECIAL):
            h = r.handler if r.handler != '-' else 'nullptr'
            tw = TWINS[r.twin]
        else:
            h, tw = 'nullptr', TWINS['-']
        disp.append('    {%s, %s},  // %d %s\n' % (h, tw, r.id, r.name))
    disp.append('};\n')

    return {
        'keyword_table.inc': ''.join(table),
        'keyword_floats.inc': ''.join(flt),
        'keyword_texts.inc': ''.join(txt),
        'builtin_ids.h': ''.join(ids),
        'builtin_dispatch.inc': ''.join(disp),
    }


def apply_handler_maps(rows, maps):
    # Each subsystem names the handlers of its own built-ins in a map of its
    # own, so the master table stays one file that nobody edits in parallel.
    by_name = {r.name: r for r in rows}
    origin = {}
    for path in sorted(maps):
        with open(path, encoding='ascii') as f:
            for ln, line in enumerate(f, 1):
                line = line.split('#', 1)[0].strip()
                if not line:
                    continue
                cols = line.split()
                where = '%s:%d' % (path, ln)
                if len(cols) != 2:
                    raise TableError('%s: want "<name> <Handler>"' % where)
                name, handler = cols
                r = by_name.get(name)
                if r is None:
                    raise TableError('%s: no keyword "%s"' % (where, name))
                if r.kind not in (KIND_FUNCTION, KIND_SPECIAL):
                    raise TableError('%s: "%s" is not a function' % (where, name))
                if not IDENT_RE.match(handler):
                    raise TableError('%s: "%s" is not a C++ identifier' % (where, handler))
                if r.handler != '-':
                    raise TableError('%s: "%s" already has a handler (%s)'
                                     % (where, name, origin[name]))
                r.handler = handler
                origin[name] = where


def write_file(path, content):
    # Written whole under a temporary name first, so that an interrupted run
    # never leaves a half-written file that looks up to date.
    tmp = path + '.tmp'
    with open(tmp, 'w', newline='\n') as f:
        f.write(content)
    os.replace(tmp, path)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(
        description='Generate the keyword table and dispatch glue from '
                    'builtins.tbl.')
    ap.add_argument('--table', help='the master table (default: '
                    'builtins.tbl beside this script)')
    ap.add_argument('first', metavar='TABLE',
                    help='the master table; left out, this is OUTDIR')
    ap.add_argument('outdir', metavar='OUTDIR', nargs='?',
                    help='folder that receives the generated files')
    ap.add_argument('--handlers', nargs='*', default=[],
                    help='handler maps: lines of "<name> <Handler>", one '
                         'file per subsystem')
    args = ap.parse_args(argv)
    if args.outdir is None:
        table = args.table or os.path.join(here, 'builtins.tbl')
        outdir = args.first
    elif args.table:
        ap.error('the table is given twice')
    else:
        table, outdir = args.first, args.outdir
    try:
        rows = parse_table(table)
        check_table(rows)
        apply_handler_maps(rows, args.handlers)
        files = render(rows)
    except OSError as e:
        print('gen_keywords: %s' % e, file=sys.stderr)
        return 1
    except TableError as e:
        print('gen_keywords: %s: %s' % (table, e), file=sys.stderr)
        return 1
    os.makedirs(outdir, exist_ok=True)
    for name, content in files.items():
        write_file(os.path.join(outdir, name), content)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
