/*
 * Turns a folder into a publication for the updater. ScanFolder walks the folder depth first into
 * manifest rows, and Publish digests each file. Publish then builds the manifest text with
 * ManifestText and, when a key file is given, signs a statement over that text. It writes the
 * manifest, the statement and the version file through WriteFileAtomically, in that order. Every
 * check runs before anything is written, and all problems found are gathered into the result, so
 * one run reports them together. The key file helpers write and read the fixed three-line secret
 * key format, and ReadKeyFile also serves the key rotation code.
 */
#include "publisher.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/gbk_iconv.h"
#include "rotate_key.h"
#include "text/hex.h"
#include "uFileDigest.h"
#include "uInstallNames.h"
#include "uSignedStatement.h"
#include "uVersionFile.h"
#include "wire/uFileTrans_Struc.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

// Ends the temporary name each atomic write uses; Excluded skips any name ending in it, so a
// leftover from an interrupted write is never listed in a manifest.
constexpr const char* kTempSuffix = ".publish-tmp";

// Folds only ASCII A-Z and leaves bytes of 0x80 and above alone, so UTF-8 names keep their
// multibyte sequences while comparing without regard to case.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// What makes a name unusable on the clients, or the manifest unreadable.
std::string NameProblem(const std::string& name) {
  for (unsigned char c : name) {
    // The separator test comes before the general control-character test below, so this byte gets
    // its own message.
    if (c == 0x15) return "contains the byte 0x15, the manifest's separator";
    if (c == '\r' || c == '\n') return "contains a line break";
    if (c == ':') return "contains \":\"";
    if (c == '\\') return "contains \"\\\", which Windows reads as a folder separator";
    if (c < 0x20) return "contains a control character";
    if (std::strchr("<>\"|?*", c) != nullptr)
      return std::string("contains \"") + static_cast<char>(c) + "\", which Windows cannot have in a name";
  }
  // An empty name passes every check here and yields "".
  if (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
    return "ends with a space or a dot, which Windows cannot have in a name";
  }
  return std::string();
}

