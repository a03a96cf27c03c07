// Host-side helpers of the builder: whole-file reads, and the conversions between the
// host's UTF-8 names and texts and the code page 437 bytes an installer stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The whole of the file `path`; `what` names it in the message when it cannot be read
// (also when it is a folder).
std::vector<uint8_t> read_whole_file(const std::string& path, const char* what);
// Refuses a path that names a folder where a file is wanted: "cannot read WHAT PATH: it
// is a folder".
void require_not_folder(const std::string& path, const char* what);

// A text for a message line, escaped as common/escape.h shows every text from outside
// (\n, \r, \t, \xHH for control characters, C1 and malformed UTF-8), so that a name
// can neither break the line nor act on the terminal.
std::string escaped(const std::string& text);

std::string lower_ascii(std::string s);
std::string upper_ascii(std::string s);

// UTF-8 text as code page 437 bytes; nothing when a character has no code (control
// characters included) or the UTF-8 is malformed.
std::optional<std::string> utf8_to_cp437(const std::string& utf8);
// Code page 437 bytes as UTF-8, as the installer's file layer names host files.
std::string cp437_to_utf8(const std::string& cp437);
// A text for messages: the name as the host spells it, in quotes, escaped.
std::string shown_name(const std::string& cp437);
