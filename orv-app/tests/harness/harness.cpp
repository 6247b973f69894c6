/*
 * Runs a program under test as a child process with its own folder, watches it through the state
 * file and log it writes, and drives it with XTEST input on the X display. Control passes through
 * polling: a test sends input, then waits until a parsed state or the log shows the effect.
 * Screenshots come from an outside program as PNG files, are loaded as RGBA pixels and compared
 * with a golden image. The child's exit status is collected once and kept, and the folder has to
 * outlive the child that writes into it.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

extern char** environ;

namespace lumivo::test {
namespace {

// A file that is missing or can't be read gives an empty string. The pollers take that as "not
// written yet" and try again.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The 0 asks the server to create the name when it doesn't exist yet. A failed request gives
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a limit of 0. With
// a limit of 50 ms the tests come at about 0, 20, 40 and 60 ms; the last one still counts, then
// the result is false. The steady clock keeps changes of the system time out of it.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TempFolder::TempFolder(const std::string& tag) {
  std::string templ = (fs::temp_directory_path() / ("orv-" + tag + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X in place. When it fails, path_ stays empty and
  // the destructor removes nothing.
  if (mkdtemp(templ.data()) != nullptr) path_ = templ;
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

// The child inherits this process's environment with `env` laid over it; the map keeps one entry
// per name, so a given HOME replaces the inherited one. posix_spawn doesn't search PATH, so
// argv[0] must be a path. A failed start leaves pid_ at -1, which the other methods check.
Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> env_strings;
  // All strings are stored before the first pointer is taken below. A later push_back could move
  // them and leave envp pointing at freed memory.
  for (const auto& [k, v] : all) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
}

// running() collects a child that has already ended. One that is still alive is killed and then
// waited for, so that no zombie stays behind.
Process::~Process() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
}

// More than a query: the call that finds the child ended also reaps it and stores its status.
// Later calls answer from status_, because a reaped child can't be waited for a second time.
bool Process::running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    return false;
  }
  return true;
}

int Process::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  if (running()) {
    ::kill(pid_, SIGTERM);
    // The polling through running() is also what fills status_ when the child ends in time.
    wait_until([&] { return !running(); }, limit);
  }
  if (running()) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = st;
    return -1;
  }
  // With a valid pid, running() is false only once status_ is set, so it can be read here. An exit
  // with 3 gives 3, a death by SIGTERM (15) gives 143. A second stop() sends no signal and decodes
  // the kept status again.
  int st = *status_;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

Lumivo::Lumivo(std::vector<std::string> args, std::map<std::string, std::string> env) : root_("lumivo-run") {
  home_ = root_.path() / "home";
  library_ = root_.path() / "library";
  log_ = root_.path() / "lumivo.log";
  state_ = root_.path() / "state.json";
  // Only HOME is created; the library path is handed over as a name.
  fs::create_directories(home_);
  std::map<std::string, std::string> vars{{"HOME", home_.string()},
                                          {"ORV_LIBRARY", library_.string()},
                                          {"ORV_LOG_FILE", log_.string()},
                                          {"ORV_TEST_STATE", state_.string()},
                                          {"SPDLOG_LEVEL", "info"}};
  std::string program = ORV_LUMIVO_BIN;
  // ORV_TEST_PROGRAM chooses the binary and isn't put into vars. Other entries overwrite the
  // defaults above, so a test can set its own SPDLOG_LEVEL.
  for (const auto& [k, v] : env) {
    if (k == "ORV_TEST_PROGRAM")
      program = v;
    else
      vars[k] = v;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<Process>(argv, vars);
}

// Members are destroyed in reverse order: process_ ends the child first, then root_ deletes the
// folder it was writing in. process_ must stay declared after root_.
Lumivo::~Lumivo() = default;

// An absent, empty or unparsable file gives no state, so a poll that meets a half-written file
// simply tries again. A field that is missing or has another type keeps its default: a "window"
// held as text leaves window at 0.
std::optional<State> Lumivo::state() const {
  std::string text = read_all(state_);
  if (text.empty()) return std::nullopt;
  auto v = orv::core::json::parse(text);
  if (!v) return std::nullopt;
  State s;
  s.json = *v;
  if (const auto* f = v->find("frame"); f && std::holds_alternative<std::uint64_t>(f->data))
    s.frame = std::get<std::uint64_t>(f->data);
  if (const auto* m = v->find("mode"); m && std::holds_alternative<std::string>(m->data))
    s.mode = std::get<std::string>(m->data);
  if (const auto* w = v->find("window"); w && std::holds_alternative<std::uint64_t>(w->data))
    s.window = static_cast<std::uint32_t>(std::get<std::uint64_t>(w->data));
  return s;
}

bool Lumivo::wait_state(const std::function<bool(const State&)>& pred) const {
  return wait_until([&] {
    auto s = state();
    return s && pred(*s);
  });
}

std::string Lumivo::log() const { return read_all(log_); }

bool Lumivo::wait_log(const std::string& text) const {
  return wait_until([&] { return log().find(text) != std::string::npos; });
}

std::uint32_t Lumivo::wait_window() const {
  std::uint32_t window = 0;
  // The predicate copies out the window of each state it sees. On a timeout every one of them was
  // 0, so 0 is returned.
  wait_state([&](const State& s) {
    window = s.window;
    return window != 0;
  });
  return window;
}

X::X() {
  c_ = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even when it fails, and the destructor has to disconnect that
  // one too. root_ then stays 0.
  if (xcb_connection_has_error(c_)) return;
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

X::~X() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

Geometry X::geometry(std::uint32_t window) {
  Geometry g;
  auto* geo = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
  // The geometry reply places a window relative to its parent, which may be a window manager's
  // frame. Translating the window's point (0, 0) to the root gives the position on the screen.
  auto* tr = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
  if (geo) g.w = geo->width, g.h = geo->height;
  if (tr) g.x = tr->dst_x, g.y = tr->dst_y;
  free(geo);
  free(tr);
  return g;
}

// The length counts 4-byte units, so up to 16384 bytes are read. A missing property gives nullopt,
// an existing empty one an empty string.
std::optional<std::string> X::property_text(std::uint32_t window, const char* name) {
  auto* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, atom(c_, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  std::optional<std::string> out;
  if (r && r->type != XCB_ATOM_NONE)
    out = std::string(static_cast<const char*>(xcb_get_property_value(r)),
                      static_cast<std::size_t>(xcb_get_property_value_length(r)));
  free(r);
  return out;
}

std::optional<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint32_t>>> X::icon(std::uint32_t window) {
  auto* r = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, atom(c_, "_NET_WM_ICON"), XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
  std::optional<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint32_t>>> best;
  if (r && r->format == 32) {
    auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    std::size_t n = static_cast<std::size_t>(xcb_get_property_value_length(r)) / 4;
    // The property is a row of images, each with width, height and then its pixels. After a 16 x
    // 16 image at 0 the next header is at 2 + 256 = 258. An image that runs past the words read
    // ends the walk, and the best one so far is returned.
    for (std::size_t i = 0; i + 2 <= n;) {
      std::uint32_t w = v[i], h = v[i + 1];
      std::size_t count = static_cast<std::size_t>(w) * h;
      if (i + 2 + count > n) break;
      if (!best || w * h > std::get<0>(*best) * std::get<1>(*best))
        best.emplace(w, h, std::vector<std::uint32_t>(v + i + 2, v + i + 2 + count));
      i += 2 + count;
    }
  }
  free(r);
  return best;
}

// XTEST moves the pointer in root coordinates, so the window's position is asked for on each call.
// Point (10, 20) in a window at (100, 50) becomes (110, 70).
void X::move(std::uint32_t window, int x, int y) {
  Geometry g = geometry(window);
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(g.x + x),
                      static_cast<std::int16_t>(g.y + y), 0);
  sync();
}

// The button goes down wherever the pointer is, so move() comes first.
void X::press(int button) {
  xcb_test_fake_input(c_, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void X::release(int button) {
  xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void X::click(std::uint32_t window, int x, int y) {
  move(window, x, y);
  press();
  release();
}

// The first key that carries the keysym, or 0 when none does. The shift level is lost: "A" and "a"
// can share a key, so a capital needs Shift among the modifiers of key().
std::uint8_t X::keycode(std::uint32_t keysym) {
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c_);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, keysym);
  std::uint8_t code = codes != nullptr ? codes[0] : 0;
  free(codes);
  xcb_key_symbols_free(syms);
  return code;
}

void X::key_down(std::uint32_t keysym) {
  xcb_test_fake_input(c_, XCB_KEY_PRESS, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

void X::key_up(std::uint32_t keysym) {
  xcb_test_fake_input(c_, XCB_KEY_RELEASE, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync();
}

// Modifiers go down in order and up in reverse: Ctrl, Alt, R down, then R, Alt, Ctrl up.
void X::key(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers) {
  for (auto m : modifiers) key_down(m);
  key_down(keysym);
  key_up(keysym);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) key_up(*it);
}

// Waiting for the reply of a small request flushes the queue and shows that the server has handled
// the requests before it. The program under test may not have read its events yet; tests wait for
// its state instead.
void X::sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

int run_program(const std::vector<std::string>& argv) {
  Process p(argv, {});
  if (p.pid() <= 0) return -1;
  int st = 0;
  waitpid(p.pid(), &st, 0);
  // A death by signal gives -1 as well, the same as a failed start.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The point must lie inside the image; nothing checks it. In an image 10 wide, (3, 2) starts at
// byte (2 * 10 + 3) * 4 = 92.
std::array<std::uint8_t, 4> Image::at(int x, int y) const {
  std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

std::optional<Image> load_png(const fs::path& path) {
  int w = 0, h = 0, n = 0;
  // The 4 makes the decoder deliver RGBA whatever the file holds; n only receives the file's own
  // channel count.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (data == nullptr) return std::nullopt;
  Image img{w, h, std::vector<std::uint8_t>(data, data + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(data);
  return img;
}

bool save_png(const fs::path& path, const Image& image) {
  std::error_code ec;
  // An error here is left to the write below, which then fails and returns false.
  fs::create_directories(path.parent_path(), ec);
  return stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) != 0;
}

std::optional<Image> screenshot(std::uint32_t window) {
  TempFolder dir("shot");
  fs::path out = dir.path() / "shot.png";
  // The prefix "png:" fixes the output format. The file is loaded before `dir` goes out of scope
  // and takes it away.
  if (run_program({"/usr/bin/import", "-window", std::to_string(window), "png:" + out.string()}) != 0)
    return std::nullopt;
  auto img = load_png(out);
  if (img)
    for (std::size_t i = 3; i < img->rgba.size(); i += 4) img->rgba[i] = 255;  // the window is opaque
  return img;
}

// The result is w x h even when the area reaches past the image; those pixels stay transparent
// black. A crop from x = -2 has two empty columns on its left.
Image crop(const Image& image, int x, int y, int w, int h) {
  Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      int sx = x + i, sy = y + j;
      if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
      auto p = image.at(sx, sy);
      std::copy(p.begin(), p.end(), out.rgba.begin() + (static_cast<std::size_t>(j) * w + i) * 4);
    }
  return out;
}

// The limit in whole numbers: of 440 x 420 = 184800 pixels, 184 may differ (184000 <= 184800) and
// 185 may not.
bool Comparison::passes() const { return same_size && differing * 1000 <= total; }

Comparison compare(const Image& actual, const Image& expected, int tolerance) {
  Comparison c;
  c.same_size =
      actual.width == expected.width && actual.height == expected.height && actual.rgba.size() == expected.rgba.size();
  c.total = static_cast<std::size_t>(expected.width) * expected.height;
  // Here differing is 0 and diff is empty, so only same_size tells that the comparison failed.
  if (!c.same_size) return c;
  c.diff = expected;
  for (std::size_t p = 0; p < c.total; ++p) {
    bool off = false;
    // Alpha counts like the colours. With a tolerance of 4, a channel off by 4 passes and one off
    // by 5 marks the pixel.
    for (int k = 0; k < 4; ++k)
      off = off || std::abs(int(actual.rgba[p * 4 + k]) - int(expected.rgba[p * 4 + k])) > tolerance;
    std::uint8_t* d = &c.diff.rgba[p * 4];
    if (off) {
      ++c.differing;
      d[0] = 255, d[1] = 0, d[2] = 0, d[3] = 255;
    } else {
      d[0] = d[0] / 4, d[1] = d[1] / 4, d[2] = d[2] / 4, d[3] = 255;
    }
  }
  return c;
}

::testing::AssertionResult matches_golden(const Image& actual, const std::string& name) {
  fs::path golden = fs::path(ORV_GOLDEN_DIR) / (name + ".png");
  const char* update = std::getenv("ORV_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites, and then nothing is compared: the test passes with whatever
  // was drawn.
  if (update != nullptr && std::string(update) == "1") {
    if (!save_png(golden, actual)) return ::testing::AssertionFailure() << "cannot write " << golden;
    return ::testing::AssertionSuccess() << "rewrote " << golden;
  }
  auto expected = load_png(golden);
  fs::path out = fs::path(ORV_SCREENSHOT_DIR);
  // A missing golden fails the test rather than creating one, and the actual image is kept to look
  // at.
  if (!expected) {
    save_png(out / (name + "-actual.png"), actual);
    return ::testing::AssertionFailure() << "no golden " << golden << " (ORV_UPDATE_GOLDEN=1 writes it)";
  }
  Comparison c = compare(actual, *expected);
  if (c.passes()) return ::testing::AssertionSuccess();
  save_png(out / (name + "-actual.png"), actual);
  save_png(out / (name + "-expected.png"), *expected);
  if (c.same_size) save_png(out / (name + "-diff.png"), c.diff);
  auto f = ::testing::AssertionFailure();
  if (!c.same_size)
    f << name << ": size " << actual.width << "x" << actual.height << ", golden " << expected->width << "x"
      << expected->height;
  else
    f << name << ": " << c.differing << " of " << c.total << " pixels differ";
  return f << "; see " << out;
}

// Alpha is left out: {50, 215, 75, 255} gives "#32D74B". The buffer holds just "#", six digits and
// the final NUL.
std::string hex(const std::array<std::uint8_t, 4>& p) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p[0], p[1], p[2]);
  return buf;
}

}  // namespace lumivo::test
