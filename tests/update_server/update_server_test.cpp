// The update server on 127.0.0.1, in the test process, with a plain blocking client.
// String literals are GBK (the names on the wire); host names are written with u8"".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <array>
#include <asio.hpp>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "../integration/child_process.h"
#include "../integration/test_env.h"
#include "../portable/temp_dir.h"
#include "blocking_client.h"
#include "connection.h"
#include "path_resolver.h"
#include "server.h"
#include "wire/framing.h"
#include "wire/uFileTrans_Struc.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

template <size_t N>
Bytes ToBytes(const std::array<uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

// The server running on its own thread for one test.
class RunningServer {
 public:
  explicit RunningServer(ServerOptions options) {
    options.port = 0;
    server_ = std::make_unique<Server>(io_, options);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningServer() {
    asio::post(io_, [this] { server_->Stop(); });
    thread_.join();
  }
  uint16_t Port() const { return server_->Port(); }
  // What `f(server)` returns, run on the server's own thread.
  template <class F>
  auto On(F f) {
    std::promise<decltype(f(*server_))> result;
    asio::post(io_, [&] { result.set_value(f(*server_)); });
    return result.get_future().get();
  }
  // The output the server holds for its connections.
  size_t QueuedBytes() {
    return On([](Server& s) { return s.QueuedBytes(); });
  }
  // That and what the kernel holds in the connections' send queues.
  size_t UnsentBytes() {
    return On([](Server& s) { return s.UnsentBytes(); });
  }
  size_t OpenConnections() {
    return On([](Server& s) { return s.OpenConnections(); });
  }

 private:
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// One message from the server, for tests that follow the stream message by message.
struct Reply {
  bool isInfo = false;  // a FileInfo; else a FileBlock
  filetrans::TFileInfo info;
  std::string data;  // a block's data
};

bool NextReply(Client& client, Reply& r, int ms = 5000) {
  Bytes m;
  if (!client.Receive(m, ms)) return false;
  r = Reply{};
  if (filetrans::DecodeFileInfo(m.data(), m.size(), r.info)) {
    r.isInfo = true;
    return true;
  }
  filetrans::TFileBlock block;
  if (!filetrans::DecodeFileBlock(m.data(), m.size(), block) || !filetrans::BlockDataLenValid(block)) {
    ADD_FAILURE() << "neither a FileInfo nor a FileBlock: id " << int(m[0]) << ", " << m.size() << " bytes";
    return false;
  }
  r.data.assign(reinterpret_cast<const char*>(block.Data), static_cast<size_t>(block.DataLen));
  return true;
}

size_t BlocksOf(size_t bytes) {
  return (bytes + filetrans::kBlockDataRoom - 1) / filetrans::kBlockDataRoom;
}

class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() / "root";
    fs::create_directories(root);
    options.root = root.string();
  }
  std::string Put(const std::string& name, const std::string& bytes) {
    dir.Write("root/" + name, bytes);
    return bytes;
  }
  TempDir dir;
  fs::path root;
  ServerOptions options;
};

}  // namespace

TEST_F(UpdateServer, PathRules) {
  Put("plain.txt", "x");
  Put("GameSkin/Wheel/bg.png", "x");
  Put(u8"资源/测试.txt", "x");
  Put(u8"乗.txt", "x");  // its second GBK byte is 0x5C
  dir.Write("outside.txt", "x");
  fs::create_directories(root / "folder");
  fs::create_symlink(dir.path() / "outside.txt", root / "out-link");
  fs::create_symlink(root / "plain.txt", root / "in-link");
  const PathResolver resolver(root.string());
  struct Case {
    std::string name;
    bool served;
  } cases[] = {
      {"plain.txt", true},
      {"GameSkin\\Wheel\\bg.png", true},
      {"GameSkin/Wheel/bg.png", true},
      {"资源\\测试.txt", true},
      {"乗.txt", true},
      {"in-link", true},
      {"..\\outside.txt", false},
      {"a\\..\\..\\outside.txt", false},
      {"GameSkin\\..\\plain.txt", false},
      {".\\plain.txt", false},
      {"\\plain.txt", false},
      {"/plain.txt", false},
      {"C:\\plain.txt", false},
      {"plain.txt:stream", false},
      {"a:b", false},
      {"GameSkin\\\\Wheel\\bg.png", false},
      {"GameSkin\\", false},
      {".", false},
      {"", false},
      {"out-link", false},
      {"folder", false},
      {"nothere.txt", false},
      {"tab\there", false},
      {std::string("\x81\x20", 2), false},  // not GBK
  };
  for (const auto& c : cases) EXPECT_EQ(resolver.Resolve(c.name).ok, c.served) << EscapeBytes(c.name);
  EXPECT_EQ(resolver.Resolve("nothere.txt").reason, "missing");
  EXPECT_EQ(resolver.Resolve("..\\outside.txt").reason.rfind("refused", 0), 0u);

  // The name as the log shows it: one line, one quoted field, whatever was sent.
  struct Shown {
    std::string name, display;
  } shown[] = {
      {"GameSkin\\Wheel\\bg.png", "GameSkin\\Wheel\\bg.png"},
      {"资源\\测试.txt", u8"资源\\测试.txt"},
      {"a\nb\"c", "a\\x0ab\\x22c"},
      {std::string("\x81\x20", 2), "\\x81 "},
  };
  for (const auto& c : shown) EXPECT_EQ(resolver.Resolve(c.name).display, c.display) << EscapeBytes(c.name);
}

