// text_call.h: calling text built-in handlers directly in unit tests. A
// case gives its texts once; TextCall runs it in the ANSI form or in the
// wide form (texts of code 6 become wide strings and the call is wide), the
// way the router hands them over, and reads the result back.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/builtins.h"
#include "engine/heap.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "test_context.h"
#include "textdata/strprim.h"

struct TArg {
    enum Kind { INT, TEXT, ANSI, WIDE } kind;
    int32_t i;
    std::string s;   // bytes; for WIDE and wide-mode TEXT each byte is one unit
};
inline TArg N(int32_t v) { return {TArg::INT, v, ""}; }
inline TArg S(const std::string& s) { return {TArg::TEXT, 0, s}; }   // follows the call's mode
inline TArg SA(const std::string& s) { return {TArg::ANSI, 0, s}; }  // always ANSI
inline TArg SW(const std::string& s) { return {TArg::WIDE, 0, s}; }  // always wide

struct TOut {
    int error = 0;
    uint32_t type = 0;
    int32_t ival = 0;
    std::string text;   // the ANSI text, or the wide text unit by unit (units above 0xFF as "\\u....")
    bool isText() const { return (type & VT_Q_TEXT) != 0; }
    bool isWide() const { return (type & VT_Q_WIDE) != 0; }
};

inline std::wstring Widen(const std::string& s) {
    std::wstring w;
    for (unsigned char c : s) w += wchar_t(c);
    return w;
}
inline std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; *w; ++w) {
        if (unsigned(*w) < 0x100) {
            s += char(*w);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04X", unsigned(*w));
            s += buf;
        }
    }
    return s;
}

// Calls a handler with the arguments; wide: texts of kind TEXT go as wide
// strings and unicodeCall is set.
inline TOut TextCall(TestContext& tc, BuiltinHandler h, const std::vector<TArg>& args, bool wide = false,
                     int id = 0) {
    ScriptContext* ctx = tc.get();
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    int j = 1;
    for (const TArg& a : args) {
        resultants& v = pack.arg[j++];
        bool asWide = a.kind == TArg::WIDE || (a.kind == TArg::TEXT && wide);
        if (a.kind == TArg::INT) {
            v.type = VT_Q_INT;
            v.ival = a.i;
        } else if (asWide) {
            v.type = VT_Q_WIDE;
            v.wide = HeapDupWide(ctx, Widen(a.s).c_str());
        } else {
            v.type = VT_Q_TEXT;
            v.text = HeapDupText(ctx, a.s.c_str(), int(a.s.size()));
        }
    }
    resultants r;
    ClearValue(&r);
    ctx->err.error = 0;
    h(ctx, id, int(args.size()), &r, &pack, wide ? 1 : 0);
    TOut out;
    out.error = ctx->err.error;
    out.type = r.type;
    out.ival = r.ival;
    if (r.type & VT_Q_TEXT) {
        out.text = HeapPtr(ctx, r.text);
        VFree(ctx, r.text);
    } else if (r.type & VT_Q_WIDE) {
        out.text = Narrow(HeapPtrW(ctx, r.wide));
        VFree(ctx, r.wide);
    }
    for (int k = 1; k < j; ++k) {
        if (pack.arg[k].type & VT_Q_TEXT) VFree(ctx, pack.arg[k].text);
        if (pack.arg[k].type & VT_Q_WIDE) VFree(ctx, pack.arg[k].wide);
    }
    ctx->err.error = 0;
    return out;
}

// Points the ANSI routines at a double-byte code page (and says that
// double-byte character sets are enabled) for the life of the object.
class DbcsScope {
public:
    explicit DbcsScope(UINT cp = 932) : saved_(g_win.dbcsEnabled), savedCp_(AnsiCodePage()) {
        SetAnsiCodePage(cp);
        g_win.dbcsEnabled = 1;
    }
    ~DbcsScope() {
        g_win.dbcsEnabled = saved_;
        SetAnsiCodePage(savedCp_ == GetACP() ? 0 : savedCp_);
    }

private:
    int saved_;
    UINT savedCp_;
};

// Sets the platform flag for the life of the object.
class NtScope {
public:
    explicit NtScope(int nt) : saved_(g_win.isWindowsNt) { g_win.isWindowsNt = nt; }
    ~NtScope() { g_win.isWindowsNt = saved_; }

private:
    int saved_;
};

