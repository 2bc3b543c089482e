#include "workspace/regex_translate.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <vector>

namespace zandrel {
namespace {

// One class escape in its Unicode meaning, as items of a bracket class: the set itself, and its
// complement for a negated escape inside a class, where "[^...]" cannot be nested.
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

ClassItems items_of(const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString(pattern, -1, US_INV), status);
  if (U_FAILURE(status)) return {};  // not reached: the patterns below are fixed
  icu::UnicodeSet complement(set);
  complement.complement();
  complement.remove(0xD800, 0xDFFF);  // surrogates never occur in UTF-8 text
  return {range_items(set), range_items(complement)};
}

struct UnicodeClasses {
  ClassItems digit = items_of("[\\p{Nd}]");
  ClassItems word = items_of("[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]");
  ClassItems space = items_of("[\\p{White_Space}]");
};

const UnicodeClasses& unicode_classes() {
  static const UnicodeClasses classes;
  return classes;
}

bool is_class_escape(char c) { return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S'; }

// The Unicode items of a class escape; nothing for another escape, and nothing when the
// character data could not be had, which leaves the escape to RE2's ASCII meaning.
const ClassItems* class_escape(char c) {
  const ClassItems* items = nullptr;
  switch (c) {
    case 'd': case 'D': items = &unicode_classes().digit; break;
    case 'w': case 'W': items = &unicode_classes().word; break;
    case 's': case 'S': items = &unicode_classes().space; break;
    default: return nullptr;
  }
  return items->items.empty() ? nullptr : items;
}

bool is_negated_escape(char c) { return c == 'D' || c == 'W' || c == 'S'; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// The length of the UTF-8 character that starts with byte `c` (1 for a stray byte).
std::size_t char_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

class Translator {
 public:
  explicit Translator(std::string_view q) : q_(q) {}

  TranslatedExpression run() {
    scopes_.push_back(true);
    while (i_ < q_.size()) {
      char c = q_[i_];
      if (c == '\\') {
        escape_outside();
      } else if (c == '[') {
        bracket_class();
      } else if (c == '(') {
        open_group();
      } else if (c == ')') {
        if (scopes_.size() > 1) scopes_.pop_back();
        copy(1);
      } else {
        if (c == '^' || c == '$') out_.text_anchors = true;
        copy(1);
      }
    }
    return std::move(out_);
  }

 private:
  bool unicode() const { return scopes_.back(); }

  void copy(std::size_t n) {
    n = std::min(n, q_.size() - i_);
    out_.pattern.append(q_.substr(i_, n));
    i_ += n;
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

  void escape_outside() {
    if (i_ + 1 >= q_.size()) return copy(1);
    char e = q_[i_ + 1];
    if (e == 'Q') {  // quoted text up to \E (or the end) is copied as it is
      std::size_t end = q_.find("\\E", i_ + 2);
      return copy(end == std::string_view::npos ? q_.size() - i_ : end + 2 - i_);
    }
    if (e == 'A' || e == 'z') out_.text_anchors = true;
    if (e == 'C') out_.any_byte = true;
    const ClassItems* items = class_escape(e);
    if (!items || !unicode()) return copy(escape_length());
    out_.pattern += is_negated_escape(e) ? "[^" : "[";
    out_.pattern += items->items;
    out_.pattern += ']';
    i_ += 2;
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
        if (const ClassItems* items = class_escape(e); items && unicode()) {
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
    if (!closes && !opens) {  // a named group, or text that RE2 judges
      scopes_.push_back(inherited);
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
  std::size_t i_ = 0;
  std::vector<bool> scopes_;  // whether the class escapes are Unicode, per open group
  TranslatedExpression out_;
};

}  // namespace

TranslatedExpression translate_expression(std::string_view query) { return Translator(query).run(); }

}  // namespace zandrel
