// menu_files.cpp: menu files of the host program. LoadStandardMenu builds
// Windows menus (popups, separators, columns, hot keys, help variables) from
// an indented menu file, ParseStandardMenu fetches the code of the command
// the user chose, MenuSelectProcessing gives the help line of the item the
// user highlights, and HotKeyCheck turns key strokes into menu commands.
#include "dialogs/key_names.h"
#include "engine/encoded_script.h"
#include "engine/error_event.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/parse_data.h"
#include "engine/pump.h"
#include "engine/script_text.h"
#include "engine/variables.h"
#include "files/path_search.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

#pragma pack(push, 2)
// Turns an indented text file into a Windows menu and later finds in the same file the code behind
// a chosen command. LoadStandardMenu and ParseStandardMenu both read through ReadMenuFile and walk
// the lines with Classify and RuleBroken, numbering commands from firstId in file order, so the
// ids agree only while both walks count alike. The caller's MenuSetRecord links them: loading
// stores the resolved name and file time, and both must still hold when code is fetched. Hot keys
// go into the caller's HotKeyTable for HotKeyCheck, help texts into variables that
// MenuSelectProcessing reads.
struct MenuSetRecord {
    uint16_t fileDate, fileTime;
    char     fileName[280];
    int16_t  lastId;
    int16_t  setNumber;
};
#pragma pack(pop)
// Callers pass this record by pointer, so its offsets are part of the interface: 2 + 2 + 280 + 2 +
// 2 = 288 bytes.
static_assert(sizeof(MenuSetRecord) == 288, "menu set record layout");

// Caller-owned list, filled by LoadStandardMenu and searched by HotKeyCheck. The count carries
// over from one menu set to the next; entries at or beyond it have no meaning.
struct HotKeyTable {
    uint8_t  unused[16];
    int32_t  count;
    struct {
        uint16_t key, id;
    } entry[100];
};

namespace {

// Must equal the length of HotKeyTable::entry, as it bounds both adding and searching.
constexpr int kHotKeysMax = 100;

// The frame of one exported call: the context and its variable table locked.
struct HostCall {
    HGLOBAL        handle;
    ScriptContext* ctx = nullptr;
    VarEntry*      saved = nullptr;
    // Either both locks are held or neither: if the variable table cannot be locked, the context
    // is unlocked again and ctx stays null. Callers test ctx, and the destructor does nothing when
    // it is null.
    explicit HostCall(HGLOBAL h) : handle(h) {
        ctx = h ? static_cast<ScriptContext*>(GlobalLock(h)) : nullptr;
        if (!ctx) return;
        VarEntry* table = ctx->vars.tableHandle ? static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle)) : nullptr;
        if (!table) {
            GlobalUnlock(h);
            ctx = nullptr;
            return;
        }
        // The previous pointer is kept so that a call made inside another one puts back the table
        // it found.
        saved = ctx->host.varTable;
        ctx->host.varTable = table;
        ctx->heap.base = ctx->heap.commitBase;
    }
    // The table handle is read through ctx, so the context itself has to be unlocked last.
    ~HostCall() {
        if (!ctx) return;
        GlobalUnlock(ctx->vars.tableHandle);
        ctx->host.varTable = saved;
        GlobalUnlock(handle);
    }
};

// With text given, the message becomes the caption and text the body, and title is not used.
// Without it the message is the body under title.
void Say(ScriptContext* ctx, HWND owner, const char* title, int id, const char* text = nullptr) {
    const char* message = MessageText(ctx, id, 1);
    if (text)
        MessageBoxOrLog(ctx, owner, text, message, MB_SETFOREGROUND);
    else
        MessageBoxOrLog(ctx, owner, message, title ? title : "", MB_SETFOREGROUND);
}

