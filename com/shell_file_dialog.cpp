// shell_file_dialog.cpp: AskFileName's newer dialogs through the shell's
// FileOpenDialog and FileSaveDialog objects: title, default name, initial
// folder, file types and options, the modal dialog owned by the host
// window, the folder it last showed, and the chosen paths as UTF-16.
#include "com/shell_file_dialog.h"
#include "com/com_value.h"
#include "engine/errors.h"
#include "engine/values.h"
#include "files/folders.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <new>
#include <string>

namespace {

// Runs one dialog per call of AskFileNameShell, which takes a CShellDlg on its stack through a
// fixed order. Init starts COM and turns the flag into bits, SetInitialFolder and SetFileTypes
// prepare what Show hands to the dialog, and GetResults turns the shell items that Show kept into
// text. Init has to come first, because the later steps use COM and read its bits. While the
// dialog is up, a CShellDlgEvents object records the folder on view, and Show passes that path to
// DirChangeW after a choice.
constexpr HRESULT kFileNotFound = HRESULT(0x80070002);
constexpr HRESULT kPathNotFound = HRESULT(0x80070003);
// HRESULT form of the Win32 error 1223 (0x4C7), which the dialog's Show returns when the user
// cancels.
constexpr HRESULT kCancelled = HRESULT(0x800704C7);
constexpr DWORD kServers = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Signature of SHCreateItemFromIDList, which is looked up at run time and not linked.
typedef HRESULT(WINAPI* ItemFromIdListFn)(PCIDLIST_ABSOLUTE, REFIID, void**);

// Follows the folders the user visits; the last one becomes the current
// directory once the dialog is closed with a choice.
class CShellDlgEvents : public IFileDialogEvents {
public:
    // Starts at 1 for the reference that CShellDlg::Show holds and gives back with Release.
    LONG   refs = 1;
    // Owned by this object and allocated by the shell, so it goes back through CoTaskMemFree. Null
    // until a folder with a file-system path has been shown.
    LPWSTR folderPath = nullptr;

    virtual ~CShellDlgEvents() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFileDialogEvents)) {
            *out = static_cast<IFileDialogEvents*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because refs is gone once the object has deleted itself.
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) {
            CoTaskMemFree(folderPath);
            folderPath = nullptr;
            delete this;
        }
        return ULONG(n);
    }
    STDMETHODIMP OnFileOk(IFileDialog*) override { return E_NOTIMPL; }
    STDMETHODIMP OnFolderChanging(IFileDialog*, IShellItem*) override { return E_NOTIMPL; }
    STDMETHODIMP OnFolderChange(IFileDialog* dialog) override {
        IShellItem* item = nullptr;
        HRESULT hr = dialog->GetFolder(&item);
        if (FAILED(hr)) return hr;
        LPWSTR path = nullptr;
        hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
        item->Release();
        // A folder without a file-system path, such as a virtual one, ends here, so folderPath
        // keeps the last real folder.
        if (FAILED(hr)) return hr;
        CoTaskMemFree(folderPath);
        folderPath = path;
        return hr;
    }
    STDMETHODIMP OnSelectionChange(IFileDialog*) override { return E_NOTIMPL; }
    STDMETHODIMP OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP OnTypeChange(IFileDialog*) override { return E_NOTIMPL; }
    STDMETHODIMP OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return E_NOTIMPL; }
};

enum : uint8_t {
    kComStarted = 1,   // CoInitialize of this object to undo
    kOpen = 2,         // open dialog (clear: save dialog)
    kSeveral = 4,      // open several files
    kNoOverwrite = 8,  // save without the overwrite question
};

// One dialog of one AskFileName call.
class CShellDlg {
public:
    explicit CShellDlg(ScriptContext* context) : ctx(context) {
        // This library reference keeps itemFromIdList valid for the life of the object. If the
        // library or the entry is missing, the pointer stays null and only a SetInitialFolder call
        // that names a folder fails.
        shell32 = LoadLibraryW(L"SHELL32.DLL");
        if (shell32)
            itemFromIdList = reinterpret_cast<ItemFromIdListFn>(
                reinterpret_cast<void*>(GetProcAddress(shell32, "SHCreateItemFromIDList")));
    }
    virtual ~CShellDlg() {
        delete[] types;
        // The interface pointers go before CoUninitialize, since COM must still be running when
        // they are released.
        if (initialFolder) initialFolder->Release();
        if (saveResult) saveResult->Release();
        if (openResults) openResults->Release();
        if (shell32) FreeLibrary(shell32);
        if (flags & kComStarted) CoUninitialize();
    }
    virtual HRESULT Init(int flag);

