// STAND-IN for the per-frame logic step and the UI dispatch, which their own module
// replaces: no close handling, no screens; the window shows the clear colour.
#include "orv/app/app.hpp"

namespace lumivo {

void App::logic(shell::Frame&) {}

void App::draw_frame(shell::Frame&) {}

}  // namespace lumivo
