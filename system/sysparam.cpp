// sysparam.cpp: the SysParamInfo built-in, the system-wide parameters of
// SystemParametersInfo (ANSI form) read as text and set from text. Numbers
// travel as decimal text; structures as delimited lists of their fields in
// declaration order, fonts as "|" lists of the 14 LOGFONT fields.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "textdata/strprim.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

// Answer text when SystemParametersInfo itself refuses a call. Invalid arguments take the other
// way and end in SetError without a result.
const char kUnsupported[] = "*UNSUPPORTED*";
// Stands for a null pointer in a text field. FormatStruct writes it and StructSet turns it back
// into a null, so a list that was read can be set again unchanged.
const char kNull[] = "*NULL*";

// The shapes a SystemParametersInfo call can take. FormOf picks one from the action number, and
// BiSysParamInfo uses it first to check the arguments and then to make the call.
enum Form {
    F_NONE,        // not supported
    F_READ_INT,    // SPI(action, 0, &int, 0)
    F_SET_UI,      // SPI(action, n, null, flags)
    F_SET_PV,      // SPI(action, 0, (void*)n, flags)
    F_SET_REF,     // SPI(action, 0, &n, flags)
    F_SET_ONE,     // a number is required; SPI(action, 0, &1, flags)
    F_ACT,         // SPI(action, 0, null, flags)
    F_SET_TEXT,    // SPI(20, 0, text or null, flags)
    F_READ_TEXT,   // SPI(115, 500, buffer, 0)
    F_READ_ANSWER, // the answer of SPI(92, 1, null, 0)
    F_STRUCT_READ,
    F_STRUCT_SET,
};

bool InList(int a, const int* list, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == a) return true;
    return false;
}

// Sorts an action number into its call shape. The order of the tests matters: the exceptions come
// before the general rules they break, and a number that passes every test unmatched is F_NONE,
// which the caller reports as an invalid request.
Form FormOf(int a, bool threeArgs) {
    static const int readInt[] = {1,  5,  10, 14, 16, 22, 25,  27,  38,  56,  68,  70,  74, 79,
                                  80, 83, 84, 89, 94, 95, 98, 100, 102, 104, 106, 110, 112, 114};
    static const int setUi[] = {2,  6,  11, 15, 17, 23, 26, 28, 29, 30,  32,  33,  37,  49,  57,  69,    71,
                                75, 76, 77, 81, 82, 85, 86, 93, 96, 99, 101, 103, 105, 107, 111, 0x101F, 0x2009};
    static const int setPv[] = {113,    0x1021, 0x1023, 0x1025, 0x103F, 0x2001, 0x2003,
                                0x2005, 0x2007, 0x200B, 0x200F, 0x2011};
    static const int act[] = {21, 87, 88, 91};
    static const int structs[] = {3, 31, 41, 43, 45, 48, 50, 52, 54, 58, 60, 62, 64, 66, 72};
    static const int structSets[] = {4, 34, 42, 44, 46, 47, 51, 53, 55, 59, 61, 63, 65, 67, 73};
    // These two actions serve both ways: with three arguments the value is set, with the action
    // alone it is read.
    if (a == 13 || a == 24) return threeArgs ? F_SET_UI : F_READ_INT;
    if (InList(a, readInt, sizeof readInt / sizeof *readInt)) return F_READ_INT;
    // The SPI_GET/SET pairs of the 0x1000 and 0x2000 ranges: even reads, odd sets.
    if ((a >= 0x1000 && a <= 0x100F) || (a >= 0x1012 && a <= 0x101D) || (a >= 0x2000 && a <= 0x2011)) {
        // Two odd numbers break the parity rule and must be caught before it: 0x2009 takes its
        // number in uiParam, and 0x200D takes a pointer to it.
        if (a == 0x2009) return F_SET_UI;
        if (a == 0x200D) return F_SET_REF;
        // By parity, 0x1002 is read into an int, while 0x1003 is set with the number itself
        // travelling in the pointer argument.
        return (a & 1) ? F_SET_PV : F_READ_INT;
    }
    if (a == 0x101E || a == 0x1020 || a == 0x1022 || a == 0x1024 || a == 0x103E) return F_READ_INT;
    if (InList(a, setUi, sizeof setUi / sizeof *setUi)) return F_SET_UI;
    if (InList(a, setPv, sizeof setPv / sizeof *setPv)) return F_SET_PV;
    if (a == 90) return F_SET_ONE;
    if (InList(a, act, sizeof act / sizeof *act)) return F_ACT;
    if (a == 20) return F_SET_TEXT;
    if (a == 115) return F_READ_TEXT;
    if (a == 92) return F_READ_ANSWER;
    // Every action in these two lists needs a row in kStructs, because BiSysParamInfo dereferences
    // the answer of StructOf without a test.
    if (InList(a, structs, sizeof structs / sizeof *structs)) return F_STRUCT_READ;
    if (InList(a, structSets, sizeof structSets / sizeof *structSets)) return F_STRUCT_SET;
    return F_NONE;
}