TEST_F(UpdateServer, FilesArriveByteIdentical) {
  const size_t sizes[] = {0, 1, 879, 880, 881, 8800, 1 << 20};
  for (size_t s : sizes) Put("f" + std::to_string(s), RandomBytes(s, static_cast<unsigned>(s)));
  RunningServer server(options);
  Client client(server.Port());
  ASSERT_TRUE(client.connected());
  for (size_t s : sizes) {
    std::string got;
    ASSERT_TRUE(client.Fetch("f" + std::to_string(s), got)) << s;
    EXPECT_EQ(got, ReadFileBytes((root / ("f" + std::to_string(s))).string())) << s;
  }
  // Missing and refused names get one FileInfo with Missing set, and the connection stays.
  for (const char* name : {"nothere", "..\\f1"}) {
    client.Request(name);
    Bytes m;
    filetrans::TFileInfo info;
    ASSERT_TRUE(client.Receive(m));
    ASSERT_TRUE(filetrans::DecodeFileInfo(m.data(), m.size(), info));
    EXPECT_NE(info.Missing, 0) << name;
  }
  std::string got;
  EXPECT_TRUE(client.Fetch("f1", got));
}

TEST_F(UpdateServer, ReplyFieldsByteByByte) {
  Put("f", RandomBytes(8800, 6));
  options.sendAhead = 0;  // a block only when asked for: the replies below are the whole stream
  RunningServer server(options);
  Client client(server.Port());
  struct Case {
    const char* name;
    Bytes info;
  } cases[] = {
      {"f", {12, 0, 0, 0, 0x60, 0x22, 0, 0, 0, 0, 0, 0}},
      {"nothere", {12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"..\\f", {12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  Bytes m;
  for (const auto& c : cases) {
    client.Request(c.name);
    ASSERT_TRUE(client.Receive(m)) << c.name;
    EXPECT_EQ(m, c.info) << c.name;
  }
  client.Request("f");
  ASSERT_TRUE(client.Receive(m));
  client.Signal(filetrans::kBlockRequest);
  ASSERT_TRUE(client.Receive(m));
  ASSERT_EQ(m.size(), 888u);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 8), (Bytes{14, 0, 0, 0, 0x70, 0x03, 0, 0}));
  EXPECT_EQ(std::string(m.begin() + 8, m.end()), ReadFileBytes((root / "f").string()).substr(0, 880));
}

TEST_F(UpdateServer, NothingPastTheEndNothingAfterCancel) {
  Put("small", "12345");
  Put("big", RandomBytes(100000, 1));
  options.sendAhead = 0;  // a block only when asked for, so none may come after the cancel
  RunningServer server(options);
  Client client(server.Port());
  Bytes m;
  client.Signal(filetrans::kBlockRequest);
  EXPECT_FALSE(client.Receive(m, 300)) << "a block request before any file request was answered";
  client.Request("small");
  ASSERT_TRUE(client.Receive(m));
  for (int i = 0; i < 5; ++i) client.Signal(filetrans::kBlockRequest);
  filetrans::TFileBlock block;
  ASSERT_TRUE(client.Receive(m));
  ASSERT_TRUE(filetrans::DecodeFileBlock(m.data(), m.size(), block));
  EXPECT_EQ(block.DataLen, 5);
  EXPECT_FALSE(client.Receive(m, 300)) << "a block request past the end was answered";

  client.Request("big");
  ASSERT_TRUE(client.Receive(m));
  client.Signal(filetrans::kCancelTransfer);
  client.Signal(filetrans::kBlockRequest);
  EXPECT_FALSE(client.Receive(m, 300)) << "a block was sent after the cancel";

  client.Request("big");
  ASSERT_TRUE(client.Receive(m));
  client.Signal(filetrans::kTransferDone);
  client.Signal(filetrans::kBlockRequest);
  EXPECT_FALSE(client.Receive(m, 300)) << "a block was sent after the transfer was done";

  std::string got;
  EXPECT_TRUE(client.Fetch("small", got)) << "the connection did not survive";
}

TEST_F(UpdateServer, NewRequestReplacesTheTransfer) {
  const std::string a = Put("a", RandomBytes(5000, 2));
  const std::string b = Put("b", RandomBytes(3000, 3));
  options.sendAhead = 0;  // one block of a, exactly
  RunningServer server(options);
  Client client(server.Port());
  client.Request("a");
  Bytes m;
  ASSERT_TRUE(client.Receive(m));
  client.Signal(filetrans::kBlockRequest);
  ASSERT_TRUE(client.Receive(m));  // one block of a
  std::string got;
  ASSERT_TRUE(client.Fetch("b", got));
  EXPECT_EQ(got, b);
}

TEST_F(UpdateServer, BrokenClientsAreClosed) {
  Put("big", RandomBytes(1 << 20, 8));
  // Far more block requests at once than the ten a client keeps outstanding.
  Bytes flood = frame::Encode(filetrans::EncodeFileRequest("big").data(), 102);
  for (int i = 0; i < 700; ++i) {
    const Bytes one = frame::Encode(filetrans::EncodeSignal(filetrans::kBlockRequest).data(), 1);
    flood.insert(flood.end(), one.begin(), one.end());
  }
  struct Case {
    const char* what;
    Bytes raw;
  } cases[] = {
      {"frame over the limit", frame::Encode(Bytes(257, 11).data(), 257)},
      {"frame of length 0", {0, 0, 0, 0}},
      {"unknown message", frame::Encode(Bytes{99}.data(), 1)},
      {"file request of the wrong length", frame::Encode(Bytes(101, 11).data(), 101)},
      {"block request with a tail", frame::Encode(Bytes{13, 0}.data(), 2)},
      {"file info from a client", frame::Encode(filetrans::EncodeFileInfo(1, false).data(), 12)},
      {"flood of block requests", flood},
  };
  RunningServer server(options);
  for (const auto& c : cases) {
    Client client(server.Port());
    client.SendRaw(c.raw);
    EXPECT_TRUE(client.ClosedWithin(2000)) << c.what;
  }
}

TEST_F(UpdateServer, IdleConnectionsAreClosed) {
  options.idleTimeoutSec = 1;
  RunningServer server(options);
  Client client(server.Port());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.ClosedWithin(3000));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(UpdateServer, ConnectionsOverTheLimitAreClosed) {
  Put("a", "hello");
  options.maxConnections = 2;
  RunningServer server(options);
  Client one(server.Port()), two(server.Port());
  std::string got;
  ASSERT_TRUE(one.Fetch("a", got));  // both accepted before the third arrives
  ASSERT_TRUE(two.Fetch("a", got));
  Client three(server.Port());
  EXPECT_TRUE(three.ClosedWithin(2000));
  EXPECT_TRUE(one.Fetch("a", got));
}

TEST_F(UpdateServer, FileThatShrinksClosesTheConnection) {
  Put("f", RandomBytes(10000, 4));
  options.sendAhead = 0;  // nothing read from the file before the requests
  RunningServer server(options);
  Client client(server.Port());
  client.Request("f");
  Bytes m;
  ASSERT_TRUE(client.Receive(m));
  fs::resize_file(root / "f", 1000);
  for (int i = 0; i < 10; ++i) client.Signal(filetrans::kBlockRequest);
  int64_t received = 0;
  filetrans::TFileBlock block;
  while (client.Receive(m, 2000)) {
    ASSERT_TRUE(filetrans::DecodeFileBlock(m.data(), m.size(), block));
    EXPECT_EQ(block.DataLen, 880) << "never a short block for a file announced longer";
    received += block.DataLen;
  }
  EXPECT_LE(received, 1000);
  EXPECT_TRUE(client.ClosedWithin(100));
}

TEST_F(UpdateServer, ManyClientsAtOnce) {
  const std::string data = Put("shared.bin", RandomBytes(200000, 5));
  options.maxConnectionsPerIp = 0;  // all from 127.0.0.1, as from a balancer
  RunningServer server(options);
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&] {
      Client c(server.Port());
      std::string got;
      if (c.Fetch("shared.bin", got) && got == data) ++good;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good, 50);
}

// Sent ahead or not, a client that follows the request rule gets each file whole, in
// full blocks with only the last one short, and nothing past its end: each fetch on the
// connection starts by reading the next message as the FileInfo.
TEST_F(UpdateServer, SendAheadKeepsFilesByteIdentical) {
  const size_t aheads[] = {0, 1, 64};
  std::set<size_t> sizes = {0, 1, 879, 880, 881, (3u << 20) + 17};
  for (size_t ahead : aheads) {
    // The edges of the send-ahead alone and of the send-ahead with the client's ten.
    for (size_t blocks : {ahead, ahead + 10}) {
      for (size_t edge : {blocks * 880 - 1, blocks * 880, blocks * 880 + 1}) {
        if (blocks > 0 || edge <= 1) sizes.insert(edge);
      }
    }
  }
  std::map<size_t, std::string> files;
  for (size_t s : sizes)
    files[s] = Put("f" + std::to_string(s), RandomBytes(s, static_cast<unsigned>(s) + 7));
  for (size_t ahead : aheads) {
    options.sendAhead = ahead;
    RunningServer server(options);
    Client client(server.Port());
    for (const auto& [s, bytes] : files) {
      std::string got;
      ASSERT_TRUE(client.Fetch("f" + std::to_string(s), got))
          << "send-ahead " << ahead << ", " << s << " bytes";
      EXPECT_TRUE(got == bytes) << "send-ahead " << ahead << ", " << s << " bytes";
      const auto& lengths = client.BlockLengths();
      EXPECT_EQ(lengths.size(), BlocksOf(s)) << "send-ahead " << ahead << ", " << s << " bytes";
      for (size_t i = 0; i + 1 < lengths.size(); ++i) {
        ASSERT_EQ(lengths[i], 880) << "send-ahead " << ahead << ", " << s << " bytes, block " << i;
      }
    }
    Bytes m;
    EXPECT_FALSE(client.Receive(m, 200)) << "a message after the last file, send-ahead " << ahead;
  }
}

// Without a single request the server sends exactly --send-ahead blocks (or the file,
// if it is shorter), more than its output holds at once; then one block per request.
TEST_F(UpdateServer, SendAheadSendsThatManyBlocksBeyondTheRequests) {
  const size_t fileBlocks = 200;
  const std::string data = Put("f", RandomBytes(fileBlocks * 880 - 100, 9));
  const size_t aheads[] = {1, 5, 64, 100, 300};
  for (size_t ahead : aheads) {
    options.sendAhead = ahead;
    RunningServer server(options);
    Client client(server.Port());
    client.Request("f");
    Reply r;
    ASSERT_TRUE(NextReply(client, r));
    ASSERT_TRUE(r.isInfo);
    EXPECT_EQ(r.info.FileSize, static_cast<int32_t>(data.size()));
    std::string got;
    auto take = [&](size_t blocks) {
      for (size_t i = 0; i < blocks; ++i) {
        ASSERT_TRUE(NextReply(client, r)) << "send-ahead " << ahead << ": block " << got.size() / 880;
        ASSERT_FALSE(r.isInfo);
        got += r.data;
      }
      Bytes m;
      EXPECT_FALSE(client.Receive(m, 200))
          << "send-ahead " << ahead << ": a block too many after " << got.size() / 880;
    };
    const size_t first = std::min(ahead, fileBlocks);
    take(first);
    for (int i = 0; i < 3; ++i) client.Signal(filetrans::kBlockRequest);
    take(std::min<size_t>(3, fileBlocks - first));
    EXPECT_TRUE(got == data.substr(0, got.size())) << "send-ahead " << ahead;
  }
}

// A peer that stops reading leaves the server holding little of its output, however
// far ahead it may send; the server goes on serving others, a slow reader that keeps
// asking gets its file, and the stalled one is closed when it falls silent.
TEST_F(UpdateServer, ReaderThatStallsCostsBoundedMemory) {
  const size_t bigSize = 32u << 20;
  Put("big", std::string(bigSize, 'x'));
  const std::string other = Put("other", RandomBytes(1 << 20, 10));
  options.sendAhead = 1 << 20;
  options.idleTimeoutSec = 2;
  RunningServer server(options);
  Client stalled(server.Port());
  stalled.Request("big");
  Bytes m;
  ASSERT_TRUE(stalled.Receive(m));
  for (int i = 0; i < 10; ++i) stalled.Signal(filetrans::kBlockRequest);
  const auto asked = std::chrono::steady_clock::now();

  Client slow(server.Port());
  slow.PauseWhileReading(64, 10);
  std::string got;
  ASSERT_TRUE(slow.Fetch("other", got));
  EXPECT_TRUE(got == other);

  // Far less than the file, and no more than the messages a connection may queue.
  size_t most = 0, last = 0;
  for (int i = 0; i < 10; ++i) {
    last = server.QueuedBytes();
    most = std::max(most, last);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(last, 0u) << "the stalled connection's output was expected to be full";
  EXPECT_LE(most, 64u * (frame::kHeaderSize + sizeof(filetrans::TFileBlock)));

  EXPECT_TRUE(stalled.ClosedWithin(5000));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1900))
      << "closed before its idle time-out";
}

