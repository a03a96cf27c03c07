// Keys and signatures in minisign's format, against the stock minisign program: its keys
// sign with mkinstaller, mkinstaller's keys sign with it, and each accepts the other's
// signatures.
#include "builder/signing.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include "builder/errors.h"
#include "builder/minisign.h"
#include "builder_helpers.h"
#include "support.h"

namespace {

using namespace builder_test;

// A cheap password cost, so that sealing and opening a key takes milliseconds.
constexpr PasswordCost quick_cost{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};

MessageHash blake2b_of(const std::string& message) {
  MessageHash hash;
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const uint8_t*>(message.data()),
                     message.size(), nullptr, 0);
  return hash;
}

// A shell command line, its standard input from `input` (a file).
RunResult shell(const std::string& command, const fs::path& scratch) {
  return run_program_capture("/bin/sh", {"-c", command}, scratch);
}

struct SigningTest : testing::Test {
  ScratchDir scratch;
  fs::path dir = scratch.path();
  fs::path message = dir / "message";
  fs::path password_file = dir / "password";
  void SetUp() override {
    write_text(message, pattern(100000, 3));
    write_text(password_file, "correct horse\n");
  }
  // minisign -V of `message` with `signature`; its status and output.
  RunResult stock_verify(const fs::path& public_key, const fs::path& signature) {
    return shell("minisign -V -p " + sh_quoted(public_key) + " -m " + sh_quoted(message) + " -x " +
                     sh_quoted(signature),
                 dir);
  }
};

// A key pair made by minisign -G (sealed with a password, and with -W without one) signs
// through mkinstaller's code, and minisign -V accepts that signature and shows its
// trusted comment; the message changed by one byte, it refuses.
TEST_F(SigningTest, StockKeysSignWithMkinstallerAndTheStockToolVerifies) {
  for (const bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "unsealed");
    const fs::path pub = dir / "stock.pub", key = dir / "stock.key";
    fs::remove(pub), fs::remove(key);
    const RunResult made =
        shell(std::string("printf 'correct horse\\ncorrect horse\\n' | minisign -G ") +
                  (sealed ? "" : "-W ") + "-p " + sh_quoted(pub) + " -s " + sh_quoted(key),
              dir);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(secret_key_needs_password(read_text(key), "key"), sealed);

    const MinisignSecretKey secret = load_secret_key(key.string(), {password_file.string()});
    const MinisignPublicKey stock_public = load_public_key(pub.string());
    EXPECT_EQ(public_key_of(secret).key, stock_public.key);
    EXPECT_EQ(public_key_of(secret).key_id, stock_public.key_id);
    // The key id as minisign prints it in its public key's comment.
    const std::string pub_text = read_text(pub);
    EXPECT_EQ(pub_text.substr(0, pub_text.find('\n') + 1),
              "untrusted comment: minisign public key " + key_id_text(stock_public.key_id) + "\n");

    const fs::path sig = dir / "message.minisig";
    write_text(sig, signature_file(secret, blake2b_of(read_text(message)), "from a test",
                                   "title:Demo\trelease:ME 01-02-03"));
    const RunResult good = stock_verify(pub, sig);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("Trusted comment: title:Demo\trelease:ME 01-02-03"), std::string::npos)
        << good.out;
    std::string changed = read_text(message);
    changed[777] ^= 1;
    write_text(message, changed);
    EXPECT_EQ(stock_verify(pub, sig).status, 1);
    write_text(message, pattern(100000, 3));
  }
}

