/*
 * Pure string and number rules that the updater's dialog and run rely on. They cut file names for
 * display, build the progress and elapsed-time texts, check that a downloaded manifest is well
 * formed and, with a key, that each file row carries a SHA-256 and a size. They also compare
 * digests and give words for download failures. None of them touches a window or a file;
 * ManifestProblem leaves the name rules to installnames::PathProblem.
 */
#include "uUpdateLogic.h"

#include <cstdio>
#include <vector>

#include "text/decimal.h"
#include "uInstallNames.h"
#include "uTxtTable.h"

namespace updatelogic {

namespace {

// GBK lead bytes span 0x81..0xFE; a byte below 0x80 is ASCII and is never taken as the start of a
// pair.
bool IsGbkLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

bool IsDigest(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

std::string DisplayName(const std::string& gbkName) {
  size_t start = 0;
  // Walks byte by byte, moving start past each separator: for "bin\\a.dll", start ends at 4 and
  // the result is "a.dll". A lead byte that is the last byte falls through and is tested alone.
  for (size_t i = 0; i < gbkName.size();) {
    const unsigned char c = static_cast<unsigned char>(gbkName[i]);
    if (IsGbkLead(c) && i + 1 < gbkName.size()) {
      i += 2;  // a double-byte character: its second byte is never a separator
      continue;
    }
    if (c == '\\' || c == ':') start = i + 1;
    ++i;
  }
  return gbkName.substr(start);
}

int32_t ProgressPercent(int32_t total, int32_t received) {
  if (total <= 0) return 0;
  // The product is 64-bit because received 30,000,000 times 100 would overflow 32 bits. For
  // example, total 2000 and received 500 give 25, and received above total is clamped to 100.
  const int64_t p = static_cast<int64_t>(received) * 100 / total;
  return static_cast<int32_t>(p < 0 ? 0 : (p > 100 ? 100 : p));
}

std::string SpeedText(int32_t total, int32_t received) {
  char buf[64];
  // Integer division truncates, so 1999 bytes shows as 1 K.
  std::snprintf(buf, sizeof buf, "%d K/%d K", received / 1000, total / 1000);
  return buf;
}

std::string TickText(uint32_t nowTick, uint32_t startTick) {
  // The unsigned subtraction stays correct across the 32-bit tick wrap-around.
  const uint32_t elapsed = nowTick - startTick;
  return "已用时间：" + std::to_string(elapsed / 1000) + "秒";
}

std::string ManifestNameProblem(const std::string& gbkName) {
  return installnames::PathProblem(gbkName);
}

std::string ManifestProblem(const TTxtTable& manifest) {
  if (manifest.FieldNames.size() < 3) return "表头少于三列";
  // A 32-hex-digit value in the header's third column means a file row was read as the header.
  if (IsDigest(manifest.FieldNames[2])) return "表头的位置是一行文件记录";
  for (const TTxtRecord& row : manifest.Records) {
    const std::string name = row.Values.size() > 1 ? row.Values[1] : std::string();
    const std::string digest = row.Values.size() > 2 ? row.Values[2] : std::string();
    // A row with neither name nor digest is skipped, but a digest without a name is refused.
    if (name.empty()) {
      if (!digest.empty()) return "文件记录没有文件名";
      continue;  // the installation folder itself
    }
    if (!digest.empty() && !IsDigest(digest)) return name + "：校验码 " + digest + " 无效";
    const std::string problem = ManifestNameProblem(name);
    if (!problem.empty()) return name + "：" + problem;
  }
  return std::string();
}

std::optional<int64_t> RowSize(const std::string& text) {
  // Digits only (no sign), at most 18 of them: always an int64_t.
  if (text.size() > 18) return std::nullopt;
  const std::optional<uint64_t> size = txt::ParseWhole<uint64_t>(text);
  if (!size) return std::nullopt;
  return static_cast<int64_t>(*size);
}

std::string SignedRowsProblem(const TTxtTable& manifest) {
  for (const TTxtRecord& row : manifest.Records) {
    const std::string name = row.Values.size() > 1 ? row.Values[1] : std::string();
    const bool file = row.Values.size() > 2 && !row.Values[2].empty();
    if (!file) continue;
    const std::string sha = row.Values.size() > 3 ? row.Values[3] : std::string();
    bool shaOk = sha.size() == 64;
    // Uppercase hex is refused here, unlike DigestMatches, which ignores letter case.
    for (char c : sha) shaOk = shaOk && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!shaOk) return name + "：版本信息中没有它的 SHA-256（fsha256 列）";
    if (!RowSize(row.Values.size() > 4 ? row.Values[4] : std::string()))
      return name + "：版本信息中没有它的大小（fsize 列）";
  }
  return std::string();
}

bool DigestMatches(const std::optional<std::string>& fileMd5, const std::string& manifestMd5) {
  if (!fileMd5) return false;
  // An empty FileMd5 result is compared as kEmptyDigest, so an empty file matches a manifest row
  // carrying that digest.
  const std::string actual = fileMd5->empty() ? kEmptyDigest : *fileMd5;
  if (actual.size() != manifestMd5.size()) return false;
  for (size_t i = 0; i < actual.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(actual[i]) != lower(manifestMd5[i])) return false;
  }
  return true;
}

std::string DownloadFailureText(int32_t failure) {
  // The values of TDownloadFailure (uFileTrans_Intf.h).
  static const char* const kTexts[] = {
      "没有错误", "无法连接服务器", "服务器上没有此文件", "连接中断", "速度过慢", "文件过大",
      "写入失败", "已取消",         "数据错误",           "超时",
  };
  // An index outside the table gives "未知错误"; for example, 3 gives "连接中断".
  if (failure < 0 || failure >= static_cast<int32_t>(sizeof kTexts / sizeof kTexts[0])) return "未知错误";
  return kTexts[failure];
}

bool SameProgramName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII a..z are folded; every other byte must match exactly.
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace updatelogic