    HRESULT SetInitialFolder(const wchar_t* folder);
    HRESULT SetFileTypes(wchar_t* filter, int fields);
    HRESULT Show(HWND owner, const wchar_t* defaultName, const wchar_t* title);
    HRESULT GetResults(resultants* result);

private:
    HRESULT MakeDialog(IFileDialog** dialog);

    ScriptContext*     ctx;
    // The kind of dialog is fixed by Init; MakeDialog, Show and GetResults must all see the same
    // kOpen bit.
    uint8_t            flags = 0;
    // Only the array is owned. Its strings lie in the caller's filter text or are empty literals.
    COMDLG_FILTERSPEC* types = nullptr;
    int32_t            typeCount = 0;
    IShellItem*        initialFolder = nullptr;
    ItemFromIdListFn   itemFromIdList = nullptr;
    HMODULE            shell32 = nullptr;
    // Show fills at most one of these two: saveResult for a save dialog, openResults for an open
    // dialog, neither after Cancel.
    IShellItem*        saveResult = nullptr;
    IShellItemArray*   openResults = nullptr;
};

HRESULT CShellDlg::Init(int flag) {
    if (!(flags & kComStarted)) {
        HRESULT hr = CoInitialize(nullptr);
        // S_FALSE says that COM was already started on this thread, but it still counts as a start
        // and needs its own CoUninitialize, so both codes lead to kComStarted. Any other code,
        // such as RPC_E_CHANGED_MODE, must not be undone.
        if (hr != S_OK && hr != S_FALSE) {
            SetError(ctx, MSG_SHORTCUT_FUNCTIONS_COINITIALIZE_FAILED);
            return hr;
        }
        flags |= kComStarted;
    }
    switch (flag) {
    // No bit to set: a clear kOpen already means a save dialog, and a clear kNoOverwrite keeps the
    // question.
    case 100: break;
    case 101: flags |= kOpen; break;
    case 102: flags |= kOpen | kSeveral; break;
    case 103: flags |= kNoOverwrite; break;
    default: SetError(ctx, MSG_ASKFILENAME_INVALID_FLAG); return E_FAIL;
    }
    return S_OK;
}

HRESULT CShellDlg::SetInitialFolder(const wchar_t* folder) {
    // No folder is no error: initialFolder stays null and Show leaves the starting folder to the
    // dialog.
    if (!folder || !*folder) return S_OK;
    if (!itemFromIdList) {
        SetError(ctx, MSG_ASKDIRECTORY_ERROR_GETTING_FUNCTION_ENTRY);
        return E_FAIL;
    }
    IShellFolder* desktop = nullptr;
    HRESULT hr = SHGetDesktopFolder(&desktop);
    PIDLIST_RELATIVE list = nullptr;
    if (SUCCEEDED(hr)) {
        // ParseDisplayName takes a writable string, hence the copy.
        std::wstring text = folder;
        hr = desktop->ParseDisplayName(nullptr, nullptr, &text[0], nullptr, &list, nullptr);
        if (hr == kFileNotFound || hr == kPathNotFound) {
            // A folder that is not there: the dialog opens where we are.
            list = nullptr;
            wchar_t here[520] = {0};
            GetCurrentDirectoryW(520, here);
            hr = desktop->ParseDisplayName(nullptr, nullptr, here, nullptr, &list, nullptr);
        }
        desktop->Release();
    }
    IShellItem* item = nullptr;
    // The list is relative to the desktop, the root of the shell's namespace, so it can serve as
    // an absolute one.
    if (SUCCEEDED(hr)) hr = itemFromIdList(reinterpret_cast<PCIDLIST_ABSOLUTE>(list), IID_IShellItem,
                                           reinterpret_cast<void**>(&item));
    // The list comes from the task allocator and is freed on success and failure alike; a null
    // list is accepted.
    CoTaskMemFree(list);
    if (FAILED(hr)) {
        SetError(ctx, HResultToMessageId(ctx, hr, "CShellDlg::SetInitialFolder"));
        return hr;
    }
    // Replaced only after success. item already carries the one reference that the destructor
    // gives back.
    if (initialFolder) initialFolder->Release();
    initialFolder = item;
    return hr;
}

