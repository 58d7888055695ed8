// The utility object under Wine. This program also runs as its own helper: started
// with --write-app-path <file> it writes what GetAppPath returns and exits, so a
// copy of it placed in another folder shows what GetAppPath says there.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "box_closer.h"
#include "usFunction.h"
#include "win/gbk_text.h"
#include "win/module_path.h"

namespace {

// The 32768-character buffer fits the longest extended-length path. The returned count excludes
// the terminator, so the string holds just the path.
std::wstring ModuleFileName() {
  std::vector<wchar_t> buf(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  return std::wstring(buf.data(), n);
}

// GetTempPathW's result already ends with a backslash, so the leaf is appended directly. A
// CreateDirectoryW failure, such as when the folder already exists, is ignored, so the folder left
// by an earlier run is reused.
std::wstring TempFolder(const std::wstring& leaf) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring dir = std::wstring(tmp) + leaf;
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// Binary mode keeps the helper's bytes exactly as written, with no newline translation. A missing
// file gives an empty string.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(TsFunction, GetAppPathIsTheExecutablesFolderWithItsBackslash) {
  wchar_t folder[32768];
  wcscpy(folder, ModuleFileName().c_str());
  // PathRemoveFileSpecW drops the file name together with its preceding backslash, so the
  // backslash is added back to match GetAppPath's trailing-separator form.
  ASSERT_TRUE(PathRemoveFileSpecW(folder));
  const std::string expected = gbk::FromWide(std::wstring(folder) + L"\\");
  const std::string appPath = sFunction.GetAppPath();
  EXPECT_EQ(appPath, expected);
  ASSERT_FALSE(appPath.empty());
  EXPECT_EQ(appPath.back(), '\\');
}

// The cases show that the drive colon also ends a folder ("C:Gyrelot.exe" gives "C:"). A bare name
// with no separator gives an empty folder.
TEST(TsFunction, FolderOfModulePathCutsAfterTheLastSeparator) {
  struct Case {
    std::wstring path, folder;
  } cases[] = {
      {L"C:\\Games\\Gyrelot.exe", L"C:\\Games\\"},
      {L"C:\\Gyrelot.exe", L"C:\\"},
      {L"C:Gyrelot.exe", L"C:"},
      {L"\\\\host\\share\\g\\Gyrelot.exe", L"\\\\host\\share\\g\\"},
      {L"C:\\乗\\Gyrelot.exe", L"C:\\乗\\"},
      {L"Gyrelot.exe", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(winapp::FolderOfModulePath(c.path), c.folder);
}

TEST(TsFunction, GetAppPathInAFolderWhoseNameHasTrailByte5C) {
  // In GBK the second byte of "乗" is 0x5C, a backslash; the folder must still come
  // back whole, not cut inside that character.
  const std::wstring dir = TempFolder(L"gyrelot-乗表");
  const std::wstring copy = dir + L"\\copy.exe";
  const std::wstring out = dir + L"\\app-path.txt";
  DeleteFileW(out.c_str());
  // The copy of this executable runs from the new folder, so its GetAppPath reports that folder.
  ASSERT_TRUE(CopyFileW(ModuleFileName().c_str(), copy.c_str(), FALSE));

  // Both paths are quoted because they may contain spaces.
  std::wstring cmd = L"\"" + copy + L"\" --write-app-path \"" + out + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // cmd.data() is passed because CreateProcessW may write into the command-line buffer, so it
  // cannot be a constant string.
  ASSERT_TRUE(CreateProcessW(copy.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The file is read only after the helper has exited, with up to 30 seconds allowed.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  const std::string expected = gbk::FromWide(dir + L"\\");
  ASSERT_NE(expected.find("乗"), std::string::npos);  // the name really is in GBK
  EXPECT_EQ(ReadAll(out), expected);
  DeleteFileW(out.c_str());
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(dir.c_str());
}

namespace {
struct BoxSeen {
  std::wstring caption;
  std::wstring text;
  bool hasIcon = false;
  bool found = false;
};

// A Static child with the SS_ICON style marks the icon. Any other Static with non-empty text is
// taken as the message, and a later one overwrites an earlier one. Returning TRUE visits every
// child.
BOOL CALLBACK ReadBoxChild(HWND child, LPARAM lp) {
  auto* seen = reinterpret_cast<BoxSeen*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(child, cls, 64);
  if (_wcsicmp(cls, L"Static") == 0) {
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      seen->hasIcon = true;
    } else {
      wchar_t text[256] = {};
      GetWindowTextW(child, text, 256);
      if (text[0] != 0) seen->text = text;
    }
  }
  return TRUE;
}

struct OwnBoxSearch {
  const std::wstring* caption;
  HWND box = nullptr;
};

BOOL CALLBACK FindOwnBox(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<OwnBoxSearch*>(lp);
  wchar_t text[256] = {};
  GetWindowTextW(h, text, 256);
  // Window text is read into 256 characters, so longer captions are cut off before the comparison.
  // Returning FALSE stops EnumWindows at the first match.
  if (*s->caption != text || !IsOwnVisibleBox(h)) return TRUE;
  s->box = h;
  return FALSE;
}

// This process's visible box captioned `caption`.
HWND OwnBox(const std::wstring& caption) {
  OwnBoxSearch search{&caption};
  EnumWindows(&FindOwnBox, reinterpret_cast<LPARAM>(&search));
  return search.box;
}
}  // namespace

TEST(TsFunction, ShowMsgShowsAnInformationBoxCaptionedWithTheTitle) {
  // The title is given in GBK, and the caption is converted to wide to compare with the window
  // text.
  SetApplicationTitle("幸运大转盘");
  const std::wstring caption = gbk::ToWide("幸运大转盘");
  BoxSeen seen;
  std::atomic<bool> done{false};
  // Plays the player: finds the box, reads it and presses OK.
  std::thread player([&] {
    // Polling every 10 ms for up to 500 rounds gives about five seconds. After that the thread
    // leaves found false.
    for (int i = 0; i < 500 && !done; ++i) {
      HWND box = OwnBox(caption);
      if (box != nullptr) {
        seen.found = true;
        EnumChildWindows(box, ReadBoxChild, reinterpret_cast<LPARAM>(&seen));
        // Posting IDOK dismisses the box, which lets ShowMsg return on the main thread.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(10);
    }
  });
  sFunction.ShowMsg("余额不足");
  // done stops the player's loop once ShowMsg has returned, whether or not the box was seen.
  done = true;
  player.join();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, gbk::ToWide("余额不足"));
  EXPECT_TRUE(seen.hasIcon);
}

int main(int argc, char** argv) {
  // In helper mode the raw bytes of GetAppPath go to argv[2], and the exit code is 1 if the stream
  // failed. This check runs before InitGoogleTest, so gtest never sees the flag.
  if (argc == 3 && std::strcmp(argv[1], "--write-app-path") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out << sFunction.GetAppPath();
    return out ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
