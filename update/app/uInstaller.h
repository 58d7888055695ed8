// The installation's side of an update: whole or nothing.
//
// Downloads land in a staging folder inside the installation ("update.staging\"), one
// file per changed manifest row, and are verified there. Only when every one of them
// is there and verified are they put in place:
//
//   1. a journal ("update.staging\journal.txt", uInstallJournal.h) lists the version,
//      the version before it, and per file its installation path, its staged name and
//      whether it replaces a file;
//   2. folders the manifest lists that are missing are made;
//   3. per file, what is installed is kept as a backup in the staging folder (a hard
//      link, else a copy), then the staged file is renamed over the installed one, so
//      the installed path always holds a whole file, old or new. A file that cannot be
//      replaced because a running program uses it (the updater itself, its DLL, the
//      game left open) is renamed aside into the staging folder first; it is removed
//      when nothing runs it any more, at the end of the run or by a later one;
//   4. if a step fails, the marker "rollback.txt" is written beside the journal, every
//      file replaced so far gets its backup back (a file that was new is removed again,
//      so are the folders made, and the earlier version is written back), then the
//      journal goes, and the installation is exactly as before;
//   5. otherwise the version is written to "lastVer.txt" (temporary file, then
//      replace) and read back; then the journal and the staging folder go.
//
// A process killed during step 3, 4 or 5 leaves the journal: the next run finishes the
// install from it (every file whose staged copy is still there is put in place, then
// the version is written), because the journal is only written once every staged file
// has been verified; or, when the marker is there, it finishes undoing it. Either way
// the installation ends as the old files with the old version or the new files with
// the new one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "uInstallJournal.h"
#include "uInstallNames.h"

namespace install {

// The staging folder's name inside the installation; manifests may not use it.
using installnames::kStagingFolder;

// A downloaded file and where it goes; the installer finds out itself whether it
// replaces one.
using StagedFile = installjournal::StagedFile;

struct InstallResult {
  bool ok = false;
  // On failure: the file or step that failed (a manifest path, or "lastVer.txt") and
  // why, in words for the log.
  std::string what;
  std::string why;
  // Whether the version could not be written (the files are back as they were then).
  bool versionFailed = false;
};

class TStaging {
 public:
  // `appDir`: the installation folder, GBK, with its trailing backslash.
  explicit TStaging(std::string appDir);

  const std::string& AppDir() const { return appDir_; }
  std::string Folder() const;  // with its trailing backslash
  // The staging folder, emptied of what can go (files of programs that still run may
  // stay, under names no install uses). False, with the reason, when it cannot be
  // made. A folder holding a journal is left alone (CompleteInterruptedInstall first).
  bool Prepare(std::string* why);
  // Where the download of the n-th changed file (0-based) goes.
  std::string PathFor(int n) const;
  std::string NameFor(int n) const;
  // Removes the staging folder with everything in it (not when it holds a journal);
  // what cannot go yet (a program that still runs) stays, renamed out of the way.
  void Remove();

  // Puts the staged files in place as described above, making `folders` (relative
  // paths, parents before children, as the manifest lists them) first, then writes
  // `version`. `afterEachMove`, when set, is called after each file has been put in
  // place with its 1-based number (for progress, and for tests that cut a run short);
  // `afterEachUndo` while an install that failed is undone: with 0 once the marker is
  // written, then after each file (for tests that cut the undoing short).
  InstallResult Install(const std::vector<StagedFile>& files, const std::vector<std::string>& folders,
                        int32_t version, const std::function<void(int done, int total)>& afterEachMove = {},
                        const std::function<void(int done, int total)>& afterEachUndo = {});

 private:
  std::string appDir_;
};

enum class Recovery {
  kNone,       // no journal: nothing was cut short
  kCompleted,  // an install cut short has been finished; its version is recorded
  kUndone,     // an install that failed was cut short while being undone; it is undone
  kFailed,     // there was one, but it could not be finished or undone (see `why`)
};

// Finishes an install that a killed process left half done (or the undoing of one that
// failed); to be called before a run touches the installation.
Recovery CompleteInterruptedInstall(const std::string& appDir, std::string* why);

// Writes `bytes` to a new file at `temp`, on the disk before it returns, and renames it
// over `path`: a reader (or a killed process) finds the old file or the new one. False,
// with the reason (for the log), when it could not.
bool ReplaceWholeFile(const std::string& temp, const std::string& path, const std::string& bytes,
                      std::string* why);

// Writes `version` into the installation's version file ("lastVer.txt", found in any
// letter case, else created as "lastver.txt") through a temporary file that replaces
// it, and reads it back. False, with the reason, when it did not hold afterwards.
bool WriteInstalledVersion(const std::string& appDir, int32_t version, std::string* why);

}  // namespace install
