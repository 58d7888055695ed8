// The publish tool on real folders. Host names are UTF-8 (u8 literals); plain string
// literals in this file are GBK bytes, the form names take in the manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../portable/temp_dir.h"
#include "publisher.h"
#include "text/hex.h"
#include "uKeyRotation.h"
#include "uSignedStatement.h"
#include "uSigning.h"
#include "uTxtTable.h"
#include "uVersionFile.h"

namespace fs = std::filesystem;

namespace {

// Returns the bytes of a u8 literal unchanged, so host file names reach TempDir as UTF-8.
std::string U8(const char* s) {
  return s;
}

// Fixed content with a fixed md5: byte i is (i*131+7) & 0xFF, so the bytes begin 7, 138, 13 (269 &
// 0xFF).
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Publishes the whole folder at the given version, with force off and no excludes unless given.
publish::Result PublishFolder(const TempDir& dir, int32_t version, bool force = false,
                              std::vector<std::string> excludes = {}) {
  publish::Options o;
  o.folder = dir.path().string();
  o.version = version;
  o.force = force;
  o.excludes = std::move(excludes);
  return publish::Publish(o);
}

// One row of an unsigned manifest: the parent folder with a trailing backslash (empty at the top),
// the full name, and the md5, which is empty for a folder.
struct Row {
  std::string fPath, fFileName, fmd5;
  bool operator==(const Row& o) const {
    return fPath == o.fPath && fFileName == o.fFileName && fmd5 == o.fmd5;
  }
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.fPath << " | " << r.fFileName << " | " << r.fmd5 << "}";
}

// Also checks that the header holds exactly the three unsigned columns, so a signed manifest fails
// here.
std::vector<Row> LoadManifest(const TempDir& dir) {
  TTxtTable t;
  t.LoadFromFile(dir.File("Versions.txt"));
  EXPECT_EQ(t.FieldNames, (std::vector<std::string>{"fPath", "fFileName", "fmd5"}));
  std::vector<Row> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back({t.GetValue(0), t.GetValue(1), t.GetValue(2)});
  return rows;
}

}  // namespace

// Seven files are listed (Gyrelot.exe, bg.png, 空.wav, 测试.txt, empty.dat and both update.exe) and
// five folders (GameSkin, Empty, Wheel, png, sound); update.ini, lastVer.txt, temp.dat and the
// excluded docs stay out, and an empty folder still gets a row.
TEST(Publish, ManifestLoadsBackAsExactlyTheFolder) {
  TempDir dir;
  dir.Write("Gyrelot.exe", "hello\n");
  dir.Write("GameSkin/Wheel/png/bg.png", Pattern(5000));
  dir.Write(U8(u8"GameSkin/Wheel/sound/空.wav"), "");
  dir.Write(U8(u8"测试.txt"), "hello\n");
  dir.Write("empty.dat", "");
  fs::create_directories(dir.path() / "GameSkin/Empty");
  // The updater's own files and local state stay out, whatever their case; the
  // updater itself is published (it replaces itself).
  dir.Write("update.exe", "x");
  dir.Write("update.ini", "x");
  dir.Write("lastVer.txt", "x");
  dir.Write("temp.dat", "x");
  dir.Write("docs/readme.txt", "x");
  dir.Write("GameSkin/update.exe", "kept: only the top-level one is the updater's");

  const publish::Result r = PublishFolder(dir, 3, false, {"docs"});
  ASSERT_TRUE(r.ok) << (r.problems.empty() ? "" : r.problems[0]);
  EXPECT_EQ(r.files, 7u);
  EXPECT_EQ(r.folders, 5u);

  // The md5 of "hello\n" and of no bytes at all.
  const std::string hello = "b1946ac92492d2347c6235b4d2611184";
  const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
  // The order is depth first, each folder followed at once by its contents, with names compared as
  // bytes: 'G' sorts before 'e', and the high GBK bytes of 测试.txt put it last.
  const std::vector<Row> expected = {
      {"", "GameSkin", ""},
      {"GameSkin\\", "GameSkin\\Empty", ""},
      {"GameSkin\\", "GameSkin\\Wheel", ""},
      {"GameSkin\\Wheel\\", "GameSkin\\Wheel\\png", ""},
      {"GameSkin\\Wheel\\png\\", "GameSkin\\Wheel\\png\\bg.png", "232a985ed6df1dbead2d48835ad5ac34"},
      {"GameSkin\\Wheel\\", "GameSkin\\Wheel\\sound", ""},
      {"GameSkin\\Wheel\\sound\\", "GameSkin\\Wheel\\sound\\空.wav", empty},
      {"GameSkin\\", "GameSkin\\update.exe", "945c7f9d2fe5773cf8b2344e747fb4fa"},
      {"", "Gyrelot.exe", hello},
      {"", "empty.dat", empty},
      {"", "update.exe", "9dd4e461268c8034f5c8564e155c67a6"},
      {"", "测试.txt", hello},
  };
  EXPECT_EQ(LoadManifest(dir), expected);
  // LastVer.txt is an INI-style [ver] section with CRLF line ends.
  EXPECT_EQ(ReadFileBytes(dir.File("LastVer.txt")), "[ver]\r\nLastVer=3\r\n");
  EXPECT_EQ(version::ReadVersionFile(dir.File("LastVer.txt")), 3);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("publish-tmp"), std::string::npos) << e.path();
}

