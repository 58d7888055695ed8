// Fuzz target of the manifest checks of the update run: the bytes are read as
// "Versions.txt" is, and a manifest the checks pass is walked as the run walks it:
// every file name it would fetch or folder it would make must stay inside the
// installation and every digest be one. The bytes are also tried as one name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "uTxtTable.h"
#include "uUpdateLogic.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("manifest", what);
}

bool IsDigest(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsSuffix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(whole.size() - part.size(), part.size(), part) == 0;
}

// The name with each double-byte character as 'X', or nothing when it is no GBK (a
// lead byte without a trail byte of the code page): such a name is refused by the
// server and by publish, and the file functions would read it differently.
bool AsciiShape(const std::string& name, std::string& shape) {
  shape.clear();
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      shape += static_cast<char>(c);
      continue;
    }
    if (c == 0x80 || c == 0xFF || i + 1 == name.size()) return false;
    const unsigned char t = static_cast<unsigned char>(name[i + 1]);
    if (t < 0x40 || t == 0x7F || t == 0xFF) return false;
    shape += 'X';
    ++i;
  }
  return true;
}

// What the installation must never be asked to write, whatever the checks say:
// checked again here on the name's shape, without the checks' own code.
void CheckInstallable(const std::string& name) {
  Check(!name.empty(), "an empty name passed");
  Check(IsSuffix(updatelogic::DisplayName(name), name), "the display name is not the end of the name");
  std::string shape;
  if (!AsciiShape(name, shape)) return;
  Check(shape.front() != '\\' && shape.front() != '/', "an absolute name passed");
  Check(shape.find(':') == std::string::npos, "a name with a colon passed");
  size_t start = 0;
  for (size_t i = 0; i <= shape.size(); ++i) {
    if (i < shape.size() && shape[i] != '\\' && shape[i] != '/') continue;
    const std::string part = shape.substr(start, i - start);
    Check(!part.empty() && part != "." && part != "..", "a name with an empty, . or .. part passed");
    Check(part.back() != '.' && part.back() != ' ', "a part ending in a dot or a blank passed");
    start = i + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // The bytes as one name.
  const std::string problem = updatelogic::ManifestNameProblem(bytes);
  if (problem.empty()) CheckInstallable(bytes);
  Check(IsSuffix(updatelogic::DisplayName(bytes), bytes), "the display name is not the end of the name");

  // The bytes as a manifest.
  TTxtTable manifest;
  try {
    manifest.LoadFromText(bytes);
  } catch (const TTxtTableError&) {
    return 0;
  }
  if (!updatelogic::ManifestProblem(manifest).empty()) return 0;
  Check(manifest.FieldNames.size() >= 3, "a manifest of fewer than three columns passed");
  for (manifest.First(); !manifest.Eof(); manifest.Next()) {
    const std::string name = manifest.GetValue(1);
    const std::string digest = manifest.GetValue(2);
    if (name.empty()) {
      Check(digest.empty(), "a digest without a name passed");
      continue;
    }
    Check(digest.empty() || IsDigest(digest), "a row with a broken digest passed");
    Check(updatelogic::ManifestNameProblem(name).empty(), "a row passed that its name's check refuses");
    CheckInstallable(name);
  }
  return 0;
}
