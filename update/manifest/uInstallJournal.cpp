/*
 * Writes and reads the install journal as tab-separated lines. Format always writes the second
 * format, while Parse accepts either format and rebuilds the Journal only when every line checks
 * out; otherwise it returns none. Staged names are held to IsStagedName, and targets and folders
 * to installnames::PathProblem, so a parsed journal can name only paths inside the installation.
 */
#include "uInstallJournal.h"

#include "text/decimal.h"
#include "text/profile.h"
#include "uInstallNames.h"

namespace installjournal {

namespace {

constexpr char kHeader1[] = "gyrelot-install\t1";
constexpr char kHeader2[] = "gyrelot-install\t2";

// Every tab starts a new field and empty fields are kept: "a\t\tb" gives three fields, and a line
// without a tab gives one.
std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// A version line: "<key>\t<decimal>".
std::optional<int32_t> VersionLine(std::string_view line, std::string_view key) {
  // Exactly two fields with the key first; the number is parsed with txt::ParseWhole, and none
  // results when it does not parse.
  const auto fields = SplitTabs(line);
  if (fields.size() != 2 || fields[0] != key) return std::nullopt;
  return txt::ParseWhole<int32_t>(fields[1]);
}

}  // namespace

std::string StagedName(int n) {
  return "file" + std::to_string(n) + ".dat";
}

bool IsStagedName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  // A name ending in ".old" in any case, such as "file3.dat.OLD", is refused so a staged file can
  // never be taken for a backup; the loop below keeps it off the journal, its temporary name, the
  // marker and the version backup.
  const std::string_view suffix = kBackupSuffix;
  if (name.size() >= suffix.size() &&
      profile::EqualNoCase(name.substr(name.size() - suffix.size()), suffix)) {
    return false;
  }
  for (const char* own : {kJournalName, kJournalTemp, kRollbackMarker, kVersionBackup}) {
    if (profile::EqualNoCase(name, own)) return false;
  }
  return true;
}

std::string Format(const Journal& j) {
  std::string out = std::string(kHeader2) + "\r\n";
  out += "version\t" + std::to_string(j.version) + "\r\n";
  // A journal without a "from" value is written with 0 there, and always under the second header.
  out += "from\t" + std::to_string(j.from.value_or(0)) + "\r\n";
  for (const auto& f : j.folders) out += "folder\t" + f + "\r\n";
  for (const auto& f : j.files) {
    const char* before = !f.replaces ? "new" : f.readOnly ? "readonly" : "replace";
    out += "file\t" + f.staged + "\t" + f.target + "\t" + before + "\r\n";
  }
  // The count covers folder and file lines together: two folders and three files give "end\t5".
  out += "end\t" + std::to_string(j.folders.size() + j.files.size()) + "\r\n";
  return out;
}

std::optional<Journal> Parse(std::string_view text) {
  // Whole lines only: the last one ends with its line break.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  if (lines.size() < 3) return std::nullopt;
  const bool second = lines.front() == kHeader2;
  if (!second && lines.front() != kHeader1) return std::nullopt;
  const size_t head = second ? 3 : 2;  // header, version and (in the second format) from
  // The end line must come after the head, so the second format needs at least four lines.
  if (lines.size() < head + 1) return std::nullopt;

  Journal j;
  const auto version = VersionLine(lines[1], "version");
  if (!version) return std::nullopt;
  j.version = *version;
  if (second) {
    j.from = VersionLine(lines[2], "from");
    if (!j.from) return std::nullopt;
  }

  const auto end = SplitTabs(lines.back());
  if (end.size() != 2 || end[0] != "end") return std::nullopt;
  const auto count = txt::ParseWhole<size_t>(end[1]);
  // Every line between the head and the end line must be counted: nine lines in the second format
  // must end with 5.
  if (!count || *count != lines.size() - head - 1) return std::nullopt;

  for (size_t i = head; i + 1 < lines.size(); ++i) {
    const auto fields = SplitTabs(lines[i]);
    // Folders are accepted only before the first file; a folder line after a file falls through to
    // the refusal below, and a folder may end in a separator.
    if (fields.size() == 2 && fields[0] == "folder" && j.files.empty()) {
      std::string folder(fields[1]);
      if (!installnames::PathProblem(folder, true).empty()) return std::nullopt;
      j.folders.push_back(std::move(folder));
    } else if (fields.size() == (second ? 4u : 3u) && fields[0] == "file") {
      // The fields are the staged name, then the target; in the first format a file counts as
      // replacing one that was not read-only.
      StagedFile f{std::string(fields[2]), std::string(fields[1]), true, false};
      if (second) {
        if (fields[3] != "replace" && fields[3] != "readonly" && fields[3] != "new") return std::nullopt;
        f.replaces = fields[3] != "new";
        f.readOnly = fields[3] == "readonly";
      }
      if (!IsStagedName(f.staged) || !installnames::PathProblem(f.target).empty()) return std::nullopt;
      // Two lines naming the same staged file, in any case, are refused.
      for (const auto& other : j.files) {
        if (profile::EqualNoCase(other.staged, f.staged)) return std::nullopt;
      }
      j.files.push_back(std::move(f));
    } else {
      return std::nullopt;
    }
  }
  return j;
}

}  // namespace installjournal
