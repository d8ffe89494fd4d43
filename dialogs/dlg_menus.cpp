// dlg_menus.cpp: the menu bar, menu items, context menus and accelerators
// of level 6.2 template dialogs. Items carry their order number as item
// data, so siblings stand in order-number order.
#include "dialogs/dlg_menus.h"

#include "dialogs/dlg_support.h"
#include "dialogs/key_names.h"
#include "engine/errors.h"

#include <string.h>
#include <wchar.h>
#include <string>

namespace {

int MenuFail(DialogDesc* d, int id, const char* value) { return DlgFail(d->ctx, id, nullptr, value); }

// The same number is the menu item's ID and the command of its accelerator, so both lead back to
// one control. It is built from the index, so a control must keep its index once its item exists.
int CommandOf(int index) { return index + DLG_MENU_ID_BASE; }

// The position after the leading items whose order number is not greater.
int MenuPosition(HMENU menu, int order) {
    // With siblings ordered 1, 2, 2, 5, a new item of order 2 gets position 3, after its equals.
    // The search relies on the siblings already standing in order and on each carrying its order
    // number as item data.
    int n = GetMenuItemCount(menu);
    int pos = 0;
    for (; pos < n; ++pos) {
        MENUITEMINFOW mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_DATA;
        if (!GetMenuItemInfoW(menu, UINT(pos), TRUE, &mi) || int(mi.dwItemData) > order) break;
    }
    return pos;
}

bool ItemState(uint32_t style, HMENU menu, int pos, int order) {
    // RemoveMenu detaches the item without destroying its submenu, so c->popup stays valid and
    // InsertItem can attach it again when the item is shown.
    if (style & CS_INVISIBLE) return RemoveMenu(menu, UINT(pos), MF_BYPOSITION) != 0;
    MENUITEMINFOW mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STATE | MIIM_FTYPE | MIIM_DATA;
    // The present values are read first so that type bits not handled here survive. The state is
    // then rebuilt from zero, which is how a style that was dropped clears its check mark or
    // greying.
    GetMenuItemInfoW(menu, UINT(pos), TRUE, &mi);
    mi.fMask = MIIM_STATE | MIIM_FTYPE | MIIM_DATA;
    mi.fState = 0;
    if (style & (CS_MENUCHECK | CS_MENURADIO)) mi.fState |= MFS_CHECKED;
    if (style & CS_DISABLED) mi.fState |= MFS_DISABLED | MFS_GRAYED;
    mi.fType &= ~UINT(MFT_MENUBARBREAK | MFT_RADIOCHECK | MFT_SEPARATOR);
    if (style & CS_MENUBREAK) mi.fType |= MFT_MENUBARBREAK;
    if (style & CS_MENURADIO) mi.fType |= MFT_RADIOCHECK;
    if (style & CS_MENUSEP) mi.fType |= MFT_SEPARATOR;
    mi.dwItemData = ULONG_PTR(order);
    return SetMenuItemInfoW(menu, UINT(pos), TRUE, &mi) != 0;
}

bool InsertItem(DialogControl* c, int index) {
    int pos = MenuPosition(c->menu, c->value);
    MENUITEMINFOW mi = {};
    mi.cbSize = sizeof mi;
    // A popup may have been made while the item was invisible, so it is attached here. Without a
    // popup the submenu field is left out of the mask.
    mi.fMask = MIIM_STRING | MIIM_ID | MIIM_DATA | (c->popup ? MIIM_SUBMENU : 0);
    mi.dwTypeData = c->text ? c->text : const_cast<wchar_t*>(L"");
    mi.wID = UINT(CommandOf(index));
    mi.dwItemData = ULONG_PTR(c->value);
    mi.hSubMenu = c->popup;
    // The item has to be in the menu before ItemState can apply its style, because that works on
    // an existing position.
    if (!InsertMenuItemW(c->menu, UINT(pos), TRUE, &mi)) return false;
    return ItemState(c->style, c->menu, pos, c->value);
}

// The display text of a modifier, from the keyboard's own key names.
std::wstring ModifierText(int vk) {
    wchar_t name[64] = L"";
    // GetKeyNameTextW expects the scan code from bit 16 up. Bit 25 asks it not to distinguish left
    // and right keys, which suits a modifier shown in a menu.
    LONG scan = LONG(MapVirtualKeyW(UINT(vk), 0)) << 16 | (1L << 25);
    if (GetKeyNameTextW(scan, name, 64) <= 0) return std::wstring();
    std::wstring s = name;
    if (s.size() < 30) s += L'+';
    return s;
}

int FindParent(DialogDesc* d, const char* name) {
    uint32_t h = DlgNameHash(name);
    for (int i = 0; i < d->count; ++i)
        if (d->controls[i]->nameHash == h && lstrcmpiA(d->controls[i]->name, name) == 0) return i;
    return -1;
}

// The popup of a control (-1: the dialog's context menu), made on first use.
HMENU EnsurePopup(DialogDesc* d, int index, HWND dialog) {
    // A negative index selects the dialog's own context menu, which is kept in d->contextMenu
    // rather than in a control.
    if (index < 0) {
        if (!d->contextMenu) d->contextMenu = CreatePopupMenu();
        if (!d->contextMenu) MenuFail(d, 3985, nullptr);
        return d->contextMenu;
    }
    DialogControl* p = d->controls[index];
    if (p->popup) return p->popup;
    // A menu bar holds its items in c->menu and cannot own a popup as well.
    if (p->type == DT_MENUBAR) {
        MenuFail(d, 3988, p->name);
        return nullptr;
    }
    // The owner must be in its own menu before a submenu can be attached. DlgCreateMenuItem may in
    // turn call back here for the owner's parent, so a chain of parents is built whatever the
    // order of the controls.
    if (p->type == DT_MENUITEM && !p->menu && !DlgCreateMenuItem(d, index, dialog)) return nullptr;
    HMENU popup = CreatePopupMenu();
    if (!popup) {
        MenuFail(d, 3985, p->name);
        return nullptr;
    }
    p->popup = popup;
    // An invisible item is in no menu, so there is nothing to change yet; InsertItem attaches the
    // popup later.
    if (p->type == DT_MENUITEM && !(p->style & CS_INVISIBLE)) {
        MENUITEMINFOW mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIIM_SUBMENU;
        mi.hSubMenu = popup;
        if (!SetMenuItemInfoW(p->menu, UINT(CommandOf(index)), FALSE, &mi)) {
            // The popup belongs to no menu yet, so nothing else would destroy it.
            DestroyMenu(popup);
            p->popup = nullptr;
            MenuFail(d, 3985, p->name);
            return nullptr;
        }
    }
    return popup;
}

// Parses an item text into its display form and its accelerator entry.
int ParseAccelerator(DialogDesc* d, DialogControl* c, int command) {
    // The first single backslash separates the label from the key: modifiers !, + and ^, then one
    // character or a name in braces. With English key names, "Refresh\^{F5}" is shown as
    // "Refresh", a TAB and "Ctrl+F5", and yields a Ctrl accelerator for F5. The display form
    // replaces c->text, so a text must be parsed only once; a backslash left from a doubled one
    // would otherwise start an accelerator.
    std::wstring text = c->text ? c->text : L"";
    std::wstring out;
    bool changed = false;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if (text[i] != L'\\') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == L'\\') {
            out += L'\\';
            changed = true;
            ++i;
            continue;
        }
        // i now marks the separator. When there is none, the loop ends with i at the text's size
        // and no accelerator is made.
        break;
    }
    std::string shown = DlgToAnsi(d->ctx, text.c_str());
    if (i < text.size()) {
        size_t k = i + 1;
        if (k >= text.size()) return MenuFail(d, 3989, shown.c_str());
        while (k < text.size() && (text[k] == L' ' || text[k] == L'\t')) ++k;
        if (k >= text.size()) {
            // Only blanks follow: the text stays as it is.
            out = text;
            changed = false;
        } else {
            out += L'\t';
            // The entry holds virtual key codes, not characters, and FVIRTKEY is also what makes
            // the modifier flags count.
            BYTE flags = FVIRTKEY;
            for (; k < text.size(); ++k) {
                wchar_t m = text[k];
                if (m == L'!') { flags |= FALT; out += ModifierText(VK_MENU); }
                else if (m == L'+') { flags |= FSHIFT; out += ModifierText(VK_SHIFT); }
                else if (m == L'^') { flags |= FCONTROL; out += ModifierText(VK_CONTROL); }
                else break;
            }
            // Modifiers alone, as in "Save\^", name no key.
            if (k >= text.size()) return MenuFail(d, 3989, shown.c_str());
            int vk = 0;
            std::wstring single;
            if (text[k] == L'{') {
                size_t close = text.find(L'}', k);
                if (close == std::wstring::npos || close == k + 1 || close - k - 1 > 32)
                    return MenuFail(d, 3989, shown.c_str());
                std::wstring name = text.substr(k + 1, close - k - 1);
                CharUpperBuffW(&name[0], DWORD(name.size()));
                // Braces around one character treat it as a plain key, so "{+}" means the plus key
                // where a bare + would be read as Shift.
                if (name.size() == 1) single = name;
                else vk = KeyNameToVkW(name.c_str());
                k = close + 1;
            } else {
                single = std::wstring(1, text[k]);
                CharUpperBuffW(&single[0], 1);
                ++k;
            }
            if (!single.empty()) {
                // A single character goes through the keyboard layout.
                SHORT scan = VkKeyScanW(single[0]);
                if (scan == -1 || LOBYTE(scan) == 0xFF) return MenuFail(d, 3989, shown.c_str());
                vk = LOBYTE(scan);
                // Bit 0 of the high byte says that the layout needs Shift for this character. On a
                // US keyboard "{+}" is Shift with the = key, so Shift joins both the flags and the
                // shown text unless it was already given.
                if (HIBYTE(scan) & 1) {
                    if (!(flags & FSHIFT)) out += ModifierText(VK_SHIFT);
                    flags |= FSHIFT;
                }
            }
            // Exactly one key must follow the modifiers: an unknown name gives 0, and leftover
            // characters are refused.
            if (!vk || k < text.size()) return MenuFail(d, 3989, shown.c_str());
            wchar_t keyName[64] = L"";
            LONG scanCode = LONG(MapVirtualKeyW(UINT(vk), 0)) << 16 | (1L << 25);
            if (GetKeyNameTextW(scanCode, keyName, 64) <= 0) return MenuFail(d, 3989, shown.c_str());
            out += keyName;
            // The accelerator array is taken to have room for d->menuItems entries, one per menu
            // item.
            if (d->accels && d->accelCount < d->menuItems) {
                ACCEL& a = d->accels[d->accelCount++];
                a.fVirt = flags;
                a.key = WORD(vk);
                a.cmd = WORD(command);
            }
            changed = true;
        }
    }
    if (changed) {
        wchar_t* copy = new (std::nothrow) wchar_t[out.size() + 1];
        if (!copy) return MenuFail(d, 3096, nullptr);
        memcpy(copy, out.c_str(), (out.size() + 1) * sizeof(wchar_t));
        delete[] c->text;
        c->text = copy;
    }
    return 1;
}

}  // namespace

