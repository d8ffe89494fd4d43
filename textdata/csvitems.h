// csvitems.h: the CsvLine rules: a line of fields separated by a one-unit
// delimiter outside double quotes, each field with at most one quoted part
// (a doubled quote inside it stands for one quote), white space around the
// fields. ItemCountCsv and ItemExtractCsv follow them, and the CSV readers
// of arrays count the fields of a line with CsvFieldCount.
#pragma once

// A delimiter may be any single unit but a blank, a double quote, CR or LF.
bool CsvDelimiterValid(unsigned delim);

// The number of fields of a line (0 for an empty line), or -1 when the line
// breaks the rules.
int CsvFieldCount(const char* line, char delim);
int CsvFieldCount(const wchar_t* line, wchar_t delim);
