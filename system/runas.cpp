// runas.cpp: starting a program as another user. Process creation with a
// password goes through CreateProcessWithLogonW, retried with the computer
// name for the local domain "." and without a password for an empty one;
// where the system refuses it with access denied, the user is logged on
// explicitly (UserLogonW), the logon session is given the interactive
// window station and desktop, and the process is made with the user's token.
// The grants are recorded once per logon SID and taken back at shut-down.
#include "system/runas.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "system/privileges.h"

#include <wchar.h>

#include <string>
#include <vector>

namespace {

// Records the token of a logon (as DLLServices service 32 does for a
// host), or, without one, restores the window station and closes it.
void RunAsTokenSet(ScriptContext* ctx, intptr_t token, int32_t flags) {
    if (token) {
        // The context takes over the handle here; the call without a token closes it. The process
        // window station is remembered at the same moment, so that the later call can switch the
        // process back to it.
        ctx->extend.runAsToken = reinterpret_cast<HANDLE>(token);
        ctx->extend.runAsFlags = uint32_t(flags);
        ctx->extend.savedWindowStation = GetProcessWindowStation();
        return;
    }
    // The window station is put back before the token is closed. Both fields are then cleared, so
    // a second logoff finds nothing to restore or close.
    if (ctx->extend.savedWindowStation) SetProcessWindowStation(ctx->extend.savedWindowStation);
    ctx->extend.savedWindowStation = nullptr;
    if (ctx->extend.runAsToken) CloseHandle(ctx->extend.runAsToken);
    ctx->extend.runAsToken = nullptr;
    ctx->extend.runAsFlags = 0;
}

// Subkey of HKEY_USERS, a SID in text form, whose hive was loaded by UserHiveLoadW; empty when
// there is none. UserLogonW compares it before and after a load and uses it to unload at logoff.
wchar_t g_loadedHiveW[256];

// Access granted to a logon SID, remembered so that it is not added twice
// and can be removed again at shut-down.
struct Grant {
    // A private copy of the SID bytes, because the block from ObtainLoginSid is freed as soon as
    // WinStationDesktopOpen is done.
    std::vector<BYTE> sid;
};
// Shared by the whole process: WinStationDesktopOpen adds to it, and RunAsGrantsRemove walks and
// empties it.
std::vector<Grant> g_grants;

// A request for zero bytes still gets a block of one, so a null result means failure. Blocks from
// here go back through HeapRelease, which accepts null.
void* HeapZero(size_t n) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n ? n : 1); }
void HeapRelease(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

// The default code is read at the moment of the call, so Note has to come before any other system
// call that could change it. The registry functions return their error instead of setting it,
// which is why their callers pass the code.
void Note(ScriptContext* ctx, const char* what, DWORD code = GetLastError()) { RecordApiError(ctx, code, what, 1); }

// Clears a copy of a secret before its memory goes back.
void Wipe(std::wstring& s) {
    // SecureZeroMemory is used because the compiler may not drop it, as it could a plain fill of
    // memory that is not read again. It must run before clear, which sets the size to 0 and leaves
    // the characters in place.
    if (!s.empty()) SecureZeroMemory(&s[0], s.size() * sizeof(wchar_t));
    s.clear();
}

// Answers an empty string on failure, so callers can test for that before using the name as a
// domain.
std::wstring ComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &n)) return L"";
    return name;
}

// ---- SIDs of a token.