int DlgCreateMenuBar(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    // The bar may already exist, because an item created earlier makes its parent bar on demand.
    if (c->menu) return 1;
    HMENU bar = CreateMenu();
    // A bar that could not be set on the window is not owned by it and has to be destroyed here.
    if (!bar || !SetMenu(dialog, bar)) {
        if (bar) DestroyMenu(bar);
        return MenuFail(d, 3985, c->name);
    }
    c->menu = bar;
    return 1;
}

int DlgCreateMenuItem(DialogDesc* d, int index, HWND dialog) {
    // For a menu item, c->var holds the name of its parent; an empty one places the item in the
    // dialog's context menu. c->menu doubles as the mark that the item has been created.
    DialogControl* c = d->controls[index];
    if (c->menu) return 1;
    HMENU target;
    int parent = -1;
    if (!c->var[0]) {
        target = EnsurePopup(d, -1, dialog);
    } else {
        parent = FindParent(d, c->var);
        if (parent < 0) return MenuFail(d, 3987, c->var);
        DialogControl* p = d->controls[parent];
        if (p->type == DT_MENUBAR) {
            if (!p->menu && !DlgCreateMenuBar(d, parent, dialog)) return MenuFail(d, 3985, c->name);
            target = p->menu;
        } else {
            target = EnsurePopup(d, parent, dialog);
        }
    }
    if (!target) return 0;
    // Parsing comes before the insertion so that the menu receives the display text.
    if (!ParseAccelerator(d, c, CommandOf(index))) return 0;
    // Set before InsertItem, which reads it, and also kept for an invisible item, so that
    // DlgMenuItemUpdate knows where to put it later.
    c->menu = target;
    if (!(c->style & CS_INVISIBLE) && !InsertItem(c, index)) {
        c->menu = nullptr;
        return MenuFail(d, 3985, c->name);
    }
    // Each item that breaks the bar starts another row, which is counted in menuRows.
    if (parent >= 0 && d->controls[parent]->type == DT_MENUBAR && (c->style & CS_MENUBREAK)) ++d->menuRows;
    return 1;
}

