// The App in this test's own process on the test desktop: the real shell loop, window and
// App::create, with a probe around the App's steps. A driver thread acts while the loop runs
// on the test's thread and ends it by returning.
//
//   test::InProcess run(library);
//   run.on_logic = [](App& app, shell::Frame& f) { ... };   // before App::logic, UI thread
//   run.run([&] { ... drive and check ... });
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <orv/base/log.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "orv/app/app.hpp"
#include "orv/app/shell.hpp"

namespace lumivo::test {

class InProcess {
 public:
  explicit InProcess(std::filesystem::path library) : library_(std::move(library)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
    sink_->set_pattern("%l %v");
    auto& app_log = orv::log::get("lumivo::app");
    app_log.sinks().push_back(sink_);
    app_log.set_level(spdlog::level::info);
  }
  ~InProcess() { orv::log::get("lumivo::app").sinks().pop_back(); }

  // UI thread, each frame before App::logic; the App drains nothing itself here.
  std::function<void(App&, shell::Frame&)> on_logic;

  // Runs the loop until `driver` (on a thread of its own) returned; false when the shell
  // could not start.
  bool run(const std::function<void()>& driver) {
    shell::Options options;
    options.title = "Lumivo";
    options.app_id = "Lumivo";
    options.inner_size = {1200, 780};
    options.min_inner_size = {200, 44};
    std::thread drive([&] {
      driver();
      done_ = true;
      while (!ended_) {
        shell::request_repaint();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto result = shell::run("Lumivo", options, [&](shell::Context& ctx) -> std::unique_ptr<shell::Application> {
      return std::make_unique<Probe>(*this, App::create(ctx.imgui, library_, {}, {}));
    });
    ended_ = true;
    drive.join();
    return result.has_value();
  }

  // The ids drained from App.hotkey_ids so far, in order.
  std::vector<std::uint32_t> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  // The tray commands drained from App.tray_commands so far, in order.
  std::vector<TrayCommand> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::uint32_t window() const { return window_; }
  std::string log() {
    std::string out;
    for (const auto& line : sink_->last_formatted()) out += line;
    return out;
  }
  // Runs f on the UI thread in the next frame's logic step and waits for it.
  void on_ui(std::function<void(App&, shell::Frame&)> f) {
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(f);
    }
    shell::request_repaint();
    wait_until([&] {
      std::lock_guard lock(mutex_);
      return !pending_;
    });
  }

 private:
  struct Probe : shell::Application {
    Probe(InProcess& owner, std::unique_ptr<App> app) : owner(owner), app(std::move(app)) {}
    void logic(shell::Frame& f) override {
      {
        std::lock_guard lock(owner.mutex_);
        while (auto id = app->hotkey_ids.try_recv()) owner.ids_.push_back(*id);
        if (app->tray_commands)
          while (auto c = app->tray_commands->try_recv()) owner.commands_.push_back(*c);
        if (owner.pending_) {
          owner.pending_(*app, f);
          owner.pending_ = nullptr;
        }
      }
      if (owner.on_logic) owner.on_logic(*app, f);
      app->logic(f);
      if (owner.done_) f.send(shell::cmd::Close{});
    }
    void ui(shell::Frame& f) override {
      app->ui(f);
      if (f.x11_window) owner.window_ = *f.x11_window;
    }
    std::array<float, 4> clear_color() const override { return app->clear_color(); }
    InProcess& owner;
    std::unique_ptr<App> app;
  };

  std::filesystem::path library_;
  std::mutex mutex_;
  std::vector<std::uint32_t> ids_;
  std::vector<TrayCommand> commands_;
  std::function<void(App&, shell::Frame&)> pending_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::atomic<bool> done_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint32_t> window_{0};
};

}  // namespace lumivo::test
