// winparm.cpp: WinParmGet and WinParmSet, the classic desktop parameters by
// request number 1 to 20: each read answers the current value as text, and
// a set answers the value it found before the change.
#include "builtin_ids.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/settings_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The read form picks the branch in ReadCurrent and the set form picks the branch in SetNew. The
// two are independent: request 16 reads a profile text but sets a number.
enum ReadForm { R_NUMBER, R_SWITCH, R_MOUSE, R_PROFILE, R_SETTINGS, R_METRIC };
enum SetForm { S_SWITCH, S_NUMBER, S_TEXT, S_MOUSE, S_PATTERN };

// One request with both of its directions. The section, key and def fields serve the R_PROFILE and
// R_SETTINGS reads and are nullptr in the rows of the other forms.
struct ParmRow {
    int         request;
    ReadForm    read;
    UINT        getAction;   // SPI action of the read, or the metric
    const char* section;     // WIN.INI section of a profile read
    const char* key;
    const char* def;
    SetForm     set;
    UINT        setAction;
};

// Rows are found by their request field, not by position. Requests 6 and 13 use one action both
// ways: the system reads the spacing when it gets a pointer and sets it when the pointer is null,
// as in the S_NUMBER branch.
const ParmRow kRows[] = {
    {1, R_SWITCH, SPI_GETBEEP, nullptr, nullptr, nullptr, S_SWITCH, SPI_SETBEEP},
    {2, R_MOUSE, SPI_GETMOUSE, nullptr, nullptr, nullptr, S_MOUSE, SPI_SETMOUSE},
    {3, R_NUMBER, SPI_GETBORDER, nullptr, nullptr, nullptr, S_NUMBER, SPI_SETBORDER},
    {4, R_NUMBER, SPI_GETKEYBOARDSPEED, nullptr, nullptr, nullptr, S_NUMBER, SPI_SETKEYBOARDSPEED},
    {5, R_SETTINGS, 0, "boot", "language.dll", "", S_TEXT, 12 /* SPI_LANGDRIVER */},
    {6, R_NUMBER, SPI_ICONHORIZONTALSPACING, nullptr, nullptr, nullptr, S_NUMBER, SPI_ICONHORIZONTALSPACING},
    {7, R_NUMBER, SPI_GETSCREENSAVETIMEOUT, nullptr, nullptr, nullptr, S_NUMBER, SPI_SETSCREENSAVETIMEOUT},
    {8, R_SWITCH, SPI_GETSCREENSAVEACTIVE, nullptr, nullptr, nullptr, S_SWITCH, SPI_SETSCREENSAVEACTIVE},
    {9, R_NUMBER, 18 /* SPI_GETGRIDGRANULARITY */, nullptr, nullptr, nullptr, S_NUMBER, 19},
    {10, R_PROFILE, 0, "DESKTOP", "WALLPAPER", "(NONE)", S_TEXT, SPI_SETDESKWALLPAPER},
    {11, R_PROFILE, 0, "DESKTOP", "Pattern", "", S_PATTERN, SPI_SETDESKPATTERN},
    {12, R_NUMBER, SPI_GETKEYBOARDDELAY, nullptr, nullptr, nullptr, S_NUMBER, SPI_SETKEYBOARDDELAY},
    {13, R_NUMBER, SPI_ICONVERTICALSPACING, nullptr, nullptr, nullptr, S_NUMBER, SPI_ICONVERTICALSPACING},
    {14, R_SWITCH, SPI_GETICONTITLEWRAP, nullptr, nullptr, nullptr, S_SWITCH, SPI_SETICONTITLEWRAP},
    {15, R_SWITCH, SPI_GETMENUDROPALIGNMENT, nullptr, nullptr, nullptr, S_SWITCH, SPI_SETMENUDROPALIGNMENT},
    {16, R_PROFILE, 0, "WINDOWS", "DoubleClickWidth", "4", S_NUMBER, SPI_SETDOUBLECLKWIDTH},
    {17, R_PROFILE, 0, "WINDOWS", "DoubleClickHeight", "4", S_NUMBER, SPI_SETDOUBLECLKHEIGHT},
    {18, R_PROFILE, 0, "WINDOWS", "DoubleClickSpeed", "452", S_NUMBER, SPI_SETDOUBLECLICKTIME},
    {19, R_METRIC, SM_SWAPBUTTON, nullptr, nullptr, nullptr, S_NUMBER, SPI_SETMOUSEBUTTONSWAP},
    {20, R_SWITCH, 35 /* SPI_GETFASTTASKSWITCH */, nullptr, nullptr, nullptr, S_SWITCH, 36},
};

const ParmRow* FindRow(int request) {
    for (const ParmRow& r : kRows)
        if (r.request == request) return &r;
    return nullptr;
}

