#include "uUpdateRun.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "io/input_file.h"
#include "text/hex.h"
#include "uFileDigest.h"
#include "uKeyRotation.h"
#include "uPublicKeySetting.h"
#include "uSigning.h"
#include "uTxtTable.h"
#include "uUpdateLogic.h"
#include "uVersionFile.h"
#include "win/file_attributes.h"

namespace {

constexpr char kNoManifest[] = "版本信息为空或无法读取..";
constexpr char kNotComplete[] = "升级没有完成，已经保持原来的版本。下次启动时会再次尝试升级。";
constexpr char kRefused[] = "升级内容没有通过签名校验，已经拒绝本次升级，保持原来的版本。";

}  // namespace

TUpdateRun::TUpdateRun(IFileDownLoadClient& client, IUpdateRunSink& sink, std::string appDir)
    : client_(client), sink_(sink), appDir_(std::move(appDir)) {}

std::string TUpdateRun::DownloadFailure() const {
  return "（" + updatelogic::DownloadFailureText(client_.GetLastFailure()) + "）";
}

bool TUpdateRun::FinishInterruptedInstall(std::string* failure) {
  std::string why;
  switch (install::CompleteInterruptedInstall(appDir_, &why)) {
    case install::Recovery::kNone:
      if (!why.empty()) sink_.Log(">>" + why);  // a record that could not be read was dropped
      return true;
    case install::Recovery::kCompleted: sink_.Log(">>上次未完成的升级已经完成"); return true;
    case install::Recovery::kUndone: sink_.Log(">>上次失败的升级已经还原"); return true;
    case install::Recovery::kFailed: break;
  }
  *failure = ">>上次未完成的升级无法完成：" + why;
  return false;
}

TUpdateRun::Check TUpdateRun::CheckForNewVersion() {
  // An install that a killed process left half done is finished first, whatever the
  // server says and the user answers: its files were verified and agreed to, and the
  // installation must not stay a mix of two versions (nor keep the staged files and
  // backups). It can also have recorded the new version already, so it comes before
  // the comparison. One that cannot be finished now is tried again by the run.
  std::string failure;
  if (!FinishInterruptedInstall(&failure)) sink_.Log(failure);
  sink_.ShowStatus("正在获得版本信息..");
  // Before the dialog shows there is nothing to cancel with: the check is bounded in
  // size and in time, whatever the server does.
  client_.SetLimits(kMaxVersionFileBytes, versionCheckMs_);
  const bool fetched = client_.DownloadFile("LastVer.txt", TempFile().c_str()) != FALSE;
  client_.SetLimits(0, 0);
  if (!fetched) {
    sink_.Log("获取版本信息失败.." + DownloadFailure());
    return Check::kFailed;
  }
  if (IsRemoteVersionNewer(TempFile())) return Check::kNewer;
  sink_.Log("没有发现新版本");
  return Check::kUpToDate;
}

bool TUpdateRun::IsRemoteVersionNewer(const std::string& path) {
  if (!winapp::FileExists(path)) return true;
  remoteVersion_ = version::ReadVersionFile(path);
  const int32_t local = version::ReadVersionFile(appDir_ + "lastVer.txt");
  return local < remoteVersion_;
}

TUpdateRun::Outcome TUpdateRun::Fail(const std::string& logLine) {
  sink_.Log(logLine);
  sink_.Tell(kNotComplete);
  return Outcome::kFailed;
}

void TUpdateRun::SetPublicKey(const std::string& hex) {
  keyProblem_.clear();
  signed_ = !hex.empty();
  if (signed_ && !txt::FromHex(hex, key_.data(), key_.size()))
    keyProblem_ = "update.ini 中的 PublicKey 不是64位十六进制数字";
  else if (signed_ && !signing::UsableKey(key_))
    keyProblem_ = "update.ini 中的 PublicKey 不是有效的公钥";
}

TUpdateRun::Outcome TUpdateRun::Refuse(const std::string& why) {
  sink_.Log(">>拒绝升级：" + why);
  sink_.Tell(kRefused);
  return Outcome::kFailed;
}

std::string TUpdateRun::FollowKeyRotation(signedstatement::PublicKey* newest, size_t* steps) {
  const std::string head = "Versions.sig 的签名无法用配置的公钥验证，";
  client_.SetLimits(kMaxKeyChainBytes, 0);
  const bool fetched = client_.DownloadFile(keyrotation::kFileName, TempFile().c_str()) != FALSE;
  client_.SetLimits(0, 0);
  if (!fetched) return head + "也无法下载公钥轮换记录 " + keyrotation::kFileName + DownloadFailure();
  std::string chain, error;
  if (!io::ReadWholeFile(TempFile(), chain, error))
    return head + "也无法读取公钥轮换记录 " + keyrotation::kFileName + "（" + error + "）";
  const keyrotation::Followed followed = keyrotation::FollowChain(chain, key_);
  if (!followed.problem.empty())
    return head + "公钥轮换记录 " + keyrotation::kFileName + " 不能使用：" + followed.problem;
  *newest = followed.newest;
  *steps = followed.steps;
  return std::string();
}

