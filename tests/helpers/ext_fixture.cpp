// ext_fixture.cpp: the test extender DLLs, one source built once per
// interface level (EXT_LEVEL 1, 2, 5; EXT_WIDE for the UTF-16 query and
// entry; EXT_QUERY_LEVEL overrides the level the query answers; EXT_REFUSE
// refuses to initialise; EXT_MANY lists 800 functions). Each function calls
// back into the processor through the services record it is handed, so the
// script tests see the services at work. The functions, named with the
// prefix EXT_PREFIX:
//   add(a, b)          a + b
//   echo(text)         "<prefix>:" text
//   fail(rc, text)     answers rc with text as the error text
//   half(x)            x / 2 as a float
//   getvar(name)       the variable's value, read through ExtSvcVarAccess
//                      (level 5: a COM value answered as one)
//   setvar(name, v)    sets the variable to v (text, number, level 5 also a
//                      COM value); answers the code
//   setraw(name, v)    the same with the argument's own text address (16)
//   delvar(name)       deletes the variable; answers the code
//   svc(n, s1, i)      DLLServices(n, s1, buffer, i, 0): "code|buffer"
//   arr(array)         changes cells 1 and 2 (level 2: by the copied
//                      elements; level 5: through ExtSvcArrayElement)
//   mkarr(n)           an array of n integers 0, 10, 20 ...
//   wide()             a UTF-16 answer (level 5)
//   buf(n)             a binary buffer of n bytes holding "abc"
//   swap(array)        exchanges cells 0 and 1 (level 5)
//   info(array)        "dims count type cells" of ExtSvcArrayInfo (level 5)
//   errinfo(text)      adds extra error text, then fails with -3
//   svcx(n, s1, s2, i, data)  DLLServices(n, s1, s2, i, data): a text "<buf>"
//                      is a 4096-byte buffer, "#N" the number N itself;
//                      answers "code" and "|buffer" for each buffer
//   cmd                a command (no parentheses): sets cmdran to 1
#include "engine/qel_types.h"
#include "extend/extender_records.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef EXT_QUERY_LEVEL
#define EXT_QUERY_LEVEL EXT_LEVEL
#endif

