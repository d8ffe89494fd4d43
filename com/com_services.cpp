// com_services.cpp: the DialogObject event requests, which turn the event
// name into a wide text for the control host's event binding.
#include "com/com_services.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

namespace {

// The event name as a wide text for the binding; null with the error set.
BSTR EventName(ScriptContext* ctx, ValueCore* eventName) {
    if (!ValueToTextW(ctx, eventName)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        return nullptr;
    }
    const wchar_t* text = HeapPtrW(ctx, eventName->wide);
    BSTR name = SysAllocString(text ? text : L"");
    if (!name) SetError(ctx, MSG_COM_OUT_OF_MEMORY_BUFFER_TOO_SMALL);
    return name;
}

}  // namespace

// @doaddevent and @doremevent of DialogObject: the event name as a wide
// text, then the control host's event binding above.
int DialogObjectAddEvent(ScriptContext* ctx, HWND dialog, HWND host, const ValueCore* controlName,
                         ValueCore* eventName, const char* callback, int identifier) {
    BSTR name = EventName(ctx, eventName);
    if (!name) return 0;
    int r = ComHostAddEvent(ctx, dialog, host, controlName, name, callback, identifier);
    SysFreeString(name);
    return r;
}

int DialogObjectRemoveEvent(ScriptContext* ctx, HWND host, ValueCore* eventName) {
    BSTR name = EventName(ctx, eventName);
    if (!name) return 0;
    int r = ComHostRemoveEvent(ctx, host, name);
    SysFreeString(name);
    return r;
}
