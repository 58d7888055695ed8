// Publishing a folder for the updater: its manifest "Versions.txt" and its version
// file "LastVer.txt", written so that no client ever sees a version number before
// the manifest it belongs to is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "uSigning.h"

namespace publish {

struct Options {
  std::string folder;
  int32_t version = 0;
  bool force = false;                 // publish even when not above the published version
  std::vector<std::string> excludes;  // shell patterns, matched against the relative path and the name
  // With a key file: each file row gets its SHA-256 and size, and "Versions.sig" is
  // written, signed with the key, holding for `expiresDays` from `now` (0: the clock).
  std::string keyFile;
  int32_t expiresDays = 30;
  int64_t now = 0;
  // Called with a progress line now and then while files are digested.
  std::function<void(const std::string&)> progress;
};

// One row of the manifest.
struct Entry {
  bool isFolder = false;
  std::string hostPath;   // relative, host name bytes, '/' between parts
  std::string fPath;      // GBK: folder part of fFileName with its trailing backslash, "" at the top
  std::string fFileName;  // GBK, relative, backslashes
  std::string fmd5;       // empty for a folder
  std::string sha256;     // of the whole file, when signing
  uint64_t size = 0;
};

struct Result {
  bool ok = false;
  std::vector<std::string> problems;  // why nothing was written
  std::vector<Entry> entries;
  int32_t previousVersion = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
};

inline constexpr const char* kManifestName = "Versions.txt";
inline constexpr const char* kVersionName = "LastVer.txt";
inline constexpr const char* kStatementName = "Versions.sig";
// The digest of no bytes: an empty file's fmd5, so that its row is still a file row.
inline constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

Result Publish(const Options& options);

// The manifest text for the entries, header first, CR LF line ends. `signedRows`
// adds the columns fsha256 and fsize after fmd5 to the header and to each file row;
// an updater that reads columns by position still finds fmd5 where it was.
std::string ManifestText(const std::vector<Entry>& entries, bool signedRows = false);

// How every file of a publication is written: under a temporary name beside `target`
// (left out of any manifest), synced, then renamed over it, so that a crash leaves the
// old file or the new one. False, with the reason, when it could not be done.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& content, std::string& error);
// Makes the renames in `folder` durable.
void SyncFolder(const std::filesystem::path& folder);

// The key file of "publish keygen": three lines,
//   gyrelot ed25519 secret key 1
//   public=<64 hex digits>
//   secret=<64 hex digits>
// written owner-only, never over an existing file. Returns false, with the reason.
bool WriteKeyFile(const std::string& path, const signing::KeyPair& key, std::string& error);
// Reads a key file; refuses one that others may read, or whose halves do not match.
bool ReadKeyFile(const std::string& path, signing::KeyPair& key, std::string& error);

// Names left out at the top of the folder: the updater's own files (update.ini,
// lastVer.txt, temp.dat) and the publication's (Versions.txt, Versions.sig,
// Versions.keys). The
// staging folder is not left out but refused; update.exe and its DLL are published.
bool IsReservedTopLevelName(const std::string& name);

}  // namespace publish
