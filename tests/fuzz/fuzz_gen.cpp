// fuzz_gen.cpp: the generator of the fuzz host: the allow-list and the
// gate, the sanitiser of corpus texts, mutations of corpus scripts, and
// scripts made from the grammar. Loops, steps and waits stay bounded, so
// that a script still running past its limits is a fault of the processor.
#include "tests/fuzz/fuzz_gen.h"

#include "engine/keywords.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <set>

namespace fuzz {

namespace {

// Built-ins a generated script may call: they compute, touch files of the
// work folder, or change only the processor's own settings. Nothing here
// starts programs, ends the session, calls native code, loads extenders, or
// changes the registry or system parameters. New built-ins stay closed
// until they are added here.
const char* const kAllowed[] = {
    // text
    "strbytecount", "strcat", "strcharcount", "strclean", "strcmp", "strcnt", "strfill", "strfix", "strfixbytes",
    "strfixbytesl", "strfixchars", "strfixcharsl", "strfixleft", "stricmp", "strindex", "strindexnc",
    "strindexwild", "strinsert", "strlen", "strlenwild", "strlower", "stroverlay", "strreplace", "strscan",
    "strsub", "strsubwild", "strtrim", "strtypeinfo", "strupper", "char2num", "num2char", "chrgetcodepage",
    "chrhextostring", "chrhextounicode", "chrstringtohex", "chrstringtounicode", "chrunicodetohex",
    "chrunicodetostring", "itemcount", "itemcountcsv", "itemextract", "itemextractcsv", "iteminsert",
    "itemlocate", "itemlocatewild", "itemremove", "itemreplace", "itemsort", "itemsortnc", "parsedata",
    "datacast",
    // numbers
    "abs", "acos", "asin", "atan", "ceiling", "cos", "cosh", "exp", "fabs", "floor", "int", "log10", "loge",
    "sin", "sinh", "sqrt", "tan", "tanh", "average", "max", "min", "random", "isfloat", "isint", "isnumber",
    "decimals",
    // arrays
    "arrayfileget", "arrayfilegetcsv", "arrayfileput", "arrayfileputcsv", "arrayfromstr", "arrayinsert",
    "arrayitemize", "arrayize", "arraylocate", "arrayredim", "arrayremove", "arrayreverse", "arraysearch",
    "arraysort", "arrayswapelements", "arraytostr", "arrdimension", "arrinfo", "arrinitialize",
    // binary buffers
    "binaryalloc", "binaryallocarray", "binaryand", "binarybufinfo", "binarychecksum", "binarycomp",
    "binarycompare", "binaryconvert", "binarycopy", "binaryeodget", "binaryeodset", "binaryfree",
    "binaryhashrec", "binaryincr", "binaryincr2", "binaryincr4", "binaryincrflt", "binaryindex",
    "binaryindexbin", "binaryindexex", "binaryindexnc", "binaryor", "binarypeek", "binarypeek2", "binarypeek4",
    "binarypeekflt", "binarypeekhex", "binarypeekstr", "binarypeekstrw", "binarypoke", "binarypoke2",
    "binarypoke4", "binarypokeflt", "binarypokehex", "binarypokestr", "binarypokestrw", "binaryread",
    "binaryreadex", "binaryreplace", "binarysort", "binarystrcnt", "binarytagextr", "binarytagfind",
    "binarytagindex", "binarytaginit", "binarytaglen", "binarytagrepl", "binaryuncomp", "binarywrite",
    "binarywriteex", "binaryxlate", "binaryxor",
    // dates and times; the two waits get small arguments only
    "datetime", "timeadd", "timedate", "timediff", "timediffdays", "timediffsecs", "timejulianday",
    "timejultoymd", "timesubtract", "timeymdhms", "gettickcount", "getexacttime", "delay", "timedelay",
    // the engine
    "errormode", "lasterror", "drop", "dropwild", "isdefined", "vartype", "execute", "exit", "goto", "yield",
    "errorevent", "msgtextget", "version", "versiondll", "exclusive", "environment", "envitemize", "call",
    "message", "terminate", "ptrglobal", "ptrglobaldefine", "ptrglobaltest", "ptrpersistent", "?makepointer",
    "?getviapointer", "?setviapointer", "winversion", "dosversion",
    // INI files
    "iniread", "iniwrite", "inidelete", "iniitemize", "inireadpvt", "iniwritepvt", "inideletepvt",
    "iniitemizepvt",
    // files and folders (the prefix has no drive outside itself)
    "fileappend", "fileattrget", "fileattrgetex", "fileattrset", "fileattrsetex", "filebasename", "fileclose",
    "filecompare", "filecopy", "filecopyattr", "filecreatetemp", "filedelete", "filedigest", "fileexist",
    "fileextension", "filefullname", "fileget", "filegetw", "fileinfotoarray", "fileitemize", "fileitempath",
    "filelocate", "filemapname", "filemove", "filemoveattr", "filenameeval1", "filenameeval2", "filenamelong",
    "filenameshort", "fileopen", "filepath", "fileput", "fileputw", "fileread", "filerename", "fileroot",
    "filesize", "filesizeex", "filetimecode", "filetimeget", "filetimegetex", "filetimeset", "filetimesetex",
    "filetimetouch", "fileverinfo", "filewrite", "fileymdhms", "dirattrget", "dirattrgetex", "dirattrset",
    "dirattrsetex", "direxist", "dirget", "dirhome", "diritemize", "dirinfotoarray", "dirmake", "dirremove",
    "dirrename", "dirsize", "dirwindows", "diskexist", "diskfree", "diskinfo", "disksize", "diskvolinfo",
    "logdisk", "exetypeinfo", "installfile",
};

// Waits: allowed in grammar scripts (with small arguments), cut from corpus
// mutations, whose numbers may have become anything.
const char* const kWaits[] = {"delay", "timedelay", "yield"};

// The set is built on the first call and then shared. Its names are lower case and the lookup is
// exact, so a caller must lower a script's word before asking.
std::set<std::string>& AllowedSet() {
    static std::set<std::string> s(std::begin(kAllowed), std::end(kAllowed));
    return s;
}

// These three kinds are the ones that Sanitise can cut and CloseUnsafeBuiltins can close. The
// grammar is narrower: LoadBuiltins gives it kind 2 only.
bool IsCallableKind(uint32_t kind) { return kind == 2 || kind == 4 || kind == 6; }

// What Call needs to write a plausible call: the required and optional argument counts, and codes
// with four bits for each argument, the first argument in the lowest four.
struct Builtin {
    std::string name;
    int req, opt;
    uint32_t codes;
};
std::vector<Builtin> g_builtins;  // the allowed functions, for the grammar
// Names outside the allow-list belong here too: Sanitise cuts a word that is in this set but not
// in AllowedSet, and leaves unknown words alone.
std::set<std::string> g_callable;  // every callable keyword name

// Pairs of script name and sanitised text, filled by SetCorpus. Generate and Mutate pick by index,
// so the order of the entries is part of what makes a script repeatable.
std::vector<std::pair<std::string, std::string>> g_corpus;

// Fills g_builtins and g_callable from the keyword table once; a non-empty g_builtins is the sign
// that this has been done. Sanitise, Generate and CloseUnsafeBuiltins each call it first, so
// callers need no set-up step.
void LoadBuiltins() {
    if (!g_builtins.empty()) return;
    for (int i = 0; i < KEYWORD_COUNT; ++i) {
        const KeywordRecord& r = kKeywordTable[i];
        if (!IsCallableKind(r.kind)) continue;
        // The length is bounded by the field, because a name that fills it would have no NUL.
        std::string name(r.name, strnlen(r.name, sizeof r.name));
        // CloseUnsafeBuiltins marks a closed name with this byte. Cutting there recovers the plain
        // name, so the sets come out the same whether the table has been closed or not.
        size_t z = name.find('\x01');
        if (z != std::string::npos) name.resize(z);
        g_callable.insert(name);
        if (!AllowedSet().count(name) || r.kind != 2) continue;
        // The low byte is the required count and the next byte the optional one: 0x0201 gives 1
        // required and 2 optional. A low byte of 255 is replaced by 1 and 4, or Call would write
        // hundreds of arguments.
        int req = int(r.counts & 0xFF), opt = int((r.counts >> 8) & 0xFF);
        if (req == 255) req = 1, opt = 4;
        g_builtins.push_back({name, req, opt, r.argLow});
    }
}

// Bytes from 0x80 up, "@" and "?" belong to words, so "@TRUE" and "?makepointer" are each one word
// to Tokens and Sanitise. The parameter is unsigned because isalnum is undefined for negative
// values.
bool IsWordChar(unsigned char c) { return isalnum(c) || c == '_' || c == '@' || c == '?' || c >= 0x80; }

std::string Lower(std::string s) {
    // The cast keeps bytes above 0x7F from reaching tolower as negative numbers, which is
    // undefined.
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- values for the grammar ----

const char* const kNumbers[] = {
    "0", "1", "-1", "2", "7", "10", "255", "256", "65535", "65536", "2147483647", "-2147483648", "2147483648",
    "4294967295", "4294967296", "99999999999999999999", "-99999999999999999999", "1e308", "-1e308", "1e309",
    "1.7976931348623157e308", "4.9e-324", "1e-320", "0.0", "-0.0", "0.5", "-0.5", "3.14159", "1.0e10", "1e",
    "1e+", "0x10", "0xFFFFFFFF", "00012", "1.", ".5", "1..2", "123456789012345678901234567890", "-7", "1e-5",
};
// No text names the drive's root: a folder walk from there (DirSize,
// FileItemize) takes far longer than a script's time limit.
const char* const kTexts[] = {
    "", "a", "abc", "ABC", "a,b,c", "a b c", "1,2,3", "x|y|z", "%%", "%", "%a%", "*", "?", "*.txt", "fz1.txt",
    "hello world", "\"", "''", "`", "@TAB", "12", "-12", "1e5", "0x1F", "3.5", "a\tb", "~", "|", "a\\", ".",
    "..", "nul", "fz*.*", "sub\\fz2.txt", "   ", "a;b", ":label", "{x}", "[1]", "(1)",
};
// No entry holds a quote, so callers can put double quotes around one without doubling anything,
// unlike the entries of kTexts.
const char* const kFiles[] = {"fz1.txt", "fz2.dat", "sub", "sub\\fz3.txt", "*.txt", "", "fz*.*", "nul",
                              "fz4.ini", "sub2", "fz1.txt|fz2.dat", "a b.txt"};
const char* const kConstants[] = {"@TRUE", "@FALSE", "@OFF", "@ON", "@CANCEL", "@NOTIFY", "@TAB", "@CRLF",
                                  "@CR", "@LF", "@PI", "@E", "@ASCENDING", "@DESCENDING", "@NOSUCH",
                                  "@YES", "@NO"};
const char* const kBinaryOps[] = {"+", "-", "*", "/", " mod ", "**", "&", "|", "^", "&&", "||", "==", "!=", "<>",
                                  "<", ">", "<=", ">=", "<<", ">>", ":", "=", "::"};
const char* const kUnaryOps[] = {"-", "!", "~", "+", "&", "*"};
const char* const kAssignOps[] = {"=", "+=", "-=", "*=", "/=", "&=", "|=", "^=", "<<=", ">>=", ":=", "mod="};

// The array length comes from the type, so adding an entry to a list needs no other change. The
// pointer refers to a string literal and stays valid after a local list has gone.
template <size_t N>
const char* Pick(Rng& r, const char* const (&list)[N]) {
    return list[r.Below(N)];
}

// Writes one script. Make runs Statement until the budget is spent; compound statements call
// Block, which calls Statement again. The expression methods only return text, while the statement
// methods append finished lines to out_ through Line. Nothing is reset between runs, so an object
// serves for one Make.
class Grammar {
public:
    Grammar(Rng& r) : r_(r) {}
    std::string Make();

private:
    // A reference: the caller's generator must outlive the object, and every draw here advances
    // it.
    Rng& r_;
    // Never empty, so Var can always pick. NewVar adds to it, and later statements can then use
    // the new name.
    std::vector<std::string> vars_{"a", "b", "c", "s", "n", "x1", "v_2", "Total"};
    // May be empty, so each user tests it before picking and falls back to a variable or a new
    // array.
    std::vector<std::string> arrays_;
    std::vector<std::string> funcs_;
    // The targets of the Gosub lines written so far. Make writes their bodies at the end, and a
    // label missing here would have none.
    std::vector<std::string> labels_;
    std::string out_;
    // This counter, jumps_ and loops_ only grow and give While guards, jump labels and For
    // variables names that no other such construct in the script shares.
    int guards_ = 0;
    int jumps_ = 0;
    int loops_ = 0;
    // How many blocks are open. Functions, recursion and Goto are written only at 0, and a high
    // value stops new blocks from opening.
    int depth_ = 0;
    int budget_ = 0;  // statements left

    std::string Var() {
        if (r_.Chance(3)) return OddName();
        return vars_[r_.Below(uint32_t(vars_.size()))];
    }
    // The names run from v0 to v29 and may repeat, so a script often assigns a variable it already
    // uses. They cannot match the fzk and fzg names of loop counters, which keeps ordinary
    // assignments from resetting a loop.
    std::string NewVar() {
        std::string v = "v" + std::to_string(r_.Below(30));
        if (std::find(vars_.begin(), vars_.end(), v) == vars_.end()) vars_.push_back(v);
        return v;
    }
    std::string OddName();
    std::string Number() {
        if (r_.Chance(30)) return std::to_string(r_.Range(-5, 20));
        return Pick(r_, kNumbers);
    }
    std::string Text();
    std::string Expr(int level);
    std::string Operand(int level);
    std::string Call(int level);
    std::string Args(int level, int n, uint32_t codes);
    std::string ArrayRef(int level);
    std::string LongPath();
    void Line(const std::string& s) { out_ += s + "\r\n"; }
    void Statement();
    void Block(int count);
    void For();
    void ForEach();
    void While();
    void If();
    void Switch();
    void Function();
    void Waits();
    void LongLine();
    void DeepNesting();
    void Substitution();
    void Recursion();
    void ErrorLoops();
};

// Names at and beyond the edges of what a name may be. The high bytes of case 2 still count as
// word characters in IsWordChar, and the last case runs from 2 to 41 characters, across the limit.
std::string Grammar::OddName() {
    switch (r_.Below(6)) {
    case 0: return std::string(31, 'n');  // past the length of a name
    case 1: return std::string(30, 'm');
    case 2: {
        std::string s = "z";
        int n = r_.Range(1, 8);
        for (int i = 0; i < n; ++i) s += char(r_.Range(0x80, 0xFF));
        return s;
    }
    case 3: return "_" + std::to_string(r_.Below(100));
    case 4: return "@tempcolvar65536";
    default: return "x" + std::string(r_.Range(1, 40), '_');
    }
}

// Half of the texts come from the fixed list, three in ten are random bytes, and the rest are one
// long run of a letter or a file name. The choice of quote comes afterwards, so any quote
// character can turn up inside the text.
std::string Grammar::Text() {
    std::string t;
    int kind = int(r_.Below(10));
    if (kind < 5) {
        t = Pick(r_, kTexts);
    } else if (kind < 8) {
        // every byte value but the line ends and NUL
        int n = r_.Range(0, 40);
        for (int i = 0; i < n; ++i) {
            int c = r_.Range(1, 255);
            if (c == '\r' || c == '\n') c = ' ';
            t += char(c);
        }
    } else if (kind == 8) {
        // The upper end passes the 2048-character line limit, so this text alone can make a line
        // too long.
        t = std::string(size_t(r_.Range(200, 2100)), char(r_.Range('a', 'z')));
    } else {
        t = Pick(r_, kFiles);
    }
    // A text in double quotes; an inner quote is doubled (or left alone).
    char q = r_.Chance(85) ? '"' : (r_.Chance(50) ? '\'' : '`');
    std::string out(1, q);
    for (char c : t) {
        // With double quotes around it, a"b is written as "a""b". Now and then the doubling is
        // left out, and further down the closing quote too, to give the parser broken texts.
        if (c == q && r_.Chance(90)) out += c;
        out += c;
    }
    if (r_.Chance(98)) out += q;
    return out;
}

// File names around the length of a path and far past it, with folders,
// wildcards and odd ends.
std::string Grammar::LongPath() {
    // MAX_PATH is 260 and counts the NUL, so 259 characters is the longest path that fits. The
    // shift of up to 2 covers both sides of each length; the cases that append a tail or repeat a
    // folder can come out longer than n.
    const int lengths[] = {200, 250, 255, 259, 260, 261, 300, 520, 1024, 2040};
    int n = lengths[r_.Below(10)] + r_.Range(-2, 2);
    std::string s;
    switch (r_.Below(5)) {
    case 0: s = std::string(size_t(n), 'p'); break;
    case 1:
        while (int(s.size()) < n) s += "dd\\";
        break;
    case 2: s = std::string(size_t(n), 'q') + "\\*.*"; break;
    case 3:
        while (int(s.size()) < n) s += "sub\\..\\";
        s += "fz1.txt";
        break;
    default: s = std::string(size_t(n), 'r') + (r_.Chance(50) ? ". . ." : ".ini"); break;
    }
    return "\"" + s + "\"";
}

// With no array yet, a plain variable is indexed instead, which tests the error path.
std::string Grammar::ArrayRef(int level) {
    std::string a = arrays_.empty() ? Var() : arrays_[r_.Below(uint32_t(arrays_.size()))];
    std::string s = a + "[";
    // Mostly one index; otherwise from none, written as "a[]", up to six.
    int dims = r_.Chance(80) ? 1 : r_.Range(0, 6);
    for (int i = 0; i < dims; ++i) {
        if (i) s += ",";
        // The range from -1 to 4 lies in and just outside the small arrays that the other methods
        // create.
        s += r_.Chance(70) ? std::to_string(r_.Range(-1, 4)) : Expr(level + 1);
    }
    if (r_.Chance(97)) s += "]";
    return s;
}

// Picks a fitting kind of value for each argument from its code. With codes 0x30 the first
// argument has code 0 and becomes a number, the second has code 3 and becomes an array.
std::string Grammar::Args(int level, int n, uint32_t codes) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ", ";
        // Only eight codes fit in 32 bits, and a shift by 32 or more would be undefined. Later
        // arguments take 15, which leads to the text branch.
        int code = i < 8 ? int((codes >> (4 * i)) & 15) : 15;
        // Some arguments ignore their code, so built-ins also meet values of the wrong type. The
        // level rises here, which is what ends the recursion through Call.
        if (r_.Chance(25)) {
            s += Expr(level + 1);
        } else if (code == 0 || code == 2) {
            s += Number();
        } else if (code == 3) {
            s += arrays_.empty() || r_.Chance(20) ? Var() : arrays_[r_.Below(uint32_t(arrays_.size()))];
        } else {
            s += r_.Chance(8) ? LongPath() : r_.Chance(30) ? std::string("\"") + Pick(r_, kFiles) + "\"" : Text();
        }
    }
    return s;
}

// Needs a filled g_builtins, which Generate ensures through LoadBuiltins before it makes a
// Grammar.
std::string Grammar::Call(int level) {
    const Builtin& b = g_builtins[r_.Below(uint32_t(g_builtins.size()))];
    // These can be drawn but are replaced by a StrLen call. The waits must take their small
    // arguments from Waits, and random arguments or an early end of the script would spoil the
    // rest of the run.
    if (b.name == "delay" || b.name == "timedelay" || b.name == "exit" || b.name == "terminate" ||
        b.name == "message" || b.name == "call" || b.name == "errormode" || b.name == "execute")
        return "StrLen(" + Text() + ")";
    // With 2 required and 1 optional argument this gives 2 or 3. The next two lines sometimes move
    // the count out of range, but not below 0, or raise it to between 17 and 22.
    int n = b.req + int(r_.Below(uint32_t(b.opt + 1)));
    if (r_.Chance(10)) n = std::max(0, n + r_.Range(-2, 2));  // wrong counts
    if (r_.Chance(2)) n = r_.Range(17, 22);
    std::string name = b.name;
    if (r_.Chance(30)) name[0] = char(toupper(static_cast<unsigned char>(name[0])));
    // A function of the script takes the place of the built-in. Its 0 to 3 arguments fit the range
    // that Function declares, though not always the number that this one has; their kinds still
    // follow the codes of b.
    if (!funcs_.empty() && r_.Chance(10)) {
        name = funcs_[r_.Below(uint32_t(funcs_.size()))];
        n = r_.Range(0, 3);
    }
    return name + "(" + Args(level, n, b.codes) + (r_.Chance(98) ? ")" : "");
}

std::string Grammar::Operand(int level) {
    // Past level 6 only the first four cases remain. None of them calls back into Expr or Operand,
    // so every expression comes to an end.
    switch (r_.Below(level > 6 ? 4 : 11)) {
    case 0: return Number();
    case 1: return Var();
    case 2: return Text();
    case 3: return Pick(r_, kConstants);
    case 4: return Call(level);
    case 5: return "(" + Expr(level + 1) + ")";
    case 6: return Pick(r_, kUnaryOps) + Operand(level + 1);
    case 7: return ArrayRef(level);
    case 8: return r_.Chance(50) ? "%" + Var() + "%" : "\"%" + Var() + "%\"";
    case 9: return "&" + Var();
    default: return Call(level);
    }
}

// One to four operands joined by operators, or just one past level 4. Every way back into this
// method goes through level + 1, so both limits are reached in the end.
std::string Grammar::Expr(int level) {
    std::string s = Operand(level);
    int terms = level > 4 ? 0 : int(r_.Below(4));
    for (int i = 0; i < terms; ++i) s += std::string(" ") + Pick(r_, kBinaryOps) + " " + Operand(level + 1);
    return s;
}

void Grammar::Waits() {
    // Short waits only: a long one would look like a hang.
    const char* const waits[] = {"Delay(0)", "Delay(0.01)", "TimeDelay(0)", "TimeDelay(0.02)", "Delay(\"x\")",
                                 "Delay(-0.01)", "Yield", "Delay()", "TimeDelay(1e309)", "Delay(0.001, 2)"};
    Line(Pick(r_, waits));
}

void Grammar::For() {
    // The loop variable is its own: nothing in the body assigns it.
    std::string v = "fzk" + std::to_string(loops_++);
    std::string from = std::to_string(r_.Range(-3, 3));
    // With the default step this is the number of rounds less one: from -2 with a count of 5 gives
    // "To 3" and six rounds. A step of 0.5 makes at most 25.
    int count = r_.Range(0, 12);
    std::string to = std::to_string(std::stoi(from) + count);
    std::string by;
    switch (r_.Below(10)) {
    case 0: by = " By 2"; break;
    // A negative step needs a limit below the start, so the count is subtracted. The start is
    // still a plain number here, as stoi requires; only case 4 may replace it with an odd text.
    case 1: by = " By -1"; to = std::to_string(std::stoi(from) - count); break;
    case 2: by = " By 0.5"; break;
    case 3: {
        // values that make the loop test fail (or only look odd)
        const char* const odd[] = {" By 1e309", " By \"x\"", " By @TRUE", " By -1e309", " By 1e308",
                                   " By 2147483647", " By ", " By (1", " By 1 By 1"};
        by = Pick(r_, odd);
        break;
    }
    case 4: {
        // odd limits that still bound the loop: errors, no rounds, or a few
        // long steps
        const char* const odd[] = {"1e309", "-1e309", "\"abc\"", "1e308", "(", "", "-2147483648", "2.5",
                                   "99999999999"};
        const char* const oddFrom[] = {"1e309", "-1e309", "\"abc\"", "(", "", "2.5", "\"2\"", "@TRUE"};
        if (r_.Chance(50)) to = Pick(r_, odd);
        else from = Pick(r_, oddFrom);
        // With a step of 1 these limits would keep the loop running practically for ever. A step
        // of 1e307 reaches 1e308 in about ten rounds.
        if (to == "1e308" || to == "99999999999") by = " By 1e307";
        break;
    }
    default: break;
    }
    Line("For " + v + " = " + from + " To " + to + by);
    Block(r_.Range(0, 4));
    // Written as the last line of the body, after the block, so that the statements before it
    // still run.
    if (r_.Chance(10)) Line(r_.Chance(50) ? "Break" : "Continue");
    Line(r_.Chance(97) ? "Next" : "EndFor");
}

void Grammar::ForEach() {
    std::string a;
    if (arrays_.empty() || r_.Chance(30)) {
        // The name may already belong to another variable, which then becomes an array. It is
        // entered in arrays_ so that later statements can index it.
        a = NewVar();
        Line(a + " = ArrDimension(" + std::to_string(r_.Range(0, 6)) + ")");
        // Written even when the dimension is 0, where element 0 does not exist.
        if (r_.Chance(70)) Line(a + "[0] = " + Expr(2));
        arrays_.push_back(a);
    } else {
        a = arrays_[r_.Below(uint32_t(arrays_.size()))];
    }
    std::string coll = r_.Chance(80) ? a : Expr(1);
    std::string in = r_.Chance(95) ? " In " : " ";
    Line("ForEach " + NewVar() + in + coll);
    Block(r_.Range(0, 3));
    Line("Next");
}

void Grammar::While() {
    // The guard counter bounds the loop whatever its condition does.
    std::string g = "fzg" + std::to_string(guards_++);
    Line(g + " = 0");
    std::string kw = r_.Chance(50) ? "While" : "While";
    // The right side alone allows up to six rounds, but a condition that stays true would go on
    // for ever, so the loop relies on the Break below.
    Line(kw + " (" + Expr(2) + ") || " + g + " < " + std::to_string(r_.Range(0, 6)) + " && " + g + " < 8");
    // The count goes up before the block, so a Continue inside the block cannot skip it.
    Line(g + " = " + g + " + 1");
    // If the condition is always true, the guard is 1 to 8 in the first eight rounds and 9 in the
    // next, which leaves before the block. The block therefore runs at most eight times.
    Line("If " + g + " > 8 Then Break");
    Block(r_.Range(0, 3));
    Line(r_.Chance(97) ? "EndWhile" : "EndFor");
}

void Grammar::If() {
    // The one-line form has no closing word, so it must return before the EndIf is written.
    if (r_.Chance(30)) {
        Line("If " + Expr(1) + " Then " + Var() + " = " + Expr(1));
        return;
    }
    Line("If " + Expr(1) + (r_.Chance(95) ? " Then" : ""));
    Block(r_.Range(0, 3));
    if (r_.Chance(30)) {
        Line("ElseIf " + Expr(1) + " Then");
        Block(r_.Range(0, 2));
    }
    if (r_.Chance(40)) {
        Line("Else");
        Block(r_.Range(0, 2));
    }
    Line(r_.Chance(97) ? "EndIf" : "EndWhile");
}

void Grammar::Switch() {
    Line(std::string(r_.Chance(50) ? "Switch " : "Select ") + Expr(2));
    int cases = r_.Range(0, 4);
    for (int i = 0; i < cases; ++i) {
        Line("Case " + (r_.Chance(70) ? std::to_string(r_.Range(-1, 4)) : Expr(2)));
        Block(r_.Range(0, 2));
        // A case without this line lets control run on towards the next one.
        if (r_.Chance(70)) Line("Break");
    }
    Line(r_.Chance(97) ? "EndSwitch" : "EndSelect");
}

void Grammar::Function() {
    // Function and Recursion each add one entry to funcs_, so its size gives every function a
    // number of its own.
    std::string f = "fzf" + std::to_string(funcs_.size());
    bool sub = r_.Chance(25);
    int params = r_.Range(0, 3);
    std::string p;
    for (int i = 0; i < params; ++i) p += std::string(i ? ", " : "") + "p" + std::to_string(i);
    Line(std::string(sub ? "#DefineSubroutine " : "#DefineFunction ") + f + "(" + p + ")");
    // The body gets a small budget of its own, and the old value comes back afterwards, so a
    // function does not use up the statements of the main script.
    int saved = budget_;
    budget_ = 6;
    ++depth_;
    Block(r_.Range(0, 4));
    --depth_;
    budget_ = saved;
    Line("Return " + (r_.Chance(70) ? Expr(2) : std::string()));
    Line(sub ? "#EndSubroutine" : "#EndFunction");
    // Entered only after the body is written. A body can thus call earlier functions but never
    // itself, which keeps accidental endless recursion out; Recursion makes the deliberate kind.
    funcs_.push_back(f);
    std::string args;
    // Mostly the declared number of arguments, otherwise 0 to 4, so calls with too few or too many
    // occur.
    int n = r_.Chance(80) ? params : r_.Range(0, 4);
    for (int i = 0; i < n; ++i) args += std::string(i ? ", " : "") + Expr(3);
    Line(Var() + " = " + f + "(" + args + ")");
}

// With the stop line, a call with 3 goes down to 0 and returns 3, one added at each level. Without
// it nothing in the function ends the calls, and the processor's own limit on depth has to.
void Grammar::Recursion() {
    std::string f = "fzr" + std::to_string(funcs_.size());
    funcs_.push_back(f);
    int depth = r_.Chance(70) ? r_.Range(1, 60) : r_.Range(60, 400);
    bool bounded = r_.Chance(75);
    Line("#DefineFunction " + f + "(k)");
    if (bounded) Line("   If k <= 0 Then Return 0");
    if (r_.Chance(30)) Line("   q = StrFill(\"r\", 100)");
    Line("   Return " + f + "(k - 1) + 1");
    Line("#EndFunction");
    Line(Var() + " = " + f + "(" + std::to_string(depth) + ")");
}

void Grammar::LongLine() {
    // Lines around and past the 2048-character limit.
    int target = r_.Range(2030, 2070);
    if (r_.Chance(20)) target = r_.Range(4000, 9000);
    std::string s = Var() + " = ";
    switch (r_.Below(4)) {
    // Exact length: with "a = " and a target of 2048 there are 2042 letters between two quotes,
    // 2048 characters in all. The line end that Line adds is not counted. The other cases may run
    // a few characters over.
    case 0: s += "\"" + std::string(size_t(std::max(0, target - int(s.size()) - 2)), 'w') + "\""; break;
    case 1:
        while (int(s.size()) < target) s += "1 + ";
        s += "1";
        break;
    case 2:
        while (int(s.size()) < target) s += "StrCat(\"ab\", ";
        break;
    default:
        // Replaces the assignment by a comment line, so the length is tested apart from any
        // expression.
        s = "; " + std::string(size_t(target), ';');
        break;
    }
    Line(s);
}

void Grammar::DeepNesting() {
    int n = r_.Chance(60) ? r_.Range(20, 120) : r_.Range(120, 1100);
    switch (r_.Below(4)) {
    case 0:
        Line(Var() + " = " + std::string(size_t(n), '(') + "1" + std::string(size_t(n), ')'));
        break;
    case 1:
        Line(Var() + " = " + std::string(size_t(n), '-') + "1");
        break;
    case 2: {
        // Blocks are capped at 130 and nested calls below at 300, while brackets and minus signs
        // may reach 1100. These lines go straight to Line, so neither depth_ nor budget_ counts
        // them.
        int k = std::min(n, 130);
        for (int i = 0; i < k; ++i) Line("If 1 Then");
        Line(Var() + " = 1");
        for (int i = 0; i < k; ++i) Line("EndIf");
        break;
    }
    default: {
        std::string s = Var() + " = ";
        int k = std::min(n, 300);
        for (int i = 0; i < k; ++i) s += "Abs(";
        s += "-1" + std::string(size_t(k), ')');
        Line(s);
        break;
    }
    }
}

// Puts a piece of script into a variable and then uses it as %v% in an expression, within a text,
// as a whole line or after Execute. With "EndIf" or "#EndFunction" in it, the substituted text can
// upset the block structure. The last case leaves out the closing percent sign.
void Grammar::Substitution() {
    std::string v = NewVar();
    const char* const texts[] = {"1 + 2", "StrLen(\"abc\")", "x", "%", "%%", "\"", "a[0]", "@TRUE", "",
                                 "1 +", "Next", "EndIf", "#EndFunction", ":lbl", ";"};
    Line(v + " = \"" + std::string(Pick(r_, texts)) + "\"");
    switch (r_.Below(5)) {
    case 0: Line(Var() + " = %" + v + "%"); break;
    case 1: Line(Var() + " = \"<%" + v + "%>\""); break;
    case 2: Line("%" + v + "%"); break;
    case 3: Line("Execute %" + v + "%"); break;
    default: Line(Var() + " = \"%" + v + "\""); break;
    }
}

void Grammar::ErrorLoops() {
    // Errors inside a loop's own test, under ErrorMode(@OFF).
    Line("ErrorMode(@OFF)");
    std::string a = NewVar(), v = NewVar();
    Line(a + " = ArrDimension(" + std::to_string(r_.Range(1, 5)) + ")");
    // At most element 0 gets a value; any others stay as ArrDimension left them when the loop
    // reaches them.
    if (r_.Chance(60)) Line(a + "[0] = 1");
    arrays_.push_back(a);
    Line("ForEach " + v + " In " + a);
    Line("Next");
}

void Grammar::Statement() {
    // Counted first and for every call, even one that writes nothing, such as a Recursion roll
    // inside a block. This is what makes the loop in Make end.
    --budget_;
    int roll = int(r_.Below(100));
    // Past depth 4 the rolls that could open a block or a function become a plain assignment, so
    // nesting stops however much budget is left.
    if (depth_ > 4 && roll >= 45 && roll < 75) roll = 0;
    if (roll < 22) {
        Line(Var() + " " + (r_.Chance(85) ? "=" : Pick(r_, kAssignOps)) + " " + Expr(0));
    } else if (roll < 30) {
        Line(Call(0));
    } else if (roll < 36) {
        Line(ArrayRef(1) + " = " + Expr(1));
    } else if (roll < 40) {
        std::string a = NewVar();
        std::string dims = std::to_string(r_.Range(0, 8));
        if (r_.Chance(30)) dims += ", " + std::to_string(r_.Range(0, 5));
        if (r_.Chance(5)) dims = Number();
        Line(a + " = ArrDimension(" + dims + ")");
        arrays_.push_back(a);
    } else if (roll < 45) {
        Substitution();
    } else if (roll < 52) {
        If();
    } else if (roll < 57) {
        For();
    } else if (roll < 61) {
        ForEach();
    } else if (roll < 64) {
        While();
    } else if (roll < 67) {
        Switch();
    } else if (roll < 70) {
        // A function definition inside a block is avoided; an assignment takes its place.
        if (depth_ == 0) Function();
        else Line(Var() + " = " + Expr(1));
    } else if (roll < 72) {
        if (depth_ == 0) Recursion();
    } else if (roll < 74) {
        Waits();
    } else if (roll < 77) {
        LongLine();
    } else if (roll < 79) {
        DeepNesting();
    } else if (roll < 82) {
        // Jumps go forward only: a Goto over a line, a Gosub to a label
        // after the script's end.
        std::string l = "fzl" + std::to_string(labels_.size() + jumps_++);
        // The label of a Goto follows two lines later, so the jump skips one assignment and cannot
        // loop. Inside a block the Gosub is used instead, whose label goes to labels_ for Make to
        // define.
        if (r_.Chance(50) && depth_ == 0) {
            Line("Goto " + l);
            Line(Var() + " = 1");
            Line(":" + l);
        } else {
            labels_.push_back(l);
            Line("Gosub " + l);
        }
    } else if (roll < 85) {
        // Settings and simple calls mixed with closing words that have no opening, and openings
        // without an end, to put the parser in states that a well-formed script does not reach.
        const char* const lines[] = {"ErrorMode(@OFF)", "ErrorMode(@CANCEL)", "ErrorMode(@NOTIFY)",
                                     "Drop(a, b)", "DropWild(\"v*\")", "x = IsDefined(a)", "x = VarType(b)",
                                     "x = LastError()", "Decimals(-1)", "Decimals(3)", "Exclusive(@ON)",
                                     "Return", "Next", "EndIf", "EndWhile", "Case 1", "Break", "Continue",
                                     "Else", "#EndFunction", "EndSwitch", "Then", ":", "::x", "x =", "= 1",
                                     "If", "For", "ForEach", "While", "Switch 1", "Gosub", "Goto", "Exit"};
        Line(Pick(r_, lines));
    } else if (roll < 88) {
        ErrorLoops();
    } else if (roll < 91) {
        std::string f = r_.Chance(25) ? LongPath() : std::string("\"") + Pick(r_, kFiles) + "\"";
        // The operations share the names h, bb, x and a, so separate statements build on each
        // other: one opens a file and a later one writes to it. The last entry puts 10 characters
        // at offset 95 of a 100-byte buffer, past its end.
        const char* const ops[] = {"FilePut(%s, %e)", "x = FileGet(%s)", "FileDelete(%s)", "DirMake(%s)",
                                   "DirRemove(%s)", "h = FileOpen(%s, \"WRITE\")", "FileWrite(h, %e)",
                                   "FileClose(h)", "h = FileOpen(%s, \"READ\")", "x = FileRead(h)",
                                   "FileCopy(%s, \"fz5.txt\", 0)", "x = FileItemize(\"*.*\")",
                                   "x = ArrayFileGet(%s)", "ArrayFilePut(%s, a)", "IniWritePvt(\"s\", \"k\", %e, %s)",
                                   "x = IniReadPvt(\"s\", \"k\", \"d\", %s)", "x = FileSize(%s)",
                                   "bb = BinaryAlloc(100)", "BinaryRead(bb, %s)", "BinaryWrite(bb, %s)",
                                   "BinaryFree(bb)", "x = BinaryPeekStr(bb, 0, 10)",
                                   "BinaryPokeStr(bb, 95, \"abcdefghij\")"};
        std::string op = Pick(r_, ops);
        // The file name goes in first. An expression can contain the variable s written as %s%,
        // and if it were inserted earlier, the search for the file mark would find it there and
        // tear it apart.
        size_t at;
        while ((at = op.find("%s")) != std::string::npos) op.replace(at, 2, f);
        while ((at = op.find("%e")) != std::string::npos) op.replace(at, 2, Expr(2));
        Line(op);
    } else if (roll < 93) {
        Line("Execute " + Var() + " = " + Expr(2));
    } else if (roll < 95) {
        // a line of random bytes
        std::string s;
        int n = r_.Range(1, 60);
        for (int i = 0; i < n; ++i) {
            int c = r_.Range(1, 255);
            // A line end here would split the line in two, so an opening bracket takes its place.
            if (c == '\r' || c == '\n') c = '(';
            s += char(c);
        }
        Line(s);
    } else if (roll < 97) {
        Line(Var() + " = " + Number() + " " + Pick(r_, kBinaryOps) + " " + Number());
    } else {
        Line(Var() + " = " + Expr(0) + (r_.Chance(50) ? "" : " ; comment"));
    }
}

void Grammar::Block(int count) {
    if (depth_ > 6) count = std::min(count, 1);
    ++depth_;
    // The budget is shared with the enclosing blocks, so a block may come out shorter than asked,
    // or empty.
    for (int i = 0; i < count && budget_ > 0; ++i) Statement();
    --depth_;
}

std::string Grammar::Make() {
    if (r_.Chance(60)) Line("ErrorMode(@OFF)");
    // Counts statements at all depths, nested ones included; only function bodies have their own.
    budget_ = r_.Range(4, 40);
    while (budget_ > 0) Statement();
    // As soon as there are Gosub labels, this line keeps the main script from running on into
    // their bodies.
    if (r_.Chance(20) || !labels_.empty()) Line("Exit");
    // The labels of the Gosubs, each with its own short body.
    for (const std::string& l : labels_) {
        Line(":" + l);
        // Only an expression is used here. A full Statement could add a label to labels_ while the
        // loop is walking through it.
        Line(Var() + " = " + Expr(2));
        Line("Return");
    }
    return out_;
}

// ---- corpus mutations ----

struct Token {
    std::string text;
    int kind;  // 0 blank, 1 word, 2 number, 3 text, 4 other, 5 line end
};

// Every byte lands in exactly one token, so Join gives back the same text. Each token has at least
// one byte, which guarantees progress.
std::vector<Token> Tokens(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t j = i + 1;
        int kind = 4;
        if (c == '\r' || c == '\n') {
            while (j < s.size() && (s[j] == '\r' || s[j] == '\n')) ++j;
            kind = 5;
        } else if (c == ' ' || c == '\t') {
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
            kind = 0;
        } else if (isdigit(c)) {
            while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            kind = 2;
        } else if (IsWordChar(c)) {
            while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
            kind = 1;
        } else if (c == '"' || c == '\'' || c == '`') {
            while (j < s.size() && s[j] != char(c) && s[j] != '\r' && s[j] != '\n') ++j;
            // A text includes its closing quote if there is one; otherwise it stops before the
            // line end, so one stray quote does not swallow the rest of the script.
            if (j < s.size() && s[j] == char(c)) ++j;
            kind = 3;
        }
        out.push_back({s.substr(i, j - i), kind});
        i = j;
    }
    return out;
}

