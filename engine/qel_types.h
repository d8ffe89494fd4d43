// qel_types.h: the records that every part of the processor exchanges and
// that cross the DLL boundary (values, variable entries, keyword records,
// structure frames). Layouts are fixed: hosts and extenders built elsewhere
// read them by byte offset, so each one is packed to 4 and size-checked.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <stddef.h>
#include <stdint.h>

struct ScriptContext;

// ValueType bits.
enum : uint32_t {
    VT_Q_INT      = 0x1,
    VT_Q_TEXT     = 0x2,
    VT_Q_FILE     = 0x4,
    VT_Q_DECLARED = 0x8,
    VT_Q_FLOAT    = 0x20,
    VT_Q_BINBUF   = 0x40,
    VT_Q_WIDE     = 0x80,
    VT_Q_ARRAY    = 0x100,
    VT_Q_VARIANT  = 0x200,
    VT_Q_OBJECT   = 0x400,
    VT_Q_FOREACH  = 0x800,
    VT_Q_HASVALUE = 0x3A3,
};

#pragma pack(push, 4)

// The first 44 bytes of a value: what variables and array cells hold.
struct ValueCore {
    VARIANT  variant;   // valid with VT_Q_VARIANT
    double   fval;      // VT_Q_FLOAT
    int32_t  ival;      // VT_Q_INT; also file, buffer and object handles
    uint32_t type;      // ValueType bits
    uint32_t text;      // heap offset of the ANSI text, or the ArrayBlock pointer
    uint32_t wide;      // heap offset of the UTF-16 text
    uint32_t spare;
};

// A whole value record: the core plus a link to where it was read from.
struct resultants : ValueCore {
    void*    cell;      // array cell the value came from, or null
    uint16_t variable;  // 0xFFFF none, 0xFFFE an array cell
    uint16_t frame;     // frame id of that variable, 0xFFFF none
};

// One variable: value and lower-case name.
struct VarEntry {
    ValueCore value;
    char      name[31];
    uint8_t   marks;    // bit 0: declared global by PtrGlobalDefine
};

// One row of the keyword table, of the host's function table and of the
// extender function table.
struct KeywordRecord {
    uint32_t id;
    uint32_t kind;
    uint32_t argLow;    // ArgTypeCode of arguments 1..8, argument 1 lowest
    uint32_t argHigh;   // arguments 9..16
    uint32_t counts;    // req in byte 0, opt in byte 1; @constants: the value
    uint16_t nameLen;
    char     name[34];
};

// One frame of the structure stack (engine/structure_stack.h says what each
// kind keeps in which field).
struct StructureFrame {
    int32_t  kind;      // FRAME_ kind that opened it, 0 in a free slot
    int32_t  resume;    // where the loop resumes; Switch: high half of the value; function: call type
    int32_t  linePos;   // position of the line that opened it
    HGLOBAL  buffer;    // the script buffer holding that line
    int16_t  function;  // running user-defined function at the push, -1 the main script
    int16_t  bodyFlag;  // the context's body flag at the push
    uint8_t  skip;      // skipping state: 0 running, 1 branch skipped, 2 all skipped, |4 Continue, |8 Break
    uint8_t  flags;     // the nesting flag saved at the push
    int16_t  loopVariable;        // For/ForEach: loop variable; Switch: low half; function/Call: returned flag
    uint32_t collectionVariable;  // ForEach: temporary collection variable, 0 none
};

// One slot of the frame table: a variable table that is in use.
struct VarFrameSlot {
    uint16_t frameId;
    HGLOBAL  table;
    uint32_t serial;
    uint32_t tick;
    uint16_t capacity;
    uint16_t count;
    int16_t  lastAssigned;
};

// The record that describes the committed part of the host's heap region;
// only two fields are ours to read and write.
struct HostHeapInfo {
    uint8_t  flag;      // used only when non-zero
    uint8_t  pad[7];
    void*    committedBase;   // offset 8
    uint8_t  pad2[420 - 12];
    uint32_t committedSize;   // offset 420
};

#pragma pack(pop)

static_assert(sizeof(ValueCore) == 44, "ValueCore layout");
static_assert(offsetof(ValueCore, fval) == 16, "ValueCore layout");
static_assert(offsetof(ValueCore, ival) == 24, "ValueCore layout");
static_assert(offsetof(ValueCore, type) == 28, "ValueCore layout");
static_assert(offsetof(ValueCore, text) == 32, "ValueCore layout");
static_assert(offsetof(ValueCore, wide) == 36, "ValueCore layout");
static_assert(sizeof(resultants) == 52, "resultants layout");
static_assert(sizeof(VarEntry) == 76, "VarEntry layout");
static_assert(offsetof(VarEntry, name) == 44, "VarEntry layout");
static_assert(offsetof(VarEntry, marks) == 75, "VarEntry layout");
static_assert(sizeof(KeywordRecord) == 56, "KeywordRecord layout");
static_assert(offsetof(KeywordRecord, counts) == 16, "KeywordRecord layout");
static_assert(offsetof(KeywordRecord, nameLen) == 20, "KeywordRecord layout");
static_assert(offsetof(KeywordRecord, name) == 22, "KeywordRecord layout");
static_assert(sizeof(StructureFrame) == 28, "StructureFrame layout");
static_assert(offsetof(StructureFrame, function) == 16, "StructureFrame layout");
static_assert(offsetof(StructureFrame, skip) == 20, "StructureFrame layout");
static_assert(offsetof(StructureFrame, collectionVariable) == 24, "StructureFrame layout");
static_assert(offsetof(HostHeapInfo, committedBase) == 8, "HostHeapInfo layout");
static_assert(offsetof(HostHeapInfo, committedSize) == 420, "HostHeapInfo layout");

// The arguments of one call: argument j in slot j, slot 0 unused.
struct ArgumentPack {
    resultants arg[17];
};

#define QEL_NO_FRAME 0xFFFF
#define QEL_NO_VAR   0xFFFF
#define QEL_CELL_VAR 0xFFFE
