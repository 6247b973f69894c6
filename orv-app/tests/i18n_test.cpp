/*
 * Checks the program's messages on three levels: the embedded resource, lookups through the
 * process-wide pair of bundles, and the parser and bundles on small inputs. The resource tests
 * compare the text with fixed counts and strings, so adding, moving or rewording messages can mean
 * changing the numbers and tables here too. Ordinary lookup tests rely on the pair that the first
 * lookup fills in. Tests that need that slot empty, or filled with something else, run in a child
 * process, while the parser tests build their own bundles and leave the slot alone.
 */
#include "orv/app/i18n.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orv/app/assets.hpp"

namespace {

namespace i18n = lumivo::i18n;
using i18n::Piece;

// A line end closes a line rather than separating two: "a\nb\n" gives two lines, and "a\n\nb"
// gives three with an empty one in the middle. The results are views into text, which has to
// outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Without a further line end the whole rest is removed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Code points of UTF-8 text (the resource is valid UTF-8; a bad byte fails the test).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the sequence length: 110 means 2 bytes, 1110 means 3 and 11110 means
    // 4. A continuation byte or any other value in the lead position gives 0.
    const int len = b < 0x80 ? 1 : b >> 5 == 6 ? 2 : b >> 4 == 14 ? 3 : b >> 3 == 30 ? 4 : 0;
    // Also catches a sequence cut off by the end of the text. Returning is needed, since a length
    // of 0 would never move i on.
    if (len == 0 || i + len > s.size()) {
      ADD_FAILURE() << "bad UTF-8 at byte " << i;
      return out;
    }
    // The mask keeps the lead byte's payload and each further byte adds 6 bits. For × (C3 97) the
    // length is 2, C3 & 1F is 3, and 3 << 6 | 17 gives D7, that is U+00D7.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// U+2068 and U+2069 are the marks that Fluent implementations commonly put around inserted
// arguments.
bool has_isolation_marks(std::string_view s) {
  return s.find("\u2068") != std::string_view::npos || s.find("\u2069") != std::string_view::npos;
}

// --- The resource ---

// Two standalone comments, a blank line, one message, then thirteen groups each opened by a
// blank line and a group comment; LF line ends only.
TEST(Messages, ResourceHasItsShape) {
  const auto ftl = i18n::parse(lumivo::assets::messages_ftl());
  const auto text = lumivo::assets::messages_ftl();
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  ASSERT_EQ(text.back(), '\n');
  const auto lines = split_lines(text);
  // The number follows from the table below: 4 opening lines, 2 for each of the 13 groups and 259
  // grouped messages make 289. With app-tagline that is 260 messages, so a new message changes its
  // group's count, this number and the 260s in this file.
  ASSERT_EQ(lines.size(), 289u);
  EXPECT_TRUE(lines[0].starts_with("# ") && lines[0].find("Lumivo") != std::string_view::npos);
  EXPECT_TRUE(lines[1].starts_with("# ") && lines[1].find("locales/LANG.ftl") != std::string_view::npos);
  EXPECT_EQ(lines[2], "");
  EXPECT_TRUE(lines[3].starts_with("app-tagline = "));

  const struct {
    std::string_view comment;
    std::size_t messages;
  } groups[] = {
      {"## Home", 38},
      {"## Recording", 7},
      {"## Tray", 3},
      {"## Quick share", 15},
      {"## Editor", 68},
      {"## Export", 19},
      {"## Crop, privacy masks, GIF", 18},
      {"## Source bar (record shortcut), editor shortcuts", 22},
      {"## Settings, usage statistics", 6},
      {"## Joining clips", 6},
      {"## Camera", 21},
      {"## Sound", 20},
      {"## Devices", 16},
  };
  // The index of the first line after app-tagline, which is the blank line that opens the first
  // group.
  std::size_t at = 4;
  for (const auto& g : groups) {
    SCOPED_TRACE(std::string(g.comment));
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at], "");
    EXPECT_EQ(lines[at + 1], g.comment);
    at += 2;
    // One line is taken per message, so a group with too few or too many lines fails at its own
    // trace instead of shifting the later groups unnoticed.
    for (std::size_t k = 0; k < g.messages; ++k, ++at) {
      ASSERT_LT(at, lines.size());
      EXPECT_FALSE(lines[at].empty() || lines[at][0] == '#') << "line " << at + 1;
    }
  }
  EXPECT_EQ(at, lines.size());

  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(ftl.junk.empty()) << "junk at line " << ftl.junk.front().line << ": " << ftl.junk.front().text;
  ASSERT_EQ(ftl.messages.size(), 260u);
  std::set<std::string> ids;
  // Duplicates are looked for in the parsed list, because a bundle would keep the first and drop
  // the others.
  for (const auto& m : ftl.messages) EXPECT_TRUE(ids.insert(m.id).second) << "duplicate " << m.id;
  EXPECT_EQ(ftl.messages.front().id, "app-tagline");
  EXPECT_EQ(ftl.messages.back().id, "warn-camera");
}