// CancelTransfer, TransferDone and a new FileRequest in the middle of a send-ahead: the
// blocks of the old file that were already on their way come first, in order and no
// more than the requests plus the send-ahead allow; after the new FileInfo comes only
// the new file; block requests with no transfer are ignored.
TEST_F(UpdateServer, SendAheadStopsAtCancelDoneAndNewRequest) {
  const std::string big = Put("big", RandomBytes(1 << 20, 11));
  const std::string small = Put("small", RandomBytes(3000, 12));
  enum Action { kCancel, kDone, kNewRequest };
  for (size_t ahead : {1, 64}) {
    for (Action action : {kCancel, kDone, kNewRequest}) {
      const std::string what = "send-ahead " + std::to_string(ahead) + ", action " + std::to_string(action);
      options.sendAhead = ahead;
      RunningServer server(options);
      Client client(server.Port());
      client.Request("big");
      Reply r;
      ASSERT_TRUE(NextReply(client, r)) << what;
      ASSERT_TRUE(r.isInfo) << what;
      for (int i = 0; i < 10; ++i) client.Signal(filetrans::kBlockRequest);
      std::string old;
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(NextReply(client, r)) << what;
        ASSERT_FALSE(r.isInfo) << what;
        old += r.data;
      }
      if (action == kCancel) client.Signal(filetrans::kCancelTransfer);
      if (action == kDone) client.Signal(filetrans::kTransferDone);
      if (action != kNewRequest) {
        for (int i = 0; i < 5; ++i) client.Signal(filetrans::kBlockRequest);
      }
      client.Request("small");
      for (;;) {
        ASSERT_TRUE(NextReply(client, r)) << what;
        if (r.isInfo) break;
        old += r.data;
      }
      EXPECT_TRUE(old == big.substr(0, old.size())) << what << ": the old file's blocks out of order";
      EXPECT_LE(old.size(), (10 + ahead) * 880) << what;
      EXPECT_EQ(r.info.Missing, 0) << what;
      ASSERT_EQ(r.info.FileSize, 3000) << what;
      std::string got;
      ASSERT_TRUE(client.ReceiveFile(r.info.FileSize, got))
          << what << ": a block of the old file after the new FileInfo?";
      EXPECT_TRUE(got == small) << what;
      Bytes m;
      EXPECT_FALSE(client.Receive(m, 200)) << what << ": a message after the new file";
    }
  }
}

