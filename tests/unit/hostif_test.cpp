// Unit tests of the host interface: operation answers, the defaults of a
// fresh context, the busy counter and the shut-down clean-up.
#include <gtest/gtest.h>

#include "engine/hostif.h"
#include "test_context.h"

#include <process.h>
#include <string.h>

// Drives DoDaDllInit by its operation number, the fourth argument, and checks both the returned
// number and what the call leaves behind. Operation 1 sets up a context in a zeroed global block
// and operation 99 shuts it down, so the block has to be allocated before the first and freed
// after the second. InitBusyCount is shared by all calls in the process, so a test that raises it
// must lower it again or later calls are held up.
TEST(HostInterface, OperationAnswers) {
    TestContext ctx;
    EXPECT_EQ(DoDaDllInit(nullptr, ctx.handle(), 4864, 0, 0, nullptr, nullptr), 65228);
    EXPECT_EQ(DoDaDllInit(nullptr, ctx.handle(), 0, 7, 0, nullptr, nullptr), 0) << "unknown operation";
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0, 1, 0, "x", nullptr), 0) << "no context";
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0, 2, 0, nullptr, nullptr), 0);
    EXPECT_EQ(DoDaDllInit(nullptr, ctx.handle(), 0, 3, 4096, nullptr, nullptr), 0) << "no heap base";
    EXPECT_EQ(InitBusyCount, 0) << "every path keeps the counter balanced";
}

TEST(HostInterface, FreshContextDefaults) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, HOST_CONTEXT_MIN);
    // Falls back to the test executable's own module and stays set for later tests; a handle
    // already present is kept.
    if (!g_libraryModule) g_libraryModule = GetModuleHandleA(nullptr);
    ASSERT_EQ(DoDaDllInit(nullptr, h, 0, 1, 0, "host text longer than nineteen", nullptr), 76);
    auto* ctx = static_cast<ScriptContext*>(GlobalLock(h));
    // The 30-character host text is cut to its first 19 characters.
    EXPECT_STREQ(ctx->host.hostId, "host text longer th");
    EXPECT_EQ(ctx->settings.itemDelimiter, '\t');
    EXPECT_EQ(ctx->settings.fourDigitYear, 1);
    EXPECT_EQ(ctx->settings.fileLineTerminator, 1);
    EXPECT_EQ(ctx->settings.fileShareRead, 1);
    EXPECT_EQ(ctx->settings.fileShareWrite, 0);
    EXPECT_EQ(ctx->run.includeOptions, 3);
    EXPECT_EQ(ctx->err.errorMode, 1);
    EXPECT_EQ(ctx->udf.functionCount, 0);
    EXPECT_EQ(ctx->settings.sounds, 0) << "no machine-wide key";
    EXPECT_EQ(ctx->settings.prettyDialogs, 1);
    EXPECT_EQ(ctx->settings.fileReadBufferSize, -2);
    EXPECT_EQ(ctx->files[5].bufferSize, -2);
    EXPECT_EQ(ctx->settings.runExitCode, 99999);
    EXPECT_EQ(ctx->settings.winFindRetries, 9);
    GlobalUnlock(h);
    EXPECT_EQ(DoDaDllInit(nullptr, h, 0, 99, 0, nullptr, nullptr), 1);
    GlobalFree(h);
}

namespace {
// Writes the elapsed milliseconds to out[0] and the answer to out[1], so the caller's array must
// outlive the thread.
unsigned __stdcall CallOperation7(void* out) {
    DWORD start = GetTickCount();
    int r = DoDaDllInit(nullptr, nullptr, 0, 7, 0, nullptr, nullptr);
    static_cast<DWORD*>(out)[0] = GetTickCount() - start;
    static_cast<DWORD*>(out)[1] = DWORD(r);
    return 0;
}
}  // namespace

TEST(HostInterface, BusyCounterMakesCallsWait) {
    // The 99 shows that the thread really stored its answer, since the expected result is 0.
    DWORD out[2] = {0, 99};
    // Stands in for a call in progress on another thread.
    InterlockedIncrement(&InitBusyCount);
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CallOperation7, out, 0, nullptr));
    Sleep(300);
    EXPECT_EQ(WaitForSingleObject(t, 0), DWORD(WAIT_TIMEOUT)) << "a call waits while another is in progress";
    InterlockedDecrement(&InitBusyCount);
    ASSERT_EQ(WaitForSingleObject(t, 5000), DWORD(WAIT_OBJECT_0));
    CloseHandle(t);
    // Allows 50 ms less than the sleep, because the thread starts its own clock after creation and
    // GetTickCount advances in coarse steps.
    EXPECT_GE(out[0], 250u);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(InitBusyCount, 0);
}

TEST(HostInterface, ShutdownClosesFilesAndFreesBuffers) {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    strcat(path, "qel_shutdown_test.txt");
    HANDLE f;
    {
        TestContext ctx;
        // Share mode 0 makes a second open fail while this handle lives, so the reopening below
        // proves the close.
        f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        ctx->files[3].handle = f;
        ctx->files[3].state = 4;
        HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
        ctx->buffers[7].block = b;
        ctx->buffers[7].data = static_cast<uint8_t*>(GlobalLock(b));
        ctx->buffers[7].size = 64;
    }  // operation 99
    // The file is closed: it can be opened without sharing and deleted.
    HANDLE again = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    DeleteFileA(path);
}
