// Fuzz target of the update server's name resolution: the bytes are a requested name.
// Whatever they are, the server may serve only a regular file inside its folder,
// never what a link leads to outside it, and must say why when it serves nothing.
// The folder is made once per run: files, a GBK-named one, a subfolder, and links
// inside and out.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "path_resolver.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("path_resolver", what);
}

std::string g_top;      // holds served/ and outside/
std::string g_root;     // the served folder, as its real path
std::string g_secret;   // a file outside it that links point at
std::unique_ptr<PathResolver> g_resolver;

void Write(const std::string& path) {
  std::ofstream(path, std::ios::binary) << "x";
}

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/gyrelot-resolver-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) FuzzFinding("path_resolver", "no temporary folder");
  g_top = dir;
  const std::string served = g_top + "/served";
  mkdir(served.c_str(), 0755);
  mkdir((served + "/GameSkin").c_str(), 0755);
  mkdir((served + "/GameSkin/Wheel").c_str(), 0755);
  mkdir((g_top + "/outside").c_str(), 0755);
  Write(served + "/Versions.txt");
  Write(served + "/GameSkin/Wheel/bg.png");
  Write(served + "/GameSkin/\xe9\x9f\xb3\xe4\xb9\x90.wav");  // "音乐.wav", D2 F4 C0 D6 in GBK
  g_secret = g_top + "/outside/secret.txt";
  Write(g_secret);
  symlink(g_secret.c_str(), (served + "/out_file").c_str());
  symlink((g_top + "/outside").c_str(), (served + "/out_dir").c_str());
  symlink("../Versions.txt", (served + "/GameSkin/in_file").c_str());
  symlink("..", (served + "/GameSkin/up").c_str());
  g_resolver = std::make_unique<PathResolver>(served);
  g_root = g_resolver->Root();
  std::atexit([] {
    const std::string cmd = "rm -rf '" + g_top + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "path_resolver_fuzz: could not remove %s\n", g_top.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const Resolved r = g_resolver->Resolve(name);
  if (!r.ok) {
    Check(r.hostPath.empty(), "a refused name with a file to serve");
    Check(r.reason == "missing" || StartsWith(r.reason, "refused: "), "a refusal without its reason");
    return 0;
  }
  Check(r.reason.empty(), "a served name with a refusal's reason");
  Check(StartsWith(r.hostPath, g_root + "/"), "a file outside the served folder");
  char real[PATH_MAX];
  Check(realpath(r.hostPath.c_str(), real) != nullptr && r.hostPath == real, "a file served by a path not its own");
  struct stat st;
  Check(lstat(r.hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode), "something other than a regular file served");
  Check(r.hostPath != g_secret, "the file outside served through a link");
  // Every byte a log line gets is printable.
  for (unsigned char c : r.display) Check(c >= 0x20 && c != 0x7F, "a control byte in the log's name");
  return 0;
}