int ObtainUserSid(ScriptContext* ctx, HANDLE token, PSID* sid) {
    *sid = nullptr;
    // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER while
    // filling in the size; any other error is a real failure.
    DWORD need = 0;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &need) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        Note(ctx, "ObtainUserSid: GetTokenInformation (2)");
        return 0;
    }
    auto* info = static_cast<TOKEN_USER*>(HeapZero(need));
    if (!info) {
        Note(ctx, "ObtainUserSid: HeapAlloc (1)");
        return 0;
    }
    int ok = 0;
    if (!GetTokenInformation(token, TokenUser, info, need, &need)) {
        Note(ctx, "ObtainUserSid: GetTokenInformation (1)");
    } else {
        // The SID inside info points into the same block, which is released below, so the caller
        // gets a copy of its own and must free it with HeapRelease.
        DWORD len = GetLengthSid(info->User.Sid);
        *sid = HeapZero(len);
        if (!*sid) Note(ctx, "ObtainUserSid: HeapAlloc (2)");
        else if (!CopySid(len, *sid, info->User.Sid)) {
            Note(ctx, "ObtainUserSid: CopySid");
            HeapRelease(*sid);
            *sid = nullptr;
        } else {
            ok = 1;
        }
    }
    HeapRelease(info);
    return ok;
}

// Success does not promise a SID: a token without a logon group answers 1 with *sid null, and the
// caller has to test for that. A SID that is returned belongs to the caller.
int ObtainLoginSid(ScriptContext* ctx, HANDLE token, PSID* sid) {
    *sid = nullptr;
    DWORD need = 0;
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &need) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        Note(ctx, "ObtainLoginSid: GetTokenInformation (1)");
        return 0;
    }
    auto* groups = static_cast<TOKEN_GROUPS*>(HeapZero(need));
    if (!groups) {
        Note(ctx, "ObtainLoginSid: HeapAlloc (1)");
        return 0;
    }
    int ok = 0;
    if (!GetTokenInformation(token, TokenGroups, groups, need, &need)) {
        Note(ctx, "ObtainLoginSid: GetTokenInformation (2)");
    } else {
        ok = 1;
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            // SE_GROUP_LOGON_ID consists of more than one bit, so the masked value is compared
            // with the whole constant; a test for nonzero would accept a group with just one of
            // the bits.
            if ((groups->Groups[i].Attributes & SE_GROUP_LOGON_ID) != SE_GROUP_LOGON_ID) continue;
            DWORD len = GetLengthSid(groups->Groups[i].Sid);
            *sid = HeapZero(len);
            if (!*sid) {
                Note(ctx, "ObtainLoginSid: HeapAlloc (2)");
                ok = 0;
            } else if (!CopySid(len, *sid, groups->Groups[i].Sid)) {
                Note(ctx, "ObtainLoginSid: CopySid");
                HeapRelease(*sid);
                *sid = nullptr;
                ok = 0;
            }
            // The first logon SID found settles the result, whether its copy succeeded or not.
            break;
        }
    }
    HeapRelease(groups);
    return ok;
}

}  // namespace

// Writes the usual "S-1-..." text, which serves both as the ProfileList key name and as the hive's
// name under HKEY_USERS. On failure a buffer of nonzero size holds an empty string.
int ConvertMySidToTextW(ScriptContext* ctx, PSID sid, wchar_t* out, DWORD size) {
    if (!size) return 0;
    out[0] = 0;
    if (!IsValidSid(sid)) {
        Note(ctx, "IsValidSid() : ConvertMySidToText()");
        return 0;
    }
    DWORD n = *GetSidSubAuthorityCount(sid);
    // The bound is generous: 4 characters for "S-1-", at most 14 for the authority, 11 for each
    // sub-authority and the terminator. With 5 sub-authorities size must be at least 89; with 15,
    // the most a SID can have, 209, so the 256 used here is enough.
    if (size <= 28 + 12 * n) return 0;
    PSID_IDENTIFIER_AUTHORITY a = GetSidIdentifierAuthority(sid);
    int pos = swprintf(out, size, L"S-%lu-", 1ul);
    // The authority is six bytes, highest first. With the top two zero the rest fits 32 bits and
    // is printed in decimal: 0,0,0,0,0,5 gives "5", and 0,0,0,0,1,2 gives 2 + 256 = "258".
    // Otherwise all six are printed as hexadecimal.
    if (a->Value[0] || a->Value[1])
        pos += swprintf(out + pos, size - pos, L"0x%02hx%02hx%02hx%02hx%02hx%02hx", (unsigned short)a->Value[0],
                        (unsigned short)a->Value[1], (unsigned short)a->Value[2], (unsigned short)a->Value[3],
                        (unsigned short)a->Value[4], (unsigned short)a->Value[5]);
    else
        pos += swprintf(out + pos, size - pos, L"%lu",
                        (unsigned long)a->Value[5] + ((unsigned long)a->Value[4] << 8) +
                            ((unsigned long)a->Value[3] << 16) + ((unsigned long)a->Value[2] << 24));
    for (DWORD i = 0; i < n; ++i) pos += swprintf(out + pos, size - pos, L"-%lu", *GetSidSubAuthority(sid, i));
    return 1;
}

