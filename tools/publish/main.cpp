// publish: writes the manifest "Versions.txt" and the version file "LastVer.txt" of a
// folder that the update server serves.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "publisher.h"
#include "rotate_key.h"
#include "text/hex.h"
#include "uSignedStatement.h"
#include "uSigning.h"

namespace {

// Printed on stdout for -h or --help and on stderr after every usage error; it is also passed to
// the rotate-key command.
const char kUsage[] =
    "Usage: publish <folder> --version N [--force] [--exclude PATTERN]...\n"
    "                        [--key FILE [--expires-days D]]\n"
    "       publish keygen --out FILE\n"
    "       publish rotate-key --key OLD --new-key NEW <folder>\n"
    "\n"
    "Writes <folder>/Versions.txt (one row per folder and file, each file with its\n"
    "digest) and then <folder>/LastVer.txt (LastVer=N), each under a temporary name\n"
    "first, so that update clients never see the new version before its manifest.\n"
    "\n"
    "Options:\n"
    "  --version N        the version to publish; must be above the published one\n"
    "  --force            publish even if N is not above the published version\n"
    "  --exclude PATTERN  leave out files and folders whose relative path or name\n"
    "                     matches the shell pattern (may be given more than once)\n"
    "  --key FILE         sign the publication with the secret key in FILE (made by\n"
    "                     \"publish keygen\"): each file row of Versions.txt gets two\n"
    "                     more columns after the digest, the file's SHA-256 and its\n"
    "                     size in bytes, and Versions.sig is written (the version,\n"
    "                     the SHA-256 of Versions.txt and an expiry, signed), before\n"
    "                     LastVer.txt. Without --key no Versions.sig is left behind\n"
    "  --expires-days D   with --key: the signature holds for D days (default 30);\n"
    "                     publish again before then, or updaters refuse the update\n"
    "  -h, --help         show this text\n"
    "\n"
    "publish keygen --out FILE\n"
    "  makes an Ed25519 key pair, writes it to FILE (readable by its owner only; an\n"
    "  existing FILE is never overwritten) and prints the public key as 64 hex\n"
    "  digits, for PublicKey= in section [update] of the updaters' update.ini.\n"
    "\n"
    "publish rotate-key --key OLD --new-key NEW <folder>\n"
    "  replaces the signing key: appends to <folder>/Versions.keys (written under a\n"
    "  temporary name first) a link from OLD to NEW, signed by OLD (both made by\n"
    "  \"publish keygen\"). An updater whose key is OLD, or any key before it in the\n"
    "  chain, follows the chain at its next update that NEW signed, and from then on\n"
    "  trusts only NEW. OLD must be the chain's newest key (or, for the first\n"
    "  rotation, the key that signed the folder's Versions.sig); after a rotation\n"
    "  only NEW may sign (--key) publications of the folder.\n"
    "\n"
    "Always left out at the top of the folder: update.ini, lastVer.txt, temp.dat and\n"
    "the manifest, statement and version files themselves. update.exe and Durnix.dll\n"
    "are published like any file (the updater replaces itself). A folder holding the\n"
    "updater's staging folder update.staging is refused (or --exclude it).\n"
    "Nothing is written when a name cannot be published: names that GBK cannot\n"
    "represent, names longer than 100 bytes in GBK, names with the byte 0x15, line\n"
    "breaks, \":\" or other characters Windows cannot have, and links.\n";

// Exit code 2 marks a usage error, as against 1 for a failed run and 0 for success.
int UsageError(const std::string& message) {
  std::cerr << "publish: " << message << "\n\n" << kUsage;
  return 2;
}

// Reads arguments from argv[2] on, since argv[1] is "keygen". It takes --out FILE or --out=FILE,
// and the last one given wins. An --out with no value after it falls through to the "unexpected"
// error.
int Keygen(int argc, char** argv) {
  std::string out;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg.rfind("--out=", 0) == 0) {
      out = arg.substr(6);
    } else {
      return UsageError("keygen: unexpected " + arg);
    }
  }
  if (out.empty()) return UsageError("keygen needs --out FILE");
  // A failure to generate a key is a runtime error (exit 1), not a usage error.
  const std::optional<signing::KeyPair> key = signing::GenerateKeyPair();
  if (!key) {
    std::cerr << "publish: keygen: the crypto library made no key\n";
    return 1;
  }
  std::string error;
  if (!publish::WriteKeyFile(out, *key, error)) {
    std::cerr << "publish: keygen: " << error << "\n";
    return 1;
  }
  // Only on success is the public key printed, as lowercase hex alone on stdout, so it can be
  // captured directly.
  std::cout << txt::HexLower(key->publicKey.data(), key->publicKey.size()) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A subcommand is recognised only as the first argument.
    if (argc >= 2 && std::string(argv[1]) == "keygen") return Keygen(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "rotate-key")
      return publish::RotateKeyCommand(argc, argv, kUsage);
    publish::Options options;
    bool haveVersion = false;
    bool haveExpires = false;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Takes the value from either --name=value or --name value, and moves i past a separate
      // value. Returns nullptr for a bare option at the end, or for a longer name with the same
      // prefix: "--versionX" ends up as "--version needs a number".
      auto value = [&](const char* name) -> const char* {
        const size_t len = std::strlen(name);
        if (arg.size() > len && arg.compare(0, len, name) == 0 && arg[len] == '=') return argv[i] + len + 1;
        if (arg == name && i + 1 < argc) return argv[++i];
        return nullptr;
      };
      if (arg == "-h" || arg == "--help") {
        std::cout << kUsage;
        return 0;
      } else if (arg == "--force") {
        options.force = true;
      } else if (arg.rfind("--version", 0) == 0) {
        const char* v = value("--version");
        if (!v) return UsageError("--version needs a number");
        const char* end = v + std::strlen(v);
        // from_chars must consume the whole value, so "12a", a leading "+" or space, an empty
        // "--version=" and an out-of-range number are all refused.
        const auto [ptr, ec] = std::from_chars(v, end, options.version);
        if (ec != std::errc() || ptr != end) return UsageError(std::string("not a version number: ") + v);
        haveVersion = true;
      } else if (arg == "--key" || arg.rfind("--key=", 0) == 0) {
        const char* v = value("--key");
        // Both a missing value and an empty "--key=" are refused.
        if (!v || !*v) return UsageError("--key needs a key file");
        options.keyFile = v;
      } else if (arg.rfind("--expires-days", 0) == 0) {
        const char* v = value("--expires-days");
        if (!v) return UsageError("--expires-days needs a number of days");
        const char* end = v + std::strlen(v);
        const auto [ptr, ec] = std::from_chars(v, end, options.expiresDays);
        // Days must lie from 1 to 36500; zero, negative counts and non-numbers are all refused.
        if (ec != std::errc() || ptr != end || options.expiresDays < 1 || options.expiresDays > 36500)
          return UsageError(std::string("not a number of days from 1 to 36500: ") + v);
        haveExpires = true;
      } else if (arg.rfind("--exclude", 0) == 0) {
        const char* v = value("--exclude");
        if (!v) return UsageError("--exclude needs a pattern");
        options.excludes.emplace_back(v);
      } else if (!arg.empty() && arg[0] == '-') {
        return UsageError("unknown option " + arg);
      } else if (options.folder.empty()) {
        options.folder = arg;
      } else {
        return UsageError("more than one folder given");
      }
    }
    if (options.folder.empty()) return UsageError("no folder given");
    if (!haveVersion) return UsageError("--version N is required");
    // Checked after the loop so options may come in any order; --expires-days without --key is
    // refused rather than ignored.
    if (haveExpires && options.keyFile.empty()) return UsageError("--expires-days needs --key");

    // Progress lines go to stderr, each flushed by endl, which leaves stdout for the final
    // summary.
    options.progress = [](const std::string& line) { std::cerr << "publish: " << line << std::endl; };
    const publish::Result result = publish::Publish(options);
    // On failure, every problem the result carries is listed and the exit code is 1.
    if (!result.ok) {
      std::cerr << "publish: nothing was written:\n";
      for (const auto& p : result.problems) std::cerr << "  " << p << "\n";
      return 1;
    }
    std::cout << "published version " << options.version << " of " << options.folder << " (was "
              << result.previousVersion << "): " << result.files << " files, " << result.folders
              << " folders, " << result.bytes << " bytes" << (options.keyFile.empty() ? "" : ", signed")
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "publish: " << e.what() << "\n";
    return 1;
  }
}
