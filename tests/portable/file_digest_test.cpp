// Expected digests were computed outside this code, when the test was written, on
// files of the same bytes: `md5sum f` for the small ones and `tail -c +4049 f | md5sum`
// for those longer than 4048 bytes.
#include <gtest/gtest.h>

#include <new>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "uDownloadWriter.h"
#include "uFileDigest.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
// Byte i of a test file; the shell side used the same rule.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

struct SizeCase {
  size_t size;
  const char* digest;
};
const SizeCase kSizeCases[] = {
    {0, ""},                                      // empty: the empty text, not a failure
    {1, "89e74e640b8c46257a29de0616794d5d"},      // whole file
    {4047, "65394838be9cfdd35162388fdf916813"},   // whole file
    {4048, "2cf912f64b82ac8c3896eac9631f5fe5"},   // whole file, one block
    {4049, "f1290186a5d0b1ceab27f4e77c0c5d68"},   // the last byte alone
    {10000, "c287b8ee970965af481faf33ca5133e8"},  // bytes 4048..9999
};
}  // namespace

TEST(FileMd5, SizesAroundTheSkippedHead) {
  TempDir dir;
  for (const auto& c : kSizeCases) {
    const std::string path = dir.Write("f" + std::to_string(c.size), Pattern(c.size));
    EXPECT_EQ(FileMd5(path), c.digest) << c.size << " bytes";
  }
}

// Fed as a download writes: in pieces of any size, the head split or not, the same
// digest as the file's; Reset starts a new file.
TEST(ManifestDigest, FedInPiecesGivesTheFilesDigest) {
  TManifestDigest digest;
  for (size_t piece : {size_t{1}, size_t{880}, size_t{4047}, size_t{4048}, size_t{4049}, size_t{65536}}) {
    for (const auto& c : kSizeCases) {
      digest.Reset();
      const std::string bytes = Pattern(c.size);
      for (size_t at = 0; at < bytes.size(); at += piece) {
        digest.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
      }
      digest.Feed(bytes.data(), 0);  // an empty piece changes nothing
      EXPECT_EQ(digest.Finish(), c.digest) << c.size << " bytes in pieces of " << piece;
    }
  }
}

namespace {
// Feeds `bytes` to `writer` in pieces of `piece`, as the download client does.
void FeedInPieces(TDownloadWriter& writer, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    std::vector<uint8_t> chunk(
        bytes.begin() + static_cast<std::ptrdiff_t>(at),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, bytes.size())));
    writer.Feed(chunk);
    EXPECT_TRUE(chunk.empty());
  }
}
TDownloadWriter::WriteFn Into(std::string& out) {
  return [&out](const uint8_t* data, size_t len) {
    out.append(reinterpret_cast<const char*>(data), len);
    return true;
  };
}
}  // namespace

// The writer's file gets every byte in order and its digest is the file's, whatever
// the chunks; a stream that is dropped, or left for a new one, gives no digest and
// never mixes into the next.
TEST(DownloadWriter, WritesEveryByteAndGivesTheFilesDigest) {
  TDownloadWriter writer;
  EXPECT_EQ(writer.Wait(), std::nullopt) << "no stream yet";
  for (size_t piece : {size_t{880}, size_t{4049}, size_t{65536}}) {
    for (const auto& c : kSizeCases) {
      std::string file;
      writer.Begin(Into(file), true);
      FeedInPieces(writer, Pattern(c.size), piece);
      EXPECT_TRUE(writer.Flush());
      EXPECT_EQ(file, Pattern(c.size)) << c.size << " bytes in pieces of " << piece;
      writer.End();
      EXPECT_EQ(writer.Wait(), c.digest) << c.size << " bytes in pieces of " << piece;
      EXPECT_EQ(writer.Wait(), c.digest) << "asked twice";
    }
  }
  // Not digested when not asked.
  std::string plain;
  writer.Begin(Into(plain), false);
  FeedInPieces(writer, Pattern(10000), 880);
  EXPECT_TRUE(writer.Flush());
  writer.End();
  EXPECT_EQ(writer.Wait(), std::nullopt);
  EXPECT_EQ(plain, Pattern(10000));
  // Dropped halfway: no digest, and nothing written after the drop.
  std::string dropped;
  writer.Begin(Into(dropped), true);
  FeedInPieces(writer, Pattern(200000), 880);
  writer.Drop();
  const size_t atDrop = dropped.size();
  EXPECT_LE(atDrop, 200000u);
  EXPECT_EQ(writer.Wait(), std::nullopt);
  // Left unfinished for a new stream, with many chunks still queued.
  std::string first, second;
  writer.Begin(Into(first), true);
  FeedInPieces(writer, std::string(300000, 'x'), 880);
  writer.Begin(Into(second), true);
  FeedInPieces(writer, Pattern(10000), 4096);
  EXPECT_TRUE(writer.Flush());
  writer.End();
  EXPECT_EQ(writer.Wait(), "c287b8ee970965af481faf33ca5133e8");
  EXPECT_EQ(second, Pattern(10000));
  EXPECT_EQ(dropped.size(), atDrop) << "the dropped stream was written to after Drop";
  EXPECT_EQ(first.find_first_not_of('x'), std::string::npos);
}