// The messages with arguments and the warnings are a contract with their callers: byte-exact.
TEST(Messages, ArgumentMessagesAndWarningsAreExact) {
  // The values are compared as they stand in the resource, so even the blanks inside the braces
  // count. The table holds the 22 messages with arguments followed by the four warnings, which
  // have none.
  const struct {
    std::string_view id, value;
  } exact[] = {
      {"home-area-size", "Area { $width } × { $height }"},
      {"home-start-hint", "Or press { $shortcut } in any app to pick a display, window or area"},
      {"home-shortcut-taken", "{ $shortcut } is already used by another app. Pick another shortcut."},
      {"home-delete-confirm", "Delete “{ $name }”? This can’t be undone."},
      {"home-fps-value", "{ $fps } fps"},
      {"rec-countdown-hint", "Stop with { $shortcut }"},
      {"rec-error", "Recording failed: { $error }"},
      {"tray-record", "Start or stop recording ({ $shortcut })"},
      {"qs-title-default", "Recording { $date }"},
      {"qs-preparing", "Preparing { $res } MP4, { $percent }%"},
      {"qs-saved", "Saved to { $path }"},
      {"ed-zoom-selected", "Zoom from { $start } to { $end }"},
      {"ed-zoom-auto", "Auto { $scale }×"},
      {"ed-zoom-manual", "Manual { $scale }×"},
      {"ex-estimate", "About { $size }, { $width } × { $height }"},
      {"ex-running", "Exporting… { $percent }%"},
      {"ex-failed", "Export failed: { $error }"},
      {"ed-mask-selected", "Shown from { $start } to { $end }"},
      {"set-version", "Version { $version }"},
      {"join-count", "{ $count } selected"},
      {"au-music-error", "This file can’t be used: { $error }"},
      {"cam-error", "The camera doesn’t work: { $error }"},
      {"warn-no-mic", "The microphone could not be recorded."},
      {"warn-mic-lost", "The microphone stopped working during the recording."},
      {"warn-no-system", "System audio could not be recorded."},
      {"warn-camera", "The camera could not be recorded."},
  };
  std::set<std::string_view> with_args;
  for (const auto& e : exact) with_args.insert(e.id);
  std::set<std::string> variables;
  std::size_t found = 0;
  // The raw lines are used here because parsed pieces no longer show the spacing inside a
  // placeable.
  for (const auto line : split_lines(lumivo::assets::messages_ftl())) {
    const auto eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string_view::npos) continue;
    const auto id = line.substr(0, eq);
    const auto value = line.substr(eq + 3);
    for (const auto& e : exact)
      if (e.id == id) {
        EXPECT_EQ(value, e.value);
        ++found;
      }
    const bool placeable = value.find('{') != std::string_view::npos;
    // This works both ways: a listed message must have a placeable, and a message with a placeable
    // must be listed. The warnings are in the table only for their exact text, so they are taken
    // out of the comparison.
    EXPECT_EQ(placeable, with_args.contains(id) && !id.starts_with("warn-")) << id;
  }
  // An id that is listed but gone from the resource would otherwise never be compared.
  EXPECT_EQ(found, std::size(exact));

  for (const auto& m : i18n::parse(lumivo::assets::messages_ftl()).messages)
    for (const auto& p : m.value)
      if (p.kind == Piece::Kind::Variable) variables.insert(p.text);
  const std::set<std::string> expected = {"width", "height", "fps",     "name",   "shortcut", "error",
                                          "date",  "path",   "percent", "res",    "start",    "end",
                                          "scale", "size",   "count",   "version"};
  // Callers pass arguments by name, so a name that is renamed, added or no longer used has to show
  // up here.
  EXPECT_EQ(variables, expected);
}

