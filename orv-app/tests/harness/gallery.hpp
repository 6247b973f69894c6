// A test application: every control of the UI kit over a floating panel, in a window of
// its own. It records what each frame saw, so desktop tests can tell in which frame a
// click or a key arrived.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orv/app/shell.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::test {

struct GalleryFrame {
  std::uint64_t number = 0;
  bool switch_on = false;
  bool switch_changed = false;
  std::vector<SDL_Keycode> key_downs;
  bool escape_pressed = false;  // ImGui saw Escape go down in this frame
  std::size_t segment = 0;
  std::vector<std::string> clicked;
  std::vector<std::string> hovered;  // controls under the pointer in this frame
  std::vector<std::string> held;     // controls held down in this frame
  bool start_move = false;           // the frame asked for a window move
  bool released = false;             // the left button went up in this frame
};

struct GalleryRecord {
  std::mutex mutex;  // guards everything below
  std::uint32_t window = 0;
  std::map<std::string, ui_kit::Box> rects;  // window-relative
  std::vector<GalleryFrame> frames;
  std::atomic<bool> close{false};
  bool keep_repainting = false;  // the bench: a frame after every frame
};

class Gallery : public shell::Application {
 public:
  explicit Gallery(GalleryRecord& record) : record_(record) {}
  void logic(shell::Frame& frame) override;
  void ui(shell::Frame& frame) override;
  std::array<float, 4> clear_color() const override { return {28 / 255.0f, 28 / 255.0f, 30 / 255.0f, 1}; }

 private:
  GalleryRecord& record_;
  bool switch_on_ = false;
  bool countdown_ = true;
  std::size_t segment_ = 0;
  std::string search_;
};

// The gallery's window options (440 x 420, undecorated).
shell::Options gallery_options();

// Runs the gallery until record.close is set; the shell's result.
orv::Result<void> run_gallery(GalleryRecord& record);

}  // namespace lumivo::test
