#include "workspace/regex_translate.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace zandrel {
namespace {

// One class escape as items of a bracket class: the set itself, and its complement for a negated
// escape inside a class, where "[^...]" cannot be nested.
struct ClassItems {
  std::string items;
  std::string complement;
};

// Every range is written "\x{lo}-\x{hi}", even a single character, so that a "-" written after
// the escape stays a plain character as it was after the escape.
std::string range_items(const icu::UnicodeSet& set) {
  std::string out;
  char buffer[40];
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    std::snprintf(buffer, sizeof buffer, "\\x{%X}-\\x{%X}", static_cast<unsigned>(set.getRangeStart(i)),
                  static_cast<unsigned>(set.getRangeEnd(i)));
    out += buffer;
  }
  return out;
}

std::optional<icu::UnicodeSet> unicode_set(const std::string& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern.c_str(), -1, US_INV), status);
  if (U_FAILURE(status)) return std::nullopt;
  return set;
}

std::string complement_items(const icu::UnicodeSet& set) {
  icu::UnicodeSet complement(set);
  complement.complement();
  complement.remove(0xD800, 0xDFFF);  // surrogates never occur in UTF-8 text
  return range_items(complement);
}

// The set of an ICU pattern as explicit ranges. Empty when the character data could not be had,
// which leaves the escape to the engine's ASCII meaning.
ClassItems items_of(const std::string& pattern) {
  auto set = unicode_set(pattern);
  if (!set) return {};
  return {range_items(*set), complement_items(*set)};
}

const char* const kDigit = "[\\p{Nd}]";
const char* const kWord = "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";
const char* const kSpace = "[\\p{White_Space}]";

struct UnicodeClasses {
  ClassItems digit = items_of(kDigit);
  ClassItems word = items_of(kWord);
  ClassItems space = items_of(kSpace);
  // White space of ASCII text in the Unicode sense: RE2's \s lacks the vertical tab.
  ClassItems ascii_space = items_of("[\\u0009-\\u000D\\u0020]");
};

const UnicodeClasses& unicode_classes() {
  static const UnicodeClasses classes;
  return classes;
}

