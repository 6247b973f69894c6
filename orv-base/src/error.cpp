/*
 * Builds an error's text from its contexts, last stored first, then the message.
 */
#include <orv/base/error.hpp>

namespace orv {

std::string Error::to_string() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  out += message_;
  return out;
}

}  // namespace orv
