// dllservices.cpp: the DLLServices call frame and its services.
#include "extend/dllservices.h"
#include "com/com_services.h"
#include "engine/call_stack.h"
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "engine/array_store.h"
#include "engine/encoded_script.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/parse_data.h"
#include "extend/extender_internal.h"
#include "engine/settings_store.h"
#include "files/file_table.h"
#include "system/win_find.h"
#include "system/win_foreground.h"
#include "system/win_place.h"
#include "textdata/buffer_checksum.h"
#include "system/run.h"

#include <stdio.h>
#include <string.h>

// The command id of a menu item named by its path (other programs' menus).
int MenuItemFindByPath(ScriptContext* ctx, const char* path, HMENU menu);

namespace {

// Copies at most size - 1 characters and terminates; nothing for size 0.
void CopyOut(char* dst, const char* src, int32_t size) {
    // The size counts the terminator, so size 5 with "abcdef" gives "abcd". A null source still
    // writes an empty string, so a buffer with room is terminated in either case.
    if (!dst || size <= 0) return;
    lstrcpynA(dst, src ? src : "", size);
}

// Keeps both texts in one movable block whose handle stays in the context. The block is made on
// first use and reused by later calls, which overwrite both texts.
int32_t HostTexts(ScriptContext* ctx, const char* s1, const char* s2) {
    const int each = 4100;
    if (!ctx->host.hostTexts) ctx->host.hostTexts = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 2 * each);
    char* p = ctx->host.hostTexts ? static_cast<char*>(GlobalLock(ctx->host.hostTexts)) : nullptr;
    if (!p) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    lstrcpynA(p, s1 ? s1 : "", each);
    // The second text starts at the fixed offset 4100 however short the first one is, and each
    // text is cut to 4099 characters plus its terminator.
    lstrcpynA(p + each, s2 ? s2 : "", each);
    GlobalUnlock(ctx->host.hostTexts);
    return 1;
}

// The structure stack as text (data form, lines joined by LF) in a new
// movable block that the caller frees; 0 when the stack is empty or the
// listing cannot be made.
int32_t StackListing(ScriptContext* ctx) {
    resultants list;
    ClearValue(&list);
    int frames = CallStackList(ctx, &list, 0, 0);
    HGLOBAL block = nullptr;
    if (frames > 0 && (list.type & VT_Q_TEXT) && list.text) {
        const char* text = HeapPtr(ctx, list.text);
        // The count includes the terminator, so the caller receives a complete string from the
        // block alone.
        SIZE_T n = strlen(text) + 1;
        block = GlobalAlloc(GMEM_MOVEABLE, n);
        char* p = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
        if (p) {
            memcpy(p, text, n);
            GlobalUnlock(block);
        } else if (block) {
            // A block that cannot be locked is given back at once, so a nonzero answer always
            // means a block that holds the text.
            GlobalFree(block);
            block = nullptr;
        }
    }
    // The listing is released only now because the text copied above lies in the script heap and
    // belongs to it.
    ReleaseValue(ctx, &list, 0, VK_VALUE);
    return int32_t(uintptr_t(block));
}

// Services 17 to 19: window positions kept in the host's settings section
// of the machine-wide settings key, and a window activated by its title.
int32_t WindowPositionSave(ScriptContext* ctx, const char* valueName, HWND window) {
    if (!valueName || !valueName[0] || !IsWindow(window)) return 0;
    char text[64];
    WinPositionText(window, text);
    return SettingsRegWrite(ctx->host.hostId, valueName, text, SETTINGS_FILE, 0);
}

int32_t WindowPositionRestore(ScriptContext* ctx, const char* position, HWND window) {
    if (!position || !IsWindow(window)) return 0;
    int32_t v[4];
    // Unlike the save service, this takes the position text itself and not the name of a stored
    // value. Items are numbered from 1, so v[0] to v[3] receive items 1 to 4 of the comma list.
    for (int i = 0; i < 4; ++i) v[i] = TextToInt(ItemCopyToBuffer(ctx, i + 1, position, ","));
    // A minimized or maximized window is brought back to its normal state first, so that the
    // placement applies to the normal window.
    if (IsIconic(window) || IsZoomed(window)) ShowWindow(window, SW_SHOWNORMAL);
    WinPlaceWindow(ctx, window, v[0], v[1], v[2], v[3], 0);
    return 1;
}

