// overwrite.h: the overwrite decision of copying and moving (the standing
// answer of the call, the time comparison of the use-newer and use-older
// answers, and the "Confirm File Replace" dialog), and FitTextToWindow,
// which shortens a text with "..." in its middle until it fits a control.
#pragma once
#include <windows.h>

struct ScriptContext;

// Answers of the decision.
enum : int {
    OW_REPLACE = 1,
    OW_SKIP = 0,
    OW_CANCEL = -1,
    OW_SOURCE_GONE = -2,
    OW_REFUSED = -3,   // would ask in quiet mode: error 3473 is set
};

// The decision for one existing or missing target (the caller has set the
// context's OverwriteAnswer at the start of its call).
template <class C> int OverwriteConfirmT(ScriptContext* ctx, const C* source, const C* target);
inline int OverwriteConfirmA(ScriptContext* ctx, const char* s, const char* t) {
    return OverwriteConfirmT<char>(ctx, s, t);
}
inline int OverwriteConfirmW(ScriptContext* ctx, const wchar_t* s, const wchar_t* t) {
    return OverwriteConfirmT<wchar_t>(ctx, s, t);
}

// The dialog procedures of the FILEWARN template (exported).
extern "C" INT_PTR CALLBACK OverwriteProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
extern "C" INT_PTR CALLBACK OverwriteProcW(HWND dialog, UINT message, WPARAM wp, LPARAM lp);

// Shortens text (a buffer of capacity units) in place to fit the client
// width of the window; 1 when it fits, 0 when it could not be measured or
// made to fit (the text is then unchanged).
int FitTextToWindow(ScriptContext* ctx, HWND window, char* text, int capacity = 0);
int FitTextToWindowW(ScriptContext* ctx, HWND window, wchar_t* text, int capacity = 0);

// Control ids of the FILEWARN template.
#define IDC_OW_ALL         101
#define IDC_OW_OLDER       102
#define IDC_OW_SKIP        103
#define IDC_OW_NEWER       104
#define IDC_OW_OLDER_ALL   105
#define IDC_OW_NEWER_ALL   106
#define IDC_OW_TARGET      107
#define IDC_OW_TARGET_TIME 108
#define IDC_OW_WITH        109
#define IDC_OW_REPLACE     110
#define IDC_OW_SOURCE      111
#define IDC_OW_SOURCE_TIME 112