// Block requests beyond the last block, before TransferDone, get nothing and leave
// the connection as it was.
TEST_F(UpdateServer, BlockRequestsAfterTheLastBlockAreIgnored) {
  std::map<std::string, std::string> files = {{"five", "12345"},
                                              {"three", RandomBytes(3 * 880, 13)},
                                              {"three-and-one", RandomBytes(3 * 880 + 1, 14)}};
  for (const auto& [name, bytes] : files) Put(name, bytes);
  for (size_t ahead : {0, 1, 64}) {
    options.sendAhead = ahead;
    RunningServer server(options);
    Client client(server.Port());
    for (const auto& [name, bytes] : files) {
      client.Request(name);
      Reply r;
      ASSERT_TRUE(NextReply(client, r));
      ASSERT_TRUE(r.isInfo);
      for (int i = 0; i < 20; ++i) client.Signal(filetrans::kBlockRequest);
      std::string got;
      for (size_t i = 0; i < BlocksOf(bytes.size()); ++i) {
        ASSERT_TRUE(NextReply(client, r)) << name << ", send-ahead " << ahead;
        ASSERT_FALSE(r.isInfo) << name << ", send-ahead " << ahead;
        got += r.data;
      }
      EXPECT_TRUE(got == bytes) << name << ", send-ahead " << ahead;
      client.Signal(filetrans::kTransferDone);
      // A block past the end would show here, ahead of the next FileInfo.
    }
    Bytes m;
    EXPECT_FALSE(client.Receive(m, 200)) << "send-ahead " << ahead;
    std::string got;
    EXPECT_TRUE(client.Fetch("five", got)) << "send-ahead " << ahead;
    EXPECT_EQ(got, "12345");
  }
}

