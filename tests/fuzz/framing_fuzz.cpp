// Fuzz target of the framing reader the update connection's two ends share. The first
// input byte picks the reader's limit and the next ones how the rest is cut into the
// pieces the socket delivers; the rest is the stream. Whatever the cuts, the messages
// must be the same as from the stream fed at once, each within the limit, and their
// frames, fed again, must give them back.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "framing.h"
#include "fuzz_check.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("framing", what);
}

struct Outcome {
  std::vector<std::vector<uint8_t>> messages;
  bool bad = false;
  size_t buffered = 0;
};

// Drains the reader after each piece; `cuts` gives the piece sizes in turn (0 = 1).
Outcome Read(size_t limit, const uint8_t* data, size_t size, const uint8_t* cuts, size_t cutCount) {
  frame::Reader reader(limit);
  Outcome out;
  size_t at = 0, cut = 0;
  while (at < size || (size == 0 && cut == 0)) {
    size_t piece = size - at;
    if (cutCount > 0) piece = std::min<size_t>(piece, cuts[cut % cutCount] + size_t{1});
    ++cut;
    reader.Feed(data + at, piece);
    at += piece;
    for (;;) {
      std::vector<uint8_t> message;
      const auto status = reader.Next(message);
      if (status == frame::Reader::Status::kNeedMore) break;
      if (status == frame::Reader::Status::kBad) {
        out.bad = true;
        std::vector<uint8_t> again;
        Check(reader.Next(again) == frame::Reader::Status::kBad, "kBad did not stay kBad");
        break;
      }
      Check(!message.empty(), "an empty message was returned");
      Check(message.size() <= limit, "a message above the limit was returned");
      out.messages.push_back(std::move(message));
    }
    if (out.bad) break;
    if (size == 0) break;
  }
  out.buffered = reader.Buffered();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Limits from 1 byte up to a little over the largest record, as both ends use.
  const size_t limit = 1 + (size_t{data[0]} << 2);
  const size_t cutCount = data[1] & 7;
  if (size < 2 + cutCount) return 0;
  const uint8_t* cuts = data + 2;
  const uint8_t* stream = data + 2 + cutCount;
  const size_t len = size - 2 - cutCount;

  const Outcome whole = Read(limit, stream, len, nullptr, 0);
  const Outcome pieces = Read(limit, stream, len, cuts, cutCount);
  Check(whole.messages == pieces.messages, "cutting the stream changed the messages");
  Check(whole.bad == pieces.bad, "cutting the stream changed whether it is broken");
  if (!whole.bad) {
    Check(whole.buffered == pieces.buffered, "cutting the stream changed what is left over");
    // The frames of the messages are exactly the stream read so far.
    std::vector<uint8_t> again;
    for (const auto& m : whole.messages) {
      const std::vector<uint8_t> f = frame::Encode(m.data(), m.size());
      Check(f.size() == frame::kHeaderSize + m.size(), "a frame of the wrong size");
      again.insert(again.end(), f.begin(), f.end());
    }
    Check(again.size() + whole.buffered == len, "messages and leftover do not add up to the stream");
    Check(std::equal(again.begin(), again.end(), stream), "re-encoded frames differ from the stream");
    const Outcome round = Read(limit, again.data(), again.size(), nullptr, 0);
    Check(!round.bad && round.messages == whole.messages && round.buffered == 0,
          "re-encoded frames do not read back as the same messages");
  }
  return 0;
}
