// Replacing the signing key: "publish rotate-key" appends to the folder's key rotation
// chain "Versions.keys" (format in uKeyRotation.h) a link from the key in use to a new
// one, signed by the key in use, so that installations that trust it move to the new
// key at their next signed update. And the rule that keeps a folder's publications and
// its chain in step: only the chain's newest key may sign.
#pragma once

#include <cstddef>
#include <string>

#include "uSigning.h"

namespace publish {

struct RotateResult {
  bool ok = false;
  std::string problem;  // why nothing was written
  size_t links = 0;     // the chain's links, the new one included
  signing::PublicKey newKey{};
};

// Appends the link OLD -> NEW to `folder`'s chain (made when there is none), writing
// it atomically. Refuses, writing nothing, when either key file cannot be used, the
// two are one key, the chain there is damaged, OLD is not its newest key, NEW is in
// it already or the chain is full; and, for a folder without a chain, when the folder
// holds a "Versions.sig" that OLD did not sign (the installations trust another key).
RotateResult RotateKey(const std::string& folder, const std::string& oldKeyFile,
                       const std::string& newKeyFile);

// "" when `key` may sign a publication of `folder`: the folder has no chain, or `key`
// is its newest key. Else why not (a chain that updaters would refuse included).
std::string ChainKeyProblem(const std::string& folder, const signing::PublicKey& key);

// "publish rotate-key ..." from the command line (argv[1] is "rotate-key"); prints
// `usage` for --help and after a usage error. The process's exit code.
int RotateKeyCommand(int argc, char** argv, const char* usage);

}  // namespace publish
