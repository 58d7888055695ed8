// Fuzz target of the install's journal and the rules of installation names: whatever a
// file in the staging folder holds (a journal damaged by a crash, or one that someone
// else put there), the reader either refuses it or gives a journal whose every path the
// installer may write and every staged name is one of its own, and which writes back
// to a text that reads back the same. The name rules never read past their input and
// agree with their own words.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "uInstallJournal.h"
#include "uInstallNames.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("install_journal", what);
}

bool Same(const installjournal::Journal& a, const installjournal::Journal& b) {
  if (a.version != b.version || a.folders != b.folders || a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].target != b.files[i].target || a.files[i].staged != b.files[i].staged ||
        a.files[i].replaces != b.files[i].replaces)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const bool folder : {false, true}) {
    const installnames::Issue issue = installnames::Check(bytes, folder);
    Check((issue == installnames::Issue::kNone) == installnames::PathProblem(bytes, folder).empty(),
          "a name's issue and its words disagree");
  }
  const auto journal = installjournal::Parse(bytes);
  if (!journal) return 0;
  for (const auto& folder : journal->folders)
    Check(installnames::Check(folder, true) == installnames::Issue::kNone,
          "a journal's folder the installer may not make");
  for (const auto& f : journal->files) {
    Check(installnames::Check(f.target) == installnames::Issue::kNone,
          "a journal's file the installer may not write");
    Check(installjournal::IsStagedName(f.staged), "a journal's staged name that is not one");
  }
  const std::string text = installjournal::Format(*journal);
  const auto again = installjournal::Parse(text);
  Check(again.has_value(), "a journal written from one that was read does not read back");
  if (again) {
    Check(Same(*journal, *again), "a journal read back differs from the one written");
    Check(again->from == journal->from.value_or(0), "the earlier version did not survive the round trip");
  }
  return 0;
}
