// Fuzz target of the signed statement "Versions.sig": whatever the server sends, the
// reader either refuses it with a reason or gives a statement that composes back to
// the very bytes that were signed; and the updater's checks refuse anything that the
// fixed test key did not sign.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "uSignedStatement.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("signed_statement", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const signedstatement::Parsed p = signedstatement::ParseStatement(bytes);
  if (!p.ok) {
    Check(!p.problem.empty(), "a refusal without a reason");
  } else {
    Check(size <= signedstatement::kMaxStatementBytes, "a statement longer than any allowed");
    Check(signedstatement::ComposeSignedPart(p.statement) == p.signedPart,
          "the signed part does not compose back from what was read");
    Check(bytes.substr(0, p.signedPart.size()) == p.signedPart, "the signed part is not the statement's start");
    const std::string whole = signedstatement::ComposeStatement(p.signedPart, p.signature);
    const signedstatement::Parsed again = signedstatement::ParseStatement(whole);
    Check(again.ok && again.signedPart == p.signedPart && again.signature == p.signature,
          "a composed statement does not read back");
  }
  // No input is signed by this key (the signature would have to be forged), so the
  // checks must refuse every one of them.
  signedstatement::Expectation expected;
  expected.key.fill(0x5A);
  expected.publishedVersion = p.ok ? p.statement.version : 7;
  expected.installedVersion = expected.publishedVersion - 1;
  expected.now = 0;
  expected.manifestSha256 = p.ok ? p.statement.manifestSha256 : std::string(64, '0');
  Check(!signedstatement::CheckStatement(bytes, expected).empty(), "an unsigned statement was accepted");
  return 0;
}
