// The rules of an installation's names and the install's journal, which publish, the
// update run and the installer share. String literals are GBK (names as the manifest
// carries them).
#include <gtest/gtest.h>

#include <string>

#include "uInstallJournal.h"
#include "uInstallNames.h"

namespace {

using installnames::Issue;

TEST(InstallNames, EachRuleAndWhatItRefuses) {
  struct Case {
    std::string path;
    bool folder;
    Issue issue;
  } cases[] = {
      {"Gyrelot.exe", false, Issue::kNone},
      {"update.exe", false, Issue::kNone},  // the updater replaces itself
      {"Durnix.dll", false, Issue::kNone},
      {"GameSkin\\Wheel\\bg.png", false, Issue::kNone},
      {"GameSkin/Wheel/bg.png", false, Issue::kNone},
      {"资源\\测试.txt", false, Issue::kNone},
      {"乗", false, Issue::kNone},              // its second byte is 0x5C: no separator
      {"表|", false, Issue::kForbidden},        // a "|" after a whole character
      {"\x81|", false, Issue::kNone},           // 0x7C as the second byte of a character
      {"docs\\temp.dat", false, Issue::kNone},  // the updater's names count at the top only
      {"GameSkin\\", true, Issue::kNone},
      {"", false, Issue::kEmpty},
      {"\\", true, Issue::kEmpty},
      {"C:evil.exe", false, Issue::kColon},
      {"a:stream", false, Issue::kColon},
      {"a\tb", false, Issue::kControl},
      {"a\x7f", false, Issue::kControl},
      {"a?.txt", false, Issue::kForbidden},
      {"a*", false, Issue::kForbidden},
      {"\"q\"", false, Issue::kForbidden},
      {"\\Windows\\evil.exe", false, Issue::kAbsolute},
      {"/etc/passwd", false, Issue::kAbsolute},
      {"a\\\\b", false, Issue::kEmptyPart},
      {"a\\", false, Issue::kEmptyPart},  // a file's path may not end with a separator
      {"..\\evil.exe", false, Issue::kDots},
      {"a\\..\\..\\x", false, Issue::kDots},
      {".\\x", false, Issue::kDots},
      {"a\\...", false, Issue::kDots},
      {"dir.\\b.bin", false, Issue::kTrailingDotBlank},
      {"b.bin ", false, Issue::kTrailingDotBlank},
      {"update.staging.", true, Issue::kTrailingDotBlank},
      {"update.ini", false, Issue::kUpdaterOwn},
      {"LASTVER.TXT", false, Issue::kUpdaterOwn},
      {"temp.dat", false, Issue::kUpdaterOwn},
      {"update.staging", true, Issue::kUpdaterOwn},
      {"update.staging\\journal.txt", false, Issue::kUpdaterOwn},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installnames::Check(c.path, c.folder), c.issue) << c.path;
    EXPECT_EQ(installnames::PathProblem(c.path, c.folder).empty(), c.issue == Issue::kNone) << c.path;
  }
}

installjournal::Journal Standard() {
  installjournal::Journal j;
  j.version = 42;
  j.from = 41;
  j.folders = {"皮肤新", "皮肤新\\子"};
  j.files = {{"说明.txt", "file0.dat", true, true},
             {"皮肤新\\子\\新图.png", "file1.dat", false, false},
             {"GameSkin\\pack.bin", "file2.dat", true, false}};
  return j;
}

TEST(InstallJournal, WrittenAndReadBack) {
  const std::string text = installjournal::Format(Standard());
  EXPECT_EQ(text,
            "gyrelot-install\t2\r\nversion\t42\r\nfrom\t41\r\nfolder\t皮肤新\r\nfolder\t皮肤新\\子\r\n"
            "file\tfile0.dat\t说明.txt\treadonly\r\nfile\tfile1.dat\t皮肤新\\子\\新图.png\tnew\r\n"
            "file\tfile2.dat\tGameSkin\\pack.bin\treplace\r\nend\t5\r\n");
  const auto back = installjournal::Parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->version, 42);
  EXPECT_EQ(back->from, 41);
  EXPECT_EQ(back->folders, Standard().folders);
  ASSERT_EQ(back->files.size(), 3u);
  EXPECT_EQ(back->files[1].target, "皮肤新\\子\\新图.png");
  EXPECT_EQ(back->files[1].staged, "file1.dat");
  const bool replaces[] = {true, false, true}, readOnly[] = {true, false, false};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->files[i].replaces, replaces[i]) << i;
    EXPECT_EQ(back->files[i].readOnly, readOnly[i]) << i;
  }

  // A journal of the first format, as an updater before this one wrote it: it is read,
  // with no earlier version (it can only be finished).
  const auto first =
      installjournal::Parse("gyrelot-install\t1\nversion\t7\nfile\tfile0.dat\ta.txt\nend\t1\n");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->version, 7);
  EXPECT_FALSE(first->from.has_value());
  ASSERT_EQ(first->files.size(), 1u);
  EXPECT_TRUE(first->files[0].replaces);
}

// Every way a file can fail to be a journal of ours.
TEST(InstallJournal, WhatIsNoJournalIsRefused) {
  const std::string good = installjournal::Format(Standard());
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),  // the last line cut short
      with("gyrelot-install\t2", "gyrelot-install\t3"),
      with("version\t42", "version\tx42"),
      with("version\t42", "version\t99999999999"),
      with("from\t41\r\n", ""),  // the second format needs "from"
      with("end\t5", "end\t6"),
      with("end\t5\r\n", ""),
      with("\treadonly", "\tReadOnly"),
      with("\treplace", "\tmaybe"),
      with("\treplace", ""),           // a line of the first format in the second
      with("file0.dat", "file1.dat"),  // a staged name twice
      with("file0.dat", "journal.txt"),
      with("file0.dat", "file0.dat.old"),
      with("file0.dat", "rollback.txt"),
      with("file0.dat", "..\\x"),
      with("说明.txt", "..\\说明.txt"),
      with("说明.txt", "update.staging\\journal.txt"),
      with("说明.txt", "update.ini"),
      with("folder\t皮肤新\r\n", "folder\t..\r\n"),
      with("file\tfile0.dat", "flie\tfile0.dat"),
      // A folder line after a file line.
      "gyrelot-install\t2\r\nversion\t1\r\nfrom\t0\r\nfile\tfile0.dat\ta\treplace\r\nfolder\tb\r\nend\t2\r\n",
  };
  for (const auto& text : cases) EXPECT_FALSE(installjournal::Parse(text).has_value()) << text;
}

TEST(InstallJournal, StagedNamesAreOursAlone) {
  struct Case {
    const char* name;
    bool staged;
  } cases[] = {
      {"file0.dat", true},
      {"file12.dat", true},
      {"a-b_c.1", true},
      {"", false},
      {"lastver.txt.old", false},
      {".hidden", false},
      {"file0.dat.old", false},
      {"FILE0.DAT.OLD", false},
      {"journal.txt", false},
      {"Journal.TXT", false},
      {"journal.tmp", false},
      {"rollback.txt", false},
      {"a b", false},
      {"a\\b", false},
      {"说明", false},
  };
  for (const auto& c : cases) EXPECT_EQ(installjournal::IsStagedName(c.name), c.staged) << c.name;
  EXPECT_EQ(installjournal::StagedName(3), "file3.dat");
}

}  // namespace
