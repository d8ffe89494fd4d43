// var_frames.h: variable frames: the tables of the main script (frame 0)
// and of running user-defined functions (frames 1 to 100), switching the
// current table to another frame and back, and preparing and emptying a
// function's table.
#pragma once
#include "engine/context.h"
#include "engine/errors.h"

struct VarFrameSave {
    uint16_t frameId;
    HGLOBAL  table;
    uint32_t serial;
    uint32_t tick;
    uint16_t capacity;
};

// A new frame with an empty table of the given capacity: its id 1..100, or 0.
int VarFrameCreate(ScriptContext* ctx, int capacity);
// Frees frame 1..100 (the caller has released its values and made another
// table current); 0 for other ids. Its table is kept for a later frame
// (call_pool.h).
int VarFrameFree(ScriptContext* ctx, int id);
// Makes frame id (0..100) current, keeping the current one in save.
int VarFrameSwitch(ScriptContext* ctx, int id, VarFrameSave* save);
// Makes the saved frame current again.
int VarFrameRestore(ScriptContext* ctx, const VarFrameSave* save);

// Runs fn with frame's table current, switching only when it is not current
// already. False with 3815 when the frame cannot be entered (fn does not
// run) and with 3816 when the previous table cannot be made current again.
template <class Fn> bool WithVarFrame(ScriptContext* ctx, int frame, Fn fn) {
    VarFrameSave save;
    bool switched = frame != ctx->vars.frameId;
    if (switched && !VarFrameSwitch(ctx, frame, &save)) {
        ctx->err.error = MSG_UNABLE_TO_ACCESS_VARIABLE_VIA_POINTER;
        return false;
    }
    fn();
    if (switched && !VarFrameRestore(ctx, &save)) {
        ctx->err.error = MSG_ERROR_ACCESSING_VARIABLE_TABLE;
        return false;
    }
    return true;
}

// A called function's own table, in two steps: VarFrameEnterCall makes the
// frame that VarFrameCreate made current (keeping the caller's in save),
// with entry 0 reserved; VarFrameLeaveCall releases the frame's values,
// leaves its table cleared, makes the caller's table current again and
// frees the frame (false when the caller's table could not be made current;
// the frame is freed all the same). What VarFrameSwitch,
// VarTableReserveEntryZero, VarTableReleaseAll, VarFrameRestore and
// VarFrameFree do, in one place for every call.
bool VarFrameEnterCall(ScriptContext* ctx, int id, VarFrameSave* save);
bool VarFrameLeaveCall(ScriptContext* ctx, int id, const VarFrameSave* save);

// Makes entry 0 of the current table the reserved entry (declared, no
// name) and the table's count 1, as for a fresh main table.
void VarTableReserveEntryZero(ScriptContext* ctx);
// Releases the value of every entry of the current table (a function's
// table before it is freed).
void VarTableReleaseAll(ScriptContext* ctx);