int32_t WindowActivate(ScriptContext* ctx, const char* title) {
    HWND w = WinFindEx(ctx, title ? title : "", 0);
    if (!w) {
        // An error the search has already set is more specific and is kept; the general "not
        // found" error is used only when there is none.
        if (!HasError(ctx)) SetError(ctx, MSG_WINACTIVATE_WINDOW_NOT_FOUND);
        return 0;
    }
    ActivateWindow(ctx, w);
    return 1;
}

// Service 1: a binary-buffer variable takes the bytes, any other variable
// the text.
int32_t SetVarOrBuffer(ScriptContext* ctx, const char* name, const char* text, intptr_t length) {
    // A nonzero handle means the name stands for a binary buffer. Only then does the length count;
    // a plain variable takes the text up to its terminator, and null as an empty text.
    int32_t handle = FindBufferHandleVar(ctx, name);
    if (handle) return CopyToBinaryBuffer(ctx, text, int32_t(length), handle);
    if (!name || !name[0]) return 0;
    SetVarByName(ctx, name, text ? text : "", 0, VT_Q_TEXT);
    return 1;
}

// Service 21: the text marked in place as an encoded script text of kind 3.
int32_t MarkEncoded(ScriptContext* ctx, char* text) {
    if (!text) return 0;
    // The first character must be a space because the marker byte overwrites it. The caller
    // therefore reserves that place, and the text keeps its length.
    if (text[0] != ' ') {
        MessageBoxOrLog(ctx, GetFocus(), "Err: 9945", "IntErr", MB_SETFOREGROUND);
        return 0;   // left unchanged
    }
    text[0] = 3;
    // Swaps the two halves of each byte, so 'A' (0x41) becomes 0x14. A nonzero byte can never turn
    // into zero this way, so the terminator stays the only zero and the text does not get shorter.
    for (uint8_t* p = reinterpret_cast<uint8_t*>(text + 1); *p; ++p) *p = uint8_t(*p << 4 | *p >> 4);
    return 1;
}

// Service 24: built-ins switched off or on by name, in table order.
int32_t SwitchBuiltins(ScriptContext* ctx, const char* list, const char* delimiter, int32_t on) {
    if (!list || !list[0] || !delimiter || !delimiter[0]) return 0;
    char d = delimiter[0];
    // The search for each name starts after the row matched last, so the list must follow the
    // table's order. After a match in row 5 the next name is sought from row 6; a name from an
    // earlier row is not found, but the names after it are still handled.
    int row = 0;
    int32_t all = 1;
    const char* p = list;
    for (;;) {
        while (*p == d) ++p;
        if (!*p) break;
        const char* end = strchr(p, d);
        size_t len = end ? size_t(end - p) : strlen(p);
        char name[32];
        bool found = false;
        // A longer name is counted as not found without a search, which also keeps the copy and
        // its terminator inside name[32].
        if (len <= 30) {
            memcpy(name, p, len);
            name[len] = 0;
            for (int i = row; i < KEYWORD_COUNT; ++i) {
                if (strcmp(kKeywordTable[i].name, name) != 0) continue;
                row = i + 1;
                // A row of this kind moves the search position on but cannot be switched, so its
                // name counts as not found.
                if (kKeywordTable[i].kind != 0xFFFF) {
                    // Each table row has one bit: row 10 is bit 2 of byte 1. A set bit means
                    // switched off.
                    uint8_t bit = uint8_t(1u << (i & 7));
                    if (on) ctx->extend.builtinsOff[i >> 3] &= uint8_t(~bit);
                    else ctx->extend.builtinsOff[i >> 3] |= bit;
                    found = true;
                }
                break;
            }
        }
        if (!found) all = 0;
        // This leaves p on the delimiter or on the terminator. The skip at the top of the loop
        // then passes over repeated delimiters, so empty items are ignored.
        p += len;
    }
    // The summary flag is worked out again from the whole bit table, because switching one name on
    // does not tell whether others are still off.
    uint8_t any = 0;
    for (uint8_t b : ctx->extend.builtinsOff) any |= b;
    ctx->extend.builtinsOffAny = any != 0;
    return all;
}

