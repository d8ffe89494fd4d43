// sounds.cpp: sounds and media. Event sounds of the user's scheme (the
// processor's own, and PlayWaveForm), media control commands (PlayMedia,
// PlayMidi) with the hidden notify window that reports the end of a
// medium (MyMMNotifyProc, class "ql8wcmmn"), and the speaker volume of the
// first mixer (SoundVolume).
#include <windows.h>
#include <mmsystem.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "files/path_search.h"
#include "system/sounds.h"
#include "system/system_services.h"

namespace {

const char kMidiAlias[] = "z6o3r8b5a";
const int kMciText = 2050;
const int kPath = 280;

// The event's sound in the user's scheme: registered when its key has a
// default value.
bool EventRegistered(const char* name) {
    char key[300];
    snprintf(key, sizeof key, "AppEvents\\Schemes\\Apps\\.Default\\%s\\.Current", name);
    HKEY k;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    char value[260];
    DWORD size = sizeof value, type = 0;
    LONG r = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS || r == ERROR_MORE_DATA;
}


// Sends one media command; the return text goes to out (kMciText). Answers
// the MCI error (0 for none); the error field is set as the error mode asks.
MCIERROR MediaCommand(ScriptContext* ctx, const char* command, char* out) {
    out[0] = 0;
    ctx->system.mediaDone = 0;
    char copy[kMciText];
    lstrcpynA(copy, command ? command : "", sizeof copy);
    CharUpperA(copy);
    HWND notify = nullptr;
    bool notifying = MediaNotifyRequested(copy);
    if (notifying) {
        notify = CreateWindowA("ql8wcmmn", "", WS_CHILD, 0, 0, 0, 0, ctx->host.hostWindow, nullptr, g_libraryModule,
                               ctx->host.contextHandle);
        if (!notify) {
            SetError(ctx, MSG_PLAYMEDIA_NOTIFY_WINDOW_CREATION_FAILED);
            return MCIERR_INTERNAL;
        }
    }
    MCIERROR err = mciSendStringA(copy, out, kMciText, notify);
    if (err && ctx->err.errorMode != 0) {
        ctx->err.lastError = CTRL_REPORTED_FIRST;
        ctx->err.secondaryError = 998;
        char text[256];
        if (mciGetErrorStringA(err, text, sizeof text)) {
            if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemHand", 99);
            WinToForeground(ctx, ctx->host.hostWindow, 0);
            UINT flags = (ctx->err.errorMode == 2 ? MB_OKCANCEL : MB_OK) | MB_SETFOREGROUND;
            int answer = MessageBoxOrLog(ctx, ctx->host.hostWindow, text, "PlayMedia Error", flags);
            SetError(ctx, CTRL_REPORTED_FIRST);
            ctx->err.secondaryError = 997;
            if (ctx->err.errorMode == 2 && answer == IDOK) SetError(ctx, 0);
        } else {
            SetError(ctx, MSG_PLAYSOUNDS_FILE_NOT_FOUND);
        }
    }
    if (!err && notifying) {
        while (!ctx->system.mediaDone && !ctx->run.cancelRequest) WaitWithPump(ctx, 50);
    }
    if (notify) DestroyWindow(notify);
    return err;
}

// The mixer's speaker volume control; false with the error set.
struct SpeakerVolume {
    HMIXER mixer = nullptr;
    MIXERCONTROLA control;
    ~SpeakerVolume() {
        if (mixer) mixerClose(mixer);
    }
    bool Open(ScriptContext* ctx) {
        if (mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
            mixer = nullptr;
            SetError(ctx, MSG_SOUNDVOLUME_ERROR_OPENING_MIXER_DEVICE);
            return false;
        }
        MIXERLINEA line;
        memset(&line, 0, sizeof line);
        line.cbStruct = sizeof line;
        line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) != MMSYSERR_NOERROR) {
            SetError(ctx, MSG_SOUNDVOLUME_ERROR_GETTING_MIXER_LINE_INFO);
            return false;
        }
        MIXERLINECONTROLSA lc;
        memset(&lc, 0, sizeof lc);
        memset(&control, 0, sizeof control);
        lc.cbStruct = sizeof lc;
        lc.dwLineID = line.dwLineID;
        lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
        lc.cControls = 1;
        lc.cbmxctrl = sizeof control;
        lc.pamxctrl = &control;
        if (mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &lc,
                                  MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR) {
            SetError(ctx, MSG_SOUNDVOLUME_ERROR_ACCESSING_MIXER_CONTROLS);
            return false;
        }
        return true;
    }
    bool Value(DWORD* value, bool set) {
        MIXERCONTROLDETAILS_UNSIGNED v;
        v.dwValue = *value;
        MIXERCONTROLDETAILS d;
        memset(&d, 0, sizeof d);
        d.cbStruct = sizeof d;
        d.dwControlID = control.dwControlID;
        d.cChannels = 1;
        d.cbDetails = sizeof v;
        d.paDetails = &v;
        HMIXEROBJ obj = reinterpret_cast<HMIXEROBJ>(mixer);
        MMRESULT r = set ? mixerSetControlDetails(obj, &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)
                         : mixerGetControlDetailsA(obj, &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
        if (r != MMSYSERR_NOERROR) return false;
        *value = v.dwValue;
        return true;
    }
};

}  // namespace

