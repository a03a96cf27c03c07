// Publishing an installer: key pairs, the password of a secret key, the installer's
// signature trailer and the whole file's SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "builder/minisign.h"

// The environment variable that may hold a secret key's password (for CI).
constexpr const char* password_variable = "MKINSTALLER_PASSWORD";

// Where a secret key's password comes from: --password-file, else the environment
// variable, else the terminal (asked on /dev/tty, not echoed).
struct PasswordSource {
  std::optional<std::string> file;
};

// The password; `purpose` names what it is for in the terminal's prompt. With `twice`
// the terminal asks again and both must match (for a new key). Throws BuildError when
// there is no source (no file, no variable, no terminal) or the password is empty.
std::string read_password(const PasswordSource& source, const std::string& purpose, bool twice);

// mkinstaller --keygen NAME: NAME.key (the secret key, mode 0600, sealed with a password
// unless `no_password`) and NAME.pub, neither replacing an existing file. Prints the
// key id and the public key's line.
void generate_key_pair(const std::string& name, const PasswordSource& source, bool no_password,
                       PasswordCost cost);

// The secret key of a minisign secret key file, asking for its password when it is sealed.
MinisignSecretKey load_secret_key(const std::string& path, const PasswordSource& source);
// A public key from a file, or the base64 line given in place of a file name.
MinisignPublicKey load_public_key(const std::string& file_or_line);

using Sha256 = std::array<uint8_t, 32>;
std::string hex_text(const uint8_t* bytes, size_t n);

// Hashes the first `length` bytes of the file at `path`, read once through a mapping:
// BLAKE2b-512 (when `blake2b` is given, which receives it) and SHA-256 (when `sha256`
// is given), each on a thread of its own. What `blake2b` returns is taken as the bytes
// that follow those `length` in the file (a signature trailer it has written), and the
// SHA-256 covers them too. Throws BuildError when the file cannot be read.
void hash_file(const std::string& path, uint64_t length,
               const std::function<std::string(const MessageHash&)>& blake2b, Sha256* sha256);

// Writes `path` + ".sha256": one line for `sha256sum -c`, naming the file without its folder.
void write_sha256_file(const std::string& path, const Sha256& sum);
