// call_stack.h: the diagnostic descriptions of a running context: one line
// per structure frame, the listing of all frames and the numbered
// statistics report.
#pragma once
#include "engine/context.h"

// One frame of the structure stack as a line of at most size - 1 bytes, in
// display form (for people) or data form (TAB-separated).
void CallStackLine(ScriptContext* ctx, int index, const StructureFrame* frame, char* out, int size, int display);
// The lines of all frames joined (by CR LF with crlf, else LF) as the
// result's text; answers the number of frames, 0 with 3096 out of heap.
int CallStackList(ScriptContext* ctx, resultants* result, int display, int crlf);
// Answers the number for the request; fills result for list requests and,
// in text form, for number requests.
int StatisticsReport(ScriptContext* ctx, resultants* result, int request, resultants* object, int textForm);
