#include "builder/signing.h"

#include <fcntl.h>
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
#include <filesystem>
#include <thread>

#include "builder/errors.h"
#include "builder/host_files.h"

namespace fs = std::filesystem;

namespace {

std::string read_whole(const std::string& path, const std::string& what) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw BuildError("cannot read " + what + " " + path + ": " + std::strerror(errno));
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t k = read(fd, chunk, sizeof chunk);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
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

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The terminal's settings while a password is typed without echo, given back on a
// signal as well as on the way out.
int tty_fd = -1;
struct termios tty_saved;

void restore_tty() {
  if (tty_fd >= 0) tcsetattr(tty_fd, TCSAFLUSH, &tty_saved);
}

void restore_tty_and_die(int signal_number) {
  restore_tty();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// One line typed on the terminal after `prompt`, not echoed; nothing when there is no
// terminal.
std::optional<std::string> ask_terminal(const std::string& prompt) {
  const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct termios quiet;
  if (tcgetattr(fd, &tty_saved) != 0) {
    close(fd);
    return std::nullopt;
  }
  quiet = tty_saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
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
  if (close(fd) != 0) {
    const int error = errno;
    unlink(path.c_str());
    throw BuildError("cannot write " + path + ": " + std::strerror(error));
  }
}

}  // namespace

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
  const std::optional<std::string> typed = ask_terminal("Password for " + purpose + ": ");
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

void generate_key_pair(const std::string& name, const PasswordSource& source, bool no_password,
                       PasswordCost cost) {
  const std::string secret_path = name + ".key", public_path = name + ".pub";
  for (const std::string& p : {secret_path, public_path}) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::not_found)
      throw BuildError(p + " already exists; a key pair never replaces one");
  }
  std::optional<std::string> password;
  if (!no_password) password = read_password(source, "the new secret key", true);
  const MinisignSecretKey key = generate_secret_key();
  const std::string secret_text = secret_key_file(key, password, cost);
  if (password) sodium_memzero(password->data(), password->size());
  const MinisignPublicKey public_key = public_key_of(key);
  write_new_file(secret_path, secret_text, 0600);
  try {
    write_new_file(public_path, public_key_file(public_key), 0644);
  } catch (...) {
    unlink(secret_path.c_str());
    throw;
  }
  const std::string pub = public_key_file(public_key);
  std::printf("%s: secret key %s%s (keep it secret)\n%s: public key %s", secret_path.c_str(),
              key_id_text(key.key_id).c_str(), password ? ", sealed with the password" : "",
              public_path.c_str(), pub.substr(pub.find('\n') + 1).c_str());
}

MinisignSecretKey load_secret_key(const std::string& path, const PasswordSource& source) {
  const std::string text = read_whole(path, "the secret key");
  return parse_secret_key(text, path,
                          [&] { return read_password(source, "the secret key " + path, false); });
}

MinisignPublicKey load_public_key(const std::string& file_or_line) {
  std::error_code ec;
  // A public key's line is 56 characters of base64; a file of that name comes first.
  if (file_or_line.size() == 56 && !fs::exists(file_or_line, ec))
    return parse_public_key(file_or_line, "the public key given");
  return parse_public_key(read_whole(file_or_line, "the public key"), file_or_line);
}

std::string hex_text(const uint8_t* bytes, size_t n) {
  std::string text(2 * n + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, n);
  text.pop_back();
  return text;
}

void hash_file(const std::string& path, uint64_t length,
               const std::function<std::string(const MessageHash&)>& blake2b, Sha256* sha256) {
  start_sodium();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw BuildError("cannot read " + path + ": " + std::strerror(errno));
  const uint8_t* bytes = nullptr;
  void* map = MAP_FAILED;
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
  close(fd);
  constexpr size_t piece = 1 << 20;
  crypto_hash_sha256_state sha;
  std::thread sha_thread;
  if (sha256 != nullptr)
    sha_thread = std::thread([&] {
      crypto_hash_sha256_init(&sha);
      for (uint64_t at = 0; at < length; at += piece)
        crypto_hash_sha256_update(&sha, bytes + at, std::min<uint64_t>(piece, length - at));
    });
  std::string trailer;
  try {
    if (blake2b) {
      MessageHash hash;
      crypto_generichash_state state;
      crypto_generichash_init(&state, nullptr, 0, hash.size());
      for (uint64_t at = 0; at < length; at += piece)
        crypto_generichash_update(&state, bytes + at, std::min<uint64_t>(piece, length - at));
      crypto_generichash_final(&state, hash.data(), hash.size());
      trailer = blake2b(hash);
    }
  } catch (...) {
    if (sha_thread.joinable()) sha_thread.join();
    if (map != MAP_FAILED) munmap(map, length);
    throw;
  }
  if (sha_thread.joinable()) sha_thread.join();
  if (map != MAP_FAILED) munmap(map, length);
  if (sha256 != nullptr) {
    crypto_hash_sha256_update(&sha, reinterpret_cast<const uint8_t*>(trailer.data()),
                              trailer.size());
    crypto_hash_sha256_final(&sha, sha256->data());
  }
}

void write_sha256_file(const std::string& path, const Sha256& sum) {
  const std::string sum_path = path + ".sha256";
  const std::string line =
      hex_text(sum.data(), sum.size()) + "  " + fs::path(path).filename().string() + "\n";
  std::error_code ec;
  fs::remove(sum_path, ec);
  write_new_file(sum_path, line, 0644);
}
