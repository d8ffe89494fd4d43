// native_call.cpp: the machine-level part of DllCall: the words pushed from
// the last to the first, the call, the registers and the floating-point
// result taken at once, the stack pointer compared and put back; the whole
// under the guard, so a faulting function ends as a failed call.
#include "extend/native_call.h"
#include "engine/guard.h"

#include <stddef.h>

namespace {

#pragma pack(push, 4)
struct InvokeBlock {
    uint32_t spBefore;    // 0
    uint32_t spAfter;     // 4
    uint32_t eax;         // 8
    uint32_t edx;         // 12
    double   dbl;         // 16
    uint32_t wantDouble;  // 24
};
#pragma pack(pop)
static_assert(offsetof(InvokeBlock, dbl) == 16 && offsetof(InvokeBlock, wantDouble) == 24, "InvokeBlock layout");

}  // namespace

// NativeInvoke(entry, words, count, block): pushes words[count-1] .. words[0],
// calls entry and puts the stack pointer back to what it was before the
// pushes, whatever the callee removed.
extern "C" void __cdecl NativeInvoke(void* entry, const uint32_t* words, int32_t count, InvokeBlock* block);
asm(".text\n"
    ".globl _NativeInvoke\n"
    "_NativeInvoke:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 20(%ebp), %ebx\n"
    "    movl %esp, 0(%ebx)\n"
    "    movl 16(%ebp), %ecx\n"
    "    movl 12(%ebp), %esi\n"
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    movl 20(%ebp), %ebx\n"
    "    movl %esp, 4(%ebx)\n"
    "    movl %eax, 8(%ebx)\n"
    "    movl %edx, 12(%ebx)\n"
    "    cmpl $0, 24(%ebx)\n"
    "    je 3f\n"
    "    fstpl 16(%ebx)\n"
    "3:  movl 0(%ebx), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");

namespace {

void Run(void* arg) {
    NativeCall& c = *static_cast<NativeCall*>(arg);
    InvokeBlock b = {};
    b.wantDouble = c.returnsDouble ? 1 : 0;
    NativeInvoke(c.entry, c.words, c.wordCount, &b);
    c.lastError = GetLastError();
    c.spBefore = b.spBefore;
    c.spAfter = b.spAfter;
    c.eax = b.eax;
    c.edx = b.edx;
    c.dbl = b.dbl;
}

}  // namespace

void NativeCallRun(NativeCall& call) {
    call.exception = 0;
    call.spBefore = call.spAfter = 0;
    call.exception = GuardedCall(Run, &call);
    if (call.exception) call.lastError = GetLastError();
}
