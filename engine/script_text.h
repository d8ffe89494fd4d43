// script_text.h: bringing script text into its canonical form (ANSI, LF line
// ends, includes expanded, line markers) and the in-memory scrambling that
// every reader of script bytes goes through.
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

// A line marker: ";", VT, the kind character (64 + kind), "@", the line
// number in four characters of 6 bits each (64 + bits, most significant
// first), the file name and LF. Kind 1 marks ordinary texts, 0 texts that
// begin with ";" FF "@". Errors are traced back to file and line by them.
#define LINE_MARKER_CHAR '\x0B'
#define LINE_MARKER_HEAD 8
// Includes nest at most this deep below the main text.
#define MAX_INCLUDE_DEPTH 15

// Writes one marker into out (room for 9 + the name); answers its length.
int     WriteLineMarker(char* out, int kind, uint32_t line, const char* fileName);
// Lines that begin (after blanks) with #include, #DefineFunction or
// #DefineSubroutine: a marker follows each of them.
int     CountDirectiveLines(const char* text);
// The text with its markers in a new movable block, or null.
HGLOBAL AddLineMarkers(const char* text, const char* fileName, int kind, int directiveCount);
// Marks the text of the block and replaces every #include line by the
// expanded text of its file (the block is resized). Answers the new length;
// -1 when memory or a lock fails; -2 when includes nest too deeply; 0 when
// an include file cannot be found, opened or read (its name is then in
// errorName, 260 bytes). folder (ending in a backslash, or null) is where
// relative names are tried first.
int     ExpandIncludes(ScriptContext* ctx, HGLOBAL text, const char* fileName, const char* folder, char* errorName,
                       int depth);
