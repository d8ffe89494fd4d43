// keyboard.cpp: keyboard input. The SendKey key-string language and its
// targeted forms, WaitForKey and WaitForKeyEx, IsKeyDown, the lock-key
// toggles, IgnoreInput and the input block that boxes lift while they
// show (UserInputAllow), and the release of keys and buttons that a run
// leaves pressed.
#include <windows.h>

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dialogs/key_names.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "system/keyboard.h"
#include "system/system_services.h"
#include "system/win_builtins.h"
#include "system/win_find.h"

namespace {

// Modifier bits of one key.
enum : int {
    MOD_SHIFT_ = 0x1, MOD_CTRL_ = 0x2, MOD_ALT_ = 0x4, MOD_LALT = 0x8, MOD_RALT = 0x10, MOD_LCTRL = 0x20,
    MOD_RCTRL = 0x40, MOD_LSHIFT = 0x80, MOD_RSHIFT = 0x100, MOD_LWIN_ = 0x200, MOD_RWIN_ = 0x400, MOD_APPS = 0x800,
};
const int kAltBits = MOD_ALT_ | MOD_LALT | MOD_RALT;

// The press order of the modifiers; releases run the Alt keys first (before
// the key comes up) and the rest in reverse.
struct ModKey { int bit, vk; };
const ModKey kPressOrder[] = {
    {MOD_SHIFT_, VK_SHIFT},  {MOD_LSHIFT, VK_LSHIFT}, {MOD_RSHIFT, VK_RSHIFT}, {MOD_CTRL_, VK_CONTROL},
    {MOD_LCTRL, VK_LCONTROL}, {MOD_RCTRL, VK_RCONTROL}, {MOD_LWIN_, VK_LWIN},   {MOD_RWIN_, VK_RWIN},
    {MOD_APPS, VK_APPS},     {MOD_ALT_, VK_MENU},     {MOD_LALT, VK_LMENU},    {MOD_RALT, VK_RMENU},
};
const int kPressCount = 12;
const int kAltFirst = 9;  // the Alt keys are the last three of the press order

// A repeat count above this is refused as a bad brace form: it would keep
// the host busy for hours and can only be a typing error.
const long kMaxRepeat = 10000;

void PumpTwice(ScriptContext* ctx) {
    PumpMessagesQuick(ctx);
    PumpMessagesQuick(ctx);
}

bool ExtendedKey(int vk) {
    return !((vk >= 8 && vk <= 32) || (vk >= 48 && vk <= 90) || (vk >= 112 && vk <= 135) || (vk >= 186 && vk <= 192) ||
             (vk >= 219 && vk <= 222));
}

void MarkHeld(ScriptContext* ctx, int vk, bool held) {
    uint8_t& b = ctx->system.keysHeld[(vk >> 3) & 31];
    if (held) b |= uint8_t(1u << (vk & 7));
    else b &= uint8_t(~(1u << (vk & 7)));
}

// The raw event, without the dispatch.
void KeyEventRaw(ScriptContext* ctx, int vk, int press) {
    DWORD flags = press ? 0 : KEYEVENTF_KEYUP;
    if (vk == 0) {
        vk = VK_RETURN;  // the keypad Enter
        flags |= KEYEVENTF_EXTENDEDKEY;
    } else if (ExtendedKey(vk)) {
        flags |= KEYEVENTF_EXTENDEDKEY;
    }
    WORD scan = WORD(MapVirtualKeyA(UINT(vk), 0));
    typedef UINT(WINAPI * SendInputFn)(UINT, LPINPUT, int);
    auto send = reinterpret_cast<SendInputFn>(ctx->entry.sendInput);
    if (ctx->settings.sendInputInUse && send) {
        INPUT in = {};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = WORD(vk);
        in.ki.wScan = scan;
        in.ki.dwFlags = flags;
        send(1, &in, sizeof in);
    } else {
        keybd_event(BYTE(vk), BYTE(scan), flags, 0);
    }
    MarkHeld(ctx, vk, press != 0);
}

// A press and a release of a lock key: its toggle flips.
void TogglePress(int vk) {
    BYTE scan = BYTE(MapVirtualKeyA(UINT(vk), 0));
    keybd_event(BYTE(vk), scan, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(BYTE(vk), scan, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
}

// ---- SendKey ---------------------------------------------------------------

// The key-name row whose name equals name without regard to case, or -1.
int KeyNameLookup(const char* name) {
    for (int i = 0; i < KEY_NAME_ROWS; ++i)
        if (lstrcmpiA(KeyNameTable[i].name, name) == 0) return i;
    return -1;
}

// Sends the key count times with the modifier bits.
void SendKeyTimes(ScriptContext* ctx, int vk, int mods, long count) {
    if (count <= 0) return;
    int kept = -1;
    if (g_win.isNt5 && (mods & kAltBits)) kept = UserInputAllow(ctx, 1);
    for (long n = 0; n < count; ++n) {
        if (n && ctx->run.cancelRequest) break;
        for (int i = 0; i < kPressCount; ++i)
            if (mods & kPressOrder[i].bit) KeyEventSend(ctx, kPressOrder[i].vk, 1);
        KeyEventSend(ctx, vk, 1);
        for (int i = kPressCount - 1; i >= kAltFirst; --i)
            if (mods & kPressOrder[i].bit) KeyEventSend(ctx, kPressOrder[i].vk, 0);
        KeyEventSend(ctx, vk, 0);
        for (int i = kAltFirst - 1; i >= 0; --i)
            if (mods & kPressOrder[i].bit) KeyEventSend(ctx, kPressOrder[i].vk, 0);
    }
    if (kept >= 0) UserInputAllow(ctx, kept);
}

// The key that types the character on the current layout, with the Shift,
// Ctrl and Alt it needs. A character the layout cannot type sends nothing.
void SendCharKey(ScriptContext* ctx, unsigned char c, int mods, long count) {
    SHORT k = VkKeyScanA(char(c));
    if (k == -1) return;
    int layout = (k >> 8) & 0xFF;
    int extra = (layout & 1 ? MOD_SHIFT_ : 0) | (layout & 2 ? MOD_CTRL_ : 0) | (layout & 4 ? MOD_ALT_ : 0);
    SendKeyTimes(ctx, k & 0xFF, mods | extra, count);
}

// Sends the next step of the text; answers 0, or -1 on a bad brace form.
int SendKeyParse(ScriptContext* ctx, const char** pos, int mods) {
    unsigned char c = uint8_t(**pos);
    if (!c) return 0;
    ++*pos;
    if (c == '+' || c == '^' || c == '!') {
        int bit = c == '+' ? MOD_SHIFT_ : c == '^' ? MOD_CTRL_ : MOD_ALT_;
        int r = SendKeyParse(ctx, pos, mods | bit);
        if (!ctx->system.sendKeyConsole) PumpTwice(ctx);
        return r;
    }
    if (c == '~') {
        SendKeyTimes(ctx, VK_RETURN, mods, 1);
        return 0;
    }
    if (c != '{') {
        SendCharKey(ctx, c, mods, 1);
        return 0;
    }
    const char* p = *pos;
    if (p[0] && p[1] == '}') {
        *pos = p + 2;
        SendCharKey(ctx, uint8_t(p[0]), mods, 1);
        return 0;
    }
    const char* close = strchr(p, '}');
    if (!close) return -1;
    *pos = close + 1;
    size_t len = size_t(close - p);
    const char* blank = static_cast<const char*>(memchr(p, ' ', len));
    size_t nameLen = blank ? size_t(blank - p) : len;
    long count = 1;
    if (blank) {
        // The repeat count: a decimal integer after the blank.
        const char* d = blank + 1;
        bool negative = false;
        while (d < close && *d == ' ') ++d;
        if (d < close && (*d == '-' || *d == '+')) negative = *d++ == '-';
        count = 0;
        while (d < close && isdigit(uint8_t(*d))) {
            count = count * 10 + (*d++ - '0');
            if (count > kMaxRepeat) break;
        }
        if (!negative && count > kMaxRepeat) return -1;
        if (negative) count = -count;
    }
    if (nameLen == 1) {
        SendCharKey(ctx, uint8_t(p[0]), mods, count);
        return 0;
    }
    if (nameLen == 0 || nameLen > KEY_NAME_MAX) return -1;
    char name[KEY_NAME_MAX + 1];
    memcpy(name, p, nameLen);
    name[nameLen] = 0;
    int row = KeyNameLookup(name);
    if (row < 0) return -1;
    SendKeyTimes(ctx, KeyNameTable[row].word & 0xFF, mods, count);
    return 0;
}

// Waits in steps of 100 ms until the window's process is idle; 1 when idle.
int WinWaitInputIdle(ScriptContext* ctx, HWND window) {
    for (;;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (!pid) return 0;
        HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
        if (!h) return 0;
        DWORD r = WaitForInputIdle(h, 100);
        CloseHandle(h);
        if (r == 0) return 1;
        if (r == WAIT_FAILED) return 0;
        PumpMessages(ctx);
        if (ctx->run.cancelRequest) return 0;
    }
}

// Looks at the foreground window before each step: a new window (or a new
// title) is tested once for being a console and for idleness.
void SendKeyForeground(ScriptContext* ctx) {
    auto& sys = ctx->system;
    HWND fg = GetForegroundWindow();
    if (!fg) {
        sys.sendKeyWindow = nullptr;
        sys.sendKeyTitle[0] = 0;
        sys.sendKeyWaitIdle = sys.sendKeyConsole = 0;
        return;
    }
    char title[80];
    GetWindowTextA(fg, title, sizeof title);
    if (fg != sys.sendKeyWindow || strcmp(title, sys.sendKeyTitle) != 0) {
        sys.sendKeyWindow = fg;
        lstrcpynA(sys.sendKeyTitle, title, sizeof sys.sendKeyTitle);
        sys.sendKeyWaitIdle = sys.sendKeyConsole = 0;
        if (WinIsDos(ctx, nullptr, fg, 1)) {
            if (ctx->settings.sendKeyConsoleQuick) sys.sendKeyConsole = 1;
        } else if (ctx->settings.sendKeyWaitIdle) {
            char exe[MAX_PATH + 1];
            if (WinExeNameGet(ctx, fg, exe, sizeof exe) && strcmp(exe, "(16-bit application)") != 0)
                sys.sendKeyWaitIdle = 1;
        }
    }
    if (sys.sendKeyWaitIdle) WinWaitInputIdle(ctx, fg);
}

int SendKeyText(ScriptContext* ctx, const char* text) {
    int kept = -1;
    if (g_win.is98OrMe) kept = UserInputAllow(ctx, 1);
    // Lock keys would change what the keys type: Caps Lock would invert the
    // case of every letter, Num Lock the keypad of a console.
    HWND fg = GetForegroundWindow();
    int numWas = 0;
    if (fg && WinIsDos(ctx, nullptr, fg, 1)) numWas = KeyToggle(ctx, 1, VK_NUMLOCK, 0);
    int capsWas = KeyToggle(ctx, 1, VK_CAPITAL, 0);
    const char* p = text ? text : "";
    int r = 0;
    while (*p && r == 0 && !ctx->run.cancelRequest) {
        if (ctx->settings.sendKeyWaitIdle || ctx->settings.sendKeyConsoleQuick) SendKeyForeground(ctx);
        bool console = ctx->system.sendKeyConsole != 0;
        if (!console) PumpTwice(ctx);
        r = SendKeyParse(ctx, &p, 0);
        if (!console) {
            PumpTwice(ctx);
            if (ctx->settings.sendKeyDelay > 0) WaitWithPump(ctx, uint32_t(ctx->settings.sendKeyDelay));
        }
    }
    if (ctx->system.sendKeyConsole) PumpTwice(ctx);
    // The keys were switched off here, so they are switched back without
    // reading the state again (the thread's copy of it may lag behind).
    if (numWas) TogglePress(VK_NUMLOCK);
    if (capsWas) TogglePress(VK_CAPITAL);
    if (kept >= 0) UserInputAllow(ctx, kept);
    return r;
}

// ---- WaitForKey ------------------------------------------------------------

const int kSpecShift = 0x8000, kSpecCtrl = 0x4000, kSpecAlt = 0x2000;
const int kMaxSpecs = 100;

// Parses one key pattern into its slot; 1 when it names a key, else 0 (3123 when
// it holds only modifiers).
int KeySpecParse(ScriptContext* ctx, int slot, const char* spec) {
    if (slot > kMaxSpecs || !spec || !*spec) return 0;
    int mods = 0, key = -1;
    for (const char* p = spec; *p && key < 0; ++p) {
        unsigned char c = uint8_t(toupper(uint8_t(*p)));
        if (c == '!') { mods |= kSpecAlt; continue; }
        if (c == '+') { mods |= kSpecShift; continue; }
        if (c == '^') { mods |= kSpecCtrl; continue; }
        if (c == '{') {
            char name[40];
            int n = 0;
            const char* q = p + 1;
            while (*q && *q != '}') {
                if (n < int(sizeof name) - 1) name[n++] = char(toupper(uint8_t(*q)));
                ++q;
            }
            name[n] = 0;
            if (n >= 2) {
                int row = KeyNameFind(name);
                if (row >= 0) {
                    ctx->system.keySpecs[slot] = uint16_t(mods | (KeyNameTable[row].word & 0xFF));
                    return 1;
                }
            } else if (n == 1) {
                c = uint8_t(name[0]);
                key = isalnum(c) ? c : (VkKeyScanA(char(c)) & 0xFF);
                break;
            }
            continue;  // empty or unknown: the walk goes on after the brace
        }
        key = isalnum(c) ? c : (VkKeyScanA(char(c)) & 0xFF);
    }
    if (key < 0) {
        ctx->system.keySpecs[slot] = uint16_t(mods);
        SetError(ctx, MSG_WAITFORKEY_INVALID_KEY_CODES_SPECIFIED);
        return 0;
    }
    ctx->system.keySpecs[slot] = uint16_t(mods | (key & 0xFF));
    return 1;
}

bool Down(int vk) { return (GetKeyState(vk) & 0x8000) || (GetAsyncKeyState(vk) & 0x8000); }

int KeySpecPoll(ScriptContext* ctx) {
    int state = (Down(VK_SHIFT) ? kSpecShift : 0) | (Down(VK_CONTROL) ? kSpecCtrl : 0) | (Down(VK_MENU) ? kSpecAlt : 0);
    // Every key is asked once per poll, so that its "pressed since" bit is
    // not taken by an earlier slot of the same key.
    SHORT asked[256];
    bool have[256] = {};
    int hit = 0;
    for (int i = 1; i <= ctx->system.keySpecCount && i <= kMaxSpecs; ++i) {
        int spec = ctx->system.keySpecs[i];
        int vk = spec & 0xFF;
        if (!vk) continue;
        if (!have[vk]) {
            asked[vk] = GetAsyncKeyState(vk);
            have[vk] = true;
        }
        if (!hit && (spec & 0xE000) == state && uint16_t(asked[vk]) == 0x8001) hit = i;
    }
    return hit;
}

// ---- Handlers --------------------------------------------------------------

void BiSendKeyImpl(ScriptContext* ctx, resultants* result, const char* text) {
    SetResultInt(result, SendKeyText(ctx, text));
}

}  // namespace

// ---- Services --------------------------------------------------------------

void KeyEventSend(ScriptContext* ctx, int vk, int press) {
    KeyEventRaw(ctx, vk, press);
    if (!ctx->system.sendKeyConsole) PumpTwice(ctx);
}

void MouseEventSend(ScriptContext* ctx, DWORD flags) {
    typedef UINT(WINAPI * SendInputFn)(UINT, LPINPUT, int);
    auto send = reinterpret_cast<SendInputFn>(ctx->entry.sendInput);
    if (g_win.isNt5 && send) {
        INPUT in = {};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = flags;
        send(1, &in, sizeof in);
    } else {
        mouse_event(flags, 0, 0, 0, 0);
    }
    const DWORD downs = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN;
    ctx->system.buttonsHeld |= int(flags & downs);
    // Each up flag is the down flag shifted by one bit.
    ctx->system.buttonsHeld &= ~int((flags >> 1) & downs);
}

void InputReleaseHeld(ScriptContext* ctx) {
    int held = ctx->system.buttonsHeld;
    if (held) MouseEventSend(ctx, DWORD(held) << 1);
    ctx->system.buttonsHeld = 0;
    for (int vk = 0; vk < 256; ++vk)
        if (ctx->system.keysHeld[vk >> 3] & (1u << (vk & 7))) KeyEventRaw(ctx, vk, 0);
    memset(ctx->system.keysHeld, 0, sizeof ctx->system.keysHeld);
}

void InputRunEnd(ScriptContext* ctx) {
    InputReleaseHeld(ctx);
    if (ctx->system.inputBlocked) {
        typedef BOOL(WINAPI * BlockInputFn)(BOOL);
        auto block = reinterpret_cast<BlockInputFn>(ctx->entry.blockInput);
        if (block) block(FALSE);
        ctx->system.inputBlocked = 0;
    }
}

int UserInputAllow(ScriptContext* ctx, int allow) {
    typedef BOOL(WINAPI * BlockInputFn)(BOOL);
    auto block = reinterpret_cast<BlockInputFn>(ctx->entry.blockInput);
    if (!block) return -1;
    block(allow ? FALSE : TRUE);
    return ctx->system.inputBlocked ? 0 : 1;
}

int KeyToggle(ScriptContext* ctx, int set, int vk, int state) {
    (void)ctx;
    BYTE keys[256];
    if (!GetKeyboardState(keys)) memset(keys, 0, sizeof keys);
    // GetKeyState, not the copy of GetKeyboardState: that copy can lag
    // behind toggles that another thread's input caused.
    int old = GetKeyState(vk) & 1;
    if (!set) return old;
    int want = state != 0;
    if (old != want) {
        TogglePress(vk);
        if (g_win.isWindows9x) {
            keys[vk & 0xFF] = BYTE((keys[vk & 0xFF] & ~1) | want);
            SetKeyboardState(keys);
        }
    }
    return old;
}

void BiSendKey(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    BiSendKeyImpl(ctx, result, ArgText(ctx, pack, 1));
}

void BiSendKeysTo(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* spec = ArgText(ctx, pack, 1);
    if (spec && *spec) {
        HWND w = WinFind(ctx, spec);
        if (!w) {
            SetError(ctx, MSG_WINACTIVATE_WINDOW_NOT_FOUND);
            return;
        }
        ActivateWindow(ctx, w);
    }
    BiSendKeyImpl(ctx, result, ArgText(ctx, pack, 2));
}

void BiSendKeysChild(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    HWND parent = WinFind(ctx, ArgText(ctx, pack, 1) ? ArgText(ctx, pack, 1) : "");
    if (!parent) {
        SetError(ctx, MSG_WINACTIVATE_WINDOW_NOT_FOUND);
        return;
    }
    const char* pattern = ArgText(ctx, pack, 2);
    HWND child = WinChildFindT<char>(ctx, parent, pattern ? pattern : "");
    if (!child) {
        SetError(ctx, MSG_ACTIVATECHILD_CHILD_WINDOWS_DOES_NOT_EXIST);
        return;
    }
    if (IsWindowEnabled(child)) {
        ActivateWindow(ctx, parent);
        SendMessageA(child, WM_CHILDACTIVATE, 0, 0);
        HWND up = GetParent(child);
        if (up) SendMessageA(up, WM_MDIRESTORE, reinterpret_cast<WPARAM>(child), 0);
        SendMessageA(child, WM_CHILDACTIVATE, 0, 0);
    }
    BiSendKeyImpl(ctx, result, ArgText(ctx, pack, 3));
}

void BiWaitForKey(BUILTIN_ARGS) {
    (void)id, (void)wide;
    int n = 0;
    for (int j = 1; j <= count && j <= 5; ++j) {
        const char* spec = ArgText(ctx, pack, j);
        if (!spec || !*spec) break;
        if (!KeySpecParse(ctx, j, spec)) return;
        n = j;
    }
    ctx->system.keySpecCount = n;
    while (!ctx->run.cancelRequest) {
        int hit = KeySpecPoll(ctx);
        if (hit) {
            SetResultInt(result, hit);
            return;
        }
        PumpMessages(ctx);
        WaitWithPump(ctx, 20);
    }
}

void BiWaitForKeyEx(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* keys = ArgText(ctx, pack, 1);
    double seconds = ArgFloat(pack, 2);
    int last = 0;
    for (int i = 1; i <= kMaxSpecs; ++i) ctx->system.keySpecs[i] = 0;
    if (keys && *keys) {
        const char* p = keys;
        for (int slot = 1; slot <= kMaxSpecs; ++slot) {
            const char* tab = strchr(p, '\t');
            size_t len = tab ? size_t(tab - p) : strlen(p);
            if (len) {
                char spec[64];
                if (len >= sizeof spec) len = sizeof spec - 1;
                memcpy(spec, p, len);
                spec[len] = 0;
                if (!KeySpecParse(ctx, slot, spec)) return;
                last = slot;
            }
            if (!tab) break;
            p = tab + 1;
        }
    }
    ctx->system.keySpecCount = last;
    bool once = seconds >= -0.0001 && seconds < 0.0001;
    bool unlimited = seconds < -0.0001;
    DWORD limit = 0;
    if (!once && !unlimited) {
        double whole = trunc(seconds);
        limit = DWORD(whole * 1000.0 + trunc((seconds - whole) * 1000.0));
    }
    DWORD start = GetTickCount();
    while (!ctx->run.cancelRequest) {
        int hit = KeySpecPoll(ctx);
        if (hit) {
            SetResultInt(result, hit);
            return;
        }
        if (once) return;
        if (!unlimited && GetTickCount() - start >= limit) return;
        PumpMessages(ctx);
        WaitWithPump(ctx, 20);
    }
}

void BiIsKeyDown(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int secondary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_LBUTTON : VK_RBUTTON;
    bool ctrl = Down(VK_CONTROL) || Down(VK_MBUTTON);
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) || (GetAsyncKeyState(VK_SHIFT) & 0x8000) ||
                 (GetKeyState(VK_RBUTTON) & 0x8000) || (GetAsyncKeyState(secondary) & 0x8000);
    int which = ArgInt(pack, 1), r = 0;
    switch (which) {
    case 1: r = ctrl; break;
    case 2: r = shift; break;
    case 3: r = ctrl || shift; break;
    case 0: r = ctrl && shift; break;
    }
    SetResultInt(result, r);
}

void BiKeyToggleGet(BUILTIN_ARGS) {
    (void)count, (void)wide;
    if (id == KW_KEYTOGGLESET) SetResultInt(result, KeyToggle(ctx, 1, ArgInt(pack, 1) & 0xFF, ArgInt(pack, 2)));
    else SetResultInt(result, KeyToggle(ctx, 0, ArgInt(pack, 1) & 0xFF, 0));
}

void BiIgnoreInput(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int mode = ArgInt(pack, 1);
    if (mode == -1) {
        SetResultInt(result, ctx->system.inputBlocked);
        return;
    }
    typedef BOOL(WINAPI * BlockInputFn)(BOOL);
    auto block = reinterpret_cast<BlockInputFn>(ctx->entry.blockInput);
    if ((mode != 0 && mode != 1) || !block) {
        SetResultInt(result, -1);
        return;
    }
    block(mode ? TRUE : FALSE);
    int old = ctx->system.inputBlocked != 0;
    ctx->system.inputBlocked = mode;
    SetResultInt(result, old);
}