// Also true before the popup exists, as long as some menu item names this control as its parent.
bool DlgIsMenuParent(DialogDesc* d, DialogControl* c) {
    if (c->popup) return true;
    for (int i = 0; i < d->count; ++i) {
        DialogControl* m = d->controls[i];
        if (m->type == DT_MENUITEM && m->var[0] && m->parentHash == c->nameHash && lstrcmpiA(m->var, c->name) == 0)
            return true;
    }
    return false;
}

bool DlgContextMenu(DialogDesc* d, HWND clicked, int x, int y) {
    // Windows passes -1, -1 when the context menu is asked for by keyboard. The menu then opens at
    // the top left corner of the focused window, which also takes the place of the clicked one.
    if (x == -1 && y == -1) {
        HWND focus = GetFocus();
        RECT r;
        if (focus && GetWindowRect(focus, &r)) {
            x = r.left;
            y = r.top;
            clicked = focus;
        }
    }
    HMENU menu = nullptr;
    if (clicked == d->window) {
        menu = d->contextMenu;
    } else {
        int i = DlgControlFromWindow(d, clicked);
        // An index of d->count or more means that the window belongs to no control. A control
        // without a popup falls back to the dialog's context menu, but only if it is a direct
        // child of the dialog.
        if (i < d->count && d->controls[i]->type != DT_MENUITEM) menu = d->controls[i]->popup;
        if (!menu && GetParent(clicked) == d->window) menu = d->contextMenu;
    }
    if (!menu) return false;
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, d->window, nullptr);
    return true;
}