namespace {

// ---- Profile hive.

int UserHiveLoadW(ScriptContext* ctx, const wchar_t* subKey, const wchar_t* file, int load) {
    if (load) {
        LONG e = RegLoadKeyW(HKEY_USERS, subKey, file);
        if (e == ERROR_SUCCESS) {
            // Remembered only after a real load. In the sharing violation case below the name
            // stays as it was, which tells UserLogonW that the hive is not its own to unload.
            lstrcpynW(g_loadedHiveW, subKey, 256);
            return 1;
        }
        if (e == ERROR_SHARING_VIOLATION) return 1;  // already loaded (the user is logged on)
        Note(ctx, "RegLoadKeyW", DWORD(e));
        return 0;
    }
    LONG e = RegUnLoadKeyW(HKEY_USERS, subKey);
    if (e != ERROR_SUCCESS) {
        Note(ctx, "RegUnLoadKeyW", DWORD(e));
        return 0;
    }
    g_loadedHiveW[0] = 0;
    return 1;
}

// Looks up the profile folder of the SID in the registry and turns it into the path of the hive
// file. The out buffer must hold size characters.
int UserProfileHivePathW(ScriptContext* ctx, const wchar_t* sidText, wchar_t* out, DWORD size) {
    std::wstring key = L"SOFTWARE\\Microsoft\\";
    key += L"Windows NT\\CurrentVersion\\ProfileList\\";
    key += sidText;
    HKEY k;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k);
    if (e != ERROR_SUCCESS) {
        Note(ctx, "RegOpenKeyEx", DWORD(e));
        return 0;
    }
    // The registry does not promise a terminated string. The buffer has one character more than
    // the size told to the query, so even a value that fills it completely ends in a zero.
    std::vector<wchar_t> raw(size + 1, 0);
    DWORD bytes = size * sizeof(wchar_t), type = 0;
    e = RegQueryValueExW(k, L"ProfileImagePath", nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &bytes);
    if (e != ERROR_SUCCESS) {
        Note(ctx, "RegQueryValueEx", DWORD(e));
        RegCloseKey(k);
        return 0;
    }
    raw[size] = 0;
    // The result counts the terminator, and a value above size means that the expanded text did
    // not fit.
    DWORD n = ExpandEnvironmentStringsW(raw.data(), out, size);
    if (!n || n > size) {
        Note(ctx, "ExpandEnvironmentStrings");
        RegCloseKey(k);
        return 0;
    }
    e = RegCloseKey(k);
    if (e != ERROR_SUCCESS) {
        Note(ctx, "RegCloseKey", DWORD(e));
        return 0;
    }
    // A path that names an existing file is taken as the hive itself; a folder, or a path that
    // cannot be found, gets the file name appended.
    DWORD attr = GetFileAttributesW(out);
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) {
        // The appended text is 11 characters, and the strict comparison leaves room for the
        // terminator: with size 256 a path of up to 244 characters is extended. A longer one is
        // left unchanged, and the answer is still 1.
        if (wcslen(out) + 11 < size) wcscat(out, L"\\ntuser.dat");
    }
    return 1;
}

