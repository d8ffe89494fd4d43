// settings_store.cpp: the settings file and the machine-wide settings key.
#include "engine/settings_store.h"
#include "engine/numtext.h"
#include "engine/sysdll.h"

#include <shlobj.h>
#include <stdio.h>
#include <string.h>

namespace {

typedef HRESULT(WINAPI* GetFolderPathFn)(HWND, int, HANDLE, DWORD, LPSTR);

bool AppDataFolder(char* out) {
    out[0] = 0;
    const char* libs[] = {"shell32.dll", "shfolder.dll"};
    for (const char* name : libs) {
        HMODULE lib = LoadSystemLibrary(name);
        if (!lib) continue;
        auto fn = reinterpret_cast<GetFolderPathFn>(GetProcAddress(lib, "SHGetFolderPathA"));
        bool ok = fn && SUCCEEDED(fn(nullptr, CSIDL_APPDATA, nullptr, 0, out)) && out[0];
        FreeLibrary(lib);
        if (ok) return true;
        out[0] = 0;
        if (fn) break;
    }
    return false;
}

// Creates every missing level of a folder path.
void MakeFolderPath(const char* path) {
    char buf[MAX_PATH];
    lstrcpynA(buf, path, MAX_PATH);
    for (char* p = buf; *p; p = CharNextA(p)) {
        if ((*p == '\\' || *p == '/') && p > buf && p[-1] != ':' && p != buf + 1) {
            char c = *p;
            *p = 0;
            CreateDirectoryA(buf, nullptr);
            *p = c;
        }
    }
    CreateDirectoryA(buf, nullptr);
}

// The settings file's full path; false when it would not fit MAX_PATH.
bool SettingsFilePath(char* out) {
    char folder[MAX_PATH];
    SettingsFolderGet(folder, MAX_PATH, 0);
    MakeFolderPath(folder);
    return snprintf(out, MAX_PATH, "%s\\%s", folder, SETTINGS_FILE) < MAX_PATH;
}

bool KeyPath(char* out, int size, const char* section, const char* fileName) {
    char base[MAX_PATH];
    lstrcpynA(base, fileName ? fileName : SETTINGS_FILE, MAX_PATH);
    char* dot = strchr(base, '.');
    if (dot) *dot = 0;
    return snprintf(out, size, "Software\\Belvane Corvindel\\Settings\\%s\\%s", base, section) < size;
}

}  // namespace

void SettingsFolderGet(char* out, int size, int trailingSlash) {
    char path[MAX_PATH];
    if (!AppDataFolder(path)) GetWindowsDirectoryA(path, MAX_PATH);
    size_t n = strlen(path);
    const char* sep = (n && path[n - 1] == '\\') ? "" : "\\";
    // A path that would not fit is cut, never grown past the buffer.
    snprintf(out, size, "%s%sQuorlith\\Settings%s", path, sep, trailingSlash == 1 ? "\\" : "");
}

void SettingsIniRead(ScriptContext*, const char* section, const char* key, const char* def, char* out, int size) {
    char file[MAX_PATH];
    if (!SettingsFilePath(file)) {
        lstrcpynA(out, def ? def : "", size);
        return;
    }
    GetPrivateProfileStringA(section, key, def, out, DWORD(size), file);
}

int SettingsIniWrite(ScriptContext*, const char* section, const char* key, const char* value) {
    char file[MAX_PATH];
    if (!SettingsFilePath(file)) return 0;
    return WritePrivateProfileStringA(section, key, value, file) ? 1 : 0;
}

int SettingsRegRead(const char* section, const char* valueName, const char* def, char* out, int size,
                    const char* fileName, REGSAM extraAccess) {
    lstrcpynA(out, def ? def : "", size);
    char path[512];
    if (!KeyPath(path, sizeof path, section, fileName)) return 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | extraAccess, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0, cb = DWORD(size);
    LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(out), &cb);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        lstrcpynA(out, def ? def : "", size);
        return 0;
    }
    out[size - 1] = 0;
    if (cb < DWORD(size)) out[cb] = 0;
    return 1;
}

int SettingsRegReadInt(const char* section, const char* valueName, int def, const char* fileName, REGSAM extraAccess) {
    char d[16], out[257];
    wsprintfA(d, "%d", def);
    SettingsRegRead(section, valueName, d, out, sizeof out, fileName, extraAccess);
    return TextToInt(out);
}

int SettingsRegWrite(const char* section, const char* valueName, const char* text, const char* fileName,
                     REGSAM extraAccess) {
    char path[512];
    if (!KeyPath(path, sizeof path, section, fileName)) return 0;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | extraAccess, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    LONG rc = text ? RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                    DWORD(strlen(text) + 1))
                   : RegDeleteValueA(key, valueName);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 1 : 0;
}
