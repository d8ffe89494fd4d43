// dlg_legacy.cpp: the reader of legacy 4.0 and 5.0 templates. Lines are
// named with two digits, fields end at the line's end (every further one
// reads DEFAULT), and all controls but the lists are one line high.
#include "dialogs/dlg_legacy.h"

#include "dialogs/dlg_support.h"
#include "dialogs/dlg_template.h"
#include "engine/errors.h"
#include "engine/numtext.h"

#include <stdio.h>
#include <string.h>
#include <string>

namespace {

// The next field: quotes toggle and are dropped, blanks outside quotes and
// TABs anywhere are dropped; past the end every field is DEFAULT.
std::string NextField(const char* line, int* pos) {
    // The position moves past the comma that ends a field, or stops on the terminating zero, where
    // further calls return DEFAULT without moving. The text "Save, all",1 in quotes as shown gives
    // Save, all and then 1.
    const char* p = line + *pos;
    if (!*p) return "DEFAULT";
    std::string out;
    bool quoted = false;
    for (; *p; ++p) {
        if (*p == '"') { quoted = !quoted; continue; }
        if (*p == ',' && !quoted) { ++p; break; }
        if (*p == '\t' || (*p == ' ' && !quoted)) continue;
        out += *p;
    }
    *pos = int(p - line);
    return out;
}

struct LegacyType {
    const char* keyword;
    int         type;
};
const LegacyType kTypes[] = {
    {"STATICTEXT", DT_STATICTEXT}, {"EDITBOX", DT_EDITBOX},         {"RADIOBUTTON", DT_RADIOBUTTON},
    {"CHECKBOX", DT_CHECKBOX},     {"VARYTEXT", DT_VARYTEXT},       {"FILELISTBOX", DT_FILELISTBOX},
    {"PUSHBUTTON", DT_PUSHBUTTON}, {"ITEMBOX", DT_ITEMBOX},
};

}  // namespace