// The file shrinks while blocks are being sent ahead: the blocks made before are whole,
// and the first one that cannot be read in full closes the connection instead.
TEST_F(UpdateServer, FileThatShrinksDuringSendAheadClosesTheConnection) {
  Put("f", std::string(16u << 20, 'y'));
  options.sendAhead = 1 << 20;
  RunningServer server(options);
  Client client(server.Port());
  client.Request("f");
  Bytes m;
  ASSERT_TRUE(client.Receive(m));
  // Unread, the output fills and the server stops reading the file.
  for (int i = 0; i < 100 && server.QueuedBytes() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(server.QueuedBytes(), 0u);
  fs::resize_file(root / "f", 1000);
  for (int i = 0; i < 10; ++i) client.Signal(filetrans::kBlockRequest);
  size_t received = 0;
  filetrans::TFileBlock block;
  while (client.Receive(m, 2000)) {
    ASSERT_TRUE(filetrans::DecodeFileBlock(m.data(), m.size(), block));
    ASSERT_EQ(block.DataLen, 880) << "never a short block for a file announced longer";
    received += 880;
  }
  EXPECT_LT(received, 16u << 20);
  EXPECT_TRUE(client.ClosedWithin(100));
}

// One address cannot hold every slot: past --max-connections-per-ip its connections are
// closed at once and another address is served. Without the cap (0, for a server
// behind a balancer) the same crowd fills the server and the other address is refused.
TEST_F(UpdateServer, OneAddressLeavesRoomForAnother) {
  Put("a", "hello");
  for (const size_t cap : {size_t{32}, size_t{0}}) {
    options.maxConnections = 40;
    options.maxConnectionsPerIp = cap;
    RunningServer server(options);
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<Client>(server.Port()));
    const auto arrived = [&] {
      return server.On([](Server& s) {
        const auto& c = s.Counters();
        return c.accepted + c.refusedAddressFull + c.refusedServerFull;
      });
    };
    for (int i = 0; i < 200 && arrived() < 40; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.OpenConnections(), cap == 0 ? 40u : 32u) << "cap " << cap;
    Client other(server.Port(), INADDR_LOOPBACK, 0x7f000002);  // from 127.0.0.2
    std::string got;
    if (cap == 0) {
      EXPECT_TRUE(other.ClosedWithin(2000)) << "a full server took one more";
    } else {
      ASSERT_TRUE(other.Fetch("a", got)) << "another address was not served";
      EXPECT_EQ(got, "hello");
    }
    const auto c = server.On([](Server& s) { return s.Counters(); });
    EXPECT_EQ(c.refusedAddressFull, cap == 0 ? 0u : 8u) << "cap " << cap;
    EXPECT_EQ(c.refusedServerFull, cap == 0 ? 1u : 0u) << "cap " << cap;
  }
}

