// files_support.h: helpers of the file, folder and disk tests. Each test
// works in a fresh temporary folder that is the current directory; a case
// list runs through the evaluator once with the wide twins (Windows NT, as
// under Wine) and once with the ANSI twins (IsWindowsNt cleared), each time
// in a clean folder of its own. Expected values name the folder as {d}.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/process_state.h"
#include "expr_support.h"

struct FStep {
    std::string text;   // statement or expression; {d} is the test folder
    std::string want;   // ShowValue form with "w:" read as "s:", "E<error>", or "" for no error
};

class FilesTest : public ::testing::Test {
protected:
    FilesTest() : ev_(tc_) {
        GetCurrentDirectoryA(MAX_PATH, saved_);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        static int serial = 0;
        snprintf(root_, sizeof root_, "%sqelfiles%lu_%d", temp, GetCurrentProcessId(), ++serial);
        CreateDirectoryA(root_, nullptr);
        nt_ = g_win.isWindowsNt;
        Enter("main");
    }
    ~FilesTest() override {
        g_win.isWindowsNt = nt_;
        SetCurrentDirectoryA(saved_);
        RemoveTree(root_);
    }

    // Makes a fresh folder under the test root current; {d} names it.
    void Enter(const std::string& name) {
        std::string d = std::string(root_) + "\\" + name;
        CreateDirectoryA(d.c_str(), nullptr);
        SetCurrentDirectoryA(d.c_str());
        char cur[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cur);
        dir_ = cur;
    }
    std::string Sub(std::string s) const {
        for (size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir_);
        return s;
    }
    // The value of one statement or expression, wide texts shown as "s:".
    std::string V(const std::string& text) {
        std::string v = ev_.Value(Sub(text).c_str(), 1);
        if (v.compare(0, 2, "w:") == 0) v[0] = 's';
        return v;
    }
    std::string Raw(const std::string& text) { return ev_.Value(Sub(text).c_str(), 1); }
    // The whole text of a result (a wide text in the ANSI code page), or
    // "E<error>"; for texts too long for the shown form.
    std::string Text(const std::string& text) {
        int e = ev_.Run(Sub(text).c_str(), 1);
        if (e) return "E" + std::to_string(e);
        const resultants& r = ev_.result();
        if (r.type & VT_Q_TEXT) return HeapPtr(ctx(), r.text) ? HeapPtr(ctx(), r.text) : "";
        if (!(r.type & VT_Q_WIDE) || !r.wide) return "<no text>";
        const wchar_t* w = HeapPtrW(ctx(), r.wide);
        int n = WideCharToMultiByte(1252, 0, w, -1, nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n > 0 ? n : 1), '\0');
        WideCharToMultiByte(1252, 0, w, -1, &out[0], n, nullptr, nullptr);
        out.resize(out.size() - 1);
        return out;
    }
    void Run(const std::vector<FStep>& steps) {
        for (const FStep& s : steps) {
            std::string got = V(s.text);
            if (s.want.empty())
                EXPECT_NE(got[0], 'E') << Twin() << s.text << " gave " << got;
            else
                EXPECT_EQ(got, Sub(s.want)) << Twin() << s.text;
        }
    }
    // Runs fn with the wide twins and then with the ANSI twins, each in a
    // clean folder.
    void Both(const std::function<void()>& fn) {
        g_win.isWindowsNt = 1;
        Enter("wide");
        fn();
        g_win.isWindowsNt = 0;
        Enter("ansi");
        fn();
        g_win.isWindowsNt = nt_;
    }
    void BothRun(const std::vector<FStep>& steps) {
        Both([&] { Run(steps); });
    }
    std::string Twin() const { return g_win.isWindowsNt ? "[wide] " : "[ansi] "; }

    // Files of the folder, written and read byte for byte.
    std::string P(const std::string& name) const { return dir_ + "\\" + name; }
    void Write(const std::string& name, const std::string& bytes) {
        HANDLE h = CreateFileA(P(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        DWORD done = 0;
        if (!bytes.empty()) WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
        CloseHandle(h);
    }
    std::string Read(const std::string& name) {
        HANDLE h = CreateFileA(P(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        std::string out;
        char buf[65536];
        DWORD got;
        while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
        CloseHandle(h);
        return out;
    }
    bool Exists(const std::string& name) { return GetFileAttributesA(P(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    ScriptContext* ctx() { return tc_.get(); }

    static void RemoveTree(const std::string& dir) {
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::string n = fd.cFileName;
                if (n == "." || n == "..") continue;
                std::string p = dir + "\\" + n;
                SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(p);
                else
                    DeleteFileA(p.c_str());
            } while (FindNextFileA(h, &fd));
            FindClose(h);
        }
        SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryA(dir.c_str());
    }

    TestContext tc_;
    Evaluator ev_;
    char saved_[MAX_PATH];
    char root_[MAX_PATH];
    std::string dir_;
    int nt_;
};
