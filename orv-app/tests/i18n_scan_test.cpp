// Every message id the program's sources name must be in the bundle: the sources of orv-app
// are scanned for `i18n::tr("...")`, `i18n::tr_args("...", ...)` and `i18n::id("...")`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orv/app/i18n.hpp"

namespace {

namespace fs = std::filesystem;
namespace i18n = lumivo::i18n;

// The line counts from 1 and is that of the id's opening quote, which may be below the line where
// the call begins.
struct IdUse {
  std::string file;
  std::size_t line = 0;
  std::string id;
};

// The cast matters because std::isalnum is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The ids in the three forms, outside comments and other string literals.
std::vector<IdUse> find_ids(const std::string& file, std::string_view src) {
  std::vector<IdUse> uses;
  std::size_t line = 1;
  // The scan loop moves i only through here, so line stays one more than the newlines before i. A
  // target past the end is clamped for counting, and the loop then stops.
  const auto advance = [&](std::size_t& i, std::size_t to) {
    line += static_cast<std::size_t>(std::count(src.begin() + i, src.begin() + std::min(to, src.size()), '\n'));
    i = to;
  };
  const auto skip_blanks = [&](std::size_t i) {
    while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
    return i;
  };
  std::size_t i = 0;
  while (i < src.size()) {
    const auto rest = src.substr(i);
    if (rest.starts_with("//")) {
      advance(i, src.find('\n', i) == std::string_view::npos ? src.size() : src.find('\n', i));
    } else if (rest.starts_with("/*")) {
      const auto end = src.find("*/", i + 2);
      // An unterminated comment runs to the end of the text.
      advance(i, end == std::string_view::npos ? src.size() : end + 2);
    } else if (rest.starts_with("R\"") && (i == 0 || !ident_char(src[i - 1]))) {
      // A raw literal: R"delim( ... )delim".
      const auto open = src.find('(', i + 2);
      // The closing mark is built from the delimiter between the quote and the parenthesis: R"x(
      // looks for )x". This branch comes before the plain literals, because a quote inside raw
      // text does not end it.
      const auto close = open == std::string_view::npos
                             ? std::string_view::npos
                             : src.find(")" + std::string(src.substr(i + 2, open - i - 2)) + "\"", open);
      // The closing mark is as long as the opening one from the quote on plus the R, less nothing:
      // for R"x( both R"x and )x" are 3 characters, which is open - i, so i lands just past the
      // literal.
      advance(i, close == std::string_view::npos ? src.size() : close + (open - i));
    } else if (src[i] == '"' || src[i] == '\'') {
      // Skip a literal, escapes included.
      std::size_t j = i + 1;
      while (j < src.size() && src[j] != src[i]) j += src[j] == '\\' ? 2 : 1;
      advance(i, j + 1);
    } else if (rest.starts_with("i18n::") && (i == 0 || !ident_char(src[i - 1]))) {
      // Skips the 6 characters of "i18n::". The test on the character before it rejects xi18n::
      // but accepts lumivo::i18n::, as a colon is no identifier character.
      std::size_t j = i + 6;
      const auto name_start = j;
      while (j < src.size() && ident_char(src[j])) ++j;
      const auto name = src.substr(name_start, j - name_start);
      j = skip_blanks(j);
      if ((name == "tr" || name == "tr_args" || name == "id") && j < src.size() && src[j] == '(') {
        j = skip_blanks(j + 1);
        // Only a literal as the first argument counts; a call such as i18n::tr(kId) names no id
        // that could be read here.
        if (j < src.size() && src[j] == '"') {
          const auto end = src.find('"', j + 1);
          if (end != std::string_view::npos) {
            // Moving to the quote first counts the newlines between the parenthesis and the id, so
            // the use gets the literal's line.
            advance(i, j);
            uses.push_back({file, line, std::string(src.substr(j + 1, end - j - 1))});
            advance(i, end + 1);
            continue;
          }
        }
      }
      // Steps over the qualifier only, so that a use nested in the arguments is still found.
      advance(i, name_start);
    } else {
      advance(i, i + 1);
    }
  }
  return uses;
}

// "file:line: id" for each use the bundle lacks.
std::vector<std::string> undefined(const std::vector<IdUse>& uses, const i18n::Bundle& bundle) {
  // An id used in several places is listed once for each, in scan order.
  std::vector<std::string> out;
  for (const auto& u : uses)
    if (!bundle.find(u.id)) out.push_back(u.file + ":" + std::to_string(u.line) + ": " + u.id);
  return out;
}

TEST(MessageIds, ScanReportsEachUndefinedForm) {
  const std::string fixture =
      "void f() {\n"
      "  auto a = i18n::tr(\"home-start\");\n"
      "  auto b = i18n::tr(\"no-such-tr\");\n"
      "  auto c = i18n::tr_args(\n"
      "      \"no-such-args\", {{\"x\", \"1\"}});\n"
      "  constexpr std::string_view t[] = {i18n::id(\"no-such-id\"), i18n::id( \"home-search\" )};\n"
      "  // i18n::tr(\"in-a-comment\")\n"
      "  /* i18n::id(\"in-a-block\") */\n"
      "  auto d = \"i18n::tr(\\\"in-a-string\\\")\" + R\"x(i18n::tr(\"in-raw\"))x\";\n"
      "  auto e = xi18n::tr(\"not-ours\") + i18n::translate(\"not-a-form\") + i18n::tr(kId);\n"
      "}\n";
  const auto uses = find_ids("fixture.cpp", fixture);
  std::vector<std::string> ids;
  for (const auto& u : uses) ids.push_back(u.id);
  EXPECT_THAT(ids, testing::ElementsAre("home-start", "no-such-tr", "no-such-args", "no-such-id", "home-search"));
  EXPECT_THAT(
      undefined(uses, i18n::build_bundle()),
      testing::ElementsAre("fixture.cpp:3: no-such-tr", "fixture.cpp:5: no-such-args", "fixture.cpp:6: no-such-id"));
}

TEST(MessageIds, SourcesNameOnlyDefinedIds) {
  const fs::path root = ORV_APP_SOURCE_DIR;
  std::vector<IdUse> uses;
  std::size_t files = 0;
  for (const auto* dir : {"src", "include", "screens"}) {
    // The iterator throws when a directory does not exist, so a wrong root fails the test instead
    // of scanning nothing.
    for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      const auto found = find_ids(fs::relative(e.path(), root).string(), text);
      uses.insert(uses.end(), found.begin(), found.end());
      ++files;
    }
  }
  // Without this, a scan that found hardly any files would pass with nothing missing.
  ASSERT_GT(files, 3u);
  const auto missing = undefined(uses, i18n::build_bundle());
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
  // The warning table is found too.
  for (const auto* warn : {"warn-no-mic", "warn-mic-lost", "warn-no-system", "warn-camera"})
    EXPECT_TRUE(std::any_of(uses.begin(), uses.end(), [&](const IdUse& u) { return u.id == warn; })) << warn;
}

}  // namespace