// Only a request that moves a transfer keeps a connection past --idle-timeout: block
// requests outside a transfer or past the file's last block and requests for missing
// files do not; a slow download that keeps asking does.
TEST_F(UpdateServer, OnlyATransferThatMovesKeepsAConnectionOpen) {
  Put("small", "hello");
  Put("big", RandomBytes(880 * 40, 12));
  options.idleTimeoutSec = 1;
  options.sendAhead = 0;  // one block per request: the slow download stays slow
  RunningServer server(options);
  const auto block = [](Client& c) { c.Signal(filetrans::kBlockRequest); };
  struct Case {
    const char* what;
    std::function<void(Client&)> first, then;
    bool staysOpen;
  } cases[] = {
      {"block requests outside a transfer", [](Client&) {}, block, false},
      {"block requests past the last block",
       [](Client& c) {
         c.Request("small");
         c.Signal(filetrans::kBlockRequest);
       },
       block, false},
      {"requests for a missing file", [](Client&) {}, [](Client& c) { c.Request("nothere"); }, false},
      {"a slow download", [](Client& c) { c.Request("big"); }, block, true},
  };
  for (const auto& c : cases) {
    Client client(server.Port());
    c.first(client);
    const auto t0 = std::chrono::steady_clock::now();
    Bytes m;
    // A request every 250 ms for 2.5 s, more than twice the time-out.
    while (!client.closed() && std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(2500)) {
      c.then(client);
      while (client.Receive(m, 250)) {
      }
    }
    const auto lasted = std::chrono::steady_clock::now() - t0;
    if (c.staysOpen) {
      EXPECT_FALSE(client.closed()) << c.what;
    } else {
      EXPECT_TRUE(client.closed()) << c.what;
      EXPECT_GE(lasted, std::chrono::milliseconds(900)) << c.what;
      EXPECT_LE(lasted, std::chrono::milliseconds(2000)) << c.what;
    }
  }
}

