/*
 * Parses, writes and evaluates the conditions that a code signature has to meet. A small parser
 * walks the text once and produces a list of clauses, with digests brought to lower case so that
 * they can later be compared as plain strings. Requirement::text writes the clauses back in a form
 * the parser accepts, which lets signing store a requirement as text and verification parse it
 * again. satisfiesRequirement compares each clause with the matching field of a signature.
 */
#include "platform/code_requirement.h"

#include <algorithm>

#include "base/hex.h"
#include "platform/code_signing_error.h"

namespace tessel::platform {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A recursive descent parser over one cursor, position_. The token helpers skip leading blanks
// themselves, so callers need not; a failure throws and abandons the parse.
class RequirementParser {
 public:
  explicit RequirementParser(std::string_view text) : text_(text) {}

  Requirement parse() {
    Requirement requirement;
    // At least one clause is read, so an empty text fails in clause(), and so does a trailing
    // "and". Anything else after a complete clause is left for the end check below.
    do {
      requirement.clauses.push_back(clause());
    } while (acceptWord("and"));
    skipBlanks();
    if (position_ != text_.size()) fail("unexpected text");
    return requirement;
  }

 private:
  RequirementClause clause() {
    // A word ends at the first character that is not a letter, so the blank before a quote is
    // optional, but the one between cdhash and H is needed: "cdhashH" would be read as a single
    // unknown word.
    std::string word = nextWord();
    if (word == "identifier") {
      acceptEquals();
      std::string value = quoted();
      if (!isValidIdentifier(value)) fail("invalid identifier");
      return {RequirementClause::Kind::identifier, value};
    }
    if (word == "cdhash") {
      acceptEquals();
      std::string digest = hexValue();
      // 64 digits are the 32 bytes of a SHA-256 digest.
      if (digest.size() != 64) fail("a cdhash is 64 hexadecimal digits");
      return {RequirementClause::Kind::cdhash, digest};
    }
    if (word == "certificate") {
      if (nextWord() != "leaf") fail("only the leaf certificate can be required");
      acceptEquals();
      return {RequirementClause::Kind::certificateLeaf, hexValue()};
    }
    // fail never returns, which is why this path needs no return value.
    fail(word.empty() ? "a clause is missing" : "unknown clause \"" + word + "\"");
  }

  void skipBlanks() {
    while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
  }

  std::string nextWord() {
    skipBlanks();
    std::size_t start = position_;
    while (position_ < text_.size() && isAsciiLetter(text_[position_])) ++position_;
    return std::string(text_.substr(start, position_ - start));
  }

  bool acceptWord(std::string_view word) {
    std::size_t saved = position_;
    if (nextWord() == word) return true;
    // Puts back the skipped blanks and the word, so the caller sees the text as it was before the
    // attempt.
    position_ = saved;
    return false;
  }

  void acceptEquals() {
    skipBlanks();
    // The sign is optional, so both `cdhash H"..."` and `cdhash = H"..."` are accepted.
    if (position_ < text_.size() && text_[position_] == '=') ++position_;
  }

  std::string quoted() {
    skipBlanks();
    if (position_ >= text_.size() || text_[position_] != '"') fail("a quoted value is missing");
    std::size_t end = text_.find('"', position_ + 1);
    if (end == std::string_view::npos) fail("unterminated quoted value");
    // There are no escapes; the next quote ends the value. With quotes at 5 and 9 the value is the
    // 3 characters at 6 to 8, and the cursor moves to 10.
    std::string value(text_.substr(position_ + 1, end - position_ - 1));
    position_ = end + 1;
    return value;
  }

  std::string hexValue() {
    skipBlanks();
    if (position_ >= text_.size() || text_[position_] != 'H') fail("a H\"...\" digest is missing");
    ++position_;
    auto digits = normalizedHex(quoted());
    if (!digits) fail("a digest must be hexadecimal digits");
    return *digits;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw CodeSigningError("invalid requirement \"" + std::string(text_) + "\": " + why);
  }

  // A view of the caller's text, which has to outlive the parser; parseRequirement uses the parser
  // within a single call.
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

bool isValidIdentifier(std::string_view identifier) {
  if (identifier.empty()) return false;
  return std::all_of(identifier.begin(), identifier.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast gives the range test
    // their real value.
    auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != '"' && c != '\\';
  });
}

std::optional<std::string> normalizedHex(std::string_view digits) {
  // The decoded bytes are not used; decoding serves as the test for whole bytes of hexadecimal.
  if (digits.empty() || !base::hexDecode(digits)) return std::nullopt;
  std::string lower(digits);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
  return lower;
}

std::string Requirement::text() const {
  std::string text;
  for (const RequirementClause& clause : clauses) {
    if (!text.empty()) text += " and ";
    switch (clause.kind) {
      case RequirementClause::Kind::identifier:
        text += "identifier \"" + clause.value + "\"";
        break;
      case RequirementClause::Kind::cdhash:
        text += "cdhash H\"" + clause.value + "\"";
        break;
      case RequirementClause::Kind::certificateLeaf:
        text += "certificate leaf = H\"" + clause.value + "\"";
        break;
    }
  }
  return text;
}

Requirement parseRequirement(std::string_view text) { return RequirementParser(text).parse(); }

Requirement identifierRequirement(std::string_view identifier) {
  if (!isValidIdentifier(identifier)) {
    throw CodeSigningError("invalid identifier \"" + std::string(identifier) + "\"");
  }
  return Requirement{{{RequirementClause::Kind::identifier, std::string(identifier)}}};
}

bool satisfiesRequirement(const CodeSignature& signature, const Requirement& requirement) {
  // A requirement without clauses would hold for every signature; parseRequirement and
  // identifierRequirement both build at least one.
  return std::all_of(
      requirement.clauses.begin(), requirement.clauses.end(), [&](const RequirementClause& c) {
        switch (c.kind) {
          case RequirementClause::Kind::identifier:
            return signature.identifier == c.value;
          case RequirementClause::Kind::cdhash:
            return signature.cdhash == c.value;
          case RequirementClause::Kind::certificateLeaf:
            // A signature without a certificate leaf compares unequal to any clause value, so the
            // clause fails.
            return signature.certificateLeaf == c.value;
        }
        return false;
      });
}

}  // namespace tessel::platform
