// Signed installers: the signature trailer and the detached signature that --sign
// writes, checked by mkinstaller --verify and by the stock minisign program; what the
// installer itself shows of them; and one signed fixture changed in each of its parts.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <functional>
#include <optional>

#include "builder/minisign.h"
#include "builder/signing.h"
#include "builder_helpers.h"
#include "common/crc32.h"
#include "installer/package/layout.h"
#include "support.h"

namespace {

using namespace builder_test;

constexpr PasswordCost quick_cost{crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};

struct SignedInstallerTest : testing::Test {
  ScratchDir scratch;
  fs::path dir = scratch.path();
  fs::path src = dir / "src";
  fs::path setup = dir / "setup";
  fs::path key = dir / "release.key", pub = dir / "release.pub";
  fs::path password = dir / "password";
  std::string key_id;
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "SOURCE_DATE_EPOCH=1700000000"};

  void SetUp() override {
    write_text(src / "READ.ME", "read me\n");
    write_text(src / "DATA" / "BIG.BIN", pattern(70000, 5));
    write_text(password, "open sesame\n");
    const MinisignSecretKey secret = generate_secret_key();
    write_text(key, secret_key_file(secret, std::string("open sesame"), quick_cost));
    write_text(pub, public_key_file(public_key_of(secret)));
    key_id = key_id_text(secret.key_id);
  }
  RunResult run(const std::vector<std::string>& args) {
    return run_program_capture(MKINSTALLER, args, dir, &environment);
  }
  RunResult build_signed(const fs::path& with_key, const fs::path& output,
                         std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--releaser",      "ME",
                                  "--date",          "01-02-03",
                                  "--time",          "04:05",
                                  "--title",         "Demo 1.0",
                                  "--sign",          with_key.string(),
                                  "--password-file", password.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {src.string(), output.string()});
    return run(args);
  }
  RunResult verify(const fs::path& installer, const std::string& with_key) {
    return run({"--verify", installer.string(), "--key", with_key});
  }
  // minisign -V of the trailer: every byte before the last 512 against those 512.
  int stock_verify_trailer(const fs::path& installer) {
    return run_program_capture(
               "/bin/sh",
               {"-c", "head -c -512 " + sh_quoted(installer) + " >" + sh_quoted(dir / "body") +
                          " && tail -c 512 " + sh_quoted(installer) + " >" +
                          sh_quoted(dir / "trailer") + " && minisign -V -p " + sh_quoted(pub) +
                          " -m " + sh_quoted(dir / "body") + " -x " + sh_quoted(dir / "trailer")},
               dir)
        .status;
  }
};

constexpr const char* comment = "timestamp:1700000000\trelease:ME 01-02-03 04:05\ttitle:Demo 1.0";

