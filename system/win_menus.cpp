// win_menus.cpp: SendMenusTo and SendMenusToEx: a menu command of another
// program chosen by the item texts along its menu path, from the window's
// classic menu bar or, in the second mode of SendMenusToEx, from the
// command bars of a running automation server.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/pump.h"
#include "system/win_builtins.h"
#include "system/win_find.h"
#include "system/win_foreground.h"
#include "textdata/strprim.h"

namespace {

// The letters and digits of a text (double-byte characters kept), up to a
// backslash or, for menu texts, a TAB.
void Reduce(const char* text, char stop, char* out, int size) {
    // The limit of size - 2 leaves room for a two-byte character and the terminator. "File >
    // Open..." becomes "FileOpen", so blanks, ampersands, dots and separators play no part in a
    // comparison.
    int n = 0;
    for (const char* p = text; *p && *p != stop && n < size - 2;) {
        // Both bytes are taken together because a trail byte can have the value of a backslash,
        // which would otherwise end the text early.
        if (IsLeadByte(uint8_t(*p)) && p[1]) {
            out[n++] = p[0];
            out[n++] = p[1];
            p += 2;
            continue;
        }
        if (IsCharAlphaNumericA(*p)) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
}

// State shared by the levels of one Walk. The path holds the raw item texts from the menu bar down
// to the current item, joined without separators; id starts at -1 and is set when a command
// matches.
struct MenuWalk {
    const char* wanted;     // the reduced path
    char        path[TEXTBUF];
    int         id;
};

// Depth-first search that stops at the first match in menu order. Each level appends its item text
// at base, the length it was handed: "&File" followed by "&Open...\tCtrl+O" reduces to "FileOpen".
// Submenus nested more than 10 deep are not searched.
bool Walk(MenuWalk& w, HMENU menu, int depth) {
    if (depth > 10) return false;
    int count = GetMenuItemCount(menu);
    size_t base = strlen(w.path);
    for (int pos = 0; pos < count; ++pos) {
        w.path[base] = 0;
        char item[TEXTBUF];
        item[0] = 0;
        // The size shrinks as the path grows, but not below 1, so the item text still fits behind
        // base.
        GetMenuStringA(menu, UINT(pos), item, int(sizeof item - base > 1 ? sizeof item - base : 1), MF_BYPOSITION);
        lstrcpynA(w.path + base, item, int(sizeof w.path - base));
        HMENU sub = GetSubMenu(menu, pos);
        // A submenu is not compared itself; its text stays in the path as the prefix of the items
        // below it.
        if (sub) {
            if (Walk(w, sub, depth + 1)) return true;
            continue;
        }
        // Without a text the path would equal the parent's, so a wanted "File" would match a
        // separator in the File menu.
        if (!item[0]) continue;  // a separator is no command
        char reduced[TEXTBUF];
        Reduce(w.path, '\t', reduced, sizeof reduced);
        if (lstrcmpiA(reduced, w.wanted) == 0) {
            w.id = int(GetMenuItemID(menu, pos));
            return true;
        }
    }
    w.path[base] = 0;
    return false;
}

// Waits in steps of 100 ms until the window's process is idle.
void WaitInputIdle(ScriptContext* ctx, HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // Waiting also needs SYNCHRONIZE where the wait includes the process
    // handle itself (Wine).
    HANDLE process = pid ? OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid) : nullptr;
    if (!process) return;
    // Idle or a failed wait ends the loop; a timeout pumps messages and tries again, so the script
    // can still be cancelled while the other program is busy.
    while (!ctx->run.cancelRequest) {
        DWORD r = WaitForInputIdle(process, 100);
        if (r != WAIT_TIMEOUT) break;
        PumpMessages(ctx);
    }
    CloseHandle(process);
}

}  // namespace

// Returns the command id of the first matching item, or -1. A null path counts as empty, and the
// wanted text ends at the first backslash.
int MenuItemFindByPath(ScriptContext*, const char* path, HMENU menu) {
    char wanted[TEXTBUF];
    char cut[TEXTBUF];
    lstrcpynA(cut, path ? path : "", sizeof cut);
    Reduce(cut, '\\', wanted, sizeof wanted);
    MenuWalk w;
    w.wanted = wanted;
    w.path[0] = 0;
    w.id = -1;
    Walk(w, menu, 0);
    return w.id;
}

