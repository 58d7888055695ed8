/*
 * Extends a folder's key rotation chain and decides which key may sign a publication.
 * ReadSmallFile and ReadFolderChain read the chain file under a size cap and parse it.
 * ChainKeyProblem uses the result to hold Publish to the chain's newest key. RotateKey uses it to
 * check OLD, NEW and the chain, verifies the extended chain with FollowChain, then writes it
 * atomically. RotateKeyCommand parses the command line, runs RotateKey and turns the result into a
 * message and an exit code.
 */
#include "rotate_key.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "publisher.h"
#include "text/hex.h"
#include "uKeyRotation.h"
#include "uSignedStatement.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

std::string Hex(const signing::PublicKey& key) {
  return txt::HexLower(key.data(), key.size());
}

// The bytes of `path`, at most `limit` + 1 of them (enough to tell that a file is too
// long); no value when there is no such file; `error` set when it cannot be read.
std::optional<std::string> ReadSmallFile(const fs::path& path, size_t limit, std::string& error) {
  std::error_code ec;
  // symlink_status, so a link at the path counts as present even when its target does not exist; a
  // missing file gives no value and no error.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // One byte past the limit: a result longer than `limit` tells the caller the file is too long
  // without reading all of it.
  std::string bytes(limit + 1, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit along with failbit, which is the normal case. Only
  // badbit, or failbit without eof, is a read error, returned as an empty string with `error` set.
  if (in.bad() || (!in && !in.eof())) {
    error = path.string() + ": cannot be read";
    return std::string();
  }
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

struct FolderChain {
  bool present = false;
  keyrotation::Parsed chain;  // verified, when present and whole
  std::string problem;        // why the folder's chain cannot be used
};

// Three outcomes: no file (present false), a file that cannot be read or parsed (present, with a
// problem), or a parsed chain. ReadChain's own reason is carried into the message.
FolderChain ReadFolderChain(const fs::path& folder) {
  FolderChain f;
  const fs::path path = folder / keyrotation::kFileName;
  std::string error;
  const std::optional<std::string> bytes = ReadSmallFile(path, keyrotation::kMaxChainBytes, error);
  if (!bytes) return f;
  f.present = true;
  if (!error.empty()) {
    f.problem = error;
    return f;
  }
  f.chain = keyrotation::ReadChain(*bytes);
  if (!f.chain.ok)
    f.problem = path.string() + " is damaged, and every updater would refuse it: " + f.chain.problem;
  return f;
}

}  // namespace

std::string ChainKeyProblem(const std::string& folder, const signing::PublicKey& key) {
  const FolderChain f = ReadFolderChain(folder);
  if (!f.present) return std::string();
  if (!f.problem.empty()) return f.problem;
  // The newest key is the newKey of the chain's last link.
  const signing::PublicKey& newest = f.chain.links.back().newKey;
  if (key == newest) return std::string();
  return std::string("the key is not the newest key of ") + keyrotation::kFileName + " (" + Hex(newest) +
         "): installations that followed the chain trust only that one and would refuse this publication";
}

RotateResult RotateKey(const std::string& folder, const std::string& oldKeyFile,
                       const std::string& newKeyFile) {
  RotateResult r;
  const fs::path root(folder);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    r.problem = folder + ": not a folder";
    return r;
  }
  signing::KeyPair oldKey, newKey;
  std::string error;
  // Both key files are read under the rules Publish applies, owner-only permissions included; the
  // first failure's reason is reported.
  if (!ReadKeyFile(oldKeyFile, oldKey, error) || !ReadKeyFile(newKeyFile, newKey, error)) {
    r.problem = error;
    return r;
  }
  // A new key whose halves do not belong together would sign nothing that verifies:
  // every installation that followed the chain would be stuck.
  if (!signing::Sign(newKey, "probe")) {
    r.problem = newKeyFile + ": the key cannot sign (its public half does not match)";
    return r;
  }
  if (oldKey.publicKey == newKey.publicKey) {
    r.problem = "the old and the new key are the same key";
    return r;
  }

  const FolderChain existing = ReadFolderChain(root);
  std::string chain;
  if (existing.present) {
    if (!existing.problem.empty()) {
      r.problem = existing.problem;
      return r;
    }
    const std::vector<keyrotation::Link>& links = existing.chain.links;
    // Only the chain's last key may hand over, so two rotations from one key cannot fork the
    // chain.
    if (links.back().newKey != oldKey.publicKey) {
      r.problem = oldKeyFile + " is not the newest key of " + (root / keyrotation::kFileName).string() +
                  " (" + Hex(links.back().newKey) + "): only that key can hand over to another";
      return r;
    }
    // NEW is checked against every link's oldKey: a key already handed away may not come back.
    for (const keyrotation::Link& link : links) {
      if (link.oldKey == newKey.publicKey) {
        r.problem = newKeyFile + " was used before in the chain: it can only move on to a key never used";
        return r;
      }
    }
    if (links.size() >= keyrotation::kMaxLinks) {
      r.problem = std::string(keyrotation::kFileName) + " holds " + std::to_string(links.size()) +
                  " links, as many as updaters take";
      return r;
    }
    // The existing links are composed again as parsed, and the new link is appended after them.
    for (const keyrotation::Link& link : links) chain += keyrotation::ComposeLink(link);
  } else {
    // The first rotation must start from the key the installations trust: the one
    // that signed what the folder publishes now, if anything.
    const fs::path statementPath = root / kStatementName;
    const std::optional<std::string> statement =
        ReadSmallFile(statementPath, signedstatement::kMaxStatementBytes, error);
    // With no statement file, no check applies. A statement that is present but unreadable gives
    // an empty Parsed, whose ok is false, and is refused like one signed by another key.
    if (statement) {
      const signedstatement::Parsed p =
          error.empty() ? signedstatement::ParseStatement(*statement) : signedstatement::Parsed{};
      if (!p.ok || !signing::Verify(oldKey.publicKey, p.signedPart, p.signature)) {
        r.problem = statementPath.string() + " is not signed by " + oldKeyFile +
                    ": the installations trust another key, and would not follow a chain from this one";
        return r;
      }
    }
  }

  keyrotation::Link link;
  link.oldKey = oldKey.publicKey;
  link.newKey = newKey.publicKey;
  const std::optional<signing::Signature> signature =
      signing::Sign(oldKey, keyrotation::ComposeSignedPart(link.oldKey, link.newKey));
  if (!signature) {
    r.problem = oldKeyFile + ": the key cannot sign (its public half does not match)";
    return r;
  }
  link.signature = *signature;
  chain += keyrotation::ComposeLink(link);
  // What the updaters will read: checked as they check it before it is written.
  const keyrotation::Followed check = keyrotation::FollowChain(chain, oldKey.publicKey);
  if (!check.problem.empty() || check.newest != newKey.publicKey) {
    r.problem = "the new chain does not check: " + check.problem;
    return r;
  }
  if (!WriteFileAtomically(root / keyrotation::kFileName, chain, error)) {
    r.problem = error;
    return r;
  }
  SyncFolder(root);
  r.ok = true;
  // The count is the chain text's length over kLinkBytes: two existing links plus the new one give
  // 3.
  r.links = chain.size() / keyrotation::kLinkBytes;
  r.newKey = newKey.publicKey;
  return r;
}