// The on/off switch of a new value text: its first character after a
// leading "@" decides; an empty text and other characters follow the number.
int SwitchOf(const char* text, int n) {
    // "@TRUE" gives 1 through its T, and "5" falls to the default, where n = 5 also gives 1. A
    // lone "@" is off without looking at n.
    const char* p = text;
    if (*p == '@') {
        ++p;
        if (!*p) return 0;
    }
    switch (*p) {
    case 'F': case 'N': case 'f': case 'n': return 0;
    case '1': case 'T': case 'Y': case 't': case 'y': return 1;
    default: return n > 0;
    }
}

// False means that the caller must stop. The profile, settings and metric reads report no failure,
// since a missing key yields the row's default.
bool ReadCurrent(ScriptContext* ctx, const ParmRow& row, char* out, int size) {
    switch (row.read) {
    case R_NUMBER:
    case R_SWITCH: {
        int v = 0;
        if (!SystemParametersInfoA(row.getAction, 0, &v, 0)) {
            SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
            return false;
        }
        // A switch is folded to 0 or 1 whatever non-zero value the system reports; a number is
        // printed as it stands.
        snprintf(out, size, "%d", row.read == R_SWITCH ? (v ? 1 : 0) : v);
        return true;
    }
    case R_MOUSE: {
        // SPI_GETMOUSE fills three integers, so the buffer must hold all three. The text, such as
        // "6 10 1", has the form that the S_MOUSE set parses.
        int m[3] = {0, 0, 0};
        if (!SystemParametersInfoA(SPI_GETMOUSE, 0, m, 0)) {
            SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
            return false;
        }
        snprintf(out, size, "%d %d %d", m[0], m[1], m[2]);
        return true;
    }
    case R_PROFILE: GetProfileStringA(row.section, row.key, row.def, out, size); return true;
    case R_SETTINGS: SettingsRegRead(row.section, row.key, row.def, out, size, "system.ini", 0); return true;
    case R_METRIC: snprintf(out, size, "%d", GetSystemMetrics(int(row.getAction)) ? 1 : 0); return true;
    }
    return false;
}

// The flags come from the script and go unchanged to the system call; with the default 0 the
// change is neither saved to the user profile nor broadcast. Only S_PATTERN uses the current
// value.
bool SetNew(ScriptContext* ctx, const ParmRow& row, const char* text, const char* current, UINT flags) {
    // At most 18 characters plus the NUL are kept for the number. The text forms below pass the
    // full text instead.
    char head[19];
    lstrcpynA(head, text, sizeof head);
    int n = TextToInt(head);
    BOOL ok = FALSE;
    switch (row.set) {
    case S_SWITCH: ok = SystemParametersInfoA(row.setAction, UINT(SwitchOf(text, n)), nullptr, flags); break;
    case S_NUMBER: ok = SystemParametersInfoA(row.setAction, UINT(n), nullptr, flags); break;
    case S_TEXT: ok = SystemParametersInfoA(row.setAction, 0, const_cast<char*>(text), flags); break;
    case S_PATTERN:
        // An empty text sets again the pattern that ReadCurrent has just found.
        ok = SystemParametersInfoA(row.setAction, 0, const_cast<char*>(*text ? text : current), flags);
        break;
    case S_MOUSE: {
        int m[3] = {0, 0, 0};
        char* p = const_cast<char*>(text);
        for (int& v : m) {
            while (*p == ' ' || *p == '\t') ++p;
            // Each strtol call moves p past its number. Where none can be read, p stays and the
            // value is 0, so "4" gives 4, 0, 0.
            v = int(strtol(p, &p, 10));
        }
        ok = SystemParametersInfoA(SPI_SETMOUSE, 0, m, flags);
        break;
    }
    }
    if (!ok) SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
    return ok != FALSE;
}

}  // namespace

// Serves both built-ins: id tells them apart, and only KW_WINPARMSET goes on to SetNew.
void BiWinParm(BUILTIN_ARGS) {
    (void)wide;
    // Only the low 16 bits count, so 65537 selects request 1.
    const ParmRow* row = FindRow(ArgInt(pack, 1) & 0xFFFF);
    if (!row) {
        SetError(ctx, MSG_WINPARMGET_SET_INVALID_REQUEST_NUMBER);
        return;
    }
    char current[TEXTBUF];
    current[0] = 0;
    // The read must come before the set, because the old value is the answer of both built-ins. If
    // it fails, nothing is changed.
    if (!ReadCurrent(ctx, *row, current, sizeof current)) return;
    if (id == KW_WINPARMSET &&
        !SetNew(ctx, *row, OptText(ctx, pack, count, 2, ""), current, UINT(OptInt(pack, count, 3, 0))))
        return;
    SetResultText(ctx, result, current);
}
