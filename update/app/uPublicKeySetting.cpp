/*
 * Records a public key in update.ini under section "update", key "PublicKey". The whole file is
 * read and the value set with the profile writer, so the other entries stay. The result replaces
 * the file through a ".tmp" file beside it, with read-only lifted only around that replace.
 * Reading it back confirms the key holds the new value.
 */
#include "uPublicKeySetting.h"

#include <windows.h>

#include "io/input_file.h"
#include "text/profile.h"
#include "uInstaller.h"
#include "win/gbk_text.h"
#include "win/handle.h"

namespace keysetting {

namespace {

constexpr char kSection[] = "update";
constexpr char kKey[] = "PublicKey";

}  // namespace

// False, with the reason in `why` when given, if the file cannot be read, is UTF-16, cannot be
// replaced, or lacks the key afterwards; a missing file is never created.
bool RecordPublicKey(const std::string& iniPath, const std::string& publicHex, std::string* why) {
  std::string reason;
  const bool ok = [&] {
    std::string content, error;
    if (!io::ReadWholeFile(iniPath, content, error)) {
      reason = "无法读取 update.ini：" + error;
      return false;
    }
    // The profile reader takes the file as GBK text; a UTF-16 file would be garbled.
    if (content.size() >= 2 &&
        ((content[0] == '\xFF' && content[1] == '\xFE') || (content[0] == '\xFE' && content[1] == '\xFF'))) {
      reason = "update.ini 是 UTF-16 编码，无法改写";
      return false;
    }
    const std::string updated = profile::SetProfileValue(content, kSection, kKey, publicHex);
    const std::wstring path = gbk::ToWide(iniPath);
    const DWORD attrs = GetFileAttributesW(path.c_str());
    const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    std::string failure;
    const bool replaced = install::ReplaceWholeFile(iniPath + ".tmp", iniPath, updated, &failure);
    // The read-only attribute is restored whether or not the replace succeeded.
    if (readOnly) SetFileAttributesW(path.c_str(), attrs);
    if (!replaced) {
      reason = "无法替换 update.ini：" + failure;
      return false;
    }
    std::string back;
    // The value read back must equal `publicHex` exactly.
    if (!io::ReadWholeFile(iniPath, back, error) ||
        profile::FindProfileValue(back, kSection, kKey) != publicHex) {
      reason = "写入后读出的 update.ini 中没有新公钥";
      return false;
    }
    return true;
  }();
  if (!ok && why) *why = reason;
  return ok;
}

}  // namespace keysetting