namespace {

struct Fn {
    const char* name;
    uint32_t    argLow;
    uint8_t     req, opt;
    int         minLevel;
};

// Argument codes: 0 integer, 1 text, 3 array, 15 unconverted.
const Fn kFns[] = {
    {"add", 0x00, 2, 0, 1},    {"echo", 0x1, 1, 0, 1},    {"fail", 0x10, 2, 0, 1},  {"half", 0x2, 1, 0, 1},
    {"getvar", 0x1, 1, 0, 2},  {"setvar", 0xF1, 2, 0, 2}, {"setraw", 0x11, 2, 0, 2}, {"delvar", 0x1, 1, 0, 2},
    {"svc", 0x010, 3, 0, 2},   {"arr", 0x3, 1, 0, 2},     {"mkarr", 0x0, 1, 0, 2},  {"wide", 0, 0, 0, 5},
    {"buf", 0x0, 1, 0, 2},     {"swap", 0x3, 1, 0, 5},    {"info", 0x3, 1, 0, 5},   {"errinfo", 0x1, 1, 0, 2},
    {"svcx", 0x10110, 5, 0, 2},
    {"cmd", 0, 0, 0, 2},
};
const int kFnCount = int(sizeof kFns / sizeof kFns[0]);

char g_text[4096];

ExtenderServices* Svc(void* s) { return static_cast<ExtenderServices*>(s); }

#if EXT_LEVEL == 1
int Answer1(void* answer, void* services, int rc, int type, int integer, const char* text) {
    return reinterpret_cast<ExtenderAnswerV1Fn>(answer)(rc, 0, Svc(services), type, integer, text);
}
#elif EXT_LEVEL < 4
int AnswerV2(void* answer, void* services, int rc, uint32_t flags, int32_t ival, double fval, const char* text) {
    ExtenderArgV2 a = {};
    a.flags = flags;
    a.ival = ival;
    a.fval = fval;
    a.text = uint32_t(uintptr_t(text));
    return reinterpret_cast<ExtenderAnswerV2Fn>(answer)(rc, 0, Svc(services), &a);
}
#endif

int Answer(void* answer, void* services, int rc, uint32_t flags, int32_t ival, double fval, const void* text) {
#if EXT_LEVEL == 1
    (void)fval;
    if (flags & 0x20) {
        snprintf(g_text, sizeof g_text, "%.6g", fval);
        return Answer1(answer, services, rc, 2, 0, g_text);
    }
    if (flags & 1) return Answer1(answer, services, rc, 0, ival, nullptr);
    return Answer1(answer, services, rc, 1, 0, static_cast<const char*>(text));
#elif EXT_LEVEL < 4
    return AnswerV2(answer, services, rc, flags, ival, fval, static_cast<const char*>(text));
#else
    ExtenderArg a = {};
    a.flags = flags;
    a.ival = ival;
    a.fval = fval;
    a.text = const_cast<void*>(text);
    return reinterpret_cast<ZolvarAnswerFn>(answer)(rc, 0, Svc(services), &a);
#endif
}

int AnswerInt(void* answer, void* services, int32_t v) { return Answer(answer, services, 0, 1, v, 0, nullptr); }
int AnswerText(void* answer, void* services, const char* t) { return Answer(answer, services, 0, 2, 0, 0, t); }

#if EXT_LEVEL >= 2
// The arguments of levels 2 and above, read the same way whatever the level.
struct Args {
#if EXT_LEVEL < 4
    ExtenderArgV2* v;
#else
    ExtenderArg* v;
#endif
    int count;
    int32_t Int(int i) const { return i < count ? v[i].ival : 0; }
    double Float(int i) const { return i < count ? v[i].fval : 0; }
    const char* Text(int i) const {
        return i < count && v[i].text && (v[i].flags & 2) ? reinterpret_cast<const char*>(uintptr_t(v[i].text)) : "";
    }
};

int VarGet(void* answer, void* services, const char* name) {
    ExtenderServices* s = Svc(services);
    ExtenderArg rec = {};
    int code = reinterpret_cast<ExtSvcVarAccessFn>(s->varAccess)(s->contextHandle, name, &rec, sizeof rec, 1);
    if (code) return AnswerInt(answer, services, -code);
    if (rec.flags & 2) {
        lstrcpynA(g_text, static_cast<const char*>(rec.text), sizeof g_text);
        return AnswerText(answer, services, g_text);
    }
    if (rec.flags & 0x20) return Answer(answer, services, 0, 0x20, 0, rec.fval, nullptr);
#if EXT_LEVEL >= 4
    if (rec.flags & 0x200) {
        // Answered as a COM value; the copy the service made is ours to free.
        int r = reinterpret_cast<ZolvarAnswerFn>(answer)(0, 0, Svc(services), &rec);
        VariantClear(&rec.variant);
        return r;
    }
#endif
    return AnswerInt(answer, services, rec.ival);
}

int VarSet(void* answer, void* services, const Args& a, bool raw) {
    ExtenderServices* s = Svc(services);
    ExtenderArg rec = {};
    uint32_t f = a.v[1].flags;
#if EXT_LEVEL >= 4
    if (f & 0x200) {
        // A COM value is handed on as it came.
        rec.flags = 0x200;
        rec.variant = a.v[1].variant;
    } else
#endif
    if (f & 2) {
        const char* t = reinterpret_cast<const char*>(uintptr_t(a.v[1].text));
        if (!raw) {
            lstrcpynA(g_text, t, sizeof g_text);
            t = g_text;
        }
        rec.flags = 2;
        rec.text = const_cast<char*>(t);
    } else if (f & 0x20) {
        rec.flags = 0x20;
        rec.fval = a.v[1].fval;
    } else {
        rec.flags = 1;
        rec.ival = a.v[1].ival;
    }
    int code = reinterpret_cast<ExtSvcVarAccessFn>(s->varAccess)(s->contextHandle, a.Text(0), &rec, sizeof rec, 2);
    return AnswerInt(answer, services, code);
}

int CallServices(void* answer, void* services, const Args& a) {
    ExtenderServices* s = Svc(services);
    static char buf[4096];
    buf[0] = 0;
    lstrcpynA(g_text, a.Text(1), sizeof g_text);
    int rc = reinterpret_cast<DLLServicesFn>(s->dllServices)(s->contextHandle, a.Int(0), g_text, buf, a.Int(2), 0);
    static char out[4200];
    snprintf(out, sizeof out, "%d|%s", rc, buf);
    return AnswerText(answer, services, out);
}

char* SvcArg(const char* t, char* buf, char* copy) {
    if (strcmp(t, "<buf>") == 0) {
        buf[0] = 0;
        return buf;
    }
    if (t[0] == '#') return reinterpret_cast<char*>(intptr_t(atol(t + 1)));
    lstrcpynA(copy, t, 4096);
    return copy;
}

int CallServicesX(void* answer, void* services, const Args& a) {
    ExtenderServices* s = Svc(services);
    static char bufs[3][4096], copies[3][4096];
    const char* texts[3] = {a.Text(1), a.Text(2), a.Text(4)};
    char* p[3];
    for (int i = 0; i < 3; ++i) p[i] = SvcArg(texts[i], bufs[i], copies[i]);
    int32_t n = a.Int(3);
    int rc = reinterpret_cast<DLLServicesFn>(s->dllServices)(s->contextHandle, a.Int(0), p[0], p[1], n,
                                                              intptr_t(p[2]));
    static char out[13000];
    snprintf(out, sizeof out, "%d", rc);
    for (int i = 0; i < 3; ++i)
        if (p[i] == bufs[i]) {
            strcat(out, "|");
            strcat(out, bufs[i]);
        } else if (p[i] == copies[i] && strcmp(texts[i], copies[i]) != 0) {
            strcat(out, "|");
            strcat(out, copies[i]);
        }
    return AnswerText(answer, services, out);
}

int MakeBuffer(void* answer, void* services, int n) {
    ExtenderServices* s = Svc(services);
    auto bb = reinterpret_cast<ExtSvcBinaryBufferFn>(s->binaryBuffer);
    int h = bb(s->contextHandle, 0, n, 1);
    if (h < 0) return AnswerInt(answer, services, h);
    char* p = reinterpret_cast<char*>(uintptr_t(bb(s->contextHandle, h, 0, 3)));
    if (p && n >= 3) memcpy(p, "abc", 3);
    bb(s->contextHandle, h, 3, 6);
    return AnswerInt(answer, services, h);
}
#endif

#if EXT_LEVEL >= 2 && EXT_LEVEL < 4
int ArrayArgV2(void* answer, void* services, const Args& a) {
    ExtenderServices* s = Svc(services);
    auto* h = reinterpret_cast<ExtenderArrayV2*>(&a.v[0]);
    if (!(h->flags & 0x100) || !h->elements) return AnswerInt(answer, services, -1);
    auto* e = reinterpret_cast<ExtenderArgV2*>(uintptr_t(h->elements));
    uint32_t cells = 1;
    for (int i = 0; i < h->dimCount; ++i) cells *= h->dims[i];
    auto svc = reinterpret_cast<DLLServicesFn>(s->dllServices);
    if (cells > 2) {
        e[1].flags = 1;
        e[1].ival = 99;
        e[1].text = 0;
        char text[] = "changed";
        e[2].flags = 2;
        e[2].text = uint32_t(svc(s->contextHandle, 42, text, nullptr, 0, 0));
    }
    return AnswerInt(answer, services, int(cells));
}

int MakeArrayV2(void* answer, void* services, int n) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (n ? n : 1) * sizeof(ExtenderArgV2));
    auto* e = static_cast<ExtenderArgV2*>(GlobalLock(block));
    for (int i = 0; i < n; ++i) {
        e[i].flags = 1;
        e[i].ival = i * 10;
    }
    ExtenderArrayV2 h = {};
    h.dims[0] = uint16_t(n);
    h.dimCount = n ? 1 : 0;
    h.flags = 0x100;
    h.elements = uint32_t(uintptr_t(e));
    int r = reinterpret_cast<ExtenderAnswerV2Fn>(answer)(0, 0, Svc(services), reinterpret_cast<ExtenderArgV2*>(&h));
    GlobalUnlock(block);
    GlobalFree(block);
    return r;
}
#endif

