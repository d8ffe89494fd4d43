// dlg_support.cpp: the routines that the template dialog engine shares:
// error reports, template variables, field splitting, styles, fonts,
// colours and bitmaps, lists, control lookup and live style changes.
#include "dialogs/dlg_support.h"
#include "com/com_host.h"

#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/settings_store.h"
#include "engine/values.h"
#include "engine/variables.h"

#include <stdio.h>
#include <string.h>
#include <vector>

// Field masks and honoured-style masks, in type order.
const ControlTypeInfo ControlTypeTable[DT_COUNT - 1] = {
    {DT_STATICTEXT, "STATICTEXT", 0x3E1, 0x603, L"Static"},
    {DT_EDITBOX, "EDITBOX", 0x3E5, 0x185B, L"Edit"},
    {DT_RADIOBUTTON, "RADIOBUTTON", 0x3ED, 0x3, L"Button"},
    {DT_CHECKBOX, "CHECKBOX", 0x3ED, 0x3, L"Button"},
    {DT_VARYTEXT, "VARYTEXT", 0x3E5, 0x603, L"Static"},
    {DT_FILELISTBOX, "FILELISTBOX", 0x3F4, 0x103, L"ListBox"},
    {DT_PUSHBUTTON, "PUSHBUTTON", 0x3E9, 0x20A3, L"Button"},
    {DT_ITEMBOX, "ITEMBOX", 0x3F4, 0x103, L"ListBox"},
    {DT_PICTUREBUTTON, "PICTUREBUTTON", 0x30B, 0x20A3, L"Button"},
    {DT_PICTURE, "PICTURE", 0x303, 0x3, L"Static"},
    {DT_DROPLISTBOX, "DROPLISTBOX", 0x3F4, 0x7, L"ComboBox"},
    {DT_MULTILINEBOX, "MULTILINEBOX", 0x3E5, 0x184B, L"Edit"},
    {DT_GROUPBOX, "GROUPBOX", 0x3E1, 0x3, L"Button"},
    {DT_CALENDAR, "CALENDAR", 0x325, 0x3, L"SysMonthCal32"},
    {DT_SPINNER, "SPINNER", 0x3F4, 0xB, L"msctls_updown32"},
    {DT_COMCONTROL, "COMCONTROL", 0x7E1, 0x4001, L"QelComWin"},
    {DT_MENUBAR, "MENUBAR", 0x0, 0x0, nullptr},
    {DT_MENUITEM, "MENUITEM", 0x1A01, 0x78003, nullptr},
    {DT_REPORTVIEW, "REPORTVIEW", 0x23E4, 0x1FF80003, L"SysListView32"},
};

// One horizontal dialog unit is a quarter of the base character width, one vertical unit an eighth
// of its height. MulDiv rounds to the nearest whole, so a trip there and back can shift a value:
// at base width 8, 5 pixels become 3 units, and 3 units become 6 pixels.
int DlgUnitsToPixelsX(int v) { return MulDiv(v, LOWORD(GetDialogBaseUnits()), 4); }
int DlgUnitsToPixelsY(int v) { return MulDiv(v, HIWORD(GetDialogBaseUnits()), 8); }
int DlgPixelsToUnitsX(int v) { return MulDiv(v, 4, LOWORD(GetDialogBaseUnits())); }
int DlgPixelsToUnitsY(int v) { return MulDiv(v, 8, HIWORD(GetDialogBaseUnits())); }

// ---- Error reports

void DlgReportError(ScriptContext* ctx, int id, const char* varText, const char* valueText) {
    // With both texts the report reads dialog name, variable and value, the value between
    // backquotes; with one text it is that text alone, without the dialog name.
    std::string pieces;
    if (varText && valueText)
        pieces = std::string(ctx->dialogs.dialogName) + varText + "=`" + valueText + "`";
    else if (varText)
        pieces = varText;
    else if (valueText)
        pieces = valueText;
    char head[16];
    snprintf(head, sizeof head, "%d (", id);
    std::string record = head + pieces + ")";
    // The record is cut to 254 characters, so a long value may lose its end and the closing
    // bracket.
    if (record.size() > 254) record.resize(254);
    SettingsIniWrite(ctx, "Dialog Template", "LastError", record.c_str());
    // An id of 0, or a call without either text, still writes the LastError record but adds
    // nothing to the extra error text.
    if (id && (varText || valueText)) {
        char msg[512] = "";
        LoadMyString(ctx, ctx->host.libraryModule, id, msg, sizeof msg);
        std::string extra = std::string(msg) + ":\n\n    " + pieces;
        if (extra.size() > 511) extra.resize(511);
        if (!extra.empty()) ErrorInfoAppend(ctx, extra.c_str());
    }
}

// Returns 0 in every case, so that a caller can hand the result straight on as its own failure;
// callers that need -1 or false ignore it or compare it with 0.
int DlgFail(ScriptContext* ctx, int id, const char* varText, const char* valueText) {
    SetError(ctx, id);
    DlgReportError(ctx, id, varText, valueText);
    return 0;
}