// Every character of every message has a glyph in each of the three embedded faces.
TEST(Messages, FontsHoldEveryCharacter) {
  // The set is built from the whole resource, so the characters of ids and comments are checked as
  // well; only control characters such as the line end are left out.
  std::set<char32_t> chars;
  for (const auto cp : code_points(lumivo::assets::messages_ftl()))
    if (cp >= 0x20) chars.insert(cp);
  // Shows that multi-byte characters were really decoded; a set of ASCII alone would prove little
  // about the fonts.
  ASSERT_TRUE(chars.contains(U'×') && chars.contains(U'…') && chars.contains(U'“') && chars.contains(U'’'));
  FT_Library ft = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  for (std::size_t f = 0; f < lumivo::assets::kFontCount; ++f) {
    const auto font = static_cast<lumivo::assets::Font>(f);
    const auto data = lumivo::assets::font(font);
    FT_Face face = nullptr;
    // FreeType does not copy the font data, so it must stay in memory until FT_Done_Face.
    ASSERT_EQ(FT_New_Memory_Face(ft, data.data(), static_cast<FT_Long>(data.size()), 0, &face), 0);
    // Glyph index 0 is the face's "missing glyph", which FT_Get_Char_Index gives for a character
    // the face does not map.
    for (const auto cp : chars)
      EXPECT_NE(FT_Get_Char_Index(face, cp), 0u)
          << lumivo::assets::font_name(font) << " lacks U+" << std::hex << static_cast<std::uint32_t>(cp);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(ft);
}

// --- Lookups through the process-wide pair ---

TEST(Messages, LookupsGiveTheTextOrTheId) {
  EXPECT_EQ(i18n::tr("home-projects"), "Projects");
  // Arguments that the message does not use are ignored, even one whose text looks like a
  // placeable.
  EXPECT_EQ(i18n::tr_args("home-projects", {{"name", "x"}, {"count", "{ $name }"}}), "Projects");
  EXPECT_EQ(i18n::tr("home-projects", i18n::Args{{"name", "x"}}), "Projects");
  EXPECT_EQ(i18n::tr("no-such-message"), "no-such-message");
  EXPECT_EQ(i18n::tr_args("no-such-message", {{"x", "y"}}), "no-such-message");
  EXPECT_EQ(i18n::tr(""), "");
  EXPECT_EQ(i18n::tr("Home-Projects"), "Home-Projects");  // ids are case-sensitive
  // The length is passed because the zero byte would otherwise end the string after its first
  // byte.
  const std::string bytes("\xff\x00z", 3);                // any bytes come back as given
  EXPECT_EQ(i18n::tr(bytes), bytes);

  EXPECT_EQ(i18n::tr0(0), "The microphone could not be recorded.");
  EXPECT_EQ(i18n::tr0(1), "The microphone stopped working during the recording.");
  EXPECT_EQ(i18n::tr0(2), "System audio could not be recorded.");
  EXPECT_EQ(i18n::tr0(3), "The camera could not be recorded.");
  // Unlike an unknown id, a warning code outside 0 to 3 gives empty text, so there is nothing to
  // show.
  EXPECT_EQ(i18n::tr0(4), "");
  EXPECT_EQ(i18n::tr0(255), "");
}

// Each message with arguments, formatted with sample values; argument text is inserted as it
// is, never parsed again, and without isolation marks.
TEST(Messages, ArgumentsAreInsertedAsTheyAre) {
  // C3 starts a two-byte sequence that 28 cannot continue, and FF never occurs in UTF-8; the bytes
  // still have to come through unchanged.
  const std::string bad_utf8 = "\xc3\x28\xff";
  const std::string megabyte(1 << 20, 'm');
  // A placeable left unfilled is printed in the tight form {$width}, although the resource writes
  // { $width }. Names are case-sensitive, so an argument called Error does not fill $error.
  const struct {
    std::string_view id;
    std::vector<i18n::Arg> args;
    std::string expected;
  } cases[] = {
      {"home-area-size", {{"width", "1280"}, {"height", "720"}}, "Area 1280 × 720"},
      {"home-start-hint",
       {{"shortcut", "Ctrl+Alt+R"}},
       "Or press Ctrl+Alt+R in any app to pick a display, window or area"},
      {"home-shortcut-taken",
       {{"shortcut", "Ctrl+Shift+F9"}},
       "Ctrl+Shift+F9 is already used by another app. Pick another shortcut."},
      {"home-delete-confirm", {{"name", "a{ $name }b"}}, "Delete “a{ $name }b”? This can’t be undone."},
      {"home-fps-value", {{"fps", "60"}}, "60 fps"},
      {"rec-countdown-hint", {{"shortcut", "Ctrl+Alt+F10"}}, "Stop with Ctrl+Alt+F10"},
      {"rec-error", {{"error", "no display found"}}, "Recording failed: no display found"},
      {"tray-record", {{"shortcut", "Ctrl+Alt+R"}}, "Start or stop recording (Ctrl+Alt+R)"},
      {"qs-title-default", {{"date", "Mar 1, 9:05 AM"}}, "Recording Mar 1, 9:05 AM"},
      {"qs-preparing", {{"res", "1080p"}, {"percent", "43"}}, "Preparing 1080p MP4, 43%"},
      {"qs-saved", {{"path", "/home/u/Videos/Lumivo/Exports/a.mp4"}}, "Saved to /home/u/Videos/Lumivo/Exports/a.mp4"},
      {"ed-zoom-selected", {{"start", "0:01.5"}, {"end", "0:04.5"}}, "Zoom from 0:01.5 to 0:04.5"},
      {"ed-zoom-auto", {{"scale", "2.0"}}, "Auto 2.0×"},
      {"ed-zoom-manual", {{"scale", "1.5"}}, "Manual 1.5×"},
      {"ex-estimate", {{"size", "12 MB"}, {"width", "1920"}, {"height", "1080"}}, "About 12 MB, 1920 × 1080"},
      {"ex-running", {{"percent", "7"}}, "Exporting… 7%"},
      {"ex-failed", {{"error", "encode frame: out of memory"}}, "Export failed: encode frame: out of memory"},
      {"ed-mask-selected", {{"start", "0:00.0"}, {"end", "0:02.0"}}, "Shown from 0:00.0 to 0:02.0"},
      {"set-version", {{"version", "0.1.0"}}, "Version 0.1.0"},
      {"join-count", {{"count", "3"}}, "3 selected"},
      {"au-music-error", {{"error", "{$error}"}}, "This file can’t be used: {$error}"},
      {"cam-error", {{"error", bad_utf8}}, "The camera doesn’t work: " + bad_utf8},
      // The last value of a name wins; a missing argument shows its placeable.
      {"set-version", {{"version", "1"}, {"version", "2"}}, "Version 2"},
      {"ex-estimate", {{"size", "1 MB"}}, "About 1 MB, {$width} × {$height}"},
      {"rec-error", {}, "Recording failed: {$error}"},
      {"rec-error", {{"Error", "x"}}, "Recording failed: {$error}"},
      {"join-count", {{"count", megabyte}}, megabyte + " selected"},
      {"join-count", {{"count", ""}}, " selected"},
  };
  // Each case goes through both ways of passing arguments, the list and the map, and must give the
  // same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id));
    const auto text = i18n::tr_args(c.id, c.args);
    EXPECT_EQ(text, c.expected);
    EXPECT_FALSE(has_isolation_marks(text));
    i18n::Args map;
    // insert_or_assign keeps the last value of a repeated name, as the list form does; a plain
    // insert would keep the first and break the "Version 2" case.
    for (const auto& a : c.args) map.insert_or_assign(std::string(a.name), std::string(a.value));
    EXPECT_EQ(i18n::tr(c.id, map), c.expected);
  }
  // Passing no arguments at all acts like leaving one out.
  EXPECT_EQ(i18n::tr("rec-error"), "Recording failed: {$error}");
}