int UserProfileHiveLoadW(ScriptContext* ctx, HANDLE token) {
    PSID sid = nullptr;
    if (!ObtainUserSid(ctx, token, &sid)) return 0;
    wchar_t text[256], path[256];
    int ok = ConvertMySidToTextW(ctx, sid, text, 256) && UserProfileHivePathW(ctx, text, path, 256);
    if (ok) {
        PrivilegeSaved saved;
        // RegLoadKeyW needs this privilege, so it is enabled just around the load.
        // PrivilegeRestore also runs when enabling failed.
        ok = PrivilegeEnable(ctx, "SeRestorePrivilege", &saved);
        if (ok) ok = UserHiveLoadW(ctx, text, path, 1);
        PrivilegeRestore(&saved);
    }
    HeapRelease(sid);
    return ok;
}

// ---- Window station and desktop.

bool GrantRecorded(PSID sid) {
    for (const Grant& g : g_grants)
        if (g.sid.size() == GetLengthSid(sid) && EqualSid(const_cast<BYTE*>(g.sid.data()), sid)) return true;
    return false;
}

// Whether the access list already holds an allowed entry for the SID.
bool AclHasSid(PACL acl, PSID sid) {
    if (!acl) return false;
    ACL_SIZE_INFORMATION info;
    if (!GetAclInformation(acl, &info, sizeof info, AclSizeInformation)) return false;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace;
        if (!GetAce(acl, i, reinterpret_cast<void**>(&ace))) continue;
        // The type is tested first because the entry is viewed as ACCESS_ALLOWED_ACE, and SidStart
        // has that meaning only for entries laid out that way.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&ace->SidStart, sid)) return true;
    }
    return false;
}

