// chrtext.cpp: the Chr built-ins (hex text of bytes and UTF-16 units,
// ANSI/wide conversion, reading and setting the context code page that
// every ANSI/wide conversion of values uses) and StrTypeInfo, the
// character classes of a text.
#include "engine/numtext.h"
#include "textdata/textargs.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The hex text is a whole number of groups of digits.
bool HexTextValid(const char* s, size_t len, size_t group) {
    if (len % group) return false;
    for (size_t i = 0; i < len; ++i)
        if (HexDigitValue((unsigned char)s[i]) < 0) return false;
    return true;
}

int PairValue(const char* s) { return HexDigitValue((unsigned char)s[0]) * 16 + HexDigitValue((unsigned char)s[1]); }

// The names of the character-class bits, in the order they are written.
const struct {
    uint16_t bit;
    const char* name;
} kClassNames[] = {
    {C1_UPPER, "Upper "}, {C1_LOWER, "Lower "}, {C1_DIGIT, "Digit "}, {C1_SPACE, "Space "}, {C1_PUNCT, "Punct "},
    {C1_CNTRL, "Cntrl "}, {C1_BLANK, "Blank "}, {C1_XDIGIT, "HexDg "}, {C1_ALPHA, "Alpha "},
};
const uint16_t kDefinedBit = 0x200;  // C1_DEFINED

// The class words of a text: one per character. False when the system call
// failed (its error code in *err).
bool ClassWords(const char* s, size_t len, std::vector<WORD>& words, DWORD* err) {
    words.assign(len, 0);
    if (!GetStringTypeA(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, s, int(len), words.data())) {
        *err = GetLastError();
        return false;
    }
    // The ANSI call gives a word per character, which is fewer than the
    // bytes when the text holds double-byte characters.
    int chars = MultiByteToWideChar(CP_ACP, 0, s, int(len), nullptr, 0);
    if (chars > 0 && size_t(chars) < len) words.resize(size_t(chars));
    return true;
}
bool ClassWords(const wchar_t* s, size_t len, std::vector<WORD>& words, DWORD* err) {
    words.assign(len, 0);
    if (!GetStringTypeW(CT_CTYPE1, s, int(len), words.data())) {
        *err = GetLastError();
        return false;
    }
    return true;
}
const char* ClassApiName(const char*) { return "GetStringTypeA"; }
const char* ClassApiName(const wchar_t*) { return "GetStringTypeW"; }

bool IntegerText(const char* s) { return IsIntegerText(s) != 0; }
bool IntegerText(const wchar_t* s) { return IsIntegerTextW(s) != 0; }
int32_t IntegerValue(const char* s) { return TextToInt(s); }
int32_t IntegerValue(const wchar_t* s) { return TextToIntW(s); }

// StrTypeInfo (text, mode): 0 the classes all characters share, 1 those any
// has, -1 the names of the bits of a class value.
template <class C> void StrTypeInfoT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    int mode = ArgInt(pack, 2);
    char out[128];
    if (mode == 0 || mode == 1) {
        uint32_t value = 0;
        size_t len = TextLen(s);
        if (len) {
            std::vector<WORD> words;
            DWORD err = 0;
            try {
                if (!ClassWords(s, len, words, &err)) {
                    RecordApiError(ctx, err, ClassApiName(s), 1);
                    SetError(ctx, MSG_FUNCTION_FAILED);
                    return;
                }
            } catch (const std::exception&) {
                SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                return;
            }
            value = mode == 0 ? 0xFFFF : 0;
            for (WORD w : words) value = mode == 0 ? (value & w) : (value | w);
        }
        IntToText(int32_t(value & 0xFFFF), out, 10);
    } else if (mode == -1) {
        if (!IntegerText(s)) {
            SetError(ctx, MSG_INVALID_VALUE);
            return;
        }
        uint32_t value = uint32_t(IntegerValue(s));
        out[0] = 0;
        for (const auto& c : kClassNames)
            if (value & c.bit) strcat(out, c.name);
        if (sizeof(C) > 1 && !(value & kDefinedBit)) strcat(out, "Undef ");
        size_t n = strlen(out);
        if (n && out[n - 1] == ' ') out[n - 1] = 0;
    } else {
        SetError(ctx, MSG_INVALID_FLAG);
        return;
    }
    SetResultText(ctx, result, out);
}

}  // namespace

// ChrGetCodePage (request): 0 the context's code page, 1 the ANSI code page
// of the system locale, 2 that of the user locale.
void BiChrGetCodePage(BUILTIN_ARGS) {
    int req = ArgInt(pack, 1);
    if (req == 0) {
        SetResultInt(result, int32_t(ctx->settings.codePage));
        return;
    }
    if (req != 1 && req != 2) {
        SetError(ctx, MSG_INVALID_REQUEST_NUMBER);
        return;
    }
    char buf[16];
    LCID loc = req == 1 ? LOCALE_SYSTEM_DEFAULT : LOCALE_USER_DEFAULT;
    if (!GetLocaleInfoA(loc, LOCALE_IDEFAULTANSICODEPAGE, buf, sizeof buf)) {
        SetError(ctx, MSG_MYCHRGETCODEPAGE_ERROR_GETTING_CODE_PAGE);
        return;
    }
    SetResultInt(result, TextToInt(buf));
}