// The menu file, read whole and brought into plain ANSI text with LF line
// ends and its includes expanded; null after the message of the failure.
HGLOBAL ReadMenuFile(ScriptContext* ctx, HWND owner, const char* title, const char* path, bool scan,
                     uint16_t* date, uint16_t* time, bool quietOpen) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // scan selects the message numbers for fetching code (522 to 525) instead of those for
        // loading (504 to 507). quietOpen silences only a failed open; later failures are still
        // reported.
        if (!quietOpen) Say(ctx, owner, title, scan ? 522 : 504);
        return nullptr;
    }
    FILETIME written, local;
    GetFileTime(file, nullptr, nullptr, &written);
    // The write time is reduced to two 16-bit DOS words with a two-second step, the form
    // MenuSetRecord holds and ParseStandardMenu compares.
    FileTimeToLocalFileTime(&written, &local);
    WORD d = 0, t = 0;
    FileTimeToDosDateTime(&local, &d, &t);
    *date = d;
    *time = t;
    DWORD size = GetFileSize(file, nullptr);
    // Room for a UTF-16 file converted in place and the terminator.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size_t(size) * 2 + 4);
    if (!block) {
        CloseHandle(file);
        Say(ctx, owner, title, scan ? 523 : 505);
        return nullptr;
    }
    char* text = static_cast<char*>(GlobalLock(block));
    if (!text) {
        CloseHandle(file);
        GlobalFree(block);
        Say(ctx, owner, title, scan ? 524 : 506);
        return nullptr;
    }
    DWORD done = 0;
    // Reads pieces of at most 32767 bytes. An error or an early end leaves done below size, and
    // the file is then refused instead of giving a shortened menu.
    while (done < size) {
        DWORD piece = size - done > 32767 ? 32767 : size - done, got = 0;
        if (!ReadFile(file, text + done, piece, &got, nullptr) || !got) break;
        done += got;
    }
    CloseHandle(file);
    if (done < size) {
        GlobalUnlock(block);
        GlobalFree(block);
        Say(ctx, owner, title, scan ? 525 : 507);
        return nullptr;
    }
    bool ok = true;
    // A first byte of 1 to 3 marks an encoded file. It is decoded before the byte-order-mark test
    // below, so the decoded text may itself be UTF-16.
    if (size && text[0] >= 1 && text[0] <= 3) {
        // A refused file is reported as the menu file, not as the script
        // that ran last and its line.
        char script[sizeof ctx->udf.scriptFile];
        memcpy(script, ctx->udf.scriptFile, sizeof script);
        int32_t lineStart = ctx->run.lineStart;
        lstrcpynA(ctx->udf.scriptFile, path, sizeof ctx->udf.scriptFile);
        ctx->run.lineStart = -1;
        ok = DecodeScriptBuffer(ctx, text, size) != 0;
        memcpy(ctx->udf.scriptFile, script, sizeof script);
        ctx->run.lineStart = lineStart;
    }
    // FF FE is the UTF-16 little-endian mark. The capacity passed is the whole allocation: a file
    // of 1000 bytes has 2004.
    if (ok && size >= 2 && (uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE)) {
        if (!ConvertUnicodeScript(ctx, text, size * 2 + 4)) {
            Say(ctx, owner, title, 215);
            ok = false;
        }
    }
    if (ok) NormalizeLineEnds(text);
    // ExpandIncludes takes the handle, not a pointer, so the lock is released first and text must
    // not be used from here on.
    GlobalUnlock(block);
    if (!ok) {
        GlobalFree(block);
        return nullptr;
    }
    char folder[MAX_PATH] = "";
    const char* slash = strrchr(path, '\\');
    // The folder keeps its trailing backslash: C:\App\main.mnu gives C:\App\. A path without a
    // backslash leaves it empty.
    if (slash && size_t(slash - path) + 1 < sizeof folder) {
        memcpy(folder, path, size_t(slash - path) + 1);
        folder[slash - path + 1] = 0;
    }
    char errorName[260] = "";
    // A positive result is success. Zero is reported as 217 together with the name in errorName,
    // -1 as 216, and other negative values as 218.
    int r = ExpandIncludes(ctx, block, path, folder, errorName, 0);
    if (r <= 0) {
        if (r == 0)
            Say(ctx, owner, title, 217, errorName);
        else
            Say(ctx, owner, title, r == -1 ? 216 : 218);
        GlobalFree(block);
        return nullptr;
    }
    // The block is handed over unlocked, and the caller has to free it.
    return block;
}

// One line of the file: its kind and, for a title, its level.
enum LineKind { LINE_COMMENT, LINE_CODE, LINE_TITLE };

// Indentation decides the kind. Zero to three leading spaces make a title of level 1 to 4, so two
// spaces give level 3; four spaces, or a tab after fewer, make code. Blank lines and lines whose
// first visible character is ' or ; are comments at any depth. level is written only for titles.
LineKind Classify(const std::string& line, int* level) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '\'' || line[i] == ';') return LINE_COMMENT;
    int spaces = 0;
    for (size_t k = 0; k < line.size() && k < 4; ++k) {
        if (line[k] == '\t') return LINE_CODE;
        if (line[k] != ' ') break;
        ++spaces;
    }
    if (spaces >= 4) return LINE_CODE;
    *level = spaces + 1;
    return LINE_TITLE;
}

