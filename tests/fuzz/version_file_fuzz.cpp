// Fuzz target of the version files ("LastVer.txt" from the server, "lastVer.txt" of
// the installation), read and written the way the portable reader does: from the
// bytes and through a real file. A version written must be read back, under both
// spellings of its key, and every other section must keep its entries.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "text/profile.h"
#include "uVersionFile.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("version_file", what);
}

std::string g_path;

bool SameEntries(const profile::Section& a, const profile::Section& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    if (a.entries[i].key != b.entries[i].key || a.entries[i].value != b.entries[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  g_path = std::string(dir) + "/version_fuzz_" + std::to_string(getpid()) + ".txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  // The read, from the bytes.
  const auto text = version::FindProfileValue(content, "ver", "LastVer");
  Check(text == version::FindProfileValue(content, "VER", "lastver"), "names matched with their case");
  const int32_t read = text ? version::ParseProfileInt(*text).value_or(0) : 0;
  if (text) {
    if (const auto v = version::ParseProfileInt(*text)) {
      Check(version::ParseProfileInt(std::to_string(*v)) == *v, "a number does not read back from its digits");
    }
  }

  // The same through a file.
  {
    std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  Check(version::ReadVersionFile(g_path) == read, "the file reads another version than its bytes");

  // The next version written over it, as the updater does after an update.
  const int32_t next = read == INT32_MAX ? 1 : read + 1;
  const std::string updated = version::SetProfileValue(content, "ver", "lastVer", std::to_string(next));
  const auto back = version::FindProfileValue(updated, "ver", "LastVer");
  Check(back && version::ParseProfileInt(*back) == next, "a version written is not read back");
  const auto before = profile::ReadSections(content);
  const auto after = profile::ReadSections(updated);
  for (const profile::Section& s : before) {
    if (profile::EqualNoCase(s.name, "ver")) continue;
    const profile::Section* kept = profile::FindSection(after, s.name);
    const profile::Section* first = profile::FindSection(before, s.name);
    if (first != &s) continue;  // a repeated section: the first one stands for it
    Check(kept && SameEntries(*kept, s), "writing the version changed another section");
  }
  std::string error;
  Check(version::WriteVersionFile(g_path, next, &error), "the version file could not be written");
  Check(version::ReadVersionFile(g_path) == next, "a version written to the file is not read back");
  std::remove(g_path.c_str());
  return 0;
}
