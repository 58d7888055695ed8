#include "uInstaller.h"

#include <windows.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "io/input_file.h"
#include "text/profile.h"
#include "uInstallJournal.h"
#include "uInstallNames.h"
#include "uVersionFile.h"
#include "win/file_attributes.h"
#include "win/gbk_text.h"
#include "win/handle.h"
#include "win/system_error.h"

namespace install {

namespace {

using installjournal::Journal;
using installjournal::kBackupSuffix;
using installjournal::kJournalName;
using installjournal::kJournalTemp;
using installjournal::kRollbackMarker;
using installnames::kStagingFolder;

// The installation's version file: an existing one is found in any letter case (file
// names are looked up regardless of case), a new one gets the lower-case name.
constexpr char kVersionFile[] = "lastVer.txt";
constexpr char kNewVersionFile[] = "lastver.txt";
constexpr char kVersionTemp[] = "lastver.txt.tmp";
constexpr char kMarkerTemp[] = "rollback.tmp";
constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

std::wstring W(const std::string& gbkText) {
  return gbk::ToWide(gbkText);
}

// The installation folder with its separator; empty stays empty (a relative "" would
// mean the current folder, which is never the installation).
std::string WithSeparator(std::string appDir) {
  if (!appDir.empty() && !installnames::EndsWithSeparator(appDir)) appDir += '\\';
  return appDir;
}

// Why a rename over `target` failed. A file that another program holds open refuses
// the rename with "access denied", as a permission problem would: opening it for
// ourselves alone tells the two apart.
std::string ReplaceProblem(DWORD code, const std::string& target) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return "目标文件被占用";
  if (code == ERROR_ACCESS_DENIED) {
    winapp::UniqueHandle probe(CreateFileW(W(target).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) return "目标文件被占用";
  }
  return winapp::SystemErrorText(code);
}

DWORD WithoutReadOnly(DWORD attrs) {
  const DWORD rest = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  return rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(W(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A name in `folder` (with its separator) that nothing there has yet: "<stem><k>.old".
// Used for what waits in the staging folder to be removed, so that no later install
// meets it under a name it needs.
std::string FreeName(const std::string& folder, const std::string& stem) {
  for (unsigned k = 0;; ++k) {
    const std::string name = stem + std::to_string(k) + kBackupSuffix;
    if (GetFileAttributesW(W(folder + name).c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
}

// ---------------------------------------------------------------------------------

// Keeps what is installed at `target` as `backup` (a second name for the same file,
// else a copy), then renames `staged` over it. A file that cannot be replaced because
// it is in use as a running program (or a DLL one has loaded) can still be renamed:
// it goes aside into the staging folder, where it stays until nothing runs it, and the
// new file takes its name. On failure the installed file is as it was and `why` says
// what went wrong.
bool PutInPlace(const std::string& stagingFolder, const std::string& staged, const std::string& target,
                const std::string& backup, std::string* why) {
  const std::wstring wtarget = W(target);
  const std::wstring wbackup = W(backup);
  const std::wstring wstaged = W(staged);
  const DWORD attrs = GetFileAttributesW(wtarget.c_str());
  const bool existed = attrs != INVALID_FILE_ATTRIBUTES;
  if (existed && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    *why = "目标位置是一个文件夹";
    return false;
  }
  if (existed) {
    if (!winapp::ForceDeleteFile(backup)) {
      *why = "无法删除暂存目录中旧的备份";
      return false;
    }
    if (!CreateHardLinkW(wbackup.c_str(), wtarget.c_str(), nullptr) &&
        !CopyFileW(wtarget.c_str(), wbackup.c_str(), FALSE)) {
      const DWORD code = GetLastError();
      *why = "无法备份：" + ReplaceProblem(code, target);
      return false;
    }
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wtarget.c_str(), WithoutReadOnly(attrs));
  }
  if (MoveFileExW(wstaged.c_str(), wtarget.c_str(), kReplace)) return true;
  DWORD code = GetLastError();
  if (existed && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
    // A running program's file: renamed aside (same volume), the new one moved in.
    const std::wstring aside = W(stagingFolder + FreeName(stagingFolder, "aside"));
    if (MoveFileExW(wtarget.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      if (MoveFileExW(wstaged.c_str(), wtarget.c_str(), kReplace)) return true;
      code = GetLastError();
      MoveFileExW(aside.c_str(), wtarget.c_str(), MOVEFILE_WRITE_THROUGH);
    }
  }
  if (existed) {
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wtarget.c_str(), attrs);
    winapp::ForceDeleteFile(backup);
  }
  *why = ReplaceProblem(code, target);
  return false;
}

// Makes the folders of `relative` that are missing. `made` gets the full paths of
// those made.
bool MakeFolders(const std::string& appDir, const std::vector<std::string>& relative,
                 std::vector<std::string>* made, std::string* what, std::string* why) {
  for (const auto& folder : relative) {
    const std::string path = appDir + folder;
    if (winapp::FolderExists(path)) continue;
    if (!CreateDirectoryW(W(path).c_str(), nullptr)) {
      const DWORD code = GetLastError();
      *what = folder;
      *why = code == ERROR_ALREADY_EXISTS ? "同名文件已存在" : winapp::SystemErrorText(code);
      return false;
    }
    if (made) made->push_back(path);
  }
  return true;
}

// Undoes the install of `journal` in `appDir` (with its separator), from what the
// staging folder and the installation hold, so that it is right however far the
// install had come, and however far an earlier undo that was cut short: each step
// leaves a state the next look reads correctly.
//   - a new file: once its staged copy is gone it stands at its target, and goes;
//   - a replaced file: while its backup is there, the backup goes back over the
//     target, unless the staged copy and the target are both there still (nothing was
//     moved: the backup alone goes); without a backup it is untouched or back already.
// A read-only file gets its attribute back. Then the folders the install made go (when
// empty) and, if the new version was recorded, the version file goes back to what it
// was (none, when there was none). `afterEach` is called with 0 first, then after each
// file. Returns what it could not put back.
std::vector<std::string> Undo(const std::string& appDir, const std::string& stagingFolder,
                              const Journal& journal,
                              const std::function<void(int done, int total)>& afterEach = {}) {
  std::vector<std::string> stuck;
  const auto undoOne = [&](const installjournal::StagedFile& f) {
    const std::string staged = stagingFolder + f.staged;
    const std::string backup = staged + kBackupSuffix;
    const std::string target = appDir + f.target;
    if (!f.replaces) {
      if (!winapp::FileExists(staged) && IsRegularFile(target) && !winapp::ForceDeleteFile(target))
        stuck.push_back(target);
      return;
    }
    if (!winapp::FileExists(backup)) return;
    if (winapp::FileExists(staged) && IsRegularFile(target)) {
      winapp::ForceDeleteFile(backup);
      return;
    }
    const std::wstring wtarget = W(target);
    const DWORD now = GetFileAttributesW(wtarget.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(wtarget.c_str(), WithoutReadOnly(now));
    if (!MoveFileExW(W(backup).c_str(), wtarget.c_str(), kReplace)) {
      stuck.push_back(target);
      return;
    }
    if (f.readOnly) {
      const DWORD back = GetFileAttributesW(wtarget.c_str());
      if (back != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(wtarget.c_str(), back | FILE_ATTRIBUTE_READONLY);
    }
  };
  const int total = static_cast<int>(journal.files.size());
  if (afterEach) afterEach(0, total);
  for (int done = 0; done < total; ++done) {
    undoOne(journal.files[static_cast<size_t>(total - 1 - done)]);
    if (afterEach) afterEach(done + 1, total);
  }
  for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it)
    RemoveDirectoryW(W(appDir + *it).c_str());
  // Only a version file that says the new version was written by the install (one that
  // cannot be read now, held by another program, was not replaced). Its earlier self
  // was copied before it was written and goes back; without a copy there was no
  // version file (version 0), or it could not be copied: its version is written back.
  if (journal.from && *journal.from != journal.version &&
      version::ReadVersionFile(appDir + kVersionFile) == journal.version) {
    const std::string kept = stagingFolder + installjournal::kVersionBackup;
    const std::wstring path = W(appDir + kVersionFile);
    const DWORD now = GetFileAttributesW(path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(path.c_str(), WithoutReadOnly(now));
    std::string why;
    const bool back = winapp::FileExists(kept) ? MoveFileExW(W(kept).c_str(), path.c_str(), kReplace) != FALSE
                      : *journal.from == 0     ? winapp::ForceDeleteFile(appDir + kVersionFile)
                                               : WriteInstalledVersion(appDir, *journal.from, &why);
    if (!back) stuck.push_back(appDir + kVersionFile);
  }
  return stuck;
}

bool StartsWith(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Deletes what `dir` (with its separator) holds, and then `dir` itself, never anything
// whose path does not begin with `root`. A link to a folder elsewhere (a reparse
// point) is removed as a link, never followed. What cannot be deleted (a program that
// still runs from there) stays.
void RemoveTree(const std::wstring& root, const std::wstring& dir) {
  if (!StartsWith(dir, root)) return;
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW((dir + L"*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name.empty() || name == L"." || name == L"..") continue;
      const std::wstring path = dir + name;
      if (!StartsWith(path, root) || path.size() <= root.size()) continue;
      const DWORD attrs = found.dwFileAttributes;
      if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(root, path + L"\\");
      } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
      } else {
        if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(dir.substr(0, dir.size() - 1).c_str());
}

// The files left in the staging folder (`folder`, with its separator) that could not be
// deleted: one under a name a later install uses (a staged file, a backup, the journal)
// is renamed to one it never uses, so that it is in nobody's way until it can go.
void RenameLeftovers(const std::string& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE find = FindFirstFileW(W(folder + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::string> inTheWay;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string name = gbk::FromWide(found.cFileName);
    const bool later = name.rfind("aside", 0) == 0 || name.rfind("left", 0) == 0;
    if (!later) inTheWay.push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  for (const std::string& name : inTheWay)
    MoveFileExW(W(folder + name).c_str(), W(folder + FreeName(folder, "left")).c_str(), 0);
}

// The marker that says an install is being undone: written (on the disk) before the
// first step back, so that a run cut short is undone by the next one, not finished.
bool WriteRollbackMarker(const std::string& stagingFolder, std::string* why) {
  return ReplaceWholeFile(stagingFolder + kMarkerTemp, stagingFolder + kRollbackMarker, "rollback\r\n", why);
}

}  // namespace

bool ReplaceWholeFile(const std::string& temp, const std::string& path, const std::string& bytes,
                      std::string* why) {
  const std::wstring wtemp = W(temp);
  {
    winapp::UniqueHandle file(
        CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      *why = winapp::SystemErrorText(GetLastError());
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const size_t left = bytes.size() - done;
      const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
        *why = winapp::SystemErrorText(GetLastError());
        file.Reset();
        DeleteFileW(wtemp.c_str());
        return false;
      }
      done += written;
    }
    if (!FlushFileBuffers(file.get())) {
      *why = winapp::SystemErrorText(GetLastError());
      file.Reset();
      DeleteFileW(wtemp.c_str());
      return false;
    }
  }
  if (!MoveFileExW(wtemp.c_str(), W(path).c_str(), kReplace)) {
    *why = ReplaceProblem(GetLastError(), path);
    DeleteFileW(wtemp.c_str());
    return false;
  }
  return true;
}
// ---------------------------------------------------------------------------------

TStaging::TStaging(std::string appDir) : appDir_(WithSeparator(std::move(appDir))) {}

std::string TStaging::Folder() const {
  return appDir_ + kStagingFolder + "\\";
}

std::string TStaging::NameFor(int n) const {
  return installjournal::StagedName(n);
}

std::string TStaging::PathFor(int n) const {
  return Folder() + NameFor(n);
}

bool TStaging::Prepare(std::string* why) {
  std::string reason;
  if (appDir_.empty()) {
    reason = "安装目录为空";
  } else if (winapp::FileExists(Folder() + kJournalName)) {
    reason = "暂存目录中有未完成的安装";
  } else if (winapp::FileExists(appDir_ + kStagingFolder)) {
    reason = std::string(kStagingFolder) + " 是一个文件";
  } else {
    Remove();
    // Files of programs that still run may stay behind from an earlier update, under
    // names no install uses: the folder is there, and usable, with them.
    if (winapp::FolderExists(Folder())) return true;
    const std::wstring folder = W(Folder());
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    reason = "无法创建暂存目录：" + winapp::SystemErrorText(GetLastError());
  }
  if (why) *why = reason;
  return false;
}

void TStaging::Remove() {
  if (appDir_.empty()) return;
  if (winapp::FileExists(Folder() + kJournalName)) return;
  const std::wstring root = W(Folder());
  if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  RemoveTree(root, root);
  if (winapp::FolderExists(Folder())) RenameLeftovers(Folder());
}

InstallResult TStaging::Install(const std::vector<StagedFile>& files, const std::vector<std::string>& folders,
                                int32_t version,
                                const std::function<void(int done, int total)>& afterEachMove,
                                const std::function<void(int done, int total)>& afterEachUndo) {
  InstallResult result;
  auto fail = [&result](std::string what, std::string why) {
    result.what = std::move(what);
    result.why = std::move(why);
    return result;
  };
  if (appDir_.empty()) return fail("", "安装目录为空");

  // Everything is checked before anything is touched.
  Journal journal;
  journal.version = version;
  journal.from = version::ReadVersionFile(appDir_ + kVersionFile);
  for (const auto& folder : folders) {
    const std::string problem = installnames::PathProblem(folder, true);
    if (!problem.empty()) return fail(folder, problem);
    if (!winapp::FolderExists(appDir_ + folder)) journal.folders.push_back(folder);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    StagedFile f = files[i];
    const std::string problem = installnames::PathProblem(f.target);
    if (!problem.empty()) return fail(f.target, problem);
    if (!installjournal::IsStagedName(f.staged)) return fail(f.target, "暂存文件名无效：" + f.staged);
    for (size_t k = 0; k < i; ++k) {
      if (profile::EqualNoCase(files[k].staged, f.staged))
        return fail(f.target, "暂存文件名重复：" + f.staged);
    }
    if (!winapp::FileExists(Folder() + f.staged)) return fail(f.target, "下载的文件不在暂存目录中");
    const DWORD attrs = GetFileAttributesW(W(appDir_ + f.target).c_str());
    f.replaces = attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
    f.readOnly = f.replaces && (attrs & FILE_ATTRIBUTE_READONLY);
    journal.files.push_back(std::move(f));
  }

  const std::string journalPath = Folder() + kJournalName;
  std::string why;
  if (!ReplaceWholeFile(Folder() + kJournalTemp, journalPath, installjournal::Format(journal), &why)) {
    return fail(std::string(kStagingFolder) + "\\" + kJournalName, "无法写入安装记录：" + why);
  }

  // From here on a failure puts everything back: the marker first, so that a run cut
  // short in the middle of it is undone by the next one rather than finished.
  auto rollBack = [&]() {
    std::string markerWhy;
    const bool marked = WriteRollbackMarker(Folder(), &markerWhy);
    const std::vector<std::string> stuck = Undo(appDir_, Folder(), journal, afterEachUndo);
    if (stuck.empty() && marked) {
      winapp::ForceDeleteFile(journalPath);
      winapp::ForceDeleteFile(Folder() + kRollbackMarker);
      Remove();
    } else if (stuck.empty()) {
      // Without the marker the journal would be taken for an install to finish.
      winapp::ForceDeleteFile(journalPath);
      Remove();
    } else {
      // The journal and the marker stay: the next run undoes the rest first. The
      // version is the old one (or will be), so no update counts as done.
      result.why += "；未能还原：" + stuck.front().substr(appDir_.size());
      if (stuck.size() > 1) result.why += " 等" + std::to_string(stuck.size()) + "个文件";
      if (!marked) result.why += "；无法写入还原标记：" + markerWhy;
    }
  };

  std::string what;
  if (!MakeFolders(appDir_, journal.folders, nullptr, &what, &why)) {
    fail(what, "无法创建目录：" + why);
    rollBack();
    return result;
  }
  const int total = static_cast<int>(journal.files.size());
  for (int i = 0; i < total; ++i) {
    const StagedFile& f = journal.files[static_cast<size_t>(i)];
    const std::string staged = Folder() + f.staged;
    if (!PutInPlace(Folder(), staged, appDir_ + f.target, staged + kBackupSuffix, &why)) {
      fail(f.target, why);
      rollBack();
      return result;
    }
    if (afterEachMove) afterEachMove(i + 1, total);
  }

  // The version file as it is, copied for an undo: writing the new version replaces it.
  // A copy, not a second name: another program may hold the file, and the staging
  // folder must still go. One that cannot be read cannot be written either (it is read
  // first): then there is nothing to keep.
  const std::string versionPath = appDir_ + kVersionFile;
  const std::string versionKept = Folder() + installjournal::kVersionBackup;
  winapp::ForceDeleteFile(versionKept);
  if (IsRegularFile(versionPath)) CopyFileW(W(versionPath).c_str(), W(versionKept).c_str(), FALSE);
  if (!WriteInstalledVersion(appDir_, version, &why)) {
    fail(kVersionFile, why);
    result.versionFailed = true;
    rollBack();
    return result;
  }

  // Done: the journal goes first, so a run cut short from here on finds nothing to
  // finish and only a staging folder to clear (and the files of programs that still
  // run, moved aside, to remove once they have ended).
  winapp::ForceDeleteFile(journalPath);
  Remove();
  result.ok = true;
  return result;
}

Recovery CompleteInterruptedInstall(const std::string& appDir, std::string* why) {
  auto failed = [why](std::string text) {
    if (why) *why = std::move(text);
    return Recovery::kFailed;
  };
  TStaging staging(appDir);
  if (staging.AppDir().empty()) return failed("安装目录为空");
  const std::string journalPath = staging.Folder() + kJournalName;
  if (!winapp::FileExists(journalPath)) {
    staging.Remove();  // a download cut short, a finished install's leftovers, old copies of programs
    return Recovery::kNone;
  }

  // A journal that cannot be opened now (another program reads it) may be whole: it is
  // kept for the next run. One that can be read but is not ours is dropped below.
  io::InputFile file = io::InputFile::Open(journalPath);
  if (!file.IsOpen()) return failed("无法读取安装记录：" + file.LastError());
  std::string bytes;
  const int64_t size = file.Size();
  if (size >= 0 && static_cast<uint64_t>(size) <= installjournal::kMaxJournalBytes) {
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    for (int64_t n; got < bytes.size() && (n = file.Read(&bytes[got], bytes.size() - got)) > 0;) {
      got += static_cast<size_t>(n);
    }
    if (got != bytes.size()) return failed("无法读取安装记录：" + file.LastError());
  }
  file.Close();
  const std::optional<Journal> journal =
      size >= 0 && static_cast<uint64_t>(size) <= installjournal::kMaxJournalBytes
          ? installjournal::Parse(bytes)
          : std::nullopt;
  if (!journal) {
    // Not a journal we wrote. The installed version is still the old one (it is only
    // recorded after the last file), so the next update fetches again whatever differs.
    winapp::ForceDeleteFile(journalPath);
    winapp::ForceDeleteFile(staging.Folder() + kRollbackMarker);
    staging.Remove();
    if (why) *why = "安装记录已损坏，已丢弃";
    return Recovery::kNone;
  }

  const std::string& dir = staging.AppDir();
  if (winapp::FileExists(staging.Folder() + kRollbackMarker) && journal->from) {
    // An install that failed and was being undone: the undo is finished.
    const std::vector<std::string> stuck = Undo(dir, staging.Folder(), *journal);
    if (!stuck.empty()) return failed("无法还原：" + stuck.front().substr(dir.size()));
    winapp::ForceDeleteFile(journalPath);
    winapp::ForceDeleteFile(staging.Folder() + kRollbackMarker);
    staging.Remove();
    return Recovery::kUndone;
  }

  std::string what;
  std::string reason;
  if (!MakeFolders(dir, journal->folders, nullptr, &what, &reason)) return failed(what + "：" + reason);
  for (const StagedFile& f : journal->files) {
    const std::string staged = staging.Folder() + f.staged;
    if (!winapp::FileExists(staged)) continue;  // put in place before the process ended
    if (!PutInPlace(staging.Folder(), staged, dir + f.target, staged + kBackupSuffix, &reason)) {
      return failed(f.target + "：" + reason);
    }
  }
  if (!WriteInstalledVersion(dir, journal->version, &reason))
    return failed(std::string(kVersionFile) + "：" + reason);
  winapp::ForceDeleteFile(journalPath);
  staging.Remove();
  return Recovery::kCompleted;
}

bool WriteInstalledVersion(const std::string& appDir, int32_t version, std::string* why) {
  std::string reason;
  const bool ok = [&] {
    const std::string dir = WithSeparator(appDir);
    if (dir.empty()) {
      reason = "安装目录为空";
      return false;
    }
    std::string path = dir + kVersionFile;
    const DWORD attrs = GetFileAttributesW(W(path).c_str());
    std::string content;
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) {
        reason = winapp::SystemErrorText(code);
        return false;
      }
      path = dir + kNewVersionFile;
    } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      reason = "同名的文件夹挡住了版本文件";
      return false;
    } else {
      // The other entries of the file are kept, so it must be read whole first.
      std::string error;
      if (!io::ReadWholeFile(path, content, error)) {
        reason = "无法读取：" + error;
        return false;
      }
    }
    const std::string updated = profile::SetProfileValue(content, "ver", "lastVer", std::to_string(version));
    const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(W(path).c_str(), WithoutReadOnly(attrs));
    if (!ReplaceWholeFile(dir + kVersionTemp, path, updated, &reason)) {
      if (readOnly) SetFileAttributesW(W(path).c_str(), attrs);
      return false;
    }
    if (readOnly) SetFileAttributesW(W(path).c_str(), attrs);
    if (!winapp::FileExists(path) || version::ReadVersionFile(path) != version) {
      reason = "写入后读出的版本不符";
      return false;
    }
    return true;
  }();
  if (!ok && why) *why = reason;
  return ok;
}

}  // namespace install