namespace {

// Returns 1 once the command is posted, or 0 with an error set. A window that is missing, has no
// menu or lacks the item ends the call before anything is posted.
int SendMenusTo(ScriptContext* ctx, const char* spec, const char* path) {
    HWND w = WinFindEx(ctx, spec ? spec : "", 0);
    if (!w) {
        SetError(ctx, MSG_WINACTIVATE_WINDOW_NOT_FOUND);
        return 0;
    }
    if (ctx->settings.sendKeyWaitIdle && !WinIsDos(ctx, nullptr, w, 1)) {
        char exe[MAX_PATH + 1];
        if (WinExeNameGet(ctx, w, exe, sizeof exe) && lstrcmpA(exe, "(16-bit application)") != 0)
            WaitInputIdle(ctx, w);
    }
    ActivateWindow(ctx, w);
    HMENU menu = GetMenu(w);
    if (!menu || GetMenuItemCount(menu) <= 0) {
        SetError(ctx, MSG_SENDMENUSTO_WINDOW_MENU_NOT_ACCESSIBLE);
        return 0;
    }
    int command = MenuItemFindByPath(ctx, path, menu);
    if (command == -1) {
        SetError(ctx, MSG_SENDMENUSTO_MENUITEM_NAME_NOT_FOUND);
        return 0;
    }
    // Posting does not wait for the command to be handled, so a modal dialog it opens cannot block
    // the script. The result 1 means that the message was queued, not that the command succeeded.
    if (!PostMessageA(w, WM_COMMAND, WPARAM(uint32_t(command)), 0)) {
        SetError(ctx, MSG_SENDMENUSTO_POSTMESSAGE_FAILED);
        return 0;
    }
    if (ctx->settings.winCloseDelay > 0) WaitWithPump(ctx, uint32_t(ctx->settings.winCloseDelay));
    return 1;
}

// A property of a dispatch object, found by name; the answer is the
// failing HRESULT or the last successful one.
HRESULT PropertyGet(IDispatch* object, const wchar_t* name, VARIANT* args, UINT argCount, VARIANT* out,
                    WORD flags = DISPATCH_PROPERTYGET) {
    DISPID dispid = 0;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr)) return hr;
    // Invoke expects arguments in reverse order; the callers here pass at most one, so a caller
    // with more must reverse them.
    DISPPARAMS params = {args, nullptr, argCount, 0};
    VariantInit(out);
    return object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, out, nullptr, nullptr);
}

// The added reference lets the object outlive the variant, so the caller must release it.
bool DispatchOf(VARIANT& v, IDispatch** out) {
    if (v.vt != VT_DISPATCH || !v.pdispVal) return false;
    *out = v.pdispVal;
    (*out)->AddRef();
    return true;
}

// The object a property of an object holds, with a reference of its own.
HRESULT ObjectProperty(IDispatch* object, const wchar_t* name, IDispatch** out) {
    VARIANT v;
    HRESULT hr = PropertyGet(object, name, nullptr, 0, &v);
    // The variant is not cleared here, because a failed name lookup returns before PropertyGet
    // initialises it.
    if (FAILED(hr)) return hr;
    bool ok = DispatchOf(v, out);
    VariantClear(&v);
    return ok ? S_OK : E_NOINTERFACE;
}

}  // namespace

// On success the result holds a reference to the menu bar, which the caller gives up with
// VariantClear.
HRESULT ActiveMenuBarGet(IDispatch* server, VARIANT* result) {
    IDispatch* barsDisp = nullptr;
    HRESULT hr = ObjectProperty(server, L"CommandBars", &barsDisp);
    if (FAILED(hr)) return hr;
    hr = PropertyGet(barsDisp, L"ActiveMenuBar", nullptr, 0, result);
    barsDisp->Release();
    if (SUCCEEDED(hr) && result->vt != VT_DISPATCH) hr = E_NOINTERFACE;
    return hr;
}

HRESULT MenuControlFind(IDispatch* current, const wchar_t* caption, VARIANT* result, int level) {
    IDispatch* bar = nullptr;
    HRESULT hr = S_OK;
    // At level 0 current is the menu bar itself. Deeper down it is a control found by the previous
    // step, and its items are reached through its CommandBar.
    if (level > 0) {
        hr = ObjectProperty(current, L"CommandBar", &bar);
        if (FAILED(hr)) return hr;
    } else {
        bar = current;
        // Balances the Release below, which serves both branches.
        bar->AddRef();
    }
    IDispatch* collection = nullptr;
    hr = ObjectProperty(bar, L"Controls", &collection);
    bar->Release();
    if (FAILED(hr)) return hr;
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocString(caption);
    hr = arg.bstrVal ? PropertyGet(collection, L"Item", &arg, 1, result) : E_OUTOFMEMORY;
    VariantClear(&arg);
    collection->Release();
    if (SUCCEEDED(hr) && result->vt != VT_DISPATCH) hr = E_NOINTERFACE;
    return hr;
}

