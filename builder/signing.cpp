/*
 * Makes key pairs, signs and checks installers, and hashes them in one pass over a mapping.
 * Signing hangs on a fixed-length trailer: hash_file hashes the bytes before it, a callback can
 * turn that hash into the trailer, and the whole file's hashes then go on over the trailer's
 * bytes. Verification runs the package check on a second thread beside the hashing and reports the
 * findings in a set order. The password prompt keeps the terminal's state in globals because its
 * signal handlers need it, so one prompt may run at a time.
 */
#include "builder/signing.h"

#include <fcntl.h>
// SHA-256 from libcrypto's own interface to it: the code that uses the processor's SHA
// instructions where it has them, without the provider machinery (megabytes of a static
// program) that the EVP interface brings along.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "builder/errors.h"
#include "builder/host_files.h"
#include "builder/inspect.h"
#include "installer/package/layout.h"

namespace fs = std::filesystem;

namespace {

// `what` goes into the error messages, as in "the secret key". A file of exactly 1 MiB (1048576
// bytes) is still accepted; one byte more is refused.
std::string read_whole(const std::string& path, const std::string& what) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw BuildError("cannot read " + what + " " + path + ": " + std::strerror(errno));
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t k = read(fd, chunk, sizeof chunk);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      // close may change errno, so the read's error is kept first.
      const int error = errno;
      close(fd);
      throw BuildError("cannot read " + what + " " + path + ": " + std::strerror(error));
    }
    if (k == 0) break;
    text.append(chunk, static_cast<size_t>(k));
    if (text.size() > (1 << 20)) {
      close(fd);
      throw BuildError(path + ": too large for " + what);
    }
  }
  close(fd);
  return text;
}

// Without a line break the whole text is the line, since find then returns npos. A carriage return
// before the break is dropped, so a password file with CRLF line ends gives the same password.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal's settings while a password is typed without echo, given back on a
// signal as well as on the way out.
int tty_fd = -1;
// Filled before tty_fd is set, so restore_tty does not apply settings that were never read.
struct termios tty_saved;

// Does nothing while tty_fd is -1. TCSAFLUSH also throws away input that was typed but not yet
// read.
void restore_tty() {
  if (tty_fd >= 0) tcsetattr(tty_fd, TCSAFLUSH, &tty_saved);
}

