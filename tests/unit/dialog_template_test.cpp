// Tests of the template reader of level 6.1 and 6.2 dialogs: every header
// and control-line check with its error, and the values that pass.
#include "dialogs/dlg_support.h"
#include "dialogs/dlg_template.h"
#include "engine/errors.h"
#include "engine/settings_store.h"
#include "engine/variables.h"
#include "test_context.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// Five trailing fields left at their defaults. The leading comma lets it be appended directly to a
// control line.
const char* kD = ",DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT";

// A smallest valid template with one control, which each test then spoils or extends in one place.
// The keys lack the dialog name, which Read puts in front: "Width" becomes TWidth.
struct Template {
    std::map<std::string, std::string> vars;
    Template(int level = 62) {
        vars["Format"] = level == 62 ? "KVZDLGED,6.2" : "KVZDLGED,6.1";
        vars["Width"] = "100";
        vars["Height"] = "50";
        vars["NumControls"] = "1";
        // Level 6.2 lines have a control name after the type and level 6.1 lines have none, so the
        // same text control takes 14 fields here and 13 below.
        vars["001"] = level == 62 ? std::string("1,2,30,10,STATICTEXT,Label,DEFAULT,Hi,DEFAULT") + kD
                                  : std::string("1,2,30,10,STATICTEXT,DEFAULT,Hi,DEFAULT") + kD;
    }
};

// Reads the template into a fresh context; answers the error word and
// leaves the descriptor's control count in *controls.
int Read(const Template& t, int level, int* controls = nullptr, std::string* extra = nullptr,
         DialogDesc** keep = nullptr, TestContext* use = nullptr) {
    TestContext own;
    // A caller passes its own context when it wants to look at something after the read, such as
    // the settings record, because the local one ends with this function.
    TestContext& tc = use ? *use : own;
    ScriptContext* ctx = tc.get();
    lstrcpynA(ctx->dialogs.dialogName, "T", sizeof ctx->dialogs.dialogName);
    for (const auto& v : t.vars) {
        std::string name = "T" + v.first;
        if (v.second == "<int>") continue;
        SetVarByName(ctx, name.c_str(), v.second.c_str(), 0, VT_Q_TEXT);
    }
    // Cleared after the variables are set, so that the error word and the extra text come from the
    // reader alone.
    ctx->err.error = 0;
    ErrorInfoFree(ctx);
    DialogDesc* d = DlgParseHeader(ctx, level);
    if (d && !DlgParseControls(ctx, d)) {
        // When the control lines fail, the descriptor made from the header still belongs to this
        // function and is freed here.
        DialogDescFree(nullptr, d);
        d = nullptr;
    }
    // A failed read gives -1, which keeps it apart from a valid dialog with 0 controls.
    if (controls) *controls = d ? d->count : -1;
    if (extra) *extra = ErrorInfoText(ctx);
    int e = ctx->err.error;
    // With keep the caller takes over the descriptor and must call DialogDescFree on it. Otherwise
    // it is freed here, and after a failed read d is null at that point.
    if (keep && d) *keep = d;
    else DialogDescFree(nullptr, d);
    return e;
}

TEST(DialogTemplate, HeaderErrors) {
    struct Case {
        const char* key;
        const char* value;  // null: the variable is missing
        int error;
    } cases[] = {
        {"Width", nullptr, 3221},       {"Width", "-5", 3221},         {"Height", nullptr, 3221},
        {"NumControls", nullptr, 3968}, {"NumControls", "-1", 3968},   {"Font", "Arial|10", 3941},
        {"Font", "Arial|x|400|0", 3941}, {"TextColor", "1|2", 3943},    {"TextColor", "256|0|0", 3943},
        {"Background", "1|2|3,4|5|6", 3969}, {"Background", "1|2|300", 3970},
        {"Background", "nosuchfile.bmp", 3945}, {"minwidth", "200", 3226}, {"minheight", "-1", 3226},
    };
    // One fault is put into an otherwise valid template each time, so the error can only come from
    // that key. A minwidth of 200, for example, fails because it exceeds the template's Width of
    // 100, and a colour part of 256 because it is above 255.
    for (const Case& c : cases) {
        Template t;
        if (c.value) t.vars[c.key] = c.value; else t.vars.erase(c.key);
        EXPECT_EQ(Read(t, 62), c.error) << c.key << "=" << (c.value ? c.value : "(missing)");
    }
}

