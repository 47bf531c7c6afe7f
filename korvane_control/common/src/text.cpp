/*
 * Handles UTF-8 text by code point rather than by byte: stripping blanks, checking, converting,
 * and padding to a width. Reading goes through one decoder that takes at least one byte per step,
 * so the loops over a text end even on ill-formed input. The strip functions return views into the
 * caller's text, which must outlive them, while conversion and padding build new strings.
 */
#include "korvane_common/text.hpp"

#include <vector>

namespace korvane_common
{
namespace
{

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) {return b >= 0x80 && b <= 0xBF;}

// Decodes one code point at `pos`. Returns the number of bytes taken; `cp` receives the code
// point, or kReplacement for an ill-formed part, in which case the count is the length of the
// maximal ill-formed subsequence (at least 1), so the next byte is looked at afresh.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t & cp)
{
  // The caller must pass a `pos` inside `s`; there is no check for an empty rest.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; value = b0 & 0x0F;
    // A lower second byte would be an overlong form: E0 80 80 would spell U+0000 in three bytes.
    if (b0 == 0xE0) {lo = 0xA0;}
    if (b0 == 0xED) {hi = 0x9F;}  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; value = b0 & 0x07;
    if (b0 == 0xF0) {lo = 0x90;}
    if (b0 == 0xF4) {hi = 0x8F;}  // nothing past U+10FFFF
  } else {
    cp = kReplacement;
    return 1;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= s.size()) {
      cp = kReplacement;
      return k;
    }
    const auto b = static_cast<unsigned char>(s[pos + k]);
    const bool ok = (k == 1) ? (b >= lo && b <= hi) : is_continuation(b);
    // The offending byte is not counted: in E2 82 41 the failure comes at k = 2, so two bytes
    // become one replacement and 41 is then read as "A".
    if (!ok) {
      cp = kReplacement;
      return k;
    }
    // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  cp = value;
  return need + 1;
}

struct Piece
{
  char32_t cp;
  std::size_t offset;
  std::size_t length;
  bool valid;
};

// Splits the text into consecutive pieces that cover every byte, with an ill-formed part as a
// piece of its own.
std::vector<Piece> pieces_of(std::string_view s)
{
  std::vector<Piece> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_one(s, pos, cp);
    // A genuine U+FFFD in the text is valid; an ill-formed part is not.
    const bool valid = !(cp == kReplacement && !(n == 3 && s.substr(pos, 3) == "\xEF\xBF\xBD"));
    out.push_back({cp, pos, n, valid});
    pos += n;
  }
  return out;
}

}  // namespace

// Takes a code point, not a byte: 0x85 and 0xA0 mean U+0085 and U+00A0, which take two bytes each
// in UTF-8.
bool is_blank(char32_t c) noexcept
{
  if (c <= 0x20) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  }
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view lstrip(std::string_view text) noexcept
{
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_one(text, pos, cp);
    // An ill-formed part counts as content, so stripping stops there and keeps its bytes.
    if (cp == kReplacement || !is_blank(cp)) {
      break;
    }
    pos += n;
  }
  return text.substr(pos);
}

std::string_view rstrip(std::string_view text) noexcept
{
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
      --start;
    }
    char32_t cp = 0;
    const std::size_t n = decode_one(text, start, cp);
    // The decoded length must reach `end` exactly. With "A" followed by a stray 0x80, the step
    // back lands on "A", which decodes to one byte, so the stray byte is kept.
    if (start + n != end || cp == kReplacement || !is_blank(cp)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

std::string_view strip(std::string_view text) noexcept {return rstrip(lstrip(text));}

// Changes only A to Z; bytes of multi-byte sequences are 0x80 or above and pass through untouched.
std::string ascii_lower(std::string_view text)
{
  std::string out(text);
  for (char & c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept
{
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_one(text, pos, cp);
    // The decoder also yields U+FFFD for a genuine one in the text, so the bytes themselves
    // decide.
    if (cp == kReplacement && text.substr(pos, n) != "\xEF\xBF\xBD") {
      return false;
    }
    pos += n;
  }
  return true;
}

std::u32string decode_utf8(std::string_view bytes)
{
  std::u32string out;
  // Enough for any input, since each code point takes at least one byte.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp = 0;
    pos += decode_one(bytes, pos, cp);
    out.push_back(cp);
  }
  return out;
}

void append_utf8(std::string & out, char32_t c)
{
  // Surrogates and values past U+10FFFF have no UTF-8 form, so the output stays well-formed
  // whatever is passed in.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    c = kReplacement;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points)
{
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    append_utf8(out, c);
  }
  return out;
}

// Each ill-formed part comes back as U+FFFD; well-formed text is unchanged.
std::string sanitize_utf8(std::string_view bytes) {return encode_utf8(decode_utf8(bytes));}

std::size_t code_point_count(std::string_view text) {return pieces_of(text).size();}

namespace
{
std::string fill_of(std::size_t count, char32_t fill)
{
  std::string one;
  append_utf8(one, fill);
  std::string out;
  out.reserve(one.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += one;
  }
  return out;
}
}  // namespace

// Width counts code points, not bytes or display columns, and text already wide enough is returned
// whole, never cut.
std::string pad_left(std::string_view text, std::size_t width, char32_t fill)
{
  const std::size_t n = code_point_count(text);
  if (n >= width) {
    return std::string(text);
  }
  return fill_of(width - n, fill) + std::string(text);
}

std::string pad_right(std::string_view text, std::size_t width, char32_t fill)
{
  const std::size_t n = code_point_count(text);
  if (n >= width) {
    return std::string(text);
  }
  return std::string(text) + fill_of(width - n, fill);
}

std::string pad_center(std::string_view text, std::size_t width, char32_t fill)
{
  const std::size_t n = code_point_count(text);
  if (n >= width) {
    return std::string(text);
  }
  // Width 5 with 2 code points gives total 3, split 2 left and 1 right; width 4 with 1 code point
  // also gives 3, but split 1 and 2.
  const std::size_t total = width - n;
  // The odd fill character goes left only when both the padding and the width are odd.
  const std::size_t left = total / 2 + (total & width & 1);
  return fill_of(left, fill) + std::string(text) + fill_of(total - left, fill);
}

}  // namespace korvane_common