// Reads the template from script variables: the geometry, Caption, NumControls, then one variable
// per control. The caller owns the result; after a failure nothing is left for it to free.
DialogDesc* DlgParseLegacy(ScriptContext* ctx) {
    int vals[4];
    const char* names[4] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        vals[i] = DlgVarGetInt(ctx, names[i]);
        // A result of -9999 from DlgVarGetInt is taken as a missing value, so that number cannot
        // serve as a coordinate.
        if (vals[i] == -9999) {
            SetError(ctx, MSG_DIALOG_X_Y_WIDTH_OR_HEIGHT_VARIABLES);
            return nullptr;
        }
    }
    DialogDesc* d = new (std::nothrow) DialogDesc();
    if (!d) {
        SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
        return nullptr;
    }
    d->ctx = ctx;
    d->wide = 1;
    d->level = DLG_LEGACY_LEVEL;
    d->textColor = d->backColor = CLR_INVALID;
    d->defButton = -1;
    lstrcpynA(d->backSpec, "DEFAULT", sizeof d->backSpec);
    int x = vals[0], y = vals[1];
    // -1 stands for an unspecified position and is replaced by the remembered one if there is one.
    // A remaining -1 is passed on unscaled below, since converting it would turn the marker into a
    // real coordinate.
    if (x == -1 && ctx->dialogs.rememberedSet) x = ctx->dialogs.rememberedX;
    if (y == -1 && ctx->dialogs.rememberedSet) y = ctx->dialogs.rememberedY;
    d->x = x == -1 ? -1 : DlgUnitsToPixelsX(x);
    d->y = y == -1 ? -1 : DlgUnitsToPixelsY(y);
    d->width = DlgUnitsToPixelsX(vals[2]);
    d->height = DlgUnitsToPixelsY(vals[3]);
    d->minWidth = d->width;
    d->minHeight = d->height;
    char text[TEXTBUF];
    if (DlgVarGetText(ctx, "Caption", text, sizeof text)) lstrcpynW(d->caption, DlgToWide(ctx, text).c_str(), 255);
    int n = DlgVarGetInt(ctx, "NumControls");
    if (n == -9999 || n < 0) n = 0;
    // Larger counts are cut to 101, so a template asking for 500 controls has at most 101 lines
    // read.
    if (n > 100) n = 101;
    // The trailing parentheses zero the array, and the extra element leaves a null pointer after
    // the last control.
    d->controls = new (std::nothrow) DialogControl*[size_t(n) + 1]();
    d->groups = new (std::nothrow) DialogControl*[1]();
    if (!d->controls || !d->groups) {
        SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
        DialogDescFree(nullptr, d);
        return nullptr;
    }
    // One and a half times the height of the system font: a base height of 16 gives 24 pixels.
    int lineHeight = HIWORD(GetDialogBaseUnits()) * 3 / 2;
    // Every failure from here on leaves through this lambda, which releases the description with
    // the controls attached so far.
    auto fail = [&](int id) -> DialogDesc* {
        SetError(ctx, id);
        DialogDescFree(nullptr, d);
        return nullptr;
    };
    for (int i = 1; i <= n; ++i) {
        char suffix[8], line[260];
        // Control 3 is read from the variable "03".
        snprintf(suffix, sizeof suffix, "%02d", i);
        if (!DlgVarGetText(ctx, suffix, line, sizeof line)) return fail(3222);
        DialogControl* c = new (std::nothrow) DialogControl();
        if (!c) return fail(1631);
        c->number = i;
        c->link1 = c->link2 = DLG_NO_LINK;
        c->textColor = c->backColor = CLR_INVALID;
        c->tabOrder = i;
        snprintf(c->name, sizeof c->name, "%d", i);
        c->nameHash = DlgNameHash(c->name);
        // The control is attached before its line is parsed, so that each failure below also
        // releases it.
        d->controls[d->count++] = c;
        int pos = 0;
        int geometry[4];
        // In dialog units, in the order x, y, width, height; they are converted with the given
        // values further down.
        const int defaults[4] = {8, 16, 44, 32};
        for (int k = 0; k < 4; ++k) {
            std::string f = NextField(line, &pos);
            geometry[k] = DlgIsDefault(f.c_str()) ? defaults[k] : TextToInt(f.c_str());
        }
        std::string type = NextField(line, &pos);
        for (const LegacyType& t : kTypes)
            if (lstrcmpiA(type.c_str(), t.keyword) == 0) c->type = t.type;
        // A keyword that matches no table entry leaves the type at zero, the mark of an unknown
        // control.
        if (!c->type) return fail(3223);
        std::string var = NextField(line, &pos);
        // Keeps at most 29 characters and the terminator.
        if (!DlgIsDefault(var.c_str())) lstrcpynA(c->var, var.c_str(), 30);
        std::string label = NextField(line, &pos);
        if (!DlgIsDefault(label.c_str()) && !label.empty()) {
            std::wstring w = DlgToWide(ctx, label.c_str());
            c->text = new (std::nothrow) wchar_t[w.size() + 1];
            if (!c->text) return fail(3096);
            memcpy(c->text, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
        }
        std::string value = NextField(line, &pos);
        bool valued = c->type == DT_RADIOBUTTON || c->type == DT_CHECKBOX || c->type == DT_PUSHBUTTON;
        if (valued) {
            // Only the low byte counts: 257 is stored as 1, and 256 becomes 0, which a radio
            // button or check box may not have. A push button may have 0.
            int v = TextToInt(value.c_str()) & 0xFF;
            if (v == 0 && c->type != DT_PUSHBUTTON) return fail(3224);
            c->value = v;
        } else if (!DlgIsDefault(value.c_str())) {
            return fail(3225);
        }
        // Text after the value field is an error, but a single closing comma is accepted because
        // NextField has already consumed it.
        if (line[pos]) return fail(3225);
        c->x = DlgUnitsToPixelsX(geometry[0]);
        c->y = DlgUnitsToPixelsY(geometry[1]);
        c->width = DlgUnitsToPixelsX(geometry[2]);
        bool list = c->type == DT_FILELISTBOX || c->type == DT_ITEMBOX;
        c->height = list ? DlgUnitsToPixelsY(geometry[3]) : lineHeight;
        // The OK button is the default button of a legacy dialog.
        if (c->type == DT_PUSHBUTTON && c->value == 1) c->style |= CS_DEFBUTTON;
    }
    return d;
}
