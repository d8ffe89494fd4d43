// dlg_types.h: the records of a running template dialog (DialogDesc and
// its DialogControl records), the control types, the @cs style bits, the
// DialogEvent codes and the private messages of the dialog window.
#pragma once
#include "engine/context.h"

#include <commctrl.h>

enum DlgType : int {
    DT_NONE = 0, DT_STATICTEXT, DT_EDITBOX, DT_RADIOBUTTON, DT_CHECKBOX, DT_VARYTEXT, DT_FILELISTBOX,
    DT_PUSHBUTTON, DT_ITEMBOX, DT_PICTUREBUTTON, DT_PICTURE, DT_DROPLISTBOX, DT_MULTILINEBOX, DT_GROUPBOX,
    DT_CALENDAR, DT_SPINNER, DT_COMCONTROL, DT_MENUBAR, DT_MENUITEM, DT_REPORTVIEW, DT_COUNT
};

// Field mask bits of a control type: which template fields it takes.
enum : uint32_t {
    DF_TEXT = 1, DF_BITMAP = 2, DF_VARIABLE = 4, DF_VALUE = 8, DF_LISTTEXT = 16, DF_FONT = 32,
    DF_TEXTCOLOR = 64, DF_BACKCOLOR = 128, DF_TABORDER = 256, DF_STYLE = 512, DF_EXTRA = 1024,
    DF_PARENT = 2048, DF_POSITION = 4096, DF_SYSCODEPAGE = 8192,
};

// @cs style bits.
enum : uint32_t {
    CS_INVISIBLE = 1, CS_DISABLED = 2, CS_LISTONLY = 4, CS_READONLY = 8, CS_PASSWORD = 16, CS_DEFBUTTON = 32,
    CS_DIGITS = 64, CS_FLAT = 128, CS_NOADJUST = 256, CS_CENTER = 512, CS_RIGHT = 1024, CS_CURLEFT = 2048,
    CS_CURRIGHT = 4096, CS_SHIELD = 8192, CS_HTMLSCRIPTS = 16384, CS_MENUCHECK = 32768, CS_MENURADIO = 65536,
    CS_MENUSEP = 131072, CS_MENUBREAK = 262144, CS_NOHEADER = 524288, CS_FIRSTHEADER = 1048576,
    CS_GRID = 2097152, CS_SINGLESEL = 4194304, CS_FULLSEL = 8388608, CS_ASORT = 16777216,
    CS_DSORT = 33554432, CS_COLEDIT = 67108864, CS_COLCHECK = 134217728, CS_INCHEADER = 268435456,
};

// DialogEvent codes.
enum DlgEvent : int {
    DE_INIT = 0, DE_TIMER, DE_PBPUSH, DE_RBPUSH, DE_CBCHECK, DE_EDTEXT, DE_FLSELECT, DE_IBSELECT, DE_DLCHANGE,
    DE_CACHANGE, DE_SPCHANGE, DE_CLOSE, DE_FLDBLCLICK, DE_IBDBLCLICK, DE_COMEVENT, DE_MISELECT, DE_MIINIT,
    DE_RESIZE, DE_RVRSELECT, DE_RVRDBLCLICK, DE_RVICHECK, DE_RVITEXT, DE_RVHCLICK, DE_COUNT
};

// Private messages of the dialog window.
enum : UINT {
    DLGM_PROCOPTIONS = 7025, DLGM_CONTROLSTATE = 7026, DLGM_CONTROLSET = 7027, DLGM_CONTROLGET = 7028,
    DLGM_ISPUSHBUTTON = 7029, DLGM_DESTROY = 7030, DLGM_OBJECT = 7031, DLGM_TRANSLATE = 895,
};

#define DLG_ID_BASE  100
#define DLG_MENU_ID_BASE 300
#define DLG_MAX_CONTROLS 300
#define DLG_NO_LINK (-100)

struct ControlTypeInfo {
    int            id;
    const char*    keyword;
    uint32_t       fields;
    uint32_t       honoured;
    const wchar_t* windowClass;
};
extern const ControlTypeInfo ControlTypeTable[DT_COUNT - 1];
inline const ControlTypeInfo& TypeInfo(int type) { return ControlTypeTable[type - 1]; }

#pragma pack(push, 4)
// The request blocks that the dialog built-ins send with their messages.
struct DlgRequestBlock {
    uint32_t    size;       // 20
    uint32_t    argNumber;  // 2: the control argument's place, for conversion errors
    resultants* control;
    uint32_t    request;
    resultants* fourth;     // optional fourth argument, or null
};
struct DlgStateBlock {
    uint32_t    size;  // 12
    uint32_t    styleText;
    resultants* result;
};
struct DlgObjectBlock {
    uint32_t    size;  // 20
    uint32_t    request;
    resultants* fourth;
    resultants* fifth;
    resultants* result;
};
#pragma pack(pop)

struct DialogControl {
    int      number;         // line number in the template
    char     var[31];        // variable; MENUITEM: the parent's name
    uint32_t parentHash;
    wchar_t* text;           // own text, or null
    int      link1, link2;
    int      type;
    int32_t  value;
    int      x, y, width, height;  // pixels, client coordinates
    int32_t  tabOrder;
    uint32_t style;
    HFONT    font;
    bool     ownFont;
    COLORREF textColor, backColor;  // CLR_INVALID: none
    HBRUSH   brush;
    wchar_t* bitmapFile;
    HBITMAP  bitmap;
    HWND     hwnd;
    HWND     buddy;          // SPINNER: its edit part
    int      groupMember;
    WNDPROC  oldProc;
    int      state;
    wchar_t* extra;          // COMCONTROL extra text
    char     name[32];
    uint32_t nameHash;
    HMENU    menu;           // MENUBAR: the bar; MENUITEM: the menu it sits in
    HMENU    popup;          // submenu or context menu
    int      sortColumn;
    char*    ansiText;       // REPORTVIEW: text in the system code page
};

struct DialogDesc {
    int            wide;
    wchar_t        caption[256];
    int            x, y, width, height;
    char           procedure[32];
    HFONT          font;
    bool           ownFont;
    COLORREF       textColor;
    COLORREF       backColor;
    HBRUSH         brush;
    HBITMAP        bitmap;
    char           backSpec[260];
    ScriptContext* ctx;
    DialogControl** controls;
    int            count;
    DialogControl** groups;
    int            groupCount;
    int            datesInitialised, listViewsInitialised;
    int            okIndex, cancelIndex;
    int            defButton;  // index or -1
    int32_t        events[DE_COUNT];
    int            disableState;
    int            sysMenu;
    HWND           savedFocus;
    int            nesting;
    wchar_t        work[4100];
    wchar_t        mask[MAX_PATH];
    wchar_t        lastMask[MAX_PATH];
    int            radioGroups;
    int            endedInCreation;
    int            hasCom;
    int            running;
    int            level;
    int            menuRows;
    HMENU          contextMenu;
    ACCEL*         accels;
    int            accelCount;
    HACCEL         accelTable;
    int            minWidth, minHeight, resizable;
    int            unitWidth, unitHeight;  // client size in dialog units as last seen
    int            changeWidth, changeHeight;
    HDWP           defer;
    HWND           window;
    int            menuItems;
};

// Dialog units of the system dialog font and back.
int DlgUnitsToPixelsX(int v);
int DlgUnitsToPixelsY(int v);
int DlgPixelsToUnitsX(int v);
int DlgPixelsToUnitsY(int v);

inline int DlgIdOf(int index) { return index + DLG_ID_BASE; }