int DlgFindMenuOwner(DialogDesc* d, HMENU menu) {
    for (int i = 0; i < d->count; ++i)
        if (d->controls[i]->popup && d->controls[i]->popup == menu && IsMenu(menu)) return i;
    return -1;
}

// The names are separated by TABs and follow the order of the controls, not that of the menu;
// invisible items are included because they keep their c->menu. False means that the control has
// no menu at all, while a bar or item without entries gives true and an empty text.
bool DlgMenuNames(DialogDesc* d, int index, std::string* out) {
    DialogControl* c = d->controls[index];
    HMENU menu = c->type == DT_MENUBAR ? c->menu : c->popup;
    out->clear();
    if (c->type != DT_MENUBAR && c->type != DT_MENUITEM && !menu) return false;
    if (!menu) return true;
    for (int i = 0; i < d->count; ++i) {
        DialogControl* m = d->controls[i];
        if (m->type != DT_MENUITEM || m->menu != menu) continue;
        if (!out->empty()) *out += '\t';
        *out += m->name;
    }
    return true;
}

int DlgMenuItemUpdate(DialogDesc* d, int index) {
    DialogControl* c = d->controls[index];
    if (!c->menu) return 0;
    int n = GetMenuItemCount(c->menu);
    int pos = -1;
    // GetMenuItemID returns -1 for an item that opens a submenu, so such an item is recognised by
    // its popup handle instead.
    for (int k = 0; k < n; ++k)
        if (GetMenuItemID(c->menu, k) == UINT(CommandOf(index)) ||
            (c->popup && GetSubMenu(c->menu, k) == c->popup)) {
            pos = k;
            break;
        }
    int r;
    // An item that is present is updated or removed by ItemState. One that is absent is inserted,
    // unless it is to stay invisible, which gives 0.
    if (pos >= 0) r = ItemState(c->style, c->menu, pos, c->value) ? 1 : 0;
    else if (c->style & CS_INVISIBLE) return 0;
    else r = InsertItem(c, index) ? 1 : 0;
    // Windows does not redraw a menu bar by itself after a change.
    if (r && GetMenu(d->window)) DrawMenuBar(d->window);
    return r;
}

// The system table is a copy of d->accels, so it must be made again whenever an entry changes.
// With no entries left, accelTable stays null.
void DlgBuildAcceleratorTable(DialogDesc* d) {
    if (d->accelTable) {
        DestroyAcceleratorTable(d->accelTable);
        d->accelTable = nullptr;
    }
    if (d->accels && d->accelCount > 0) d->accelTable = CreateAcceleratorTableW(d->accels, d->accelCount);
}

int DlgBuildAccelerators(DialogDesc* d, int index, const wchar_t* text) {
    DialogControl* c = d->controls[index];
    size_t n = wcslen(text) + 1;
    wchar_t* copy = new (std::nothrow) wchar_t[n];
    if (!copy) return MenuFail(d, 3096, nullptr);
    memcpy(copy, text, n * sizeof(wchar_t));
    delete[] c->text;
    c->text = copy;
    // The old entry is taken out first, which also frees its slot for the new one. If 3 entries
    // drop to 2 and parsing adds one, the count is 3 again but differs from removed, so the table
    // is rebuilt. If neither text has an accelerator, all the counts agree and the table is kept.
    int before = d->accelCount;
    for (int k = 0; k < d->accelCount; ++k)
        if (d->accels[k].cmd == WORD(CommandOf(index))) {
            memmove(d->accels + k, d->accels + k + 1, size_t(d->accelCount - k - 1) * sizeof(ACCEL));
            --d->accelCount;
            break;
        }
    int removed = d->accelCount;
    if (!ParseAccelerator(d, c, CommandOf(index))) return 0;
    if (d->accelCount != before || d->accelCount != removed) DlgBuildAcceleratorTable(d);
    MENUITEMINFOW mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING;
    mi.dwTypeData = c->text;
    // The item is looked up by its command. For an invisible item the lookup fails and the result
    // is 0, yet the new text stays in c->text for a later insertion.
    BOOL ok = c->menu && SetMenuItemInfoW(c->menu, UINT(CommandOf(index)), FALSE, &mi);
    if (GetMenu(d->window)) DrawMenuBar(d->window);
    return ok ? 1 : 0;
}