// Adds the entries of the SID (desktop: one; window station: two) to an
// object's access list, or removes every allowed entry of the SID.
int ObjectAclChange(ScriptContext* ctx, HANDLE object, PSID sid, bool station, bool add) {
    // An access list has a fixed size, so the change is made by building a second list: the old
    // entries are copied in order, the new ones appended, and the result is set on the object.
    // When removing, the SID's allowed entries are left out of the copy.
    const char* who = station ? "AddTheAceWindowStation: " : "AddTheAceDesktop: ";
    auto note = [&](const char* what) { Note(ctx, (std::string(who) + what).c_str()); };
    SECURITY_INFORMATION si = DACL_SECURITY_INFORMATION;
    DWORD need = 0;
    if (!GetUserObjectSecurity(object, &si, nullptr, 0, &need) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        note("GetUserObjectSecurity (2)");
        return 0;
    }
    void* present = HeapZero(need);
    void* fresh = present ? HeapZero(need) : nullptr;
    PACL acl = nullptr;
    void* ace = nullptr;
    int ok = 0;
    // The loop runs once; a break from any step leads to the common release below. That is why the
    // pointers are declared before it and start as null.
    do {
        if (!present) { note("HeapAlloc (1)"); break; }
        if (!fresh) { note("HeapAlloc (2)"); break; }
        if (!GetUserObjectSecurity(object, &si, present, need, &need)) { note("GetUserObjectSecurity (1)"); break; }
        if (!InitializeSecurityDescriptor(fresh, SECURITY_DESCRIPTOR_REVISION)) {
            note("InitializeSecurityDescriptor");
            break;
        }
        BOOL hasDacl = FALSE, defaulted = FALSE;
        PACL old = nullptr;
        if (!GetSecurityDescriptorDacl(present, &hasDacl, &old, &defaulted)) { note("GetSecurityDescriptorDacl"); break; }
        ACL_SIZE_INFORMATION info = {0, sizeof(ACL), 0};
        if (hasDacl && old && !GetAclInformation(old, &info, sizeof info, AclSizeInformation)) {
            note("GetAclInformation");
            break;
        }
        if (!hasDacl || !old) info.AclBytesInUse = 8;
        if (add && AclHasSid(hasDacl ? old : nullptr, sid)) {
            ok = 1;  // granted before: nothing is added twice
            break;
        }
        DWORD sidLen = GetLengthSid(sid);
        // An allowed entry takes 8 bytes for header and mask plus the SID. For a SID of 20 bytes
        // that is 28 for the desktop and 2 * 20 + 16 = 56 for the two station entries. A removal
        // gets the same size and leaves some of it unused.
        DWORD aclSize = info.AclBytesInUse + (station ? 2 * sidLen + 16 : sidLen + 8);
        acl = static_cast<PACL>(HeapZero(aclSize));
        if (!acl) { note("HeapAlloc (3)"); break; }
        if (!InitializeAcl(acl, aclSize, ACL_REVISION)) { note("InitializeAcl"); break; }
        bool failed = false;
        if (hasDacl && old) {
            for (DWORD i = 0; i < info.AceCount; ++i) {
                ACCESS_ALLOWED_ACE* entry;
                if (!GetAce(old, i, reinterpret_cast<void**>(&entry))) { note("GetAce"); failed = true; break; }
                if (!add && entry->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(&entry->SidStart, sid))
                    continue;
                // MAXDWORD appends at the end, which keeps the old entries in their order; the
                // order matters because access checks read the list from the top.
                if (!AddAce(acl, ACL_REVISION, MAXDWORD, entry, entry->Header.AceSize)) {
                    note(station ? "AddAce (1)" : "AddAce");
                    failed = true;
                    break;
                }
            }
        }
        if (failed) break;
        if (add && station) {
            // SidStart is the first DWORD of the SID itself, so it is taken off the structure size
            // before the full SID length is added: 12 - 4 + 20 = 28.
            DWORD aceSize = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sidLen;
            ace = HeapZero(aceSize);
            if (!ace) { note("HeapAlloc (4)"); break; }
            auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            a->Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
            a->Header.AceSize = WORD(aceSize);
            if (!CopySid(sidLen, &a->SidStart, sid)) { note("CopySid"); break; }
            // This first entry is inherit-only: it passes to objects created in the station and
            // plays no part in access checks on the station itself. The second entry covers the
            // station.
            a->Header.AceFlags = CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE;
            a->Mask = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
            if (!AddAce(acl, ACL_REVISION, MAXDWORD, ace, aceSize)) { note("AddAce (2)"); break; }
            // AddAce has copied the entry into the list, so the same block can be altered and
            // added again.
            a->Header.AceFlags = NO_PROPAGATE_INHERIT_ACE;
            a->Mask = 0x000F037F;
            if (!AddAce(acl, ACL_REVISION, MAXDWORD, ace, aceSize)) { note("AddAce (3)"); break; }
        } else if (add) {
            if (!AddAccessAllowedAce(acl, ACL_REVISION, 0x000F01FF, sid)) { note("AddAccessAllowedAce"); break; }
        }
        // The descriptor keeps a pointer to acl and no copy, so acl must stay allocated until
        // SetUserObjectSecurity has returned. Since si names only the DACL, owner and group are
        // untouched.
        if (!SetSecurityDescriptorDacl(fresh, TRUE, acl, FALSE)) { note("SetSecurityDescriptorDacl"); break; }
        if (!SetUserObjectSecurity(object, &si, fresh)) { note("SetUserObjectSecurity"); break; }
        ok = 1;
    } while (false);
    HeapRelease(ace);
    HeapRelease(acl);
    HeapRelease(fresh);
    HeapRelease(present);
    return ok;
}

// Opens "winsta0" and its "default" desktop for changing their access lists
// (the process window station is switched for the time of it).
struct InteractiveObjects {
    // The destructor works from these members, so after a failed Open they must show exactly what
    // still has to be undone.
    HWINSTA saved = nullptr, station = nullptr;
    HDESK desktop = nullptr;
    bool Open(ScriptContext* ctx) {
        saved = GetProcessWindowStation();
        if (!saved) Note(ctx, "GetProcessWindowStation");
        station = OpenWindowStationW(L"winsta0", FALSE, READ_CONTROL | WRITE_DAC);
        if (!station) {
            Note(ctx, "OpenWindowStation");
            return false;
        }
        // OpenDesktopW looks for the desktop in the window station of the process, so the switch
        // has to come before it.
        if (!SetProcessWindowStation(station)) {
            Note(ctx, "SetProcessWindowStation");
            CloseWindowStation(station);
            // Set to null so that the destructor neither switches back nor closes the handle a
            // second time.
            station = nullptr;
            return false;
        }
        desktop = OpenDesktopW(L"default", 0, FALSE, READ_CONTROL | WRITE_DAC | DESKTOP_WRITEOBJECTS |
                                                        DESKTOP_READOBJECTS);
        if (!desktop) {
            Note(ctx, "OpenDesktop");
            return false;
        }
        return true;
    }
    ~InteractiveObjects() {
        if (desktop) CloseDesktop(desktop);
        // The process must leave the station before its handle is closed, because
        // CloseWindowStation fails for the station the process is using.
        if (saved && station) SetProcessWindowStation(saved);
        if (station) CloseWindowStation(station);
    }
};