std::vector<std::string> SplitLines(const char* text) {
    std::vector<std::string> lines;
    const char* p = text;
    // Character 26 (Ctrl+Z) ends the text just as the null does. A last line without a line feed
    // still counts, while a final line feed adds no empty line.
    while (*p && *p != 26) {
        const char* e = p;
        while (*e && *e != '\n' && *e != 26) ++e;
        std::string line(p, size_t(e - p));
        if (line.size() > 2052) line.resize(2052);
        lines.push_back(line);
        if (*e != '\n') break;
        p = e + 1;
    }
    return lines;
}

// The structure rules: the message for a line that may not follow, or 0.
// state: 0 before the first title; 1 to 4 after a title of that level;
// 11 to 14 in the code of a command of level 1 to 4.
int RuleBroken(int state, LineKind kind, int level) {
    // Code before the first title is accepted although it belongs to no command; ParseStandardMenu
    // returns it in mode 1.
    if (state == 0) return kind == LINE_CODE || (kind == LINE_TITLE && level == 1) ? 0 : 512;
    if (state >= 1 && state <= 4) {
        if (kind == LINE_CODE) return 0;
        // A title directly after a title can only be its child, exactly one level deeper. After
        // level 2, level 3 passes, while level 2 or 4 gives codes[1], which is 519.
        if (state < 4 && level == state + 1) return 0;
        static const int codes[4] = {514, 519, 521, 580};
        return codes[state - 1];
    }
    // Code makes the title above it a command, which cannot have children, so the next title stays
    // on that level or goes back up. In state 12 levels 1 and 2 pass, and level 3 gives 520.
    if (kind == LINE_CODE || level <= state - 10) return 0;
    static const int codes[4] = {515, 520, 579, 581};
    return codes[state - 11];
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

struct Title {
    bool        separator = false, column = false;
    std::string text;     // shown text without the hot key
    std::string keyPart;  // after "\"
    std::string help;
    bool        helpFromCode = false;
};

Title ParseTitle(const std::string& line) {
    Title t;
    size_t i = line.find_first_not_of(' ');
    std::string rest = i == std::string::npos ? std::string() : line.substr(i);
    if (!rest.empty() && rest[0] == '_') {
        t.separator = true;
        rest.erase(0, 1);
    }
    if (!rest.empty() && rest[0] == '|') {
        t.column = true;
        rest.erase(0, 1);
    }
    size_t semi = rest.find(';');
    std::string item = rest;
    if (semi != std::string::npos) {
        std::string comment = rest.substr(semi + 1);
        // A lone ^ right after the semicolon means that the help comes from the command's first
        // code line. With a blank before it, ^ is ordinary help text.
        if (!comment.empty() && comment[0] == '^' && Trim(comment.substr(1)).empty())
            t.helpFromCode = true;
        else
            t.help = Trim(comment);
        item = rest.substr(0, semi < 40 ? semi : rest.size());
        if (semi >= 40) item = rest.substr(0, semi);
    }
    // The limit of 38 bytes covers the text and the hot key together, since the key is split off
    // afterwards.
    if (item.size() > 38) item.resize(38);
    size_t end = item.find_last_not_of(' ');
    item = end == std::string::npos ? std::string() : item.substr(0, end + 1);
    size_t slash = item.find('\\');
    if (slash != std::string::npos) {
        t.keyPart = item.substr(slash + 1);
        item.resize(slash);
        size_t e2 = item.find_last_not_of(' ');
        item = e2 == std::string::npos ? std::string() : item.substr(0, e2 + 1);
    }
    t.text = item;
    return t;
}

// The key code of a hot-key text and the text the menu shows for it.
uint16_t HotKeyCode(const std::string& keys, std::string* shown) {
    // The result must equal the word HotKeyCheck computes from the key stroke, because matching is
    // plain equality. ^s gives 0x4000 | 0x53 = 0x4053; !{F4} gives 0x3000 | 0x1073 = 0x3073 and is
    // shown as Alt+{F4}.
    uint16_t code = 0;
    bool ctrl = false;
    size_t i = 0;
    for (; i < keys.size(); ++i) {
        char c = keys[i];
        if (c == ' ' || c == '\t') continue;
        if (c == '!') {
            // Alt sets 0x1000 along with its own bit 0x2000, so Alt combinations match key-down
            // messages and not characters.
            code |= 0x3000;
            *shown += "Alt+";
        } else if (c == '+') {
            code |= 0x8000;
            *shown += "Shift+";
        } else if (c == '^') {
            code |= 0x4000;
            ctrl = true;
            *shown += "Ctrl+";
        } else {
            break;
        }
    }
    if (i >= keys.size()) return code;
    std::string key = keys.substr(i);
    *shown += key;
    std::string single;
    if (key[0] == '{') {
        std::string name;
        for (size_t k = 1; k < key.size() && key[k] != '}'; ++k)
            if (key[k] != ' ') name += char(toupper((unsigned char)key[k]));
        // A one-character name such as {+} means the character itself, which lets !, + and ^ serve
        // as keys. Other names come from the table; an unknown one leaves only the modifier bits.
        if (name.size() != 1) {
            int row = KeyNameFind(name.c_str());
            if (row >= 0) code |= KeyNameTable[row].word;
            return code;
        }
        single = name;
    } else {
        single = key.substr(0, 1);
    }
    unsigned char c = (unsigned char)toupper((unsigned char)single[0]);
    code |= c;
    // Ctrl with a letter arrives as a control character, which HotKeyCheck turns back into the
    // letter, so the word stays a character code. Other keys with Ctrl are matched on key-down: ^1
    // gives 0x4000 | 0x31 | 0x1000 = 0x5031.
    if (ctrl && !(c >= '@' && c <= 'Z')) code |= 0x1000;
    return code;
}

// The name is %, kind, set letter and number: command 101 of set 0 is %MA101, and HelpVariable
// must spell it the same way. Empty help creates no variable but does overwrite an existing one,
// whose old text would otherwise be shown.
void SetHelp(ScriptContext* ctx, char kind, char set, uintptr_t number, const std::string& help, bool have) {
    char name[40];
    snprintf(name, sizeof name, "%%%c%c%lu", kind, set, (unsigned long)number);
    if (have || FindVarIndex(ctx, name) != 0xFFFF) SetVarByName(ctx, name, help.c_str(), 0, VT_Q_TEXT);
}

// The menu file's full name: a relative name in the host program's folder
// first, then by the file search.
void ResolveMenuName(ScriptContext* ctx, MenuSetRecord* rec) {
    // name points into rec->fileName, so each attempt builds its result in a local buffer and
    // copies it back only on success. ParseStandardMenu later opens the stored name without
    // resolving it again.
    char found[MAX_PATH];
    const char* name = rec->fileName;
    bool relative = !(name[0] && name[1] == ':') && name[0] != '\\';
    if (relative) {
        char module[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
        char* slash = n ? strrchr(module, '\\') : nullptr;
        // The sum is the folder with its backslash plus the name; staying below MAX_PATH leaves
        // room for the null that strcpy adds.
        if (slash && size_t(slash - module) + 1 + strlen(name) < MAX_PATH) {
            strcpy(slash + 1, name);
            if (GetFileAttributesA(module) != INVALID_FILE_ATTRIBUTES) {
                lstrcpynA(rec->fileName, module, sizeof rec->fileName);
                return;
            }
        }
    }
    if (FileSearchPathA(ctx, found, name, MAX_PATH, 0) > 0) {
        lstrcpynA(rec->fileName, found, sizeof rec->fileName);
        return;
    }
    char full[MAX_PATH];
    if (GetFullPathNameA(name, MAX_PATH, full, nullptr)) lstrcpynA(rec->fileName, full, sizeof rec->fileName);
}

}  // namespace

extern "C" HMENU __cdecl LoadStandardMenu(HGLOBAL context, HWND owner, int32_t firstId, int32_t lastId,
                                          MenuSetRecord* rec, const char* title, HotKeyTable* keys, HMENU menu) {
    HostCall call(context);
    ScriptContext* ctx = call.ctx;
    if (!ctx || !rec) return nullptr;
    // Set 0 starts a new hot-key list and other sets append to it, so set 0 has to be loaded
    // first.
    if (rec->setNumber == 0 && keys) keys->count = 0;
    rec->lastId = 0;
    ResolveMenuName(ctx, rec);
    HGLOBAL block = ReadMenuFile(ctx, owner, title, rec->fileName, false, &rec->fileDate, &rec->fileTime, false);
    if (!block) return nullptr;
    // menu doubles as a switch: 0 creates a popup, 1 creates a menu bar, and a larger value is an
    // existing menu to append to.
    bool bar = uintptr_t(menu) == 1;
    bool existing = uintptr_t(menu) > 1;
    HMENU top = existing ? menu : bar ? CreateMenu() : CreatePopupMenu();
    if (!top) {
        GlobalFree(block);
        Say(ctx, owner, title, 513);
        return nullptr;
    }
    DropWild(ctx, "%*");
    char set = char('A' + rec->setNumber);
    std::vector<std::string> lines = SplitLines(static_cast<char*>(GlobalLock(block)));
    GlobalUnlock(block);
    GlobalFree(block);

    HMENU parents[5] = {top, nullptr, nullptr, nullptr, nullptr};  // parents[k]: where level k+1 items go
    int state = 0, nextId = firstId, lastAssigned = 0;
    Title pending;
    int pendingLevel = 0;
    size_t pendingLine = 0;
    bool failed = false;
    for (size_t n = 0; n < lines.size() && !failed; ++n) {
        int level = 0;
        LineKind kind = Classify(lines[n], &level);
        if (kind == LINE_COMMENT) continue;
        int broken = RuleBroken(state, kind, level);
        // A structure error ends the loop but does not set failed: the menu built so far is
        // returned, and lastId covers just its commands.
        if (broken) {
            Say(ctx, owner, title, broken);
            Say(ctx, owner, title, 502, lines[n].c_str());
            break;
        }
        // Whether a title is a popup or a command shows only on the next line that is no comment,
        // so it waits in pending until then.
        if (kind == LINE_TITLE) {
            if (state >= 1 && state <= 4) {
                // The pending title has sub-items: it is a popup.
                HMENU sub = CreatePopupMenu();
                if (!sub) {
                    // RuleBroken lets a child follow only levels 1 to 3, so pendingLevel - 1 stays
                    // inside codes and parents[pendingLevel] inside its five slots.
                    static const int codes[3] = {516, 517, 518};
                    Say(ctx, owner, title, codes[pendingLevel - 1]);
                    break;
                }
                HMENU parent = parents[pendingLevel - 1];
                if (pending.separator) AppendMenuA(parent, MF_SEPARATOR, 0, nullptr);
                UINT flags = MF_POPUP | MF_STRING;
                // In a popup created here the column mark works on level 1 only; in a bar or an
                // existing menu it works on every level.
                if (pending.column && (pendingLevel == 1 || bar || existing)) flags |= MF_MENUBARBREAK;
                if (!AppendMenuA(parent, flags, UINT_PTR(sub), pending.text.c_str())) Say(ctx, owner, title, 516);
                SetHelp(ctx, 'P', set, uintptr_t(sub), pending.help, !pending.help.empty());
                // Titles one level deeper now go into this popup, which replaces one left from an
                // earlier branch.
                parents[pendingLevel] = sub;
            }
            pending = ParseTitle(lines[n]);
            pendingLevel = level;
            pendingLine = n;
            state = level;
            continue;
        }
        // A code line.
        if (state >= 1 && state <= 4) {
            // The pending title is a command.
            if (nextId > lastId) {
                Say(ctx, owner, title, 599);
                failed = true;
                break;
            }
            HMENU parent = parents[pendingLevel - 1];
            if (pending.separator && !AppendMenuA(parent, MF_SEPARATOR, 0, nullptr)) Say(ctx, owner, title, 515);
            std::string shown = pending.text;
            if (!pending.keyPart.empty()) {
                std::string keyText;
                uint16_t code = HotKeyCode(pending.keyPart, &keyText);
                // A tab sets the key text in its own column of a drop-down menu. Level 1 of a bar
                // or an existing menu has no such column, so there the key text follows directly.
                if (!(pendingLevel == 1 && (bar || existing))) shown += '\t';
                shown += keyText;
                if (keys && keys->count < kHotKeysMax) {
                    keys->entry[keys->count].key = code;
                    keys->entry[keys->count].id = uint16_t(nextId);
                    ++keys->count;
                }
            }
            // A text starting with @ keeps the command out of the menu, but its hot key is already
            // recorded above and it still takes an id, so the key can reach it.
            if (pending.text.empty() || pending.text[0] != '@') {
                UINT flags = MF_STRING;
                if (pending.column && (pendingLevel == 1 || bar || existing)) flags |= MF_MENUBARBREAK;
                if (!AppendMenuA(parent, flags, UINT_PTR(nextId), shown.c_str())) Say(ctx, owner, title, 516);
            }
            std::string help = pending.helpFromCode ? Trim(lines[n]) : pending.help;
            SetHelp(ctx, 'M', set, uintptr_t(nextId), help, !help.empty());
            // The id is used up even for a hidden command or a failed AppendMenuA, because
            // ParseStandardMenu counts commands from the file alone.
            lastAssigned = nextId++;
            (void)pendingLine;
            // States 11 to 14 let the command's further code lines pass without adding it again.
            state = 10 + pendingLevel;
        }
    }
    rec->lastId = int16_t(lastAssigned);
    if (failed) {
        // More commands than the host has ids for: no menu. A menu of the
        // host's own keeps what was appended; one made here is freed.
        if (!existing) DestroyMenu(top);
        return nullptr;
    }
    return top;
}

// Mode 0 returns the code of command id, mode 1 the code before the first title. Null means a
// failure or nothing found, and -1 a file whose time differs from the record. Any other handle is
// left for the caller to free.
extern "C" HGLOBAL __cdecl ParseStandardMenu(HGLOBAL context, HWND owner, int32_t id, int32_t mode, int32_t firstId,
                                             int32_t, MenuSetRecord* rec, const char* title) {
    HostCall call(context);
    ScriptContext* ctx = call.ctx;
    if (!ctx || !rec) return nullptr;
    uint16_t date = 0, time = 0;
    HGLOBAL block = ReadMenuFile(ctx, owner, title, rec->fileName, true, &date, &time, mode != 0);
    if (!block) return nullptr;
    // An id is only a position in the file, so after an edit the same number could lead to another
    // command's code.
    if (date != rec->fileDate || time != rec->fileTime) {
        GlobalFree(block);
        Say(ctx, owner, title, 528);
        return reinterpret_cast<HGLOBAL>(intptr_t(-1));
    }
    std::vector<std::string> lines = SplitLines(static_cast<char*>(GlobalLock(block)));
    GlobalUnlock(block);
    int state = 0, counter = firstId;
    long from = -1, to = long(lines.size());
    for (size_t n = 0; n < lines.size(); ++n) {
        int level = 0;
        LineKind kind = Classify(lines[n], &level);
        if (kind == LINE_COMMENT) continue;
        int broken = RuleBroken(state, kind, level);
        if (broken) {
            GlobalFree(block);
            Say(ctx, owner, title, 527, lines[n].c_str());
            return nullptr;
        }
        if (kind == LINE_TITLE) {
            // The title after the wanted code ends it, and the rest of the file is no longer
            // checked against the structure rules.
            if (from >= 0 && mode == 0) {
                to = long(n);
                break;
            }
            if (mode == 1) {
                to = long(n);
                break;
            }
            state = level;
            continue;
        }
        if (mode == 1) {
            if (from < 0) from = long(n);
            continue;
        }
        // Only the first code line after a title counts a command: with firstId 100, id 102 is the
        // third. Adding 10 to state keeps its other lines from counting again.
        if (state >= 1 && state <= 4) {
            if (counter == id) from = long(n);
            ++counter;
            state += 10;
        }
    }
    if (from < 0) {
        GlobalFree(block);
        if (mode == 0) Say(ctx, owner, title, 527, "");
        return nullptr;
    }
    std::string code;
    // The whole range is copied, including comment lines inside it, and each line gets back the
    // line feed that SplitLines removed.
    for (long n = from; n < to; ++n) code += lines[size_t(n)] + "\n";
    HGLOBAL out = GlobalReAlloc(block, code.size() + 1, GMEM_MOVEABLE);
    if (!out) out = block;
    char* p = static_cast<char*>(GlobalLock(out));
    if (p) {
        memcpy(p, code.c_str(), code.size() + 1);
        GlobalUnlock(out);
    }
    ParseData(ctx, "");
    return out;
}

namespace {

// The menu item as a help line shows it: its text up to the TAB of the hot
// key, without "&", in quotes, and then " menu item" or " popup menu".
std::string QuotedItem(ScriptContext* ctx, const char* raw, int kindMessage) {
    std::string text;
    // Stepping with CharNextA keeps the second byte of a double-byte character from being taken
    // for & or a tab. The item "&Open", a tab and "Ctrl+o" becomes "Open" in quotes.
    for (const char* p = raw; *p && *p != '\t';) {
        const char* next = CharNextA(p);
        if (!(*p == '&' && next == p + 1)) text.append(p, size_t(next - p));
        p = next;
    }
    size_t end = text.find_last_not_of(" \t");
    text.resize(end == std::string::npos ? 0 : end + 1);
    char kind[256];
    LoadMyString(ctx, ctx->host.libraryModule, kindMessage, kind, sizeof kind);
    std::string shown = "\"" + text + "\"";
    if (kind[0] != ' ') shown += ' ';
    return shown + kind;
}

// The item of `in` (or of its submenus, depth first) that opens `wanted`.
bool FindPopupItem(HMENU in, HMENU wanted, HMENU* holder, int* position, int depth = 0) {
    // The limit bounds the recursion. holder and position are written only when the popup is
    // found.
    if (!in || depth > 16) return false;
    int n = GetMenuItemCount(in);
    for (int i = 0; i < n; ++i) {
        HMENU sub = GetSubMenu(in, i);
        if (!sub) continue;
        if (sub == wanted) {
            *holder = in;
            *position = i;
            return true;
        }
        if (FindPopupItem(sub, wanted, holder, position, depth + 1)) return true;
    }
    return false;
}

std::string PopupText(ScriptContext* ctx, HMENU root, HMENU popup) {
    HMENU holder = nullptr;
    int position = 0;
    // A popup's title belongs to the item that opens it, so the parent menu and position are
    // needed to read it.
    if (!popup || !FindPopupItem(root, popup, &holder, &position)) return std::string();
    char raw[512] = "";
    GetMenuStringA(holder, UINT(position), raw, sizeof raw, MF_BYPOSITION);
    return QuotedItem(ctx, raw, MSG_POPUP_MENU);
}

std::string CommandText(ScriptContext* ctx, HMENU root, UINT id) {
    char raw[512] = "";
    // MF_BYCOMMAND also searches submenus, so root can be the top menu.
    if (!root || GetMenuStringA(root, id, raw, sizeof raw, MF_BYCOMMAND) <= 0) return std::string();
    return QuotedItem(ctx, raw, MSG_MENU_ITEM);
}

// A help variable's value; false when there is no such variable.
bool HelpVariable(ScriptContext* ctx, char kind, char set, unsigned long number, std::string* value) {
    char name[40];
    snprintf(name, sizeof name, "%%%c%c%lu", kind, set, number);
    std::vector<char> text(TEXTBUF + 1);
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    if (!VarValueText(ctx, name, text.data(), int(text.size()))) return false;
    *value = text.data();
    return true;
}

// The help line into the host's buffer, cut to its size without splitting
// a double-byte character.
void PutHelp(const std::string& text, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return;
    // One byte is kept for the null. With size 5, room is 4: after three single-byte characters a
    // double-byte one would need five, so n stays 3.
    size_t room = size_t(size) - 1, n = 0;
    while (n < text.size()) {
        size_t step = IsDBCSLeadByte(BYTE(text[n])) && n + 1 < text.size() ? 2 : 1;
        if (n + step > room) break;
        n += step;
    }
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

}  // namespace

// The help line of the item the user highlights (WM_MENUSELECT): 0 the
// menu closed, 1 a help text or system command text, 2 a system-menu item's
// text, 3 a popup's text, 4 the text of a command outside the host's range,
// 5 nothing to show; -1 when the context cannot be locked.
extern "C" int32_t __cdecl MenuSelectProcessing(HGLOBAL context, HWND window, uint32_t packed, HMENU menu,
                                                int32_t firstId, int32_t lastId, char* buffer, int32_t size,
                                                MenuSetRecord* rec, int32_t useGivenMenu) {
    HostCall call(context);
    ScriptContext* ctx = call.ctx;
    if (!ctx) return -1;
    UINT item = LOWORD(packed), flags = HIWORD(packed);
    char set = char('A' + (rec ? rec->setNumber : 0));
    std::string text;
    int32_t answer;
    // This test has to come first, because 0xFFFF also contains the MF_SYSMENU and MF_POPUP bits.
    // text stays empty, so PutHelp empties the host's buffer.
    if (flags == 0xFFFF && item == 0) {
        answer = 0;
    } else if (flags & MF_SYSMENU) {
        HMENU root = useGivenMenu ? menu : GetSystemMenu(window, FALSE);
        answer = 2;
        if (flags & MF_POPUP) {
            text = PopupText(ctx, root, GetSubMenu(root, int(item)));
        } else if (item == 0) {
            answer = 5;
        } else {
            char message[512];
            // System command ids go in steps of 16, so the shift numbers them: SC_CLOSE, 0xF060,
            // gives 0xF06 & 31 = 6 and message 706. Without such a message the item's own text is
            // used and the answer stays 2.
            if (LoadMyString(ctx, ctx->host.libraryModule, 700 + int((item >> 4) & 31), message, sizeof message) > 0) {
                text = message;
                answer = 1;
            } else {
                text = CommandText(ctx, root, item);
            }
        }
    } else if (flags & MF_POPUP) {
        // The help variable is named after the submenu's handle: the popup
        // the item word points at in the given menu, or the given menu
        // itself when the host passes the popup's own handle.
        HMENU root = useGivenMenu ? menu : GetMenu(window);
        HMENU popup = menu ? GetSubMenu(menu, int(item)) : nullptr;
        if (!popup && menu && LOWORD(uintptr_t(menu)) == item) popup = menu;
        if (popup && HelpVariable(ctx, 'P', set, (unsigned long)uintptr_t(popup), &text)) {
            answer = 1;
        } else {
            // A popup passed by its own handle is read from the menu that
            // holds it: the given menu's tree, else the window's menu.
            text = PopupText(ctx, root, popup);
            if (text.empty() && root != menu) text = PopupText(ctx, menu, popup);
            if (text.empty() && useGivenMenu) text = PopupText(ctx, GetMenu(window), popup);
            answer = 3;
        }
    } else if (int32_t(item) < firstId || int32_t(item) > lastId) {
        if (item == 0) {
            answer = 5;
        } else {
            text = CommandText(ctx, useGivenMenu ? menu : GetMenu(window), item);
            answer = 4;
        }
    } else {
        // Without a help variable the item's own text serves as help, and the answer is still 1.
        if (!HelpVariable(ctx, 'M', set, item, &text)) text = CommandText(ctx, useGivenMenu ? menu : GetMenu(window), item);
        answer = 1;
    }
    PutHelp(text, buffer, size);
    return answer;
}

extern "C" int32_t __cdecl HotKeyCheck(HGLOBAL context, HWND window, UINT message, WPARAM key, HotKeyTable* keys) {
    HostCall call(context);
    ScriptContext* ctx = call.ctx;
    if (!ctx || !keys) return 0;
    uint16_t code;
    if (message == WM_KEYDOWN) {
        // A modifier pressed alone is no hot key; its state is read below along with the key that
        // follows.
        if (key >= VK_SHIFT && key <= VK_MENU) return 0;
        code = uint16_t(0x1000 | (key & 0xFFF));
    } else {
        unsigned c = unsigned(key) & 0xFF;
        bool ctrlHeld = (GetKeyState(VK_CONTROL) & 0x8000) || (GetAsyncKeyState(VK_CONTROL) & 0x8000);
        // Ctrl+S arrives as character 0x13; 0x13 + 0x40 = 0x53 is S, and with the Ctrl bit the
        // code is 0x4053, the word HotKeyCode built for ^s.
        if (ctrlHeld && c >= 1 && c <= 26) c += 0x40;
        code = uint16_t(toupper(int(c)));
    }
    auto held = [](int vk) { return (GetKeyState(vk) & 0x8000) || (GetAsyncKeyState(vk) & 0x8000); };
    if (held(VK_SHIFT)) code |= 0x8000;
    if (held(VK_CONTROL)) code |= 0x4000;
    if (held(VK_MENU)) code |= 0x2000;
    // The first match decides, so of two commands with the same key the one loaded earlier wins.
    for (int i = 0; i < keys->count && i < kHotKeysMax; ++i) {
        if (keys->entry[i].key != code) continue;
        // A disabled window gets no command, yet the answer is still 1, so the stroke counts as a
        // hot key.
        if (IsWindowEnabled(window)) {
            PostMessageA(window, WM_COMMAND, keys->entry[i].id, 0);
            // PostMessageA only queues the command. The wait takes winCloseDelay when it is
            // positive and 100 otherwise, and HostCall's locks stay held throughout.
            WaitWithPump(ctx, uint32_t(ctx->settings.winCloseDelay > 0 ? ctx->settings.winCloseDelay : 100));
        }
        return 1;
    }
    return 0;
}
