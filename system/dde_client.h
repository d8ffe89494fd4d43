// dde_client.h: the end of a context's DDE conversations at shut-down.
#pragma once
#include "engine/context.h"

// Ends every open conversation of the context and its DDE instance.
void DDEShutdown(ScriptContext* ctx);