// Arguments start at argv[2], after the command word. The exit code is 0 for help or success, 2
// for a usage error and 1 when RotateKey refuses.
int RotateKeyCommand(int argc, char** argv, const char* usage) {
  auto usageError = [usage](const std::string& message) {
    std::cerr << "publish: rotate-key: " << message << "\n\n" << usage;
    return 2;
  };
  std::string oldKeyFile, newKeyFile, folder;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Accepts "--key=FILE" or "--key FILE"; a flag given last with no value falls through and is
    // reported as unexpected.
    auto value = [&](const std::string& name, std::string& out) {
      if (arg.rfind(name + "=", 0) == 0) {
        out = arg.substr(name.size() + 1);
        return true;
      }
      if (arg == name && i + 1 < argc) {
        out = argv[++i];
        return true;
      }
      return false;
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << usage;
      return 0;
    } else if (value("--key", oldKeyFile) || value("--new-key", newKeyFile)) {
      continue;
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unexpected " + arg);
    } else if (folder.empty()) {
      folder = arg;
    } else {
      return usageError("more than one folder given");
    }
  }
  // The flags and the folder may come in any order, and only one folder is accepted.
  if (oldKeyFile.empty() || newKeyFile.empty()) return usageError("needs --key OLD and --new-key NEW");
  if (folder.empty()) return usageError("no folder given");
  const RotateResult r = RotateKey(folder, oldKeyFile, newKeyFile);
  if (!r.ok) {
    std::cerr << "publish: rotate-key: nothing was written: " << r.problem << "\n";
    return 1;
  }
  std::cout << "rotated the signing key of " << folder << " (link " << r.links << " of "
            << keyrotation::kFileName << "); the new public key, for PublicKey= of new installations:\n"
            << Hex(r.newKey) << "\n";
  return 0;
}

}  // namespace publish
