/*
 * Gives out the ORV_VERSION macro as the program's version text.
 */
#include "orv/app/version.hpp"

namespace lumivo {

std::string_view version() { return ORV_VERSION; }

}  // namespace lumivo