std::string TUpdateRun::RecordKey(const signedstatement::PublicKey& key, size_t steps) {
  const std::string hex = txt::HexLower(key.data(), key.size());
  std::string why = "没有可以写入的 update.ini";
  if (settingsFile_.empty() || !keysetting::RecordPublicKey(settingsFile_, hex, &why))
    return ">>新的签名公钥无法写入 update.ini（" + why + "），已经保持原来的版本";
  key_ = key;
  sink_.Log(">>发布者的签名公钥已按 " + std::string(keyrotation::kFileName) + " 轮换" +
            std::to_string(steps) + "次，update.ini 的 PublicKey 已改为 " + hex + "，从此只信任新公钥");
  return std::string();
}

TUpdateRun::Outcome TUpdateRun::Cancelled(install::TStaging& staging) {
  staging.Remove();
  sink_.Log(">>升级已取消，已经保持原来的版本");
  return Outcome::kCancelled;
}

TUpdateRun::Outcome TUpdateRun::Run() {
  // An install that a killed process left half done is finished first (normally the
  // version check has done so already): its files are verified, and the installation
  // must not stay mixed.
  std::string why;
  if (!FinishInterruptedInstall(&why)) return Fail(why);
  why.clear();

  // With a key, the statement first: what the manifest must be, and by which key.
  std::string statement;
  signedstatement::PublicKey statementKey = key_;
  size_t rotations = 0;
  if (signed_) {
    if (!keyProblem_.empty()) return Refuse(keyProblem_);
    client_.SetLimits(kMaxStatementBytes, 0);
    const bool gotStatement = client_.DownloadFile("Versions.sig", TempFile().c_str()) != FALSE;
    client_.SetLimits(0, 0);
    if (!gotStatement) {
      if (cancelled_) return Outcome::kCancelled;
      return Refuse("无法下载 Versions.sig" + DownloadFailure());
    }
    std::string error;
    if (!io::ReadWholeFile(TempFile(), statement, error))
      return Refuse("无法读取 Versions.sig（" + error + "）");
    // A statement that the configured key did not sign may be signed by a key the
    // publisher has rotated to since: the chain beside it says which.
    const signedstatement::Parsed parsed = signedstatement::ParseStatement(statement);
    if (parsed.ok && !signing::Verify(key_, parsed.signedPart, parsed.signature)) {
      const std::string why = FollowKeyRotation(&statementKey, &rotations);
      if (!why.empty()) return cancelled_ ? Outcome::kCancelled : Refuse(why);
    }
  }

  // The manifest.
  client_.SetLimits(kMaxManifestBytes, 0);
  const bool fetched = client_.DownloadFile("Versions.txt", TempFile().c_str()) != FALSE;
  client_.SetLimits(0, 0);
  if (!fetched) {
    if (cancelled_) return Outcome::kCancelled;
    sink_.Log("下载失败：Versions.txt" + DownloadFailure());
    sink_.Tell("下载版本信息失败..");
    return Outcome::kNoManifest;
  }
  if (signed_) {
    signedstatement::Expectation expected;
    expected.key = statementKey;
    expected.publishedVersion = remoteVersion_;
    expected.installedVersion = version::ReadVersionFile(appDir_ + "lastVer.txt");
    expected.now = now_ ? now_() : static_cast<int64_t>(std::time(nullptr));
    expected.manifestSha256 = signing::FileSha256(TempFile()).value_or(std::string());
    const std::string why = signedstatement::CheckStatement(statement, expected);
    if (!why.empty()) {
      if (rotations == 0) return Refuse(why);
      return Refuse(why + "（公钥已按 Versions.keys 轮换" + std::to_string(rotations) + "次）");
    }
    // The new key is recorded now, before a file is fetched: the chain and the
    // statement prove it whatever becomes of the files, and from here on the old key
    // alone must not be able to feed this installation anything, even when this
    // install fails, is cancelled or is cut short (an install that the next start
    // finishes from its journal goes through no statement at all).
    if (rotations > 0) {
      const std::string failure = RecordKey(statementKey, rotations);
      if (!failure.empty()) return Fail(failure);
    }
  }
  TTxtTable manifest;
  std::string problem;
  try {
    manifest.LoadFromFile(TempFile());
    problem = updatelogic::ManifestProblem(manifest);
  } catch (const TTxtTableError& e) {
    problem = e.what();
  }
  if (!problem.empty()) {
    // A page of the wrong kind, a manifest cut short or one that would touch the
    // updater itself: nothing is done with any of it.
    sink_.Log(kNoManifest + std::string("（") + problem + "）");
    sink_.Tell(kNoManifest);
    return Outcome::kNoManifest;
  }
  if (signed_) {
    // Signed, yet without the size and SHA-256 a download is held to: nothing to check.
    const std::string why = updatelogic::SignedRowsProblem(manifest);
    if (!why.empty()) return Refuse(why);
  }
  sink_.Log("下载版本信息成功");
  sink_.Log(">>启动待升级文件分析");

  // The analysis: which files differ from the manifest (the one digest comparison
  // that the check of a download uses too). The window is served between and during
  // the digests, so it stays live over a large installation.
  std::vector<std::string> folders;
  struct Change {
    std::string name;
    std::string digest;
    std::string sha256;  // with a key: the row's SHA-256 and size
    int64_t size = 0;
  };
  std::vector<Change> changes;
  for (manifest.First(); !manifest.Eof(); manifest.Next()) {
    const std::string name = manifest.GetValue(1);
    const std::string digest = manifest.GetValue(2);
    if (name.empty()) continue;
    if (digest.empty()) {
      if (!winapp::FolderExists(appDir_ + name)) folders.push_back(name);
      continue;
    }
    if (!sink_.KeepGoing() || cancelled_) return Outcome::kCancelled;
    // A digest given up because the run is to stop is no digest of a changed file:
    // whether the stop came from Cancel or from the sink, the analysis ends here.
    bool stopped = false;
    const std::optional<std::string> installed = FileMd5(appDir_ + name, [this, &stopped] {
      stopped = !sink_.KeepGoing() || cancelled_;
      return !stopped;
    });
    if (stopped || cancelled_) return Outcome::kCancelled;
    if (!updatelogic::DigestMatches(installed, digest)) {
      Change c{name, digest, std::string(), 0};
      if (signed_) {
        c.sha256 = manifest.GetValue(3);
        c.size = updatelogic::RowSize(manifest.GetValue(4)).value_or(-1);
      }
      changes.push_back(std::move(c));
    }
  }
  char line[96];
  std::snprintf(line, sizeof line, ">>分析成功，有%d个文件需要更新", static_cast<int>(changes.size()));
  sink_.Log(line);

  // The downloads, each into the staging folder and checked there.
  install::TStaging staging(appDir_);
  if (!staging.Prepare(&why)) return Fail(">>暂存目录无法建立：" + why);
  std::vector<install::StagedFile> staged;
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    const std::string shown = updatelogic::DisplayName(c.name);
    if (!sink_.KeepGoing() || cancelled_) return Cancelled(staging);
    sink_.ShowFile(shown, static_cast<int>(i) + 1, static_cast<int>(changes.size()));
    sink_.Log(">>下载文件：" + shown);
    const std::string local = staging.PathFor(static_cast<int>(i));
    // With a key, a larger announced size fails the call before a byte is written.
    if (signed_) client_.SetLimits(c.size > 0 && c.size <= INT32_MAX ? static_cast<int32_t>(c.size) : 0, 0);
    const bool downloaded = client_.DownloadFile(c.name.c_str(), local.c_str()) != FALSE;
    if (signed_) client_.SetLimits(0, 0);
    if (!downloaded) {
      if (cancelled_) return Cancelled(staging);
      staging.Remove();
      if (signed_ && client_.GetLastFailure() == dfTooLarge)
        return Refuse(c.name + "：服务器告知的大小不是签名的大小 " + std::to_string(c.size) + " 字节");
      return Fail(">>下载失败：" + c.name + DownloadFailure());
    }
    if (signed_) {
      // What arrived must be the signed row's bytes, all of them, before anything moves.
      io::InputFile arrived = io::InputFile::Open(local);
      const int64_t size = arrived.IsOpen() ? arrived.Size() : -1;
      arrived.Close();
      if (size != c.size) {
        staging.Remove();
        return Refuse(c.name + "：收到 " + std::to_string(size) + " 字节，签名的大小是 " +
                      std::to_string(c.size) + " 字节");
      }
      if (signing::FileSha256(local) != c.sha256) {
        staging.Remove();
        return Refuse(c.name + "：SHA-256 与签名的不符");
      }
    }
    // The digest of the bytes as they were written; the file is read again only when
    // the client has none.
    char written[33];
    const std::optional<std::string> digest =
        client_.GetLastDigest(written) ? std::optional<std::string>(written) : FileMd5(local);
    if (!updatelogic::DigestMatches(digest, c.digest)) {
      staging.Remove();
      return Fail(">>文件校验失败：" + c.name + "（与版本信息不符）");
    }
    staged.push_back({c.name, staging.NameFor(static_cast<int>(i))});
  }
  if (!sink_.KeepGoing() || cancelled_) return Cancelled(staging);

  // Every file is here and verified: now they go in place, all or none, and the
  // version with them.
  for (const std::string& f : folders) sink_.Log(">>创建目录 " + f);
  const install::InstallResult done = staging.Install(
      staged, folders, remoteVersion_, [this](int n, int total) { sink_.Installed(n, total); });
  if (!done.ok) {
    if (done.versionFailed) return Fail(">>版本写入失败（" + done.why + "）");
    return Fail(">>文件替换失败：" + done.what + "（" + done.why + "）");
  }
  winapp::ForceDeleteFile(TempFile());
  sink_.Log(">>>>升级完成");
  return Outcome::kComplete;
}
