#include "korvane_common/json_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "korvane_common/errors.hpp"
#include "korvane_common/files.hpp"

namespace korvane_common
{
namespace
{

// nlohmann's parser knows no NaN/Infinity literals, which other writers of our documents
// (and our own writer, when asked) produce. Outside of strings each such literal is replaced
// by null, and the parser callback turns the matching null back into the double; genuine
// nulls are counted so that every null of the text maps to its own entry.
struct Prescan
{
  std::string text;
  std::vector<std::optional<double>> nulls;  // one entry per null of `text`, in text order
  bool any_non_finite = false;
};

bool starts_with(std::string_view s, std::size_t pos, std::string_view word)
{
  return s.substr(pos, word.size()) == word;
}

Prescan prescan(std::string_view in)
{
  Prescan out;
  out.text.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '"') {
      // Copy the string through, escapes and all.
      out.text.push_back(c);
      ++i;
      while (i < in.size() && in[i] != '"') {
        if (in[i] == '\\' && i + 1 < in.size()) {
          out.text.push_back(in[i++]);
        }
        out.text.push_back(in[i++]);
      }
      if (i < in.size()) {
        out.text.push_back(in[i++]);
      }
      continue;
    }
    std::optional<double> replacement;
    std::size_t length = 0;
    if (starts_with(in, i, "NaN")) {
      replacement = std::numeric_limits<double>::quiet_NaN();
      length = 3;
    } else if (starts_with(in, i, "Infinity")) {
      replacement = std::numeric_limits<double>::infinity();
      length = 8;
    } else if (starts_with(in, i, "-Infinity")) {
      replacement = -std::numeric_limits<double>::infinity();
      length = 9;
    } else if (starts_with(in, i, "null")) {
      length = 4;
    }
    if (length > 0) {
      out.nulls.push_back(replacement);
      out.any_non_finite = out.any_non_finite || replacement.has_value();
      out.text += "null";
      i += length;
      continue;
    }
    out.text.push_back(c);
    ++i;
  }
  return out;
}

std::string parser_message(const std::exception & e)
{
  // Drop nlohmann's "[json.exception.parse_error.101] " tag; keep its description.
  std::string message = e.what();
  if (message.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = message.find("] ");
    if (end != std::string::npos) {
      message.erase(0, end + 2);
    }
  }
  return message;
}

// A file read in blocks, handed to the parser one character at a time through an input
// iterator (nlohmann reads an iterator range without copying it).
class BlockReader
{
public:
  explicit BlockReader(const std::string & path)
  : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
  {
    if (fd_ < 0) {
      throw_read_error(errno);
    }
    // A block no larger than the file (one byte more, so the first read can meet its end),
    // left unfilled: a small file costs a small buffer, not a cleared megabyte.
    struct stat status{};
    std::size_t size = kMaxBlock;
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
      size = std::clamp<std::size_t>(static_cast<std::size_t>(status.st_size) + 1, 1, kMaxBlock);
    }
    block_.reset(new char[size]);
    block_size_ = size;
  }
  ~BlockReader() {::close(fd_);}
  BlockReader(const BlockReader &) = delete;
  BlockReader & operator=(const BlockReader &) = delete;

  // False at the end of the file.
  bool available()
  {
    if (pos_ < end_) {
      return true;
    }
    if (at_end_) {
      return false;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, block_.get(), block_size_);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        throw_read_error(errno);  // EISDIR for a folder
      }
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      at_end_ = n == 0;
      return !at_end_;
    }
  }
  char current() const {return block_[pos_];}
  void advance() {++pos_;}

private:
  [[noreturn]] void throw_read_error(int error_number) {throw_file_error(error_number, path_);}

  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

  std::string path_;
  int fd_;
  std::unique_ptr<char[]> block_;
  std::size_t block_size_ = 0;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

class BlockIterator
{
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char *;
  using reference = char;

  BlockIterator() = default;
  explicit BlockIterator(BlockReader * reader)
  : reader_(reader) {}

  char operator*() const {return reader_->current();}
  BlockIterator & operator++() {reader_->advance(); return *this;}
  // Only ever compared with the end iterator (no reader).
  bool operator==(const BlockIterator & other) const {return at_end() == other.at_end();}
  bool operator!=(const BlockIterator & other) const {return !(*this == other);}

private:
  bool at_end() const {return reader_ == nullptr || !reader_->available();}

  BlockReader * reader_ = nullptr;
};

// Takes every event and keeps nothing; remembers the parser's description of an error.
class CheckingSax : public nlohmann::json_sax<Value>
{
public:
  bool null() override {return true;}
  bool boolean(bool) override {return true;}
  bool number_integer(number_integer_t) override {return true;}
  bool number_unsigned(number_unsigned_t) override {return true;}
  bool number_float(number_float_t, const string_t &) override {return true;}
  bool string(string_t &) override {return true;}
  bool binary(binary_t &) override {return true;}
  bool start_object(std::size_t) override {return true;}
  bool key(string_t &) override {return true;}
  bool end_object() override {return true;}
  bool start_array(std::size_t) override {return true;}
  bool end_array() override {return true;}
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception & e)
  override
  {
    message = parser_message(e);
    return false;
  }

  std::string message;
};

}  // namespace

Value parse_json(std::string_view text)
{
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw ValueError("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  }
  try {
    Prescan scanned = prescan(text);
    if (!scanned.any_non_finite) {
      return Value::parse(scanned.text);
    }
    std::size_t null_index = 0;
    const auto callback = [&scanned, &null_index](int, Value::parse_event_t event, Value & parsed) {
        if (event == Value::parse_event_t::value && parsed.is_null()) {
          if (null_index < scanned.nulls.size() && scanned.nulls[null_index]) {
            parsed = *scanned.nulls[null_index];
          }
          ++null_index;
        }
        return true;
      };
    return Value::parse(scanned.text, callback);
  } catch (const nlohmann::json::exception & e) {
    throw ValueError(parser_message(e));
  }
}

Value read_json_file(const std::string & path)
{
  return parse_json(read_file(path));
}

void check_json_file(const std::string & path)
{
  BlockReader reader(path);
  CheckingSax sax;
  if (!Value::sax_parse(BlockIterator(&reader), BlockIterator(), &sax)) {
    throw ValueError(sax.message);
  }
}

}  // namespace korvane_common