// A peer that stops reading is closed within --drain-timeout, with a reset that drops
// what waits for it; meanwhile what waits for it, in the server and in the kernel,
// stays within the send-ahead window and a little more: whether it falls silent, asks
// on slowly (the time-out does not apply: each request moves the transfer) or asks on
// quickly (closed sooner, for not reading).
TEST_F(UpdateServer, PeerThatStopsReadingIsClosedWithinTheDrainLimit) {
  Put("big", std::string(64u << 20, 'y'));
  options.drainTimeoutSec = 2;
  options.idleTimeoutSec = 60;
  // The kernel's buffer as the server asks for it, doubled by the kernel, with one
  // write that may overshoot it by a loopback segment (64 KiB), and the messages a
  // connection may queue in the server. Left to itself the kernel grows the buffer to
  // megabytes.
  const size_t bound = 2 * static_cast<size_t>(SendBufferFor(options.sendAhead)) + (64 << 10) +
                       64 * (frame::kHeaderSize + sizeof(filetrans::TFileBlock));
  struct Case {
    const char* what;
    int receiveBuffer;    // the peer's; 0: the kernel's default
    int requestsPerTick;  // every 50 ms
    int ticksPerRequest;
    bool drainRule;  // closed by the drain rule, not sooner
  } cases[] = {
      {"falls silent", 4096, 0, 1, true},
      {"asks on slowly", 4096, 1, 4, true},
      {"asks on quickly", 0, 10, 1, false},
  };
  for (const auto& c : cases) {
    RunningServer server(options);
    Client client(server.Port(), INADDR_LOOPBACK, INADDR_ANY, c.receiveBuffer);
    client.Request("big");
    for (int i = 0; i < 10; ++i) client.Signal(filetrans::kBlockRequest);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100 && server.On([](Server& s) { return s.Counters().accepted; }) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t most = 0;
    int tick = 0;
    while (server.OpenConnections() > 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(6)) {
      most = std::max(most, server.UnsentBytes());
      if (++tick % c.ticksPerRequest == 0)
        for (int i = 0; i < c.requestsPerTick; ++i) client.Signal(filetrans::kBlockRequest);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto lasted = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(server.OpenConnections(), 0u) << c.what;
    // The check runs once a second: the limit, and up to a second on either side.
    EXPECT_LE(lasted, std::chrono::milliseconds(4500)) << c.what;
    if (c.drainRule) {
      EXPECT_GE(lasted, std::chrono::milliseconds(1900)) << c.what;
      EXPECT_EQ(server.On([](Server& s) { return s.Counters().closed.at("not_draining"); }), 1u) << c.what;
    } else {
      EXPECT_EQ(server.On([](Server& s) { return s.Counters().closed.at("not_reading"); }), 1u) << c.what;
    }
    EXPECT_GT(most, 0u) << c.what << ": nothing waited for the peer";
    EXPECT_LE(most, bound) << c.what;
    EXPECT_TRUE(client.EndedWithoutReading(1000)) << c.what << ": the peer saw neither a close nor a reset";
  }
}

// 100,000 requests for missing files on one connection are all answered and counted,
// but write at most --log-limit lines of the kind and one line for the rest.
TEST_F(UpdateServer, FloodOfMissingFilesWritesABoundedLog) {
  ChildProcess server(
      {UPDATE_SERVER_EXE, "--root", root.string(), "--port", "0", "--metrics-listen", "127.0.0.1:0"});
  std::string line;
  ASSERT_TRUE(server.ReadLine(line, 5000));
  const uint16_t port = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
  ASSERT_TRUE(server.ReadLine(line, 5000));
  const size_t at = line.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << line;
  const int metricsPort = std::stoi(line.substr(at + 17));
  Client client(port);
  const Bytes request = frame::Encode(filetrans::EncodeFileRequest("nothere").data(), 102);
  Bytes batch;
  for (int i = 0; i < 100; ++i) batch.insert(batch.end(), request.begin(), request.end());
  int answered = 0;
  Bytes m;
  for (int b = 0; b < 1000; ++b) {
    client.SendRaw(batch);
    for (int i = 0; i < 100 && client.Receive(m); ++i) ++answered;
  }
  EXPECT_EQ(answered, 100000);
  httplib::Client http("127.0.0.1", metricsPort);
  const auto page = http.Get("/metrics");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("\ngyrelot_update_files_missing_total 100000\n"), std::string::npos);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0);
  size_t missingLines = 0;
  for (const auto& l : server.Lines())
    missingLines += l.find("\"nothere\" 0 bytes missing") != std::string::npos;
  EXPECT_EQ(missingLines, 200u);
  EXPECT_LE(server.Lines().size(), 210u);
  bool summed = false;
  for (const auto& l : server.Lines())
    summed |= l.find("99800 more missing file lines from 127.0.0.1 suppressed") != std::string::npos;
  EXPECT_TRUE(summed) << "no line says how many were suppressed";
}