// No output carries isolation marks, whatever message and arguments.
TEST(Messages, NoOutputHasIsolationMarks) {
  const auto ftl = i18n::parse(lumivo::assets::messages_ftl());
  // Some names, such as fps and date, are left out on purpose of coverage: their messages take the
  // path for missing arguments, which must not add marks either.
  const i18n::Arg args[] = {{"width", "1"},  {"height", "2"}, {"shortcut", "Ctrl+Alt+R"},
                            {"name", "n"},   {"error", "e"},  {"percent", "5"},
                            {"scale", "2.0"}};
  for (const auto& m : ftl.messages) {
    EXPECT_FALSE(has_isolation_marks(i18n::tr(m.id))) << m.id;
    EXPECT_FALSE(has_isolation_marks(i18n::tr_args(m.id, args))) << m.id;
  }
}

// A lookup from many threads while the slot is still empty builds one pair, which every
// thread then shares; a later install is dropped. Runs in a fresh process, since the slot is
// process-wide and set once.
TEST(MessagesDeathTest, LazyFillBuildsOnePair) {
  // The threadsafe style runs the test binary again for the child, so its slot starts empty. A
  // plain fork would inherit a pair that an earlier test in this process had already filled in.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells what went wrong: 1 for a thread that saw another pair or a wrong text, 2
  // for a late install that was accepted, 3 for a pair that changed afterwards.
  const auto lazy = [] {
    // Each thread writes only the elements at its own index, so the vectors need no lock.
    std::vector<const i18n::Bundle*> seen(8);
    std::vector<std::string> texts(8);
    {
      // The inner block ends the lifetime of the jthreads, which joins them, so the results are
      // complete before they are read.
      std::vector<std::jthread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
          texts[t] = i18n::tr_args("ex-estimate", {{"size", "1 MB"}, {"width", "2"}, {"height", "3"}});
          seen[t] = &i18n::primary();
        });
    }
    for (int t = 0; t < 8; ++t)
      if (seen[t] != seen[0] || texts[t] != "About 1 MB, 2 × 3") std::exit(1);
    // The bundles offered here are empty, so the sizes of 260 checked next show that the first
    // pair is still in place.
    if (i18n::install(i18n::Bundle("en-US"), i18n::Bundle("en-US"))) std::exit(2);
    if (&i18n::primary() != seen[0] || i18n::primary().size() != 260 || i18n::fallback().size() != 260) std::exit(3);
    std::exit(0);
  };
  EXPECT_EXIT(lazy(), testing::ExitedWithCode(0), "");

  // The opposite order: install comes before any lookup and is accepted, and only the second
  // install is refused. A tr() call ahead of the first install would fill the slot and end this
  // with code 1.
  const auto installed = [] {
    i18n::Bundle primary("en-US");
    primary.add_resource(i18n::parse("home-projects = Mine\n"));
    if (!i18n::install(std::move(primary), i18n::build_bundle())) std::exit(1);
    if (i18n::install(i18n::build_bundle(), i18n::build_bundle())) std::exit(2);
    // The primary wins, the fallback fills in what it lacks.
    if (i18n::tr("home-projects") != "Mine" || i18n::tr("home-search") != "Search") std::exit(3);
    std::exit(0);
  };
  EXPECT_EXIT(installed(), testing::ExitedWithCode(0), "");
}

