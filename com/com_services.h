// com_services.h: what the rest of the processor uses of COM automation:
// conversions between values and variants, freeing and copying variants,
// member calls, safe-array elements, ForEach over collections, the object
// statistics and the OLE life cycle of a context. Entries not built yet
// fail with 3046 (see com_services.cpp).
#pragma once
#include "engine/context.h"
#include <commdlg.h>

// Frees the COM part of a value by its type word; the caller clears the bits.
void ComValueFree(uint32_t type, ValueCore* v);
// Converts the variant in place to kind 1, 2, 32, 128 or 256, adding that form.
int  ComValueConvert(ScriptContext* ctx, int kind, ValueCore* v);
int  ComValueIsBstr(const ValueCore* v);
int  ComValueIsFloat(const ValueCore* v);
// Gives dst its own copy of src's variant.
void ComVariantCopy(ScriptContext* ctx, uint32_t type, const ValueCore* src, ValueCore* dst);
int  ComVariantSame(const ValueCore* a, const ValueCore* b);
// Makes a variant of the value's natural type; 0 on failure.
int  ComValueFromNative(ScriptContext* ctx, ValueCore* v);
int  ComValueToNative(ScriptContext* ctx, ValueCore* v);
int  ComValueToNativeEx(ScriptContext* ctx, ValueCore* v);
int  ComHandleToDispatch(ScriptContext* ctx, uint32_t* type, int32_t* integer, VARIANT* v);
void ComTypeName(ScriptContext* ctx, int vt, char* out);
int  ComModalNotify(ScriptContext* ctx, int phase);
void ComContextCleanup(ScriptContext* ctx);
int  IsScriptEngineObject(ScriptContext* ctx);

// Binary buffers as COM arguments (by the buffer's BinaryOleType) and back.
int  BufferToComValue(ScriptContext* ctx, int bufferHandle, VARIANT* out, VARTYPE asked);
int  ComValueToBuffer(ScriptContext* ctx, int bufferHandle, const VARIANT* value);
// Elements and sizes of COM safe arrays held by variables.
int  ComArrayElementAssign(ScriptContext* ctx, resultants* shared, resultants* result);
void ComArrayElementGet(ScriptContext* ctx, resultants* shared, resultants* result);
int  ComArrayInfo(ScriptContext* ctx, ValueCore* value, int request);
// ForEach over COM collections and safe arrays.
int  ForEachComNext(ScriptContext* ctx, resultants* collection, resultants* loopVariable);
void ForEachComReset(ScriptContext* ctx, resultants* collection);
// The Windows functions of boxes and common dialogs (the context is ignored;
// DoDialogBoxParamA is the dialog subsystem's).
INT_PTR DoDialogBoxParamW(ScriptContext* ctx, HINSTANCE module, const wchar_t* templ, HWND owner, DLGPROC proc,
                          LPARAM param);
int  DoMessageBoxA(ScriptContext* ctx, HWND owner, const char* text, const char* title, UINT flags);
int  DoMessageBoxW(ScriptContext* ctx, HWND owner, const wchar_t* text, const wchar_t* title, UINT flags);
BOOL DoChooseColorA(ScriptContext* ctx, CHOOSECOLORA* cc);
BOOL DoChooseFontA(ScriptContext* ctx, CHOOSEFONTA* cf);
BOOL DoGetOpenFileNameA(ScriptContext* ctx, OPENFILENAMEA* ofn);
BOOL DoGetOpenFileNameW(ScriptContext* ctx, OPENFILENAMEW* ofn);
BOOL DoGetSaveFileNameA(ScriptContext* ctx, OPENFILENAMEA* ofn);
BOOL DoGetSaveFileNameW(ScriptContext* ctx, OPENFILENAMEW* ofn);
// The member call ?oleobject inside an expression: the name text holds the
// object and member chain; the result is filled.
void OleObjectEvaluate(ScriptContext* ctx, const char* chain, resultants* result);
// Object statistics of the current variable table.
int  ComObjectCount(ScriptContext* ctx);
void ComObjectList(ScriptContext* ctx, int crlf, resultants* result);
int  ComObjectRefCount(ScriptContext* ctx, int object);
// Events of controls hosted in dialogs (@doaddevent, @doremevent).
int  ComHostAddEvent(ScriptContext* ctx, HWND dialog, HWND host, const ValueCore* controlName, const wchar_t* eventName,
                     const char* callback, int identifier);
int  ComHostRemoveEvent(ScriptContext* ctx, HWND host, const wchar_t* eventName);
int  DialogObjectAddEvent(ScriptContext* ctx, HWND dialog, HWND host, const ValueCore* controlName,
                          ValueCore* eventName, const char* callback, int identifier);
int  DialogObjectRemoveEvent(ScriptContext* ctx, HWND host, ValueCore* eventName);
