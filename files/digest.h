// digest.h: hashes (MD2, MD5, SHA-1) and keyed hashes (HMAC) of a file's
// contents, and the derivation of a key from a pass phrase, through the
// system's cryptography provider. The key is the script's own data: it is
// never stored, traced or logged here.
#pragma once
#include "engine/builtins.h"

void BiFileDigest(BUILTIN_ARGS);
void BiFileDigestGetKey(BUILTIN_ARGS);