int WinStationDesktopOpen(ScriptContext* ctx, HANDLE token) {
    InteractiveObjects o;
    if (!o.Open(ctx)) return 0;
    PSID sid = nullptr;
    if (!ObtainLoginSid(ctx, token, &sid)) return 0;
    int ok = 1;
    // Without a logon SID there is nothing to grant, and that counts as success. A SID already
    // recorded skips the work on both objects.
    if (sid && !GrantRecorded(sid)) {
        ok = ObjectAclChange(ctx, o.station, sid, true, true) && ObjectAclChange(ctx, o.desktop, sid, false, true);
        if (ok) {
            Grant g;
            g.sid.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
            g_grants.push_back(g);
        }
    }
    HeapRelease(sid);
    return ok;
}

// The data fetched is released unread. Both functions are looked up before the call, so that no
// buffer is obtained without a way to free it.
void NetLogoffRefresh() {
    HMODULE net = LoadLibraryA("NETAPI32.DLL");
    if (!net) return;
    typedef DWORD(WINAPI * GetFn)(LPCWSTR, DWORD, BYTE**);
    typedef DWORD(WINAPI * FreeFn)(void*);
    auto get = reinterpret_cast<GetFn>(GetProcAddress(net, "NetUserModalsGet"));
    auto release = reinterpret_cast<FreeFn>(GetProcAddress(net, "NetApiBufferFree"));
    if (get && release) {
        BYTE* buffer = nullptr;
        if (get(nullptr, 0, &buffer) == 0 && buffer) release(buffer);
    }
    FreeLibrary(net);
}

}  // namespace

// Logs the user on (non-empty user) and records the token, or logs off.
int UserLogonW(ScriptContext* ctx, const wchar_t* domain, const wchar_t* user, const wchar_t* password, int type,
               int flags) {
    // Logging off starts with RevertToSelf, so that the steps after it run under the process's own
    // identity again.
    if (!user || !*user) {
        RevertToSelf();
        if (g_loadedHiveW[0]) {
            LONG e = RegUnLoadKeyW(HKEY_USERS, g_loadedHiveW);
            // The name is cleared only on success; after a failure it stays, and the next logoff
            // tries again.
            if (e == ERROR_SUCCESS) g_loadedHiveW[0] = 0;
            else Note(ctx, "RegUnLoadKeyW", DWORD(e));
        }
        RunAsTokenSet(ctx, 0, 0);
        NetLogoffRefresh();
        return 1;
    }
    // The type goes straight to LogonUserW, where 2 is interactive, 3 network, 4 batch and 5
    // service. Other values answer 0 without recording an error.
    if (type < 2 || type > 5) return 0;
    HANDLE token = nullptr;
    if (!LogonUserW(user, domain, password, DWORD(type), LOGON32_PROVIDER_DEFAULT, &token)) {
        Note(ctx, "LogonUserW");
        return 0;
    }
    bool hiveLoaded = false;
    // Bit 2 of flags asks for the profile hive, bit 1 for access to the window station and
    // desktop. The hive is loaded before impersonation starts, so the load runs with the rights of
    // the original account.
    if (flags & 2) {
        wchar_t before[256];
        lstrcpynW(before, g_loadedHiveW, 256);
        if (!UserProfileHiveLoadW(ctx, token)) {
            CloseHandle(token);
            return 0;
        }
        // True only when this call loaded a hive: the name must be set and differ from the one
        // before. A hive that was already in use leaves the name alone, and the failure path below
        // does not unload it.
        hiveLoaded = g_loadedHiveW[0] && lstrcmpW(before, g_loadedHiveW) != 0;
    }
    if (!ImpersonateLoggedOnUser(token)) {
        Note(ctx, "ImpersonateLoggedOnUser");
        CloseHandle(token);
        if (hiveLoaded) UserHiveLoadW(ctx, g_loadedHiveW, nullptr, 0);
        return 0;
    }
    // From here the context owns the token, so a later failure is undone by the logoff call and
    // not by CloseHandle. After success the thread goes on impersonating the user until that
    // logoff.
    RunAsTokenSet(ctx, intptr_t(token), flags);
    if ((flags & 1) && !WinStationDesktopOpen(ctx, token)) {
        UserLogonW(ctx, L"", L"", L"", 0, 0);
        return 0;
    }
    return 1;
}