// A write that fails: Failed says so without waiting, Flush says so, nothing after it
// is written, there is no digest, and the next stream starts clean.
TEST(DownloadWriter, AFailedWriteEndsTheStreamsWritingAndItsDigest) {
  // A full disk says so; running out of memory, or anything else the writing throws,
  // fails the stream the same way and never ends the writer's thread.
  const struct {
    const char* what;
    void (*fail)();
  } ways[] = {
      {"returns false", nullptr},
      {"throws std::bad_alloc", [] { throw std::bad_alloc(); }},
      {"throws what is no std::exception", [] { throw 42; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    TDownloadWriter writer;
    std::string file;
    int writes = 0;
    writer.Begin(
        [&](const uint8_t* data, size_t len) {
          if (++writes == 3) {  // at the third chunk
            if (way.fail) way.fail();
            return false;
          }
          file.append(reinterpret_cast<const char*>(data), len);
          return true;
        },
        true);
    FeedInPieces(writer, Pattern(10 * 1000), 1000);
    EXPECT_FALSE(writer.Flush());
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(file, Pattern(2000)) << "nothing after the failed write";
    EXPECT_EQ(writes, 3);
    writer.End();
    EXPECT_EQ(writer.Wait(), std::nullopt);

    std::string next;
    writer.Begin(Into(next), true);
    EXPECT_FALSE(writer.Failed());
    FeedInPieces(writer, Pattern(4049), 880);
    EXPECT_TRUE(writer.Flush());
    writer.End();
    EXPECT_EQ(writer.Wait(), "f1290186a5d0b1ceab27f4e77c0c5d68");
  }
}

// Many times what the queue holds, fed from another thread as fast as it can, with a
// slow write: Feed waits for room, and no chunk is lost or reordered.
TEST(DownloadWriter, AStreamLongerThanTheQueueIsWrittenWhole) {
  const std::string bytes = Pattern(TDownloadWriter::kMaxQueued * 3 * 1000 + 17);
  TManifestDigest direct;
  direct.Feed(bytes.data(), bytes.size());
  const std::optional<std::string> expected = direct.Finish();
  TDownloadWriter writer;
  std::string file;
  writer.Begin(
      [&](const uint8_t* data, size_t len) {
        if (file.size() % 50000 < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        file.append(reinterpret_cast<const char*>(data), len);
        return true;
      },
      true);
  std::thread feeder([&] {
    FeedInPieces(writer, bytes, 1000);
    EXPECT_TRUE(writer.Flush());
    writer.End();
  });
  feeder.join();
  EXPECT_EQ(writer.Wait(), expected);
  EXPECT_EQ(file, bytes);
}

TEST(FileMd5, OnlyTheBytesAfterTheHeadCount) {
  TempDir dir;
  std::string other = Pattern(5000);
  for (size_t i = 0; i < 4048; ++i) other[i] = static_cast<char>(~other[i]);
  const std::string a = dir.Write("a", Pattern(5000));
  const std::string b = dir.Write("b", other);
  EXPECT_EQ(FileMd5(a), "232a985ed6df1dbead2d48835ad5ac34");
  EXPECT_EQ(FileMd5(b), FileMd5(a));
  // ...and a change after the head does count.
  other[4048] = static_cast<char>(~other[4048]);
  EXPECT_NE(FileMd5(dir.Write("c", other)), FileMd5(a));
}

TEST(FileMd5, KnownTextAndMissingFile) {
  TempDir dir;
  EXPECT_EQ(FileMd5(dir.Write("hello", "hello\n")), "b1946ac92492d2347c6235b4d2611184");
  // No digest is no value, which an empty file's "" is not.
  EXPECT_EQ(FileMd5(dir.File("absent")), std::nullopt);
  EXPECT_EQ(FileMd5(dir.path().string()), std::nullopt);  // a folder is no file
  EXPECT_EQ(FileMd5(dir.Write("empty", "")), std::optional<std::string>(""));
  EXPECT_EQ(Md5OfBytes("", 0), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FileMd5, LargeFileAcrossManyReads) {
  // 1 MiB + 3 bytes: the feeding crosses many read chunks and ends inside one.
  TempDir dir;
  const std::string bytes = Pattern((1 << 20) + 3);
  const std::string path = dir.Write("big", bytes);
  EXPECT_EQ(FileMd5(path), Md5OfBytes(bytes.data() + 4048, bytes.size() - 4048));
}

TEST(FileMd5, ALongDigestAsksWhetherToGoOnAndCanBeGivenUp) {
  TempDir dir;
  const std::string bytes = Pattern(20 << 20);
  const std::string path = dir.Write("big", bytes);
  int asked = 0;
  EXPECT_EQ(FileMd5(path, [&] { return ++asked > 0; }), Md5OfBytes(bytes.data() + 4048, bytes.size() - 4048));
  EXPECT_GE(asked, 4);  // every few MiB of the 20
  EXPECT_EQ(FileMd5(path, [] { return false; }), std::nullopt);
}

#ifdef _WIN32
TEST(FileMd5, FileHeldOpenForWritingHasNoDigest) {
  TempDir dir;
  const std::string path = dir.Write("busy", "hello\n");
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileMd5(path), std::nullopt);
  CloseHandle(writer);
  EXPECT_EQ(FileMd5(path), "b1946ac92492d2347c6235b4d2611184");
}
#endif
