// Parses arbitrary bytes as a message resource. Every message read must be well formed,
// written out again it must parse to the same messages, and formatting must give its pieces.
#include <orv/app/i18n.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace i18n = lumivo::i18n;

namespace {

bool valid_id(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (const char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto res = i18n::parse(text);

  std::string again;
  std::size_t last_line = 0;
  for (const auto& m : res.messages) {
    check(valid_id(m.id) && !m.value.empty() && m.line > last_line);
    last_line = m.line;
    again += m.id + " = ";
    for (std::size_t i = 0; i < m.value.size(); ++i) {
      const auto& p = m.value[i];
      if (p.kind == i18n::Piece::Kind::Variable) {
        check(valid_id(p.text));
        again += "{ $" + p.text + " }";
      } else {
        check(!p.text.empty() && p.text.find_first_of("{}\n") == std::string::npos);
        check(i == 0 || m.value[i - 1].kind == i18n::Piece::Kind::Variable);  // text is merged
        check(i > 0 || p.text.front() != ' ');
        check(i + 1 < m.value.size() || p.text.back() != ' ');
        again += p.text;
      }
    }
    again += "\r\n";  // a CR ending a value stays text
  }
  for (const auto& j : res.junk) check(j.line > 0 && !j.text.empty());

  const auto back = i18n::parse(again);
  check(back.junk.empty() && back.messages.size() == res.messages.size());
  for (std::size_t i = 0; i < res.messages.size(); ++i)
    check(back.messages[i].id == res.messages[i].id && back.messages[i].value == res.messages[i].value);

  // Formatting with every variable given: the pieces, arguments inserted as they are.
  i18n::Bundle bundle("en-US");
  bundle.add_resource(res);
  const i18n::Bundle empty("en-US");
  for (const auto& m : res.messages) {
    const auto* value = bundle.find(m.id);
    check(value != nullptr);
    std::string want;
    std::vector<i18n::Arg> args;
    for (const auto& p : *value) {
      if (p.kind == i18n::Piece::Kind::Variable) args.push_back({p.text, "{ $x }"});
      want += p.kind == i18n::Piece::Kind::Text ? p.text : "{ $x }";
    }
    check(i18n::translate(bundle, empty, m.id, args) == want);
  }
  return 0;
}