// True for a name the scan skips silently, unlike a refused one. That covers reserved names (only
// at the top), any name longer than the temporary suffix that ends in it, and any name or relative
// path that matches an --exclude pattern. fnmatch runs without FNM_PATHNAME, so "*" also crosses
// "/": "*.log" leaves out "logs/a.log" through both the path and the name.
bool Excluded(const std::string& rel, const std::string& name, bool topLevel, const Options& options) {
  if (topLevel && IsReservedTopLevelName(name)) return true;
  if (name.size() > std::strlen(kTempSuffix) &&
      name.compare(name.size() - std::strlen(kTempSuffix), std::string::npos, kTempSuffix) == 0)
    return true;
  for (const auto& pattern : options.excludes) {
    if (fnmatch(pattern.c_str(), rel.c_str(), 0) == 0 || fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
      return true;
  }
  return false;
}

// What one walk gathers: rows in the order they go into the manifest, and every reason the folder
// cannot be published.
struct Scan {
  std::vector<Entry> entries;
  std::vector<std::string> problems;
};

// Lists `relDir` under `root`, sorted so two runs over the same tree give the same manifest, and
// recurses into each folder right after its own row. `gbkDir` is the GBK form of `relDir` with a
// trailing backslash ("" at the top). For "bin" and a file "a.dll", the row gets hostPath
// "bin/a.dll", fPath "bin\" and fFileName "bin\a.dll".
void ScanFolder(const fs::path& root, const std::string& relDir, const std::string& gbkDir,
                const Options& options, Scan& scan) {
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path dir = relDir.empty() ? root : root / relDir;
  // The error_code forms turn a failed listing into a reported problem rather than an exception.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    scan.problems.push_back((relDir.empty() ? "." : relDir) + ": cannot list: " + ec.message());
    return;
  }
  std::sort(names.begin(), names.end());

  for (const auto& name : names) {
    const std::string rel = relDir.empty() ? name : relDir + "/" + name;
    if (Excluded(rel, name, relDir.empty(), options)) continue;
    // Compared lowercased, so any capitalisation of the staging folder's name is refused.
    if (relDir.empty() && Lower(name) == installnames::kStagingFolder) {
      // Every updater refuses a manifest that reaches into its staging folder.
      scan.problems.push_back(rel +
                              ": the updater's staging folder (an update under way or cut short left it " +
                              "in a copied installation); remove it, or leave it out with --exclude " + rel);
      continue;
    }

    struct stat st;
    // lstat, not stat, so a symbolic link is seen as a link and refused just below instead of
    // being followed.
    if (::lstat((root / rel).c_str(), &st) != 0) {
      scan.problems.push_back(rel + ": " + std::strerror(errno));
      continue;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    if (!isDir && !S_ISREG(st.st_mode)) {
      scan.problems.push_back(rel + ": not a regular file or folder (links are not published)");
      continue;
    }

    Entry e;
    e.isFolder = isDir;
    e.hostPath = rel;
    e.fPath = gbkDir;
    std::string gbkName;
    // A row whose name is refused is still kept and its folder still walked, so one run reports
    // every bad name beneath it; Publish writes nothing while any problem stands.
    if (const std::string why = NameProblem(name); !why.empty()) {
      scan.problems.push_back(rel + ": the name " + why);
    } else if (!host::Utf8ToGbk(name, gbkName)) {
      scan.problems.push_back(rel + ": the name cannot be written in GBK");
    } else {
      e.fFileName = gbkDir + gbkName;
      if (const std::string refused = installnames::PathProblem(e.fFileName, isDir); !refused.empty()) {
        // The rules the updater holds each row to: what it would refuse is not published.
        scan.problems.push_back(rel + ": the updater would refuse the name (" + refused + ")");
      } else if (e.fFileName.size() > filetrans::kPathRoom) {
        scan.problems.push_back(rel + ": the name is " + std::to_string(e.fFileName.size()) +
                                " bytes in GBK; the updater can ask for at most " +
                                std::to_string(filetrans::kPathRoom));
      }
    }
    // The size comes from lstat at scan time; the digest loop reads the file but keeps this value
    // for the row and the totals.
    e.size = isDir ? 0 : static_cast<uint64_t>(st.st_size);
    scan.entries.push_back(e);
    // A folder's row comes before everything inside it.
    if (isDir) ScanFolder(root, rel, e.fFileName + "\\", options, scan);
  }
}

}  // namespace

// The temporary sits in the target's own folder, so rename replaces the target within one
// filesystem; for "Versions.txt" it is ".Versions.txt.publish-tmp". Every failure path unlinks the
// temporary and leaves the target untouched.
bool WriteFileAtomically(const fs::path& target, const std::string& content, std::string& error) {
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + kTempSuffix);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temp.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A write interrupted by a signal is retried; a short write advances `done`, and the loop
    // sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = temp.string() + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // On disk before it takes the real name: a crash leaves the old file or the new one.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = temp.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = target.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Best effort: a folder that cannot be opened or synced is passed over without an error.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// All comparisons here are on lowercased names, so "VERSIONS.TXT" is reserved too.
bool IsReservedTopLevelName(const std::string& name) {
  // The updater's own files (but its staging folder, which is refused, not left out:
  // see ScanFolder) and the publication's.
  if (Lower(name) != installnames::kStagingFolder && installnames::IsUpdaterOwn(name)) return true;
  static const char* const kPublished[] = {"versions.txt", "versions.sig", "versions.keys"};
  const std::string lower = Lower(name);
  return std::any_of(std::begin(kPublished), std::end(kPublished), [&](const char* r) { return lower == r; });
}

// Folder rows carry only fPath and fFileName; file rows add fmd5 and, when signed, fsha256 and
// fsize. With the separator shown as "|", a signed 10-byte file "bin\a.dll" reads
// "bin\|bin\a.dll|<md5>|<sha256>|10".
std::string ManifestText(const std::vector<Entry>& entries, bool signedRows) {
  const char sep = '\x15';
  std::string text = std::string("fPath") + sep + "fFileName" + sep + "fmd5";
  if (signedRows) text += std::string(1, sep) + "fsha256" + sep + "fsize";
  text += "\r\n";
  for (const auto& e : entries) {
    text += e.fPath + sep + e.fFileName;
    if (!e.isFolder) {
      text += sep + e.fmd5;
      if (signedRows) text += sep + e.sha256 + sep + std::to_string(e.size);
    }
    text += "\r\n";
  }
  return text;
}

