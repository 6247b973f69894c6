// STAND-IN until the message bundles land: every id shows itself.
#pragma once

#include <string>
#include <string_view>

namespace lumivo::i18n {

std::string tr(std::string_view id);

}  // namespace lumivo::i18n
