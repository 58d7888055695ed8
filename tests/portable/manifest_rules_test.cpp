// What the updater takes as a manifest, and how it compares digests.
#include <gtest/gtest.h>

#include <string>

#include "uTxtTable.h"
#include "uUpdateLogic.h"

namespace {

constexpr char kHeader[] =
    "fPath\x15"
    "fFileName\x15"
    "fmd5\r\n";
constexpr char kDigest[] = "3f1c2b7e9a4d5c6f8e0a1b2c3d4e5f60";

std::string Row(const std::string& name, const std::string& digest) {
  return "\x15" + name + (digest.empty() ? std::string() : "\x15" + digest) + "\r\n";
}

std::string Problem(const std::string& text) {
  TTxtTable t;
  t.LoadFromText(text);
  return updatelogic::ManifestProblem(t);
}

}  // namespace

// Which rule refuses a name is install_names_test's business; here, that a manifest
// with such a name (or no manifest at all) is refused as a whole.
TEST(ManifestRules, AManifestThatIsNoManifestIsRefused) {
  struct Case {
    const char* what;
    std::string text;
    bool refused;
  } cases[] = {
      {"a real manifest",
       kHeader + Row("GameSkin", "") + "GameSkin\\\x15GameSkin\\a.bin\x15" + kDigest + "\r\n", false},
      {"only its header", kHeader, false},
      {"upper-case digest", kHeader + Row("a.bin", "3F1C2B7E9A4D5C6F8E0A1B2C3D4E5F60"), false},
      {"the updater itself, which replaces itself", kHeader + Row("UPDATE.EXE", kDigest), false},
      {"its transport DLL", kHeader + Row("Durnix.dll", kDigest), false},
      {"an HTML error page", "<html><body><h1>404 Not Found</h1></body></html>\r\n", true},
      {"two header columns",
       "fPath\x15"
       "fFileName\r\n" +
           Row("a.bin", kDigest),
       true},
      // Without its header line the first file row is read as the header: one in a
      // folder keeps three values (the third a digest), one at the top loses its empty
      // first value to the trimming of the text.
      {"no header line, folder row first",
       "d\\\x15"
       "d\\a.bin\x15" +
           std::string(kDigest) + "\r\n" + Row("b.bin", kDigest),
       true},
      {"no header line, top row first", Row("a.bin", kDigest) + Row("b.bin", kDigest), true},
      {"a file row without a name", kHeader + Row("", kDigest), true},
      {"a digest that is none", kHeader + Row("a.bin", "not-a-digest"), true},
      {"the temporary file", kHeader + Row("temp.dat", kDigest), true},
      {"the version file, other case", kHeader + Row("lastver.txt", ""), true},
      {"its configuration", kHeader + Row("update.ini", kDigest), true},
      {"the staging folder", kHeader + Row("update.staging", ""), true},
      {"inside the staging folder", kHeader + Row("update.staging\\journal.txt", kDigest), true},
      {"going up", kHeader + Row("..\\evil.exe", kDigest), true},
      {"absolute", kHeader + Row("\\Windows\\evil.exe", kDigest), true},
      {"a drive", kHeader + Row("C:evil.exe", kDigest), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!Problem(c.text).empty(), c.refused) << c.what << ": " << Problem(c.text);
  // The updater's names count only at the top of the installation.
  EXPECT_EQ(Problem(kHeader + Row("docs\\temp.dat", kDigest)), "");
}

TEST(ManifestRules, OneDigestComparisonForAnalysisAndCheck) {
  struct Case {
    std::optional<std::string> file;
    const char* manifest;
    bool matches;
  } cases[] = {
      {std::string("3f1c2b7e9a4d5c6f8e0a1b2c3d4e5f60"), kDigest, true},
      {std::string("3f1c2b7e9a4d5c6f8e0a1b2c3d4e5f60"), "3F1C2B7E9A4D5C6F8E0A1B2C3D4E5F60", true},
      // An empty file is up to date with the digest of no bytes.
      {std::string(""), "d41d8cd98f00b204e9800998ecf8427e", true},
      {std::string(""), "D41D8CD98F00B204E9800998ECF8427E", true},
      {std::string(""), kDigest, false},
      // No digest (missing, unreadable) never matches.
      {std::nullopt, kDigest, false},
      {std::nullopt, "d41d8cd98f00b204e9800998ecf8427e", false},
      {std::string("3f1c2b7e9a4d5c6f8e0a1b2c3d4e5f6"), kDigest, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(updatelogic::DigestMatches(c.file, c.manifest), c.matches)
        << (c.file ? *c.file : "(none)") << " vs " << c.manifest;
  }
}

// With a key, every file row carries its SHA-256 and size after the digest; folder
// rows carry nothing more.
TEST(ManifestRules, SignedRowsNeedTheirSha256AndSize) {
  const std::string sha(64, 'c');
  auto signedRows = [](const std::string& rows) {
    TTxtTable t;
    t.LoadFromText(std::string(kHeader) + rows);
    return updatelogic::SignedRowsProblem(t);
  };
  struct Case {
    const char* what;
    std::string rows;
    const char* problemHas;  // "" when accepted
  } cases[] = {
      {"file rows with both",
       Row("a", kDigest + ("\x15" + sha +
                           "\x15"
                           "12")) +
           Row("sub", ""),
       ""},
      {"an empty file",
       Row("a", kDigest + ("\x15" + sha +
                           "\x15"
                           "0")),
       ""},
      {"no columns", Row("a", kDigest), "fsha256"},
      {"uppercase SHA-256",
       Row("a", kDigest + ("\x15" + std::string(64, 'C') +
                           "\x15"
                           "1")),
       "fsha256"},
      {"short SHA-256",
       Row("a", kDigest + ("\x15" + sha.substr(1) +
                           "\x15"
                           "1")),
       "fsha256"},
      {"no size", Row("a", kDigest + ("\x15" + sha)), "fsize"},
      {"negative size",
       Row("a", kDigest + ("\x15" + sha +
                           "\x15"
                           "-1")),
       "fsize"},
      // Not the last row: the table trims the end of the whole text.
      {"size with a blank",
       Row("a", kDigest + ("\x15" + sha +
                           "\x15"
                           "1 ")) +
           Row("sub", ""),
       "fsize"},
  };
  for (const Case& c : cases) {
    const std::string problem = signedRows(c.rows);
    if (*c.problemHas == '\0') {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.problemHas), std::string::npos) << c.what << ": " << problem;
    }
  }
  EXPECT_EQ(updatelogic::RowSize("4294967296"), 4294967296LL);
  EXPECT_FALSE(updatelogic::RowSize("1e3"));
  EXPECT_FALSE(updatelogic::RowSize(""));
}
