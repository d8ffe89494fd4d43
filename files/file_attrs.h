// file_attrs.h: the per-file step of FileAttrSet, which the copy built-ins
// with attributes reuse on their targets.
#pragma once

struct ScriptContext;
struct resultants;

// Applies the attribute letters (R A S H set, r a s h clear) to one file or
// folder (by the id: the File or the Dir form). 1, or 0 with the form's
// error and the value set to 0.
template <class C>
int AttrSetItemT(ScriptContext* ctx, const C* name, const C* letters, resultants* value, int id);
