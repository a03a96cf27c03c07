// The installer stubs for several machines inside mkinstaller: each named by its own
// program header, --arch choosing one or all of them, --version listing them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builder/stub.h"
#include "builder_helpers.h"
#include "installer/package/layout.h"
#include "installer/package/program_machine.h"
#include "support.h"

namespace {

using namespace builder_test;

// The length goes along with the pointer because a program holds zero bytes and a string_view need
// not end in one.
const char* machine_of(std::string_view program) {
  return program_machine(reinterpret_cast<const unsigned char*>(program.data()), program.size());
}

// The locator is where the position of the package's descriptor goes once an installer is built. A
// stub must hold exactly one, or the place to fill in would be ambiguous.
TEST(CarriedStubs, EachIsNamedByItsHeaderAndHasOneEmptyLocator) {
  ASSERT_TRUE(carried_stub(own_machine()).has_value());
  EXPECT_EQ(carried_stub(own_machine())->program, installer_stub());
  for (const CarriedStub& stub : carried_stubs()) {
    SCOPED_TRACE(std::string(stub.machine));
    EXPECT_EQ(machine_of(stub.program), stub.machine);
    const std::optional<size_t> locator = find_locator(stub.program);
    ASSERT_TRUE(locator.has_value());
    // The second search begins one byte after the first match, so it would find even a copy that
    // overlaps the first.
    EXPECT_FALSE(find_locator(stub.program.substr(*locator + 1)).has_value());
    // The field is still zero in a bare stub, since no package follows it yet.
    EXPECT_EQ(layout::get64(reinterpret_cast<const unsigned char*>(stub.program.data()) + *locator +
                            layout::locator_descriptor_position),
              0u);
  }
}

// Headers that are none of the stubs' machines, made from this machine's stub's by
// changing one field.
TEST(ProgramMachine, OtherHeadersAreUnknown) {
  // Only the header's bytes are kept, which is as much as program_machine is given in these cases.
  const std::string own(installer_stub().substr(0, program_header_bytes));
  // Returns a changed copy and leaves `own` as it was, so the cases don't affect one another. The
  // bytes must fit within the header, because the string is indexed without a check and does not
  // grow.
  auto with = [&](size_t at, std::initializer_list<unsigned char> bytes) {
    std::string h = own;
    for (unsigned char b : bytes) h[at++] = static_cast<char>(b);
    return h;
  };
  // Offsets follow the ELF header: byte 4 is the class (1 for 32-bit), byte 5 the byte order (2
  // for big-endian), 18 the machine number, and 36 the flags of a 32-bit header. For a Windows
  // program the four bytes at 0x3C give the PE header's position, low byte first, so "\x80\0\0\0"
  // is 0x80 and "\xFE\x01\0\0" is 510. Strings with zero bytes carry an explicit length, since
  // they would otherwise be cut at the first zero.
  const struct {
    const char* label;
    std::string header;
    const char* machine;
  } cases[] = {
      {"this machine's", own, OWN_MACHINE},
      {"one byte short", own.substr(0, program_header_bytes - 1), "unknown"},
      {"no ELF magic", with(0, {'M', 'Z'}), "unknown"},
      {"a Windows program",
       with(0, {'M', 'Z'})
           .replace(0x3C, 4, std::string("\x80\0\0\0", 4))
           .replace(0x80, 6, std::string("PE\0\0\x64\x86", 6)),
       "win64"},
      {"a 32-bit Windows program",
       with(0, {'M', 'Z'})
           .replace(0x3C, 4, std::string("\x80\0\0\0", 4))
           .replace(0x80, 6, std::string("PE\0\0\x4c\x01", 6)),
       "unknown"},
      {"a PE header past the bytes read",
       with(0, {'M', 'Z'}).replace(0x3C, 4, std::string("\xFE\x01\0\0", 4)), "unknown"},
      {"big-endian", with(5, {2}), "unknown"},
      {"x86-64's number in a 32-bit header", with(4, {1}), "unknown"},
      {"i386", with(4, {1}).replace(18, 2, std::string("\x03\x00", 2)), "i386"},
      {"i386's number in a 64-bit header", with(18, {3, 0}), "unknown"},
      {"aarch64's number", with(18, {183, 0}), "aarch64"},
      {"32-bit ARM, hard float",
       with(4, {1})
           .replace(18, 2, std::string("\x28\x00", 2))
           .replace(36, 4, std::string("\x00\x04\x00\x05", 4)),
       "armhf"},
      {"32-bit ARM, soft float",
       with(4, {1})
           .replace(18, 2, std::string("\x28\x00", 2))
           .replace(36, 4, std::string("\x00\x02\x00\x05", 4)),
       "unknown"},
      {"RISC-V", with(18, {243, 0}), "unknown"},
  };
  // The answer is compared as text, because two equal names need not share an address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_STREQ(
        program_machine(reinterpret_cast<const unsigned char*>(c.header.data()), c.header.size()),
        c.machine);
  }
}