// Handlers under test.
void BiStrLen(BUILTIN_ARGS);
void BiStrLower(BUILTIN_ARGS);
void BiStrUpper(BUILTIN_ARGS);
void BiStrSub(BUILTIN_ARGS);
void BiStrTrim(BUILTIN_ARGS);
void BiStrIndexWild(BUILTIN_ARGS);
void BiStrLenWild(BUILTIN_ARGS);
void BiStrSubWild(BUILTIN_ARGS);
void BiStrFill(BUILTIN_ARGS);
void BiStrFix(BUILTIN_ARGS);
void BiStrFixLeft(BUILTIN_ARGS);
void BiStrFixBytes(BUILTIN_ARGS);
void BiStrFixBytesL(BUILTIN_ARGS);
void BiStrInsert(BUILTIN_ARGS);
void BiStrOverlay(BUILTIN_ARGS);
void BiStrIndex(BUILTIN_ARGS);
void BiStrIndexNc(BUILTIN_ARGS);
void BiStrScan(BUILTIN_ARGS);
void BiStrCnt(BUILTIN_ARGS);
void BiStrReplace(BUILTIN_ARGS);
void BiStrClean(BUILTIN_ARGS);
void BiStrCmp(BUILTIN_ARGS);
void BiStriCmp(BUILTIN_ARGS);
void BiChrGetCodePage(BUILTIN_ARGS);
void BiChrSetCodePage(BUILTIN_ARGS);
void BiChrHexToString(BUILTIN_ARGS);
void BiChrHexToUnicode(BUILTIN_ARGS);
void BiChrStringToHex(BUILTIN_ARGS);
void BiChrStringToUnicode(BUILTIN_ARGS);
void BiChrUnicodeToHex(BUILTIN_ARGS);
void BiChrUnicodeToString(BUILTIN_ARGS);
void BiStrTypeInfo(BUILTIN_ARGS);
void BiItemCount(BUILTIN_ARGS);
void BiItemExtract(BUILTIN_ARGS);
void BiItemInsert(BUILTIN_ARGS);
void BiItemLocate(BUILTIN_ARGS);
void BiItemLocateWild(BUILTIN_ARGS);
void BiItemRemove(BUILTIN_ARGS);
void BiItemReplace(BUILTIN_ARGS);
void BiItemSort(BUILTIN_ARGS);
void BiItemSortNc(BUILTIN_ARGS);
void BiItemCountCsv(BUILTIN_ARGS);
void BiItemExtractCsv(BUILTIN_ARGS);

// What a case expects: an integer, a text (wide in the wide form), or an
// error with no result.
struct TWant {
    enum Kind { INT, TEXT, ERR } kind;
    int32_t v;
    std::string text;
};
inline TWant I(int32_t v) { return {TWant::INT, v, ""}; }
inline TWant T(const std::string& s) { return {TWant::TEXT, 0, s}; }
inline TWant E(int error) { return {TWant::ERR, error, ""}; }

struct TCase {
    std::string name;
    BuiltinHandler h;
    std::vector<TArg> args;
    TWant want;
};

inline void CheckCase(TestContext& tc, const TCase& c, bool wide) {
    TOut o = TextCall(tc, c.h, c.args, wide);
    std::string where = c.name + (wide ? " [wide]" : " [ansi]");
    switch (c.want.kind) {
    case TWant::INT:
        EXPECT_EQ(o.error, 0) << where;
        EXPECT_EQ(o.type, VT_Q_INT) << where;
        EXPECT_EQ(o.ival, c.want.v) << where;
        break;
    case TWant::TEXT:
        EXPECT_EQ(o.error, 0) << where;
        EXPECT_EQ(o.type, wide ? VT_Q_WIDE : VT_Q_TEXT) << where;
        EXPECT_EQ(o.text, c.want.text) << where;
        break;
    case TWant::ERR:
        EXPECT_EQ(o.error, c.want.v) << where;
        EXPECT_EQ(o.type, VT_Q_INT) << where << ": no result on error";
        EXPECT_EQ(o.ival, 0) << where;
        break;
    }
}
// Runs every case in the ANSI form and in the wide form.
inline void CheckBoth(TestContext& tc, const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        CheckCase(tc, c, false);
        CheckCase(tc, c, true);
    }
}
