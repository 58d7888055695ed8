// Fuzz target of the update protocol's records: one message goes in. At most one
// reader takes it, a path is never longer than its room, and what is taken encodes
// and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "uFileTrans_Struc.h"

namespace {

// Reports a finding and aborts when ok is false, so one broken promise ends the run with its input
// kept.
void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("filetrans_records", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace filetrans;
  // Every decoder is tried on the same bytes and counted here, so a message that two readers
  // accept is caught at the end.
  int taken = 0;
  std::string path;
  if (DecodeFileRequest(data, size, path)) {
    ++taken;
    Check(path.size() <= kPathRoom, "a path longer than its room");
    // A length byte above kPathRoom must give a path cut to kPathRoom bytes, not a refusal.
    Check(path.size() == std::min<size_t>(data[1], kPathRoom), "a path of another length than its length byte says");
    const auto bytes = EncodeFileRequest(path);
    std::string again;
    Check(DecodeFileRequest(bytes.data(), bytes.size(), again) && again == path,
          "a file request does not survive a round trip");
  }
  TFileInfo info;
  if (DecodeFileInfo(data, size, info)) {
    ++taken;
    // Missing is reduced to a bool, so the round trip compares only whether it is nonzero.
    const auto bytes = EncodeFileInfo(info.FileSize, info.Missing != 0);
    TFileInfo again;
    Check(DecodeFileInfo(bytes.data(), bytes.size(), again) && again.FileSize == info.FileSize &&
              (again.Missing != 0) == (info.Missing != 0),
          "a file info does not survive a round trip");
  }
  TFileBlock block;
  if (DecodeFileBlock(data, size, block)) {
    ++taken;
    // Data must hold the message bytes from offset 8, all of Data, whatever DataLen says.
    Check(std::memcmp(block.Data, data + 8, sizeof block.Data) == 0, "a block's data is not the message's");
    // Only a length in range is re-encoded; otherwise the length must lie outside 0 to
    // kBlockDataRoom.
    if (BlockDataLenValid(block)) {
      const auto bytes = EncodeFileBlock(block.Data, static_cast<size_t>(block.DataLen));
      TFileBlock again;
      Check(DecodeFileBlock(bytes.data(), bytes.size(), again) && again.DataLen == block.DataLen &&
                std::memcmp(again.Data, block.Data, static_cast<size_t>(block.DataLen)) == 0,
            "a block does not survive a round trip");
    } else {
      Check(block.DataLen < 0 || block.DataLen > kBlockDataRoom, "a block length in range called invalid");
    }
  }
  // Zero stands for no signal.
  const uint8_t signal = DecodeSignal(data, size);
  if (signal != 0) {
    ++taken;
    Check(size == 1 && MessageSize(signal) == 1 && EncodeSignal(signal)[0] == data[0], "a signal read wrongly");
  }
  Check(taken <= 1, "more than one reader took the same message");
  // The accepted message's size must be the size its first byte calls for.
  if (taken == 1) Check(size == MessageSize(data[0]), "a message taken with a length not its own");
  return 0;
}