int CommandBarMenuExecute(ScriptContext*, const char* progId, const char* path) {
    if (!progId || !progId[0] || !path || !path[0]) return 0;
    // S_FALSE, for a thread already initialised, counts as success and still needs the matching
    // CoUninitialize.
    if (FAILED(CoInitialize(nullptr))) return 0;
    int answer = 0;
    wchar_t wideId[200];
    CLSID clsid;
    IUnknown* unknown = nullptr;
    IDispatch* server = nullptr;
    // GetActiveObject attaches to a running instance and does not start one, so the answer stays 0
    // when the server is not running.
    if (MultiByteToWideChar(CP_ACP, 0, progId, -1, wideId, 200) && SUCCEEDED(CLSIDFromProgID(wideId, &clsid)) &&
        SUCCEEDED(GetActiveObject(clsid, nullptr, &unknown)) &&
        SUCCEEDED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&server)))) {
        VARIANT current;
        if (SUCCEEDED(ActiveMenuBarGet(server, &current))) {
            // The captions, separated by "|", blanks and tabs around each removed.
            const char* p = path;
            bool ok = true;
            // "File | Save As" looks up "File" in the menu bar at level 0, then "Save As" in the
            // control found, at level 1.
            for (int level = 0; ok && *p; ++level) {
                const char* end = p;
                while (*end && *end != '|') ++end;
                const char* a = p;
                const char* b = end;
                while (a < b && (*a == ' ' || *a == '\t')) ++a;
                while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
                char caption[201];
                int n = int(b - a) < 200 ? int(b - a) : 200;
                memcpy(caption, a, size_t(n));
                caption[n] = 0;
                wchar_t wide[201];
                if (!MultiByteToWideChar(CP_ACP, 0, caption, -1, wide, 201)) wide[0] = 0;
                VARIANT next;
                ok = SUCCEEDED(MenuControlFind(current.pdispVal, wide, &next, level));
                // The old object is released after the lookup that needed it. The plain copy then
                // hands the reference in next over to current, so next must not be cleared as
                // well.
                VariantClear(&current);
                if (ok) current = next;
                else VariantInit(&current);
                p = *end ? end + 1 : end;
            }
            if (ok && current.vt == VT_DISPATCH) {
                VARIANT none;
                answer = SUCCEEDED(PropertyGet(current.pdispVal, L"Execute", nullptr, 0, &none, DISPATCH_METHOD)) ? 1 : 0;
                VariantClear(&none);
            }
            VariantClear(&current);
        }
    }
    // The interfaces must be released before CoUninitialize ends COM on this thread.
    if (server) server->Release();
    if (unknown) unknown->Release();
    CoUninitialize();
    return answer;
}

void BiSendMenusTo(BUILTIN_ARGS) {
    (void)wide, (void)count;
    const char* spec = ArgText(ctx, pack, 1);
    const char* path = ArgText(ctx, pack, 2);
    if (id == KW_SENDMENUSTO) {
        SetResultInt(result, SendMenusTo(ctx, spec, path));
        return;
    }
    int mode = ArgInt(pack, 4);
    if (mode == 0) {
        SetResultInt(result, SendMenusTo(ctx, spec, path));
    } else if (mode == 1) {
        // In this mode the window is optional: an empty text skips the activation, since the
        // command goes to the automation server and not to a window.
        if (spec && spec[0]) {
            HWND w = WinFind(ctx, spec);
            if (w) ActivateWindow(ctx, w);
            else SetError(ctx, MSG_WINACTIVATE_WINDOW_NOT_FOUND);
        }
        int done = CommandBarMenuExecute(ctx, ArgText(ctx, pack, 3), path);
        // This one error covers any failure on the automation path, including a server that is not
        // running.
        if (!done) SetError(ctx, MSG_SENDMENUSTO_MENUITEM_NAME_NOT_FOUND);
        SetResultInt(result, done);
    }
}
