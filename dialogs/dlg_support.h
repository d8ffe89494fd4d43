// dlg_support.h: routines that the template dialog engine shares: the
// error report, template variables, fields, styles, fonts and colours,
// lists, control lookup and small text helpers.
#pragma once
#include "dialogs/dlg_types.h"

#include <string>

// Writes the report record ("Dialog Template" LastError) and adds the extra
// error text; does not set the error word. varText and valueText may be null.
void DlgReportError(ScriptContext* ctx, int id, const char* varText, const char* valueText);
// Sets the error and reports it.
int DlgFail(ScriptContext* ctx, int id, const char* varText, const char* valueText);

// The text of the variable dialog name + suffix; false when it is missing.
bool DlgVarGetText(ScriptContext* ctx, const char* suffix, char* out, int size);
// That text as an integer; -9999 when the variable is missing.
int DlgVarGetInt(ScriptContext* ctx, const char* suffix);
// A variable's text as UTF-16 (name may carry a "[...]" subscript list);
// false when it does not exist (error word cleared).
bool DlgVarTextW(ScriptContext* ctx, const char* name, wchar_t* out, int capacity);
// Creates or sets a variable to an empty wide or ANSI text.
void DlgVarSetEmpty(ScriptContext* ctx, const char* name, bool wide);
bool DlgVarExists(ScriptContext* ctx, const char* name);

const ControlTypeInfo* DlgControlTypeFromName(const char* keyword, int level);
uint32_t DlgNameHash(const char* name);
// The next field of a control line; false at the end of the line.
bool DlgSplitFields(char* out, int size, bool keepTabs, bool doubledQuotes, const char* line, int* pos);
bool DlgIsDefault(const char* field);
bool DlgParseStyle(const char* text, uint32_t* style);
bool DlgParseFont(const char* spec, HFONT* font);
bool DlgParseColor(const char* spec, COLORREF* color);
HBITMAP DlgLoadBitmap(const wchar_t* file);
void DlgStyleToWindowStyle(DWORD* windowStyle, int type, uint32_t style);

void DlgDefaultTextColor(DialogDesc* d, DialogControl* c);
void DlgDefaultBackColor(DialogControl* c);

// Lists (ITEMBOX, DROPLISTBOX, FILELISTBOX).
bool DlgFillList(ScriptContext* ctx, HWND list, int type, const wchar_t* text);
bool DlgSelectListItems(HWND list, int type, const wchar_t* text);
bool DlgIsMultiSelect(DialogControl* c);
// The selection of a list box as text (TAB-joined for multiple selection);
// false with the error set.
bool DlgListSelectionText(ScriptContext* ctx, DialogControl* c, std::wstring* out);
std::wstring DlgListContents(HWND window, bool combo);
std::wstring DlgWindowText(HWND window);

// The control that a request's control argument names, or -1 with the
// error set and reported.
int DlgResolveControl(ScriptContext* ctx, const DlgRequestBlock* block, DialogDesc* d);
int DlgControlFromWindow(DialogDesc* d, HWND window);
// A control's rectangle in client coordinates (a spinner with its edit).
void DlgControlRect(DialogDesc* d, DialogControl* c, RECT* r);
// The live style change of DialogControlState; true when something changed.
bool DlgChangeStyle(DialogDesc* d, int index, bool add, uint32_t bits);
bool DlgSetBackground(DialogDesc* d, const char* text);
void DlgSetEnabled(DialogDesc* d, bool enable);
// Hosted controls hold their events while a callback runs (a control drops
// what it would raise meanwhile) and raise them again afterwards.
void DlgHoldComEvents(DialogDesc* d, bool hold);
void DlgSelectEditText(DialogControl* c, HWND edit);
void DlgSetFont(HWND window, DialogControl* c);

// Texts in the string heap for results.
std::wstring DlgToWide(ScriptContext* ctx, const char* text);
std::string DlgToAnsi(ScriptContext* ctx, const wchar_t* text);
void DlgTrim(char* text);