// ---- Structures: fields by kind and offset.

enum FieldKind : char { K_UNSIGNED = 'u', K_SIGNED = 'd', K_FONT = 'f', K_TEXT = 's' };

// One item of the text list: the kind selects how it is written and parsed, the offset is its byte
// position in the structure.
struct Field {
    FieldKind kind;
    uint16_t  offset;
};

// Describes one structure and its pair of read and set actions, so that a single pair of routines
// serves them all. The fields stand in the order of the text list; count may not exceed 15, which
// the non-client metrics use up.
struct StructForm {
    int   readAction, setAction;
    int   size;     // uiParam and size field; 0: no size field, uiParam 0
    char  delim;
    int   count;
    Field fields[15];
};

// Shorthands for the rows below. They take offsets from the Windows headers, so the table follows
// the real layout of each structure.
#define U(T, m) {K_UNSIGNED, uint16_t(offsetof(T, m))}
#define D(T, m) {K_SIGNED, uint16_t(offsetof(T, m))}
#define FONT(T, m) {K_FONT, uint16_t(offsetof(T, m))}
#define STR(T, m) {K_TEXT, uint16_t(offsetof(T, m))}

// Tab separates the items wherever a structure mixes fonts with other fields, because a font is
// itself a "|" list. The first row has plain offsets for its three integers, and in the rectangle
// row the set action, 47, is lower than the read action, 48.
const StructForm kStructs[] = {
    {3, 4, 0, ',', 3, {{K_SIGNED, 0}, {K_SIGNED, 4}, {K_SIGNED, 8}}},
    {31, 34, sizeof(LOGFONTA), '|', 1, {{K_FONT, 0}}},
    {41, 42, sizeof(NONCLIENTMETRICSA), '\t', 15,
     {U(NONCLIENTMETRICSA, cbSize), D(NONCLIENTMETRICSA, iBorderWidth), D(NONCLIENTMETRICSA, iScrollWidth),
      D(NONCLIENTMETRICSA, iScrollHeight), D(NONCLIENTMETRICSA, iCaptionWidth), D(NONCLIENTMETRICSA, iCaptionHeight),
      FONT(NONCLIENTMETRICSA, lfCaptionFont), D(NONCLIENTMETRICSA, iSmCaptionWidth),
      D(NONCLIENTMETRICSA, iSmCaptionHeight), FONT(NONCLIENTMETRICSA, lfSmCaptionFont),
      D(NONCLIENTMETRICSA, iMenuWidth), D(NONCLIENTMETRICSA, iMenuHeight), FONT(NONCLIENTMETRICSA, lfMenuFont),
      FONT(NONCLIENTMETRICSA, lfStatusFont), FONT(NONCLIENTMETRICSA, lfMessageFont)}},
    {43, 44, sizeof(MINIMIZEDMETRICS), '\t', 5,
     {U(MINIMIZEDMETRICS, cbSize), D(MINIMIZEDMETRICS, iWidth), D(MINIMIZEDMETRICS, iHorzGap),
      D(MINIMIZEDMETRICS, iVertGap), D(MINIMIZEDMETRICS, iArrange)}},
    {45, 46, sizeof(ICONMETRICSA), '\t', 5,
     {U(ICONMETRICSA, cbSize), D(ICONMETRICSA, iHorzSpacing), D(ICONMETRICSA, iVertSpacing),
      D(ICONMETRICSA, iTitleWrap), FONT(ICONMETRICSA, lfFont)}},
    {48, 47, 0, ',', 4, {D(RECT, left), D(RECT, top), D(RECT, right), D(RECT, bottom)}},
    {50, 51, sizeof(FILTERKEYS), '\t', 6,
     {U(FILTERKEYS, cbSize), U(FILTERKEYS, dwFlags), U(FILTERKEYS, iWaitMSec), U(FILTERKEYS, iDelayMSec),
      U(FILTERKEYS, iRepeatMSec), U(FILTERKEYS, iBounceMSec)}},
    {52, 53, sizeof(TOGGLEKEYS), '\t', 2, {U(TOGGLEKEYS, cbSize), U(TOGGLEKEYS, dwFlags)}},
    {54, 55, sizeof(MOUSEKEYS), '\t', 7,
     {U(MOUSEKEYS, cbSize), U(MOUSEKEYS, dwFlags), U(MOUSEKEYS, iMaxSpeed), U(MOUSEKEYS, iTimeToMaxSpeed),
      U(MOUSEKEYS, iCtrlSpeed), U(MOUSEKEYS, dwReserved1), U(MOUSEKEYS, dwReserved2)}},
    {58, 59, sizeof(STICKYKEYS), '\t', 2, {U(STICKYKEYS, cbSize), U(STICKYKEYS, dwFlags)}},
    {60, 61, sizeof(ACCESSTIMEOUT), '\t', 3,
     {U(ACCESSTIMEOUT, cbSize), U(ACCESSTIMEOUT, dwFlags), U(ACCESSTIMEOUT, iTimeOutMSec)}},
    {62, 63, sizeof(SERIALKEYSA), '\t', 7,
     {U(SERIALKEYSA, cbSize), U(SERIALKEYSA, dwFlags), STR(SERIALKEYSA, lpszActivePort), STR(SERIALKEYSA, lpszPort),
      U(SERIALKEYSA, iBaudRate), U(SERIALKEYSA, iPortState), U(SERIALKEYSA, iActive)}},
    {64, 65, sizeof(SOUNDSENTRYA), '\t', 12,
     {U(SOUNDSENTRYA, cbSize), U(SOUNDSENTRYA, dwFlags), U(SOUNDSENTRYA, iFSTextEffect),
      U(SOUNDSENTRYA, iFSTextEffectMSec), U(SOUNDSENTRYA, iFSTextEffectColorBits),
      U(SOUNDSENTRYA, iFSGrafEffect), U(SOUNDSENTRYA, iFSGrafEffectMSec), U(SOUNDSENTRYA, iFSGrafEffectColor),
      U(SOUNDSENTRYA, iWindowsEffect), U(SOUNDSENTRYA, iWindowsEffectMSec), STR(SOUNDSENTRYA, lpszWindowsEffectDLL),
      U(SOUNDSENTRYA, iWindowsEffectOrdinal)}},
    {66, 67, sizeof(HIGHCONTRASTA), '\t', 3,
     {U(HIGHCONTRASTA, cbSize), U(HIGHCONTRASTA, dwFlags), STR(HIGHCONTRASTA, lpszDefaultScheme)}},
    {72, 73, sizeof(ANIMATIONINFO), '\t', 2, {U(ANIMATIONINFO, cbSize), D(ANIMATIONINFO, iMinAnimate)}},
};

