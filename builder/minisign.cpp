/*
 * Turns minisign keys and signatures into their text files and back, and signs and verifies with
 * libsodium. Readers pick out the base64 line, decode it to an exact length and check its
 * algorithm bytes before they copy fields from fixed offsets; writers fill the same layout. A
 * secret key is stored with its id and a checksum, and these three are XORed with a stream made
 * from the password, so a wrong password shows as a checksum that does not match. Malformed keys
 * and signatures end in a BuildError, except in signature_key_id, which returns nothing, and
 * check_signature, which answers with an enum value.
 */
#include "builder/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "builder/errors.h"

namespace {

// The space at the end belongs to the prefix: a line without it is refused, and the comment's text
// begins right after it.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Marks both kinds of key, and a signature made over the message itself. A signature over the
// message's hash carries the other mark, though its key still carries this one.
constexpr uint8_t ed25519[2] = {'E', 'd'};
constexpr uint8_t ed25519_prehashed[2] = {'E', 'D'};
constexpr uint8_t kdf_scrypt[2] = {'S', 'c'};
constexpr uint8_t kdf_none[2] = {0, 0};
constexpr uint8_t checksum_blake2b[2] = {'B', '2'};

// The secret key file's decoded bytes: the algorithms, the password's salt and cost,
// then the part that the password seals (key id, secret key, checksum).
constexpr size_t salt_at = 6, operations_at = 38, memory_at = 46, sealed_at = 54;
// Key id, secret key, checksum: inside the sealed part they start at 0, 8 and 72, the offsets that
// parse_secret_key and secret_key_file use.
constexpr size_t sealed_length = 8 + 64 + 32;
// 54 + 104 = 158 bytes. unbase64 demands exactly this many, so a changed field size makes existing
// key files unreadable.
constexpr size_t secret_file_length = sealed_at + sealed_length;
constexpr size_t public_file_length = 2 + 8 + 32;
constexpr size_t signature_length = 2 + 8 + 64;
// A key file asking for more than this is refused rather than tried.
constexpr uint64_t most_password_memory = uint64_t{4} << 30;

// Writes the lowest byte first whatever the machine's own byte order: 0x0102 becomes 02 01 and six
// zero bytes.
void put_le64(uint8_t* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts at the highest byte, so that each shift makes room for the next lower one and at[0] ends
// up lowest.
uint64_t get_le64(const uint8_t* at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return v;
}

// The encoded length counts a terminating NUL, which libsodium writes too; cutting at strlen drops
// it. 42 bytes need 57 characters of room and give 56 of text.
std::string base64(const uint8_t* bytes, size_t n) {
  std::string text(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The bytes of a base64 line, which must decode to exactly `n` bytes.
std::optional<std::vector<uint8_t>> unbase64(std::string_view text, size_t n) {
  // The spare bytes let a slightly too long text decode, to be refused by its count; a longer one
  // overflows the buffer and makes libsodium fail. Both give nothing.
  std::vector<uint8_t> bytes(n + 3);
  size_t got = 0;
  const char* end = nullptr;
  // With `end` asked for, libsodium reports success even when it stopped early at a foreign
  // character, so `end` must also be compared with the end of the text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &got, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || got != n)
    return std::nullopt;
  bytes.resize(n);
  return bytes;
}

// The lines of a file's text, each without its line break (LF or CR LF).
struct Lines {
  // A view into the caller's text, as are the lines handed out: the text must outlive them.
  std::string_view rest;
  std::optional<std::string_view> next() {
    // A line break at the very end opens no further line, but an empty line in between is returned
    // as one: "a\n\nb" gives "a", "" and "b".
    if (rest.empty()) return std::nullopt;
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
};

// The line after a comment line: the base64 line of a key or signature file.
std::optional<std::string_view> data_line(std::string_view text) {
  Lines lines{text};
  const auto first = lines.next();
  // Nothing is also the answer for text without a comment line, which parse_public_key takes as
  // the sign to try the bare base64 form.
  if (!first || first->substr(0, untrusted_prefix.size()) != untrusted_prefix) return std::nullopt;
  return lines.next();
}

// BLAKE2b with 32 bytes of output over 2 + 8 + 64 bytes, in this order. The key id is covered too,
// so a damaged id is noticed as well as a damaged key.
void key_checksum(const uint8_t algorithm[2], const KeyId& id, const uint8_t* secret,
                  uint8_t out[32]) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  crypto_generichash_update(&state, algorithm, 2);
  crypto_generichash_update(&state, id.data(), id.size());
  crypto_generichash_update(&state, secret, 64);
  crypto_generichash_final(&state, out, 32);
}

// The stream that seals a secret key: scrypt of the password with the file's salt.
void password_stream(const std::string& password, const uint8_t* salt, PasswordCost cost,
                     uint8_t* out) {
  // The cost may come straight from a key file, so it is checked before scrypt tries to allocate
  // that much. Exactly 4 GiB still passes; the message shows MiB, hence the shift by 20.
  if (cost.memory > most_password_memory)
    throw BuildError("the secret key asks for " + decimal(cost.memory >> 20) +
                     " MiB of memory to open; at most " + decimal(most_password_memory >> 20) +
                     " are given");
  // Fills all 104 bytes of the sealed part. The same password, salt and cost give the same stream,
  // so one function serves sealing and opening.
  if (crypto_pwhash_scryptsalsa208sha256(out, sealed_length, password.data(), password.size(), salt,
                                         cost.operations, static_cast<size_t>(cost.memory)) != 0)
    throw BuildError("cannot derive the key from the password (not enough memory?)");
}

// The files are read by line position: a break inside a comment would push the base64 lines out of
// their places.
void refuse_line_break(const std::string& comment, const char* which) {
  if (comment.find_first_of("\r\n") != std::string::npos)
    throw BuildError(std::string("the ") + which + " comment must be one line");
}

}  // namespace

PasswordCost default_password_cost() {
  // Operations first, then memory: both fields are of the same type, so the compiler would not
  // notice a swap.
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

void start_sodium() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure and each
  // entry point may call this again.
  if (sodium_init() < 0) throw BuildError("cannot start libsodium");
}

std::string key_id_text(const KeyId& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // From the last byte to the first, since the id is little-endian: bytes 34 12 followed by zeros
  // give "1234". Where every digit is 0 the search finds nothing, and the min keeps one digit.
  for (int i = 7; i >= 0; --i) {
    text += digits[id[i] >> 4];
    text += digits[id[i] & 15];
  }
  // Without leading zeros, as minisign prints it.
  return text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
}

MinisignPublicKey parse_public_key(std::string_view text, const std::string& what) {
  start_sodium();
  std::optional<std::string_view> line = data_line(text);
  if (!line) {
    // The base64 line alone, with or without a line break.
    Lines lines{text};
    line = lines.next();
    // A second line means that this is no bare key. One closing line break is accepted, a further
    // empty line is not.
    if (lines.next()) line.reset();
  }
  const auto bytes = line ? unbase64(*line, public_file_length) : std::nullopt;
  if (!bytes) throw BuildError(what + ": not a minisign public key");
  if (std::memcmp(bytes->data(), ed25519, 2) != 0)
    throw BuildError(what + ": a public key of an algorithm other than Ed25519");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

// The id in the comment is for people to read; parse_public_key takes the id from the base64 line.
std::string public_key_file(const MinisignPublicKey& key) {
  uint8_t bytes[public_file_length];
  std::memcpy(bytes, ed25519, 2);
  std::memcpy(bytes + 2, key.key_id.data(), 8);
  std::memcpy(bytes + 10, key.key.data(), 32);
  return std::string(untrusted_prefix) + "minisign public key " + key_id_text(key.key_id) + "\n" +
         base64(bytes, sizeof bytes) + "\n";
}

namespace {

// Checks the unsealed header only and returns the bytes as stored, with the sealed part untouched.
// Both callers rely on the length checked here when they use fixed offsets.
std::vector<uint8_t> secret_key_bytes(std::string_view text, const std::string& what) {
  start_sodium();
  const std::optional<std::string_view> line = data_line(text);
  auto bytes = line ? unbase64(*line, secret_file_length) : std::nullopt;
  if (!bytes) throw BuildError(what + ": not a minisign secret key");
  if (std::memcmp(bytes->data(), ed25519, 2) != 0 ||
      std::memcmp(bytes->data() + 4, checksum_blake2b, 2) != 0)
    throw BuildError(what + ": a secret key of an algorithm other than Ed25519 with BLAKE2b");
  // Just these two values get through, so the callers may take "not scrypt" to mean "no password".
  if (std::memcmp(bytes->data() + 2, kdf_scrypt, 2) != 0 &&
      std::memcmp(bytes->data() + 2, kdf_none, 2) != 0)
    throw BuildError(what + ": a secret key sealed in a way other than scrypt");
  return *bytes;
}

}  // namespace

// Reads the header without deriving anything, so it is quick, but it throws like parse_secret_key
// when the text is no secret key.
bool secret_key_needs_password(std::string_view text, const std::string& what) {
  return std::memcmp(secret_key_bytes(text, what).data() + 2, kdf_scrypt, 2) == 0;
}

MinisignSecretKey parse_secret_key(std::string_view text, const std::string& what,
                                   const std::function<std::string()>& password) {
  std::vector<uint8_t> bytes = secret_key_bytes(text, what);
  uint8_t* sealed = bytes.data() + sealed_at;
  const bool with_password = std::memcmp(bytes.data() + 2, kdf_scrypt, 2) == 0;
  if (with_password) {
    uint8_t stream[sealed_length];
    password_stream(password(), bytes.data() + salt_at,
                    {get_le64(bytes.data() + operations_at), get_le64(bytes.data() + memory_at)},
                    stream);
    // XOR with the stream that sealed the bytes restores them; the checksum is unsealed along with
    // the id and the key.
    for (size_t i = 0; i < sealed_length; ++i) sealed[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
  }
  MinisignSecretKey key;
  std::memcpy(key.key_id.data(), sealed, 8);
  std::memcpy(key.key.data(), sealed + 8, 64);
  uint8_t checksum[32];
  key_checksum(ed25519, key.key_id, key.key.data(), checksum);
  // A key stored without a password by minisign 0.11 carries a checksum of zeros.
  static const uint8_t zeros[32] = {};
  const uint8_t* stored = sealed + 72;
  // The checksum of zeros is accepted only without a password; otherwise it has to match, as it is
  // the only sign that the password was right.
  const bool matches = sodium_memcmp(checksum, stored, 32) == 0 ||
                       (!with_password && std::memcmp(stored, zeros, 32) == 0);
  // `stored` points into these bytes, so they are wiped after the comparison, and before the
  // throw, so that a refused key is cleared as well.
  sodium_memzero(bytes.data(), bytes.size());
  if (!matches)
    throw BuildError(with_password ? what + ": wrong password for the secret key"
                                   : what + ": the secret key is damaged (checksum mismatch)");
  return key;
}

std::string secret_key_file(const MinisignSecretKey& key,
                            const std::optional<std::string>& password, PasswordCost cost) {
  start_sodium();
  // Starts as zeros: without a password the salt and the cost stay zero, and `cost` is not used.
  uint8_t bytes[secret_file_length] = {};
  std::memcpy(bytes, ed25519, 2);
  std::memcpy(bytes + 2, password ? kdf_scrypt : kdf_none, 2);
  std::memcpy(bytes + 4, checksum_blake2b, 2);
  uint8_t* sealed = bytes + sealed_at;
  std::memcpy(sealed, key.key_id.data(), 8);
  std::memcpy(sealed + 8, key.key.data(), 64);
  // Has to come before the sealing, as it is computed over the plain key and is then sealed with
  // it.
  key_checksum(ed25519, key.key_id, key.key.data(), sealed + 72);
  if (password) {
    // A new salt for each file, so the same key and password give different sealed bytes. Its 32
    // bytes end where the operations begin, at 38.
    randombytes_buf(bytes + salt_at, 32);
    put_le64(bytes + operations_at, cost.operations);
    put_le64(bytes + memory_at, cost.memory);
    uint8_t stream[sealed_length];
    password_stream(*password, bytes + salt_at, cost, stream);
    for (size_t i = 0; i < sealed_length; ++i) sealed[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
  }
  std::string text = std::string(untrusted_prefix) +
                     (password ? "minisign encrypted secret key" : "minisign secret key") + "\n" +
                     base64(bytes, sizeof bytes) + "\n";
  sodium_memzero(bytes, sizeof bytes);
  return text;
}

// The public key is dropped, since the secret key's second half holds it. The id is random, not
// derived from the key, so it must travel with the key.
MinisignSecretKey generate_secret_key() {
  start_sodium();
  MinisignSecretKey key;
  uint8_t public_key[32];
  crypto_sign_keypair(public_key, key.key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

MinisignPublicKey public_key_of(const MinisignSecretKey& key) {
  MinisignPublicKey pub;
  pub.key_id = key.key_id;
  crypto_sign_ed25519_sk_to_pk(pub.key.data(), key.key.data());
  return pub;
}

std::string signature_file(const MinisignSecretKey& key, const MessageHash& hash,
                           const std::string& untrusted_comment,
                           const std::string& trusted_comment) {
  start_sodium();
  refuse_line_break(untrusted_comment, "untrusted");
  refuse_line_break(trusted_comment, "trusted");
  uint8_t line[signature_length];
  std::memcpy(line, ed25519_prehashed, 2);
  std::memcpy(line + 2, key.key_id.data(), 8);
  // What is signed is the 64-byte hash, not the message. No length is asked for because an Ed25519
  // signature is 64 bytes long.
  crypto_sign_detached(line + 10, nullptr, hash.data(), hash.size(), key.key.data());
  // The comment's signature covers the message's signature and the comment.
  std::vector<uint8_t> signed_comment(line + 10, line + signature_length);
  // The comment goes in without its prefix, as check_signature rebuilds it. The untrusted comment
  // is covered by neither signature.
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  uint8_t comment_signature[64];
  crypto_sign_detached(comment_signature, nullptr, signed_comment.data(), signed_comment.size(),
                       key.key.data());
  return std::string(untrusted_prefix) + untrusted_comment + "\n" + base64(line, sizeof line) +
         "\n" + std::string(trusted_prefix) + trusted_comment + "\n" +
         base64(comment_signature, sizeof comment_signature) + "\n";
}

MinisignSignature parse_signature(std::string_view text, const std::string& what) {
  start_sodium();
  Lines lines{text};
  const auto untrusted = lines.next();
  const auto line = lines.next();
  const auto trusted = lines.next();
  const auto comment_line = lines.next();
  // Throws in every case; the return type only lets the checks below be written as `return
  // fail(...)`.
  const auto fail = [&](const std::string& why) -> MinisignSignature {
    throw BuildError(what + ": " + why);
  };
  if (!untrusted || untrusted->substr(0, untrusted_prefix.size()) != untrusted_prefix || !line)
    return fail("not a minisign signature");
  const auto bytes = unbase64(*line, signature_length);
  if (!bytes) return fail("not a minisign signature");
  MinisignSignature s;
  if (std::memcmp(bytes->data(), ed25519_prehashed, 2) == 0)
    s.prehashed = true;
  else if (std::memcmp(bytes->data(), ed25519, 2) == 0)
    s.prehashed = false;
  else
    return fail("a signature of an algorithm other than Ed25519");
  std::memcpy(s.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(s.signature.data(), bytes->data() + 10, 64);
  // Checked after the signature line, so a file with a good signature but no trusted comment gets
  // its own message.
  if (!trusted || trusted->substr(0, trusted_prefix.size()) != trusted_prefix || !comment_line)
    return fail("the signature has no trusted comment");
  const auto comment_bytes = unbase64(*comment_line, 64);
  if (!comment_bytes) return fail("the signature of the trusted comment is unreadable");
  std::memcpy(s.comment_signature.data(), comment_bytes->data(), 64);
  s.untrusted_comment = std::string(untrusted->substr(untrusted_prefix.size()));
  s.trusted_comment = std::string(trusted->substr(trusted_prefix.size()));
  return s;
}

// Bytes 2 to 9 hold the id in both kinds of signature. Nothing is verified: the result only tells
// which key the signature claims.
std::optional<KeyId> signature_key_id(std::string_view text) {
  start_sodium();
  const auto line = data_line(text);
  const auto bytes = line ? unbase64(*line, signature_length) : std::nullopt;
  if (!bytes || (std::memcmp(bytes->data(), ed25519_prehashed, 2) != 0 &&
                 std::memcmp(bytes->data(), ed25519, 2) != 0))
    return std::nullopt;
  KeyId id;
  std::memcpy(id.data(), bytes->data() + 2, 8);
  return id;
}

SignatureCheck check_signature(const MinisignSignature& s, const MinisignPublicKey& key,
                               const MessageHash& hash, std::string_view message) {
  start_sodium();
  // Comparing ids first tells "another key" from "changed message". An equal id proves nothing by
  // itself; the checks below do.
  if (s.key_id != key.key_id) return SignatureCheck::OtherKey;
  const int verified =
      s.prehashed ? crypto_sign_verify_detached(s.signature.data(), hash.data(), hash.size(),
                                                key.key.data())
                  : crypto_sign_verify_detached(s.signature.data(),
                                                reinterpret_cast<const uint8_t*>(message.data()),
                                                message.size(), key.key.data());
  if (verified != 0) return SignatureCheck::BadSignature;
  // The signature comes first in the signed bytes, which ties the comment to it: a comment taken
  // from another signature by the same key fails here.
  std::vector<uint8_t> signed_comment(s.signature.begin(), s.signature.end());
  signed_comment.insert(signed_comment.end(), s.trusted_comment.begin(), s.trusted_comment.end());
  if (crypto_sign_verify_detached(s.comment_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    return SignatureCheck::BadComment;
  return SignatureCheck::Good;
}
