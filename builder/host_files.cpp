/*
 * Reads host files whole and converts names between UTF-8, code page 437 and the escaped form used
 * in messages.
 */
#include "builder/host_files.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "builder/errors.h"
#include "common/cp437.h"
#include "common/escape.h"

// A path that cannot be examined passes, and the open that follows reports it. The test is needed
// because on Linux a folder can be opened for reading, and would then look like an empty file.
void require_not_folder(const std::string& path, const char* what) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw BuildError(std::string("cannot read ") + what + " " + escaped(path) + ": it is a folder");
}

std::vector<uint8_t> read_whole_file(const std::string& path, const char* what) {
  require_not_folder(path, what);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildError(std::string("cannot read ") + what + " " + escaped(path));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 or code page 437 characters
// above 127 stay as they are.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// All or nothing: the first malformed sequence or character without a code discards the text
// converted so far.
std::optional<std::string> utf8_to_cp437(const std::string& utf8) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  int n = static_cast<int>(utf8.size());
  while (n > 0) {
    uint32_t cp = 0;
    const int used = utf8_decode(s, n, cp);
    if (used <= 0) return std::nullopt;
    const int code = cp437_from_unicode(cp);
    if (code < 0) return std::nullopt;
    out += static_cast<char>(code);
    s += used;
    n -= used;
  }
  return out;
}

std::string cp437_to_utf8(const std::string& cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    // Printable ASCII is the same in both; control codes, 127 and everything above go through the
    // glyph table.
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
      continue;
    }
    char buf[4];
    const int n = utf8_encode(cp437_glyphs[c], buf);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string escaped(const std::string& text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char piece[escaped_piece_capacity];
  for (size_t at = 0; at < text.size();) {
    int shown = 0;
    // escape_piece returns how many input bytes it took and sets how many output bytes it made;
    // the two can differ.
    at += escape_piece(bytes + at, text.size() - at, piece, shown);
    out.append(piece, static_cast<size_t>(shown));
  }
  return out;
}

// Converts before escaping, since escaped expects UTF-8 and would take raw code page 437 bytes for
// malformed text.
std::string shown_name(const std::string& cp437) {
  return "\"" + escaped(cp437_to_utf8(cp437)) + "\"";
}