TEST(DialogTemplate, ReportNamesTheVariableAndItsText) {
    Template t;
    t.vars["Width"] = "-5";
    std::string extra;
    TestContext tc;
    // The context is handed in because the failing read also leaves a record in its settings,
    // which is read back below.
    EXPECT_EQ(Read(t, 62, nullptr, &extra, nullptr, &tc), 3221);
    EXPECT_NE(extra.find(":\n\n    TWidth=-5"), std::string::npos) << extra;
    char record[300] = "";
    SettingsIniRead(tc.get(), "Dialog Template", "LastError", "", record, sizeof record);
    // The record holds the error number and then the variable with its text in brackets.
    EXPECT_STREQ(record, "3221 (TWidth=-5)");

    Template u;
    u.vars["001"] = "1,2,30,10,NOSUCHTYPE,x";
    EXPECT_EQ(Read(u, 62, nullptr, &extra), 3223);
    // A control line is reported between backquotes, unlike the bare value of a header variable
    // above.
    EXPECT_NE(extra.find("T001=`1,2,30,10,NOSUCHTYPE,x`"), std::string::npos) << extra;
}

TEST(DialogTemplate, ControlLineErrors) {
    std::string D = kD;
    struct Case {
        // The line replaces the only control line, T001. The number of fields depends on the type:
        // a CALENDAR is checked up to its 12th field, the font, and a 13th gives 3225 even when it
        // is DEFAULT, while a STATICTEXT that stops after 10 gives 3951. The range of the value
        // field differs too: 0 is refused for a radio button but accepted for a push button.
        const char* line;
        int error;
    } cases[] = {
        {"1,2,30,10,NOSUCHTYPE,x", 3223},
        {",2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3959},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT", 3951},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3947},
        {"1,2,30,10,STATICTEXT,x,var,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3957},
        {"1,2,30,10,STATICTEXT,,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3982},
        {"1,2,30,10,STATICTEXT,abcdefghijabcdefghijabcdefghijX,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3983},
        {"1,2,30,10,EDITBOX,x,,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3946},
        {"1,2,30,10,GROUPBOX,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,extra", 3225},
        {"1,2,30,10,RADIOBUTTON,x,v,One,0,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3224},
        {"1,2,30,10,CHECKBOX,x,v,One,256,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3224},
        {"1,2,30,10,PUSHBUTTON,x,DEFAULT,Go,-1,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3224},
        {"1,2,30,10,CHECKBOX,x,v,One,abc,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3958},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,1.5,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3971},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,\"@csdisabled,@csinvisible\",DEFAULT,DEFAULT,DEFAULT", 3972},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,@nosuchname,DEFAULT,DEFAULT,DEFAULT", 3972},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,Arial|10,DEFAULT,DEFAULT", 3954},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,1|2|3|4,DEFAULT", 3955},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,red", 3956},
        {"1,2,30,10,CALENDAR,x,v,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,1|2|3", 3225},
        {"1,2,30,10,CALENDAR,x,v,DEFAULT,DEFAULT,DEFAULT,DEFAULT,Arial|10", 3954},
        {"1,2,30,10,PICTURE,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,Arial|10|400|0", 3948},
        {"1,2,30,10,PICTURE,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,1|2|3", 3949},
        {"1,2,30,10,GROUPBOX,x,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 0},
        {"1,2,30,10,MENUBAR,x,DEFAULT,Hi", 3953},
        {"1,2,30,10,MENUITEM,x,x,File", 3988},
        {"1,2,30,10,CALENDAR,x,v,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 3225},
        {"1,2,30,10,MENUBAR", 0},
        {"1,2,30,10,PUSHBUTTON,x,DEFAULT,Go,0,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT", 0},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,\" @csdisabled | @csinvisible \",DEFAULT,DEFAULT,DEFAULT", 0},
        {"1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,@true,DEFAULT,DEFAULT,DEFAULT", 0},
        {"DEFAULT,DEFAULT,DEFAULT,DEFAULT,PICTURE,x,DEFAULT,Hi,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,missing.bmp", 0},
    };
    for (const Case& c : cases) {
        Template t;
        t.vars["001"] = c.line;
        EXPECT_EQ(Read(t, 62), c.error) << c.line;
    }
    // A second file list or menu bar.
    Template two;
    two.vars["NumControls"] = "2";
    two.vars["001"] = "1,2,30,10,FILELISTBOX,a,v,DEFAULT,DEFAULT" + D;
    // The two lists differ in name, so the error comes from the repeated type and not from a
    // repeated name.
    two.vars["002"] = "1,2,30,10,FILELISTBOX,b,v,DEFAULT,DEFAULT" + D;
    EXPECT_EQ(Read(two, 62), 3967);
    two.vars["001"] = two.vars["002"] = "1,2,30,10,MENUBAR";
    EXPECT_EQ(Read(two, 62), 3986);
    // A missing line.
    Template missing;
    missing.vars["NumControls"] = "2";
    EXPECT_EQ(Read(missing, 62), 3222);
}

TEST(DialogTemplate, LevelsCountsAndStyles) {
    // Menus and report views exist only at level 6.2.
    for (const char* type : {"MENUBAR", "MENUITEM", "REPORTVIEW"}) {
        Template t(61);
        t.vars["001"] = std::string("1,2,30,10,") + type;
        EXPECT_EQ(Read(t, 61), 3223) << type;
    }
    Template t(61);
    int n = 0;
    EXPECT_EQ(Read(t, 61, &n), 0);
    EXPECT_EQ(n, 1);
    // NumControls of 1000 reads 300 lines; 0 gives a dialog without controls.
    Template many;
    many.vars["NumControls"] = "1000";
    for (int i = 1; i <= 300; ++i) {
        char key[8];
        // Line numbers are padded to three digits, as in 001, 010 and 300.
        snprintf(key, sizeof key, "%3.3d", i);
        many.vars[key] = many.vars["001"];
    }
    EXPECT_EQ(Read(many, 62, &n), 0);
    // Only 300 lines are defined, so reading one more would have failed with 3222 for a missing
    // line.
    EXPECT_EQ(n, 300);
    Template none;
    none.vars["NumControls"] = "0";
    EXPECT_EQ(Read(none, 62, &n), 0);
    EXPECT_EQ(n, 0);

    // The style list, fonts and colours.
    Template s;
    s.vars["001"] = "1,2,30,10,STATICTEXT,x,DEFAULT,Hi,DEFAULT,DEFAULT,\" @csdisabled | @csinvisible \"" +
                    std::string(",DEFAULT,255|255|255,DEFAULT");
    DialogDesc* d = nullptr;
    TestContext tc;
    EXPECT_EQ(Read(s, 62, nullptr, nullptr, &d, &tc), 0);
    ASSERT_TRUE(d);
    // Both style names add their bit, which gives 3. The separator is the vertical bar, with
    // blanks around the names allowed; the same two names joined by a comma are refused with 3972
    // in the test above.
    EXPECT_EQ(d->controls[0]->style, 3u);
    EXPECT_EQ(d->controls[0]->textColor, RGB(255, 255, 255));
    EXPECT_STREQ(d->controls[0]->name, "x");
    // Read handed the descriptor over through keep, so this test has to free it.
    DialogDescFree(nullptr, d);

    HFONT f;
    LOGFONTA lf;
    // The third part of a font carries weight and style in one number. 170 is 100 for italic plus
    // 70, and 70 becomes a weight of 700. In 1070 further down, 1000 stands for underline and the
    // rest is again 70, so italic stays off. The caller owns the font and deletes it.
    ASSERT_TRUE(DlgParseFont("Arial|10|170|0", &f));
    GetObjectA(f, sizeof lf, &lf);
    EXPECT_TRUE(lf.lfItalic);
    EXPECT_EQ(lf.lfWeight, 700);
    DeleteObject(f);
    ASSERT_TRUE(DlgParseFont("Arial|10|1070|0", &f));
    GetObjectA(f, sizeof lf, &lf);
    EXPECT_TRUE(lf.lfUnderline);
    EXPECT_FALSE(lf.lfItalic);
    EXPECT_EQ(lf.lfWeight, 700);
    DeleteObject(f);
    // The thresholds count from their own value on.
    ASSERT_TRUE(DlgParseFont("Arial|10|100|0", &f));
    GetObjectA(f, sizeof lf, &lf);
    EXPECT_TRUE(lf.lfItalic);
    DeleteObject(f);
    COLORREF c;
    EXPECT_FALSE(DlgParseColor("1|2|3|4", &c));
    // An empty part is refused and not read as 0.
    EXPECT_FALSE(DlgParseColor("1||3", &c));
}

TEST(DialogTemplate, FieldSplitting) {
    // Covers the splitting rules in one line: blanks around a field are dropped, quotes protect a
    // comma, a doubled quote inside quotes becomes one, and two commas in a row give an empty
    // field. The comma at the very end adds no further field.
    const char* line = "  a , \"b,c\" ,,\"say \"\"hi\"\"\" ,DEFAULT,";
    char f[64];
    // The position is carried from call to call, so it must start at 0 and be left alone until the
    // splitter answers false.
    int pos = 0;
    std::string got;
    while (DlgSplitFields(f, sizeof f, false, true, line, &pos)) got += std::string("[") + f + "]";
    EXPECT_EQ(got, "[a][b,c][][say \"hi\"][DEFAULT]");
    // The hash ignores case, and a single letter hashes to the code of its lower-case form, 97 for
    // "a".
    EXPECT_EQ(DlgNameHash("Ab"), DlgNameHash("aB"));
    EXPECT_EQ(DlgNameHash("a"), 97u);
}

}  // namespace

#include "dialogs/dlg_legacy.h"

namespace {

// Does for the older template form what Read does for levels 6.1 and 6.2, with L as the dialog
// name. One call of DlgParseLegacy reads header and controls together, so there is no half-built
// descriptor to free in between.
int ReadLegacy(const std::map<std::string, std::string>& vars, int* controls = nullptr) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    lstrcpynA(ctx->dialogs.dialogName, "L", sizeof ctx->dialogs.dialogName);
    for (const auto& v : vars) SetVarByName(ctx, ("L" + v.first).c_str(), v.second.c_str(), 0, VT_Q_TEXT);
    ctx->err.error = 0;
    DialogDesc* d = DlgParseLegacy(ctx);
    // As in Read, -1 means that no descriptor came back.
    if (controls) *controls = d ? d->count : -1;
    DialogDescFree(nullptr, d);
    return ctx->err.error;
}

TEST(DialogTemplate, LegacyTemplates) {
    // The older form has no Format variable, numbers its lines from 01 with two digits and needs x
    // as well: leaving it out gives 3221.
    std::map<std::string, std::string> base = {
        {"x", "-1"}, {"y", "-1"}, {"width", "100"}, {"height", "50"}, {"NumControls", "1"},
        {"01", "1,2,30,DEFAULT,STATICTEXT,DEFAULT,Hi"},
    };
    int n = 0;
    EXPECT_EQ(ReadLegacy(base, &n), 0);
    EXPECT_EQ(n, 1);
    struct Case {
        const char* key;
        const char* value;
        int error;
    } cases[] = {
        {"width", nullptr, 3221},
        {"x", nullptr, 3221},
        {"01", "1,2,30,10,NOSUCH", 3223},
        {"01", "1,2,30,10,RADIOBUTTON,v,One,256", 3224},
        {"01", "1,2,30,10,CHECKBOX,v,One,0", 3224},
        {"01", "1,2,30,10,STATICTEXT,DEFAULT,Hi,1", 3225},
        {"01", "1,2,30,10,PUSHBUTTON,DEFAULT,Go,1,extra", 3225},
        {"01", nullptr, 3222},
        {"01", "1,2,30,10,PUSHBUTTON,DEFAULT,Go,0", 0},
        {"01", "1,2,30,10,MENUBAR", 3223},
    };
    for (const Case& c : cases) {
        // Works on a copy, so a changed or erased key does not carry over into the next case.
        auto vars = base;
        if (c.value) vars[c.key] = c.value; else vars.erase(c.key);
        EXPECT_EQ(ReadLegacy(vars), c.error) << c.key << "=" << (c.value ? c.value : "(missing)");
    }
    // NumControls above 100 reads 101 lines; a missing one none.
    auto many = base;
    many["NumControls"] = "150";
    for (int i = 1; i <= 101; ++i) {
        char key[8];
        // Two digits are a minimum, so the last keys come out as 99, 100 and 101.
        snprintf(key, sizeof key, "%02d", i);
        many[key] = base["01"];
    }
    EXPECT_EQ(ReadLegacy(many, &n), 0);
    EXPECT_EQ(n, 101);
    auto none = base;
    // A missing count means no controls here, while the 6.2 header check refuses it with 3968.
    none.erase("NumControls");
    EXPECT_EQ(ReadLegacy(none, &n), 0);
    EXPECT_EQ(n, 0);
}

}  // namespace
