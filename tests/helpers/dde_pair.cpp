// dde_pair.cpp: a DDE server of our own, and the runner of a DDE client test
// against it.
//
//     dde_pair HOST SCRIPT
//
// Serves the service named by the token {service} of SCRIPT (a name of this
// run) with every topic that begins with "Main", runs SCRIPT (the token
// replaced) in the test host HOST in quiet mode while it serves, and
// compares the host's output, with the run's folder written as {tmp}, with
// the .out file beside SCRIPT (lines without trailing blanks and without
// trailing empty lines; a first line "#exit N" gives the host's expected
// exit status, else 0). Exit status 0 when all matches, 1 otherwise.
//
// The server: requests of "Greeting" answer "hello from the server"; of
// "Last" the last command or poked text; of "Refuse" nothing (a refusal);
// of any other item the text last poked to it, else nothing. Pokes to
// "Refuse" and the command "refuse" are refused.
#include <windows.h>
#include <ddeml.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "run_files.h"

namespace {

DWORD g_inst = 0;
std::map<std::string, std::string> g_items;
std::string g_last;

using runfiles::Lines;
using runfiles::ReadFileText;
using runfiles::WinPath;
using runfiles::WriteFileText;

std::string Name(HSZ hsz) {
    char text[256] = "";
    DdeQueryStringA(g_inst, hsz, text, sizeof text, CP_WINANSI);
    return text;
}

std::string DataText(HDDEDATA data) {
    DWORD size = 0;
    const BYTE* p = DdeAccessData(data, &size);
    std::string s;
    if (p) {
        for (DWORD i = 0; i < size && p[i]; ++i) s += char(p[i]);
        DdeUnaccessData(data);
    }
    return s;
}

HDDEDATA Answer(HSZ item, const std::string& text) {
    return DdeCreateDataHandle(g_inst, reinterpret_cast<BYTE*>(const_cast<char*>(text.c_str())),
                               DWORD(text.size() + 1), 0, item, CF_TEXT, 0);
}

HDDEDATA CALLBACK ServerCallback(UINT type, UINT format, HCONV, HSZ topic, HSZ item, HDDEDATA data, ULONG_PTR,
                                 ULONG_PTR) {
    switch (type) {
    case XTYP_CONNECT: return reinterpret_cast<HDDEDATA>(Name(topic).compare(0, 4, "Main") == 0 ? TRUE : FALSE);
    case XTYP_REQUEST: {
        if (format != CF_TEXT) return nullptr;
        std::string name = Name(item);
        if (name == "Greeting") return Answer(item, "hello from the server");
        if (name == "Last") return Answer(item, g_last);
        auto it = g_items.find(name);
        return it == g_items.end() ? nullptr : Answer(item, it->second);
    }
    case XTYP_POKE: {
        std::string name = Name(item);
        if (name == "Refuse") return reinterpret_cast<HDDEDATA>(DDE_FNOTPROCESSED);
        g_items[name] = g_last = DataText(data);
        return reinterpret_cast<HDDEDATA>(DDE_FACK);
    }
    case XTYP_EXECUTE: {
        std::string command = DataText(data);
        if (command == "refuse") return reinterpret_cast<HDDEDATA>(DDE_FNOTPROCESSED);
        g_last = command;
        return reinterpret_cast<HDDEDATA>(DDE_FACK);
    }
    default: return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dde_pair HOST SCRIPT\n");
        return 2;
    }
    std::string host = WinPath(argv[1]), script = WinPath(argv[2]);
    std::string base = script.substr(0, script.size() - 4);
    std::string text, expected;
    if (!ReadFileText(script, text) || !ReadFileText(base + ".out", expected)) {
        fprintf(stderr, "missing %s or its .out\n", script.c_str());
        return 1;
    }
    char service[64];
    snprintf(service, sizeof service, "QelDdeTest%lu", GetCurrentProcessId());
    for (size_t at; (at = text.find("{service}")) != std::string::npos;) text.replace(at, 9, service);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char work[MAX_PATH];
    snprintf(work, sizeof work, "%sqeldde-%lu-%lu", temp, GetCurrentProcessId(), GetTickCount());
    CreateDirectoryA(work, nullptr);
    std::string runScript = std::string(work) + "\\dde.qel", output = std::string(work) + "\\dde.txt";
    if (!WriteFileText(runScript, text)) return 1;

    if (DdeInitializeA(&g_inst, ServerCallback, APPCLASS_STANDARD | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS,
                       0) != DMLERR_NO_ERROR) {
        fprintf(stderr, "DdeInitialize failed\n");
        return 1;
    }
    HSZ hszService = DdeCreateStringHandleA(g_inst, service, CP_WINANSI);
    if (!DdeNameService(g_inst, hszService, nullptr, DNS_REGISTER)) {
        fprintf(stderr, "DdeNameService failed\n");
        return 1;
    }

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string cmd = "\"" + host + "\" --timeout 60 --quiet \"" + std::string(work) + "\\log.txt\" \"" + runScript + "\"";
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, work, &si, &pi)) {
        fprintf(stderr, "cannot start the host (%lu)\n", GetLastError());
        return 1;
    }
    // Serve while the host runs.
    DWORD start = GetTickCount();
    for (;;) {
        DWORD w = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT);
        if (w == WAIT_OBJECT_0) break;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (GetTickCount() - start > 120000) {
            TerminateProcess(pi.hProcess, 5);
            break;
        }
    }
    DWORD status = 0;
    WaitForSingleObject(pi.hProcess, 5000);
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(out);
    DdeNameService(g_inst, hszService, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(g_inst, hszService);
    DdeUninitialize(g_inst);

    std::string got;
    ReadFileText(output, got);
    for (size_t at; (at = got.find(work)) != std::string::npos;) got.replace(at, strlen(work), "{tmp}");
    std::vector<std::string> a = Lines(got), b = Lines(expected);
    DWORD wantStatus = 0;
    if (!b.empty() && b[0].compare(0, 6, "#exit ") == 0) {
        wantStatus = DWORD(atoi(b[0].c_str() + 6));
        b.erase(b.begin());
    }
    int failures = 0;
    if (a != b) {
        ++failures;
        fprintf(stderr, "output differs; the host wrote:\n%s\n", got.c_str());
    }
    if (status != wantStatus) {
        ++failures;
        fprintf(stderr, "the host ended with status %lu\n", status);
    }
    DeleteFileA((std::string(work) + "\\log.txt").c_str());
    DeleteFileA(runScript.c_str());
    DeleteFileA(output.c_str());
    RemoveDirectoryA(work);
    return failures ? 1 : 0;
}
