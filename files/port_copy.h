// port_copy.h: copying a file to a serial, parallel or USB port when the
// last part of a copy target is a port name (COM1-9, LPT1-9, USB000-999).
#pragma once

struct ScriptContext;

// 1 when the last part of the name is a port name (*port points at it).
template <class C> int PortNameTestT(ScriptContext* ctx, const C* name, const C** port);
// Writes every byte of the source to the port; 1, or 0 (with 1507 to 1510,
// or silently for an empty source).
template <class C> int FileCopyPortT(ScriptContext* ctx, const C* source, const C* port);