// The word characters of the tagged form's tags, as \w holds them: a table of bits for the
// first 65,536 characters, the set itself beyond. ASCII's own when the character data cannot be
// had, as \w is then.
class WordCharacters {
 public:
  WordCharacters() {
    auto set = unicode_set(kWord);
    set_ = set ? *set : icu::UnicodeSet(icu::UnicodeString(u"[0-9A-Za-z_]"), status_);
    for (int32_t i = 0; i < set_.getRangeCount(); ++i)
      for (UChar32 c = set_.getRangeStart(i); c <= set_.getRangeEnd(i) && c < 0x10000; ++c)
        bits_[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
  }

  bool contains(UChar32 c) const {
    return c < 0x10000 ? (bits_[static_cast<std::size_t>(c) >> 6] >> (c & 63)) & 1 : set_.contains(c);
  }

 private:
  UErrorCode status_ = U_ZERO_ERROR;
  icu::UnicodeSet set_;
  std::array<std::uint64_t, 0x10000 / 64> bits_{};
};

bool is_class_escape(char c) { return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S'; }

bool is_negated_escape(char c) { return c == 'D' || c == 'W' || c == 'S'; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The length of the UTF-8 character that starts with byte `c` (1 for a stray byte).
std::size_t char_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The end of the group that opens at `i` (after its ")"), classes and escapes skipped; npos when
// it is not closed.
std::size_t group_end(std::string_view q, std::size_t i) {
  int depth = 0;
  bool in_class = false;
  for (; i < q.size(); ++i) {
    char c = q[i];
    if (c == '\\') {
      if (i + 1 < q.size() && q[i + 1] == 'Q') {
        std::size_t end = q.find("\\E", i + 2);
        if (end == std::string_view::npos) return std::string_view::npos;
        i = end + 1;
      } else {
        ++i;
      }
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < q.size() && q[i + 1] == '^') ++i;
      if (i + 1 < q.size() && q[i + 1] == ']') ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of a count of a repetition that starts at `j`; npos when RE2 reads no count there: no
// digit, a leading zero, or more than nine digits.
std::size_t count_end(std::string_view q, std::size_t j) {
  std::size_t start = j;
  while (j < q.size() && std::isdigit(static_cast<unsigned char>(q[j]))) ++j;
  if (j == start || j - start > 9 || (q[start] == '0' && j - start > 1)) return std::string_view::npos;
  return j;
}

// The end of a counted repetition "{n}", "{n,}" or "{n,m}" that starts at `i`, and whether it
// allows none; npos when the text there is no repetition (RE2 reads it as characters).
std::size_t repetition_end(std::string_view q, std::size_t i, bool& optional) {
  std::size_t j = count_end(q, i + 1);
  if (j == std::string_view::npos) return j;
  optional = q[i + 1] == '0';  // the count is "0" itself: no leading zeros
  if (j < q.size() && q[j] == ',' && j + 1 < q.size() && q[j + 1] != '}') j = count_end(q, j + 1);
  else if (j < q.size() && q[j] == ',') ++j;
  return j < q.size() && q[j] == '}' ? j + 1 : std::string_view::npos;
}

// The tagged form reads each character of the line between two tag bytes, "_" after a word
// character and "-" after any other: between two characters lie the tag of the one before and the
// tag of the one after, so that RE2's own \b, which looks at one byte on each side, sees there
// exactly a Unicode word boundary. Every item that matches a character takes its tags along.
constexpr std::string_view kTagClass = "[\\x2D_]";
constexpr char kWordTag = '_', kOtherTag = '-';

class Translator {
 public:
  Translator(std::string_view q, ExpressionForm form) : q_(q), form_(form) {}

  TranslatedExpression run() {
    scopes_.push_back(true);
    // Anchored at the start of the line, and from there whole characters with their tags: a
    // match never starts between a tag and its character.
    if (tagged()) out_.pattern += "^(?:" + std::string(kTagClass) + "(?s:.)" + std::string(kTagClass) + ")*?(?:";
    while (i_ < q_.size()) {
      char c = q_[i_];
      if (c == '\\') {
        escape_outside();
      } else if (c == '[') {
        open_item();
        bracket_class();
        close_item();
      } else if (c == '(') {
        open_group();
      } else if (c == ')') {
        if (scopes_.size() > 1) scopes_.pop_back();
        copy(1);
      } else if (c == '^' || c == '$') {
        out_.text_anchors = true;
        copy(1);
      } else if (c == '|' || c == '*' || c == '+' || c == '?') {
        copy(1);
      } else if (bool optional = false; c == '{' && repetition_end(q_, i_, optional) != std::string_view::npos) {
        copy(repetition_end(q_, i_, optional) - i_);
      } else {
        item(char_length(static_cast<unsigned char>(c)));
      }
    }
    if (tagged()) out_.pattern += ')';
    return std::move(out_);
  }

 private:
  bool unicode() const { return scopes_.back(); }
  bool tagged() const { return form_ == ExpressionForm::tagged; }

  void copy(std::size_t n) {
    n = std::min(n, q_.size() - i_);
    out_.pattern.append(q_.substr(i_, n));
    i_ += n;
  }

  // An item that matches one character, in the tagged form together with its two tags.
  void open_item() {
    if (tagged()) out_.pattern += "(?:" + std::string(kTagClass);
  }
  void close_item() {
    if (tagged()) out_.pattern += std::string(kTagClass) + ")";
  }
  void item(std::size_t n) {
    open_item();
    copy(n);
    close_item();
  }

  // The extent of the escape at i_ ("\" included) when it stands for one character or is
  // copied as it is: \x{...}, \xHH, \p{...}, \pX, octal digits, or "\" and one character.
  std::size_t escape_length() const {
    std::size_t j = i_ + 1;
    if (j >= q_.size()) return 1;
    char e = q_[j];
    if ((e == 'x' || e == 'p' || e == 'P') && j + 1 < q_.size() && q_[j + 1] == '{') {
      std::size_t close = q_.find('}', j + 2);
      return (close == std::string_view::npos ? q_.size() : close + 1) - i_;
    }
    if (e == 'x') {
      std::size_t k = j + 1;
      while (k < q_.size() && k < j + 3 && is_hex(q_[k])) ++k;
      return k - i_;
    }
    if (e == 'p' || e == 'P') return std::min(q_.size(), j + 2) - i_;
    if (e >= '0' && e <= '7') {
      std::size_t k = j + 1;
      while (k < q_.size() && k < j + 3 && q_[k] >= '0' && q_[k] <= '7') ++k;
      return k - i_;
    }
    return 1 + char_length(static_cast<unsigned char>(e));
  }

  // The items that the class escape `e` stands for in this form and scope; nothing when the
  // escape is copied as it is.
  const ClassItems* class_escape(char e) const {
    if (!is_class_escape(e) || !unicode()) return nullptr;
    const UnicodeClasses& classes = unicode_classes();
    char kind = static_cast<char>(e | 0x20);
    const ClassItems* items = nullptr;
    if (form_ == ExpressionForm::ascii) {
      if (kind == 's') items = &classes.ascii_space;
    } else {
      if (kind == 'd') items = &classes.digit;
      if (kind == 'w') items = &classes.word;
      if (kind == 's') items = &classes.space;
    }
    return items && !items->items.empty() ? items : nullptr;
  }

  // Quoted text up to \E (or the end). The tagged form takes each of its characters as an item
  // of its own, written as an escape where it has a meaning in an expression.
  void quoted() {
    std::size_t end = q_.find("\\E", i_ + 2);
    std::size_t stop = end == std::string_view::npos ? q_.size() : end;
    if (!tagged()) return copy(end == std::string_view::npos ? q_.size() - i_ : end + 2 - i_);
    for (std::size_t k = i_ + 2; k < stop;) {
      unsigned char c = static_cast<unsigned char>(q_[k]);
      std::size_t n = std::min(char_length(c), stop - k);
      open_item();
      if (c < 0x80 && !std::isalnum(c)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\x{%X}", c);
        out_.pattern += buffer;
      } else {
        out_.pattern.append(q_.substr(k, n));
      }
      close_item();
      k += n;
    }
    i_ = end == std::string_view::npos ? q_.size() : end + 2;
  }

  // \b or \B. In an ASCII scope it is RE2's own, which the tagged form cannot give (its tags
  // tell Unicode word characters); in a Unicode scope the ASCII form keeps RE2's own too (exact on
  // ASCII text), the Unicode form leaves it out and the tagged form reads it on the tags.
  void boundary() {
    if (!unicode()) {
      out_.ascii_boundary = true;
      return copy(2);
    }
    out_.unicode_boundary = true;
    if (form_ == ExpressionForm::ascii || form_ == ExpressionForm::tagged) return copy(2);
    out_.pattern += "(?:)";
    i_ += 2;
  }

  void escape_outside() {
    if (i_ + 1 >= q_.size()) return copy(1);
    char e = q_[i_ + 1];
    if (e == 'Q') return quoted();
    if (e == 'A' || e == 'z') {
      out_.text_anchors = true;
      return copy(2);
    }
    if (e == 'b' || e == 'B') return boundary();
    if (e == 'C') {
      // One whole character in every form, so that no form decides a line otherwise than another:
      // RE2's own \C takes a byte, which the tagged form cannot give between its tags.
      open_item();
      out_.pattern += "(?s:.)";
      i_ += 2;
      return close_item();
    }
    if (tagged() && unicode() && (e == 'w' || e == 'W')) {
      // The tags already tell a word character: any character between two of the right kind,
      // which compiles far smaller than the class itself.
      char tag = e == 'w' ? kWordTag : kOtherTag;
      out_.pattern += std::string("(?:") + tag + "(?s:.)" + tag + ")";
      i_ += 2;
      return;
    }
    if (form_ == ExpressionForm::candidate && unicode() && (e == 'w' || e == 'W')) {
      out_.pattern += e == 'w' ? "[0-9A-Za-z_\\x{80}-\\x{10FFFF}]" : "[^0-9A-Za-z_]";
      i_ += 2;
      return;
    }
    open_item();
    if (const ClassItems* items = class_escape(e)) {
      out_.pattern += is_negated_escape(e) ? "[^" : "[";
      out_.pattern += items->items;
      out_.pattern += ']';
      i_ += 2;
    } else {
      copy(escape_length());
    }
    close_item();
  }

  // A class item that stands for one character: a literal (one UTF-8 character) or an escape.
  void class_char() {
    if (q_[i_] == '\\') copy(escape_length());
    else copy(char_length(static_cast<unsigned char>(q_[i_])));
  }

  void bracket_class() {
    copy(1);
    if (i_ < q_.size() && q_[i_] == '^') copy(1);
    bool first = true;
    while (i_ < q_.size()) {
      char c = q_[i_];
      if (c == ']' && !first) return copy(1);
      first = false;
      if (c == '[' && i_ + 1 < q_.size() && q_[i_ + 1] == ':') {  // [:alpha:], [:^alpha:]
        std::size_t close = q_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          copy(close + 2 - i_);
          continue;
        }
      }
      if (c == '\\' && i_ + 1 < q_.size()) {
        char e = q_[i_ + 1];
        if (const ClassItems* items = class_escape(e)) {
          out_.pattern += is_negated_escape(e) ? items->complement : items->items;
          i_ += 2;
          continue;
        }
        if (is_class_escape(e) || e == 'p' || e == 'P') {  // a class in itself: never the start of a range
          copy(escape_length());
          continue;
        }
      }
      class_char();
      // A range: "-" and a second character, unless the "-" ends the class. A class escape as
      // its end is copied untranslated, so that it is refused as before.
      if (i_ + 1 < q_.size() && q_[i_] == '-' && q_[i_ + 1] != ']') {
        copy(1);
        class_char();
      }
    }
  }

  // "(": a plain or named group inherits the scope's flags; "(?flags)" changes them for the rest
  // of the group; "(?flags:" opens a group with them. The `u` flag is taken out of the text.
  void open_group() {
    bool inherited = unicode();
    if (i_ + 1 >= q_.size() || q_[i_ + 1] != '?') {
      scopes_.push_back(inherited);
      return copy(1);
    }
    std::size_t j = i_ + 2;
    while (j < q_.size() && (std::isalpha(static_cast<unsigned char>(q_[j])) || q_[j] == '-')) ++j;
    std::string_view flags = q_.substr(i_ + 2, j - i_ - 2);
    bool closes = j < q_.size() && q_[j] == ')', opens = j < q_.size() && q_[j] == ':';
    if (!closes && !opens) {  // a named group (its name copied whole), or text that RE2 judges
      scopes_.push_back(inherited);
      std::string_view rest = q_.substr(i_ + 2);
      if (rest.starts_with("P<") || rest.starts_with("<")) {
        std::size_t close = q_.find('>', i_ + 2);
        return copy(close == std::string_view::npos ? q_.size() - i_ : close + 1 - i_);
      }
      return copy(2);
    }
    if (flags.find('u') == std::string_view::npos) {
      if (opens) scopes_.push_back(inherited);
      return copy(j + 1 - i_);
    }
    // Flags that name u: its state for the scope, and the text without it.
    bool negative = false, state = inherited;
    std::string on, off;
    for (char f : flags) {
      if (f == '-') negative = true;
      else if (f == 'u') state = !negative;
      else (negative ? off : on) += f;
    }
    std::string text = on;
    if (!off.empty()) text += "-" + off;
    if (closes) {
      scopes_.back() = state;
      if (!text.empty()) out_.pattern += "(?" + text + ")";
    } else {
      scopes_.push_back(state);
      out_.pattern += "(?" + text + ":";
    }
    i_ = j + 1;
  }

  std::string_view q_;
  ExpressionForm form_;
  std::size_t i_ = 0;
  std::vector<bool> scopes_;  // whether the class escapes are Unicode, per open group
  TranslatedExpression out_;
};

}  // namespace

int byte_rarity(unsigned char c) {
  static constexpr std::string_view kByFrequency = "etaoinsrhldcumfpgwybvkxjqz";  // letters, most frequent first
  if (std::isalpha(c)) return static_cast<int>(kByFrequency.find(static_cast<char>(c | 0x20))) + (std::isupper(c) ? 8 : 0);
  if (std::isdigit(c)) return 12;
  if (c == ' ' || c == '\t') return 0;
  if (std::string_view("_.,;()-=*/\"'{}").find(static_cast<char>(c)) != std::string_view::npos) return 4;
  return 20;
}

static int literal_rarity(std::string_view text) {
  int rarest = 0;
  for (unsigned char c : text) rarest = std::max(rarest, byte_rarity(c));
  return rarest;
}

RequiredLiteral required_literal(std::string_view q) {
  RequiredLiteral best;
  bool fold = false;
  std::size_t i = 0;
  // Flags at the very start apply to the whole query.
  if (q.starts_with("(?")) {
    std::size_t j = 2;
    bool negative = false;
    while (j < q.size() && (std::isalpha(static_cast<unsigned char>(q[j])) || q[j] == '-')) {
      if (q[j] == '-') negative = true;
      if (q[j] == 'i') fold = !negative;
      ++j;
    }
    if (j < q.size() && q[j] == ')') i = j + 1;
    else fold = false;
  }
  std::string run;
  std::size_t last_char = std::string::npos;  // where the run's last character starts
  auto end_run = [&] {
    if (run.size() > best.text.size() ||
        (!run.empty() && run.size() == best.text.size() && literal_rarity(run) > literal_rarity(best.text)))
      best = {run, fold};
    run.clear();
    last_char = std::string::npos;
  };
  auto add_char = [&](std::string_view c) {
    bool foldable_beyond_ascii = c.size() == 1 && ((c[0] | 0x20) == 'k' || (c[0] | 0x20) == 's');
    if (fold && (static_cast<unsigned char>(c[0]) >= 0x80 || foldable_beyond_ascii)) return end_run();
    last_char = run.size();
    run += c;
  };
  while (i < q.size()) {
    char c = q[i];
    if (c == '|') return {};  // alternation at the top: no text is required
    if (c == '*' || c == '?' || c == '+' || c == '{') {
      bool optional = c != '+';
      std::size_t end = i + 1;
      if (c == '{') {
        end = repetition_end(q, i, optional);
        if (end == std::string_view::npos) {  // a plain "{"
          add_char(q.substr(i, 1));
          ++i;
          continue;
        }
      }
      if (end < q.size() && q[end] == '?') ++end;  // lazy
      // A repeated character may be absent (then it leaves the run), and what follows it need
      // not come right after one copy of it.
      if (optional && last_char != std::string::npos) run.resize(last_char);
      end_run();
      i = end;
      continue;
    }
    if (c == '(') {
      std::size_t end = group_end(q, i);
      bool sets_flags = q.substr(i).starts_with("(?") && end != std::string_view::npos && q[end - 1] == ')' &&
                        q.substr(i + 2, end - i - 3).find_first_not_of("imsuU-") == std::string_view::npos;
      if (end == std::string_view::npos || sets_flags) break;  // flags change for the rest: stop here
      end_run();
      i = end;
      continue;
    }
    if (c == '[') {
      end_run();
      std::size_t j = i + 1;
      if (j < q.size() && q[j] == '^') ++j;
      if (j < q.size() && q[j] == ']') ++j;
      for (; j < q.size() && q[j] != ']'; ++j) {
        if (q[j] == '\\') ++j;
        else if (q[j] == '[' && j + 1 < q.size() && q[j + 1] == ':' && q.find(":]", j) != std::string_view::npos)
          j = q.find(":]", j) + 1;
      }
      i = j + 1;
      continue;
    }
    if (c == '.' || c == '^' || c == '$') {
      end_run();
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= q.size()) break;
      char e = q[i + 1];
      if (e == 'b' || e == 'B') {  // no character: the text on both sides stays adjacent
        i += 2;
        continue;
      }
      if (static_cast<unsigned char>(e) < 0x80 && !std::isalnum(static_cast<unsigned char>(e))) {
        add_char(q.substr(i + 1, 1));
        i += 2;
        continue;
      }
      end_run();
      if (e == 'Q') {
        std::size_t end = q.find("\\E", i + 2);
        if (end == std::string_view::npos) break;
        i = end + 2;
        continue;
      }
      i += 2;
      if ((e == 'x' || e == 'p' || e == 'P') && i < q.size() && q[i] == '{') {
        std::size_t close = q.find('}', i);
        i = close == std::string_view::npos ? q.size() : close + 1;
      } else if (e == 'x') {
        for (int k = 0; k < 2 && i < q.size() && is_hex(q[i]); ++k) ++i;
      } else if (e == 'p' || e == 'P') {
        ++i;
      } else if (e >= '0' && e <= '7') {
        for (int k = 0; k < 2 && i < q.size() && q[i] >= '0' && q[i] <= '7'; ++k) ++i;
      }
      continue;
    }
    std::size_t n = std::min(char_length(static_cast<unsigned char>(c)), q.size() - i);
    add_char(q.substr(i, n));
    i += n;
  }
  end_run();
  return best;
}

void tag_line(std::string_view line, std::string& out) {
  static const WordCharacters words;
  out.clear();
  out.reserve(3 * line.size());
  for (std::size_t i = 0; i < line.size();) {
    auto lead = static_cast<unsigned char>(line[i]);
    std::size_t n = std::min(char_length(lead), line.size() - i);
    UChar32 c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    char tag = (n > 1 || lead < 0x80) && words.contains(c) ? kWordTag : kOtherTag;
    out += tag;
    out.append(line.substr(i, n));
    out += tag;
    i += n;
  }
}

TranslatedExpression translate_expression(std::string_view query, ExpressionForm form) {
  return Translator(query, form).run();
}

}  // namespace zandrel
