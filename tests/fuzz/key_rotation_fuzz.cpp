// Fuzz target of the key rotation chain "Versions.keys": whatever the server sends, the
// reader either refuses it with a reason or gives links that compose back to the very
// bytes, follow on from each other and never name a key twice; and no chain leads an
// installation on from the fixed test key, whose signatures no input can carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "uKeyRotation.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("key_rotation", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const keyrotation::Parsed p = keyrotation::ParseChain(bytes);
  if (!p.ok) {
    Check(!p.problem.empty(), "a refusal without a reason");
    Check(p.links.empty(), "a refused chain with links");
  } else {
    Check(!p.links.empty() && p.links.size() <= keyrotation::kMaxLinks, "a chain of no links or too many");
    std::string composed;
    for (size_t i = 0; i < p.links.size(); ++i) {
      const keyrotation::Link& link = p.links[i];
      composed += keyrotation::ComposeLink(link);
      Check(link.oldKey != link.newKey, "a link to its own key");
      if (i > 0) Check(link.oldKey == p.links[i - 1].newKey, "a link that does not follow on");
      for (size_t j = 0; j < i; ++j)
        Check(p.links[j].oldKey != link.newKey && p.links[j].newKey != link.newKey,
              "a key twice in the chain");
    }
    Check(composed == bytes, "the links do not compose back to the bytes that were read");
  }
  keyrotation::PublicKey key;
  key.fill(0x5A);
  const keyrotation::Followed f = keyrotation::FollowChain(bytes, key);
  Check(!f.problem.empty(), "a chain led on from a key that signed none of it");
  return 0;
}
