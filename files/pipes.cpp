// pipes.cpp: the named-pipe built-ins. A server creates a message-mode pipe
// (for clients on this machine only), waits for one client, reads messages
// and writes replies; a client opens the pipe, sends a message and waits for
// the reply in one call. Every wait has a time-out in seconds and keeps
// dispatching the host's messages; a wait that runs out answers "*TIMER*",
// a broken or failed pipe "*ERROR*", and PipeInfo tells the last Windows
// error. The script's value of a pipe end is the system handle itself.
#include <stdint.h>
#include <string.h>

#include <new>
#include <vector>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/pump.h"
#include "engine/values.h"

#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

namespace {

const char kTimer[] = "*TIMER*";
const char kError[] = "*ERROR*";

// A time-out in seconds as milliseconds: -1 without limit, below -1 none,
// at most one day.
DWORD TimeoutMs(int32_t seconds) {
    if (seconds == -1) return INFINITE;
    if (seconds < -1) return 0;
    if (seconds > 86400) seconds = 86400;
    return DWORD(seconds) * 1000;
}

// Elapsed time from the start of the call by the tick counter (its
// wrap-around does no harm to the unsigned difference).
struct Clock {
    DWORD start, limit;
    explicit Clock(DWORD ms) : start(GetTickCount()), limit(ms) {}
    bool Expired() const { return limit != INFINITE && GetTickCount() - start >= limit; }
    DWORD Remaining() const {
        if (limit == INFINITE) return INFINITE;
        DWORD e = GetTickCount() - start;
        return e >= limit ? 0 : limit - e;
    }
};

bool Cancelled(ScriptContext* ctx) { return ctx->run.cancelRequest != 0; }

// The failure of a system call: kept for PipeInfo and noted with its label.
void Fail(ScriptContext* ctx, DWORD code, const char* label) {
    ctx->resState.lastPipeError = int32_t(code);
    RecordApiError(ctx, code, label, 0);
}

// The errors that mean the pipe is broken, closed or invalid.
bool IsPipeGone(DWORD e) {
    return e == ERROR_INVALID_HANDLE || e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED ||
           e == ERROR_PIPE_LISTENING;
}

void Answer(ScriptContext* ctx, resultants* result, const char* text) { SetResultText(ctx, result, text); }

// The handle argument; null when it is no pipe handle (error 6 kept), so
// that a wrong number never reads, writes or closes another handle of the
// process.
HANDLE PipeArg(ScriptContext* ctx, ArgumentPack* pack, int j) {
    HANDLE h = reinterpret_cast<HANDLE>(intptr_t(ArgInt(pack, j)));
    if (h && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_PIPE) return h;
    ctx->resState.lastPipeError = ERROR_INVALID_HANDLE;
    return nullptr;
}

// PipeCancelIo: CancelIo of KERNEL32.DLL when the system has it.
BOOL PipeCancelIo(HANDLE h) {
    typedef BOOL(WINAPI * CancelIoFn)(HANDLE);
    static CancelIoFn fn = reinterpret_cast<CancelIoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("KERNEL32.DLL"), "CancelIo")));
    return fn ? fn(h) : FALSE;
}

// Cancels the pending operation and waits until the system has let go of
// its overlapped record (which lives on the caller's stack).
void CancelAndDrain(HANDLE h, OVERLAPPED* ov) {
    if (HasOverlappedIoCompleted(ov)) return;
    if (PipeCancelIo(h)) {
        DWORD n;
        GetOverlappedResult(h, ov, &n, TRUE);
    }
}

