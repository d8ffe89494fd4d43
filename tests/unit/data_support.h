// data_support.h: helpers of the binary-buffer, date and statistics tests:
// run a list of statements and expressions through the evaluator in one
// context, each with the value (or "E<error>") it must give, and read the
// bytes of a buffer directly.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expr_support.h"
#include "textdata/buffer_table.h"

struct Step {
    std::string text;   // statement or expression
    std::string want;   // ShowValue form, "E<error>", or "" for "no error, any value"
};

class DataTest : public ::testing::Test {
protected:
    DataTest() : ev_(tc_) {}
    // The value of one statement or expression.
    std::string V(const std::string& text) { return ev_.Value(text.c_str(), 1); }
    // Runs the steps in order; each one must give its value.
    void Run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            std::string got = V(s.text);
            if (s.want.empty())
                EXPECT_EQ(got[0] == 'E' ? got : std::string(), "") << s.text;
            else
                EXPECT_EQ(got, s.want) << s.text;
        }
    }
    ScriptContext* ctx() { return tc_.get(); }
    BinaryBufferSlot& Slot(int32_t handle) { return tc_->buffers[handle - BINARY_HANDLE_BASE]; }
    // The data of a buffer (bytes 0 to eod - 1) as upper-case hex digits.
    std::string Data(int32_t handle) {
        BinaryBufferSlot& s = Slot(handle);
        std::string out;
        char b[3];
        for (int32_t i = 0; i < s.eod; ++i) {
            snprintf(b, sizeof b, "%02X", s.data[i]);
            out += b;
        }
        return out;
    }
    int32_t IntOf(const std::string& text) {
        std::string v = V(text);
        EXPECT_EQ(v.substr(0, 2), "i:") << text << " gave " << v;
        return v.size() > 2 ? int32_t(strtol(v.c_str() + 2, nullptr, 10)) : 0;
    }

    TestContext tc_;
    Evaluator ev_;
};