#if EXT_LEVEL >= 4
int ArrayArg5(void* answer, void* services, const Args& a) {
    ExtenderServices* s = Svc(services);
    auto el = reinterpret_cast<ExtSvcArrayElementFn>(s->arrayElement);
    ExtenderArg v = {};
    v.flags = 1;
    v.ival = 99;
    int c1 = el(s->contextHandle, &a.v[0], 1, 0, 0, 0, 0, &v, sizeof v, 2);
    static char text[] = "changed";
    v.flags = 2;
    v.text = text;
    int c2 = el(s->contextHandle, &a.v[0], 2, 0, 0, 0, 0, &v, sizeof v, 2);
    return AnswerInt(answer, services, c1 * 100 + c2);
}

int MakeArray5(void* answer, void* services, int n) {
    ExtenderServices* s = Svc(services);
    ExtenderArg arr = {};
    uint32_t dims[5] = {uint32_t(n), 0, 0, 0, 0};
    int code = reinterpret_cast<ExtSvcArrayInfoFn>(s->arrayInfo)(s->contextHandle, &arr, sizeof arr, dims, sizeof dims,
                                                                2);
    if (code) return AnswerInt(answer, services, -code);
    auto el = reinterpret_cast<ExtSvcArrayElementFn>(s->arrayElement);
    for (int i = 0; i < n; ++i) {
        ExtenderArg v = {};
        v.flags = 1;
        v.ival = i * 10;
        el(s->contextHandle, &arr, i, 0, 0, 0, 0, &v, sizeof v, 2);
    }
    return Answer(answer, services, 0, 0x100, 0, 0, arr.text);
}