// Takes back every window-station and desktop grant made for a logon SID
// (at shut-down).
void RunAsGrantsRemove(ScriptContext* ctx) {
    if (g_grants.empty()) return;
    InteractiveObjects o;
    if (o.Open(ctx)) {
        for (Grant& g : g_grants) {
            ObjectAclChange(ctx, o.station, g.sid.data(), true, false);
            ObjectAclChange(ctx, o.desktop, g.sid.data(), false, false);
        }
    }
    // The records are dropped even when the station or desktop could not be opened, so a second
    // call does nothing.
    g_grants.clear();
}

BOOL ProcessCreateLogonW(ScriptContext* ctx, wchar_t* commandLine, DWORD flags, const wchar_t* directory,
                         STARTUPINFOW* si, PROCESS_INFORMATION* pi, const wchar_t* user, const wchar_t* domain,
                         const wchar_t* password, int logonFlags) {
    if (!g_win.isNt5) return FALSE;
    typedef BOOL(WINAPI * LogonFn)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                   LPSTARTUPINFOW, LPPROCESS_INFORMATION);
    // The function is looked up at run time, so the program still loads where the system does not
    // have it. GetModuleHandleA adds no reference, and there is nothing to free.
    HMODULE advapi = GetModuleHandleA("ADVAPI32.DLL");
    auto logon = advapi ? reinterpret_cast<LogonFn>(GetProcAddress(advapi, "CreateProcessWithLogonW")) : nullptr;
    if (!logon) return FALSE;
    // Null texts become empty ones, because the domain comparison and the test of the first
    // password character below need real strings.
    if (!user) user = L"";
    if (!domain) domain = L"";
    if (!password) password = L"";
    if (logon(user, domain, password, DWORD(logonFlags), nullptr, commandLine, flags, nullptr, directory, si, pi))
        return TRUE;
    // Kept because the retries overwrite the last error; the code of this first attempt chooses
    // the fallback and is what the caller gets in the end.
    DWORD first = GetLastError();
    bool local = lstrcmpW(domain, L".") == 0;
    BOOL ok = FALSE;
    // At most one of the two retries is made. With domain "." and an empty password, a logon
    // failure leads to the computer name, and the null password is not tried.
    if ((first == ERROR_LOGON_FAILURE || first == ERROR_NO_LOGON_SERVERS) && local) {
        std::wstring computer = ComputerName();
        ok = logon(user, computer.c_str(), password, DWORD(logonFlags), nullptr, commandLine, flags, nullptr,
                   directory, si, pi);
    } else if (first == ERROR_LOGON_FAILURE && !*password) {
        ok = logon(user, domain, nullptr, DWORD(logonFlags), nullptr, commandLine, flags, nullptr, directory, si, pi);
    }
    if (ok) return TRUE;
    if (first == ERROR_ACCESS_DENIED) {
        OSVERSIONINFOEXW v = {};
        v.dwOSVersionInfoSize = sizeof v;
        // Accepts 5.1 from service pack 2, 5.2 and everything from 6.0 on. Version 5.0 and 5.1
        // with service pack 1 fail the test and go straight to the error return.
        bool suitable = GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)) && v.dwMajorVersion >= 5 &&
                        (v.dwMajorVersion > 5 || v.dwMinorVersion >= 2 ||
                         (v.dwMinorVersion == 1 && v.wServicePackMajor >= 2));
        if (suitable) {
            std::wstring d = domain;
            if (local) {
                std::wstring computer = ComputerName();
                // If the computer name cannot be read, the domain stays ".".
                if (!computer.empty()) d = computer;
            }
            // An interactive logon with both flag bits, 1 + 2 = 3: station and desktop access as
            // well as the profile hive.
            if (UserLogonW(ctx, d.c_str(), user, password, 2, 3) && ctx->extend.runAsToken) {
                wchar_t desktop[] = L"winsta0\\default";
                DWORD f = flags;
                if (ctx->extend.runAsFlags & 1) {
                    // The desktop text is a local array, so the pointer to it is taken out of the
                    // caller's structure again right after the start.
                    si->lpDesktop = desktop;
                    f |= CREATE_NEW_CONSOLE;
                }
                ok = CreateProcessAsUserW(ctx->extend.runAsToken, nullptr, commandLine, nullptr, nullptr, FALSE, f,
                                          nullptr, directory, si, pi);
                si->lpDesktop = nullptr;
                // The logon is needed only for the start: this ends the impersonation and closes
                // the token, while the new process runs on with its own. It happens whether or not
                // the start succeeded.
                UserLogonW(ctx, L"", L"", L"", 0, 0);
                if (ok) return TRUE;
            }
        }
    }
    SetLastError(first);
    return FALSE;
}

