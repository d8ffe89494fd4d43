// statement_forms.h: the pieces of the statement executor that live in
// files of their own (jumps and Return; For and ForEach). Each answers as
// ExecuteStatement does: 1 go on, 0 error word set, -1 a Return left the
// current level.
#pragma once
#include "engine/context.h"

// The arguments of one ExecuteStatement call, handed to its pieces.
struct StatementArgs {
    ScriptContext* ctx;
    resultants*    result;
    char*          line;
    int32_t        offset;      // the statement's offset in line
    int32_t*       nextPos;     // the statement loop's read position
    int32_t        linePos;
    HGLOBAL        script;
    uint32_t       bufferEnd;
    int            noRewrite;
    int32_t        skip;        // skipping state of the innermost structure at the start
    struct CompiledExpr* compiled = nullptr;  // the compiled expression after the keyword, when known
    struct ReadCacheEntry** mergeGuess = nullptr;  // the line's guess of the line its loop merges, when known
};

// The line a loop's closing line jumps back to, read at from, when it may be
// run at once with the closing line, by its plan, as the statement loop
// would run it next (merged: nothing between the two lines but the loop's
// count of quiet lines): the held buffer is f's and unchanged since the
// line was kept, nothing is pending or watching, and its plan begins with
// keyword and holds compiled code after it. Its read-cache entry, or null.
struct ReadCacheEntry;
struct StructureFrame;
ReadCacheEntry* LineToMerge(StatementArgs& a, const StructureFrame* f, uint32_t from, int keyword);

// A statement that begins with a rewritten Goto or Gosub marker byte.
int RunJumpMarker(StatementArgs& a);
// Goto (the keyword has been read).
int RunGoto(StatementArgs& a);
// Gosub and Return (the keyword has been read).
int RunGosub(StatementArgs& a);
int RunReturn(StatementArgs& a);

// For (with its first To test), the To line, Next (also EndFor and End For)
// and ForEach; the keyword has been read.
int RunFor(StatementArgs& a);
int RunTo(StatementArgs& a);
int RunNext(StatementArgs& a);
int RunForEach(StatementArgs& a);
// Next of a For loop (frame f) whose To line would run next by its plan
// and pass its test: that line run with it (merged), the loop going on
// with the body's first line; false, nothing changed, otherwise.
bool MergedToLine(StatementArgs& a, StructureFrame* f);

// Sets error and appends the message text as extra error text.
void ErrorWithInfo(ScriptContext* ctx, int error, int message);
// Pointer to the first character after blanks and TABs.
inline char* SkipBlanks(char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}
// Whether nothing but blanks, TABs and a ";" comment follows.
inline bool RestIsEmpty(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return *p == 0 || *p == ';';
}