std::string Join(const std::vector<Token>& t) {
    std::string s;
    for (const Token& x : t) s += x.text;
    return s;
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // The loop goes one step past the end to store a last line that has no line feed.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\n') {
            std::string l = s.substr(start, i - start);
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // Empty lines inside the text are kept, but the empty rest after a final line feed is
            // not a line: "a\n" gives one line, "a\n\nb" gives three.
            if (i < s.size() || !l.empty()) out.push_back(l);
            start = i + 1;
        }
    }
    return out;
}

// Every line gets the same ending, so a line mutation also turns bare line feeds into CR LF.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

// Applies one to six changes, each to the result of the one before: ops 0 to 3 work on bytes, 4 to
// 8 on tokens, 9 to 13 on lines. The result can contain forbidden names again, so the caller must
// pass it through Sanitise. The corpus must not be empty, because op 12 draws from it.
std::string Mutate(Rng& r, const std::string& base) {
    std::string s = base;
    int rounds = r.Range(1, 6);
    for (int k = 0; k < rounds; ++k) {
        int op = int(r.Below(14));
        // The other changes need a position in the text; inserting grammar lines is the one that
        // can start from nothing.
        if (s.empty()) op = 13;
        if (op < 4) {
            // byte mutations
            size_t at = r.Below(uint32_t(s.size()));
            switch (op) {
            case 0: s[at] = char(r.Range(1, 255)); break;
            case 1: s.insert(at, 1, char(r.Range(1, 255))); break;
            // The count may reach past the end; erase then removes only what is there.
            case 2: s.erase(at, r.Below(8) + 1); break;
            default: {
                size_t n = std::min<size_t>(r.Below(64) + 1, s.size() - at);
                s.insert(at, s.substr(at, n));
                break;
            }
            }
        } else if (op < 9) {
            // token mutations
            std::vector<Token> t = Tokens(s);
            if (t.empty()) continue;
            size_t at = r.Below(uint32_t(t.size()));
            // Only case 4 uses this reference, and it changes no sizes. After the inserts and
            // erases of the other cases it would no longer be valid.
            Token& x = t[at];
            switch (op) {
            case 4:
                if (x.kind == 2 || r.Chance(30)) x.text = Pick(r, kNumbers);
                else if (x.kind == 3) x.text = "\"" + std::string(Pick(r, kTexts)) + "\"";
                else if (x.kind == 1) x.text = t[r.Below(uint32_t(t.size()))].text;
                break;
            case 5: t.erase(t.begin() + long(at)); break;
            case 6: t.insert(t.begin() + long(at), t[r.Below(uint32_t(t.size()))]); break;
            case 7: std::swap(t[at], t[r.Below(uint32_t(t.size()))]); break;
            default: {
                const char* const ins[] = {"(", ")", "[", "]", ",", "%", "\"", "+", "*", "::", "@", "&",
                                           "Then", "Next", "EndIf", "#EndFunction", "\r\n", "1e309", ";", ":"};
                // The kind is 4 even for a word or a line end. This does no harm, since Join uses
                // only the text and the next round splits it afresh.
                t.insert(t.begin() + long(at), Token{Pick(r, ins), 4});
                break;
            }
            }
            s = Join(t);
        } else {
            // line mutations
            std::vector<std::string> lines = Lines(s);
            // A text of a single carriage return, for example, has no lines. One empty line gives
            // the picks below something to work on.
            if (lines.empty()) lines.push_back("");
            size_t at = r.Below(uint32_t(lines.size()));
            switch (op) {
            case 9: lines.erase(lines.begin() + long(at)); break;
            case 10: lines.insert(lines.begin() + long(at), lines[r.Below(uint32_t(lines.size()))]); break;
            case 11: std::swap(lines[at], lines[r.Below(uint32_t(lines.size()))]); break;
            case 12: {
                // a line of another corpus script
                const std::string& other = g_corpus[r.Below(uint32_t(g_corpus.size()))].second;
                std::vector<std::string> ol = Lines(other);
                if (!ol.empty()) lines.insert(lines.begin() + long(at), ol[r.Below(uint32_t(ol.size()))]);
                break;
            }
            default: {
                // a few lines of the grammar
                Rng g(r.Next());
                // This grammar has a generator of its own, so however many draws it makes, r moves
                // on by one step only.
                Grammar gr(g);
                std::vector<std::string> gl = Lines(gr.Make());
                // There is always a line to pick: Make runs at least four statements at depth 0,
                // and each of those writes something.
                size_t from = g.Below(uint32_t(gl.size()));
                size_t n = std::min<size_t>(gl.size() - from, g.Below(4) + 1);
                lines.insert(lines.begin() + long(at), gl.begin() + long(from), gl.begin() + long(from + n));
                break;
            }
            }
            s = JoinLines(lines);
        }
    }
    return s;
}