// These sizes hold only with 4-byte pointers and with the padded border width in the non-client
// metrics: ten integers and five fonts of 60 bytes make 340, the extra integer 344. Other header
// settings or a 64-bit build stop here instead of sending the system a different size.
static_assert(sizeof(LOGFONTA) == 60 && sizeof(NONCLIENTMETRICSA) == 344 && sizeof(ICONMETRICSA) == 76 &&
                  sizeof(SERIALKEYSA) == 28 && sizeof(SOUNDSENTRYA) == 48 && sizeof(HIGHCONTRASTA) == 12,
              "structure sizes of SysParamInfo");

// Finds the row by either of its two actions, so reading and setting share one description; null
// when no row has the action.
const StructForm* StructOf(int action) {
    for (const StructForm& s : kStructs)
        if (s.readAction == action || s.setAction == action) return &s;
    return nullptr;
}

// Appends the font to out and leaves what is already there, which lets FormatStruct place fonts in
// the middle of a list.
void FormatFont(const LOGFONTA& f, std::string& out) {
    char text[200];
    char face[LF_FACESIZE + 1];
    // The extra byte in face leaves room for a terminator even when the name fills all LF_FACESIZE
    // characters.
    lstrcpynA(face, f.lfFaceName, sizeof face);
    snprintf(text, sizeof text, "%ld|%ld|%ld|%ld|%ld|%d|%d|%d|%d|%d|%d|%d|%d|%s", long(f.lfHeight), long(f.lfWidth),
             long(f.lfEscapement), long(f.lfOrientation), long(f.lfWeight), f.lfItalic, f.lfUnderline,
             f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily,
             face);
    out += text;
}

