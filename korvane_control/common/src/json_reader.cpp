#include "korvane_common/json_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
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

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr const char * kBomMessage = "Unexpected UTF-8 BOM (decode using utf-8-sig)";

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

// A file read in blocks into one buffer, sized to the file (one byte more, so the first
// read can meet its end) up to a megabyte and left unfilled: a small file costs a small
// buffer, not a cleared megabyte.
class FileBlocks
{
public:
  explicit FileBlocks(const std::string & path)
  : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
  {
    if (fd_ < 0) {
      throw_file_error(errno, path_);
    }
    struct stat status{};
    std::size_t size = kMaxBlock;
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
      size = std::clamp<std::size_t>(
        static_cast<std::size_t>(status.st_size) + 1, kMinBlock, kMaxBlock);
    }
    try {
      block_.reset(new char[size]);
    } catch (...) {
      ::close(fd_);
      throw;
    }
    capacity_ = size;
  }
  ~FileBlocks() {::close(fd_);}
  FileBlocks(const FileBlocks &) = delete;
  FileBlocks & operator=(const FileBlocks &) = delete;

  const char * data() const {return block_.get();}
  std::size_t size() const {return size_;}
  std::size_t capacity() const {return capacity_;}

  // Moves the last `keep` bytes held to the front and reads after them; false when the file
  // had nothing more (what is held then is the kept bytes).
  bool refill(std::size_t keep)
  {
    std::copy(block_.get() + size_ - keep, block_.get() + size_, block_.get());
    size_ = keep;
    for (;;) {
      const ssize_t n = ::read(fd_, block_.get() + keep, capacity_ - keep);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        throw_file_error(errno, path_);  // EISDIR for a folder
      }
      size_ += static_cast<std::size_t>(n);
      return n > 0;
    }
  }

  // Room for the longest run of bytes a reader may keep back between two reads.
  static constexpr std::size_t kMinBlock = 16;

private:
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

  std::string path_;
  int fd_;
  std::unique_ptr<char[]> block_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The bytes of a file as they stand, one at a time.
class BlockReader
{
public:
  explicit BlockReader(const std::string & path)
  : blocks_(path) {}

  // False at the end of the file.
  bool available() {return pos_ < blocks_.size() || next_block();}
  char current() const {return blocks_.data()[pos_];}
  void advance() {++pos_;}

private:
  __attribute__((noinline)) bool next_block()
  {
    if (at_end_) {
      return false;
    }
    at_end_ = !blocks_.refill(0);
    pos_ = 0;
    return !at_end_;
  }

  FileBlocks blocks_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
};

// The bytes of a file as parse_json's prescan turns them, one at a time: outside strings
// each NaN, Infinity and -Infinity becomes null, and the filter remembers which of the nulls
// it hands on stand for one of them, so that the parser's null events can be mapped back.
// A byte-order mark at the start is refused as parse_json refuses it.
class LiteralFilter
{
public:
  explicit LiteralFilter(const std::string & path)
  : blocks_(path),
    // A three-byte NaN becomes four bytes.
    out_(new char[blocks_.capacity() / 3 * 4 + 8])
  {
    // The first read may be short of the mark's three bytes only before the end.
    bool more = blocks_.refill(0);
    while (more && blocks_.size() < 3) {
      more = blocks_.refill(blocks_.size());
    }
    if (std::string_view(blocks_.data(), blocks_.size()).substr(0, 3) == kUtf8Bom) {
      throw ValueError(kBomMessage);
    }
    at_end_ = !more;
    filter();
  }

  // False at the end of the file. Read once per byte, so the common case stays inline.
  bool available() {return pos_ < end_ || next_block();}
  char current() const {return data_[pos_];}
  void advance() {++pos_;}

