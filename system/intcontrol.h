// intcontrol.h: one IntControl call as its handlers see it, and the action
// requests (the ones that do something rather than change a setting).
#pragma once
#include "engine/builtins.h"

struct IntControlRequest {
    ScriptContext* ctx;
    resultants*    result;
    ArgumentPack*  pack;
    int            number;
    const char*    text[5];   // p1..p4 as texts (index 1..4)
    int32_t        p[5];      // p1..p4 as integers
    char           answer[TEXTBUF];
    bool           answered;  // the result has been filled already
};

// Runs an action request; false when the number names no action.
bool IntControlAction(IntControlRequest& q);
