// dlg_template.cpp: the template reader of level 6.1 and 6.2 dialogs. The
// header and every control line are checked in a fixed order; the first
// failure is reported with the variable and its text and ends the dialog
// before any window exists.
#include "dialogs/dlg_template.h"

#include "dialogs/dlg_support.h"
#include "engine/errors.h"
#include "engine/numtext.h"

#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// Turns a dialog template held in script variables into a DialogDesc and an array of DialogControl
// records, and releases both again. DlgParseHeader has to run first: it leaves the number of
// control lines in d->count, which DlgParseControls takes as its loop limit and then rebuilds as
// the number of controls inserted. A failing header frees its half-built record and gives null,
// while failing control lines leave the record, with the controls read so far, to the caller and
// DialogDescFree. Controls end up sorted by tab order, so an index into the array differs from the
// line number in the template. A control may borrow the dialog's font, and the ownFont flags
// decide who deletes it.
bool IsIntField(const char* s) { return *s && IsIntegerText(s); }

// Releases one control, also a half-filled one, since the unset handles and pointers are null. A
// menu item's popup is left alone because Windows destroys a submenu together with the menu it
// hangs in.
void FreeControl(DialogControl* c) {
    if (!c) return;
    delete[] c->text;
    delete[] c->bitmapFile;
    delete[] c->extra;
    delete[] c->ansiText;
    // A borrowed dialog font has ownFont false and must outlive this control, as other controls
    // may still use it.
    if (c->ownFont && c->font) DeleteObject(c->font);
    // The stock null brush may stand in the brush field; it belongs to the system and is not
    // deleted.
    if (c->brush && c->brush != GetStockObject(NULL_BRUSH)) DeleteObject(c->brush);
    if (c->bitmap) DeleteObject(c->bitmap);
    if (c->popup && c->type != DT_MENUITEM) DestroyMenu(c->popup);
    delete c;
}

// Returns a copy that the caller owns and releases with delete[], or null when memory runs out;
// the callers turn null into error 3096.
wchar_t* WideCopy(const std::wstring& s) {
    wchar_t* p = new (std::nothrow) wchar_t[s.size() + 1];
    if (p) memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
    return p;
}

// Inserts a control by tab order after every control with an equal one.
void InsertByTabOrder(DialogControl** array, int* count, DialogControl* c) {
    // A binary search for the first entry with a greater tab order. Inserting 2 into 1, 2, 2, 3
    // goes lo=3 at mid 2, then hi=3 at mid 3, and lands at index 3, behind both equal entries.
    // Lines with the same tab order thus keep their template order.
    int lo = 0, hi = *count;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (array[mid]->tabOrder > c->tabOrder) hi = mid; else lo = mid + 1;
    }
    // The caller must have room for one more entry. The ranges overlap, which memmove allows and
    // memcpy does not.
    memmove(array + lo + 1, array + lo, size_t(*count - lo) * sizeof *array);
    array[lo] = c;
    ++*count;
}

}  // namespace

// Accepts a null window, as the parser passes on failure, and a null record. The window goes
// first, so that no control is still using the fonts, brushes and bitmaps when they are deleted.
void DialogDescFree(HWND window, DialogDesc* d) {
    if (window && IsWindow(window)) {
        // With the pointer cleared, the window procedure hands the messages of the destruction to
        // DefDlgProcW. No callback runs on a record that is being released, and WM_DESTROY posts
        // no quit message.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        DestroyWindow(window);
    }
    if (!d) return;
    for (int i = 0; d->controls && i < d->count; ++i) {
        DialogControl* c = d->controls[i];
        // A control that shares the dialog's font gives up its claim here, so the font is deleted
        // once, below.
        if (c && c->font == d->font) c->ownFont = false;
        FreeControl(c);
    }
    delete[] d->controls;
    // The groups array points at records that are also in controls and are already freed by the
    // loop, so just the array itself goes.
    delete[] d->groups;
    if (d->ownFont && d->font) DeleteObject(d->font);
    if (d->brush) DeleteObject(d->brush);
    if (d->bitmap) DeleteObject(d->bitmap);
    if (d->accelTable) DestroyAcceleratorTable(d->accelTable);
    delete[] d->accels;
    if (d->contextMenu) DestroyMenu(d->contextMenu);
    delete d;
}

