// run.h: starting programs and documents (the Run family, Print and
// ShellExecute) and the pieces of it that other code uses: the one place
// where processes are created, the program-name comparison and the command
// template filler.
#pragma once
#include "engine/context.h"

#define RUN_COMMAND_MAX 8193   // every command text is cut to this many characters

// Creates a process as the current user (logonFlags -1; under the context's
// run-as token when one is set) or as another user with a password. Nonzero
// on success; on failure the system code is left for GetLastError.
BOOL ProcessCreateA(ScriptContext* ctx, char* commandLine, DWORD flags, const char* directory,
                    STARTUPINFOA* si, PROCESS_INFORMATION* pi, const char* user, const char* domain,
                    const char* password, int logonFlags);
BOOL ProcessCreateW(ScriptContext* ctx, wchar_t* commandLine, DWORD flags, const wchar_t* directory,
                    STARTUPINFOW* si, PROCESS_INFORMATION* pi, const wchar_t* user, const wchar_t* domain,
                    const wchar_t* password, int logonFlags);

// 1 when the program (default extension ext) and the registered path name
// the same file.
int ProgramSearchPathA(ScriptContext* ctx, const char* program, const char* registered, const char* ext);
int ProgramSearchPathW(ScriptContext* ctx, const wchar_t* program, const wchar_t* registered, const wchar_t* ext);

// Fills a file-class command template (%1 the document, %2-%9 the words of
// the parameters, %* the rest) into out (size n, cut at n - 1).
void CommandTemplateFillA(ScriptContext* ctx, const char* tmpl, const char* document, const char* params,
                          char* out, int n);
void CommandTemplateFillW(ScriptContext* ctx, const wchar_t* tmpl, const wchar_t* document,
                          const wchar_t* params, wchar_t* out, int n);

// 0 for an empty path or one ending in '\', '/' or ':'; else 1 with the part
// after the last of them.
int PathFileNamePart(const char* path, const char** name);

// The registered App Paths program (which 0) or its "Path" value (which 1);
// answers the length, 0 when there is none; a null buffer asks the size.
int AppPathsLookupA(ScriptContext* ctx, const char* program, char* out, int size, int which);
int AppPathsLookupW(ScriptContext* ctx, const wchar_t* program, wchar_t* out, int size, int which);

// The older launcher that DLLServices offers to hosts: a program (.EXE,
// .COM, .BAT, .PIF, or any name with programFlag) or a document through the
// WIN.INI "EXTENSIONS" association. 1 when started.
int RunAssociated(ScriptContext* ctx, int show, const char* text, int programFlag, int wait);
