// What a manifest may put in an installation, and what the updater keeps for itself:
// one set of rules for the publish tool, the update run and the installer, so that no
// publication is made that every updater would refuse.
//
// Names are GBK bytes, relative to the installation folder, parts separated by "\"
// (a "/" counts as one too); the second byte of a double-byte character is never a
// separator, whatever its value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace installnames {

// The staging folder inside the installation, where downloads land before they are
// put in place, and where replaced files wait to be removed.
inline constexpr char kStagingFolder[] = "update.staging";

// The top-level entries that belong to the updater and to no publication: its
// settings, its version file, its landing file and its staging folder. The updater's
// program and its transport DLL are not among them: a release may replace them (the
// installer moves a running file aside).
inline constexpr const char* kUpdaterOwn[] = {"update.ini", "lastVer.txt", "temp.dat", kStagingFolder};

// Whether `name` (one part, at the top of the installation) is one of kUpdaterOwn, in
// any letter case.
bool IsUpdaterOwn(std::string_view name);

// The parts of a path, split at separators (GBK-aware).
std::vector<std::string_view> SplitParts(std::string_view path);
// Whether the last character of a GBK string is a separator.
bool EndsWithSeparator(std::string_view path);

// Why a path may not be installed.
enum class Issue {
  kNone,
  kEmpty,             // no name at all
  kColon,             // a drive letter or a stream
  kControl,           // a control character
  kForbidden,         // one of < > " | ? *, which Windows cannot have in a name
  kAbsolute,          // a leading separator
  kEmptyPart,         // two separators in a row, or one at the end of a file's path
  kDots,              // a part made only of dots: "." or "..", or more
  kTrailingDotBlank,  // a part ending in a dot or a blank, which Windows would drop
  kUpdaterOwn,        // one of the updater's own entries at the top
};

// What is wrong with `path`, checked in the order of the list above. A folder
// (`folder`) may end with one separator. So ".." and "update.staging." are both
// refused: Windows would read them as the parent and as the staging folder.
Issue Check(std::string_view path, bool folder = false);

// The same in words for the updater's log (Chinese), or "" when the path may be
// installed.
std::string PathProblem(std::string_view path, bool folder = false);

}  // namespace installnames
