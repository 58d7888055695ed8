// The update run, without a window: the version check, the manifest, the analysis of
// the installed files, the downloads into the staging folder with their checks, the
// install (whole or nothing, see uInstaller.h) and the version. It reports to a small
// sink, which the dialog TForm1 implements and tests replace.
//
// It never records a version it did not install whole, and never ends a failure
// quietly: every failure is a log line that names what failed and why, then the sink
// is asked to tell the user, and the outcome says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "uFileTrans_Intf.h"
#include "uInstaller.h"
#include "uKeyRotation.h"
#include "uSignedStatement.h"

class IUpdateRunSink {
 public:
  virtual ~IUpdateRunSink() = default;
  // A line for the log (Memo1).
  virtual void Log(const std::string& line) = 0;
  // The status shown in the file label (L_FileName), repainted at once.
  virtual void ShowStatus(const std::string& text) = 0;
  // The file being fetched now: display name, number (1-based) and count.
  virtual void ShowFile(const std::string& name, int number, int count) = 0;
  // Serves the window's messages; false when the run is to stop (cancel, close).
  virtual bool KeepGoing() = 0;
  // Tells the user what went wrong, and waits until they have read it (a box).
  virtual void Tell(const std::string& text) = 0;
  // After each file has been put in place.
  virtual void Installed(int done, int total) {
    (void)done;
    (void)total;
  }
};

class TUpdateRun {
 public:
  // The limits that keep a hostile or broken server from holding the updater.
  static constexpr int32_t kMaxVersionFileBytes = 4 * 1024;
  static constexpr uint32_t kVersionCheckMs = 30000;
  static constexpr int32_t kMaxManifestBytes = 16 * 1024 * 1024;
  static constexpr int32_t kMaxStatementBytes = static_cast<int32_t>(signedstatement::kMaxStatementBytes);
  static constexpr int32_t kMaxKeyChainBytes = static_cast<int32_t>(keyrotation::kMaxChainBytes);

  // `appDir`: the installation folder (GBK, with its trailing backslash).
  TUpdateRun(IFileDownLoadClient& client, IUpdateRunSink& sink, std::string appDir);

  // The version check's time limit in all (kVersionCheckMs unless changed; tests
  // shorten it so that a silent server need not be waited out).
  void SetVersionCheckMs(uint32_t ms) { versionCheckMs_ = ms; }

  // The publisher's public key, as update.ini's PublicKey= gives it (64 hex digits).
  // With a key, a run takes nothing unless "Versions.sig" is signed by it, names the
  // published version, above the installed one, has not expired and names the
  // fetched "Versions.txt"; each file must then come with its row's size and SHA-256.
  // Empty text: no key, the run is as it always was. Anything else is a key that
  // cannot be used, and every run is refused: a typo must not turn the checks off.
  //
  // A statement that the key did not sign is taken when the publisher's key rotation
  // chain "Versions.keys" (uKeyRotation.h, at most 16 links) leads from the key to the
  // one that signed it. The run then records that key in the settings file (see
  // SetSettingsFile) before it fetches a file, logs the change, and trusts only the
  // new key from then on; a key it cannot record fails the run, changing nothing.
  void SetPublicKey(const std::string& hex);
  // The ini file (GBK path) that the key came from, where a rotated key is recorded.
  void SetSettingsFile(std::string iniPath) { settingsFile_ = std::move(iniPath); }
  bool Signed() const { return signed_; }
  // Seconds since 1970-01-01 UTC, for the statement's expiry (tests set the clock).
  void SetClock(std::function<int64_t()> now) { now_ = std::move(now); }

  enum class Check { kNewer, kUpToDate, kFailed };
  // Finishes an install that a killed run left half done, then fetches the server's
  // "LastVer.txt" into "temp.dat" (at most 4 KiB, 30 s in all) and compares it with
  // the installed version.
  Check CheckForNewVersion();
  // Whether the version file at `path` names a version above the installed one; sets
  // RemoteVersion. A missing file counts as newer, with version 0.
  bool IsRemoteVersionNewer(const std::string& path);
  int32_t RemoteVersion() const { return remoteVersion_; }

  enum class Outcome {
    kComplete,    // every changed file installed and the version recorded (or nothing to do)
    kFailed,      // nothing changed (or an interrupted install could not be finished)
    kCancelled,   // stopped by the user; nothing changed
    kNoManifest,  // the manifest could not be fetched or is none; nothing changed
  };
  Outcome Run();

  // What the user asked: stop at the next chance. The dialog also stops the client.
  void Cancel() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }

  std::string TempFile() const { return appDir_ + "temp.dat"; }

 private:
  Outcome Fail(const std::string& logLine);
  // Finishes what a killed run left (see uInstaller.h); false, with the log line in
  // `failure`, when it cannot be finished now.
  bool FinishInterruptedInstall(std::string* failure);
  // A signed update that does not hold: a log line naming why, the box, nothing changed.
  Outcome Refuse(const std::string& why);
  Outcome Cancelled(install::TStaging& staging);
  // Fetches "Versions.keys" and follows it from the configured key: "" with the newest
  // key and the links followed, else why the statement is refused (for the log).
  std::string FollowKeyRotation(signedstatement::PublicKey* newest, size_t* steps);
  // Records `key` in the settings file and trusts it from now on: "" when done, else
  // the log line of the failure.
  std::string RecordKey(const signedstatement::PublicKey& key, size_t steps);
  // "（连接中断）" and the like: why the client's last download failed.
  std::string DownloadFailure() const;

  IFileDownLoadClient& client_;
  IUpdateRunSink& sink_;
  std::string appDir_;
  int32_t remoteVersion_ = 0;
  uint32_t versionCheckMs_ = kVersionCheckMs;
  bool cancelled_ = false;
  bool signed_ = false;
  signedstatement::PublicKey key_{};
  std::string keyProblem_;
  std::string settingsFile_;
  std::function<int64_t()> now_;
};
