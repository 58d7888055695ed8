// The edge between our code and whoever calls it back: window, dialog and subclass
// procedures and thread entries run their bodies through Guard, so that no exception,
// of any type, crosses into the system (or ends the process through std::terminate).
// Portable: the download writer's thread uses it on Linux too.
#pragma once

#include <exception>
#include <stdexcept>
#include <utility>

namespace winapp {

// `body()`'s result; when it throws, `failed(error)`'s, with a std::exception for the
// error (anything else thrown becomes "unknown error"). `failed` must not throw.
template <class Body, class Failed>
auto Guard(Body&& body, Failed&& failed) noexcept -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    return failed(e);
  } catch (...) {
    return failed(std::runtime_error("unknown error"));
  }
}

}  // namespace winapp
