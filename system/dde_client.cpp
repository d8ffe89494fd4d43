// dde_client.cpp: the DDE client built-ins (DDEInitiate, DDEExecute,
// DDERequest, DDEPoke, DDETerminate, DDETimeout) through the DDE management
// library, with synchronous transactions and CF_TEXT data. Each open
// conversation is registered with its context in the process-wide context
// map, so that the callback finds the context of a conversation that the
// server ends.
#include "system/dde_client.h"
#include "builtin_ids.h"
#include "dialogs/dialog_map.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/pump.h"

#include <string.h>

namespace {

// Runs DDE conversations as channels numbered 1 to 10, kept in the context's ddeChannels table,
// where a null conv marks a free slot. BiDDEInitiate starts the DDE library on first use, connects
// and fills the lowest free slot. Execute, poke and request look the slot up with OpenChannel and
// then run a transaction limited by the ddeWait setting. A slot is emptied by Terminate or, when
// the server hangs up, by ClientCallback, and both also remove the conversation from the context
// map. DDEShutdown closes what is left and then the library instance.
const int kChannels = 10;

// The map is keyed by window handles; the cast lets a conversation handle serve as a key.
HWND MapKey(HCONV conv) { return reinterpret_cast<HWND>(conv); }

// Resets the whole slot, conv included, which marks the channel as free. It does not disconnect,
// so conv must be finished with before the call.
void FreeStrings(ScriptContext* ctx, DdeChannel& ch) {
    if (ch.service) DdeFreeStringHandle(ctx->system.ddeInstance, ch.service);
    if (ch.topic) DdeFreeStringHandle(ctx->system.ddeInstance, ch.topic);
    ch = DdeChannel{nullptr, nullptr, nullptr};
}

// The open channel of a channel number; null after 3152 or 3139.
DdeChannel* OpenChannel(ScriptContext* ctx, int channel) {
    if (channel < 1 || channel > kChannels) {
        SetError(ctx, MSG_DDEREQ_BAD_CHANNEL_NUMBER);
        return nullptr;
    }
    // Channel numbers start at 1: channel 3 is slot 2.
    DdeChannel& ch = ctx->system.ddeChannels[channel - 1];
    if (!ch.conv) {
        SetError(ctx, MSG_DDEINITIATE_BAD_CHANNEL_NUMBER);
        return nullptr;
    }
    return &ch;
}

// Does not check the range of the channel, so callers must pass 1 to kChannels. Returns 0 when the
// channel is not open.
int Terminate(ScriptContext* ctx, int channel) {
    DdeChannel& ch = ctx->system.ddeChannels[channel - 1];
    if (!ch.conv) return 0;
    DdeDisconnect(ch.conv);
    // Must come before FreeStrings, which clears the conv used as the key.
    DlgPointReleaseOwner(MapKey(ch.conv));
    FreeStrings(ctx, ch);
    return 1;
}

// The DDE library's messages of an earlier transaction that are still
// waiting are handled first, so that a new transaction meets only its own
// answer.
void Settle(ScriptContext* ctx) { PumpMessagesQuick(ctx); }

// A transaction with a text (and its terminator) as data; 1 when the server
// answered.
int TextTransaction(ScriptContext* ctx, DdeChannel& ch, const char* item, const char* data, UINT type) {
    // The pump can run ClientCallback and empty this slot. As ch is a reference, conv is read
    // afterwards, and a lost conversation makes the transaction fail.
    Settle(ctx);
    HSZ hszItem = nullptr;
    if (item) {
        hszItem = DdeCreateStringHandleA(ctx->system.ddeInstance, item, CP_WINANSI);
        if (!hszItem) {
            SetError(ctx, MSG_DDEREQ_CREATE_STRING_FAILED);
            return 0;
        }
    }
    DWORD status = 0;
    // The length counts the terminator, so "abc" goes out as 4 bytes. For execute and poke the
    // return value is a success flag and not a data handle, so there is nothing to free.
    HDDEDATA r = DdeClientTransaction(reinterpret_cast<BYTE*>(const_cast<char*>(data)), DWORD(strlen(data) + 1),
                                      ch.conv, hszItem, CF_TEXT, type, DWORD(ctx->settings.ddeWait), &status);
    if (hszItem) DdeFreeStringHandle(ctx->system.ddeInstance, hszItem);
    return r ? 1 : 0;
}

}  // namespace

// The library passes no context, so it is found through the map. A conversation without an entry
// there is ignored.
extern "C" HDDEDATA CALLBACK ClientCallback(UINT type, UINT, HCONV conv, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
    ScriptContext* ctx = DlgPointLookupOwner(MapKey(conv));
    switch (type) {
    case XTYP_XACT_COMPLETE:
        if (ctx)
            MessageBoxOrLog(ctx, GetFocus(), "XTYP_XACT_COMPLETE we shoudnt be here", "DEBUG", MB_SETFOREGROUND);
        break;
    case XTYP_DISCONNECT:
        if (!ctx) break;
        for (DdeChannel& ch : ctx->system.ddeChannels)
            if (ch.conv && ch.conv == conv) {
                // The server has already ended the conversation, so no DdeDisconnect is needed,
                // only the same cleanup as in Terminate.
                DlgPointReleaseOwner(MapKey(conv));
                FreeStrings(ctx, ch);
                break;
            }
        break;
    }
    return nullptr;
}