// After the terminal is restored the signal is raised again with its default action, so the parent
// process sees a death by that signal and not an ordinary exit.
void restore_tty_and_die(int signal_number) {
  restore_tty();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// One line typed on the terminal after `prompt`, not echoed; nothing when there is no
// terminal.
std::optional<std::string> ask_terminal(const std::string& prompt) {
  // /dev/tty reaches the terminal even when standard input and output are redirected. Opening it
  // fails when the process has no controlling terminal.
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct termios quiet;
  if (tcgetattr(fd, &tty_saved) != 0) {
    close(fd);
    return std::nullopt;
  }
  quiet = tty_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // With ECHO off, ECHONL still shows the line break, so the next output starts on a new line.
  quiet.c_lflag |= ECHONL;
  // The order matters: saved settings, then tty_fd, then the handlers, and echo off last. A signal
  // that arrives once echo is off therefore finds all that it needs to turn it on again.
  tty_fd = fd;
  std::signal(SIGINT, restore_tty_and_die);
  std::signal(SIGTERM, restore_tty_and_die);
  std::signal(SIGHUP, restore_tty_and_die);
  tcsetattr(fd, TCSAFLUSH, &quiet);
  if (write(fd, prompt.data(), prompt.size()) < 0) {
    // The prompt is a courtesy; the line is read all the same.
  }
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t k = read(fd, &c, 1);
    if (k < 0 && errno == EINTR) continue;
    // End of input or a read error ends the line too, and what was typed so far is returned,
    // possibly an empty string, which is not the same as no terminal.
    if (k <= 0 || c == '\n') break;
    line += c;
  }
  restore_tty();
  tty_fd = -1;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
  close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// O_EXCL makes the open fail when the name exists, even as a dangling link. The unlinks below can
// thus only follow a creation by this call, and a failed write leaves no partial file. The
// process's umask still applies to `mode`.
void write_new_file(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw BuildError("cannot make " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t k = write(fd, text.data() + done, text.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      const int error = errno;
      close(fd);
      unlink(path.c_str());
      throw BuildError("cannot write " + path + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(k);
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // writing.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(path.c_str());
    throw BuildError("cannot write " + path + ": " + std::strerror(error));
  }
}

// A trusted comment for the terminal: its tabs (minisign's separators) kept, every other
// control character escaped.
std::string shown_comment(const std::string& comment) {
  std::string shown;
  // The bound is <= so that a tab at the very end is kept: for "a" and a tab, the first round adds
  // "a" and sets `at` to 2, the second adds the tab and an empty piece, and `at` becomes 3, which
  // ends the loop.
  for (size_t at = 0; at <= comment.size();) {
    const size_t tab = std::min(comment.find('\t', at), comment.size());
    if (at > 0) shown += '\t';
    shown += escaped(comment.substr(at, tab - at));
    at = tab + 1;
  }
  return shown;
}

}  // namespace

// The first source that is present decides. An empty password file or variable is an error and
// does not fall through to the next source, and `twice` has no effect on those two.
std::string read_password(const PasswordSource& source, const std::string& purpose, bool twice) {
  std::string password;
  if (source.file) {
    password = first_line(read_whole(*source.file, "the password file"));
    if (password.empty()) throw BuildError("the password file " + *source.file + " is empty");
    return password;
  }
  if (const char* value = std::getenv(password_variable); value != nullptr) {
    password = value;
    if (password.empty()) throw BuildError(std::string(password_variable) + " is empty");
    return password;
  }
  const std::optional<std::string> typed = ask_terminal("Password for " + escaped(purpose) + ": ");
  if (!typed)
    throw BuildError(purpose + " needs a password and there is no terminal to ask: give " +
                     "--password-file FILE or set " + password_variable);
  if (typed->empty()) throw BuildError("an empty password");
  if (twice) {
    const std::optional<std::string> again = ask_terminal("The same password again: ");
    if (!again || *again != *typed) throw BuildError("the two passwords differ");
  }
  return *typed;
}

// Both names are checked before a password is asked for, so nobody types one in vain. The check is
// repeated in effect by write_new_file, which refuses a file that has appeared since then.
void generate_key_pair(const std::string& name, const PasswordSource& source, bool no_password,
                       PasswordCost cost) {
  const std::string secret_path = name + ".key", public_path = name + ".pub";
  for (const std::string& p : {secret_path, public_path}) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to nowhere counts as existing.
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found)
      throw BuildError(p + " already exists; a key pair never replaces one");
  }
  std::optional<std::string> password;
  if (!no_password) password = read_password(source, "the new secret key", true);
  const MinisignSecretKey key = generate_secret_key();
  const std::string secret_text = secret_key_file(key, password, cost);
  // This has to follow secret_key_file, which needs the password. sodium_memzero overwrites the
  // bytes in a way the compiler does not optimise away; the optional stays engaged, and the
  // message below still relies on that.
  if (password) sodium_memzero(password->data(), password->size());
  const MinisignPublicKey public_key = public_key_of(key);
  write_new_file(secret_path, secret_text, 0600);
  try {
    // If the public half cannot be written, the secret half is removed again, so a failed run
    // leaves no half pair that would block the next one.
    write_new_file(public_path, public_key_file(public_key), 0644);
  } catch (...) {
    unlink(secret_path.c_str());
    throw;
  }
  const std::string pub = public_key_file(public_key);
  std::printf("%s: secret key %s%s (keep it secret)\n%s: public key %s",
              escaped(secret_path).c_str(), key_id_text(key.key_id).c_str(),
              password ? ", sealed with the password" : "", escaped(public_path).c_str(),
              pub.substr(pub.find('\n') + 1).c_str());
}

MinisignSecretKey load_secret_key(const std::string& path, const PasswordSource& source) {
  const std::string text = read_whole(path, "the secret key");
  // The password comes through a callback, so no source is consulted unless parse_secret_key calls
  // it.
  return parse_secret_key(text, path,
                          [&] { return read_password(source, "the secret key " + path, false); });
}

MinisignPublicKey load_public_key(const std::string& file_or_line) {
  std::error_code ec;
  // A public key's line is 56 characters of base64; a file of that name comes first.
  if (file_or_line.size() == 56 && !fs::exists(file_or_line, ec))
    return parse_public_key(file_or_line, "the public key given");
  // Text of another length than 56 is taken as a file name.
  return parse_public_key(read_whole(file_or_line, "the public key"), file_or_line);
}