// A signed build: the trailer and the detached signature verify with minisign -V, the
// whole file's SHA-256 with sha256sum -c, and mkinstaller --verify says who signed and
// what the trusted comment holds.
TEST_F(SignedInstallerTest, SignedBuildVerifiesWithBothTools) {
  const RunResult built = build_signed(key, setup, {"--detached", "--sha256-file"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find(setup.string() + ": signed by key " + key_id +
                           " (a trailer of 512 bytes; detached: " + setup.string() + ".minisig)\n" +
                           setup.string() + ": SHA-256 " + sha256sum_of(setup, dir) + "\n"),
            std::string::npos)
      << built.out;
  // The trailer: a minisign signature file padded with line breaks.
  const std::string bytes = read_text(setup);
  const std::string trailer = bytes.substr(bytes.size() - 512);
  EXPECT_EQ(trailer.rfind("untrusted comment: signature from mkinstaller secret key\n", 0), 0u);
  EXPECT_NE(trailer.find(std::string("\ntrusted comment: ") + comment + "\n"), std::string::npos);
  EXPECT_EQ(trailer.back(), '\n');
  EXPECT_EQ(stock_verify_trailer(setup), 0);
  const RunResult detached = run_program_capture(
      "/usr/bin/minisign", {"-V", "-p", pub.string(), "-m", setup.string()}, dir);
  EXPECT_EQ(detached.status, 0) << detached.err;
  EXPECT_NE(detached.out.find(std::string("Trusted comment: ") + comment), std::string::npos);
  const RunResult sums = run_program_capture("/bin/sh", {"-c", "sha256sum -c setup.sha256"}, dir);
  EXPECT_EQ(sums.out, "setup: OK\n");

  const std::string pub_text = read_text(pub);
  const std::string line = pub_text.substr(pub_text.find('\n') + 1, 56);
  for (const std::string& with : {pub.string(), line}) {
    const RunResult v = verify(setup, with);
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(v.out.substr(0, v.out.find("\n", v.out.find("trusted comment")) + 1),
              setup.string() + ": signature verified, key " + key_id +
                  "\ntrusted comment: " + comment + "\n");
    EXPECT_NE(v.out.find(setup.string() + ": whole: "), std::string::npos) << v.out;
  }
  // Reproducible: the same tree, key and SOURCE_DATE_EPOCH give the same bytes.
  ASSERT_EQ(build_signed(key, dir / "again").status, 0);
  EXPECT_EQ(read_text(dir / "again"), bytes);
}

// The installer does no cryptography, but says that it is signed and by which key id,
// as mkinstaller does; an unsigned one says so too.
TEST_F(SignedInstallerTest, ListingAndCheckNameTheKey) {
  ASSERT_EQ(build_signed(key, setup).status, 0);
  ASSERT_EQ(
      run({"--date", "01-02-03", "--time", "04:05", src.string(), (dir / "plain").string()}).status,
      0);
  const std::string note = "; signed by key " + key_id + " (not verified here)\n";
  const RunResult own_check = run_program_capture(setup.string(), {"--check"}, dir);
  EXPECT_EQ(own_check.status, 0) << own_check.err;
  EXPECT_TRUE(own_check.out.ends_with(note)) << own_check.out;
  const RunResult check = run({"--check", setup.string()});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_TRUE(check.out.ends_with(note)) << check.out;
  EXPECT_EQ(run({"--check", (dir / "plain").string()}).out.find("signed"), std::string::npos);

  for (const bool json : {false, true}) {
    std::vector<std::string> form{"--list"};
    if (json) form.push_back("--json");
    for (const auto& [file, shown] :
         {std::pair{setup, json ? "\"signed\": true, \"key_id\": \"" + key_id + "\""
                                : "\nsignature    key " + key_id + " (not verified here)\n"},
          std::pair{dir / "plain", json ? std::string("\"signed\": false, \"key_id\": null")
                                        : std::string("\nsignature    none\n")}}) {
      SCOPED_TRACE(file.string());
      std::vector<std::string> args = form;
      args.push_back(file.string());
      const RunResult builder = run(args);
      const RunResult own = run_program_capture(file.string(), form, dir);
      EXPECT_EQ(builder.out, own.out);
      EXPECT_NE(own.out.find(shown), std::string::npos) << own.out;
    }
  }
}

// --arch all signs every machine's installer with the one key (its password taken once),
// each program covered by its own checksum and the signature.
TEST_F(SignedInstallerTest, EveryMachinesInstallerIsSigned) {
  const RunResult built = build_signed(key, setup, {"--arch", "all"});
  ASSERT_EQ(built.status, 0) << built.err;
  int signed_count = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("setup-")) continue;
    SCOPED_TRACE(name);
    const RunResult v = verify(e.path(), pub.string());
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(stock_verify_trailer(e.path()), 0);
    ++signed_count;
  }
  EXPECT_GE(signed_count, 1) << built.out;  // one machine alone in the sanitizer build
}

