// pipe_pair.cpp: runs a named-pipe test between two test-host processes.
//
//     pipe_pair HOST SCRIPTDIR NAME
//
// SCRIPTDIR holds _NAME_server.qel and _NAME_client.qel with their expected
// output in _NAME_server.out and _NAME_client.out. Both scripts run at the
// same time, each in a test host of its own, with the token {pipe} replaced
// by a pipe name of this run (so that runs side by side do not meet); the
// server starts first. Each host's output is compared with its .out file
// (lines without trailing blanks and without trailing empty lines) and each
// host must end with status 0. Unix paths (as ctest passes them) are taken
// as Wine's drive Z:. Exit status 0 when both match, 1 otherwise.
#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "run_files.h"

namespace {

using runfiles::Lines;
using runfiles::ReadFileText;
using runfiles::WinPath;
using runfiles::WriteFileText;

struct Run {
    std::string role, script, output, expected;
    PROCESS_INFORMATION pi{};
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD status = 0;
};

bool Start(const std::string& host, Run& r) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    r.out = CreateFileA(r.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    if (r.out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = r.out;
    si.hStdError = r.out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string cmd = "\"" + host + "\" --timeout 60 \"" + r.script + "\"";
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &r.pi) != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: pipe_pair HOST SCRIPTDIR NAME\n");
        return 2;
    }
    std::string host = WinPath(argv[1]), dir = WinPath(argv[2]), name = argv[3];
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char work[MAX_PATH];
    snprintf(work, sizeof work, "%sqelpipes-%lu-%lu", temp, GetCurrentProcessId(), GetTickCount());
    CreateDirectoryA(work, nullptr);
    char pipe[128];
    snprintf(pipe, sizeof pipe, "\\\\.\\pipe\\qeltest-%s-%lu-%lu", name.c_str(), GetCurrentProcessId(), GetTickCount());

    Run runs[2];
    runs[0].role = "server";
    runs[1].role = "client";
    for (Run& r : runs) {
        std::string base = dir + "\\_" + name + "_" + r.role;
        std::string text;
        if (!ReadFileText(base + ".qel", text) || !ReadFileText(base + ".out", r.expected)) {
            fprintf(stderr, "missing %s.qel or .out\n", base.c_str());
            return 1;
        }
        for (size_t at; (at = text.find("{pipe}")) != std::string::npos;) text.replace(at, 6, pipe);
        r.script = std::string(work) + "\\" + r.role + ".qel";
        r.output = std::string(work) + "\\" + r.role + ".txt";
        if (!WriteFileText(r.script, text)) {
            fprintf(stderr, "cannot write %s\n", r.script.c_str());
            return 1;
        }
    }
    for (Run& r : runs) {
        if (!Start(host, r)) {
            fprintf(stderr, "cannot start the %s host (%lu)\n", r.role.c_str(), GetLastError());
            return 1;
        }
    }
    int failures = 0;
    for (Run& r : runs) {
        if (WaitForSingleObject(r.pi.hProcess, 120000) != WAIT_OBJECT_0) {
            TerminateProcess(r.pi.hProcess, 5);
            WaitForSingleObject(r.pi.hProcess, 5000);
        }
        GetExitCodeProcess(r.pi.hProcess, &r.status);
        CloseHandle(r.pi.hProcess);
        CloseHandle(r.pi.hThread);
        CloseHandle(r.out);
        std::string got;
        ReadFileText(r.output, got);
        std::vector<std::string> want = Lines(r.expected), have = Lines(got);
        if (want != have || r.status != 0) {
            ++failures;
            printf("%s: exit status %lu (expected 0)\n--- expected\n", r.role.c_str(), r.status);
            for (const std::string& l : want) printf("%s\n", l.c_str());
            printf("--- actual\n");
            for (const std::string& l : have) printf("%s\n", l.c_str());
        }
        DeleteFileA(r.script.c_str());
        DeleteFileA(r.output.c_str());
    }
    RemoveDirectoryA(work);
    return failures ? 1 : 0;
}