void BiDDEInitiate(BUILTIN_ARGS) {
    (void)id, (void)wide;
    // One library instance serves all conversations of the context and stays until DDEShutdown.
    if (!ctx->system.ddeInUse) {
        DWORD instance = 0;
        if (DdeInitializeA(&instance, ClientCallback,
                           APPCMD_CLIENTONLY | CBF_SKIP_CONNECT_CONFIRMS | CBF_SKIP_REGISTRATIONS |
                               CBF_SKIP_UNREGISTRATIONS,
                           0) != DMLERR_NO_ERROR) {
            SetError(ctx, MSG_DDEREQ_NULL_HANDLE_RETURNED);
            return;
        }
        ctx->system.ddeInstance = instance;
        ctx->system.ddeInUse = 1;
    }
    int free = -1;
    // With channels 1 and 3 open, this finds slot 1, and the script receives channel 2.
    for (int i = 0; i < kChannels && free < 0; ++i)
        if (!ctx->system.ddeChannels[i].conv) free = i;
    if (free < 0) {
        SetError(ctx, MSG_DDEINITIATE_TOO_MANY_DDE_CONVERSATIONS);
        return;
    }
    DdeChannel& ch = ctx->system.ddeChannels[free];
    DWORD inst = ctx->system.ddeInstance;
    HSZ service = DdeCreateStringHandleA(inst, OptText(ctx, pack, count, 1, ""), CP_WINANSI);
    HSZ topic = service ? DdeCreateStringHandleA(inst, OptText(ctx, pack, count, 2, ""), CP_WINANSI) : nullptr;
    // The topic is only created after the service, so this one test covers a failure of either.
    if (!topic) {
        if (service) DdeFreeStringHandle(inst, service);
        SetError(ctx, MSG_DDEINITIATE_CREATE_STRING_FAILURE);
        return;
    }
    HCONV conv = DdeConnect(inst, service, topic, nullptr);
    // A server that does not answer is no script error; both strings are freed and the slot stays
    // free.
    if (!conv) {
        DdeFreeStringHandle(inst, service);
        DdeFreeStringHandle(inst, topic);
        return;
    }
    // The slot now owns both string handles, and FreeStrings releases them when the channel ends.
    ch = DdeChannel{conv, service, topic};
    DlgPointRegisterOwner(MapKey(conv), ctx);
    SetResultInt(result, free + 1);
}

void BiDDEExecute(BUILTIN_ARGS) {
    (void)id, (void)wide;
    DdeChannel* ch = OpenChannel(ctx, ArgInt(pack, 1));
    if (!ch) return;
    SetResultInt(result, TextTransaction(ctx, *ch, nullptr, OptText(ctx, pack, count, 2, ""), XTYP_EXECUTE));
}

void BiDDEPoke(BUILTIN_ARGS) {
    (void)id, (void)wide;
    DdeChannel* ch = OpenChannel(ctx, ArgInt(pack, 1));
    if (!ch) return;
    SetResultInt(result, TextTransaction(ctx, *ch, OptText(ctx, pack, count, 2, ""), OptText(ctx, pack, count, 3, ""),
                                         XTYP_POKE));
}

void BiDDERequest(BUILTIN_ARGS) {
    (void)id, (void)wide;
    DdeChannel* ch = OpenChannel(ctx, ArgInt(pack, 1));
    if (!ch) return;
    DWORD inst = ctx->system.ddeInstance;
    HSZ item = DdeCreateStringHandleA(inst, OptText(ctx, pack, count, 2, ""), CP_WINANSI);
    if (!item) {
        SetError(ctx, MSG_DDEREQ_CREATE_STRING_FAILED);
        return;
    }
    Settle(ctx);
    DWORD status = 0;
    HDDEDATA data =
        DdeClientTransaction(nullptr, 0, ch->conv, item, CF_TEXT, XTYP_REQUEST, DWORD(ctx->settings.ddeWait), &status);
    DdeFreeStringHandle(inst, item);
    if (!data) {
        // A refusal or timeout reaches the script as this text and not as an error.
        SetResultText(ctx, result, "***NACK***");
        return;
    }
    DWORD size = 0;
    const BYTE* bytes = DdeAccessData(data, &size);
    if (!bytes) {
        DdeFreeDataHandle(data);
        SetError(ctx, MSG_DDEREQ_GLOBALLOCK_FAILED);
        return;
    }
    // The text up to its first terminator, never beyond the data.
    DWORD n = 0;
    while (n < size && bytes[n]) ++n;
    // The bytes may be read only until DdeUnaccessData, so the result is set first.
    SetResultText(ctx, result, reinterpret_cast<const char*>(bytes), int(n));
    DdeUnaccessData(data);
    DdeFreeDataHandle(data);
}

void BiDDETerminate(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int channel = ArgInt(pack, 1);
    // Checked here because Terminate indexes the table without a test.
    if (channel < 1 || channel > kChannels) {
        SetError(ctx, MSG_DDEREQ_BAD_CHANNEL_NUMBER);
        SetResultInt(result, 1);
        return;
    }
    if (!Terminate(ctx, channel)) {
        SetError(ctx, MSG_DDETERMINATE_CHANNEL_NOT_OPEN);
        return;
    }
    SetResultInt(result, 1);
}

void BiDDETimeout(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    // The old timeout, in milliseconds, is answered before the new one replaces it.
    SetResultInt(result, ctx->settings.ddeWait);
    ctx->settings.ddeWait = ArgInt(pack, 1);
}

void DDEShutdown(ScriptContext* ctx) {
    // Conversations and their strings belong to the instance, so they go before DdeUninitialize.
    // Clearing the fields afterwards makes a second call harmless and lets a later DDEInitiate
    // start a new instance.
    for (int i = 1; i <= kChannels; ++i) Terminate(ctx, i);
    if (ctx->system.ddeInUse && ctx->system.ddeInstance) DdeUninitialize(ctx->system.ddeInstance);
    ctx->system.ddeInstance = 0;
    ctx->system.ddeInUse = 0;
}
