// The publisher's public key in the updater's settings: update.ini, section [update],
// PublicKey=. The installation's trust moves with a key rotation, and the new key has
// to outlive the process: it is written back into the file the updater reads it from.
#pragma once

#include <string>

namespace keysetting {

// Sets PublicKey= of section [update] in the ini file at `iniPath` (GBK) to
// `publicHex`, keeping every other line: the file is read whole, the new text written
// to "<iniPath>.tmp", flushed, and renamed over the file (its read-only attribute
// taken off for the rename and put back). The file is then read back. False, with
// the reason for the log (Chinese), when the file does not hold the key afterwards.
bool RecordPublicKey(const std::string& iniPath, const std::string& publicHex, std::string* why);

}  // namespace keysetting