// Cuts filter in place and stores pointers into it, so the caller must keep the buffer alive and
// unchanged until Show is done. For example, "Text|*.txt|All|*.*" with fields 4 gives two entries:
// Text with *.txt, and All with *.*.
HRESULT CShellDlg::SetFileTypes(wchar_t* filter, int fields) {
    // An odd last field is dropped: 5 fields give 2 pairs, and a single field gives none, which
    // leaves the dialog without file types.
    int pairs = fields / 2;
    if (pairs < 1) return S_OK;
    auto* spec = new (std::nothrow) COMDLG_FILTERSPEC[pairs];
    if (!spec) {
        SetError(ctx, MSG_FILEVERINFO_UNABLE_TO_ALLOCATE_OR_LOCK);
        return E_FAIL;
    }
    // The fields alternate name, patterns; each bar ends one.
    int field = 0;
    wchar_t* start = filter;
    for (wchar_t* p = filter; field < 2 * pairs; ++p) {
        if (*p != L'|' && *p != L'\0') continue;
        // Noted before the separator is overwritten; afterwards a bar and the real end look alike,
        // and the scan would run past the text.
        bool end = *p == L'\0';
        *p = L'\0';
        if (field % 2 == 0) spec[field / 2].pszName = start;
        else spec[field / 2].pszSpec = start;
        ++field;
        start = p + 1;
        if (end) break;
    }
    // A text shorter than its count leaves the rest empty.
    for (; field < 2 * pairs; ++field) {
        if (field % 2 == 0) spec[field / 2].pszName = L"";
        else spec[field / 2].pszSpec = L"";
    }
    // The old array goes only now, so a failed allocation leaves the earlier types in place.
    delete[] types;
    types = spec;
    typeCount = pairs;
    return S_OK;
}

// The pointer stored in dialog is really an IFileOpenDialog or an IFileSaveDialog, as kOpen says;
// Show relies on that when it casts back.
HRESULT CShellDlg::MakeDialog(IFileDialog** dialog) {
    const CLSID& clsid = (flags & kOpen) ? CLSID_FileOpenDialog : CLSID_FileSaveDialog;
    const IID& iid = (flags & kOpen) ? IID_IFileOpenDialog : IID_IFileSaveDialog;
    HRESULT hr = CoCreateInstance(clsid, nullptr, kServers, iid, reinterpret_cast<void**>(dialog));
    // Only a refused interface gets this second try, through IUnknown and QueryInterface; other
    // failures go straight to the caller.
    if (hr == E_NOINTERFACE) {
        IUnknown* unknown = nullptr;
        hr = CoCreateInstance(clsid, nullptr, kServers, IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (SUCCEEDED(hr)) {
            hr = unknown->QueryInterface(iid, reinterpret_cast<void**>(dialog));
            unknown->Release();
        }
    }
    return hr;
}

HRESULT CShellDlg::Show(HWND owner, const wchar_t* defaultName, const wchar_t* title) {
    IFileDialog* dialog = nullptr;
    HRESULT hr = MakeDialog(&dialog);
    FILEOPENDIALOGOPTIONS add = (flags & kOpen) ? FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST
                                                : FOS_NOREADONLYRETURN | FOS_OVERWRITEPROMPT;
    if (flags & kSeveral) add |= FOS_ALLOWMULTISELECT;
    // Each step runs only while hr is good, so the first failure skips the rest and ends in the
    // one cleanup block below.
    if (SUCCEEDED(hr)) hr = dialog->SetTitle(title ? title : L"");
    if (SUCCEEDED(hr)) hr = dialog->SetFileName(defaultName ? defaultName : L"");
    if (SUCCEEDED(hr) && initialFolder) hr = dialog->SetFolder(initialFolder);
    if (SUCCEEDED(hr) && typeCount > 0) hr = dialog->SetFileTypes(UINT(typeCount), types);
    FILEOPENDIALOGOPTIONS options = 0;
    // SetOptions replaces the whole set, so the dialog's own options are read first and kept.
    if (SUCCEEDED(hr)) hr = dialog->GetOptions(&options);
    if (SUCCEEDED(hr)) {
        options |= add;
        // Cleared after the merge, so the bit goes whether it came from add or from the dialog's
        // defaults. Flag 103 thus loses the question but keeps FOS_NOREADONLYRETURN.
        if (flags & kNoOverwrite) options &= ~FILEOPENDIALOGOPTIONS(FOS_OVERWRITEPROMPT);
        hr = dialog->SetOptions(options);
    }
    CShellDlgEvents* events = nullptr;
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) {
        events = new (std::nothrow) CShellDlgEvents;
        hr = events ? dialog->Advise(events, &cookie) : E_OUTOFMEMORY;
    }
    // Either pointer may be null here, depending on the step that failed. Whatever the HRESULT
    // was, the error word ends as the creation error.
    if (FAILED(hr)) {
        HResultToMessageId(ctx, hr, "CShellDlg::Show");
        SetError(ctx, MSG_ASKFILENAME_DIALOG_BOX_CREATION_ERROR);
        if (events) events->Release();
        if (dialog) dialog->Release();
        return hr;
    }
    // Blocks until the user closes the dialog; OnFolderChange is called in the meantime.
    HRESULT shown = dialog->Show(owner);
    // The dialog lets go of events here, but the reference from its creation keeps folderPath
    // readable until the Release at the end.
    dialog->Unadvise(cookie);
    // Cancel is no failure for the caller: hr becomes S_OK and no result object is set.
    if (shown == kCancelled) {
        SetError(ctx, CTRL_CANCEL);
        hr = S_OK;
    } else if (FAILED(shown)) {
        SetError(ctx, HResultToMessageId(ctx, shown, "CShellDlg::Show"));
        hr = shown;
    } else {
        if (flags & kOpen) {
            IFileOpenDialog* open = static_cast<IFileOpenDialog*>(dialog);
            hr = open->GetResults(&openResults);
        } else {
            IFileSaveDialog* save = static_cast<IFileSaveDialog*>(dialog);
            hr = save->GetResult(&saveResult);
        }
        if (FAILED(hr)) SetError(ctx, HResultToMessageId(ctx, hr, "CShellDlg::Show"));
        else if (events->folderPath) DirChangeW(ctx, events->folderPath);
    }
    events->Release();
    dialog->Release();
    return hr;
}

