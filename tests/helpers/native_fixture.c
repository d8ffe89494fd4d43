/* native_fixture.c: nativefix.dll, functions for the DllCall tests that the
 * system DLLs do not offer: one that faults, one whose standard-call
 * argument size a script can get wrong, returns of odd kinds, callers of
 * callbacks in both conventions, a structure reader, an entry known only by
 * its ordinal. It is no extender (AddExtender refuses it). */
#include <windows.h>
#include <string.h>

int __stdcall NfFault(int x) {
    volatile int* p = (volatile int*)(INT_PTR)16;
    *p = x;
    return x;
}

int __stdcall NfTwo(int a, int b) { return a * 10 + b; }

unsigned __stdcall NfWord(void) { return 0x12345678u; }

const wchar_t* __stdcall NfNullW(void) { return NULL; }

const wchar_t* __stdcall NfWideText(void) { return L"wide back"; }

double __stdcall NfScale(double x, int k) { return x * k; }

int __stdcall NfOrdinal(void) { return 111; }

int __stdcall NfSum20(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11,
                      int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20) {
    return a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16 + a17 + a18 + a19 +
           a20;
}

char* __stdcall NfUpper(char* s) {
    for (char* p = s; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
    return s;
}

/* Calls a standard-call callback (text, number) twice: once with a null
 * text, once with "abc"; answers the sum of what it answered. */
typedef int(__stdcall* TextCallback)(const char*, int);
int __stdcall NfCallText(TextCallback cb) { return cb(NULL, 5) + cb("abc", 7); }

/* Calls a C-convention callback (a, b) and answers its answer. */
typedef int(__cdecl* CdeclCallback)(int, int);
int __cdecl NfCallCdecl(CdeclCallback cb, int a, int b) { return cb(a, b); }

/* Calls a standard-call callback (a, b) through a caller that checks its
 * stack: answers the callback's answer, or -1 when the callback removed
 * the wrong number of bytes. */
typedef int(__stdcall* StdCallback)(int, int);
int __stdcall NfCallStd(StdCallback cb, int a, int b) {
    int r;
    void* before;
    void* after;
    __asm__ volatile("movl %%esp, %0" : "=r"(before));
    r = cb(a, b);
    __asm__ volatile("movl %%esp, %0" : "=r"(after));
    return before == after ? r : -1;
}

typedef double(__stdcall* DoubleCallback)(double, double);
double __stdcall NfCallDouble(DoubleCallback cb) { return cb(1.5, 2.25); }

typedef struct {
    BYTE  a;
    WORD  b;
    DWORD c;
    char* s;
    double d;
} NfStructure;

/* Reads and writes a structure: c becomes a + b, d doubles; answers the
 * length of s. */
int __stdcall NfStruct(NfStructure* p) {
    p->c = p->a + p->b;
    p->d = p->d * 2;
    return p->s ? (int)strlen(p->s) : -1;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return TRUE;
}