int ArrayInfo5(void* answer, void* services, const Args& a) {
    ExtenderServices* s = Svc(services);
    uint8_t info[32] = {};
    int code = reinterpret_cast<ExtSvcArrayInfoFn>(s->arrayInfo)(s->contextHandle, &a.v[0], sizeof(ExtenderArg), info,
                                                                 sizeof info, 1);
    if (code) return AnswerInt(answer, services, -code);
    uint32_t* d = reinterpret_cast<uint32_t*>(info);
    snprintf(g_text, sizeof g_text, "%u,%u %u %u %u", d[0], d[1], info[20], info[21],
             *reinterpret_cast<uint32_t*>(info + 24));
    return AnswerText(answer, services, g_text);
}
#endif

int RunFunction(int number, void* answer, void* services, const char* s1, const char* s2, void* records,
                int count) {
#if EXT_LEVEL == 1
    (void)records;
    (void)count;
    switch (number) {
    case 0: return Answer1(answer, services, 0, 0, atoi(s1 ? s1 : "0") + atoi(s2 ? s2 : "0"), nullptr);
    case 1:
        snprintf(g_text, sizeof g_text, "%s:%s", EXT_PREFIX, s1 ? s1 : "(null)");
        return Answer1(answer, services, 0, 1, 0, g_text);
    case 2: return Answer1(answer, services, atoi(s1 ? s1 : "0"), 1, 0, s2 ? s2 : "");
    case 3:
        snprintf(g_text, sizeof g_text, "%.6g", atof(s1 ? s1 : "0") / 2);
        return Answer1(answer, services, 0, 2, 0, g_text);
    default: return -3;
    }
#else
    (void)s1;
    (void)s2;
    Args a;
#if EXT_LEVEL < 4
    a.v = static_cast<ExtenderArgV2*>(records);
#else
    a.v = static_cast<ExtenderArg*>(records);
#endif
    a.count = count;
#ifdef EXT_MANY
    return AnswerInt(answer, services, number);
#endif
    switch (number) {
    case 0: return AnswerInt(answer, services, a.Int(0) + a.Int(1));
    case 1:
        snprintf(g_text, sizeof g_text, "%s:%s", EXT_PREFIX, a.Text(0));
        return AnswerText(answer, services, g_text);
    case 2: return Answer(answer, services, a.Int(0), 0, 0, 0, a.Text(1));
    case 3: return Answer(answer, services, 0, 0x20, 0, a.Float(0) / 2, nullptr);
    case 4: return VarGet(answer, services, a.Text(0));
    case 5: return VarSet(answer, services, a, false);
    case 6: return VarSet(answer, services, a, true);
    case 7: {
        ExtenderServices* s = Svc(services);
        int code =
            reinterpret_cast<ExtSvcVarAccessFn>(s->varAccess)(s->contextHandle, a.Text(0), nullptr, 0, 3);
        return AnswerInt(answer, services, code);
    }
    case 8: return CallServices(answer, services, a);
#if EXT_LEVEL < 4
    case 9: return ArrayArgV2(answer, services, a);
    case 10: return MakeArrayV2(answer, services, a.Int(0));
#else
    case 9: return ArrayArg5(answer, services, a);
    case 10: return MakeArray5(answer, services, a.Int(0));
    case 11: return Answer(answer, services, 0, 0x80, 0, 0, L"wide \x00E9 answer");
    case 13: {
        ExtenderServices* s = Svc(services);
        int code = reinterpret_cast<ExtSvcArraySwapFn>(s->arraySwap)(s->contextHandle, &a.v[0], sizeof(ExtenderArg),
                                                                     0, 0, 0, 0, 0, 1, 0, 0, 0, 0);
        return AnswerInt(answer, services, code);
    }
    case 14: return ArrayInfo5(answer, services, a);
#endif
    case 12: return MakeBuffer(answer, services, a.Int(0));
    case 15: {
        ExtenderServices* s = Svc(services);
        reinterpret_cast<ExtSvcAddErrorInfoFn>(s->addErrorInfo)(s->contextHandle, a.Text(0));
        return Answer(answer, services, -3, 0, 0, 0, "errinfo failed");
    }
    case 16: return CallServicesX(answer, services, a);
    case 17: {
        ExtenderServices* s = Svc(services);
        ExtenderArg rec = {};
        rec.flags = 1;
        rec.ival = 1;
        reinterpret_cast<ExtSvcVarAccessFn>(s->varAccess)(s->contextHandle, "cmdran", &rec, sizeof rec, 2);
        return AnswerInt(answer, services, 0);
    }
    default: return -3;
    }
#endif
}

}  // namespace

