// labels_stub.cpp: ---- Not built yet: the label search and Return. Until
// they exist no label is found (a handler label then counts as missing) and
// no frame is filled by a Return.
#include "engine/errors.h"
#include "engine/labels.h"

int FindScriptLabel(ScriptContext* ctx, const char*, int32_t*, int32_t, int32_t, HGLOBAL, uint32_t, int) {
    SetError(ctx, 3046);
    return 0;
}

int FrameReturnFilled(ScriptContext*, int) { return 0; }
