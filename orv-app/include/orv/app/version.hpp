// The program's version, as the usage statistics and the self-test report it.
#pragma once

#include <string_view>

namespace lumivo {

// "0.1.0": the project version the build was configured with.
std::string_view version();

}  // namespace lumivo