// Versions.txt and LastVer.txt from the first run are left out of the second manifest, so it lists
// only a.txt and b.txt.
TEST(Publish, RepublishingReplacesBothFiles) {
  TempDir dir;
  dir.Write("a.txt", "hello\n");
  ASSERT_TRUE(PublishFolder(dir, 1).ok);
  dir.Write("b.txt", "");
  const publish::Result r = PublishFolder(dir, 2);
  ASSERT_TRUE(r.ok);
  // The previous version is read from the LastVer.txt that the first publication wrote.
  EXPECT_EQ(r.previousVersion, 1);
  EXPECT_EQ(LoadManifest(dir).size(), 2u);  // its own files are not listed
  EXPECT_EQ(version::ReadVersionFile(dir.File("LastVer.txt")), 2);
}

// One folder the publisher must refuse: the file to add, the version asked for, whether force is
// set, and a piece of the expected reason.
struct Refusal {
  const char* what;
  std::string name;  // a file to create (host name), or empty
  int32_t version;
  bool force;
  std::string message;  // part of the reason given
};

TEST(Publish, RefusesAndWritesNothing) {
  std::string longName;
  // Each 长 is three bytes in UTF-8 but two in GBK, so 51 of them make 102 bytes; the nested case
  // is 60 + 1 + 45 = 106 bytes, with the separator counted.
  for (int i = 0; i < 51; ++i) longName += u8"长";  // 102 bytes in GBK
  const Refusal cases[] = {
      {"same version as published", "", 5, false, "not above the published version 5"},
      {"older version", "", 4, false, "not above"},
      {"version 0", "", 0, true, "at least 1"},
      {"name GBK cannot represent", U8(u8"smile-\U0001F600.txt"), 6, false, "cannot be written in GBK"},
      {"name over 100 bytes in GBK", longName, 6, false, "102 bytes"},
      {"nested path over 100 bytes", std::string(60, 'd') + "/" + std::string(45, 'f'), 6, false,
       "106 bytes"},
      {"separator byte",
       "a\x15"
       "b",
       6, false, "0x15"},
      {"carriage return", "a\rb", 6, false, "line break"},
      {"line feed", "a\nb", 6, false, "line break"},
      {"colon", "a:b", 6, false, "\":\""},
      {"backslash", "a\\b", 6, false, "folder separator"},
      // A copied installation with an update under way: every updater would refuse it.
      {"the updater's staging folder", "update.staging/file0.dat", 6, false, "the updater's staging folder"},
      {"the staging folder in other letters", "Update.Staging/journal.txt", 6, false, "staging folder"},
  };
  // Each case starts from a folder already published at version 5 with a manifest of known bytes,
  // and a refusal must leave both files byte for byte. Version 0 is refused even with force, so
  // force does not lift the lower limit.
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("LastVer.txt", "[ver]\r\nLastVer=5\r\n");
    dir.Write("Versions.txt", "old manifest");
    if (!c.name.empty()) dir.Write(c.name, "x");
    const publish::Result r = PublishFolder(dir, c.version, c.force);
    EXPECT_FALSE(r.ok) << c.what;
    std::string all;
    for (const auto& p : r.problems) all += p + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << c.what << ": " << all;
    EXPECT_EQ(ReadFileBytes(dir.File("LastVer.txt")), "[ver]\r\nLastVer=5\r\n") << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File("Versions.txt")), "old manifest") << c.what;
  }
}

