// What Explorer shows of the programs and DLLs built beside this test: their version
// information (read back through the version API, as the file's properties page
// does), and the programs' manifest and icon. The expected version comes from the
// build's project version.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* ascii) {
  return std::wstring(ascii, ascii + std::strlen(ascii));
}

std::wstring BinFolder() {
  std::vector<wchar_t> buf(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  std::wstring path(buf.data(), n);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

struct Shipped {
  const char* file;
  const char* description;
  bool program;
};

const Shipped kShipped[] = {
    {GYRELOT_GAME_FILE, "Gyrelot wheel game", true},
    {GYRELOT_UPDATE_FILE, "Gyrelot updater", true},
    {GYRELOT_CORVANE_FILE, "Gyrelot packet cache", false},
    {GYRELOT_PELTRIX_FILE, "Gyrelot UDP client", false},
    {GYRELOT_DURNIX_FILE, "Gyrelot TCP client", false},
};

class VersionInfo {
 public:
  explicit VersionInfo(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return;
    data_.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
  }
  bool Loaded() const { return !data_.empty(); }

  const VS_FIXEDFILEINFO* Fixed() const {
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &p, &len) || len < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }

  // The first translation the file lists, as "LLLLCCCC" for the string table's name.
  std::wstring Translation() const {
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &p, &len) || len < 4) return L"";
    const WORD* pair = static_cast<const WORD*>(p);
    wchar_t name[16];
    swprintf(name, 16, L"%04x%04x", pair[0], pair[1]);
    return name;
  }

  // A string as the properties page shows it; "<missing>" when the file has none.
  std::wstring String(const wchar_t* key) const {
    const std::wstring query = L"\\StringFileInfo\\" + Translation() + L"\\" + key;
    void* p = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(data_.data(), query.c_str(), &p, &len) || !p) return L"<missing>";
    return static_cast<const wchar_t*>(p);
  }

 private:
  std::vector<BYTE> data_;
};

TEST(VersionResource, EveryShippedFileCarriesTheProjectVersion) {
  const DWORD versionMs = (GYRELOT_VERSION_MAJOR << 16) | GYRELOT_VERSION_MINOR;
  const DWORD versionLs = GYRELOT_VERSION_PATCH << 16;
  for (const Shipped& s : kShipped) {
    SCOPED_TRACE(s.file);
    const VersionInfo info(BinFolder() + Wide(s.file));
    ASSERT_TRUE(info.Loaded()) << "no version information (error " << GetLastError() << ")";
    const VS_FIXEDFILEINFO* fixed = info.Fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMs);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLs);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMs);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLs);
    EXPECT_EQ(fixed->dwFileType, s.program ? static_cast<DWORD>(VFT_APP) : static_cast<DWORD>(VFT_DLL));

    // Chinese (PRC), Unicode.
    EXPECT_EQ(info.Translation(), L"080404b0");
    EXPECT_EQ(info.String(L"ProductName"), Wide(GYRELOT_PRODUCT));
    EXPECT_EQ(info.String(L"CompanyName"), Wide(GYRELOT_COMPANY));
    EXPECT_EQ(info.String(L"ProductVersion"), Wide(GYRELOT_VERSION));
    EXPECT_EQ(info.String(L"FileVersion"), Wide(GYRELOT_VERSION) + L".0");
    EXPECT_EQ(info.String(L"OriginalFilename"), Wide(s.file));
    EXPECT_EQ(info.String(L"FileDescription"), Wide(s.description));
  }
}

// The resource types and ids as the W functions take them (this program is built
// without UNICODE, so the platform's RT_ names are the A ones).
LPCWSTR Id(LPCSTR id) {
  return MAKEINTRESOURCEW(reinterpret_cast<ULONG_PTR>(id));
}

class ResourceModule {
 public:
  explicit ResourceModule(const std::wstring& path)
      : module_(LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ResourceModule() {
    if (module_) FreeLibrary(module_);
  }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;
  HMODULE Get() const { return module_; }

  // The bytes of one resource; empty when the module has none of that type and id.
  std::string Bytes(LPCWSTR type, LPCWSTR id) const {
    HRSRC found = FindResourceW(module_, id, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
  }

 private:
  HMODULE module_;
};

TEST(ProgramResources, ManifestAsksForCommonControls6AndNoElevation) {
  for (const Shipped& s : kShipped) {
    if (!s.program) continue;
    SCOPED_TRACE(s.file);
    const ResourceModule module(BinFolder() + Wide(s.file));
    ASSERT_NE(module.Get(), nullptr) << "error " << GetLastError();
    // Windows reads the manifest of a program from id 1 only.
    const std::string manifest = module.Bytes(Id(RT_MANIFEST), Id(CREATEPROCESS_MANIFEST_RESOURCE_ID));
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(manifest.find("<dpiAware"), std::string::npos);
    EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
              std::string::npos)
        << "Windows 10 is not among the supported systems";
  }
}

#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved, type, count;
};
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)
static_assert(sizeof(IconGroupEntry) == 14, "the icon group's entries are 14 bytes");

TEST(ProgramResources, IconHasEverySizeAndEachImageLoads) {
  for (const Shipped& s : kShipped) {
    if (!s.program) continue;
    SCOPED_TRACE(s.file);
    const ResourceModule module(BinFolder() + Wide(s.file));
    ASSERT_NE(module.Get(), nullptr) << "error " << GetLastError();
    std::string group = module.Bytes(Id(RT_GROUP_ICON), MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), sizeof(IconGroupHeader));
    IconGroupHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    EXPECT_EQ(header.type, 1);
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < header.count; ++i) {
      IconGroupEntry e;
      std::memcpy(&e, group.data() + sizeof header + i * sizeof e, sizeof e);
      sizes.push_back(e.width == 0 ? 256 : e.width);
      EXPECT_EQ(e.bitCount, 32);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));

    // Each size as a window or Explorer asks for it: the group picks the image and
    // the image decodes to an icon of that size.
    for (int size : {16, 32, 48, 256}) {
      SCOPED_TRACE(size);
      const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(group.data()), TRUE, size, size,
                                                 LR_DEFAULTCOLOR);
      ASSERT_NE(id, 0);
      std::string image = module.Bytes(Id(RT_ICON), MAKEINTRESOURCEW(id));
      ASSERT_FALSE(image.empty());
      HICON icon =
          CreateIconFromResourceEx(reinterpret_cast<PBYTE>(image.data()), static_cast<DWORD>(image.size()),
                                   TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr) << "error " << GetLastError();
      ICONINFO iconInfo{};
      ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
      BITMAP bitmap{};
      GetObjectW(iconInfo.hbmColor ? iconInfo.hbmColor : iconInfo.hbmMask, sizeof bitmap, &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size);
      if (iconInfo.hbmColor) DeleteObject(iconInfo.hbmColor);
      if (iconInfo.hbmMask) DeleteObject(iconInfo.hbmMask);
      DestroyIcon(icon);
    }
  }
}

}  // namespace
