// libgcrypt's start, done once per process before its first use, whichever of the
// digest (MD5 of the manifest) and the signing (Ed25519, SHA-256) comes first.
#pragma once

void StartGcrypt();