// Service 32: the token programs are started with as another user.
int32_t RunAsTokenSet(ScriptContext* ctx, intptr_t token, int32_t flags) {
    // The token held before is the answer in both directions. Setting a new one does not close the
    // old handle, while token 0 closes the one that is held.
    HANDLE previous = ctx->extend.runAsToken;
    if (token) {
        ctx->extend.runAsToken = reinterpret_cast<HANDLE>(token);
        ctx->extend.runAsFlags = uint32_t(flags);
        // The current window station is remembered here so that a later call with token 0 can make
        // it the process's station again.
        ctx->extend.savedWindowStation = GetProcessWindowStation();
    } else {
        if (ctx->extend.savedWindowStation) SetProcessWindowStation(ctx->extend.savedWindowStation);
        ctx->extend.savedWindowStation = nullptr;
        if (ctx->extend.runAsToken) CloseHandle(ctx->extend.runAsToken);
        ctx->extend.runAsToken = nullptr;
        ctx->extend.runAsFlags = 0;
    }
    return int32_t(uintptr_t(previous));
}

// Services 43 and 44: the buffer of the variable s1, or the handle in s2.
BinaryBufferSlot* ServiceBuffer(ScriptContext* ctx, const char* s1, const char* s2) {
    // A variable name in s1 takes precedence. Without one, s2 is not a text at all but the handle
    // number carried in the pointer argument.
    int32_t handle = s1 && s1[0] ? FindBufferHandleVar(ctx, s1) : int32_t(uintptr_t(s2));
    int slot = handle - BINARY_HANDLE_BASE;
    // The range test must come before the index is used, and a slot without a block counts as no
    // buffer.
    if (slot < 0 || slot >= BINARY_SLOTS || !ctx->buffers[slot].block) return nullptr;
    return &ctx->buffers[slot];
}

int32_t BufferInfo(ScriptContext* ctx, const char* s1, const char* s2, int32_t n) {
    BinaryBufferSlot* b = ServiceBuffer(ctx, s1, s2);
    if (!b) return 0;
    switch (n) {
    case 1: return int32_t(uintptr_t(b->block));
    case 2: return b->size;
    case 3: return b->eod;
    default: return 0;
    }
}

int32_t BufferPoke(ScriptContext* ctx, const char* s1, const char* s2, int32_t n, intptr_t data) {
    BinaryBufferSlot* b = ServiceBuffer(ctx, s1, s2);
    if (!b) return 0;
    int32_t offset = int32_t(data);
    // The value -1 is taken as the request to set the end of data, with the new end in the data
    // argument. A byte 0xFF therefore has to be poked as 255.
    if (n == -1) {
        // An end of data outside the buffer is refused; the old one stays.
        if (offset >= 0 && offset <= b->size) b->eod = offset;
        return b->eod;
    }
    if (offset < 0) {
        SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
        return 0;
    }
    // Negative values are accepted for signed bytes and stored by their low eight bits, so -2 is
    // written as 0xFE.
    if (n < -256 || n > 255) {
        SetError(ctx, MSG_BINARYPOKE_VALUE_TO_POKE_OUTSIDE_ALLOWABLE);
        return 0;
    }
    // An offset at or past the size writes nothing and sets no error; the answer is then the
    // unchanged end of data.
    if (offset < b->size) {
        b->data[offset] = uint8_t(n);
        // The end of data only grows here: a poke at offset 9 makes it at least 10, and a poke
        // below the present end leaves it alone.
        if (offset + 1 > b->eod) b->eod = offset + 1;
    }
    return b->eod;
}

// The text of a COM value (a copy is converted), in a block of the process
// heap that the caller frees; null when it has none.
char* ComText(ScriptContext* ctx, const ValueCore& v) {
    ValueCore tmp;
    memset(&tmp, 0, sizeof tmp);
    // The error word is cleared so that the test after the copy sees only what the copy did. The
    // caller's value goes back at the end, so a failed conversion shows only as a null answer.
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    char* made = nullptr;
    ComVariantCopy(ctx, v.type, &v, &tmp);
    if (!HasError(ctx)) {
        tmp.type = v.type & (VT_Q_VARIANT | VT_Q_OBJECT);
        if ((tmp.type & VT_Q_OBJECT) == 0) tmp.ival = 0;
        if (ComValueConvert(ctx, VT_Q_TEXT, &tmp) && (tmp.type & VT_Q_TEXT) && tmp.text) {
            const char* t = HeapPtr(ctx, tmp.text);
            // The text needs a block of its own because the temporary value that holds it is
            // released just below.
            made = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, strlen(t) + 1));
            if (made) strcpy(made, t);
        }
        ReleaseValue(ctx, &tmp, 0, VK_CELL);
    }
    ctx->err.error = saved;
    return made;
}

