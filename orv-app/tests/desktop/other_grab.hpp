// A passive grab of Ctrl+Shift+F9 on the root, held as another program would hold it.
#pragma once

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

#include "harness.hpp"

namespace lumivo::test {

// Takes the grab in the constructor on a connection of its own, so another client asking for the
// same key and modifiers gets BadAccess; ok() tells whether it is held.
class OtherGrab {
 public:
  OtherGrab() {
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(x_.connection());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, XK_F9);
    code_ = codes != nullptr ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(syms);
    auto cookie = xcb_grab_key_checked(x_.connection(), 1, x_.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, code_,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // Blocks until the server has answered, so the grab is settled when the constructor returns.
    xcb_generic_error_t* err = xcb_request_check(x_.connection(), cookie);
    // Keycode 0 means any key to the server, so a grab without error is not enough.
    ok_ = err == nullptr && code_ != 0;
    std::free(err);
  }
  bool ok() const { return ok_; }

 private:
  // The server ties the grab to this connection and drops it when that closes.
  X x_;
  xcb_keycode_t code_ = 0;
  bool ok_ = false;
};

}  // namespace lumivo::test