// One signed fixture, each part of it changed: what --verify says (one line, status 1)
// and what --check says of the same file, and the installer's own --check. The
// installer's CRCs find damage to the program, the descriptor and the archive; only the
// signature finds a changed comment. The descriptor records the signing key's id, under
// the signature: mkinstaller refuses a trailer that names another key (the trailer's
// key id is not signed), and the installer shows the recorded one without reading the
// trailer. An installer that records none (made before the id was recorded) is read
// with the trailer's.
TEST_F(SignedInstallerTest, EveryChangeIsRefused) {
  ASSERT_EQ(build_signed(key, setup).status, 0);
  const std::string whole = read_text(setup);
  const std::string list = run({"--list", "--json", setup.string()}).out;
  const size_t descriptor = static_cast<size_t>(json_number(list, "descriptor_position"));
  const size_t archive = static_cast<size_t>(json_number(list, "archive_position"));
  // A byte of the program's text that nothing runs: its usage line.
  const size_t in_program = whole.find("--extract");
  ASSERT_LT(in_program, descriptor);
  const size_t in_comment = whole.rfind("title:Demo") + 6;
  const fs::path other_key = dir / "other.key";
  const MinisignSecretKey other = generate_secret_key();
  write_text(other_key, secret_key_file(other, std::string("open sesame"), quick_cost));
  ASSERT_EQ(build_signed(other_key, dir / "by-other").status, 0);
  ASSERT_EQ(run({src.string(), (dir / "plain").string()}).status, 0);

  const auto flipped = [&](size_t at) {
    std::string b = whole;
    b[at] ^= 0x01;
    return b;
  };
  // `b` with its descriptor changed and the descriptor's checksum made right again.
  const auto mended = [&](std::string b, const std::function<void(unsigned char*)>& change) {
    auto* d = reinterpret_cast<unsigned char*>(b.data()) + descriptor;
    change(d);
    layout::put32(d + layout::at_descriptor_checksum, 0);
    layout::put32(d + layout::at_descriptor_checksum,
                  crc32_update(0, d, layout::get64(d + layout::at_descriptor_length)));
    return b;
  };
  const auto recording = [&](uint64_t id) {
    return mended(whole, [id](unsigned char* d) {
      layout::put64(d + layout::at_extension + layout::ext_key_id, id);
    });
  };
  // The trailer's signature line naming `id`, the signature itself as it was.
  const auto trailer_naming = [&](const KeyId& id) {
    std::string b = whole;
    const size_t line = b.find('\n', b.size() - 512) + 1;
    unsigned char bytes[74];
    size_t n = 0;
    EXPECT_EQ(sodium_base642bin(bytes, sizeof bytes, b.data() + line, 100, nullptr, &n, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    std::memcpy(bytes + 2, id.data(), 8);
    char text[101];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
    b.replace(line, 100, text, 100);
    return b;
  };
  const std::string other_id = key_id_text(other.key_id);
  const std::string mismatch =
      ": the signature by key " + key_id + " does not match the file: it was changed after signing";
  struct Case {
    const char* label;
    std::string bytes;
    std::string verify_line;  // after "mkinstaller: FILE"
    int check_status;
    std::string check_words;  // in --check's line
    // The installer's own --check, where it differs from mkinstaller's (it reads no trailer).
    std::optional<std::pair<int, std::string>> own_check = std::nullopt;
  };
  const std::vector<Case> cases{
      {"a byte of the archive", flipped(archive + 100), mismatch, 1,
       "archive is damaged (checksum mismatch)"},
      {"a byte of the program", flipped(in_program), mismatch, 1,
       "program is damaged (checksum mismatch)"},
      {"a byte of the descriptor's picture", flipped(descriptor + 500),
       ": package descriptor is damaged (checksum mismatch)", 1,
       "package descriptor is damaged (checksum mismatch)"},
      {"a byte of the trusted comment", flipped(in_comment),
       ": the trusted comment does not match its signature (key " + key_id + ")", 0,
       "signed by key " + key_id},
      {"the trailer cut by a byte", whole.substr(0, whole.size() - 1), ": archive is 1 byte short",
       1, "archive is 1 byte short"},
      {"the trailer removed", whole.substr(0, whole.size() - 512), ": archive is 512 bytes short",
       1, "archive is 512 bytes short"},
      {"signed by another key", read_text(dir / "by-other"),
       ": signed by key " + key_id_text(other.key_id) + ", not by the key given (" + key_id + ")",
       0, "signed by key " + key_id_text(other.key_id)},
      {"unsigned", read_text(dir / "plain"), ": not signed (it has no signature trailer)", 0,
       "whole"},
      {"the trailer naming another key", trailer_naming(other.key_id),
       ": the signature trailer names key " + other_id + ", not key " + key_id +
           " that the descriptor records",
       1, "the signature trailer names key " + other_id, std::pair{0, "signed by key " + key_id}},
      {"the trailer's signature line unreadable",
       [&] {
         std::string b = whole;
         b[b.find('\n', b.size() - 512) + 1] = '!';
         return b;
       }(),
       ": the signature trailer names no key; the descriptor records key " + key_id, 1,
       "the signature trailer names no key", std::pair{0, "signed by key " + key_id}},
      {"the descriptor recording another key", recording(layout::get64(other.key_id.data())),
       ": the signature trailer names key " + key_id + ", not key " + other_id +
           " that the descriptor records",
       1, "not key " + other_id, std::pair{0, "signed by key " + other_id}},
      {"the descriptor recording no key", recording(0), mismatch, 0, "signed by key " + key_id,
       std::pair{0, std::string("; a signature trailer, no key id recorded")}},
      {"a key recorded, but no trailer",
       mended(whole.substr(0, whole.size() - 512),
              [](unsigned char* d) {
                d[layout::at_extension + layout::ext_trailer_kind] = layout::trailer_none;
                layout::put16(d + layout::at_extension + layout::ext_trailer_length, 0);
              }),
       ": package descriptor is damaged (a field holds an impossible value)", 1,
       "a field holds an impossible value"},
  };
  const fs::path copy = dir / "copy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_text(copy, c.bytes);
    const RunResult v = verify(copy, pub.string());
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "");
    EXPECT_EQ(v.err, "mkinstaller: " + copy.string() + c.verify_line + "\n");
    const RunResult check = run({"--check", copy.string()});
    EXPECT_EQ(check.status, c.check_status) << check.err;
    EXPECT_NE((check.out + check.err).find(c.check_words), std::string::npos)
        << check.out << check.err;
    if (c.check_status != 0) {
      // The listing's state (or its refusal) says the same.
      const RunResult list = run({"--list", copy.string()});
      EXPECT_NE((list.out + list.err).find(c.check_words), std::string::npos)
          << list.out << list.err;
    }
    fs::permissions(copy, fs::perms::owner_exec, fs::perm_options::add);
    const RunResult own = run_program_capture(copy.string(), {"--check"}, dir);
    const auto [own_status, own_words] =
        c.own_check.value_or(std::pair{c.check_status, c.check_words});
    EXPECT_EQ(own.status, own_status) << own.err;
    EXPECT_NE((own.out + own.err).find(own_words), std::string::npos) << own.out << own.err;
    EXPECT_NE(stock_verify_trailer(copy), 0);
  }
}

