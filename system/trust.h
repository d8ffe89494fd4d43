// trust.h: Authenticode signatures, trust and User Account Control: what
// IntControl's signing requests and the trace header use of them.
#pragma once
#include "engine/context.h"
#include <wincrypt.h>

// 1 when the certificate may sign code (its enhanced key usage lists code
// signing, or it has none).
int CertIsCodeSigning(PCCERT_CONTEXT cert);
// Failures of the system calls below are noted with RecordApiError and
// answer 0; only the request text errors set the error word (1824, 1253).
int CertFriendlyNameSet(ScriptContext* ctx, const char* hashText, const char* name);
int FileSignCertificate(ScriptContext* ctx, const char* request);
int FileSigningCertFind(ScriptContext* ctx, const char* file, char* out, int size);
// 1 when Windows trusts the file's signature; 0 on every failure.
int FileTrustVerify(ScriptContext* ctx, const char* path);
// Copies the RT_MANIFEST resource 1 of an executable as text; 1 when copied.
int ManifestResourceRead(ScriptContext* ctx, const char* path, char* out, int size);
// The elevation type of the process token: 1 default, 2 full, 3 limited,
// 0 before Windows Vista or when it cannot be read.
int UACElevationLevel();
