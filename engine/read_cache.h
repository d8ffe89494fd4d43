// read_cache.h: the lines a statement loop has read, remembered per
// context by their buffer and position with the scrambled bytes they came
// from. A line read again (every round of a loop) is taken from here when
// those bytes are still the same, instead of being decoded byte by byte; a
// line that a Goto or the host rewrote, or a buffer that changed, no longer
// matches and is read afresh. The entry also remembers whether the line's
// statement may call outside code.
#pragma once
#include "engine/context.h"
#include "engine/line_cache.h"

// The longest line (in scrambled bytes, its end included) that is kept; a
// multiple of 16, as the arrays are read 16 bytes at a time.
const int READ_CACHE_LINE = 112;

struct ReadCacheEntry {
    HGLOBAL  script;
    uint32_t pos;         // where the read began (before the line's blanks)
    uint32_t key;         // the unscrambling key offset of the buffer
    uint16_t rawLength;   // scrambled bytes from pos that made the line, its end included
    uint16_t advance;     // how far the read moved the position
    uint16_t skip;        // the blanks before the line
    uint16_t textLength;  // the line's length
    uint8_t  classes;     // the classes of its bytes (script_hold.h)
    int8_t   callOut;     // -1 not known yet, else whether its statement may call outside code
    LineCacheHint lineHint;  // where the line's kept tokens were last (this text's)
    LinePlan      plan;      // how the driver may run the line (line_cache.h)
    uint8_t  raw[READ_CACHE_LINE];
    char     text[READ_CACHE_LINE];
};

// The entry of the line at pos when its bytes still match buf (the held
// buffer of size bytes, length bytes of text before its scrambled zero), or
// null.
ReadCacheEntry* ReadCacheFind(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t size,
                              uint32_t length, uint32_t pos, uint32_t key);
// Copies the entry's line with its NUL into line (room for TEXTBUF bytes).
void ReadCacheCopyText(const ReadCacheEntry* e, char* line);
// Remembers a line just read (the caller has checked that it fits); null
// when there is no room to be had.
ReadCacheEntry* ReadCacheStore(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t pos, uint32_t key,
                               uint32_t rawLength, uint32_t advance, uint32_t skip, const char* text,
                               uint32_t textLength, uint8_t classes);
void FreeReadCache(ScriptContext* ctx);
