// file_builtins.h: what the handlers of the file, folder and disk built-ins
// share: the choice of the ANSI or wide instance, and the
// total of 64-bit sizes that becomes an integer, a float or decimal text.
#pragma once
#include <stdint.h>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "files/fs_api.h"
#include "textdata/textargs.h"

// Calls the wide instance of a template handler when the keyword's twin
// rule says so (on Windows NT: the arguments of code 7 arrived in that form).
#define FILE_TWIN(fn)                    \
    do {                                 \
        if (wide)                        \
            fn<wchar_t>(TEXT_PASS);      \
        else                             \
            fn<char>(TEXT_PASS);         \
    } while (0)

// A total of byte counts. In huge-number mode 1 it is summed in 64-bit
// integers and delivered as decimal digit text; otherwise summed as a float
// and delivered as an integer when it lies within +-2147483645.
struct SizeTotal {
    int      huge = 0;
    uint64_t bytes = 0;
    double   fbytes = 0;

    explicit SizeTotal(int mode) : huge(mode == 1) {}
    void Add(uint64_t n) {
        if (huge)
            bytes += n;
        else
            fbytes += double(n);
    }
    // Stores the total into the result; 0 with 3096 when out of memory.
    int Deliver(ScriptContext* ctx, resultants* result) const;
};

// A 64-bit size as a result: an integer below 2^31, else decimal text when
// asText, else a float.
int DeliverSize(ScriptContext* ctx, ValueCore* cell, uint64_t size, int asText);
