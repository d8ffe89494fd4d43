// com_state.h: what the context keeps for COM automation and .NET hosting.
#pragma once
#include <windows.h>
#include <stdint.h>

#pragma pack(push, 4)
struct ComState {
    int32_t oleInitialized;   // this context initialised OLE
    void*   objectChain;      // live COM object wrappers
    void*   clrState;         // .NET runtime state
    int32_t scriptEngineObject;
    int32_t eventBusy;
    int32_t hostCom;          // the host runs COM itself: OLE is left alone
};
#pragma pack(pop)
