// Named threads. The name (at most 15 characters, such as "orv-audio") shows in
// /proc/<pid>/task/*/comm and in debuggers.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace orv::base {

// Names the calling thread; longer names are cut to 15 characters.
void set_thread_name(const std::string& name);
// The calling thread's name.
std::string thread_name();

// Starts `f(args...)` on a new thread named `name`. The caller joins it.
template <class F, class... Args>
std::thread spawn(std::string name, F&& f, Args&&... args) {
  return std::thread(
      [name = std::move(name)](auto&& fn, auto&&... a) {
        set_thread_name(name);
        std::invoke(std::forward<decltype(fn)>(fn), std::forward<decltype(a)>(a)...);
      },
      std::forward<F>(f), std::forward<Args>(args)...);
}

}  // namespace orv::base
