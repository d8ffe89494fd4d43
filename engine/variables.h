// variables.h: variable tables: name folding, lookup, creation, and reading
// and writing variables by name.
#pragma once
#include "engine/context.h"

#define NO_VAR_INDEX 0xFFFF

// Lower-cases a name; names over 30 characters are folded into 30 bytes.
void FoldVarName(const char* name, char out[31]);
int  NamesDiffer(const char* a, const char* b);
// Index of the named entry of the current table (any type but 0), or 0xFFFF.
int  FindVarIndex(ScriptContext* ctx, const char* name);
// Index of the entry with this (already folded) name, creating it when
// missing (*created tells which); 0xFFFF with 3097 when the table is full.
int  FindOrCreateVar(ScriptContext* ctx, const char* folded, bool* created = nullptr);
// The settings record and extra text of an uninitialised variable (3052).
void ReportUninitializedVar(ScriptContext* ctx, const char* name);
int  VarValueText(ScriptContext* ctx, const char* name, char* out, int size);
int  SetVarByName(ScriptContext* ctx, const char* name, const void* data, int32_t integer, uint32_t type);
int  SetVarValue(ScriptContext* ctx, const char* name, resultants value);

extern "C" int __cdecl find_var(ScriptContext* ctx, const char* name, int report);