// A key pair made by mkinstaller's code signs with minisign -S (prehashed and legacy)
// and mkinstaller's check accepts minisign's signatures; minisign -V accepts them with
// mkinstaller's public key file. A wrong password opens nothing.
TEST_F(SigningTest, MkinstallerKeysSignWithTheStockToolAndMkinstallerVerifies) {
  const MinisignSecretKey secret = generate_secret_key();
  const fs::path pub = dir / "ours.pub", key = dir / "ours.key";
  write_text(key, secret_key_file(secret, std::string("correct horse"), quick_cost));
  write_text(pub, public_key_file(public_key_of(secret)));
  const MinisignPublicKey public_key = load_public_key(pub.string());
  for (const char* legacy : {"", "-l "}) {
    SCOPED_TRACE(legacy);
    const fs::path sig = dir / "message.minisig";
    const RunResult signed_ = shell("minisign -S " + std::string(legacy) + "-s " + sh_quoted(key) +
                                        " -t 'made by the stock tool' -m " + sh_quoted(message) +
                                        " < " + sh_quoted(password_file),
                                    dir);
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    EXPECT_EQ(stock_verify(pub, sig).status, 0);
    const MinisignSignature s = parse_signature(read_text(sig), "sig");
    EXPECT_EQ(s.prehashed, legacy[0] == '\0');
    EXPECT_EQ(s.trusted_comment, "made by the stock tool");
    EXPECT_EQ(check_signature(s, public_key, blake2b_of(read_text(message)), read_text(message)),
              SignatureCheck::Good);
  }
  write_text(password_file, "wrong horse\n");
  try {
    load_secret_key(key.string(), {password_file.string()});
    ADD_FAILURE() << "a wrong password opened the key";
  } catch (const BuildError& e) {
    EXPECT_EQ(std::string(e.what()), key.string() + ": wrong password for the secret key");
  }
}

