// settings_store.h: the per-user settings file (KOVRANTH.INI under the
// application-data folder) and the machine-wide settings key.
#pragma once
#include <windows.h>

struct ScriptContext;

void SettingsFolderGet(char* out, int size, int trailingSlash);
void SettingsIniRead(ScriptContext* ctx, const char* section, const char* key, const char* def, char* out, int size);
int  SettingsIniWrite(ScriptContext* ctx, const char* section, const char* key, const char* value);
int  SettingsRegRead(const char* section, const char* valueName, const char* def, char* out, int size,
                     const char* fileName, REGSAM extraAccess);
int  SettingsRegReadInt(const char* section, const char* valueName, int def, const char* fileName, REGSAM extraAccess);
int  SettingsRegWrite(const char* section, const char* valueName, const char* text, const char* fileName,
                      REGSAM extraAccess);

#define SETTINGS_FILE "KOVRANTH.INI"
