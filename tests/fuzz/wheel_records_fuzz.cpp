// Fuzz target of the wheel game's records: one datagram goes in. At most one reader
// takes it, exactly the one the recognisers name; what a reader takes encodes back to
// the datagram (pad bytes aside) and reads back the same; a name never exceeds its
// field's room.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "fuzz_check.h"
#include "uGyrelot_Struc.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("wheel_records", what);
}

// The encoding equals the datagram but for the pad bytes, which are sent as zero.
template <size_t N>
void CheckSame(const std::array<uint8_t, N>& encoded, const uint8_t* data, std::initializer_list<size_t> pads) {
  // Reads the first N bytes of data, so it is called only after a Decode of that record type has
  // taken the datagram.
  std::array<uint8_t, N> expected;
  std::memcpy(expected.data(), data, N);
  for (size_t p : pads) expected[p] = 0;
  Check(encoded == expected, "a record taken from a datagram encodes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wheel;
  // Each recogniser gives 0 for a datagram it does not take and a message id otherwise; a datagram
  // may be a request or a reply, never both.
  const int32_t request = RecogniseRequest(data, size);
  const int32_t reply = RecogniseReply(data, size);
  Check(request == 0 || reply == 0, "a datagram is both a request and a reply");
  if (request != 0 || reply != 0) {
    // For a recognised datagram, the id that PeekMsgId reads must be the recognised one, and the
    // length must be exactly its record's size.
    const auto id = PeekMsgId(data, size);
    Check(id && (*id == request || *id == reply), "recognised as an id other than its own");
    Check(RecordSize(request != 0 ? request : reply) == size, "recognised with a length not its record's");
  }

  // Counts the five readers that accept the datagram. At the end at most one may have taken it,
  // and one must have taken it if either recogniser named it.
  int taken = 0;
  TWheelLoginRequest login;
  if (Decode(data, size, login)) {
    ++taken;
    Check(request == WHEEL_LOGIN, "a login request read that the server would not recognise");
    // Bytes 25 to 27 of a login request are pad and are encoded as zero, so they are cleared in
    // the expected bytes before comparing.
    CheckSame(Encode(login), data, {25, 26, 27});
    const std::string name = LoginName(login);
    Check(name.size() <= kLoginNameRoom, "a login name longer than its room");
    // Rebuilding the request from its user id and name must give back the same name.
    Check(LoginName(MakeLoginRequest(login.UserId, name)) == name, "a login name does not survive a round trip");
  }
  TWheelRequest plain;
  if (Decode(data, size, plain)) {
    ++taken;
    // The plain reader must never take a login, which has its own reader.
    Check(request == plain.MsgId && request != WHEEL_LOGIN, "a request read that the server would not recognise");
    CheckSame(Encode(plain), data, {});
    TWheelRequest again;
    // The request is rebuilt from its three fields and decoded again, so a field that MakeRequest
    // drops or changes shows up here.
    const auto bytes = Encode(MakeRequest(plain.MsgId, plain.UserId, plain.SessionId));
    Check(Decode(bytes.data(), bytes.size(), again) && again.MsgId == plain.MsgId && again.UserId == plain.UserId &&
              again.SessionId == plain.SessionId,
          "a request does not survive a round trip");
  }
  TWheelLoginReply loginReply;
  if (Decode(data, size, loginReply)) {
    ++taken;
    Check(reply == WHEEL_LOGIN_REPLY, "a login reply read that the client would not recognise");
    CheckSame(Encode(loginReply), data, {25, 26, 27});
  }
  TWheelStartReply startReply;
  if (Decode(data, size, startReply)) {
    ++taken;
    Check(reply == WHEEL_START_REPLY, "a start reply read that the client would not recognise");
    // In a start reply the pad bytes are 21 to 23.
    CheckSame(Encode(startReply), data, {21, 22, 23});
  }
  TWheelResult result;
  if (Decode(data, size, result)) {
    ++taken;
    Check(reply == WHEEL_RESULT, "a result read that the client would not recognise");
    CheckSame(Encode(result), data, {});
    const std::string name = ResultName(result);
    Check(name.size() <= kResultNameRoom, "a result name longer than its room");
    // Only the name, the prize and the user id are compared after the result is rebuilt.
    const auto bytes = Encode(MakeResult(result.UserId, name, result.Prize));
    TWheelResult again;
    Check(Decode(bytes.data(), bytes.size(), again) && ResultName(again) == name && again.Prize == result.Prize &&
              again.UserId == result.UserId,
          "a result does not survive a round trip");
  }
  Check(taken <= 1, "more than one reader took the same datagram");
  // Either exactly one reader took the datagram, or neither recogniser named it.
  Check(taken == 1 || (request == 0 && reply == 0), "a recognised datagram that no reader takes");
  return 0;
}
