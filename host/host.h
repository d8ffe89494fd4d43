// host.h: what the parts of the test host share: line output that the main
// thread and the box watcher can use at the same time without mixing lines,
// the text conversions for it, and the box watcher's start-up.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Output goes to standard output as UTF-8, written and flushed at once.
// Each call is one write under one lock, so lines never interleave.
void HostWrite(const std::string& utf8);
void HostWriteLine(const std::string& utf8);
// A report line of the host itself (boxes, errors): it starts a line of its
// own even when a script's output left the current line open.
void HostReport(const std::string& utf8);

std::string WideToUtf8(const wchar_t* text, int length = -1);
std::string AnsiToUtf8(const char* text, int length = -1);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);

// Shows line ends inside one output line: CR LF, LF and CR become "\n".
std::string ShowLineEnds(const std::string& text);

// Ends the process at once with the given status after flushing the output;
// no DLL detach runs (the main thread may be stuck anywhere inside the DLL).
[[noreturn]] void HostAbort(UINT status);

struct BoxWatcherOptions {
    std::vector<std::wstring> answers;   // one per box, in order
    DWORD timeoutMs = 60000;             // 0: no limit
    HWND  hostWindow = nullptr;
};

// Starts the watcher thread: it answers every box and dialog of this
// process and ends the process with status 3 when the time limit passes.
void StartBoxWatcher(const BoxWatcherOptions& options);

// Programs of the window tests (hostrun): started and waited for until they
// take input (answers the process id, 0 when it could not start); the ones
// still running are ended when the host leaves.
int  StartTestProgram(const std::string& commandLine);
void EndTestPrograms();
// A window of the host with a menu (hostmenuwindow); answers its handle.
int  MakeTestMenuWindow(const std::string& title);
// The line place of the last error dialog the watcher answered ("On line N",
// "Near line N", either followed by " of FILE" or " of Routine ..."), or
// empty; taking it empties it.
std::wstring TakeErrorPlace();
