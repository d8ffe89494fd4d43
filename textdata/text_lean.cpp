// text_lean.cpp: which built-ins have a lean form (text_lean.h), found by
// their handler, so that a name that leads elsewhere has none.
#include "textdata/text_lean.h"

namespace {

// Ties each general handler to its lean form in one constant table, which LeanFormOf searches by
// handler address.
struct LeanRow {
    BuiltinHandler handler;
    LeanForm       form;
};

// The mask must agree with how the form reads its operands: 0x6 sets bits 1 and 2, so arguments 2
// and 3 are texts and argument 1 an integer.
const LeanRow kLeanRows[] = {
    {BiStrLen, {LeanStrLen, 0x1, false}},
    {BiStrUpper, {LeanStrUpper, 0x1, true}},
    {BiStrLower, {LeanStrLower, 0x1, true}},
    {BiStrSub, {LeanStrSub, 0x1, true}},
    {BiStrTrim, {LeanStrTrim, 0x1, true}},
    {BiStrIndex, {LeanStrIndex, 0x3, false}},
    {BiStrIndexNc, {LeanStrIndexNc, 0x3, false}},
    {BiStrScan, {LeanStrScan, 0x3, false}},
    {BiStrCmp, {LeanStrCmp, 0x3, false}},
    {BiStriCmp, {LeanStriCmp, 0x3, false}},
    {BiItemCount, {LeanItemCount, 0x3, false}},
    {BiItemExtract, {LeanItemExtract, 0x6, true}},
    {BiStrReplace, {LeanStrReplace, 0x7, true}},
    {BiStrFix, {LeanStrFix, 0x3, true}},
    {BiStrFixLeft, {LeanStrFixLeft, 0x3, true}},
    {BiChar2Num, {LeanChar2Num, 0x1, false}},
    {BiStrCnt, {LeanStrCnt, 0x3, false}},
    {BiItemLocate, {LeanItemLocate, 0x7, false}},
    {BiNum2Char, {LeanNum2Char, 0x0, true}},
};

}  // namespace

// The pointer returned leads into the static table, so it stays valid and must not be freed.
const LeanForm* LeanFormOf(BuiltinHandler h) {
    if (!h) return nullptr;
    for (const LeanRow& r : kLeanRows)
        if (r.handler == h) return &r.form;
    return nullptr;
}