// A manual-reset event of one call.
class Event {
public:
    Event() : h_(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (h_) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

enum WaitResult { W_SIGNALLED, W_TIMEOUT, W_CANCELLED, W_FAILED };

// Waits for the event or for input messages, dispatching the messages, at
// most for the rest of the time. The wait wakes at least every 100 ms, so
// that a cancel request set without a message (by the host, or Ctrl+Break,
// which the pump polls) ends it too.
WaitResult WaitEvent(ScriptContext* ctx, HANDLE ev, const Clock& c) {
    const DWORD slice = 100;
    for (;;) {
        DWORD rest = c.Remaining();
        DWORD r = MsgWaitForMultipleObjects(1, &ev, FALSE, rest < slice ? rest : slice, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) return W_SIGNALLED;
        if (r != WAIT_TIMEOUT && r != WAIT_OBJECT_0 + 1) return W_FAILED;
        PumpMessages(ctx);
        if (Cancelled(ctx)) return W_CANCELLED;
        if (c.Expired()) return WaitForSingleObject(ev, 0) == WAIT_OBJECT_0 ? W_SIGNALLED : W_TIMEOUT;
    }
}

void ServerCreate(ScriptContext* ctx, resultants* result, const char* name, DWORD ms) {
    HANDLE h = CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 100,
                                512, 512, 1000, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail(ctx, GetLastError(), "PipeServerCreate: CreateNamedPipe");
        Answer(ctx, result, kError);
        return;
    }
    Clock c(ms);
    Event ev;
    OVERLAPPED ov;
    bool connected = false, cancelled = false;
    DWORD err = ev.get() ? 0 : GetLastError();
    while (ev.get()) {
        memset(&ov, 0, sizeof ov);
        ov.hEvent = ev.get();
        if (ConnectNamedPipe(h, &ov)) {
            connected = true;
            break;
        }
        err = GetLastError();
        if (err == ERROR_PIPE_CONNECTED) {
            connected = true;
            break;
        }
        if (err == ERROR_IO_PENDING) {
            WaitResult w = WaitEvent(ctx, ev.get(), c);
            DWORD n;
            if (w == W_SIGNALLED) {
                if (GetOverlappedResult(h, &ov, &n, FALSE))
                    connected = true;
                else
                    err = GetLastError();
            } else {
                CancelAndDrain(h, &ov);
                cancelled = w == W_CANCELLED;
            }
            break;
        }
        // A client that came and went before the wait leaves the instance
        // to be disconnected before it can listen again.
        if (err == ERROR_NO_DATA) DisconnectNamedPipe(h);
        PumpMessages(ctx);
        if (Cancelled(ctx)) {
            cancelled = true;
            break;
        }
        if (c.Expired()) break;
    }
    if (connected) {
        SetResultInt(result, int32_t(intptr_t(h)));
        return;
    }
    CloseHandle(h);
    if (cancelled) return;
    Fail(ctx, err, "PipeServerCreate: ConnectNamedPipe");
    Answer(ctx, result, kTimer);
}

enum ReadState { READ_OK, READ_FAILED, READ_CANCELLED };

void ServerRead(ScriptContext* ctx, resultants* result, HANDLE h, DWORD ms) {
    Clock c(ms);
    Event ev;
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    char first = 0;
    DWORD got = 0, err = ev.get() ? 0 : GetLastError();
    bool more = false;
    ReadState state = READ_FAILED;
    while (ev.get()) {
        memset(&ov, 0, sizeof ov);
        ov.hEvent = ev.get();
        if (ReadFile(h, &first, 1, &got, &ov)) {
            state = READ_OK;
            break;
        }
        err = GetLastError();
        if (err == ERROR_MORE_DATA || err == ERROR_IO_PENDING) {
            WaitResult w = WaitEvent(ctx, ev.get(), c);
            if (w == W_SIGNALLED) {
                if (GetOverlappedResult(h, &ov, &got, FALSE)) {
                    state = READ_OK;
                } else if (GetLastError() == ERROR_MORE_DATA) {
                    state = READ_OK;
                    more = true;
                } else {
                    err = GetLastError();
                }
            } else {
                if (w == W_FAILED) err = GetLastError();
                CancelAndDrain(h, &ov);
                if (w == W_CANCELLED) state = READ_CANCELLED;
            }
            break;
        }
        if (err == ERROR_HANDLE_EOF) {
            got = 0;
            state = READ_OK;
            break;
        }
        if (err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_INVALID_USER_BUFFER) {
            WaitWithPump(ctx, 250);
            if (Cancelled(ctx)) {
                state = READ_CANCELLED;
                break;
            }
            if (c.Expired()) break;
            continue;
        }
        break;
    }
    if (state == READ_CANCELLED) return;
    if (state == READ_FAILED) {
        Fail(ctx, err, "PipeServerRead: ReadFile (1)");
        Answer(ctx, result, IsPipeGone(err) ? kError : kTimer);
        return;
    }
    // The rest of a message that did not fit the first byte's read.
    DWORD rest = 0;
    if (more) {
        DWORD total = 0, leftInMessage = 0;
        if (PeekNamedPipe(h, nullptr, 0, nullptr, &total, &leftInMessage)) rest = leftInMessage ? leftInMessage : total;
    }
    std::vector<char> buf;
    try {
        buf.assign(size_t(got) + rest + 1, 0);
    } catch (const std::bad_alloc&) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    if (got) buf[0] = first;
    if (rest) {
        Event ev2;
        OVERLAPPED ov2;
        memset(&ov2, 0, sizeof ov2);
        ov2.hEvent = ev2.get();
        DWORD n = 0;
        bool ok = ev2.get() && ReadFile(h, buf.data() + got, rest, &n, &ov2);
        if (!ok && ev2.get() && GetLastError() == ERROR_IO_PENDING) {
            // The bytes are there; the read finishes as soon as the system gets to it.
            Clock c2(c.Remaining() > 1000 ? c.Remaining() : 1000);
            WaitResult w = WaitEvent(ctx, ev2.get(), c2);
            if (w == W_SIGNALLED) {
                ok = GetOverlappedResult(h, &ov2, &n, FALSE) != FALSE;
            } else {
                CancelAndDrain(h, &ov2);
                if (w == W_CANCELLED) return;
                SetLastError(ERROR_IO_PENDING);
            }
        }
        if (!ok) {
            Fail(ctx, GetLastError(), "PipeServerRead: ReadFile (2)");
            Answer(ctx, result, kError);
            return;
        }
    }
    Answer(ctx, result, buf.data());
}

void ServerWrite(ScriptContext* ctx, resultants* result, HANDLE h, const char* text) {
    Event ev;
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.hEvent = ev.get();
    DWORD done = 0, err = 0;
    bool ok = false;
    if (!ev.get()) {
        err = GetLastError();
    } else if (WriteFile(h, text, DWORD(strlen(text)), &done, &ov)) {
        ok = true;
    } else if ((err = GetLastError()) == ERROR_IO_PENDING) {
        WaitResult w = WaitEvent(ctx, ev.get(), Clock(INFINITE));
        if (w == W_SIGNALLED) {
            ok = GetOverlappedResult(h, &ov, &done, FALSE) != FALSE;
            if (!ok) err = GetLastError();
        } else {
            if (w == W_FAILED) err = GetLastError();
            CancelAndDrain(h, &ov);
            if (w == W_CANCELLED) return;
        }
    }
    if (!ok) {
        Fail(ctx, err, "PipeServerWrite: WriteFile");
        Answer(ctx, result, kError);
        return;
    }
    SetResultInt(result, 1);
}

void ServerClose(ScriptContext* ctx, resultants* result, HANDLE h, DWORD ms) {
    DWORD mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    Clock c(ms);
    Event ev;
    bool gone = false;
    for (;;) {
        // Asking to connect tells whether the client is still there.
        OVERLAPPED ov;
        memset(&ov, 0, sizeof ov);
        ov.hEvent = ev.get();
        BOOL ok = ConnectNamedPipe(h, ev.get() ? &ov : nullptr);
        DWORD err = ok ? 0 : GetLastError();
        if (err == ERROR_IO_PENDING) CancelAndDrain(h, &ov);
        if (ok || IsPipeGone(err) || err == ERROR_NO_DATA || err == ERROR_IO_PENDING) {
            gone = true;
            break;
        }
        PumpMessages(ctx);
        if (!Cancelled(ctx) && !c.Expired()) WaitWithPump(ctx, 250);
        if (Cancelled(ctx)) return;
        if (c.Expired()) break;
    }
    DisconnectNamedPipe(h);
    CloseHandle(h);
    if (gone)
        SetResultInt(result, 1);
    else
        Answer(ctx, result, kTimer);
}

void ClientOpen(ScriptContext* ctx, resultants* result, const char* name, DWORD ms) {
    Clock c(ms);
    HANDLE h;
    DWORD err;
    for (;;) {
        // Identification only: the server may not act as this process.
        h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        err = GetLastError();
        PumpMessages(ctx);
        if (Cancelled(ctx)) return;
        if (c.Expired()) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        Fail(ctx, err, "PipeClientOpen: CreateFile");
        Answer(ctx, result, kTimer);
        return;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    SetResultInt(result, int32_t(intptr_t(h)));
}

void ClientSendRecv(ScriptContext* ctx, resultants* result, HANDLE h, const char* text, DWORD ms) {
    DWORD done = 0;
    if (!WriteFile(h, text, DWORD(strlen(text)), &done, nullptr)) {
        Fail(ctx, GetLastError(), "PipeClientSendRecvData: WriteFile");
        Answer(ctx, result, kError);
        return;
    }
    Clock c(ms);
    DWORD avail = 0, err = 0;
    bool polled;
    for (;;) {
        polled = PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) != FALSE;
        if (polled && avail) break;
        if (!polled) {
            err = GetLastError();
            if (IsPipeGone(err)) break;
        }
        PumpMessages(ctx);
        if (Cancelled(ctx)) return;
        if (c.Expired()) break;
    }
    if (polled && avail) {
        std::vector<char> buf;
        try {
            buf.assign(size_t(avail) + 1, 0);
        } catch (const std::bad_alloc&) {
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return;
        }
        DWORD got = 0;
        if (!ReadFile(h, buf.data(), avail, &got, nullptr)) {
            Fail(ctx, GetLastError(), "PipeClientSendRecvData: ReadFile");
            Answer(ctx, result, kError);
            return;
        }
        SetResultText(ctx, result, buf.data(), int(strnlen(buf.data(), got)));
        return;
    }
    if (polled) {
        ctx->resState.lastPipeError = 0;
        Answer(ctx, result, kTimer);
        return;
    }
    Fail(ctx, err, "PipeClientSendRecvData: PeekNamedPipe");
    Answer(ctx, result, IsPipeGone(err) ? kError : kTimer);
}

const char* TextOf(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}

}  // namespace

