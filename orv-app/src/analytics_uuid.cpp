// The install id from libuuid.
#include <uuid/uuid.h>

#include "orv/app/analytics.hpp"

namespace lumivo::analytics {

std::string new_install_id() {
  uuid_t id;
  uuid_generate_random(id);  // 16 random bytes with the version-4 and RFC 4122 variant bits
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace lumivo::analytics