// sodium_bin2hex also writes a closing NUL, hence the extra byte that is dropped again. Two bytes,
// 0x0a and 0xff, need a buffer of 5 and give "0aff".
std::string hex_text(const uint8_t* bytes, size_t n) {
  std::string text(2 * n + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, n);
  text.pop_back();
  return text;
}

// SHA-256 runs on a second thread while BLAKE2b runs on the calling one. `trailer` is called only
// when `blake2b` is set, possibly while SHA-256 is still reading the mapping, so it may append to
// the file but must not change the first `length` bytes.
FileHashes hash_file(const std::string& path, uint64_t length, bool blake2b, bool sha256,
                     const std::function<std::string(const MessageHash&)>& trailer) {
  start_sodium();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw BuildError("cannot read " + path + ": " + std::strerror(errno));
  const uint8_t* bytes = nullptr;
  void* map = MAP_FAILED;
  // mmap refuses a length of 0, so an empty range stays unmapped; the loops below then never touch
  // `bytes`.
  if (length > 0) {
    map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      const int error = errno;
      close(fd);
      throw BuildError("cannot read " + path + ": " + std::strerror(error));
    }
    madvise(map, length, MADV_SEQUENTIAL);
    bytes = static_cast<const uint8_t*>(map);
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  // Declared before `join`, and so destroyed after it: the SHA-256 thread has ended by the time
  // the bytes it reads are unmapped, also when an exception leaves the function.
  struct Unmap {
    void* map;
    uint64_t length;
    ~Unmap() {
      if (map != MAP_FAILED) munmap(map, length);
    }
  } unmap{map, length};
  constexpr size_t piece = 1 << 20;
  FileHashes hashes;
  SHA256_CTX sha;
  std::thread sha_thread;
  if (sha256)
    sha_thread = std::thread([&] {
      SHA256_Init(&sha);
      for (uint64_t at = 0; at < length; at += piece)
        SHA256_Update(&sha, bytes + at, std::min<uint64_t>(piece, length - at));
    });
  // Destroying a thread that is still joinable ends the program, so an exception, such as one from
  // `trailer`, has to pass through a join.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{sha_thread};
  std::string written;
  if (blake2b) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hashes.before_trailer.size());
    for (uint64_t at = 0; at < length; at += piece)
      crypto_generichash_update(&state, bytes + at, std::min<uint64_t>(piece, length - at));
    // Finishing a state uses it up. The copy taken before that carries the same prefix on into the
    // whole file's hash, so no byte is hashed twice. With no trailer text, `whole` comes out equal
    // to `before_trailer`.
    crypto_generichash_state whole = state;
    crypto_generichash_final(&state, hashes.before_trailer.data(), hashes.before_trailer.size());
    if (trailer) written = trailer(hashes.before_trailer);
    crypto_generichash_update(&whole, reinterpret_cast<const uint8_t*>(written.data()),
                              written.size());
    crypto_generichash_final(&whole, hashes.whole.data(), hashes.whole.size());
  }
  // The thread owns `sha` until it ends; only after the join may the trailer's bytes be added to
  // it.
  if (sha_thread.joinable()) sha_thread.join();
  if (sha256) {
    SHA256_Update(&sha, written.data(), written.size());
    SHA256_Final(hashes.sha256.data(), &sha);
  }
  return hashes;
}

// The 101 and 89 are the two base64 lines with their line breaks. With the present
// signature_comment of 37 characters the fixed part is 20 + 37 + 101 + 18 + 89 = 265 bytes, and
// the rest of the trailer is room for the comment.
size_t trusted_comment_room() {
  // The four lines: the comment line, the signature's base64 (74 bytes: 100 characters),
  // the trusted comment line and its signature's base64 (64 bytes: 88 characters).
  const size_t fixed = std::strlen("untrusted comment: \n") + std::strlen(signature_comment) + 101 +
                       std::strlen("trusted comment: \n") + 89;
  return layout::signature_trailer_length - fixed;
}

std::string signature_trailer(const MinisignSecretKey& key, const MessageHash& hash,
                              const std::string& trusted_comment) {
  std::string text = signature_file(key, hash, signature_comment, trusted_comment);
  // The check must come before the resize, which would otherwise cut a text that is too long.
  if (text.size() > layout::signature_trailer_length)
    throw BuildError("the trusted comment is too long for the signature trailer");
  text.resize(layout::signature_trailer_length, '\n');
  return text;
}

