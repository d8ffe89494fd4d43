// run_files.h: file and output helpers shared by the test runners that drive
// the test host (pipe_pair, dde_pair): Unix paths as Wine's drive Z:, whole
// files read and written, and output split into comparable lines.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace runfiles {

// ctest passes Unix paths; Wine sees them on drive Z:.
inline std::string WinPath(std::string p) {
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

inline bool ReadFileText(const std::string& path, std::string& out) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    CloseHandle(h);
    return true;
}

inline bool WriteFileText(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
    CloseHandle(h);
    return ok && done == text.size();
}

// Lines without trailing blanks and without trailing empty lines, so that
// output compares with a .out file regardless of line ends.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : '\n';
        if (c == '\r') continue;
        if (c != '\n') {
            cur += c;
            continue;
        }
        while (!cur.empty() && (cur.back() == ' ' || cur.back() == '\t')) cur.pop_back();
        lines.push_back(cur);
        cur.clear();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace runfiles
