// script_buffer.h: running script texts as a host does, for tests: through
// the host entry (RunScriptAsHost), or loaded as the host loads one,
// scrambled in a movable block, to run through the statement loop, read
// back as it now stands, or rewrite its lines in place as a host would.
#pragma once
#include "engine/errors.h"
#include "engine/hostif.h"
#include "engine/script_text.h"
#include "engine/statement_loop.h"
#include "test_context.h"

#include <string.h>
#include <string>

class ScriptBuffer {
public:
    ScriptBuffer(TestContext& ctx, const std::string& text) : ctx_(ctx), length_(text.size()) {
        handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
        char* p = static_cast<char*>(GlobalLock(handle_));
        memcpy(p, text.c_str(), text.size() + 1);
        ScrambleScriptBuffer(ctx.get(), p, uint32_t(text.size() + 1));
        GlobalUnlock(handle_);
    }
    ~ScriptBuffer() { GlobalFree(handle_); }
    ScriptBuffer(const ScriptBuffer&) = delete;
    ScriptBuffer& operator=(const ScriptBuffer&) = delete;

    int Run() {
        ctx_->run.depth = 0;
        SetError(ctx_.get(), 0);
        return RunStatementLoop(ctx_.get(), handle_, 0, nullptr);
    }
    // The plain text as it now stands in the buffer.
    std::string Plain() {
        const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(handle_));
        std::string s;
        for (size_t i = 0; i < length_; ++i) s += char(UnscrambleByte(p[i], uint32_t(i)));
        GlobalUnlock(handle_);
        return s;
    }
    // Writes text over the bytes at pos, scrambled as the buffer's.
    void Write(size_t pos, const std::string& text) {
        uint8_t* p = static_cast<uint8_t*>(GlobalLock(handle_));
        for (size_t i = 0; i < text.size(); ++i)
            p[pos + i] = ScrambleByte(uint8_t(text[i]), uint32_t(pos + i));
        GlobalUnlock(handle_);
    }

private:
    TestContext& ctx_;
    HGLOBAL handle_;
    size_t length_;
};

// Runs a script through the host entry, as a host does; the variable table
// is left at hand in the context for the test to read.
inline int RunScriptAsHost(TestContext& tc, const std::string& text) {
    HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    memcpy(GlobalLock(script), text.data(), text.size());
    GlobalUnlock(script);
    KeywordRecord table[1];
    memset(table, 0, sizeof table);
    int answer = ProcessDaBatBuffer(nullptr, tc.handle(), script, nullptr, table);
    GlobalFree(script);
    tc->host.varTable = static_cast<VarEntry*>(GlobalLock(tc->vars.tableHandle));
    GlobalUnlock(tc->vars.tableHandle);  // stays locked by the context
    return answer;
}