// The reverse of FormatFont. False means that the item count was wrong and the error is already
// set. Trouble with a single number does not stop it here; StructSet looks for an error before it
// calls the system.
bool ParseFont(ScriptContext* ctx, const char* text, LOGFONTA* f) {
    if (ListItemCount(text, '|') != 14) {
        SetError(ctx, MSG_SYSPARAMINFO_INVALID_VALUE_INCORRECT_NUMBER);
        return false;
    }
    f->lfHeight = ListItemInt(ctx, text, '|', 1);
    f->lfWidth = ListItemInt(ctx, text, '|', 2);
    f->lfEscapement = ListItemInt(ctx, text, '|', 3);
    f->lfOrientation = ListItemInt(ctx, text, '|', 4);
    f->lfWeight = ListItemInt(ctx, text, '|', 5);
    BYTE* bytes[8] = {&f->lfItalic,       &f->lfUnderline,     &f->lfStrikeOut, &f->lfCharSet,
                      &f->lfOutPrecision, &f->lfClipPrecision, &f->lfQuality,   &f->lfPitchAndFamily};
    // The eight byte fields are items 6 to 13 in declaration order: i = 3 takes item 9, the
    // character set.
    for (int i = 0; i < 8; ++i) *bytes[i] = BYTE(ListItemInt(ctx, text, '|', 6 + i));
    ListItemGet(ctx, text, '|', 14, f->lfFaceName, LF_FACESIZE);
    return true;
}

// Room of one structure and the texts its pointers may name.
struct StructWork {
    // The integer member gives the byte array 4-byte alignment, which the casts to LOGFONTA at
    // field offsets rely on.
    union {
        // The non-client metrics are the largest structure in kStructs; a larger row would need
        // more room here.
        BYTE     bytes[sizeof(NONCLIENTMETRICSA)];
        uint32_t align;
    };
    // Two texts are enough because the serial keys row, with two text fields, has the most. A row
    // with three would run past the array in PrepareRead and StructSet.
    char texts[2][TEXTBUF];
};

// Walks the row's fields and joins their texts with its delimiter. The size field is an item like
// the others, so the minimized metrics begin with 20, the size of five integers.
std::string FormatStruct(const StructForm& s, const BYTE* b) {
    std::string out;
    for (int i = 0; i < s.count; ++i) {
        if (i) out += s.delim;
        const Field& f = s.fields[i];
        char number[16];
        switch (f.kind) {
        case K_UNSIGNED: {
            uint32_t v;
            memcpy(&v, b + f.offset, 4);
            // The kind matters from the top bit on: the bits 0xFFFFFFFF give 4294967295 here but
            // -1 as a signed field.
            snprintf(number, sizeof number, "%lu", (unsigned long)v);
            out += number;
            break;
        }
        case K_SIGNED: {
            int32_t v;
            memcpy(&v, b + f.offset, 4);
            snprintf(number, sizeof number, "%ld", long(v));
            out += number;
            break;
        }
        case K_FONT: FormatFont(*reinterpret_cast<const LOGFONTA*>(b + f.offset), out); break;
        case K_TEXT: {
            const char* p;
            memcpy(&p, b + f.offset, sizeof p);
            out += p ? p : kNull;
            break;
        }
        }
    }
    return out;
}

// Clears the work area and sets it up for a reading call. Rows with size 0 get no size written,
// since their first four bytes are already data, such as the left edge of the rectangle.
void PrepareRead(const StructForm& s, StructWork& w) {
    memset(&w, 0, sizeof w);
    if (s.size) memcpy(w.bytes, &s.size, 4);
    // Pointers of the structures that return texts point at room of our own.
    int t = 0;
    for (int i = 0; i < s.count; ++i)
        if (s.fields[i].kind == K_TEXT) {
            char* p = w.texts[t++];
            memcpy(w.bytes + s.fields[i].offset, &p, sizeof p);
        }
}

