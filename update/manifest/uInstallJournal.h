// The install's journal: what an install is about to do, written into the staging
// folder (as "journal.txt", through a temporary name) before anything is touched, so
// that a run killed halfway is finished, or undone, by the next one.
//
//   gyrelot-install	2
//   version	42
//   from	41
//   folder	皮肤新
//   folder	皮肤新\子
//   file	file0.dat	说明.txt	readonly
//   file	file1.dat	皮肤新\子\新图.png	new
//   file	file2.dat	GameSkin\pack.bin	replace
//   end	4
//
// GBK text, one record a line (CR LF; LF alone is read too), fields separated by a tab,
// a byte that is neither part of a GBK character nor allowed in a file name.
// "version" is the version the install records; "from" the one installed before it,
// which an install that is undone writes back. "folder" names a folder that was
// missing when the install began (made before the first file moves, so its lines come
// before the files'); "file" the staged name, the path in the installation, and
// whether a file stood there before ("replace", or "readonly" for a read-only one) or
// not ("new"). "end" counts the folder and file lines. Version 1 of the format had no "from" line and no last
// field on "file" lines; such a journal is still read (it can only be finished, not undone). Anything else
// (another first line, a line of another kind, a path the installer may not write, a staged name that is not
// one, a count that does not match, no final "end") means the file is no journal of ours.
//
// An install that fails puts everything back. It first writes the marker
// "rollback.txt" beside the journal: a journal with the marker is undone by the next
// run, one without it is finished. The version file, before the new version is
// written into it, is copied beside them as "lastver.txt.old".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installjournal {

inline constexpr char kJournalName[] = "journal.txt";
inline constexpr char kJournalTemp[] = "journal.tmp";
inline constexpr char kRollbackMarker[] = "rollback.txt";
inline constexpr char kVersionBackup[] = "lastver.txt.old";
// What a replaced file's earlier self is kept as, beside its staged name.
inline constexpr char kBackupSuffix[] = ".old";
// A journal is a few lines per file; anything far larger is not one of ours.
inline constexpr size_t kMaxJournalBytes = 16 * 1024 * 1024;

struct StagedFile {
  std::string target;     // path relative to the installation, as the manifest names it (GBK)
  std::string staged;     // file name inside the staging folder
  bool replaces = true;   // a file stood at the target when the install began
  bool readOnly = false;  // and it was read-only
};

struct Journal {
  int32_t version = 0;
  std::optional<int32_t> from;  // none in a journal of the first format
  std::vector<std::string> folders;
  std::vector<StagedFile> files;
};

// The staged name of the n-th download (0-based): "file<n>.dat".
std::string StagedName(int n);
// Whether `name` can be a staged name: plain ASCII letters, digits, ".", "_" and "-",
// not starting with a dot, and not the journal's, the marker's or a backup's name.
bool IsStagedName(std::string_view name);

std::string Format(const Journal& journal);
// The journal in `text`, or none when it is not one (see above).
std::optional<Journal> Parse(std::string_view text);

}  // namespace installjournal