// ChrSetCodePage (code page): answers the previous one.
uint32_t ChrSetCodePage(ScriptContext* ctx, uint32_t codePage) {
    uint32_t old = ctx->settings.codePage;
    ctx->settings.codePage = codePage;
    return old;
}

void BiChrSetCodePage(BUILTIN_ARGS) {
    SetResultInt(result, int32_t(ChrSetCodePage(ctx, uint32_t(ArgInt(pack, 1)))));
}

// ChrHexToString (hex): the bytes, up to a "00" pair.
void BiChrHexToString(BUILTIN_ARGS) {
    const char* s = TextArg<char>(ctx, pack, 1);
    size_t len = strlen(s);
    if (!HexTextValid(s, len, 2)) {
        SetError(ctx, MSG_INVALID_HEX_STRING);
        return;
    }
    size_t n = 0;
    while (n < len / 2 && PairValue(s + 2 * n)) ++n;
    char* out = NewResultText<char>(ctx, result, n);
    if (!out) return;
    for (size_t i = 0; i < n; ++i) out[i] = char(PairValue(s + 2 * i));
}

// ChrHexToUnicode (hex, byte order): four digits per unit; with the flag 0
// the first pair is the low byte.
void BiChrHexToUnicode(BUILTIN_ARGS) {
    const char* s = TextArg<char>(ctx, pack, 1);
    bool highFirst = OptInt(pack, count, 2, 0) != 0;
    size_t len = strlen(s);
    if (!HexTextValid(s, len, 4)) {
        SetError(ctx, MSG_INVALID_HEX_STRING);
        return;
    }
    auto unit = [&](size_t i) {
        int a = PairValue(s + 4 * i), b = PairValue(s + 4 * i + 2);
        return wchar_t(highFirst ? (a << 8 | b) : (b << 8 | a));
    };
    size_t n = 0;
    while (n < len / 4 && unit(n)) ++n;
    wchar_t* out = NewResultText<wchar_t>(ctx, result, n);
    if (!out) return;
    for (size_t i = 0; i < n; ++i) out[i] = unit(i);
}

// ChrStringToHex (ANSI text): two upper-case digits per byte.
void BiChrStringToHex(BUILTIN_ARGS) {
    const char* s = TextArg<char>(ctx, pack, 1);
    size_t len = strlen(s);
    char* out = NewResultText<char>(ctx, result, len * 2);
    if (!out) return;
    for (size_t i = 0; i < len; ++i) {
        unsigned char b = (unsigned char)s[i];
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 15];
    }
}

// ChrStringToUnicode (text, converted to wide by the call): a wide copy.
void BiChrStringToUnicode(BUILTIN_ARGS) { SetResultT<wchar_t>(ctx, result, TextArg<wchar_t>(ctx, pack, 1)); }

// ChrUnicodeToHex (wide text, byte order): four digits per unit.
void BiChrUnicodeToHex(BUILTIN_ARGS) {
    const wchar_t* s = TextArg<wchar_t>(ctx, pack, 1);
    bool highFirst = OptInt(pack, count, 2, 0) != 0;
    size_t len = wcslen(s);
    char* out = NewResultText<char>(ctx, result, len * 4);
    if (!out) return;
    for (size_t i = 0; i < len; ++i) {
        unsigned u = uint16_t(s[i]);
        unsigned first = highFirst ? u >> 8 : u & 0xFF;
        unsigned second = highFirst ? u & 0xFF : u >> 8;
        out[4 * i] = kHexDigits[first >> 4];
        out[4 * i + 1] = kHexDigits[first & 15];
        out[4 * i + 2] = kHexDigits[second >> 4];
        out[4 * i + 3] = kHexDigits[second & 15];
    }
}

// ChrUnicodeToString (wide text): ANSI through the context code page.
void BiChrUnicodeToString(BUILTIN_ARGS) {
    const wchar_t* s = TextArg<wchar_t>(ctx, pack, 1);
    if (!*s) {
        SetResultText(ctx, result, "");
        return;
    }
    UINT cp = ctx->settings.codePage;
    int n = WideCharToMultiByte(cp, 0, s, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        // A code page the system cannot convert to: say so rather than
        // answer an empty text.
        RecordApiError(ctx, GetLastError(), "WideCharToMultiByte", 1);
        SetError(ctx, MSG_FUNCTION_FAILED);
        return;
    }
    char* out = NewResultText<char>(ctx, result, size_t(n - 1));
    if (!out) return;
    WideCharToMultiByte(cp, 0, s, -1, out, n, nullptr, nullptr);
}

void BiStrTypeInfo(BUILTIN_ARGS) { TEXT_TWIN(IsWindowsNt != 0, StrTypeInfoT); }
