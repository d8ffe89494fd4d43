// script_text.h: bringing script text into its canonical form (ANSI, LF line
// ends, includes expanded) and the in-memory scrambling that every reader of
// script bytes goes through.
#pragma once
#include "engine/context.h"

extern uint8_t ScramblePermutation[256];
extern uint8_t ScrambleInverse[256];

// The plain byte at absolute position p of a scrambled buffer.
inline uint8_t UnscrambleByte(uint8_t b, uint32_t p) { return ScrambleInverse[(p & 255) ^ b]; }
inline uint8_t ScrambleByte(uint8_t b, uint32_t p) { return uint8_t(ScramblePermutation[b] ^ (p & 255)); }

// Converts UTF-16 text (with its byte-order mark) to ANSI in place; capacity
// is the size of the block in bytes. Answers the new length, 0 on failure.
int  ConvertUnicodeScript(ScriptContext* ctx, char* text, uint32_t capacity);
void NormalizeLineEnds(char* text);
int  ScrambleScriptBuffer(ScriptContext* ctx, char* buffer, uint32_t count);
void BuildScrambleTable();
// Marks and expands #include lines; see script_text.cpp for the answers.
int  ExpandIncludes(ScriptContext* ctx, HGLOBAL text, const char* fileName, const char* folder, char* errorName,
                    int depth);