// Service 50: the text or the VARIANT type name of a COM variable.
int32_t ComVariableText(ScriptContext* ctx, const char* name, char* out, int32_t n, intptr_t size) {
    // The answer is 0 for success and otherwise the first check that failed: 1 no name, 2 unknown
    // variable, 3 not a variant, 4 no output room, 5 no text, 6 an unknown n.
    if (!name || !name[0]) return 1;
    char folded[31];
    // The variable table is searched by the folded form of the name, so the name as passed in
    // cannot be used for the look-up.
    FoldVarName(name, folded);
    int i = FindVarIndex(ctx, folded);
    if (i == NO_VAR_INDEX) return 2;
    const ValueCore& v = ctx->host.varTable[i].value;
    if (!(v.type & VT_Q_VARIANT)) return 3;
    if (!out || size <= 0) return 4;
    if (n == 1) {
        char* text = ComText(ctx, v);
        if (!text) return 5;
        CopyOut(out, text, int32_t(size));
        HeapFree(GetProcessHeap(), 0, text);
        return 0;
    }
    if (n == 2) {
        char type[128] = "";
        ComTypeName(ctx, v.variant.vt, type);
        CopyOut(out, type, int32_t(size));
        return 0;
    }
    return 6;
}

// Service 45: the text of one array element.
int32_t ElementText(ScriptContext* ctx, const char* name, const char* subs, char* out, int32_t size) {
    ValueCore* c = ArrayElementFromText(ctx, name, subs);
    if (!c) return 0;
    char number[64];
    const char* text;
    char* made = nullptr;
    // The order of these tests matters, since a cell can carry several type bits. A cell without a
    // value is settled first, and a variant is handled before the plain forms are looked at.
    if (!(c->type & VT_Q_HASVALUE)) {
        text = "---";
    } else if (c->type & VT_Q_VARIANT) {
        text = "<complex data type>";
        // The placeholder text stays in use when the variant cannot be turned into text.
        made = ComText(ctx, *c);
        if (made) text = made;
    } else if ((c->type & VT_Q_TEXT) && c->text) {
        text = HeapPtr(ctx, c->text);
    } else if ((c->type & VT_Q_WIDE) && c->wide) {
        const wchar_t* w = HeapPtrW(ctx, c->wide);
        // Length -1 makes the count include the terminator. The first call only measures, and the
        // second fills a block of exactly that size.
        int n = WideCharToMultiByte(ctx->settings.codePage, 0, w, -1, nullptr, 0, nullptr, nullptr);
        made = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size_t(n > 0 ? n : 1)));
        if (made && n > 0) WideCharToMultiByte(ctx->settings.codePage, 0, w, -1, made, n, nullptr, nullptr);
        text = made ? made : "";
    } else if (c->type & VT_Q_INT) {
        snprintf(number, sizeof number, "%ld", long(c->ival));
        text = number;
    } else if (c->type & VT_Q_FLOAT) {
        char buf[400];
        FormatFloat(ctx, &c->fval, buf);
        lstrcpynA(number, buf, sizeof number);
        text = number;
    } else {
        text = "Error - unknown type";
    }
    // The answer is the full length with the terminator, even when the copy is cut, so "abc"
    // answers 4. A caller can ask with size 0 first to learn the room it needs; 0 itself means
    // there is no such element.
    int32_t answer = int32_t(strlen(text)) + 1;
    CopyOut(out, text, size);
    // The block is freed only after the copy, because text may point into it.
    if (made) HeapFree(GetProcessHeap(), 0, made);
    return answer;
}

// Service 46: one array element set to an ANSI text.
int32_t ElementSet(ScriptContext* ctx, const char* name, const char* subs, const char* text) {
    ValueCore* c = ArrayElementFromText(ctx, name, subs);
    if (!c) return 0;
    // Cells that hold an array or a variant are refused before anything is released, so a refused
    // call leaves the element as it was.
    if (c->type & (VT_Q_ARRAY | VT_Q_VARIANT)) {
        MessageBoxOrLog(ctx, ctx->host.hostWindow,
                        (c->type & VT_Q_ARRAY) ? "Cannot reassign an array type" : "Cannot reassign a variant type",
                        "DllServices Error", MB_SETFOREGROUND);
        return 0;
    }
    // The old contents must be released before the cell is cleared, or the references to them
    // would be lost.
    ReleaseValue(ctx, c, 0, VK_CELL);
    memset(c, 0, sizeof *c);
    if (!text) text = "";
    c->text = HeapDupText(ctx, text);
    if (!c->text) {
        // Without memory for the text the cell becomes the integer 0. The text type is set only
        // once a text exists, so no cell claims a text it does not have.
        CellSetInt(c, 0);
        return 0;
    }
    c->type = VT_Q_TEXT;
    return int32_t(strlen(text)) + 1;
}