// The search goes on behind the inserted text, so a replacement that contains the search text is
// not replaced again. The search text must not be empty, because that would match at every
// position without end.
void Replace(std::string& s, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

void SetCorpus(std::vector<std::pair<std::string, std::string>> files) {
    // Sorting makes the order independent of how the caller collected the files, so the same seed
    // and index pick the same script.
    std::sort(files.begin(), files.end());
    g_corpus.clear();
    for (auto& f : files) {
        const std::string& t = f.second;
        // UTF-16 and encoded files stay out: the sanitiser cannot read them.
        if (t.size() >= 2 && (static_cast<unsigned char>(t[0]) >= 0xFE)) continue;
        if (!t.empty() && t[0] >= 1 && t[0] <= 3) continue;
        g_corpus.push_back({f.first, Sanitise(t)});
    }
}

size_t CorpusSize() { return g_corpus.size(); }

bool IsAllowedName(const std::string& lowerName) { return AllowedSet().count(lowerName) != 0; }

// Changes the processor's own keyword table in memory so that scripts can no longer name built-ins
// outside the allow-list. Returns the number closed by this call, or -1 when the table could not
// be made writable.
int CloseUnsafeBuiltins() {
    LoadBuiltins();
    auto* table = const_cast<KeywordRecord*>(kKeywordTable);
    DWORD old = 0;
    // The table is constant and may lie in read-only memory, where a write would fault.
    if (!VirtualProtect(table, sizeof(KeywordRecord) * KEYWORD_COUNT, PAGE_READWRITE, &old)) return -1;
    int closed = 0;
    for (int i = 0; i < KEYWORD_COUNT; ++i) {
        KeywordRecord& r = table[i];
        if (!IsCallableKind(r.kind)) continue;
        std::string name(r.name, strnlen(r.name, sizeof r.name));
        // Names that already carry the mark are passed over, so a second call closes nothing more
        // and returns 0.
        if (AllowedSet().count(name) || name.find('\x01') != std::string::npos) continue;
        // A byte that no word holds keeps the table's order and matches no
        // text: the full length puts the name's end past any prefix match.
        size_t n = name.size();
        if (n + 2 > sizeof r.name) continue;
        r.name[n] = '\x01';
        r.name[n + 1] = 0;
        r.nameLen = uint16_t(sizeof r.name - 1);
        ++closed;
    }
    // Puts the former protection back. The call needs a valid place for the previous value, so old
    // serves for both.
    VirtualProtect(table, sizeof(KeywordRecord) * KEYWORD_COUNT, old, &old);
    return closed;
}

// Walks the text once from left to right. The path checks come before the word check, because a
// drive letter would otherwise be taken as a word. Words are consumed whole, so a forbidden name
// inside a longer word is not cut.
std::string Sanitise(const std::string& in) {
    LoadBuiltins();
    std::string s = in;
    // The test runner's folder marks, and absolute paths, become the work folder.
    Replace(s, "{tmp}", ".");
    Replace(s, "{dir}", ".");
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (isalpha(c) && i + 2 < s.size() && s[i + 1] == ':' && (s[i + 2] == '\\' || s[i + 2] == '/') &&
            (i == 0 || !IsWordChar(static_cast<unsigned char>(s[i - 1])))) {
            // Only the letter and the colon are dropped: "C:\x" becomes ".\x", a path below the
            // current folder.
            out += ".";
            i += 2;
            continue;
        }
        if ((c == '\\' || c == '/') && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '/')) {
            // A network path such as "\\host\x" becomes ".host\x", a relative name. Any pair of
            // slashes is treated in this way, also in the middle of a path.
            out += ".";
            i += 2;
            continue;
        }
        if (IsWordChar(c)) {
            size_t j = i;
            while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
            std::string word = s.substr(i, j - i);
            std::string low = Lower(word);
            bool wait = std::find_if(std::begin(kWaits), std::end(kWaits),
                                     [&](const char* w) { return low == w; }) != std::end(kWaits);
            // The table must know the word and the allow-list must not. Variables and other
            // unknown words pass through.
            bool unsafe = g_callable.count(low) && !AllowedSet().count(low);
            // The word goes out in its original case; the lowered copy serves only for the
            // lookups. A cut name leaves an ordinary word behind, so the rest of the line stays in
            // place.
            out += (wait || unsafe || low.find("unix") != std::string::npos) ? "fzcut" : word;
            i = j;
            continue;
        }
        out += char(c);
        ++i;
    }
    return out;
}

// The result depends only on the seed, the index and the loaded corpus, so a failing script can be
// made again from its two numbers. The index is raised by one so that index 0 also contributes to
// the mix.
Script Generate(uint64_t seed, uint64_t index) {
    LoadBuiltins();
    Rng r(seed * 0x100000001B3ull ^ (index + 1) * 0xC2B2AE3D27D4EB4Full);
    r.Next();
    Script s;
    if (!g_corpus.empty() && r.Chance(45)) {
        const auto& base = g_corpus[r.Below(uint32_t(g_corpus.size()))];
        s.origin = ORIGIN_CORPUS;
        s.from = base.first;
        // The corpus texts were sanitised on loading, but mutations can join pieces into a
        // forbidden name or path, so the result is sanitised again.
        s.text = Sanitise(Mutate(r, base.second));
    } else {
        Grammar g(r);
        // Grammar scripts skip Sanitise: their calls come from the allowed built-ins, and it would
        // cut the short waits that they are meant to contain.
        s.text = g.Make();
    }
    return s;
}

}  // namespace fuzz