BOOL ProcessCreateLogonA(ScriptContext* ctx, char* commandLine, DWORD flags, const char* directory,
                         STARTUPINFOA* si, PROCESS_INFORMATION* pi, const char* user, const char* domain,
                         const char* password, int logonFlags) {
    UINT cp = ctx->settings.codePage;
    // cap counts the terminator, and so does n: "abc" gives n = 4 and a string of 3. A null text,
    // or one too long for cap, gives an empty string and not a shortened one; for the command line
    // the limit is 1280 characters.
    auto wide = [cp](const char* s, size_t cap) {
        std::wstring w(cap, L'\0');
        int n = s ? MultiByteToWideChar(cp, 0, s, -1, &w[0], int(cap)) : 0;
        w.resize(n > 0 ? size_t(n - 1) : 0);
        return w;
    };
    std::wstring line = wide(commandLine, 1281), dir = wide(directory, 260), u = wide(user, 256),
                 d = wide(domain, 256), p = wide(password, 100);
    STARTUPINFOW w = {};
    // The size must be that of the wide structure, so it is set here and not copied from si. The
    // desktop and title pointers are not carried over and stay null.
    w.cb = sizeof w;
    w.dwX = si->dwX;
    w.dwY = si->dwY;
    w.dwXSize = si->dwXSize;
    w.dwYSize = si->dwYSize;
    w.dwXCountChars = si->dwXCountChars;
    w.dwYCountChars = si->dwYCountChars;
    w.dwFillAttribute = si->dwFillAttribute;
    w.dwFlags = si->dwFlags;
    w.wShowWindow = si->wShowWindow;
    // The system may write into the command line while parsing it, so it gets a writable,
    // terminated buffer.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    // An empty directory is passed as null, which starts the program in the caller's current
    // directory; an empty string would not mean that.
    BOOL ok = ProcessCreateLogonW(ctx, buffer.data(), flags, directory && *directory ? dir.c_str() : nullptr, &w, pi,
                                  u.c_str(), d.c_str(), p.c_str(), logonFlags);
    // Saved around the wiping so that GetLastError still reports the result of the start to the
    // caller.
    DWORD e = GetLastError();
    Wipe(p);
    SetLastError(e);
    return ok;
}