// Takes the system's error code with GetLastError, so it has to follow the failed call directly,
// with no other API call in between.
void Unsupported(ScriptContext* ctx, resultants* result) {
    RecordApiError(ctx, GetLastError(), "SystemParametersInfo", 0);
    SetResultText(ctx, result, kUnsupported);
}

void StructRead(ScriptContext* ctx, resultants* result, const StructForm& s) {
    StructWork w;
    PrepareRead(s, w);
    if (!SystemParametersInfoA(UINT(s.readAction), UINT(s.size), w.bytes, 0)) {
        Unsupported(ctx, result);
        return;
    }
    std::string text = FormatStruct(s, w.bytes);
    SetResultText(ctx, result, text.c_str(), int(text.size()));
}

// Sets a structure by laying the items of the list over its current contents and sending the whole
// back. A wrong item count or a bad item leaves before the setting call, so the system keeps its
// old values.
void StructSet(ScriptContext* ctx, resultants* result, const StructForm& s, const char* value, UINT flags) {
    // An empty value for the work area is no list at all: parsing is skipped and the system gets a
    // null pointer instead of a rectangle.
    bool nullRect = s.setAction == 47 && !*value;
    StructWork w;
    if (!nullRect) {
        // A lone font counts as one item, because its own "|" signs would otherwise make 14 of it.
        // ParseFont checks those 14 later.
        int items = s.count == 1 && s.fields[0].kind == K_FONT ? 1 : ListItemCount(value, s.delim);
        if (items != s.count) {
            SetError(ctx, MSG_SYSPARAMINFO_INVALID_VALUE_INCORRECT_NUMBER);
            return;
        }
        // The current structure first: fields the list cannot name (such
        // as a padded border width) keep their values.
        PrepareRead(s, w);
        // Rows without a size field need no reading first, since their lists name every byte that
        // is sent.
        if (s.size) SystemParametersInfoA(UINT(s.readAction), UINT(s.size), w.bytes, 0);
        char item[TEXTBUF];
        int t = 0;
        for (int i = 0; i < s.count; ++i) {
            const Field& f = s.fields[i];
            BYTE* at = w.bytes + f.offset;
            switch (f.kind) {
            case K_UNSIGNED:
            case K_SIGNED: {
                int32_t v = ListItemInt(ctx, value, s.delim, i + 1);
                memcpy(at, &v, 4);
                break;
            }
            case K_FONT:
                // In the row that is only a font the whole value is the item; elsewhere the font
                // is cut out at the row's delimiter first.
                if (s.count == 1)
                    lstrcpynA(item, value, sizeof item);
                else
                    ListItemGet(ctx, value, s.delim, i + 1, item, sizeof item);
                if (!ParseFont(ctx, item, reinterpret_cast<LOGFONTA*>(at))) return;
                break;
            case K_TEXT: {
                // The text stays in w, which lives until the setting call below has returned; the
                // structure holds only a pointer to it.
                char* room = w.texts[t++];
                ListItemGet(ctx, value, s.delim, i + 1, room, TEXTBUF);
                char* p = strcmp(room, kNull) == 0 ? nullptr : room;
                memcpy(at, &p, sizeof p);
                break;
            }
            }
        }
        // Errors met while taking the items apart are gathered here, before anything in the system
        // changes.
        if (HasError(ctx)) return;
        if (s.size) memcpy(w.bytes, &s.size, 4);
    }
    if (!SystemParametersInfoA(UINT(s.setAction), UINT(s.size), nullRect ? nullptr : w.bytes, flags)) {
        Unsupported(ctx, result);
        return;
    }
    SetResultText(ctx, result, "");
}

}  // namespace

