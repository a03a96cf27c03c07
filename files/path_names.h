// The names of a path resolved as text, shared by the DOS path expansion and the host
// path naming of the file services.
#pragma once

// Appends the names of in[from, n), separated by runs of `separator`, to out[0, length),
// whose first `root` characters are its root: "." is dropped, ".." takes the name before
// it along (never the root). False, with the names appended so far, when a name would
// bring out to `capacity` characters or more.
bool append_resolved_names(const unsigned char* in, int from, int n, unsigned char separator,
                           unsigned char* out, int& length, int root, int capacity);
