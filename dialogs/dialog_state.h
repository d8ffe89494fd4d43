// dialog_state.h: what the context keeps for the Dialog engine and boxes.
#pragma once
#include <windows.h>
#include <stdint.h>

#pragma pack(push, 4)
struct DialogState {
    int32_t stateWords[2];    // reset every run
    int32_t callbackBits;     // bit 0 while a Dialog callback runs
    int32_t pumpOptions;      // bit value 2: message pumping off
    char    buttonOk[32];     // one-shot ButtonNames captions
    char    buttonCancel[32];
    int32_t buttonNamesSet;
    wchar_t buttonOkW[25];    // the same captions for the wide boxes
    wchar_t buttonCancelW[25];
    int32_t buttonNamesSetW;
    char    dialogName[20];   // the template dialog being read or run
    int32_t dialogResult;     // the result word of Dialog
    int32_t rememberedSet;    // a dialog position is remembered (dialog units)
    int32_t rememberedX, rememberedY;
    int32_t dialogsRunning;   // template dialogs of this context now running
};
#pragma pack(pop)
