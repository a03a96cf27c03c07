// minisign's key and signature files: Ed25519 keys, secret keys sealed with a password
// (scrypt), signatures of a message's BLAKE2b-512 hash with a signed trusted comment.
// Every primitive is libsodium's; this file only reads and writes the files' layout, so
// that the stock minisign program and mkinstaller use each other's keys and signatures.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

using KeyId = std::array<uint8_t, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSecretKey {
  KeyId key_id{};
  std::array<uint8_t, 64> key{};  // libsodium's form: the seed, then the public key
};

// How hard the password is made to guess: scrypt's operations and memory.
struct PasswordCost {
  uint64_t operations = 0;
  uint64_t memory = 0;
};
// What minisign itself uses (about 1 GiB of memory and a few seconds).
PasswordCost default_password_cost();

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature is of the message's BLAKE2b-512 hash
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<uint8_t, 64> comment_signature{};  // of `signature` followed by the comment
};

using MessageHash = std::array<uint8_t, 64>;  // BLAKE2b-512, unkeyed

// libsodium, set up once; throws BuildError when it cannot start.
void start_sodium();

// The key id as minisign prints it: the id read as a little-endian number, in upper-case
// hex digits without leading zeros.
std::string key_id_text(const KeyId& id);

// A public key from the text of its file (a comment line, then the base64 line) or from
// the base64 line alone. Throws BuildError naming `what`.
MinisignPublicKey parse_public_key(std::string_view text, const std::string& what);
std::string public_key_file(const MinisignPublicKey& key);

// Whether the secret key file's text says its key is sealed with a password.
bool secret_key_needs_password(std::string_view text, const std::string& what);
// The secret key of a secret key file; `password` is asked only when the key is sealed.
// Throws BuildError for a file that is no minisign secret key, or a wrong password.
MinisignSecretKey parse_secret_key(std::string_view text, const std::string& what,
                                   const std::function<std::string()>& password);
// The text of a secret key file; sealed with `password` at `cost` when one is given.
std::string secret_key_file(const MinisignSecretKey& key,
                            const std::optional<std::string>& password, PasswordCost cost);

MinisignSecretKey generate_secret_key();
MinisignPublicKey public_key_of(const MinisignSecretKey& key);

// A signature file (four lines) for a message whose hash is `hash`. The comments are
// single lines (a line break in either is refused).
std::string signature_file(const MinisignSecretKey& key, const MessageHash& hash,
                           const std::string& untrusted_comment,
                           const std::string& trusted_comment);

// Reads a signature file's four lines; what follows them is ignored. Throws BuildError
// naming `what`.
MinisignSignature parse_signature(std::string_view text, const std::string& what);
// The key id that a signature file's signature line names (an Ed25519 signature's), or
// nothing when that line is not one; the comments are not read.
std::optional<KeyId> signature_key_id(std::string_view text);

enum class SignatureCheck {
  Good,
  OtherKey,      // made by a key other than the one given
  BadSignature,  // the message is not what was signed
  BadComment,    // the trusted comment is not what was signed
};
// Checks `signature` of a message with the public key. A prehashed signature uses `hash`;
// a legacy one (minisign -l) needs the whole message in `message`.
SignatureCheck check_signature(const MinisignSignature& signature, const MinisignPublicKey& key,
                               const MessageHash& hash, std::string_view message);
