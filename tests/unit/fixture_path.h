// fixture_path.h: where the unit tests find the fixture programs and files
// that the build puts beside them (build/fixtures/).
#pragma once
#include <windows.h>

#include <string>

// The fixture NAME, found from the test program's own place: the fixtures
// folder sits three levels up from it.
inline std::string FixturePath(const char* name) {
    char module[MAX_PATH];
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string p = module;
    for (int up = 0; up < 3 && !p.empty(); ++up) p = p.substr(0, p.find_last_of('\\'));
    return p + "\\fixtures\\" + name;
}
