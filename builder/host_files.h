// Host-side helpers of the builder: whole-file reads, and the conversions between the
// host's UTF-8 names and texts and the code page 437 bytes an installer stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

std::vector<uint8_t> read_whole_file(const std::string& path, const char* what);

std::string lower_ascii(std::string s);
std::string upper_ascii(std::string s);

// UTF-8 text as code page 437 bytes; nothing when a character has no code (control
// characters included) or the UTF-8 is malformed.
std::optional<std::string> utf8_to_cp437(const std::string& utf8);
// Code page 437 bytes as UTF-8, as the installer's file layer names host files.
std::string cp437_to_utf8(const std::string& cp437);
// A text for messages: the name as the host spells it.
std::string shown_name(const std::string& cp437);
