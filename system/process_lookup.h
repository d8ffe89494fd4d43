// process_lookup.h: finding a running process by program name or id.
#pragma once
#include "engine/context.h"

// The process id (> 0), 0 when no process matches, -1 when the lookup
// failed (the failing step is noted with RecordApiError; the error word is
// left alone). session: only the caller's session; byId: text is a decimal
// process id.
int ProcessFind(ScriptContext* ctx, const char* text, int session, int byId);
int ProcessFindW(ScriptContext* ctx, const wchar_t* name, int session);

// The program of a process id (the snapshot's file name, or the instance
// name of the performance data, which has no extension); 1 when found.
int ProcessProgramName(ScriptContext* ctx, DWORD pid, wchar_t* out, int capacity);

// Searches a performance data block of the Process object for a process by
// instance name (name, or nameExt "name.ext"; name null: by id). Answers the
// process id, 0 when none matches, -1 when the "ID Process" counter is
// missing (failure names it), PERF_SEARCH_NO_OBJECT when the block holds no
// Process object. Nothing outside size bytes is read.
#define PERF_SEARCH_NO_OBJECT (-2)
int PerfProcessSearch(const void* block, size_t size, uint32_t objectIndex, uint32_t counterIndex,
                      const wchar_t* name, const wchar_t* nameExt, uint32_t id, wchar_t* nameOut, int nameCap,
                      const char** failure);