// Force lets the version go down from 5 to 4; without it, 4 is refused as not above 5.
TEST(Publish, ForceAllowsAnOlderVersion) {
  TempDir dir;
  dir.Write("a.txt", "hello\n");
  ASSERT_TRUE(PublishFolder(dir, 5).ok);
  EXPECT_FALSE(PublishFolder(dir, 4).ok);
  ASSERT_TRUE(PublishFolder(dir, 4, true).ok);
  EXPECT_EQ(version::ReadVersionFile(dir.File("LastVer.txt")), 4);
}

// A symbolic link anywhere in the folder, here one pointing outside it, refuses the whole
// publication, and neither the manifest nor the version file is created.
TEST(Publish, RefusesLinks) {
  TempDir dir;
  dir.Write("a.txt", "hello\n");
  ASSERT_EQ(::symlink("/etc/passwd", dir.File("link").c_str()), 0);
  const publish::Result r = PublishFolder(dir, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(dir.path() / "Versions.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "LastVer.txt"));
}

// The command line, as an operator's script uses it.
namespace {
// Runs the tool through the shell with stderr merged into the output, and returns its exit status,
// or -1 when popen fails or the tool did not exit normally. Arguments reach the shell as text, so
// callers single-quote paths.
int RunTool(const std::string& args, std::string& output) {
  const std::string cmd = std::string(PUBLISH_EXE) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  output.clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

// Exit status 2 means a usage error (no version, a bad number, an unknown option), 1 a refusal at
// publish time, and 0 success. --version=2 gets past parsing and is refused only because version 2
// is already published. The quotes keep the shell from expanding a.*, and with force the only file
// is excluded, which leaves no rows.
TEST(Publish, CommandLine) {
  TempDir dir;
  dir.Write("a.txt", "hello\n");
  const std::string folder = "'" + dir.path().string() + "'";
  std::string out;
  EXPECT_EQ(RunTool("--help", out), 0);
  EXPECT_NE(out.find("Usage: publish"), std::string::npos);
  EXPECT_EQ(RunTool(folder, out), 2);
  EXPECT_NE(out.find("--version N is required"), std::string::npos) << out;
  EXPECT_EQ(RunTool(folder + " --version x1", out), 2);
  EXPECT_EQ(RunTool(folder + " --bogus", out), 2);
  EXPECT_EQ(RunTool(folder + " --version 2", out), 0) << out;
  EXPECT_NE(out.find("published version 2"), std::string::npos) << out;
  EXPECT_EQ(RunTool(folder + " --version=2", out), 1);
  EXPECT_NE(out.find("nothing was written"), std::string::npos) << out;
  EXPECT_EQ(RunTool(folder + " --version 2 --force --exclude 'a.*'", out), 0) << out;
  EXPECT_EQ(LoadManifest(dir).size(), 0u);
}

// Signed publishing: the two columns after fmd5, the statement that covers the exact
// manifest, and the key file rules.
namespace {
// Generates a pair, writes it as a key file, and returns it so the test can check what the tool
// signed.
signing::KeyPair MakeKeyFile(const TempDir& dir, const std::string& name) {
  const std::optional<signing::KeyPair> key = signing::GenerateKeyPair();
  EXPECT_TRUE(key);
  std::string error;
  EXPECT_TRUE(publish::WriteKeyFile(dir.File(name), *key, error)) << error;
  return *key;
}
}  // namespace

// A fixed now lets expiry be checked to the second: two days after 1,000,000 the statement holds
// through 1,172,799 and not at 1,172,800.
TEST(Publish, SignedPublishAddsColumnsAndAStatementOverTheManifest) {
  TempDir keys, dir;
  const signing::KeyPair key = MakeKeyFile(keys, "k.key");
  dir.Write("a.txt", "hello\n");
  const std::string big = Pattern(5000);
  dir.Write("sub/big.bin", big);
  dir.Write("empty.dat", "");
  publish::Options o;
  o.folder = dir.path().string();
  o.version = 4;
  o.keyFile = keys.File("k.key");
  o.expiresDays = 2;
  o.now = 1'000'000;
  const publish::Result r = publish::Publish(o);
  ASSERT_TRUE(r.ok) << (r.problems.empty() ? "" : r.problems[0]);

  // The manifest bytes are read once, both to parse the rows and to hash what the statement must
  // cover.
  const std::string manifest = ReadFileBytes(dir.File("Versions.txt"));
  TTxtTable t;
  t.LoadFromText(manifest);
  EXPECT_EQ(t.FieldNames, (std::vector<std::string>{"fPath", "fFileName", "fmd5", "fsha256", "fsize"}));
  std::map<std::string, std::vector<std::string>> rows;
  // Rows are keyed by full name and hold the columns from fmd5 onward.
  for (t.First(); !t.Eof(); t.Next()) {
    rows[t.GetValue(1)] = {t.GetValue(2), t.GetValue(3), t.GetValue(4), t.GetValue(5)};
  }
  // fmd5 stays in column 2; a folder row gains nothing.
  EXPECT_EQ(rows["a.txt"], (std::vector<std::string>{"b1946ac92492d2347c6235b4d2611184",
                                                     signing::Sha256OfBytes("hello\n"), "6", ""}));
  EXPECT_EQ(rows["sub\\big.bin"][1], signing::Sha256OfBytes(big));
  EXPECT_EQ(rows["sub\\big.bin"][2], "5000");
  EXPECT_EQ(rows["empty.dat"],
            (std::vector<std::string>{publish::kEmptyMd5, signing::Sha256OfBytes(""), "0", ""}));
  EXPECT_EQ(rows["sub"], (std::vector<std::string>{"", "", "", ""}));

  // The statement is checked as an installation at version 3 would check it, against the public
  // key and the hash of the exact manifest bytes.
  signedstatement::Expectation expected;
  expected.key = key.publicKey;
  expected.publishedVersion = 4;
  expected.installedVersion = 3;
  expected.now = 1'000'000 + 2 * 86400 - 1;
  expected.manifestSha256 = signing::Sha256OfBytes(manifest);
  const std::string statement = ReadFileBytes(dir.File("Versions.sig"));
  EXPECT_EQ(signedstatement::CheckStatement(statement, expected), "");
  expected.now += 1;
  EXPECT_NE(signedstatement::CheckStatement(statement, expected), "") << "holds for exactly two days";
  EXPECT_EQ(version::ReadVersionFile(dir.File("LastVer.txt")), 4);

  // Published again without a key: the same rows as ever, and no statement left over.
  ASSERT_TRUE(PublishFolder(dir, 5).ok);
  // Four rows (a.txt, sub, sub\big.bin, empty.dat), and the header is back to three columns, since
  // LoadManifest checks it.
  EXPECT_EQ(LoadManifest(dir).size(), 4u);
  EXPECT_FALSE(fs::exists(dir.path() / "Versions.sig"));
}

// Four bad key files: one that does not exist, a good key readable by others (mode 0644), text
// that is not a key, and a good private half paired with another pair's public half.
TEST(Publish, BadKeyFilesWriteNothing) {
  TempDir keys;
  MakeKeyFile(keys, "good.key");
  const std::string good = ReadFileBytes(keys.File("good.key"));
  keys.Write("open.key", good);
  ::chmod(keys.File("open.key").c_str(), 0644);
  keys.Write("garbage.key", "not a key\n");
  ::chmod(keys.File("garbage.key").c_str(), 0600);
  // The public half of another pair: it would sign what no updater verifies.
  std::string mixed = good;
  const std::string otherPublic = txt::HexLower(signing::GenerateKeyPair()->publicKey.data(), 32);
  // The 64 hex digits after "public=" are swapped for the other pair's public key.
  mixed.replace(mixed.find("public=") + 7, 64, otherPublic);
  keys.Write("mixed.key", mixed);
  ::chmod(keys.File("mixed.key").c_str(), 0600);
  const struct {
    const char* file;
    const char* message;
  } cases[] = {{"missing.key", "No such file"},
               {"open.key", "read by others"},
               {"garbage.key", "not a key file"},
               {"mixed.key", "cannot sign"}};
  // Each case uses a fresh folder, and none of the three output files may appear.
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.txt", "hello\n");
    publish::Options o;
    o.folder = dir.path().string();
    o.version = 1;
    o.keyFile = keys.File(c.file);
    const publish::Result r = publish::Publish(o);
    EXPECT_FALSE(r.ok) << c.file;
    std::string all;
    for (const auto& p : r.problems) all += p + "\n";
    EXPECT_NE(all.find(c.message), std::string::npos) << c.file << ": " << all;
    EXPECT_FALSE(fs::exists(dir.path() / "Versions.txt")) << c.file;
    EXPECT_FALSE(fs::exists(dir.path() / "Versions.sig")) << c.file;
    EXPECT_FALSE(fs::exists(dir.path() / "LastVer.txt")) << c.file;
  }
}

TEST(Publish, KeygenAndKeyOnTheCommandLine) {
  TempDir keys, dir;
  dir.Write("a.txt", "hello\n");
  const std::string keyFile = "'" + keys.File("k.key") + "'";
  const std::string folder = "'" + dir.path().string() + "'";
  std::string out;
  ASSERT_EQ(RunTool("keygen --out " + keyFile, out), 0) << out;
  // Keygen prints the public key as 64 hex digits and a line end, and writes the key file with
  // mode 0600.
  ASSERT_EQ(out.size(), 65u) << out;  // the public key, 64 hex digits and a line end
  const std::string publicHex = out.substr(0, 64);
  struct stat st;
  ASSERT_EQ(::stat(keys.File("k.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A key is never overwritten.
  const std::string keyBytes = ReadFileBytes(keys.File("k.key"));
  // A second keygen to the same file exits 1 and leaves its bytes alone; keygen without --out is a
  // usage error.
  EXPECT_EQ(RunTool("keygen --out " + keyFile, out), 1) << out;
  EXPECT_EQ(ReadFileBytes(keys.File("k.key")), keyBytes);
  EXPECT_EQ(RunTool("keygen", out), 2) << out;

  EXPECT_EQ(RunTool("--help", out), 0);
  for (const char* option : {"--key FILE", "--expires-days", "publish keygen --out FILE"})
    EXPECT_NE(out.find(option), std::string::npos) << option;
  // --expires-days without --key is a usage error, and so is 0 days.
  EXPECT_EQ(RunTool(folder + " --version 2 --expires-days 3", out), 2) << "needs --key";
  EXPECT_EQ(RunTool(folder + " --version 2 --key " + keyFile + " --expires-days 0", out), 2) << out;

  EXPECT_EQ(RunTool(folder + " --version 2 --key " + keyFile + " --expires-days 3", out), 0) << out;
  signedstatement::Expectation expected;
  ASSERT_TRUE(txt::FromHex(publicHex, expected.key.data(), 32));
  expected.publishedVersion = 2;
  expected.installedVersion = 1;
  // The check uses the current time; 3 days and 60 seconds later the statement must have expired,
  // and the extra minute covers the time between the tool's run and this check.
  expected.now = static_cast<int64_t>(::time(nullptr));
  expected.manifestSha256 = signing::Sha256OfBytes(ReadFileBytes(dir.File("Versions.txt")));
  EXPECT_EQ(signedstatement::CheckStatement(ReadFileBytes(dir.File("Versions.sig")), expected), "");
  expected.now += 3 * 86400 + 60;
  EXPECT_NE(signedstatement::CheckStatement(ReadFileBytes(dir.File("Versions.sig")), expected), "");
}

// Key rotation: "publish rotate-key" appends a link signed by the key in use to
// Versions.keys, only from the chain's newest key, and publish signs only with that key.
namespace {

// Single-quotes a path for the shell command line.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

std::string KeyHex(const signing::KeyPair& key) {
  return txt::HexLower(key.publicKey.data(), key.publicKey.size());
}

// The chain k[0] -> k[1] -> ... as the updater reads it from `folder`, followed from `from`.
keyrotation::Followed FollowFolderChain(const TempDir& folder, const signing::KeyPair& from) {
  // Follows the chain in the folder's Versions.keys from the given key, as an installation that
  // trusts that key would.
  return keyrotation::FollowChain(ReadFileBytes(folder.File("Versions.keys")), from.publicKey);
}

}  // namespace

TEST(Publish, RotateKeyAppendsLinksAndOnlyTheNewestKeySigns) {
  TempDir keys, dir;
  const signing::KeyPair k1 = MakeKeyFile(keys, "k1.key"), k2 = MakeKeyFile(keys, "k2.key"),
                         k3 = MakeKeyFile(keys, "k3.key");
  // Command-line builders: rotate passes OLD, NEW and the folder, and publishWith signs with the
  // named key file.
  auto keyArg = [&](const char* name) { return Quoted(keys.File(name)); };
  auto rotate = [&](const char* oldKey, const char* newKey, std::string& out) {
    return RunTool("rotate-key --key " + keyArg(oldKey) + " --new-key " + keyArg(newKey) + " " +
                       Quoted(dir.path().string()),
                   out);
  };
  auto publishWith = [&](const char* key, int version, std::string& out) {
    return RunTool(
        Quoted(dir.path().string()) + " --version " + std::to_string(version) + " --key " + keyArg(key), out);
  };
  dir.Write("a.txt", "hello\n");
  std::string out;
  ASSERT_EQ(publishWith("k1.key", 1, out), 0) << out;

  // The first rotation starts from the key that signed the folder's statement.
  EXPECT_EQ(rotate("k2.key", "k3.key", out), 1) << out;
  // k2 did not sign the present Versions.sig, so the rotation is refused and no Versions.keys is
  // created.
  EXPECT_NE(out.find("Versions.sig is not signed by"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir.path() / "Versions.keys"));

  ASSERT_EQ(rotate("k1.key", "k2.key", out), 0) << out;
  EXPECT_NE(out.find(KeyHex(k2)), std::string::npos) << "prints the new public key: " << out;
  // One link takes exactly kLinkBytes, and following it from k1 reaches k2.
  const std::string oneLink = ReadFileBytes(dir.File("Versions.keys"));
  EXPECT_EQ(oneLink.size(), keyrotation::kLinkBytes);
  keyrotation::Followed f = FollowFolderChain(dir, k1);
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.newest, k2.publicKey);

  // From now on only k2 signs: a publication with k1 would be refused by every
  // updater that followed the chain.
  const std::string statementBefore = ReadFileBytes(dir.File("Versions.sig"));
  // The refused publication leaves Versions.sig and LastVer.txt as they were, and names the key
  // that must sign.
  EXPECT_EQ(publishWith("k1.key", 2, out), 1) << out;
  EXPECT_NE(out.find("not the newest key of Versions.keys (" + KeyHex(k2) + ")"), std::string::npos) << out;
  EXPECT_EQ(ReadFileBytes(dir.File("Versions.sig")), statementBefore);
  EXPECT_EQ(version::ReadVersionFile(dir.File("LastVer.txt")), 1);
  ASSERT_EQ(publishWith("k2.key", 2, out), 0) << out;
  const signedstatement::Parsed statement =
      signedstatement::ParseStatement(ReadFileBytes(dir.File("Versions.sig")));
  ASSERT_TRUE(statement.ok);
  // The new statement verifies under k2's public key.
  EXPECT_TRUE(signing::Verify(k2.publicKey, statement.signedPart, statement.signature));

  // Rotations that would break the chain write nothing.
  const struct {
    const char* oldKey;
    const char* newKey;
    const char* message;
  } refused[] = {
      {"k1.key", "k3.key", "is not the newest key of"},
      {"k2.key", "k1.key", "was used before in the chain"},
      {"k2.key", "k2.key", "the same key"},
      {"k2.key", "missing.key", "No such file"},
  };
  // In turn: k1 is no longer the newest key, k1 already appears in the chain, old and new are the
  // same key, and the new key file is missing. Each time Versions.keys keeps its single link.
  for (const auto& c : refused) {
    EXPECT_EQ(rotate(c.oldKey, c.newKey, out), 1) << c.oldKey << " -> " << c.newKey << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.oldKey << " -> " << c.newKey << ": " << out;
    EXPECT_EQ(ReadFileBytes(dir.File("Versions.keys")), oneLink) << c.oldKey << " -> " << c.newKey;
  }

  // A second rotation appends: an installation still at k1 follows both links.
  ASSERT_EQ(rotate("k2.key", "k3.key", out), 0) << out;
  const std::string twoLinks = ReadFileBytes(dir.File("Versions.keys"));
  // The second link is appended after the first, whose bytes stay unchanged, so an installation at
  // k1 takes two steps and one at k2 takes one.
  EXPECT_EQ(twoLinks.substr(0, oneLink.size()), oneLink);
  f = FollowFolderChain(dir, k1);
  EXPECT_EQ(f.problem, "");
  EXPECT_EQ(f.newest, k3.publicKey);
  EXPECT_EQ(f.steps, 2u);
  EXPECT_EQ(FollowFolderChain(dir, k2).steps, 1u);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("publish-tmp"), std::string::npos) << e.path();
}

// Builds kMaxLinks + 2 key files, k0 onward: enough for a full chain and one key more.
TEST(Publish, RotateKeyRefusesADamagedOrFullChain) {
  TempDir keys;
  std::vector<signing::KeyPair> k;
  for (size_t i = 0; i <= keyrotation::kMaxLinks + 1; ++i)
    k.push_back(MakeKeyFile(keys, "k" + std::to_string(i)));
  // chainOf(n) links k[i] to k[i+1] for each i below n, each link signed by k[i] over its old and
  // new keys, so the chain's newest key is k[n].
  auto chainOf = [&](size_t links) {
    std::string text;
    for (size_t i = 0; i < links; ++i) {
      keyrotation::Link link{k[i].publicKey, k[i + 1].publicKey, {}};
      link.signature = *signing::Sign(k[i], keyrotation::ComposeSignedPart(link.oldKey, link.newKey));
      text += keyrotation::ComposeLink(link);
    }
    return text;
  };
  std::string flipped = chainOf(2);
  // Changes the character ten from the end, which lies in the last link, so that link's signature
  // check fails.
  flipped[flipped.size() - 10] = flipped[flipped.size() - 10] == '0' ? '1' : '0';
  const struct {
    const char* what;
    std::string chain;
    size_t newest;  // the key file of the chain's newest key, used as OLD
    const char* message;
  } cases[] = {
      {"a chain cut short", chainOf(2).substr(0, 450), 2, "is damaged"},
      {"a link signed by no one", flipped, 2, "is damaged"},
      {"a full chain", chainOf(keyrotation::kMaxLinks), keyrotation::kMaxLinks, "as many as updaters take"},
  };
  // Each case passes the key file of the chain's newest key as OLD, and a refusal must leave
  // Versions.keys byte for byte.
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("a.txt", "hello\n");
    dir.Write("Versions.keys", c.chain);
    std::string out;
    const std::string oldKey = Quoted(keys.File("k" + std::to_string(c.newest)));
    EXPECT_EQ(RunTool("rotate-key --key " + oldKey + " --new-key " + Quoted(keys.File("k17")) + " " +
                          Quoted(dir.path().string()),
                      out),
              1)
        << c.what << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(ReadFileBytes(dir.File("Versions.keys")), c.chain) << c.what;
  }
  // Publishing with a key beside a damaged chain is refused too: no updater would
  // follow that chain.
  TempDir dir;
  dir.Write("a.txt", "hello\n");
  // Publishing with k2, the newest key of the damaged chain, is refused before anything is
  // written.
  dir.Write("Versions.keys", flipped);
  publish::Options o;
  o.folder = dir.path().string();
  o.version = 1;
  o.keyFile = keys.File("k2");
  const publish::Result r = publish::Publish(o);
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.problems.front().find("is damaged"), std::string::npos) << r.problems.front();
  EXPECT_FALSE(fs::exists(dir.path() / "Versions.sig"));
  EXPECT_FALSE(fs::exists(dir.path() / "LastVer.txt"));
}

// Rotate-key without both keys, without a folder, or with an unknown option is a usage error with
// status 2, and creates no Versions.keys.
TEST(Publish, RotateKeyCommandLine) {
  TempDir dir;
  std::string out;
  EXPECT_EQ(RunTool("--help", out), 0);
  EXPECT_NE(out.find("publish rotate-key --key OLD --new-key NEW <folder>"), std::string::npos) << out;
  EXPECT_EQ(RunTool("rotate-key --help", out), 0);
  EXPECT_NE(out.find("Usage: publish"), std::string::npos) << out;
  const std::string folder = Quoted(dir.path().string());
  EXPECT_EQ(RunTool("rotate-key " + folder, out), 2) << out;
  EXPECT_NE(out.find("needs --key OLD and --new-key NEW"), std::string::npos) << out;
  EXPECT_EQ(RunTool("rotate-key --key a --new-key b", out), 2) << out;
  EXPECT_NE(out.find("no folder given"), std::string::npos) << out;
  EXPECT_EQ(RunTool("rotate-key --key a --new-key b --bogus " + folder, out), 2) << out;
  EXPECT_FALSE(fs::exists(dir.path() / "Versions.keys"));
}