bool MediaNotifyRequested(const char* s) {
    // Only the word NOTIFY at the end: the system notifies only then, and a
    // wait for a notice that never comes would not end.
    size_t n = strlen(s);
    return n >= 7 && s[n - 7] == ' ' && memcmp(s + n - 6, "NOTIFY", 6) == 0;
}

int PlayWaveForm(ScriptContext* ctx, const char* sound, int mode) {
    if (ctx->settings.quietMode) return 0;
    // The processor's own sounds leave the error word as they found it.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    if (mode != 99) keep.Dismiss();
    const char* name = sound ? sound : "";
    std::string play = name;
    if (*name && !EventRegistered(name)) {
        char found[kPath];
        if (FileSearchPathA(ctx, found, name, sizeof found, 0) & 0xFFFF) {
            play = found;
        } else if (mode == 99) {
            return 1;
        } else {
            play = "SystemDefault";
        }
    }
    UINT flags = UINT(mode) & 0x1B;
    if (flags & SND_LOOP) flags |= SND_ASYNC;
    sndPlaySoundA(play.c_str(), flags);
    keep.Restore();
    return HasError(ctx) ? 0 : 1;
}

// The window that hears of a medium's end for the context whose handle it
// was made with.
extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_CREATE) {
        const CREATESTRUCTA* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return 0;
    }
    if (msg == MM_MCINOTIFY) {
        HGLOBAL handle = reinterpret_cast<HGLOBAL>(GetWindowLongPtrA(hwnd, 0));
        ScriptContext* ctx = handle ? static_cast<ScriptContext*>(GlobalLock(handle)) : nullptr;
        if (ctx) {
            ctx->system.mediaDone = 1;
            GlobalUnlock(handle);
        }
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

void BiPlayWaveForm(BUILTIN_ARGS) { SetResultInt(result, PlayWaveForm(ctx, ArgText(ctx, pack, 1), ArgInt(pack, 2))); }

void BiPlayMedia(BUILTIN_ARGS) {
    char out[kMciText];
    MediaCommand(ctx, ArgText(ctx, pack, 1), out);
    if (HasError(ctx)) return;
    SetResultText(ctx, result, out);
}

void BiPlayMidi(BUILTIN_ARGS) {
    const char* file = ArgText(ctx, pack, 1);
    int mode = ArgInt(pack, 2);
    char path[kPath];
    if (!file || !*file || !(FileSearchPathA(ctx, path, file, sizeof path, 0) & 0xFFFF)) {
        SetError(ctx, MSG_PLAYSOUNDS_FILE_NOT_FOUND);
        return;
    }
    char shortPath[kPath];
    DWORD n = GetShortPathNameA(path, shortPath, sizeof shortPath);
    if (n > 0 && n < sizeof shortPath) lstrcpynA(path, shortPath, sizeof path);
    char out[kMciText];
    std::string command;
    // A medium that could not be played answers 0, also when the error mode
    // keeps the error quiet.
    if (mode) {
        command = std::string("play sequencer!") + path;
        MCIERROR e = MediaCommand(ctx, command.c_str(), out);
        SetResultInt(result, e || HasError(ctx) ? 0 : 1);
        return;
    }
    command = std::string("open sequencer!") + path + " alias " + kMidiAlias;
    if (MediaCommand(ctx, command.c_str(), out) || HasError(ctx)) return;
    command = std::string("play ") + kMidiAlias + " notify";
    MCIERROR e = MediaCommand(ctx, command.c_str(), out);
    if (e || HasError(ctx)) {
        // The sequencer opened above is not left open.
        mciSendStringA((std::string("close ") + kMidiAlias).c_str(), nullptr, 0, nullptr);
        return;
    }
    command = std::string("close ") + kMidiAlias;
    MCIERROR c = MediaCommand(ctx, command.c_str(), out);
    if (HasError(ctx)) return;
    SetResultInt(result, c ? 0 : 1);
}

void BiSoundVolume(BUILTIN_ARGS) {
    int level = ArgInt(pack, 1);
    if (level < -1 || level > 100) {
        SetError(ctx, MSG_SOUNDVOLUME_INVALID_LEVEL);
        return;
    }
    SpeakerVolume v;
    if (!v.Open(ctx)) return;
    DWORD old = 0;
    if (!v.Value(&old, false)) {
        SetError(ctx, MSG_SOUNDVOLUME_ERROR_GETTING_MIXER_CONTROL);
        return;
    }
    if (level != -1) {
        DWORD value = DWORD(level * 655.35 + 0.5);
        if (!v.Value(&value, true)) {
            SetError(ctx, MSG_SOUNDVOLUME_ERROR_SETTING_MIXER_CONTROL);
            return;
        }
    }
    SetResultInt(result, int32_t((old + 0.5) / 655.35));
}
