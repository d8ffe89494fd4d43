// com_services.cpp: the DialogObject event requests, which turn the event
// name into a wide text for the control host's event binding.
#include "com/com_services.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

// @doaddevent and @doremevent of DialogObject: the event name as a wide
// text, then the control host's event binding above.
int DialogObjectAddEvent(ScriptContext* ctx, HWND dialog, HWND host, const ValueCore* controlName,
                         ValueCore* eventName, const char* callback, int identifier) {
    if (!ValueToTextW(ctx, eventName)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        return 0;
    }
    BSTR name = SysAllocString(HeapPtrW(ctx, eventName->wide) ? HeapPtrW(ctx, eventName->wide) : L"");
    if (!name) {
        SetError(ctx, MSG_COM_OUT_OF_MEMORY_BUFFER_TOO_SMALL);
        return 0;
    }
    int r = ComHostAddEvent(ctx, dialog, host, controlName, name, callback, identifier);
    SysFreeString(name);
    return r;
}

int DialogObjectRemoveEvent(ScriptContext* ctx, HWND host, ValueCore* eventName) {
    if (!ValueToTextW(ctx, eventName)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        return 0;
    }
    BSTR name = SysAllocString(HeapPtrW(ctx, eventName->wide) ? HeapPtrW(ctx, eventName->wide) : L"");
    if (!name) {
        SetError(ctx, MSG_COM_OUT_OF_MEMORY_BUFFER_TOO_SMALL);
        return 0;
    }
    int r = ComHostRemoveEvent(ctx, host, name);
    SysFreeString(name);
    return r;
}