// --- The parser and bundles on small resources ---

std::vector<std::string> ids_of(const i18n::Resource& r) {
  std::vector<std::string> out;
  for (const auto& m : r.messages) out.push_back(m.id);
  return out;
}

// Covers the accepted forms: comments of one to three hashes, an empty comment, blank lines,
// values with and without blanks around them, a CRLF line end and a last line with no end.
TEST(MessagesParser, ReadsTheSubset) {
  const auto r = i18n::parse(
      "# standalone\n"
      "## group\n"
      "### resource\n"
      "#\n"
      "\n"
      "   \n"
      "plain = Some text  \n"
      "tight={$x}\n"
      "spaced =   { $first }-{  $second_2  }!\n"
      "under_score-9 = ok\r\n"
      "last = no line end");
  EXPECT_TRUE(r.junk.empty());
  ASSERT_EQ(ids_of(r), (std::vector<std::string>{"plain", "tight", "spaced", "under_score-9", "last"}));
  // Trailing blanks are not part of the value.
  EXPECT_EQ(r.messages[0].value, (std::vector<Piece>{{Piece::Kind::Text, "Some text"}}));
  // Lines count from 1 and include comments and blank ones: six of them come before this message.
  EXPECT_EQ(r.messages[0].line, 7u);
  EXPECT_EQ(r.messages[1].value, (std::vector<Piece>{{Piece::Kind::Variable, "x"}}));
  // Blanks after the equals sign and inside the braces are dropped, while text between two
  // placeables stays a piece of its own.
  EXPECT_EQ(r.messages[2].value, (std::vector<Piece>{{Piece::Kind::Variable, "first"},
                                                     {Piece::Kind::Text, "-"},
                                                     {Piece::Kind::Variable, "second_2"},
                                                     {Piece::Kind::Text, "!"}}));
  EXPECT_EQ(r.messages[3].value, (std::vector<Piece>{{Piece::Kind::Text, "ok"}}));
  EXPECT_EQ(r.messages[4].value, (std::vector<Piece>{{Piece::Kind::Text, "no line end"}}));
}