class ArchOption : public testing::Test {
 protected:
  // Both a file at the top and one in a folder are packed, so the table holds a directory as well
  // as files.
  void SetUp() override {
    write_text(src / "README.TXT", "read me\r\n");
    write_text(src / "BIN" / "TOOL.EXE", pattern(3000, 1));
  }
  // The installer's first bytes are its stub's, but for the descriptor's position in
  // the locator.
  static bool begins_with_stub(const std::string& installer, std::string_view stub) {
    // The result is used without a check, so the stub must have a locator.
    const size_t locator = *find_locator(stub);
    // Eight bytes are left out of the comparison because the builder fills them in. With the field
    // at 1000 in a stub of 5000 bytes, bytes 0 to 999 and 1008 to 4999 must match. The installer
    // must also be longer than the stub, as the package comes after it.
    const size_t position = locator + layout::locator_descriptor_position;
    return installer.size() > stub.size() &&
           installer.compare(0, position, stub, 0, position) == 0 &&
           installer.compare(position + 8, stub.size() - position - 8, stub, position + 8) == 0;
  }
  // Must be declared before `src`, which is initialised from its path; members are built in the
  // order they are declared.
  ScratchDir scratch;
  const fs::path src = scratch.path() / "src";
};

// Without --arch the result begins with this machine's own stub. With one machine named, one
// installer is written under the name asked for; with "all", one for each carried stub.
TEST_F(ArchOption, PicksOneStubOrWritesOneInstallerForEach) {
  const fs::path plain = scratch.path() / "plain";
  const RunResult made = mkinstaller({src.string(), plain.string()}, scratch.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(begins_with_stub(read_text(plain), installer_stub()));

  for (const CarriedStub& stub : carried_stubs()) {
    SCOPED_TRACE(std::string(stub.machine));
    // A Windows installer's name ends in ".exe" (the name asked for gets it).
    const std::string exe = stub.machine == "win64" ? ".exe" : "";
    const fs::path asked = scratch.path() / ("one-" + std::string(stub.machine));
    const fs::path one = asked.string() + exe;
    const RunResult r = mkinstaller(
        {"--arch", std::string(stub.machine), src.string(), asked.string()}, scratch.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(begins_with_stub(read_text(one), stub.program));
    // The heading with its padding is 13 characters and the line break one more, so for win64 the
    // first 19 characters of the listing are compared.
    EXPECT_EQ(mkinstaller({"--list", one.string()}, scratch.path())
                  .out.substr(0, 13 + stub.machine.size() + 1),
              "machine      " + std::string(stub.machine) + "\n");
  }

  const fs::path all = scratch.path() / "all";
  const RunResult r = mkinstaller({"--arch=all", src.string(), all.string()}, scratch.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // With "all" the name given is only a stem: each installer gets "-" and its machine added, and
  // nothing is written under the bare name.
  EXPECT_FALSE(fs::exists(all));
  const std::string own_list = mkinstaller({"--list", plain.string()}, scratch.path()).out;
  for (const CarriedStub& stub : carried_stubs()) {
    const fs::path each =
        all.string() + "-" + std::string(stub.machine) + (stub.machine == "win64" ? ".exe" : "");
    EXPECT_TRUE(begins_with_stub(read_text(each), stub.program)) << each;
    // The same package behind each program: the same table.
    const std::string list = mkinstaller({"--list", each.string()}, scratch.path()).out;
    // The comparison starts at the line that begins with "#", because the lines above it differ
    // between machines, the machine's name among them. If no such line existed, substr would throw
    // and the test would fail.
    EXPECT_EQ(list.substr(list.find("\n#")), own_list.substr(own_list.find("\n#"))) << each;
  }
  // Counts how often the summary's wording appears in the output. Stepping one past each match
  // keeps the loop from finding the same one again.
  size_t summaries = 0;
  for (size_t at = 0; (at = r.out.find(" entries (", at)) != std::string::npos; ++at) ++summaries;
  EXPECT_EQ(summaries, carried_stubs().size()) << r.out;
}

// Machine names are matched exactly, so a capital X is refused, as is an empty name. Every refusal
// exits with status 2 and leaves no output file behind.
TEST_F(ArchOption, RefusalsAndTheVersion) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refusals[] = {
      {{"--arch", "sparc", "src", "out"}, "--arch takes "},
      {{"--arch", "", "src", "out"}, "--arch takes "},
      {{"--arch", "X86_64", "src", "out"}, "--arch takes "},
      {{"--arch", "aarch64", "--list", "out"}, "build options cannot be used with --list"},
      {{"--arch"}, "--arch needs a value"},
  };
  for (const auto& c : refusals) {
    // One case has a single argument, so the second is read only when it is there.
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0]);
    const RunResult r = mkinstaller(c.args, scratch.path());
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the start, so this checks how the message begins and
    // leaves the rest open, such as the list of machines.
    EXPECT_EQ(r.err.rfind("mkinstaller: " + c.err, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(scratch.path() / "out"));
  }

  // Builds the expected list in the order of carried_stubs: a space before the first machine and a
  // comma before each later one, as in " a (10 bytes), b (20 bytes)".
  std::string machines;
  for (const CarriedStub& stub : carried_stubs())
    machines += (machines.empty() ? " " : ", ") + std::string(stub.machine) + " (" +
                std::to_string(stub.program.size()) + " bytes)";
  const RunResult version = mkinstaller({"--version"}, scratch.path());
  EXPECT_EQ(version.status, 0);
  // The first line of the output is skipped, and everything after it must match.
  EXPECT_EQ(version.out.substr(version.out.find('\n') + 1), "installers for:" + machines + "\n");
}

}  // namespace