// Both parts run to their end before anything is judged, and the checks after the join then go in
// a fixed order. The first one that fails gives the message, so moving a check changes what the
// user is told.
int verify_installer(const std::string& path, const std::string& public_key_text) {
  const MinisignPublicKey key = load_public_key(public_key_text);
  // The check reads the file as --check does, on a thread of its own, while the
  // signature's hash is taken here.
  std::optional<InstallerInfo> info;
  std::exception_ptr failure;
  std::thread check([&] {
    try {
      info = read_installer(path);
    } catch (...) {
      // An exception that left the thread's function would end the program, so it is carried over
      // and thrown again after the join.
      failure = std::current_exception();
    }
  });
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{check};
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    throw BuildError("cannot read " + path + ": " + std::strerror(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t trailer = layout::signature_trailer_length;
  std::optional<MinisignSignature> signature;
  std::string unreadable;
  FileHashes hashes;
  if (size >= trailer) {
    try {
      // The trailer is the file's last signature_trailer_length bytes, and the hash takes in what
      // lies before them.
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw BuildError("cannot read " + path + ": " + std::strerror(errno));
      std::string text(trailer, '\0');
      const ssize_t got = pread(fd, text.data(), trailer, static_cast<off_t>(size - trailer));
      close(fd);
      if (got != static_cast<ssize_t>(trailer)) throw BuildError("cannot read " + path);
      signature = parse_signature(text, path + ": the signature trailer");
      hashes = hash_file(path, size - trailer, true, false);
    } catch (const BuildError& e) {
      // Kept for later, because an unsigned file also ends in bytes that do not parse as a
      // signature, and "not signed" is then the better message.
      unreadable = e.what();
    }
  }
  // `info` and `failure` belong to the other thread until this join.
  check.join();
  if (failure) std::rethrow_exception(failure);
  // The file's own account first: unsigned, or a length that is not the package's (a
  // trailer cut, added or removed), before what the signature says.
  if (info->descriptor.trailer_kind == layout::trailer_none)
    throw BuildError(path + ": not signed (it has no signature trailer)");
  const PackageVerdict verdict = installer_verdict(*info);
  if (verdict.fault == PackageFault::Short || verdict.fault == PackageFault::Long)
    throw BuildError(path + ": " + std::string(verdict_text(verdict).view()));
  // The key the signed descriptor records must be the one the trailer names.
  if (!info->key_problem.empty()) throw BuildError(path + ": " + info->key_problem);
  if (!signature) throw BuildError(unreadable);
  const std::string id = key_id_text(signature->key_id);
  if (!signature->prehashed)
    throw BuildError(path +
                     ": the trailer holds a signature of another kind (minisign -l); "
                     "mkinstaller signs and checks prehashed ones");
  // The hash checked here covers the bytes before the trailer, since the signature could not cover
  // itself.
  switch (check_signature(*signature, key, hashes.before_trailer, {})) {
    case SignatureCheck::Good:
      break;
    case SignatureCheck::OtherKey:
      throw BuildError(path + ": signed by key " + id + ", not by the key given (" +
                       key_id_text(key.key_id) + ")");
    case SignatureCheck::BadSignature:
      throw BuildError(path + ": the signature by key " + id +
                       " does not match the file: it was changed after signing");
    case SignatureCheck::BadComment:
      throw BuildError(path + ": the trusted comment does not match its signature (key " + id +
                       ")");
  }
  // Faults other than a wrong length are reported only here, once the signature is known to match:
  // such a file was already damaged or badly built when it was signed.
  if (verdict.fault != PackageFault::None)
    throw BuildError(path + ": the signature holds, but the installer is not whole: " +
                     std::string(verdict_text(verdict).view()));
  std::printf("%s: signature verified, key %s\ntrusted comment: %s\n", path.c_str(), id.c_str(),
              shown_comment(signature->trusted_comment).c_str());
  std::printf("%s\n", whole_line(*info).c_str());
  return 0;
}

// write_new_file refuses an existing name, so the old file goes first. The result of the removal
// is ignored: a missing file is no error, and one that could not be removed makes the creation
// fail with its own message. A symbolic link is replaced itself, not the file it points to.
void replace_file(const std::string& path, const std::string& text) {
  std::error_code ec;
  fs::remove(path, ec);
  write_new_file(path, text, 0644);
}

// Two spaces between hash and name are the form sha256sum reads. As the name has no folder, the
// check has to run in the folder that holds the file.
void write_sha256_file(const std::string& path, const Sha256& sum) {
  replace_file(path + ".sha256",
               hex_text(sum.data(), sum.size()) + "  " + fs::path(path).filename().string() + "\n");
}