void BiPipeServerCreate(BUILTIN_ARGS) {
    ServerCreate(ctx, result, TextOf(ctx, pack, 1), TimeoutMs(ArgInt(pack, 2)));
}

void BiPipeServerRead(BUILTIN_ARGS) {
    HANDLE h = PipeArg(ctx, pack, 1);
    if (!h) {
        Fail(ctx, ERROR_INVALID_HANDLE, "PipeServerRead: ReadFile (1)");
        Answer(ctx, result, kError);
        return;
    }
    ServerRead(ctx, result, h, TimeoutMs(ArgInt(pack, 2)));
}

void BiPipeServerWrite(BUILTIN_ARGS) {
    HANDLE h = PipeArg(ctx, pack, 1);
    if (!h) {
        Fail(ctx, ERROR_INVALID_HANDLE, "PipeServerWrite: WriteFile");
        Answer(ctx, result, kError);
        return;
    }
    ServerWrite(ctx, result, h, TextOf(ctx, pack, 2));
}

void BiPipeServerClose(BUILTIN_ARGS) {
    HANDLE h = PipeArg(ctx, pack, 1);
    if (!h) {
        Answer(ctx, result, kError);
        return;
    }
    ServerClose(ctx, result, h, TimeoutMs(ArgInt(pack, 2)));
}

void BiPipeClientOpen(BUILTIN_ARGS) { ClientOpen(ctx, result, TextOf(ctx, pack, 1), TimeoutMs(ArgInt(pack, 2))); }

void BiPipeClientSendRecvData(BUILTIN_ARGS) {
    HANDLE h = PipeArg(ctx, pack, 1);
    if (!h) {
        Fail(ctx, ERROR_INVALID_HANDLE, "PipeClientSendRecvData: WriteFile");
        Answer(ctx, result, kError);
        return;
    }
    ClientSendRecv(ctx, result, h, TextOf(ctx, pack, 2), TimeoutMs(ArgInt(pack, 3)));
}

void BiPipeClientClose(BUILTIN_ARGS) {
    HANDLE h = PipeArg(ctx, pack, 1);
    if (!h) {
        Answer(ctx, result, kError);
        return;
    }
    CloseHandle(h);
    SetResultInt(result, 1);
}

void BiPipeInfo(BUILTIN_ARGS) {
    if (ArgInt(pack, 1) != 0) {
        SetError(ctx, MSG_INVALID_REQUEST_NUMBER);
        return;
    }
    SetResultInt(result, ctx->resState.lastPipeError);
}
