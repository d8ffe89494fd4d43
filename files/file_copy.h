// file_copy.h: the move of a file to another volume that FileMove and
// FileMoveAttr fall back on, done so that a failure leaves the target as it
// was and the source is deleted only after its copy is in place.
#pragma once
#include <windows.h>

// Copies the source beside the target under a temporary name, replaces the
// target with it in one rename and then deletes the source. False with the
// system error in *error when a step failed.
template <class C> bool MoveAcrossVolumes(const C* source, const C* target, DWORD* error);
