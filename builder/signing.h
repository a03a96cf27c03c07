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

// The hashes of an installer file, read once through a mapping: BLAKE2b-512 of its first
// `length` bytes (what a signature trailer covers) and, when a trailer follows them, of the
// whole file; SHA-256 of the whole file. Each hash runs on a thread of its own.
struct FileHashes {
  MessageHash before_trailer{};
  MessageHash whole{};
  Sha256 sha256{};
};
// `trailer`, when given, receives the hash of the first `length` bytes and returns the
// trailer it has written behind them; the whole file's hashes cover it. Throws
// BuildError when the file cannot be read.
FileHashes hash_file(const std::string& path, uint64_t length, bool blake2b, bool sha256,
                     const std::function<std::string(const MessageHash&)>& trailer = nullptr);

// The comment line of every signature mkinstaller makes.
constexpr const char* signature_comment = "signature from mkinstaller secret key";
// The most bytes of trusted comment that a signature trailer holds.
size_t trusted_comment_room();
// The signature trailer: a minisign signature file of `hash`, padded with line breaks to
// its fixed length. Throws BuildError when the comment does not fit.
std::string signature_trailer(const MinisignSecretKey& key, const MessageHash& hash,
                              const std::string& trusted_comment);

// mkinstaller --verify INSTALLER --key PUBLIC_KEY: the signature trailer checked with the
// public key and the file judged as --check judges it, at once. Prints the key id, the
// trusted comment and --check's line and returns 0 when both hold; throws BuildError
// with the one line that says what does not.
int verify_installer(const std::string& path, const std::string& public_key);

// Writes `text` as the file `path` (mode 0644), replacing what was there.
void replace_file(const std::string& path, const std::string& text);

// Writes `path` + ".sha256": one line for `sha256sum -c`, naming the file without its folder.
void write_sha256_file(const std::string& path, const Sha256& sum);
