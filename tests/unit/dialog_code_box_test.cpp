// Tests of the code box of kind 2 encoded script files: the code typed by
// the user decodes the file, a wrong code or Cancel refuses it.
#include "engine/encoded_script.h"
#include "test_context.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <atomic>
#include <string>
#include <vector>

namespace {

// Builds the file the decoder expects: byte 0 is the kind, bytes 1 to 3 are "QES", and three
// 32-bit words follow with the salt, the plain length and the checksum of the plain text. From
// byte 16 on comes the text, each byte XORed with a key stream that starts from the salt and a
// hash of the code.
std::string EncodeKind2(const std::string& plain, uint32_t salt, const char* code) {
    uint32_t h = 2166136261u;
    for (const char* s = code; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
    uint32_t x = salt ^ h;
    // A zero state would stay zero through all the shifts and leave the text unchanged. It occurs
    // when the salt equals the hash.
    if (!x) x = 1;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), uInt(plain.size())));
    std::string out(16, '\0');
    out[0] = 2;
    memcpy(&out[1], "QES", 3);
    uint32_t words[3] = {salt, uint32_t(plain.size()), crc};
    memcpy(&out[4], words, 12);
    for (char c : plain) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out += char(uint8_t(c) ^ uint8_t(x));
    }
    return out;
}

// Types a code into the first dialog of the thread and presses a button.
class Typist {
public:
    // Must be constructed on the thread that will open the dialog, since its id selects the
    // windows to search. The worker starts in the body, when all other members are already set.
    Typist(const wchar_t* code, int button) : code_(code), button_(button), thread_(GetCurrentThreadId()) {
        worker_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    // The worker uses this object through a plain pointer, so it is told to stop and waited for
    // before the members go away.
    ~Typist() {
        stop_ = true;
        WaitForSingleObject(worker_, 5000);
        CloseHandle(worker_);
    }
    std::wstring caption;
    std::wstring prompt;
    DWORD passwordStyle = 0;

private:
    // Takes the first visible window of the standard dialog class "#32770"; returning FALSE ends
    // the enumeration.
    static BOOL CALLBACK Find(HWND h, LPARAM p) {
        wchar_t cls[32];
        GetClassNameW(h, cls, 32);
        if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(h)) {
            *reinterpret_cast<HWND*>(p) = h;
            return FALSE;
        }
        return TRUE;
    }
    static DWORD WINAPI Main(void* p) {
        auto* self = static_cast<Typist*>(p);
        HWND answered = nullptr;
        // Looks every 20 ms for at most ten seconds. The Sleep stands in the loop header, so each
        // continue passes through it too.
        for (DWORD start = GetTickCount(); !self->stop_ && GetTickCount() - start < 10000; Sleep(20)) {
            HWND box = nullptr;
            EnumThreadWindows(self->thread_, Find, LPARAM(&box));
            // A box that has been answered may stay visible for a moment and must not be answered
            // twice.
            if (!box || box == answered) continue;
            // Gives the new box time to finish setting up its controls.
            Sleep(50);
            if (answered) {
                // The error box of a refused file.
                answered = box;
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                continue;
            }
            answered = box;
            wchar_t text[256] = L"";
            DWORD_PTR got = 0;
            // The timeout keeps the worker from blocking for good on a box that does not respond.
            SendMessageTimeoutW(box, WM_GETTEXT, 256, LPARAM(text), SMTO_ABORTIFHUNG, 1000, &got);
            self->caption = text;
            SendMessageTimeoutW(GetDlgItem(box, 100), WM_GETTEXT, 256, LPARAM(text), SMTO_ABORTIFHUNG, 1000, &got);
            self->prompt = text;
            HWND edit = GetDlgItem(box, 101);
            self->passwordStyle = GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD;
            SendMessageTimeoutW(edit, WM_SETTEXT, 0, LPARAM(self->code_), SMTO_ABORTIFHUNG, 1000, &got);
            // Posted, so the worker does not wait for the box to close. The texts are stored
            // before this, so the test can read them once the decoder has returned.
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(self->button_, BN_CLICKED), 0);
        }
        return 0;
    }
    const wchar_t* code_;
    int button_;
    DWORD thread_;
    HANDLE worker_;
    std::atomic<bool> stop_{false};
};

// Works on a copy with an added terminator that the passed length leaves out. Afterwards data
// holds the buffer up to its first zero byte.
int Decode(TestContext& ctx, std::string& data) {
    std::vector<char> buf(data.begin(), data.end());
    buf.push_back(0);
    int r = DecodeScriptBuffer(ctx.get(), buf.data(), uint32_t(data.size()));
    data.assign(buf.data());
    return r;
}

TEST(CodeBox, TheUsersCodeDecodesAKindTwoFile) {
    std::string plain = "x = 1\r\n";
    std::string encoded = EncodeKind2(plain, 4242, "secret");
    struct Case {
        const wchar_t* code;
        int button;
        bool decoded;
    } cases[] = {{L"secret", IDOK, true}, {L"Secret", IDOK, false}, {L"secret", IDCANCEL, false}, {L"", IDOK, false}};
    for (const Case& c : cases) {
        TestContext ctx;
        // Decoding changes the buffer in place, so each case needs a fresh copy.
        std::string data = encoded;
        int r;
        {
            // The typist has to run before the decoder is called, because the call does not return
            // until the box is answered.
            Typist typist(c.code, c.button);
            ctx->settings.quietMode = 0;
            r = DecodeScriptBuffer(ctx.get(), &data[0], uint32_t(data.size()));
            if (c.code == std::wstring(L"secret") && c.button == IDOK) {
                EXPECT_EQ(typist.prompt, L"Enter the code of the encoded script file:");
                EXPECT_EQ(typist.caption, L"Encoded Script File");
                EXPECT_NE(typist.passwordStyle, 0u);
            }
        }
        EXPECT_EQ(r != 0, c.decoded);
        // The buffer is 16 bytes longer than the plain text, so this comparison also needs the
        // decoder to put a terminator after the text.
        if (c.decoded) EXPECT_EQ(std::string(data.c_str()), plain);
    }
}

// No typist runs here, so a box would stay open with nobody to answer it; the decoder must return
// 0 by itself.
TEST(CodeBox, QuietModeAsksNobody) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    std::string data = EncodeKind2("x = 1\r\n", 7, "code");
    EXPECT_EQ(Decode(ctx, data), 0);
}

}  // namespace