  // The value that the null handed on as the `ordinal`-th (from 0) stands for, if it stands
  // for a literal; each ordinal is asked once, in order.
  std::optional<double> literal_of(std::uint64_t ordinal)
  {
    // Only a document that fails to parse can leave a null unasked.
    while (!literals_.empty() && literals_.front().first < ordinal) {
      literals_.pop_front();
    }
    if (literals_.empty() || literals_.front().first != ordinal) {
      return std::nullopt;
    }
    const double value = literals_.front().second;
    literals_.pop_front();
    return value;
  }

private:
  __attribute__((noinline)) bool next_block()
  {
    while (pos_ == end_) {
      if (at_end_ && blocks_.size() == 0) {
        return false;
      }
      at_end_ = !blocks_.refill(kept_);
      filter();
    }
    return true;
  }

  // Turns the bytes held into what the parser reads: the block itself when it holds no
  // literal to replace, else a copy in out_. A word that may still be cut off by the end of
  // the block waits in the block for the next read.
  void filter()
  {
    const char * in = blocks_.data();
    const std::size_t n = blocks_.size();
    kept_ = 0;
    std::size_t i = 0;
    // Up to the first literal, nothing changes.
    const std::size_t first = scan(in, n, i, nullptr, 0);
    if (first == n || kept_ > 0) {
      data_ = in;
      pos_ = 0;
      end_ = first;
      return;
    }
    std::memcpy(out_.get(), in, first);
    data_ = out_.get();
    pos_ = 0;
    end_ = scan(in, n, i, out_.get(), first);
  }

  // Scans from `i`, tracking strings and counting nulls. Without `out`, stops before the
  // first literal to replace and returns its place, or where the scan ended; with `out`,
  // copies everything with the literals replaced from out[o] on and returns the size written.
  // Sets kept_ when a word may be cut off by the end of the block.
  std::size_t scan(const char * in, std::size_t n, std::size_t & at, char * out, std::size_t o)
  {
    // The state in locals: stores through `out` could otherwise alias the members.
    std::size_t i = at;
    bool in_string = in_string_;
    bool escaped = escaped_;
    const auto copy = [&](std::size_t from, std::size_t to) {
        if (out) {
          std::memcpy(out + o, in + from, to - from);
          o += to - from;
        }
      };
    const auto done = [&](std::size_t result) {
        at = i;
        in_string_ = in_string;
        escaped_ = escaped;
        return result;
      };
    while (i < n) {
      std::size_t start = i;
      if (in_string) {
        // Escapes and all, as the prescan copies strings: a string ends at the first quote
        // after an even run of backslashes (a backslash escapes the byte after it).
        std::size_t from = i;
        if (escaped) {
          escaped = false;
          from = ++i;
        }
        for (;;) {
          const void * quote = std::memchr(in + i, '"', n - i);
          const std::size_t end = quote ? static_cast<std::size_t>(
            static_cast<const char *>(quote) - in) : n;
          std::size_t backslashes = 0;
          while (end - backslashes > from && in[end - backslashes - 1] == '\\') {
            ++backslashes;
          }
          if (!quote) {
            escaped = backslashes % 2 == 1;
            i = n;
            break;
          }
          i = end + 1;
          if (backslashes % 2 == 0) {
            in_string = false;
            break;
          }
          from = i;  // an escaped quote: the string goes on
        }
        copy(start, i);
        continue;
      }
      while (i < n && !kWordStart[static_cast<unsigned char>(in[i])]) {
        ++i;
      }
      copy(start, i);
      if (i == n) {
        break;
      }
      const char c = in[i];
      if (c == '"') {
        in_string = true;
        copy(i, i + 1);
        ++i;
        continue;
      }
      std::string_view word = "null";
      double value = 0.0;
      if (c == 'N') {
        word = "NaN";
        value = std::numeric_limits<double>::quiet_NaN();
      } else if (c == 'I') {
        word = "Infinity";
        value = std::numeric_limits<double>::infinity();
      } else if (c == '-') {
        word = "-Infinity";
        value = -std::numeric_limits<double>::infinity();
      }
      if (n - i < word.size() && !at_end_) {
        kept_ = n - i;
        return done(out ? o : i);
      }
      if (std::string_view(in + i, std::min(n - i, word.size())) != word) {
        copy(i, i + 1);
        ++i;
        continue;
      }
      if (c != 'n') {
        if (!out) {
          return done(i);  // the literal is replaced in the copy
        }
        literals_.emplace_back(nulls_, value);
      }
      ++nulls_;
      if (out) {
        std::memcpy(out + o, "null", 4);
        o += 4;
      }
      i += word.size();
    }
    return done(out ? o : i);
  }