TEST_F(UpdateServer, SendAheadOption) {
  struct Case {
    std::vector<const char*> args;
    ParseOutcome outcome;
    size_t sendAhead;
  } cases[] = {
      {{"update-server", "--root", "r"}, ParseOutcome::kRun, 64},
      {{"update-server", "--root", "r", "--send-ahead", "0"}, ParseOutcome::kRun, 0},
      {{"update-server", "--root", "r", "--send-ahead", "1048576"}, ParseOutcome::kRun, 1048576},
      {{"update-server", "--root", "r", "--send-ahead", "1048577"}, ParseOutcome::kError, 64},
      {{"update-server", "--root", "r", "--send-ahead", "x"}, ParseOutcome::kError, 64},
  };
  for (const auto& c : cases) {
    ServerOptions parsed;
    std::string error;
    EXPECT_EQ(ParseOptions(static_cast<int>(c.args.size()), c.args.data(), parsed, error), c.outcome)
        << c.args.back();
    EXPECT_EQ(parsed.sendAhead, c.sendAhead) << c.args.back();
  }
  EXPECT_NE(Usage().find("--send-ahead BLOCKS"), std::string::npos);
}

// The program itself, as an operator runs it.
TEST_F(UpdateServer, CommandLine) {
  Put("a.txt", "hello");
  {
    ChildProcess help({UPDATE_SERVER_EXE, "--help"});
    std::string line;
    ASSERT_TRUE(help.ReadLine(line, 5000));
    EXPECT_EQ(line.rfind("Usage: update-server", 0), 0u) << line;
    EXPECT_EQ(help.Wait(5000), 0);
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{UPDATE_SERVER_EXE},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--port", "x"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--bogus"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--listen", "localhost:6001"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--max-frame", "50"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--send-ahead", "-1"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--send-ahead", "1048577"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--send-ahead"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--max-connections-per-ip", "-1"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--drain-timeout", "0"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--log-limit", "x"},
        {UPDATE_SERVER_EXE, "--root", root.string(), "--metrics-listen", "localhost:9601"}}) {
    ChildProcess p(bad);
    EXPECT_EQ(p.Wait(5000), 2) << bad.back();
  }
  // Blocks only as requested, so that each log line below says exactly what was sent.
  ChildProcess server({UPDATE_SERVER_EXE, "--root", root.string(), "--port", "0", "--send-ahead", "0"});
  std::string line;
  ASSERT_TRUE(server.ReadLine(line, 5000));
  const std::string head = "update-server: serving " + fs::canonical(root).string() + " on 127.0.0.1:";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  uint16_t port = 0;
  const auto parsed = std::from_chars(line.data() + head.size(), line.data() + line.size(), port);
  ASSERT_TRUE(parsed.ec == std::errc() && parsed.ptr == line.data() + line.size() && port > 0) << line;

  // One line per transfer, naming how it ended.
  Client client(port);
  std::string got;
  ASSERT_TRUE(client.Fetch("a.txt", got));
  EXPECT_EQ(got, "hello");
  ASSERT_TRUE(server.ReadLine(line, 5000));
  EXPECT_NE(line.find("\"a.txt\" 5 of 5 bytes done"), std::string::npos) << line;
  struct Case {
    std::vector<Bytes> send;
    std::string logged;
  } cases[] = {
      {{ToBytes(filetrans::EncodeFileRequest("nothere"))}, "\"nothere\" 0 bytes missing"},
      {{ToBytes(filetrans::EncodeFileRequest("..\\a.txt"))}, "\"..\\a.txt\" 0 bytes refused"},
      {{ToBytes(filetrans::EncodeFileRequest("a.txt")), ToBytes(filetrans::EncodeFileRequest("a.txt"))},
       "\"a.txt\" 0 of 5 bytes replaced"},
      {{ToBytes(filetrans::EncodeSignal(filetrans::kCancelTransfer))}, "\"a.txt\" 0 of 5 bytes cancelled"},
  };
  for (const auto& c : cases) {
    for (const auto& m : c.send) client.SendRaw(frame::Encode(m.data(), m.size()));
    ASSERT_TRUE(server.ReadLine(line, 5000)) << c.logged;
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(5000), 0);
  EXPECT_NE(server.Lines().back().find("stopped"), std::string::npos) << server.Lines().back();
}