// Each entry outside the subset is junk; the parser resumes at the next line that starts an
// entry and reads the good message after it.
TEST(MessagesParser, JunkThenAGoodEntry) {
  const struct {
    std::string_view name, junk;
  } cases[] = {
      {"term", "-term = Lumivo\n"},
      {"term reference", "a = Use { -term }\n"},
      {"message reference", "a = See { other }\n"},
      {"string literal", "a = { \"{\" }\n"},
      {"number literal", "a = { 5 }\n"},
      {"function", "a = { NUMBER($n) }\n"},
      {"selector", "a = { $n ->\n    [one] One\n   *[other] Many\n}\n"},
      {"attribute", "a = Text\n    .title = Title\n"},
      {"continuation", "a = First\n    second line\n"},
      {"continuation after a blank", "a = First\n\n    second line\n"},
      {"multi-line value", "a =\n    Text\n"},
      {"no value", "a =\n"},
      {"only blanks", "a =    \n"},
      {"no equals sign", "a Text\n"},
      {"bad id", "a.b = Text\n"},
      {"digit first", "1a = Text\n"},
      {"stray closing brace", "a = x } y\n"},
      {"unclosed placeable", "a = x { $y\n"},
      {"empty placeable", "a = x {} y\n"},
      {"variable without name", "a = { $ }\n"},
      {"two variables in one", "a = { $x $y }\n"},
      {"comment without blank", "#comment\n"},
      {"four hashes", "#### heading\n"},
      {"stray brace line", "}\n"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "a = Text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const std::string text = "before = 1\n" + std::string(c.junk) + "after = 2\n";
    const auto r = i18n::parse(text);
    EXPECT_EQ(ids_of(r), (std::vector<std::string>{"before", "after"}));
    ASSERT_EQ(r.junk.size(), 1u);
    EXPECT_EQ(r.junk[0].line, 2u);
    // The junk is kept whole, line ends included. For an attribute or a continuation this means
    // that the first line, valid by itself, is not kept as a message either.
    EXPECT_EQ(r.junk[0].text, c.junk);
    ASSERT_EQ(r.messages.size(), 2u);
    EXPECT_EQ(r.messages[1].value, (std::vector<Piece>{{Piece::Kind::Text, "2"}}));
  }
  // Junk swallows the lines up to the next entry: indented, blank and odd ones.
  const auto r = i18n::parse("a = {\n  x = 1\n\n} = 2\n.y = 3\nb = ok\n");
  // "x = 1" is indented, and neither "}" nor ".y" can start an id, so none of these lines opens an
  // entry, although each has an equals sign.
  EXPECT_EQ(ids_of(r), (std::vector<std::string>{"b"}));
  ASSERT_EQ(r.junk.size(), 1u);
  EXPECT_EQ(r.junk[0].text, "a = {\n  x = 1\n\n} = 2\n.y = 3\n");
}

TEST(MessagesParser, BundleKeepsTheFirstOfADuplicate) {
  i18n::Bundle b("en-US");
  // add_resource returns how many messages it dropped as duplicates: here the second a, and in the
  // next call the b that an earlier resource had already defined. That leaves a, b and c.
  EXPECT_EQ(b.add_resource(i18n::parse("a = first\nb = B\na = second\n")), 1u);
  EXPECT_EQ(b.add_resource(i18n::parse("b = again\nc = C\n")), 1u);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.locale(), "en-US");
  const i18n::Bundle empty("en-US");
  EXPECT_EQ(i18n::translate(b, empty, "a"), "first");
  EXPECT_EQ(i18n::translate(b, empty, "b"), "B");
  // Terms are not stored, so this comes back as an unknown id.
  EXPECT_EQ(i18n::translate(b, empty, "-term"), "-term");
  EXPECT_EQ(b.find("d"), nullptr);
}