DialogDesc* DlgParseHeader(ScriptContext* ctx, int level) {
    // The parentheses zero the whole record. DialogDescFree relies on that, because it may be
    // called after any of the checks below.
    DialogDesc* d = new (std::nothrow) DialogDesc();
    if (!d) {
        SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
        return nullptr;
    }
    d->ctx = ctx;
    d->wide = 1;
    d->level = level;
    // Zero would be black, a valid colour, so "no colour" needs its own mark. The same holds for
    // defButton, where 0 is a valid index.
    d->textColor = CLR_INVALID;
    d->backColor = CLR_INVALID;
    d->defButton = -1;
    lstrcpynA(d->backSpec, "DEFAULT", sizeof d->backSpec);
    // Reports first and frees afterwards, then gives null, so that a check can end the function
    // with a single return.
    auto fail = [&](int id, const char* var, const char* value) -> DialogDesc* {
        DlgFail(ctx, id, var, value);
        DialogDescFree(nullptr, d);
        return nullptr;
    };
    char text[TEXTBUF];

    // Position: -1 takes the remembered position.
    int x = DlgVarGetInt(ctx, "x"), y = DlgVarGetInt(ctx, "y");
    // A coordinate of -9999 is treated like -1. If no position is remembered either, the -1 is
    // stored unconverted, so it stays recognisable. Remembered positions are kept in dialog units
    // and go through the same conversion as the script's own.
    if (x == -9999) x = -1;
    if (y == -9999) y = -1;
    if (x == -1 && ctx->dialogs.rememberedSet) x = ctx->dialogs.rememberedX;
    if (y == -1 && ctx->dialogs.rememberedSet) y = ctx->dialogs.rememberedY;
    d->x = x == -1 ? -1 : DlgUnitsToPixelsX(x);
    d->y = y == -1 ? -1 : DlgUnitsToPixelsY(y);

    const char* sizes[2] = {"width", "height"};
    const char* names[2] = {"Width=", "Height="};
    int dims[2];
    for (int i = 0; i < 2; ++i) {
        bool present = DlgVarGetText(ctx, sizes[i], text, 40);
        int v = present ? TextToInt(text) : -9999;
        if (!present || v == -9999 || v < 0) {
            // The message shows the variable as the script would write it: for a dialog named Box
            // with a width of -5 it reads BoxWidth=-5, and for a missing width just BoxWidth=.
            std::string var = std::string(ctx->dialogs.dialogName) + names[i] + (present ? text : "");
            return fail(3221, var.c_str(), nullptr);
        }
        // The sizes are also kept in dialog units, because the minimum sizes further down are
        // compared in units and not in pixels.
        dims[i] = v;
    }
    d->width = DlgUnitsToPixelsX(dims[0]);
    d->height = DlgUnitsToPixelsY(dims[1]);

    // A negative count counts as missing.
    int n = DlgVarGetInt(ctx, "NumControls");
    if (n == -9999 || n < 0) return fail(3968, "NumControls", "<NOT FOUND>");
    // Zero is allowed and gives a dialog without controls. Larger counts are cut without an error:
    // 450 becomes 300, and the lines from 301 on are not read.
    d->count = n >= DLG_MAX_CONTROLS ? DLG_MAX_CONTROLS : n;

    char name[64];
    snprintf(name, sizeof name, "%sCaption", ctx->dialogs.dialogName);
    wchar_t caption[TEXTBUF];
    // The limit includes the closing zero, so the caption keeps 254 characters and the procedure
    // name below keeps 30; longer text is cut.
    if (DlgVarTextW(ctx, name, caption, TEXTBUF)) lstrcpynW(d->caption, caption, 255);
    if (DlgVarGetText(ctx, "Procedure", text, TEXTBUF)) lstrcpynA(d->procedure, text, 31);

    d->font = nullptr;
    if (DlgVarGetText(ctx, "Font", text, TEXTBUF) && text[0] && !DlgIsDefault(text)) {
        if (!DlgParseFont(text, &d->font)) return fail(3941, "Font", text);
        // Set after the font was made, so that DialogDescFree deletes it; without a Font variable
        // the handle stays null.
        d->ownFont = true;
    }
    if (DlgVarGetText(ctx, "TextColor", text, TEXTBUF) && !DlgIsDefault(text)) {
        if (!DlgParseColor(text, &d->textColor)) return fail(3943, "TextColor", text);
    }

    // The first background error is reported at once but remembered here, and the dialog ends
    // after the whole value was looked at. Later background errors are then not reported on top of
    // it.
    int laterError = 0;
    if (DlgVarGetText(ctx, "Background", text, TEXTBUF)) {
        char field[TEXTBUF], colorField[TEXTBUF] = "", bitmapField[TEXTBUF] = "";
        int pos = 0, colors = 0, bitmaps = 0;
        // Reads at most two fields, in either order, and tells them apart by the bar: 255|0|0 is a
        // colour, back.bmp a bitmap. Empty and default fields are skipped. A second field of the
        // same kind is counted but not copied, which the test below turns into error 3969.
        for (int k = 0; k < 2 && DlgSplitFields(field, sizeof field, false, false, text, &pos); ++k) {
            if (!field[0] || DlgIsDefault(field)) continue;
            if (strchr(field, '|')) {
                if (++colors > 1) continue;
                lstrcpynA(colorField, field, sizeof colorField);
            } else {
                if (++bitmaps > 1) continue;
                lstrcpynA(bitmapField, field, sizeof bitmapField);
            }
        }
        if (colors > 1 || bitmaps > 1) {
            SetError(ctx, MSG_DIALOG_BACKGROUND_ONLY_ONE_BITMAP_AND_COLOR);
            DlgReportError(ctx, 3969, "Background", text);
            laterError = 3969;
        }
        if (colorField[0]) {
            COLORREF c;
            if (DlgParseColor(colorField, &c)) {
                d->backColor = c;
                d->brush = CreateSolidBrush(c);
                lstrcpynA(d->backSpec, colorField, sizeof d->backSpec);
            } else if (!laterError) {
                SetError(ctx, MSG_DIALOG_BAD_BACKGROUND_COLOR);
                DlgReportError(ctx, 3970, "Background", text);
                laterError = 3970;
            }
        }
        if (bitmapField[0]) {
            HBITMAP b = ctx->entry.drawDibDraw ? DlgLoadBitmap(DlgToWide(ctx, bitmapField).c_str()) : nullptr;
            if (b) {
                d->bitmap = b;
                lstrcpynA(d->backSpec, bitmapField, sizeof d->backSpec);
            } else if (!colorField[0] && !laterError) {
                return fail(3945, "Background", text);
            }
        }
    }
    if (laterError) {
        // The error left for the script is the number kept above, and freeing the record also
        // releases a brush or bitmap already made.
        SetError(ctx, laterError);
        DialogDescFree(nullptr, d);
        return nullptr;
    }

    // Without minimum variables the minimum equals the full size and the dialog is not resizable.
    // One of the two is enough to make it so.
    d->minWidth = d->width;
    d->minHeight = d->height;
    const char* mins[2] = {"minwidth", "minheight"};
    const char* minNames[2] = {"MinWidth=", "MinHeight="};
    for (int i = 0; i < 2; ++i) {
        if (!DlgVarGetText(ctx, mins[i], text, 40)) continue;
        int v = TextToInt(text);
        // For a width of 200, a minimum of 0 to 200 passes and 201 fails.
        if (v < 0 || v > dims[i]) {
            std::string var = std::string(ctx->dialogs.dialogName) + minNames[i] + text;
            return fail(3226, var.c_str(), nullptr);
        }
        if (i == 0) d->minWidth = DlgUnitsToPixelsX(v); else d->minHeight = DlgUnitsToPixelsY(v);
        d->resizable = 1;
    }
    return d;
}