// The arguments change meaning with the service number: n is a value, a size or a window handle,
// and data is a length, a handle or an address. Services that change a setting mostly answer its
// previous value, so a caller can put it back later.
int32_t Service(ScriptContext* ctx, int svc, char* s1, char* s2, int32_t n, intptr_t data, int& errorBack) {
    switch (svc) {
    case 0: return HostTexts(ctx, s1, s2);
    case 1: return SetVarOrBuffer(ctx, s1, s2, data);
    case 2: return VarValueText(ctx, s1, s2, n);
    case 3: {
        int32_t prev = ctx->host.hostHooks;
        ctx->host.hostHooks = uint8_t(n);
        return prev;
    }
    case 4: return ctx->run.lastRunError;
    case 5: return ctx->run.lastRunResult;
    case 6: return ctx->run.lineStart;
    case 7:
        // This only records the request in the context; nothing is stopped inside this call.
        ctx->run.cancelRequest = 1;
        ctx->run.cancelNotice = 1;
        ctx->run.showCancelMessage = n ? 1 : 0;
        return 1;
    case 8: {
        int32_t prev = ctx->extend.hostDialogSwitch;
        ctx->extend.hostDialogSwitch = n;
        return prev;
    }
    case 9: return s1 ? DecodeScriptBuffer(ctx, s1, uint32_t(data)) : 0;
    case 11:
        if (s1) return ParseData(ctx, s1);
        if (s2) return ParseDataW(ctx, reinterpret_cast<const wchar_t*>(s2));
        return 0;
    // The error cannot be set here, because the call frame restores the old error word after the
    // service. It is handed back through errorBack and set after that.
    case 13: errorBack = n & 0xFFFF; return 1;
    case 14: return ctx->settings.terminationFlags;
    case 15: return MenuItemFindByPath(ctx, s1, reinterpret_cast<HMENU>(data));
    case 16: return RunAssociated(ctx, n, s1, int32_t(data), 0);
    case 17: return WindowPositionSave(ctx, s1, reinterpret_cast<HWND>(intptr_t(n)));
    case 18: return WindowPositionRestore(ctx, s1, reinterpret_cast<HWND>(intptr_t(n)));
    case 19: return WindowActivate(ctx, s1);
    case 20: {
        int32_t prev = ctx->settings.hiddenFilesInLists;
        // A value other than 0 and 1 changes nothing, so such a call just reads the setting.
        if (n == 0 || n == 1) ctx->settings.hiddenFilesInLists = n;
        return prev;
    }
    case 21: return MarkEncoded(ctx, s1);
    // The character is widened with its sign, so a delimiter of 0xA7 is answered as -89.
    case 22: return int32_t(int8_t(ctx->settings.itemDelimiter));
    case 23: {
        int32_t prev = ctx->settings.quietMode;
        if (n == 0 || n == 1) ctx->settings.quietMode = n;
        if (s1 && s1[0]) lstrcpynA(ctx->settings.quietLogFile, s1, MAX_PATH);
        return prev;
    }
    case 25:
        // The one size n applies to both output buffers. The answer tells whether either text
        // exists, even when no buffer was given.
        CopyOut(s1, ctx->err.lastBoxTitle, n);
        CopyOut(s2, ctx->err.lastBoxText, n);
        return (ctx->err.lastBoxTitle[0] || ctx->err.lastBoxText[0]) ? 1 : 0;
    case 24: return SwitchBuiltins(ctx, s1, s2, n);
    case 28: return CopyToBinaryBuffer(ctx, s1, int32_t(uintptr_t(s2)), int32_t(data));
    case 29:
        if (n == 1) return ctx->vars.count;
        if (n == 2) {
            // Only the low 16 bits of data form the index.
            uint32_t i = uint32_t(data) & 0xFFFF;
            // Only addresses inside the table are handed out.
            if (i >= ctx->vars.capacity || !ctx->host.varTable) return 0;
            return int32_t(uintptr_t(&ctx->host.varTable[i]));
        }
        return 0;
    case 30: {
        int32_t prev = ctx->settings.errorWebPage;
        if (n == 0 || n == 1) ctx->settings.errorWebPage = n;
        if (s1 && s1[0]) lstrcpynA(ctx->settings.errorWebAddress, s1, sizeof ctx->settings.errorWebAddress);
        return prev;
    }
    case 31: return 1;
    case 32: return RunAsTokenSet(ctx, data, n);
    case 33: return UncompressBuffer(s1, n, int32_t(data));
    case 37: return ctx->run.cancelRequest;
    case 39: {
        int32_t prev = ctx->run.includeOptions;
        if (n >= 0 && n <= 3) ctx->run.includeOptions = n;
        return prev;
    }
    case 40:
        if (s1) lstrcpynA(ctx->udf.scriptFile, s1, sizeof ctx->udf.scriptFile);
        return 1;
    case 41: return data ? int32_t(uintptr_t(ctx->heap.base + uint32_t(data))) : 0;
    case 42: return int32_t(HeapDupText(ctx, s1 ? s1 : ""));
    case 43: return BufferInfo(ctx, s1, s2, n);
    case 44: return BufferPoke(ctx, s1, s2, n, data);
    case 45: return ElementText(ctx, s1, s2, reinterpret_cast<char*>(data), n);
    case 46: return ElementSet(ctx, s1, s2, reinterpret_cast<const char*>(data));
    case 47:
        ErrorInfoAppend(ctx, s1);
        return 1;
    case 48: return int32_t(uintptr_t(ctx->host.hostWindow));
    case 49:
        CopyOut(s1, ctx->settings.exitText, n);
        return ctx->settings.exitText[0] ? 1 : 0;
    case 50: return ComVariableText(ctx, s1, s2, n, data);
    case 51:
        // A nonzero n claims the owner field, and the claim fails while it is taken, even by the
        // same value. With n 0 it is released, but only for the value that claimed it.
        if (n) {
            if (ctx->extend.owner) return 0;
            ctx->extend.owner = uintptr_t(data);
            return 1;
        }
        if (ctx->extend.owner != uintptr_t(data)) return 0;
        ctx->extend.owner = 0;
        return 1;
    case 52: return StackListing(ctx);
    case 53:
        for (const FileHandleSlot& f : ctx->files)
            if (f.handle && int32_t(uintptr_t(f.handle)) == n) return n;
        return 0;
    case 54: return ctx->dialogs.callbackBits;
    default: return 1;   // numbers without a service change nothing
    }
}

}  // namespace