TEST(MessagesParser, FallbackFillsWhatThePrimaryLacks) {
  i18n::Bundle primary("en-US"), fallback("en-US");
  // The term line is junk, so the primary holds only a.
  primary.add_resource(i18n::parse("a = Primary A\n-term = T\n"));
  fallback.add_resource(i18n::parse("a = Fallback A\nb = Fallback { $x }\n"));
  const i18n::Arg x[] = {{"x", "B"}};
  EXPECT_EQ(i18n::translate(primary, fallback, "a"), "Primary A");
  // Arguments are filled into the fallback's text in the same way as into the primary's.
  EXPECT_EQ(i18n::translate(primary, fallback, "b", x), "Fallback B");
  EXPECT_EQ(i18n::translate(primary, fallback, "c"), "c");
  // Only the order of the parameters makes a bundle the primary; with the two swapped, the other
  // text wins.
  EXPECT_EQ(i18n::translate(fallback, primary, "a"), "Fallback A");
}

TEST(MessagesParser, BuildBundleHoldsTheResource) {
  const auto b = i18n::build_bundle();
  EXPECT_EQ(b.locale(), "en-US");
  // The same number as the messages parsed from the resource, so none was dropped on the way into
  // the bundle.
  EXPECT_EQ(b.size(), 260u);
  ASSERT_NE(b.find("tray-quit"), nullptr);
  EXPECT_EQ(i18n::translate(b, b, "tray-quit"), "Quit");
}

// Ids for tables are checked when compiling.
static_assert(i18n::id("home-start") == "home-start");
// Has each kind of character an id may contain after its first letter: lower and upper case,
// underscore, hyphen and digit.
static_assert(i18n::id("a_B-9") == "a_B-9");

}  // namespace