// ---- Variables

bool DlgVarGetText(ScriptContext* ctx, const char* suffix, char* out, int size) {
    char name[64];
    snprintf(name, sizeof name, "%s%s", ctx->dialogs.dialogName, suffix);
    return VarValueText(ctx, name, out, size) != 0;
}

int DlgVarGetInt(ScriptContext* ctx, const char* suffix) {
    char text[40];
    // The missing mark shares the range of real values: a variable that holds -9999 looks the same
    // as one that does not exist.
    if (!DlgVarGetText(ctx, suffix, text, sizeof text)) return -9999;
    return TextToInt(text);
}

bool DlgVarExists(ScriptContext* ctx, const char* name) {
    // The error word is kept across the lookup and put back, so asking whether a variable exists
    // leaves an earlier error as it was.
    uint16_t e = ctx->err.error;
    char folded[31];
    FoldVarName(name, folded);
    int i = FindVarIndex(ctx, folded);
    ctx->err.error = e;
    return i != NO_VAR_INDEX && (ctx->host.varTable[i].value.type & VT_Q_HASVALUE);
}

bool DlgVarTextW(ScriptContext* ctx, const char* name, wchar_t* out, int capacity) {
    out[0] = 0;
    // A plain name can be looked up in the variable table, which lets a wide value be copied
    // without passing through the code page. A name with a subscript is left to VarValueText
    // below.
    if (!strchr(name, '[')) {
        char folded[31];
        FoldVarName(name, folded);
        int i = FindVarIndex(ctx, folded);
        if (i != NO_VAR_INDEX) {
            ValueCore& v = ctx->host.varTable[i].value;
            // Only a value that is wide and not also marked as text takes the direct copy; the
            // others are converted from ANSI.
            if ((v.type & VT_Q_WIDE) && !(v.type & VT_Q_TEXT)) {
                lstrcpynW(out, v.wide ? HeapPtrW(ctx, v.wide) : L"", capacity);
                return true;
            }
        }
    }
    // Two bytes are allowed for each wide character, since a character of a double-byte code page
    // can take that many.
    std::vector<char> text(size_t(capacity) * 2 + 2);
    if (!VarValueText(ctx, name, text.data(), int(text.size()))) {
        // A missing variable is an ordinary answer here, so the error from the lookup is cleared
        // and the caller sees only false and an empty text.
        SetError(ctx, 0);
        return false;
    }
    // The conversion returns 0 when the text does not fit and may then leave the buffer
    // unterminated, so the last place is closed by hand. The capacity must therefore be at least
    // 1.
    if (!MultiByteToWideChar(ctx->settings.codePage, 0, text.data(), -1, out, capacity)) out[capacity - 1] = 0;
    return true;
}

void DlgVarSetEmpty(ScriptContext* ctx, const char* name, bool wide) {
    if (wide)
        SetVarByName(ctx, name, L"", 0, VT_Q_WIDE);
    else
        SetVarByName(ctx, name, "", 0, VT_Q_TEXT);
}

std::wstring DlgToWide(ScriptContext* ctx, const char* text) {
    if (!text) return std::wstring();
    // With a length of -1 the count includes the terminating null. If the call fails the buffer
    // still gets one character, which keeps &w[0] valid and makes the result an empty text.
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, text, -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(ctx->settings.codePage, 0, text, -1, &w[0], n);
    // Drops the terminator that the conversion wrote into the string, so that size() matches the
    // visible text.
    w.resize(wcslen(w.c_str()));
    return w;
}