HRESULT CShellDlg::GetResults(resultants* result) {
    std::wstring text;
    if ((flags & kOpen) && openResults) {
        DWORD count = 0;
        HRESULT hr = openResults->GetCount(&count);
        if (FAILED(hr)) {
            SetError(ctx, HResultToMessageId(ctx, hr, "CShellDlg::GetResults"));
            return hr;
        }
        try {
            // Room for 260 characters and a delimiter per path, so 3 files reserve 783. It saves
            // regrowth and puts no limit on the length of a path.
            text.reserve(size_t(count) * 261);
        } catch (const std::bad_alloc&) {
            SetError(ctx, MSG_FILEVERINFO_UNABLE_TO_ALLOCATE_OR_LOCK);
            return E_OUTOFMEMORY;
        }
        // A zero delimiter falls back to a tab, so two files come back as C:\a.txt, a tab, and
        // C:\b.txt.
        wchar_t delimiter = ctx->settings.itemDelimiterW ? ctx->settings.itemDelimiterW : L'\t';
        for (DWORD i = 0; i < count; ++i) {
            IShellItem* item = nullptr;
            if (FAILED(openResults->GetItemAt(i, &item))) continue;
            LPWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                if (i > 0) text += delimiter;
                text += path;
                CoTaskMemFree(path);
            }
            item->Release();
        }
    } else if (saveResult) {
        LPWSTR path = nullptr;
        if (SUCCEEDED(saveResult->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            text = path;
            CoTaskMemFree(path);
        }
    }
    // After Cancel the error word keeps its 9999 and the value is empty.
    return SetResultWide(ctx, result, text.c_str(), int(text.size())) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

int AskFileNameShell(ScriptContext* ctx, const wchar_t* title, const wchar_t* folder, wchar_t* filter, int fields,
                     const wchar_t* defaultName, int flag, resultants* result) {
    CShellDlg dialog(ctx);
    HRESULT hr = dialog.Init(flag);
    if (SUCCEEDED(hr)) hr = dialog.SetInitialFolder(folder);
    if (SUCCEEDED(hr) && fields > 0) hr = dialog.SetFileTypes(filter, fields);
    // A failure up to here answers 0 before a dialog appears, with the reason in the error word
    // and nothing stored in result.
    if (FAILED(hr)) return 0;
    // GetResults goes by the result objects that Show left, not by its HRESULT. After Cancel there
    // are none, so an empty string is stored and the answer is 1.
    dialog.Show(ctx->host.hostWindow, defaultName, title);
    return SUCCEEDED(dialog.GetResults(result)) ? 1 : 0;
}