// Reads one line per control and works through its fields with a mask of what the type still owes.
// The control being read belongs to this function until InsertByTabOrder hands it to d.
bool DlgParseControls(ScriptContext* ctx, DialogDesc* d) {
    int total = d->count;
    // The count restarts at zero and grows with each insertion, so DialogDescFree walks just over
    // records that exist, even after a failure halfway.
    d->count = 0;
    d->controls = new (std::nothrow) DialogControl*[size_t(total) + 1]();
    d->groups = new (std::nothrow) DialogControl*[size_t(total) + 1]();
    if (!d->controls || !d->groups) {
        SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
        return false;
    }
    bool fileList = false, menuBar = false;
    int menuItems = 0;
    std::vector<char> line(TEXTBUF + 2), field(TEXTBUF + 2);
    for (int n = 1; n <= total; ++n) {
        char number[8];
        snprintf(number, sizeof number, "%3.3d", n);
        DialogControl* c = new (std::nothrow) DialogControl();
        if (!c) {
            SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
            return false;
        }
        c->number = n;
        c->link1 = c->link2 = DLG_NO_LINK;
        c->textColor = c->backColor = CLR_INVALID;
        c->tabOrder = 0;
        // The control is not in the array yet, so nobody else would free it.
        auto fail = [&](int id) {
            FreeControl(c);
            return DlgFail(ctx, id, number, line.data()) != 0;
        };
        if (!DlgVarGetText(ctx, number, line.data(), TEXTBUF)) {
            FreeControl(c);
            return DlgFail(ctx, 3222, number, "<NOT FOUND>") != 0;
        }
        // Starts as the field mask of the type. A field that is taken clears its bit, and what is
        // left at the end of the line is missing.
        uint32_t owed = 0;
        const ControlTypeInfo* info = nullptr;
        int pos = 0, fieldNo = 0, lastField = d->level == 62 ? 14 : 13;
        bool nameGiven = false;
        while (true) {
            // Looks one field ahead, because the splitter must know before it reads whether the
            // text field comes next.
            bool isText = info && fieldNo + 1 == (d->level == 62 ? 8 : 7);
            bool keepTabs = isText && info && info->id == DT_ITEMBOX;
            if (!DlgSplitFields(field.data(), TEXTBUF, keepTabs, isText, line.data(), &pos)) break;
            ++fieldNo;
            // Fields by their 6.2 position.
            int f = fieldNo;
            // Level 6.1 lines have no name field. Moving their field 6 to 7, and so on up to 13 to
            // 14, lets both levels share the checks below.
            if (d->level == 61 && f >= 6) ++f;
            const char* v = field.data();
            bool def = DlgIsDefault(v);
            if (f > 14 || fieldNo > lastField) return fail(3225);
            // From position 9 on, a field is refused once nothing more is owed, even when it just
            // says default.
            if (f >= 9 && info && !(owed & ~DF_SYSCODEPAGE)) return fail(3225);
            if (f <= 4) {
                if (!*v) return fail(3959);
                int defaults[4] = {8, 16, 44, 32};
                int u = def ? defaults[f - 1] : TextToInt(v);
                // Fields 1 and 3 are x and width and use the horizontal scale; y and height use
                // the vertical one, as dialog units differ in the two directions.
                int px = (f == 1 || f == 3) ? DlgUnitsToPixelsX(u) : DlgUnitsToPixelsY(u);
                (f == 1 ? c->x : f == 2 ? c->y : f == 3 ? c->width : c->height) = px;
                continue;
            }
            if (f == 5) {
                info = DlgControlTypeFromName(v, d->level);
                if (!info) return fail(3223);
                c->type = info->id;
                owed = info->fields;
                if (c->type == DT_FILELISTBOX) {
                    if (fileList) return fail(3967);
                    fileList = true;
                }
                if (c->type == DT_MENUBAR) {
                    if (menuBar) return fail(3986);
                    menuBar = true;
                    // The bar sorts to the front and the menu items follow it in template order,
                    // the third one with INT32_MIN + 3.
                    c->tabOrder = INT32_MIN;
                    d->menuRows = 1;
                }
                if (c->type == DT_MENUITEM) c->tabOrder = INT32_MIN + 1 + menuItems++;
                if (d->level == 61) snprintf(c->name, sizeof c->name, "%d", n);
                continue;
            }
            if (f == 6) {
                nameGiven = true;
                if (def) snprintf(c->name, sizeof c->name, "%d", n);
                else if (!*v) return fail(3982);
                else if (strlen(v) > 30) return fail(3983);
                else lstrcpynA(c->name, v, sizeof c->name);
                continue;
            }
            // One position serves three purposes, chosen by the first bit still owed: variable,
            // extra text or parent. A type with none of them accepts just a default here.
            if (f == 7) {
                if (owed & DF_VARIABLE) {
                    if (!*v) return fail(3946);
                    lstrcpynA(c->var, v, sizeof c->var);
                    owed &= ~DF_VARIABLE;
                } else if (owed & DF_EXTRA) {
                    if (!def) {
                        c->extra = WideCopy(DlgToWide(ctx, v));
                        if (!c->extra) return fail(3096);
                    }
                    owed &= ~DF_EXTRA;
                } else if (owed & DF_PARENT) {
                    if (!def) {
                        // An item can't be its own parent; the comparison ignores case.
                        if (lstrcmpiA(v, c->name) == 0) return fail(3988);
                        lstrcpynA(c->var, v, sizeof c->var);
                        c->parentHash = DlgNameHash(c->var);
                    }
                    owed &= ~DF_PARENT;
                } else if (!def) {
                    return fail(3957);
                }
                continue;
            }
            if (f == 8) {
                if (owed & (DF_TEXT | DF_LISTTEXT | DF_SYSCODEPAGE)) {
                    if (!def) {
                        // A report view keeps its text twice, as the script's bytes and as wide
                        // text.
                        if (c->type == DT_REPORTVIEW) {
                            c->ansiText = new (std::nothrow) char[strlen(v) + 1];
                            if (!c->ansiText) return fail(3096);
                            strcpy(c->ansiText, v);
                        }
                        c->text = WideCopy(DlgToWide(ctx, v));
                        if (!c->text) return fail(3096);
                    }
                    owed &= ~(DF_TEXT | DF_LISTTEXT | DF_SYSCODEPAGE);
                } else if (!def) {
                    return fail(3953);
                }
                continue;
            }
            if (f == 9) {
                if (owed & DF_VALUE) {
                    // There is no default for a value: an empty field or a word fails here.
                    if (!IsIntField(v)) return fail(3958);
                    int32_t val = TextToInt(v);
                    // Picture buttons count as push buttons. A value of 0 later closes the dialog
                    // without storing anything.
                    bool push = c->type == DT_PUSHBUTTON || c->type == DT_PICTUREBUTTON;
                    // Button values are 0 to 255 (0 only for push buttons).
                    if (val < 0 || val > 255 || (val == 0 && !push)) return fail(3224);
                    c->value = val;
                    owed &= ~DF_VALUE;
                } else if (!def) {
                    return fail(3947);
                }
                continue;
            }
            if (f == 10) {
                if (owed & (DF_TABORDER | DF_POSITION)) {
                    if (!def) {
                        if (!IsIntField(v)) return fail(3971);
                        // For a menu item this field is a position, kept in value, so that its tab
                        // order from field 5 stays as it is.
                        if (c->type == DT_MENUITEM) c->value = TextToInt(v);
                        else c->tabOrder = TextToInt(v);
                    }
                    owed &= ~(DF_TABORDER | DF_POSITION);
                } else if (!def) {
                    return fail(3947);
                }
                continue;
            }
            if (f == 11) {
                if (owed & DF_STYLE) {
                    if (!def) {
                        if (IsIntField(v)) c->style = uint32_t(TextToInt(v));
                        else if (!DlgParseStyle(v, &c->style)) return fail(3972);
                    }
                    owed &= ~DF_STYLE;
                } else if (!def) {
                    return fail(3947);
                }
                continue;
            }
            if (f == 12) {
                if (owed & DF_FONT) {
                    if (!def) {
                        if (!DlgParseFont(v, &c->font)) return fail(3954);
                        c->ownFont = true;
                    } else {
                        // Borrowed from the dialog, so ownFont stays false.
                        c->font = d->font;
                    }
                    owed &= ~DF_FONT;
                } else if (!def) {
                    return fail(3948);
                }
                continue;
            }
            if (f == 13) {
                if (owed & DF_TEXTCOLOR) {
                    if (!def) {
                        if (!DlgParseColor(v, &c->textColor)) return fail(3955);
                    } else {
                        c->textColor = d->textColor;
                    }
                    owed &= ~DF_TEXTCOLOR;
                } else if (!def) {
                    return fail(3949);
                }
                continue;
            }
            if (f == 14) {
                if (owed & DF_BACKCOLOR) {
                    if (!def) {
                        if (!DlgParseColor(v, &c->backColor)) return fail(3956);
                        // A background colour needs a brush too, as the window procedure returns
                        // it when Windows asks for the control's colours. A default is not taken
                        // from the dialog; it leaves no colour and no brush.
                        c->brush = CreateSolidBrush(c->backColor);
                    }
                    owed &= ~DF_BACKCOLOR;
                } else if (owed & DF_BITMAP) {
                    if (!def) {
                        std::wstring file = DlgToWide(ctx, v);
                        if (ctx->entry.drawDibDraw) c->bitmap = DlgLoadBitmap(file.c_str());
                        // A picture that can't be loaded is no error at this point; the control
                        // then has neither bitmap nor file name.
                        if (c->bitmap) c->bitmapFile = WideCopy(file);
                    }
                    owed &= ~DF_BITMAP;
                } else if (!def) {
                    return fail(3950);
                }
                continue;
            }
        }
        // A missing font field still gives the dialog's font.
        if (info && (info->fields & DF_FONT) && (owed & DF_FONT)) c->font = d->font;
        if (info && (info->fields & DF_TEXTCOLOR) && (owed & DF_TEXTCOLOR)) c->textColor = d->textColor;
        // A line that stops before the type, or before its type got what it needs, is refused. The
        // code page bit alone may stay open.
        if (!info || fieldNo < 5 || (owed & ~DF_SYSCODEPAGE)) return fail(3951);
        if (d->level == 62 && !nameGiven) snprintf(c->name, sizeof c->name, "%d", n);
        // Computed when the name is final, whether it came from the line or from the line number.
        c->nameHash = DlgNameHash(c->name);
        // From here on d owns the control, and fail must not be used for it any more.
        InsertByTabOrder(d->controls, &d->count, c);
        if (c->type == DT_GROUPBOX) InsertByTabOrder(d->groups, &d->groupCount, c);
    }
    d->menuItems = menuItems;
    if (menuItems) {
        d->accels = new (std::nothrow) ACCEL[size_t(menuItems)]();
        if (!d->accels) {
            SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
            return false;
        }
    }
    return true;
}