namespace {
// ReadKeyFile requires the file to start with exactly this line.
constexpr const char* kKeyFirstLine = "gyrelot ed25519 secret key 1";
}  // namespace

// O_EXCL makes creation fail on an existing file, and fchmod then sets exactly 0600 whatever the
// umask left. A failure at any step after creation removes the partly written file.
bool WriteKeyFile(const std::string& path, const signing::KeyPair& key, std::string& error) {
  const std::string text = std::string(kKeyFirstLine) +
                           "\npublic=" + txt::HexLower(key.publicKey.data(), key.publicKey.size()) +
                           "\nsecret=" + txt::HexLower(key.secretKey.data(), key.secretKey.size()) + "\n";
  // Owner-only from the moment it exists, and never over a key that may be in use.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  // errno here comes from the failing write or fsync, read before close can change it.
  if (!ok) error = path + ": " + std::strerror(errno);
  // A close failure counts only when nothing failed before, so the first reason is the one
  // reported.
  if (::close(fd) != 0 && ok) {
    error = path + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(path.c_str());
  return ok;
}

bool ReadKeyFile(const std::string& path, signing::KeyPair& key, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Any group or other permission bit refuses the key, 0640 included.
  if ((st.st_mode & 077) != 0) {
    error = path + ": the key file may be read by others (chmod 600 it)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  const std::string text = buffer.str();
  const std::string expected0 = std::string(kKeyFirstLine) + "\npublic=";
  // The layout is fixed. The public key's 64 hex digits (32 bytes) start right after "public=",
  // "\nsecret=" follows at once, then 64 more digits. Only CR and LF may follow those, so a file
  // ending in "\r\n", "\n" or nothing reads alike.
  const size_t secretAt = expected0.size() + 64;
  if (text.size() < secretAt + 8 + 64 || text.compare(0, expected0.size(), expected0) != 0 ||
      text.compare(secretAt, 8, "\nsecret=") != 0 ||
      !txt::FromHex(std::string_view(text).substr(expected0.size(), 64), key.publicKey.data(), 32) ||
      !txt::FromHex(std::string_view(text).substr(secretAt + 8, 64), key.secretKey.data(), 32) ||
      text.find_first_not_of("\r\n", secretAt + 8 + 64) != std::string::npos) {
    error = path + ": not a key file of \"publish keygen\"";
    return false;
  }
  return true;
}

// Nothing is written unless every check passes, and result.problems holds each reason otherwise.
// result.ok is set only after all files are renamed into place and the folder is synced.
Result Publish(const Options& options) {
  Result result;
  const fs::path root(options.folder);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    result.problems.push_back(options.folder + ": not a folder");
    return result;
  }

  result.previousVersion = version::ReadVersionFile((root / kVersionName).string());
  if (options.version < 1) {
    result.problems.push_back(
        "the version must be at least 1 (an installation without a version file counts as 0)");
  } else if (options.version <= result.previousVersion && !options.force) {
    result.problems.push_back("version " + std::to_string(options.version) +
                              " is not above the published version " +
                              std::to_string(result.previousVersion) + " (use --force to publish it anyway)");
  }

  const bool sign = !options.keyFile.empty();
  signing::KeyPair key;
  if (sign) {
    std::string keyError;
    if (!ReadKeyFile(options.keyFile, key, keyError)) {
      result.problems.push_back(keyError);
    } else if (const std::string why = ChainKeyProblem(options.folder, key.publicKey); !why.empty()) {
      result.problems.push_back(options.keyFile + ": " + why);
    }
    if (options.expiresDays < 1) result.problems.push_back("--expires-days must be at least 1");
  }

  Scan scan;
  ScanFolder(root, "", "", options, scan);
  result.problems.insert(result.problems.end(), scan.problems.begin(), scan.problems.end());
  // Digesting is skipped once setup or the walk has found problems.
  if (!result.problems.empty()) return result;

  // Totals counted first so each progress line can show how far through the whole it is.
  uint64_t totalBytes = 0;
  uint64_t totalFiles = 0;
  for (const auto& e : scan.entries) {
    if (!e.isFolder) {
      totalBytes += e.size;
      ++totalFiles;
    }
  }
  using Clock = std::chrono::steady_clock;
  auto lastReport = Clock::now();
  for (auto& e : scan.entries) {
    if (e.isFolder) {
      ++result.folders;
      continue;
    }
    const std::optional<std::string> digest = FileMd5((root / e.hostPath).string());
    // An empty file's row always carries the digest of no bytes, but FileMd5 must still succeed; a
    // read failure is reported for a file of any size.
    e.fmd5 = e.size == 0 ? kEmptyMd5 : digest.value_or(std::string());
    if (!digest || e.fmd5.empty()) {
      result.problems.push_back(e.hostPath + ": cannot be read");
      continue;
    }
    if (sign) {
      const std::optional<std::string> sha = signing::FileSha256((root / e.hostPath).string());
      if (!sha) {
        result.problems.push_back(e.hostPath + ": cannot be read");
        continue;
      }
      e.sha256 = *sha;
    }
    ++result.files;
    result.bytes += e.size;
    // At most one line a second. Sizes are shown in whole MiB, shifted down 20 bits, so 3,500,000
    // bytes show as 3.
    if (options.progress && Clock::now() - lastReport >= std::chrono::seconds(1)) {
      lastReport = Clock::now();
      options.progress("digested " + std::to_string(result.files) + " of " + std::to_string(totalFiles) +
                       " files, " + std::to_string(result.bytes >> 20) + " of " +
                       std::to_string(totalBytes >> 20) + " MiB");
    }
  }
  if (!result.problems.empty()) return result;

  const std::string manifest = ManifestText(scan.entries, sign);
  std::string statement;
  if (sign) {
    signedstatement::Statement st;
    st.version = options.version;
    st.manifestSha256 = signing::Sha256OfBytes(manifest);
    const int64_t now = options.now != 0 ? options.now : static_cast<int64_t>(std::time(nullptr));
    // Seconds since the epoch: 30 days adds 30 × 86400 = 2,592,000.
    st.expires = now + static_cast<int64_t>(options.expiresDays) * 86400;
    const std::string signedPart = signedstatement::ComposeSignedPart(st);
    // An empty result is reported as a key whose public half does not match its secret half.
    const std::optional<signing::Signature> signature = signing::Sign(key, signedPart);
    if (!signature) {
      result.problems.push_back(options.keyFile + ": the key cannot sign (its public half does not match)");
      return result;
    }
    statement = signedstatement::ComposeStatement(signedPart, *signature);
  }

  std::string error;
  // The manifest first, then its statement, and the version last: a client that sees
  // the new number finds the manifest and the statement that go with it.
  bool written = WriteFileAtomically(root / kManifestName, manifest, error);
  if (written && sign) {
    written = WriteFileAtomically(root / kStatementName, statement, error);
  } else if (written) {
    // A statement left from a signed publish would name another manifest.
    if (::unlink((root / kStatementName).c_str()) != 0 && errno != ENOENT) {
      error = (root / kStatementName).string() + ": " + std::strerror(errno);
      written = false;
    }
  }
  // The version file is written only when the manifest and the statement step both succeeded;
  // otherwise the existing version file stays as it was.
  if (!written ||
      !WriteFileAtomically(root / kVersionName,
                           "[ver]\r\nLastVer=" + std::to_string(options.version) + "\r\n", error)) {
    result.problems.push_back(error);
    return result;
  }
  // Syncing the folder after the renames makes them durable.
  SyncFolder(root);
  // The rows go back with their digests filled in.
  result.entries = std::move(scan.entries);
  result.ok = true;
  return result;
}

}  // namespace publish
