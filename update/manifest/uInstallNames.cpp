/*
 * Judges paths from the manifest and the journal character by character as GBK, so the second byte
 * of a double-byte character is never taken for a separator or a forbidden sign. Check returns the
 * first Issue found, PathProblem turns it into log text, and SplitParts and IsUpdaterOwn serve
 * both.
 */
#include "uInstallNames.h"

#include "text/profile.h"

namespace installnames {

namespace {

bool IsGbkLead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

}  // namespace

bool IsUpdaterOwn(std::string_view name) {
  for (const char* own : kUpdaterOwn) {
    if (profile::EqualNoCase(name, own)) return true;
  }
  return false;
}

std::vector<std::string_view> SplitParts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i < path.size();) {
    // A lead byte followed by another byte is skipped as one character, so a second byte of 0x5C
    // does not split the path; both slashes separate, and "a\b/" gives "a", "b" and an empty part.
    if (IsGbkLead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      i += 2;
    } else if (path[i] == '\\' || path[i] == '/') {
      parts.push_back(path.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  parts.push_back(path.substr(start));
  return parts;
}

bool EndsWithSeparator(std::string_view path) {
  bool separator = false;
  for (size_t i = 0; i < path.size();) {
    if (IsGbkLead(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
      separator = false;
      i += 2;
    } else {
      // Only the last character decides, so a path ending in a double-byte character whose second
      // byte is a backslash does not count.
      separator = path[i] == '\\' || path[i] == '/';
      ++i;
    }
  }
  return separator;
}

Issue Check(std::string_view path, bool folder) {
  // Only one separator is dropped, and only for folders, so a folder ending in two separators
  // still fails on its empty part.
  if (folder && EndsWithSeparator(path)) path.remove_suffix(1);
  if (path.empty()) return Issue::kEmpty;
  // Character by character: a byte that is the second of a double-byte character is no
  // "|" and no separator.
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsGbkLead(c) && i + 1 < path.size()) {
      ++i;
      continue;
    }
    if (c == ':') return Issue::kColon;
    if (c < 0x20 || c == 0x7F) return Issue::kControl;
    for (const char bad : {'<', '>', '"', '|', '?', '*'}) {
      if (c == static_cast<unsigned char>(bad)) return Issue::kForbidden;
    }
  }
  const std::vector<std::string_view> parts = SplitParts(path);
  // A leading separator leaves the first part empty and is reported as an absolute path, not as an
  // empty part.
  if (parts.front().empty()) return Issue::kAbsolute;
  for (const std::string_view part : parts) {
    if (part.empty()) return Issue::kEmptyPart;
    // Parts made only of dots, such as "." and "..", are refused, as are parts ending in a dot or
    // blank, which Windows drops from a name.
    if (part.find_first_not_of('.') == std::string_view::npos) return Issue::kDots;
    if (part.back() == '.' || part.back() == ' ') return Issue::kTrailingDotBlank;
  }
  // Only the first part is compared with the updater's own names, so the same name inside a folder
  // passes.
  if (IsUpdaterOwn(parts.front())) return Issue::kUpdaterOwn;
  return Issue::kNone;
}

std::string PathProblem(std::string_view path, bool folder) {
  switch (Check(path, folder)) {
    case Issue::kNone: return "";
    case Issue::kEmpty: return "路径为空";
    case Issue::kColon: return "路径含有冒号（盘符）";
    case Issue::kControl: return "路径含有控制字符";
    case Issue::kForbidden: return "路径含有 Windows 不允许的字符（< > \" | ? *）";
    case Issue::kAbsolute: return "路径以分隔符开头（绝对路径）";
    case Issue::kEmptyPart: return "路径中有空的部分";
    case Issue::kDots: return "路径中有只由点组成的部分（会离开安装目录）";
    case Issue::kTrailingDotBlank: return "路径中有以点或空格结尾的部分";
    case Issue::kUpdaterOwn: return "路径是升级程序自己的文件：" + std::string(SplitParts(path).front());
  }
  // Reached only for a value outside the cases above.
  return "路径无效";
}

}  // namespace installnames