// Arguments are the action, the value and the update flags. They are checked first, then FormOf
// decides the call, and the switch makes it. Successful reads answer inside the switch; settings
// and failures fall through to the common end.
void BiSysParamInfo(BUILTIN_ARGS) {
    (void)id, (void)wide;
    // A value without its flags is refused: either the action stands alone or all three are given.
    if (count == 2) {
        SetError(ctx, MSG_SYSPARAMINFO_INCORRECT_NUMBER_OF_PARAMETERS);
        return;
    }
    int action = ArgInt(pack, 1);
    bool three = count >= 3;
    const char* value = three ? OptText(ctx, pack, count, 2, "") : "";
    bool isNumber = three && IsIntegerText(value);
    int n = isNumber ? TextToInt(value) : 0;
    UINT flags = 0;
    if (three) {
        int f = ArgInt(pack, 3);
        // The flags are the SPIF bits: 1 writes the user profile, 2 announces the change, 3 does
        // both.
        if (f < 0 || f > 3) {
            SetError(ctx, MSG_SYSPARAMINFO_INVALID_INI_UPDATE_FLAG);
            return;
        }
        flags = UINT(f);
    }
    Form form = FormOf(action, three);
    if (form == F_NONE) {
        SetError(ctx, MSG_SYSPARAMINFO_INVALID_REQUEST_NUMBER);
        return;
    }
    // F_ACT is left out on purpose: such an action takes no value, so it may be called alone, and
    // then runs with flags 0.
    bool setting = form == F_SET_UI || form == F_SET_PV || form == F_SET_REF || form == F_SET_ONE ||
                   form == F_SET_TEXT || form == F_STRUCT_SET;
    if (setting && !three) {
        SetError(ctx, MSG_SYSPARAMINFO_VALUE_NOT_SPECIFIED);
        return;
    }
    // Wallpaper text and structure lists are not numbers and skip this test; F_SET_ONE needs a
    // number although it does not send it.
    bool numeric = form == F_SET_UI || form == F_SET_PV || form == F_SET_REF || form == F_SET_ONE;
    if (numeric && !isNumber) {
        SetError(ctx, MSG_SYSPARAMINFO_INVALID_VALUE_MUST_BE_NUMBER);
        return;
    }
    BOOL ok = FALSE;
    char number[16];
    switch (form) {
    case F_READ_INT: {
        int v[4] = {0, 0, 0, 0};
        // Leaving the switch from a reading form means failure, which the test below the switch
        // relies on.
        if (!SystemParametersInfoA(UINT(action), 0, v, 0)) break;
        snprintf(number, sizeof number, "%d", v[0]);
        SetResultText(ctx, result, number);
        return;
    }
    case F_SET_UI: ok = SystemParametersInfoA(UINT(action), UINT(n), nullptr, flags); break;
    case F_SET_PV:
        // The number itself is the pointer argument, not the address of one; widening it through
        // intptr_t keeps its sign.
        ok = SystemParametersInfoA(UINT(action), 0, reinterpret_cast<void*>(intptr_t(n)), flags);
        break;
    case F_SET_REF: ok = SystemParametersInfoA(UINT(action), 0, &n, flags); break;
    case F_SET_ONE: {
        // The system receives 1 whatever number the script gave.
        int one = 1;
        ok = SystemParametersInfoA(UINT(action), 0, &one, flags);
        break;
    }
    case F_ACT: ok = SystemParametersInfoA(UINT(action), 0, nullptr, flags); break;
    case F_SET_TEXT:
        // "*DEFAULT*" in any letter case becomes a null pointer; other text, the empty one
        // included, is passed as it is.
        ok = SystemParametersInfoA(20, 0, lstrcmpiA(value, "*DEFAULT*") == 0 ? nullptr : const_cast<char*>(value),
                                   flags);
        break;
    case F_READ_TEXT: {
        char text[520];
        memset(text, 0, sizeof text);
        // The call is told of 500 bytes in a cleared buffer of 520, so the text stays terminated
        // even if all 500 are filled.
        if (!SystemParametersInfoA(115, 500, text, 0)) break;
        SetResultText(ctx, result, text);
        return;
    }
    // Here the return value of the call is the answer, so 0 is a result and not a failure.
    case F_READ_ANSWER:
        snprintf(number, sizeof number, "%d", int(SystemParametersInfoA(92, 1, nullptr, 0)));
        SetResultText(ctx, result, number);
        return;
    case F_STRUCT_READ: StructRead(ctx, result, *StructOf(action)); return;
    case F_STRUCT_SET: StructSet(ctx, result, *StructOf(action), value, flags); return;
    case F_NONE: return;
    }
    // The reading forms get here only after a failed call, although ok was not touched for them;
    // for the rest ok decides.
    if (form == F_READ_INT || form == F_READ_TEXT || !ok) {
        Unsupported(ctx, result);
        return;
    }
    SetResultText(ctx, result, "");
}
