/*
 * Runs every window of the program through one shared procedure that finds the C++ object behind a
 * window handle, and registers each window class once per process. It turns exceptions from
 * message handlers into calls to a replaceable error handler. CreateBaseWindow registers the class
 * and passes `this` as the creation parameter. Procedure binds the object at WM_NCCREATE, forwards
 * messages to the virtual HandleMessage through Guard, and unbinds it at WM_NCDESTROY.
 */
#include "base_window.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>

#include "win/callback_guard.h"
#include "win/gbk_text.h"
#include "win/system_error.h"

namespace winapp {

namespace {

ErrorHandler& Handler() {
  // Built on first call, so SetErrorHandler and ReportError share one handler whatever the order
  // of static initialisation.
  static ErrorHandler handler;
  return handler;
}

void RegisterOnce(const wchar_t* className, const WindowClassOptions& cls, WNDPROC proc) {
  static std::mutex lock;
  static std::set<std::wstring> registered;
  std::lock_guard<std::mutex> guard(lock);
  // The name goes in before registering, so a second call for the same class returns at once. The
  // failure path below takes it out again so that a later call can retry.
  if (!registered.insert(className).second) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = cls.style;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = cls.cursor ? cls.cursor : LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = cls.background;
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kProgramIconId));
  wc.hIconSm =
      static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
  wc.lpszClassName = className;
  // A class that some other path in the process already registered is accepted as registered.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    registered.erase(className);
    throw Win32Error("cannot register window class");
  }
}

}  // namespace

void SetErrorHandler(ErrorHandler handler) {
  Handler() = std::move(handler);
}

void ReportError(HWND window, const std::exception& error) noexcept {
  try {
    if (Handler()) {
      Handler()(window, error);
      return;
    }
    MessageBoxW(window, gbk::ToWide(error.what()).c_str(), L"", MB_OK | MB_ICONERROR);
  } catch (...) {
    // The handler itself failed: nothing more can be shown.
  }
}

BaseWindow::~BaseWindow() {
  DestroyBaseWindow();
}

HWND BaseWindow::CreateBaseWindow(const wchar_t* className, const WindowClassOptions& cls, DWORD exStyle,
                                  const wchar_t* text, DWORD style, int x, int y, int width, int height,
                                  HWND parent, UINT_PTR id) {
  RegisterOnce(className, cls, &BaseWindow::Procedure);
  HWND h = CreateWindowExW(exStyle, className, text, style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(id), GetModuleHandleW(nullptr), this);
  if (!h) throw Win32Error("cannot create a window");
  return h;
}

void BaseWindow::DestroyBaseWindow() {
  if (hwnd_) DestroyWindow(hwnd_);  // WM_NCDESTROY clears hwnd_
  hwnd_ = nullptr;
}

LRESULT BaseWindow::HandleMessage(UINT msg, WPARAM wp, LPARAM lp) {
  return DefaultMessage(msg, wp, lp);
}

LRESULT CALLBACK BaseWindow::Procedure(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  BaseWindow* self = nullptr;
  if (msg == WM_NCCREATE) {
    // `this` arrives as the last argument of CreateWindowExW. Messages sent before WM_NCCREATE
    // find no pointer and get the default treatment below.
    self = static_cast<BaseWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<BaseWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  // When the handler throws, the error is reported and the message still gets its default
  // processing, so the window keeps working.
  return Guard([&] { return self->HandleMessage(msg, wp, lp); },
               [&](const std::exception& e) {
                 ReportError(hwnd, e);
                 return DefWindowProcW(hwnd, msg, wp, lp);
               });
}

}  // namespace winapp