extern "C" {

#if defined(EXT_QUERY) && !defined(EXT_WIDE)
int __stdcall QELExtenderQuery(int32_t request, void* buffer, int32_t size) {
    if (request == 1) {
        if (buffer && size > 10) lstrcpyA(static_cast<char*>(buffer), "fixture");
        return EXT_VERSION;
    }
    if (request == 2) return EXT_QUERY_LEVEL;
    return 0;
}
#endif

#ifdef EXT_WIDE
int __stdcall QELExtenderQueryW(int32_t request, void* buffer, int32_t size) {
    if (request == 1) {
        if (buffer && size > 10) lstrcpyW(static_cast<wchar_t*>(buffer), L"fixture");
        return EXT_VERSION;
    }
    if (request == 2) return EXT_QUERY_LEVEL;
    return 0;
}
#endif

#if EXT_LEVEL == 1
int __stdcall QELExtender(HWND, HINSTANCE, uint32_t tag, int32_t code, void* answer, void* services, void* slotData,
                          const char* s1, const char* s2, const char* s3, const char* s4, const char*) {
    if (tag != EXTENDER_TAG) return -3;
    if (code == EXT1_CODE_ENUM) {
        auto* rec = reinterpret_cast<ExtenderFunctionV1*>(const_cast<char*>(s1));
        int j = int(uintptr_t(s2));
        // The enumeration call carries the version word and the six-word
        // information record; a processor that gets them wrong gets no functions.
        auto* info = reinterpret_cast<const ExtenderV1Info*>(s4);
        if (*reinterpret_cast<const int32_t*>(s3) != 1003 || !info || info->version != 1003 || info->size != 24 ||
            !info->dllServices || !info->contextHandle || answer || services)
            return 0;
        int shown = 0;
        for (int i = 0; i < kFnCount; ++i) {
            if (kFns[i].minLevel > 1) continue;
            if (shown++ != j) continue;
            rec->number = int16_t(i);
            rec->kind = 2;
            rec->counts = uint16_t(kFns[i].req | kFns[i].opt << 8);
            snprintf(rec->name, sizeof rec->name, "%s%s", EXT_PREFIX, kFns[i].name);
            rec->nameLen = uint16_t(strlen(rec->name));
            return 1;
        }
        return 0;
    }
    if (code == EXT1_CODE_SHUTDOWN) return 0;
    ++*static_cast<uint32_t*>(slotData);
    return RunFunction(code, answer, services, s1, s2, nullptr, 0);
}
#else
#ifdef EXT_WIDE
int __stdcall QELExtender2W(
#else
int __stdcall QELExtender2(
#endif
    HWND, HINSTANCE, uint32_t tag, int32_t code, void* answer, void* services, void* slotData, void* records,
    int32_t count, void* last) {
    if (tag != EXTENDER_TAG) return -3;
    if (code == EXT_CODE_INIT) {
        // A message buffer of 256 characters and no answer routine.
        if (!records || count != 256 || answer || last) return -1;
#ifdef EXT_REFUSE
#ifdef EXT_WIDE
        lstrcpyW(static_cast<wchar_t*>(records), L"fixture refuses to load");
#else
        lstrcpyA(static_cast<char*>(records), "fixture refuses to load");
#endif
        return -1;
#else
        *static_cast<uint32_t*>(slotData) = 0;
        return 0;
#endif
    }
    if (code == EXT_CODE_ENUM) {
        int j = count;
#ifdef EXT_MANY
        if (j >= 800) return 0;
        char name[34];
        snprintf(name, sizeof name, "%s%d", EXT_PREFIX, j);
        int number = j;
        uint32_t argLow = 0, counts = 0;
#else
        int number = -1, shown = 0;
        for (int i = 0; i < kFnCount; ++i) {
            if (kFns[i].minLevel > EXT_LEVEL) continue;
            if (shown++ == j) {
                number = i;
                break;
            }
        }
        if (number < 0) return 0;
        char name[34];
        snprintf(name, sizeof name, "%s%s", EXT_PREFIX, kFns[number].name);
        uint32_t argLow = kFns[number].argLow, counts = uint32_t(kFns[number].req | kFns[number].opt << 8);
#endif
#ifdef EXT_WIDE
        auto* rec = static_cast<ExtenderFunctionW*>(records);
        MultiByteToWideChar(CP_ACP, 0, name, -1, rec->name, 34);
#else
        auto* rec = static_cast<KeywordRecord*>(records);
        lstrcpynA(rec->name, name, sizeof rec->name);
#endif
        rec->id = uint32_t(number);
#ifdef EXT_MANY
        rec->kind = 2;
#else
        rec->kind = strcmp(kFns[number].name, "cmd") == 0 ? 4 : 2;
#endif
        rec->argLow = argLow;
        rec->argHigh = 0;
        rec->counts = counts;
        rec->nameLen = uint16_t(strlen(name));
        return 1;
    }
    if (code == EXT_CODE_SHUTDOWN) {
        // The shut-down call leaves its mark in the current folder.
        HANDLE f = CreateFileA("ext_shutdown.txt", FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char line[64];
            DWORD n = DWORD(snprintf(line, sizeof line, "%s shut down\r\n", EXT_PREFIX));
            WriteFile(f, line, n, &n, nullptr);
            CloseHandle(f);
        }
        return 0;
    }
    ++*static_cast<uint32_t*>(slotData);
    return RunFunction(code, answer, services, nullptr, nullptr, records, count);
}
#endif

}  // extern "C"