std::string DlgToAnsi(ScriptContext* ctx, const wchar_t* text) {
    if (!text) return std::string();
    int n = WideCharToMultiByte(ctx->settings.codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string a(size_t(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(ctx->settings.codePage, 0, text, -1, &a[0], n, nullptr, nullptr);
    a.resize(strlen(a.c_str()));
    return a;
}

void DlgTrim(char* text) {
    char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // The ranges overlap, hence memmove; the extra byte carries the terminator along.
    memmove(text, p, strlen(p) + 1);
    size_t n = strlen(text);
    while (n && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = 0;
}

// ---- Template syntax

const ControlTypeInfo* DlgControlTypeFromName(const char* keyword, int level) {
    // This second spelling is accepted for the calendar at every level, before the table is
    // searched.
    if (lstrcmpiA(keyword, "CALENDER") == 0) return &TypeInfo(DT_CALENDAR);
    for (const ControlTypeInfo& t : ControlTypeTable) {
        if (lstrcmpiA(keyword, t.keyword) != 0) continue;
        bool only62 = t.id == DT_MENUBAR || t.id == DT_MENUITEM || t.id == DT_REPORTVIEW;
        // The menu and report view types exist only at level 62; at other levels their keywords
        // count as unknown and give null.
        if (only62 && level != 62) return nullptr;
        return &t;
    }
    return nullptr;
}

uint32_t DlgNameHash(const char* name) {
    // Each step multiplies by 33 and adds the lower-case character, so names that differ only in
    // case hash alike: "ab" and "AB" both give 97 * 33 + 98 = 3299. Different names can share a
    // hash, which is why DlgResolveControl also compares the names.
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        h = h * 33 + uint8_t(uintptr_t(CharLowerA(reinterpret_cast<LPSTR>(uintptr_t(*p)))));
    return h;
}

bool DlgSplitFields(char* out, int size, bool keepTabs, bool doubledQuotes, const char* line, int* pos) {
    const char* p = line + *pos;
    // The end of the line is tested before blanks are skipped, so a comma that ends the line does
    // not produce one more empty field, while blanks after it do.
    if (!*p) return false;
    while (*p == ' ' || *p == '\t') ++p;
    int n = 0;
    bool quoted = false;
    while (*p) {
        // Quotes are removed and protect commas between them. From a, "b,c" ,d three calls take a,
        // then b,c and then d; the blank after the closing quote falls to the trimming below.
        char c = *p;
        if (c == '"') {
            // Inside quotes a doubled quote stands for one quote character and does not end the
            // quoted part: "a""b" gives a"b. Without doubledQuotes the pair just closes and
            // reopens the quotes.
            if (quoted && doubledQuotes && p[1] == '"') {
                if (n < size - 1) out[n++] = '"';
                p += 2;
                continue;
            }
            quoted = !quoted;
            ++p;
            continue;
        }
        if (c == ',' && !quoted) break;
        // Tabs are dropped wherever they stand, except inside quotes when the caller asks to keep
        // them, as list texts use them as separators.
        if (c == '\t' && !(keepTabs && quoted)) {
            ++p;
            continue;
        }
        // Characters beyond the buffer are skipped but still scanned, so an overlong field is cut
        // and the next one still starts after the right comma.
        if (n < size - 1) out[n++] = c;
        ++p;
    }
    out[n] = 0;
    // Trailing blanks go; the first character always stays.
    while (n > 1 && out[n - 1] == ' ') out[--n] = 0;
    // Steps over the comma, so that the next call starts at the following field; the caller passes
    // the same pos again without changing it.
    if (*p == ',') ++p;
    *pos = int(p - line);
    return true;
}

bool DlgIsDefault(const char* field) { return lstrcmpiA(field, "DEFAULT") == 0; }

namespace {

// The value of the @constant of this name, or false.
bool ConstantValue(const char* name, int32_t* value) {
    char low[40];
    // The name is folded to lower case and then compared exactly, so only table names spelt in
    // lower case can match.
    lstrcpynA(low, name, sizeof low);
    CharLowerA(low);
    for (const KeywordRecord& k : kKeywordTable)
        if (k.kind == KK_CONSTANT && k.name[0] == '@' && strcmp(k.name, low) == 0) {
            *value = int32_t(k.counts);
            return true;
        }
    return false;
}

// Null and empty texts are refused before IsIntegerText sees them.
bool IsIntText(const char* s) { return s && *s && IsIntegerText(s); }

}  // namespace

bool DlgParseStyle(const char* text, uint32_t* style) {
    // The bits are gathered here and stored only when the whole text is valid, so a failed call
    // leaves *style as it was.
    uint32_t bits = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        char name[32];
        int n = 0;
        while ((IsCharAlphaNumericA(*p) || *p == '@' || *p == '_') && *p) {
            // Longer names are refused instead of cut, since a cut name might match another
            // constant.
            if (n >= 30) return false;
            name[n++] = *p++;
        }
        name[n] = 0;
        // This one test refuses an empty text, two bars in a row and a bar at the end.
        if (!n) return false;
        int32_t v;
        if (!ConstantValue(name, &v)) return false;
        bits |= uint32_t(v);
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        if (*p != '|') return false;
        ++p;
    }
    *style = bits;
    return true;
}

namespace {

// Splits a text at "|" into at most max fields.
std::vector<std::string> SplitBars(const char* spec) {
    // A text with n bars gives n + 1 fields, empty ones included, so even an empty text gives one
    // empty field. Blanks and tabs around each field are removed.
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = spec; *p; ++p) {
        if (*p == '|') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    parts.push_back(cur);
    for (std::string& s : parts) {
        size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
        s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }
    return parts;
}

}  // namespace

bool DlgParseFont(const char* spec, HFONT* font) {
    std::vector<std::string> f = SplitBars(spec);
    // The four fields are the face name, the size, the weight with its flags, and the pitch with
    // the character set; further fields are ignored. An empty face name leaves the choice of font
    // to GDI.
    if (f.size() < 4) return false;
    LOGFONTA lf;
    memset(&lf, 0, sizeof lf);
    if (!f[0].empty()) lstrcpynA(lf.lfFaceName, f[0].c_str(), 32);
    if (!IsIntText(f[1].c_str()) || !IsIntText(f[2].c_str()) || !IsIntText(f[3].c_str())) return false;
    int size = TextToInt(f[1].c_str());
    if (size < 0) size = -size;
    // The size is in 1024ths of a vertical dialog unit: 8192 at a base height of 16 gives 16384 /
    // 1024, a height of -16. The minus sign tells GDI to match the character height instead of the
    // cell height.
    lf.lfHeight = -(MulDiv(size, HIWORD(GetDialogBaseUnits()), 8) / 1024);
    // The weight and the flags are packed into one decimal number, taken apart from the largest
    // flag down. 1140 is underlined, leaving 140; that is italic, leaving 40; and 40 * 10 is
    // weight 400.
    int n = TextToInt(f[2].c_str());
    // Each flag counts from its threshold on.
    if (n >= 10000) { lf.lfStrikeOut = 1; n -= 10000; }
    if (n >= 1000) { lf.lfUnderline = 1; n -= 1000; }
    if (n >= 100) { lf.lfItalic = 1; n -= 100; }
    lf.lfWeight = n * 10;
    // The low byte is pitch and family, the next byte the character set: 8226 is 0x2022, giving
    // 0x22 and 0x20.
    int pf = TextToInt(f[3].c_str());
    lf.lfPitchAndFamily = BYTE(pf & 0xFF);
    lf.lfCharSet = BYTE((pf >> 8) & 0xFF);
    // On success the caller receives a new GDI font and has to delete it; on failure *font is left
    // alone.
    HFONT h = CreateFontIndirectA(&lf);
    if (!h) return false;
    *font = h;
    return true;
}

bool DlgParseColor(const char* spec, COLORREF* color) {
    std::vector<std::string> f = SplitBars(spec);
    // Exactly three fields from 0 to 255 are accepted, in the order red, green, blue, and *color
    // is written only after all of them pass.
    if (f.size() != 3) return false;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        if (!IsIntText(f[i].c_str())) return false;
        v[i] = TextToInt(f[i].c_str());
        if (v[i] < 0 || v[i] > 255) return false;
    }
    *color = RGB(v[0], v[1], v[2]);
    return true;
}

HBITMAP DlgLoadBitmap(const wchar_t* file) {
    if (!file || !*file) return nullptr;
    // Finds the bare file name after the last separator or drive colon; without either, base stays
    // equal to file.
    const wchar_t* base = file;
    for (const wchar_t* p = file; *p; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') base = p + 1;
    wchar_t found[MAX_PATH];
    // The current directory, then the file's own folder, then the path.
    std::vector<std::wstring> tries;
    tries.push_back(base);
    if (base != file) tries.push_back(file);
    for (const std::wstring& t : tries) {
        DWORD a = GetFileAttributesW(t.c_str());
        // The first existing file decides: if it cannot be loaded as a bitmap the result is null,
        // and the later places are not tried. A folder of that name is passed over.
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY))
            return HBITMAP(LoadImageW(nullptr, t.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    }
    if (SearchPathW(nullptr, base, nullptr, MAX_PATH, found, nullptr))
        return HBITMAP(LoadImageW(nullptr, found, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    return nullptr;
}

void DlgStyleToWindowStyle(DWORD* ws, int type, uint32_t style) {
    // Only styles that the type honours may touch *ws. The low window style bits mean different
    // things in each class (LVS_SINGLESEL and ES_MULTILINE are both 4), so clearing one for the
    // wrong type would break the control.
    uint32_t h = TypeInfo(type).honoured;
    auto bit = [&](uint32_t cs, DWORD w) {
        if (!(h & cs)) return;
        if (style & cs) *ws |= w; else *ws &= ~w;
    };
    if (h & CS_INVISIBLE) {
        if (style & CS_INVISIBLE) {
            *ws &= ~WS_VISIBLE;
            // A hidden control is disabled as well, if its type honours that style.
            if (h & CS_DISABLED) *ws |= WS_DISABLED;
        } else {
            *ws |= WS_VISIBLE;
        }
    }
    // The disabled bit is cleared only for a visible control; otherwise this step would undo the
    // disabling that came with invisibility just above.
    if (h & CS_DISABLED) {
        if (style & CS_DISABLED) *ws |= WS_DISABLED;
        else if (!(style & CS_INVISIBLE)) *ws &= ~WS_DISABLED;
    }
    // The two combo styles share a bit (CBS_DROPDOWN is 2, CBS_DROPDOWNLIST is 3), so both are
    // cleared before one is set.
    if (h & CS_LISTONLY) {
        *ws &= ~DWORD(CBS_DROPDOWNLIST | CBS_DROPDOWN);
        *ws |= (style & CS_LISTONLY) ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
    }
    bit(CS_READONLY, ES_READONLY);
    bit(CS_PASSWORD, ES_PASSWORD);
    bit(CS_DIGITS, ES_NUMBER);
    bit(CS_FLAT, BS_FLAT);
    bit(CS_NOADJUST, LBS_NOINTEGRALHEIGHT);
    if (h & CS_CENTER) {
        if (style & CS_CENTER) { *ws |= SS_CENTER; *ws &= ~DWORD(SS_RIGHT); }
        else *ws &= ~DWORD(SS_CENTER);
    }
    // Centre and right exclude each other, since both bits together mean SS_ICON for a static
    // control. This step runs after the centre step, so right wins when both are asked for and
    // honoured.
    if (h & CS_RIGHT) {
        if (style & CS_RIGHT) { *ws |= SS_RIGHT; *ws &= ~DWORD(SS_CENTER); }
        else *ws &= ~DWORD(SS_RIGHT);
    }
    bit(CS_NOHEADER, LVS_NOCOLUMNHEADER);
    bit(CS_SINGLESEL, LVS_SINGLESEL);
    bit(CS_COLEDIT, LVS_EDITLABELS);
}

// The control's own colour comes first, then the dialog's, then a system colour for the types
// listed; for other types the colour stays unset.
void DlgDefaultTextColor(DialogDesc* d, DialogControl* c) {
    if (c->textColor != CLR_INVALID) return;
    c->textColor = d->textColor;
    if (c->textColor != CLR_INVALID) return;
    if (c->type == DT_PUSHBUTTON) c->textColor = GetSysColor(COLOR_BTNTEXT);
    else if (c->type == DT_ITEMBOX || c->type == DT_DROPLISTBOX) c->textColor = GetSysColor(COLOR_WINDOWTEXT);
}

void DlgDefaultBackColor(DialogControl* c) {
    // The colour is left at CLR_INVALID for every type, and only the brush differs: a hollow stock
    // brush that paints nothing, a new brush in a system colour, or none at all.
    switch (c->type) {
    case DT_STATICTEXT: case DT_RADIOBUTTON: case DT_CHECKBOX: case DT_VARYTEXT:
        c->backColor = CLR_INVALID;
        c->brush = HBRUSH(GetStockObject(NULL_BRUSH));
        break;
    // The system colours serve as brushes; the colour itself stays unset,
    // so that the control still reads as having the default background.
    case DT_EDITBOX: case DT_DROPLISTBOX: case DT_MULTILINEBOX: case DT_SPINNER:
        c->backColor = CLR_INVALID;
        c->brush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        break;
    case DT_COMCONTROL:
        c->backColor = CLR_INVALID;
        c->brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        break;
    default:
        c->backColor = CLR_INVALID;
        c->brush = nullptr;
    }
}

// ---- Lists

namespace {

// Empty items between two TABs are kept: "a", TAB, TAB, "b" gives three items, while an empty text
// gives none.
std::vector<std::wstring> SplitTabs(const wchar_t* text) {
    std::vector<std::wstring> items;
    std::wstring cur;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p == L'\t') {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    // A last TAB adds no empty item.
    if (!cur.empty()) items.push_back(cur);
    return items;
}

}  // namespace

bool DlgFillList(ScriptContext*, HWND list, int type, const wchar_t* text) {
    if (type != DT_ITEMBOX && type != DT_DROPLISTBOX) return false;
    bool combo = type == DT_DROPLISTBOX;
    SendMessageW(list, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
    // Index -1 with the INSERTSTRING messages appends at the end and does not sort, so the items
    // keep the order of the text even in a sorted list. A null text just empties the list.
    for (const std::wstring& item : SplitTabs(text ? text : L""))
        SendMessageW(list, combo ? CB_INSERTSTRING : LB_INSERTSTRING, WPARAM(-1), LPARAM(item.c_str()));
    return true;
}

bool DlgIsMultiSelect(DialogControl* c) {
    // The answer is read from the live window style, so it is false until the window exists.
    return c->type == DT_ITEMBOX && c->hwnd && (GetWindowLongW(c->hwnd, GWL_STYLE) & LBS_EXTENDEDSEL);
}

bool DlgSelectListItems(HWND list, int type, const wchar_t* text) {
    if (type != DT_ITEMBOX && type != DT_FILELISTBOX) return false;
    bool multi = type == DT_ITEMBOX && (GetWindowLongW(list, GWL_STYLE) & LBS_EXTENDEDSEL);
    // An empty text means no selection: it clears what is selected and returns false, because no
    // item was found.
    if (!text || !*text) {
        if (multi) SendMessageW(list, LB_SETSEL, FALSE, -1);
        else SendMessageW(list, LB_SETCURSEL, WPARAM(-1), 0);
        return false;
    }
    std::vector<std::wstring> items = SplitTabs(text);
    bool found = false;
    for (const std::wstring& item : items) {
        // The search compares whole items without regard to case and starts from the top, so of
        // several equal items the first is selected.
        LRESULT i = SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(item.c_str()));
        if (i != LB_ERR) {
            if (multi) {
                // The old selection is dropped only at the first match, so a text that matches
                // nothing leaves it standing.
                if (!found) SendMessageW(list, LB_SETSEL, FALSE, -1);
                SendMessageW(list, LB_SETSEL, TRUE, i);
            } else {
                SendMessageW(list, LB_SETCURSEL, WPARAM(i), 0);
            }
            found = true;
        }
        // A single-selection list looks only at the first item of the text, found or not.
        if (!multi) break;
    }
    return found;
}

std::wstring DlgWindowText(HWND window) {
    int n = int(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring s(size_t(n) + 1, L'\0');
    // The announced length can be larger than the text really copied, so the result is cut to the
    // count that WM_GETTEXT returns.
    int got = int(SendMessageW(window, WM_GETTEXT, WPARAM(n + 1), LPARAM(&s[0])));
    if (got < 0) got = 0;
    s.resize(size_t(got < n ? got : n));
    return s;
}

namespace {
std::wstring ItemText(HWND window, bool combo, int i) {
    LRESULT n = SendMessageW(window, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0);
    // LB_ERR and CB_ERR are the same value, so one test serves both list kinds; a bad index gives
    // an empty text.
    if (n == LB_ERR || n < 0) return std::wstring();
    std::wstring s(size_t(n) + 1, L'\0');
    SendMessageW(window, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), LPARAM(&s[0]));
    s.resize(wcslen(s.c_str()));
    return s;
}
}  // namespace

// Items are joined by TABs in list order. Splitting the result again with SplitTabs loses an empty
// last item, as that function adds none after a final TAB.
std::wstring DlgListContents(HWND window, bool combo) {
    std::wstring out;
    int n = int(SendMessageW(window, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        if (i) out += L'\t';
        out += ItemText(window, combo, i);
    }
    return out;
}

bool DlgListSelectionText(ScriptContext* ctx, DialogControl* c, std::wstring* out) {
    out->clear();
    if (c->type == DT_DROPLISTBOX) {
        LRESULT sel = SendMessageW(c->hwnd, CB_GETCURSEL, 0, 0);
        // In state 5, or when no item is selected, the window's own text is taken in place of a
        // list item.
        if (c->state == 5 || sel == CB_ERR) *out = DlgWindowText(c->hwnd);
        else *out = ItemText(c->hwnd, true, int(sel));
        return true;
    }
    if (!DlgIsMultiSelect(c)) {
        LRESULT sel = SendMessageW(c->hwnd, LB_GETCURSEL, 0, 0);
        // No selection is not an error: the result stays empty and the call still returns true.
        // The same holds for multiple selection below.
        if (sel != LB_ERR) *out = ItemText(c->hwnd, false, int(sel));
        return true;
    }
    // Multiple selection is read whole.
    int n = int(SendMessageW(c->hwnd, LB_GETSELCOUNT, 0, 0));
    if (n <= 0) return true;
    std::vector<int> sel(static_cast<size_t>(n));
    int got = int(SendMessageW(c->hwnd, LB_GETSELITEMS, WPARAM(n), LPARAM(sel.data())));
    if (got != n) {
        SetError(ctx, MSG_ASK_MULTIPLE_ERROR_RETRIEVING_SELECTED_ITEMS);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (i) *out += L'\t';
        *out += ItemText(c->hwnd, false, sel[size_t(i)]);
    }
    return true;
}

// ---- Controls

int DlgResolveControl(ScriptContext* ctx, const DlgRequestBlock* block, DialogDesc* d) {
    // The integer conversion works on this copy, so the value in the request block is not
    // replaced.
    resultants v = *block->control;
    // Level 61 templates address controls by number, the others by name. The number is the one
    // stored in the control, while the result is its index in d->controls.
    if (d->level == 61) {
        if (!(v.type & VT_Q_INT) && !ValueToInteger(ctx, &v, 1)) {
            SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
            char extra[80];
            snprintf(extra, sizeof extra, "Argument number %d could not be converted", int(block->argNumber));
            ErrorInfoAppend(ctx, extra);
            return -1;
        }
        for (int i = 0; i < d->count; ++i)
            if (d->controls[i]->number == v.ival) return i;
        char t[32];
        snprintf(t, sizeof t, "--> %d", int(v.ival));
        DlgFail(ctx, 3973, t, nullptr);
        return -1;
    }
    std::string name;
    if (v.type & VT_Q_TEXT) name = v.text ? HeapPtr(ctx, v.text) : "";
    else if (v.type & VT_Q_WIDE) name = DlgToAnsi(ctx, v.wide ? HeapPtrW(ctx, v.wide) : L"");
    else if (v.type & VT_Q_INT) name = std::to_string(v.ival);
    else {
        SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        return -1;
    }
    // The hash rules out nearly all controls cheaply; the comparison without regard to case then
    // settles the match.
    uint32_t h = DlgNameHash(name.c_str());
    for (int i = 0; i < d->count; ++i)
        if (d->controls[i]->nameHash == h && lstrcmpiA(d->controls[i]->name, name.c_str()) == 0) return i;
    DlgFail(ctx, 3984, nullptr, name.c_str());
    return -1;
}

int DlgControlFromWindow(DialogDesc* d, HWND window) {
    // Climbs from the window towards the dialog, so a window inside a control, such as the edit
    // field of a combo box, leads to the control that contains it.
    for (HWND w = window; w && w != d->window; w = GetParent(w)) {
        int id = GetDlgCtrlID(w) - DLG_ID_BASE;
        // The id is trusted only for direct children of the dialog, since windows deeper down have
        // ids of their own that could fall into the range.
        if (GetParent(w) == d->window && id >= 0 && id < d->count) return id;
        for (int i = 0; i < d->count; ++i)
            if (d->controls[i]->hwnd == w || d->controls[i]->buddy == w) return i;
    }
    // No match gives an index beyond the array, not -1, so callers have to compare the result with
    // d->count before using it.
    return d->count + 100;
}

void DlgControlRect(DialogDesc* d, DialogControl* c, RECT* r) {
    SetRectEmpty(r);
    // Without a window the rectangle stays empty.
    if (!c->hwnd) return;
    GetWindowRect(c->hwnd, r);
    if (c->type == DT_SPINNER && c->buddy) {
        RECT e;
        GetWindowRect(c->buddy, &e);
        UnionRect(r, r, &e);
    } else if (c->type == DT_DROPLISTBOX) {
        // For a drop list the rectangle covers the opened list too, not just the closed field.
        RECT drop;
        if (SendMessageW(c->hwnd, CB_GETDROPPEDCONTROLRECT, 0, LPARAM(&drop))) *r = drop;
    }
    // All rectangles so far are in screen coordinates, so they are combined first and converted
    // once; the RECT is passed as its two corner points.
    MapWindowPoints(nullptr, d->window, reinterpret_cast<POINT*>(r), 2);
}

void DlgSetFont(HWND window, DialogControl* c) {
    // A control without a font of its own gets the stock GUI font. The FALSE below asks for no
    // immediate redraw.
    HFONT f = c->font ? c->font : HFONT(GetStockObject(DEFAULT_GUI_FONT));
    SendMessageW(window, WM_SETFONT, WPARAM(f), FALSE);
}

void DlgSelectEditText(DialogControl* c, HWND edit) {
    if (c->style & CS_CURLEFT) SendMessageW(edit, EM_SETSEL, 0, 0);
    else if (c->style & CS_CURRIGHT) SendMessageW(edit, EM_SETSEL, WPARAM(-1), -1);
    else SendMessageW(edit, EM_SETSEL, 0, -1);
}

namespace {
void SetWindowStyleBit(HWND w, DWORD bit, bool on) {
    LONG s = GetWindowLongW(w, GWL_STYLE);
    SetWindowLongW(w, GWL_STYLE, on ? (s | LONG(bit)) : (s & ~LONG(bit)));
}
}  // namespace

bool DlgChangeStyle(DialogDesc* d, int index, bool add, uint32_t bits) {
    DialogControl* c = d->controls[index];
    uint32_t h = TypeInfo(c->type).honoured;
    // Styles that the type does not honour are dropped silently; if none remain, nothing is
    // touched and the result is false.
    bits &= h;
    if (!bits) return false;
    bool changed = false;
    uint32_t old = c->style;
    // The record is updated before the windows, because the enabling below reads c->style: when
    // invisible and disabled are removed in one call, both tests must already see the new state.
    c->style = add ? (c->style | bits) : (c->style & ~bits);
    HWND w = c->hwnd;
    // A spinner is two windows, the up-down control and its edit, and both have to be shown,
    // hidden or enabled together.
    HWND targets[2] = {w, c->type == DT_SPINNER ? c->buddy : nullptr};
    for (HWND t : targets) {
        if (!t) continue;
        if (bits & CS_INVISIBLE) {
            ShowWindow(t, add ? SW_HIDE : SW_SHOWNA);
            // Hiding also disables; showing enables again only if the control is not disabled in
            // its own right. The CS_DISABLED step below makes the matching test for invisibility.
            if (h & CS_DISABLED) EnableWindow(t, add ? FALSE : !(c->style & CS_DISABLED));
            changed = true;
        }
        if (bits & CS_DISABLED) {
            EnableWindow(t, add ? FALSE : !(c->style & CS_INVISIBLE));
            changed = true;
        }
    }
    if (w) {
        // The text of a spinner lives in its buddy edit, so the read-only message goes there.
        if (bits & CS_READONLY) { SendMessageW(c->type == DT_SPINNER ? c->buddy : w, EM_SETREADONLY, add, 0); changed = true; }
        if (bits & CS_PASSWORD) { SendMessageW(w, EM_SETPASSWORDCHAR, add ? L'*' : 0, 0); changed = true; }
        if (bits & CS_DIGITS) { SetWindowStyleBit(w, ES_NUMBER, add); changed = true; }
        if (bits & CS_FLAT) { SetWindowStyleBit(w, BS_FLAT, add); changed = true; }
        if (bits & CS_CENTER) { SetWindowStyleBit(w, SS_CENTER, add); if (add) SetWindowStyleBit(w, SS_RIGHT, false); changed = true; }
        if (bits & CS_RIGHT) { SetWindowStyleBit(w, SS_RIGHT, add); if (add) SetWindowStyleBit(w, SS_CENTER, false); changed = true; }
        if (bits & CS_NOHEADER) { SetWindowStyleBit(w, LVS_NOCOLUMNHEADER, add); changed = true; }
        if (bits & CS_SINGLESEL) { SetWindowStyleBit(w, LVS_SINGLESEL, add); changed = true; }
        if (bits & CS_COLEDIT) { SetWindowStyleBit(w, LVS_EDITLABELS, add); changed = true; }
        DWORD ex = 0;
        if (bits & CS_GRID) ex |= LVS_EX_GRIDLINES;
        if (bits & CS_FULLSEL) ex |= LVS_EX_FULLROWSELECT;
        if (bits & CS_COLCHECK) ex |= LVS_EX_CHECKBOXES;
        // The first value is a mask that limits the change to these extended styles, the second
        // gives their new state, so the others on the list view are kept.
        if (ex) { SendMessageW(w, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, add ? ex : 0); changed = true; }
        if (bits & CS_DEFBUTTON) {
            if (add) {
                // A dialog has one default button at a time, so the old one loses its style, its
                // state bit and its look before the new one is recorded.
                if (d->defButton >= 0 && d->defButton != index) {
                    DialogControl* p = d->controls[d->defButton];
                    p->style &= ~CS_DEFBUTTON;
                    p->state &= ~4;
                    if (p->hwnd) SendMessageW(p->hwnd, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
                }
                d->defButton = index;
                c->state |= 4;
                SendMessageW(w, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            } else if (d->defButton == index) {
                d->defButton = -1;
                c->state &= ~4;
                SendMessageW(w, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            }
            changed = true;
        }
    }
    if ((bits & CS_HTMLSCRIPTS) && c->type == DT_COMCONTROL && w) ComControlAllowScripts(w, add);
    // These styles have no window style set here; for them, storing the bits in c->style already
    // counts as the change, even without a window.
    if (bits & (CS_SHIELD | CS_CURLEFT | CS_CURRIGHT | CS_FIRSTHEADER | CS_ASORT | CS_DSORT | CS_INCHEADER |
                CS_HTMLSCRIPTS | CS_MENUCHECK | CS_MENURADIO))
        changed = true;
    // The two cursor styles exclude each other, so adding one takes the other off the record.
    if (add && (bits & CS_CURLEFT)) c->style &= ~CS_CURRIGHT;
    if (add && (bits & CS_CURRIGHT)) c->style &= ~CS_CURLEFT;
    // If no step took effect, for example because the window does not exist yet, the record goes
    // back to its old style and stays in line with the false result.
    if (!changed) c->style = old;
    return changed;
}

bool DlgSetBackground(DialogDesc* d, const char* textIn) {
    ScriptContext* ctx = d->ctx;
    char text[260];
    lstrcpynA(text, textIn ? textIn : "", sizeof text);
    // Trimming writes into the text, which is why it works on a local copy.
    DlgTrim(text);
    HBRUSH brush = nullptr;
    HBITMAP bitmap = nullptr;
    COLORREF color = CLR_INVALID;
    const char* spec = "DEFAULT";
    if (text[0] && !DlgIsDefault(text)) {
        if (strchr(text, '|')) {
            // DlgFail returns 0, so the comparison gives false. The old background is still intact
            // at this point, as it is replaced only after the new one has been built.
            if (!DlgParseColor(text, &color)) return DlgFail(ctx, 3980, text, nullptr) != 0;
            brush = CreateSolidBrush(color);
        } else {
            // A text without a bar is a bitmap file. Without the drawDibDraw entry no file is
            // loaded, and the request fails just as it does for a missing file.
            bitmap = ctx->entry.drawDibDraw ? DlgLoadBitmap(DlgToWide(ctx, text).c_str()) : nullptr;
            if (!bitmap) return DlgFail(ctx, 3981, text, nullptr) != 0;
        }
        spec = text;
    }
    // The dialog owns its brush and bitmap, so the old ones are deleted before the new handles are
    // stored. With DEFAULT or an empty text both end up null and the colour unset.
    if (d->brush) DeleteObject(d->brush);
    if (d->bitmap) DeleteObject(d->bitmap);
    d->brush = brush;
    d->bitmap = bitmap;
    d->backColor = color;
    lstrcpynA(d->backSpec, spec, sizeof d->backSpec);
    InvalidateRect(d->window, nullptr, TRUE);
    return true;
}

void DlgHoldComEvents(DialogDesc* d, bool hold) {
    // hasCom spares dialogs without hosted controls the walk; controls whose window does not exist
    // are passed over. Each hold needs a later call with false to release the events.
    if (!d->hasCom) return;
    for (int i = 0; i < d->count; ++i) {
        DialogControl* c = d->controls[i];
        if (c->type == DT_COMCONTROL && c->hwnd) ComControlFreezeEvents(c->hwnd, hold ? 1 : 0);
    }
}

void DlgSetEnabled(DialogDesc* d, bool enable) {
    ScriptContext* ctx = d->ctx;
    if (enable) {
        SetForegroundWindow(d->window);
        // Only a dialog with a nonzero nesting touches this pump option: it is set on enabling and
        // cleared on disabling, so the two calls belong in pairs.
        if (d->nesting) ctx->dialogs.pumpOptions |= 2;
    } else {
        if (d->nesting) ctx->dialogs.pumpOptions &= ~2;
    }
    EnableWindow(d->window, enable);
}