// The stock tool's keys sign with mkinstaller: a key pair of minisign -G -W, and a sealed
// one whose password comes from MKINSTALLER_PASSWORD in a script without a terminal.
TEST_F(SignedInstallerTest, StockKeysSignInAScript) {
  const fs::path stock_pub = dir / "stock.pub", stock_key = dir / "stock.key";
  const RunResult made = run_program_capture(
      "/usr/bin/minisign", {"-G", "-W", "-p", stock_pub.string(), "-s", stock_key.string()}, dir);
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult built = build_signed(stock_key, setup);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(verify(setup, stock_pub.string()).status, 0);

  // No terminal (setsid), the password in the environment only.
  std::vector<std::string> env = environment;
  env.push_back("MKINSTALLER_PASSWORD=open sesame");
  const RunResult scripted = run_program_capture(
      "/usr/bin/setsid",
      {"-w", MKINSTALLER, "--sign", key.string(), src.string(), (dir / "scripted").string()}, dir,
      &env);
  ASSERT_EQ(scripted.status, 0) << scripted.err;
  EXPECT_EQ(verify(dir / "scripted", pub.string()).status, 0);
  // Without it, and with a wrong one: nothing is built.
  const RunResult none = run_program_capture(
      "/usr/bin/setsid",
      {"-w", MKINSTALLER, "--sign", key.string(), src.string(), (dir / "none").string()}, dir,
      &environment);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "mkinstaller: the secret key " + key.string() +
                          " needs a password and there is no terminal to ask: give "
                          "--password-file FILE or set MKINSTALLER_PASSWORD\n");
  env.back() = "MKINSTALLER_PASSWORD=open sesamE";
  const RunResult wrong = run_program_capture(
      "/usr/bin/setsid",
      {"-w", MKINSTALLER, "--sign", key.string(), src.string(), (dir / "wrong").string()}, dir,
      &env);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "mkinstaller: " + key.string() + ": wrong password for the secret key\n");
  EXPECT_FALSE(fs::exists(dir / "none"));
  EXPECT_FALSE(fs::exists(dir / "wrong"));
}

}  // namespace
