// Text helpers over UTF-8: trimming by one set of blanks, code point counting and padding,
// decoding with the replacement character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane_common
{

/// Whether a code point counts as a blank for strip and the number readers: ASCII tab, line
/// feed, vertical tab, form feed, carriage return, space and 0x1C to 0x1F, and the Unicode
/// spaces U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_blank(char32_t code_point) noexcept;

/// The text without the blanks of is_blank at both ends (strip), at the start only (lstrip)
/// or at the end only (rstrip). Bytes that are not valid UTF-8 are never blanks. The result
/// views into `text`.
std::string_view strip(std::string_view text) noexcept;
std::string_view lstrip(std::string_view text) noexcept;
std::string_view rstrip(std::string_view text) noexcept;

/// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

/// Decodes UTF-8, putting U+FFFD in place of each maximal ill-formed subsequence (a truncated
/// sequence gives one U+FFFD, each stray continuation or invalid lead byte one of its own).
std::u32string decode_utf8(std::string_view bytes);

/// decode_utf8 then encode_utf8: the text with every ill-formed part replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

/// Encodes code points as UTF-8 (a surrogate or a value past U+10FFFF becomes U+FFFD).
std::string encode_utf8(std::u32string_view code_points);
void append_utf8(std::string & out, char32_t code_point);

/// Number of code points of decode_utf8(text).
std::size_t code_point_count(std::string_view text);

/// `text` padded with `fill` to `width` code points: on the left (right-aligned), on the right
/// (left-aligned), or on both sides (centred; an odd fill character goes to the left when
/// the width is odd, else to the right: "ab" to 5 is "**ab*", "abc" to 6 is "*abc**").
/// A text already that long comes back unchanged.
std::string pad_left(std::string_view text, std::size_t width, char32_t fill = U' ');
std::string pad_right(std::string_view text, std::size_t width, char32_t fill = U' ');
std::string pad_center(std::string_view text, std::size_t width, char32_t fill = U' ');

}  // namespace korvane_common