  // The bytes where the prescan may replace a word, or a string begins.
  static constexpr std::array<bool, 256> kWordStart = [] {
      std::array<bool, 256> starts{};
      for (const unsigned char c : {'"', 'N', 'I', '-', 'n'}) {
        starts[c] = true;
      }
      return starts;
    }();

  FileBlocks blocks_;
  std::unique_ptr<char[]> out_;
  const char * data_ = nullptr;  // the block or out_
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::size_t kept_ = 0;
  bool at_end_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  std::uint64_t nulls_ = 0;  // nulls handed on so far
  std::deque<std::pair<std::uint64_t, double>> literals_;  // (ordinal of the null, value)
};

// Hands the parser a reader's bytes through an input iterator (nlohmann reads an iterator
// range without copying it).
template<typename Reader>
class BlockIterator
{
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char *;
  using reference = char;

  BlockIterator() = default;
  explicit BlockIterator(Reader * reader)
  : reader_(reader) {}

  char operator*() const {return reader_->current();}
  BlockIterator & operator++() {reader_->advance(); return *this;}
  // Only ever compared with the end iterator (no reader).
  bool operator==(const BlockIterator & other) const {return at_end() == other.at_end();}
  bool operator!=(const BlockIterator & other) const {return !(*this == other);}

private:
  bool at_end() const {return reader_ == nullptr || !reader_->available();}

  Reader * reader_ = nullptr;
};

// Passes the parser's events on, the nulls that stand for NaN or an infinity as the number
// they stand for; remembers the parser's description of an error.
class LiteralEvents final : public JsonEvents
{
public:
  LiteralEvents(JsonEvents & events, LiteralFilter & filter)
  : events_(events), filter_(filter) {}

  bool null() override
  {
    const auto literal = filter_.literal_of(nulls_++);
    if (!literal) {
      return events_.null();
    }
    static const string_t nan_text = "NaN";
    static const string_t infinity_text = "Infinity";
    static const string_t minus_infinity_text = "-Infinity";
    const string_t & text = std::isnan(*literal) ? nan_text :
      *literal > 0 ? infinity_text : minus_infinity_text;
    return events_.number_float(*literal, text);
  }
  bool boolean(bool value) override {return events_.boolean(value);}
  bool number_integer(number_integer_t value) override {return events_.number_integer(value);}
  bool number_unsigned(number_unsigned_t value) override
  {
    return events_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t & text) override
  {
    return events_.number_float(value, text);
  }
  bool string(string_t & value) override {return events_.string(value);}
  bool binary(binary_t & value) override {return events_.binary(value);}
  bool start_object(std::size_t size) override {return events_.start_object(size);}
  bool key(string_t & value) override {return events_.key(value);}
  bool end_object() override {return events_.end_object();}
  bool start_array(std::size_t size) override {return events_.start_array(size);}
  bool end_array() override {return events_.end_array();}
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception & e)
  override
  {
    message = parser_message(e);
    return false;
  }

  std::optional<std::string> message;

private:
  JsonEvents & events_;
  LiteralFilter & filter_;
  std::uint64_t nulls_ = 0;
};

// Takes every event and keeps nothing; remembers the parser's description of an error.
class CheckingSax : public JsonEvents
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
  if (text.substr(0, 3) == kUtf8Bom) {
    throw ValueError(kBomMessage);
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
  using Iterator = BlockIterator<BlockReader>;
  if (!Value::sax_parse(Iterator(&reader), Iterator(), &sax)) {
    throw ValueError(sax.message);
  }
}

bool read_json_events(const std::string & path, JsonEvents & events)
{
  LiteralFilter filter(path);
  LiteralEvents passing(events, filter);
  using Iterator = BlockIterator<LiteralFilter>;
  if (Value::sax_parse(Iterator(&filter), Iterator(), &passing)) {
    return true;
  }
  if (passing.message) {
    throw ValueError(*passing.message);
  }
  return false;
}

}  // namespace korvane_common