extern "C" int32_t __cdecl DLLServices(HGLOBAL context, int32_t service, char* s1, char* s2, int32_t n,
                                       intptr_t data) {
    if (!context) return 0;
    auto* ctx = static_cast<ScriptContext*>(GlobalLock(context));
    if (!ctx) return 0;
    // The table pointer found on entry is put back on exit, so a call made while a built-in is
    // running leaves that built-in's pointer as it was.
    VarEntry* savedTable = ctx->host.varTable;
    VarEntry* table = ctx->vars.tableHandle ? static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle)) : nullptr;
    if (!table) {
        GlobalUnlock(context);
        return 0;
    }
    ctx->host.varTable = table;
    ctx->heap.base = ctx->heap.commitBase;
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    // The error word starts at zero so that the check after the service sees only errors the
    // service itself raised.
    SetError(ctx, 0);
    // Only the low 16 bits select the service, so 0x10005 runs service 5.
    int svc = service & 0xFFFF;
    int errorBack = -1;
    // Numbers above 54 answer 0, while unused numbers up to 54 reach the default case and answer
    // 1.
    int32_t answer = svc > 54 ? 0 : Service(ctx, svc, s1, s2, n, data, errorBack);
    // A service that raised an error answers 0 whatever it returned. The error word is then
    // restored, so the caller learns of the failure from the answer alone.
    if (HasError(ctx)) answer = 0;
    keep.Restore();
    // This must follow the restore, which would otherwise overwrite it. The mark for "none" is -1
    // because 0 is a valid word to hand back and clears the error.
    if (errorBack >= 0) SetError(ctx, errorBack);  // service 13
    GlobalUnlock(ctx->vars.tableHandle);
    ctx->host.varTable = savedTable;
    GlobalUnlock(context);
    return answer;
}