// What a check tells apart: another key, another message, another trusted comment, and a
// damaged signature line.
TEST_F(SigningTest, CheckNamesWhatDoesNotMatch) {
  const MinisignSecretKey secret = generate_secret_key();
  const MinisignPublicKey pub = public_key_of(secret);
  const MessageHash hash = blake2b_of("the message");
  const MinisignSignature good =
      parse_signature(signature_file(secret, hash, "untrusted", "trusted"), "sig");
  EXPECT_EQ(check_signature(good, pub, hash, ""), SignatureCheck::Good);
  EXPECT_EQ(good.untrusted_comment, "untrusted");

  MinisignPublicKey other = public_key_of(generate_secret_key());
  EXPECT_EQ(check_signature(good, other, hash, ""), SignatureCheck::OtherKey);
  other.key_id = pub.key_id;  // another key claiming the same id
  EXPECT_EQ(check_signature(good, other, hash, ""), SignatureCheck::BadSignature);
  EXPECT_EQ(check_signature(good, pub, blake2b_of("the messagE"), ""),
            SignatureCheck::BadSignature);
  MinisignSignature comment = good;
  comment.trusted_comment = "trusteD";
  EXPECT_EQ(check_signature(comment, pub, hash, ""), SignatureCheck::BadComment);
  // The untrusted comment is not signed: changing it changes nothing.
  MinisignSignature untrusted = good;
  untrusted.untrusted_comment = "anything";
  EXPECT_EQ(check_signature(untrusted, pub, hash, ""), SignatureCheck::Good);

  struct Bad {
    std::string text, message;
  };
  const std::string file = signature_file(secret, hash, "u", "t");
  const std::string line2 = file.substr(file.find('\n') + 1);
  for (const Bad& b : std::vector<Bad>{
           {"", "sig: not a minisign signature"},
           {"untrusted comment: u\nRWQ=\n", "sig: not a minisign signature"},
           {"comment: u\n" + line2, "sig: not a minisign signature"},
           {file.substr(0, file.find("trusted comment: t")),
            "sig: the signature has no trusted comment"},
           {file.substr(0, file.rfind('\n', file.size() - 2) + 1) + "AAAA\n",
            "sig: the signature of the trusted comment is unreadable"},
       }) {
    SCOPED_TRACE(b.text);
    try {
      parse_signature(b.text, "sig");
      ADD_FAILURE() << "read";
    } catch (const BuildError& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
  // A line break in either comment would make another file.
  EXPECT_THROW(signature_file(secret, hash, "u", "t\nx"), BuildError);
}

// Public keys: the file, or its base64 line alone; anything else is refused by name. Key
// ids are shown as minisign shows them: a little-endian number in hex, no leading zeros.
TEST_F(SigningTest, PublicKeysFromFileOrLine) {
  struct IdCase {
    KeyId id;
    const char* text;
  };
  for (const IdCase& c :
       {IdCase{{0xA8, 0x1F, 0xED, 0xAF, 0x42, 0x41, 0xF8, 0x39}, "39F84142AFED1FA8"},
        IdCase{{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
        IdCase{{0, 0, 0, 0, 0, 0, 0, 0x0F}, "F00000000000000"},
        IdCase{{0, 0, 0, 0, 0, 0, 0, 0}, "0"}})
    EXPECT_EQ(key_id_text(c.id), c.text);

  const MinisignPublicKey pub = public_key_of(generate_secret_key());
  const std::string file = public_key_file(pub);
  const std::string line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
  write_text(dir / "k.pub", file);
  EXPECT_EQ(load_public_key((dir / "k.pub").string()).key, pub.key);
  EXPECT_EQ(load_public_key(line).key, pub.key);
  EXPECT_EQ(load_public_key(line).key_id, pub.key_id);
  for (const std::string& bad : {std::string("untrusted comment: x\nRWQ=\n"), line + "\n" + line,
                                 "R" + line.substr(1, 20)}) {
    try {
      parse_public_key(bad, "k");
      ADD_FAILURE() << bad;
    } catch (const BuildError& e) {
      EXPECT_EQ(std::string(e.what()), "k: not a minisign public key");
    }
  }
}

// mkinstaller --keygen in a script: the password from a file, the secret key private to
// its owner, the pair usable by minisign; no pair replaces another, and without a
// terminal, a file or the variable there is no password to take.
TEST_F(SigningTest, KeygenMakesAPairTheStockToolUses) {
  const fs::path name = dir / "release";
  const RunResult made =
      mkinstaller({"--keygen", name.string(), "--password-file", password_file.string()}, dir);
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat st;
  ASSERT_EQ(stat((name.string() + ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const MinisignPublicKey pub = load_public_key(name.string() + ".pub");
  const std::string pub_text = read_text(name.string() + ".pub");
  EXPECT_EQ(made.out, name.string() + ".key: secret key " + key_id_text(pub.key_id) +
                          ", sealed with the password (keep it secret)\n" + name.string() +
                          ".pub: public key " + pub_text.substr(pub_text.find('\n') + 1));
  const RunResult signed_ = shell("minisign -S -s " + sh_quoted(name.string() + ".key") + " -m " +
                                      sh_quoted(message) + " < " + sh_quoted(password_file),
                                  dir);
  ASSERT_EQ(signed_.status, 0) << signed_.err;
  EXPECT_EQ(stock_verify(name.string() + ".pub", message.string() + ".minisig").status, 0);

  const RunResult again = mkinstaller({"--keygen", name.string(), "--no-password"}, dir);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "mkinstaller: " + name.string() +
                           ".key already exists; a key pair never replaces one\n");

  // Without a controlling terminal (setsid), a password file or the variable.
  const std::vector<std::string> bare_environment{"PATH=/usr/bin:/bin"};
  const RunResult no_source = run_program_capture(
      "/usr/bin/setsid", {"-w", MKINSTALLER, "--keygen", (dir / "other").string()}, dir,
      &bare_environment);
  EXPECT_EQ(no_source.status, 1);
  EXPECT_EQ(no_source.err,
            "mkinstaller: the new secret key needs a password and there is no terminal to ask: "
            "give --password-file FILE or set MKINSTALLER_PASSWORD\n");
  EXPECT_FALSE(fs::exists(dir / "other.key"));

  const RunResult unsealed =
      mkinstaller({"--keygen", (dir / "open").string(), "--no-password"}, dir);
  ASSERT_EQ(unsealed.status, 0) << unsealed.err;
  EXPECT_FALSE(secret_key_needs_password(read_text(dir / "open.key"), "key"));
  const RunResult stock =
      shell("minisign -S -W -s " + sh_quoted(dir / "open.key") + " -m " + sh_quoted(message), dir);
  EXPECT_EQ(stock.status, 0) << stock.err;
  EXPECT_EQ(stock_verify(dir / "open.pub", message.string() + ".minisig").status, 0);
}

}  // namespace
