// itemlist.h: the ItemList rules: a text whose items are separated by a
// one-character delimiter (TAB when the delimiter argument is empty; a
// double-byte character is one character). An empty list has no items; any
// other has one item more than it has delimiters. Items are numbered from 1.
// The Item built-ins and Arrayize split lists with these routines.
#pragma once
#include "textdata/strprim.h"

struct ScriptContext;

// A checked delimiter: its units (ANSI: one or two bytes) and their number.
template <class C> struct ItemDelim {
    C   text[3];
    int len;
};

// Checks a delimiter argument: empty means TAB; more than one character
// sets 1705 "Invalid delimiter (must be a single character)" and answers false.
bool ItemDelimCheck(ScriptContext* ctx, const char* text, ItemDelim<char>* d);
bool ItemDelimCheck(ScriptContext* ctx, const wchar_t* text, ItemDelim<wchar_t>* d);

// The number of items (0 for a null or empty list).
int ItemListCount(const char* list, const ItemDelim<char>& d);
int ItemListCount(const wchar_t* list, const ItemDelim<wchar_t>& d);

// Item i (1-based) of a list: where its text starts and how many units it
// has. False when the list has no item i.
bool ItemListFind(const char* list, const ItemDelim<char>& d, int i, const char** start, int* len);
bool ItemListFind(const wchar_t* list, const ItemDelim<wchar_t>& d, int i, const wchar_t** start, int* len);
