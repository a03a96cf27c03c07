// A DOS path made absolute: pure text work on the current directory's name, the same
// on every host.
#include "files/directories.h"
#include "files/path_names.h"
#include "host/posix_paths.h"

bool append_resolved_names(const unsigned char* in, int from, int n, unsigned char separator,
                           unsigned char* out, int& length, int root, int capacity) {
  for (int at = from; at < n;) {
    while (at < n && in[at] == separator) ++at;
    int end = at;
    while (end < n && in[end] != separator) ++end;
    const int name = end - at;
    if (name == 2 && in[at] == '.' && in[at + 1] == '.') {
      while (length > root && out[length - 1] != separator) --length;
      if (length > root) --length;
    } else if (name > 0 && !(name == 1 && in[at] == '.')) {
      if (length + 1 + name >= capacity) return false;
      if (length > root) out[length++] = separator;
      for (int i = at; i < end; ++i) out[length++] = in[i];
    }
    at = end;
  }
  return true;
}

namespace {

// expand_path into `out`; returns the length of the whole path before the cut.
int expand_path_into(const Text& path, Text& out) {
  int rest = 0;
  // Without a drive of its own, a path is on the current directory's drive.
  Text current("C:\\");
  bool current_known = false;
  unsigned char drive = 'C';
  if (path.length >= 2 && path.chars[1] == ':' && upper(path.chars[0]) >= 'A' &&
      upper(path.chars[0]) <= 'Z') {
    drive = static_cast<unsigned char>(upper(path.chars[0]));
    rest = 2;
  } else {
    current_known = host_current_directory(current) == 0 && current.length >= 3;
    if (current_known) drive = static_cast<unsigned char>(upper(current.chars[0]));
  }
  // A bare drive and colon names the drive's root.
  if (rest == 2 && path.length == 2) {
    out = Text();
    append_char(out, drive);
    append_text(out, ":\\");
    return out.length;
  }

  // The full text before the dots are resolved: "X:\" + names.
  unsigned char full[2 * Text::capacity + 4];
  int n = 0;
  full[n++] = drive;
  full[n++] = ':';
  full[n++] = '\\';
  const bool absolute = rest < path.length && (path.chars[rest] == '\\' || path.chars[rest] == '/');
  if (!absolute) {
    if (!current_known) current_known = host_current_directory(current) == 0 && current.length >= 3;
    // On another drive than the current directory's: at that drive's root.
    if (current_known && upper(current.chars[0]) == drive)
      for (int i = 3; i < current.length; ++i)
        full[n++] = static_cast<unsigned char>(upper(current.chars[i]));
    full[n++] = '\\';
  }
  for (int i = rest; i < path.length; ++i) {
    const unsigned char c = path.chars[i];
    full[n++] = c == '/' ? '\\' : static_cast<unsigned char>(upper(c));
  }
  const bool trailing = full[n - 1] == '\\';

  // Names one by one: "." dropped, ".." takes the name before it along. The result
  // is cut to 255 characters only at the end, so that ".." always meets its name.
  unsigned char result[sizeof full];
  int length = 3;
  for (int k = 0; k < 3; ++k) result[k] = full[k];
  append_resolved_names(full, 3, n, '\\', result, length, 3, sizeof result);
  if (trailing && length > 3) result[length++] = '\\';
  // Cut to 255 characters; a cut that leaves a last name "." or ".." drops it too,
  // so that the result never holds such a name.
  const int whole = length;
  if (length > Text::capacity) {
    length = Text::capacity;
    int start = length;
    while (result[start - 1] != '\\') --start;
    const int last = length - start;
    if ((last == 1 || last == 2) && result[start] == '.' && result[length - 1] == '.')
      length = start > 3 ? start - 1 : start;
  }
  out.assign_bytes(result, static_cast<size_t>(length));
  return whole;
}

}  // namespace

Text expand_path(const Text& path) {
  Text out;
  (void)expand_path_into(path, out);
  return out;
}

bool expand_path(const Text& path, Text& out) {
  return expand_path_into(path, out) <= Text::capacity;
}
