// What the history takes from the operating system, on each system (this file is also built into
// the Windows build's tests): SHA-256, a file that is only appended to, and the computer's name.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "os/HistorySystem.h"
#include "tests/core/TestSupport.h"

namespace hidfw::cli {
namespace {

std::string hexOf(const Sha256::Digest& digest) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) text += {hex[b >> 4], hex[b & 15]};
  return text;
}

struct DigestCase {
  std::string message;
  std::size_t repeat;  // the message given this many times, in one update() each
  const char* digest;  // the published SHA-256 of the whole
};

TEST(HistorySystem, Sha256GivesThePublishedDigests) {
  const DigestCase cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A million "a", in pieces that do not fall on the 64-byte blocks.
      {std::string(1000, 'a'), 1000,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const DigestCase& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 10) + " x" + std::to_string(c.repeat));
    Sha256 sha;
    for (std::size_t k = 0; k < c.repeat; ++k)
      sha.update(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
    const std::optional<Sha256::Digest> digest = sha.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hexOf(*digest), c.digest);
  }
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two writers on one file at once, as two runs with the same --log: every line lands whole at the
// end, after what the file held before, none over another.
TEST(HistorySystem, AppendsOfTwoWritersAtOnceAllLandWholeAtTheEnd) {
  const test::TempFolder folder;
  const std::filesystem::path path = folder.path() / std::filesystem::path(u8"журнал €.jsonl");
  { std::ofstream(path, std::ios::binary) << "before\n"; }

  AppendOnlyFile first(path);
  AppendOnlyFile second(path);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(first.appendWhole("one\n"));
  EXPECT_TRUE(second.appendWhole("two, a longer line\n"));
  EXPECT_TRUE(first.appendWhole("three\n"));
  EXPECT_EQ(fileText(path), "before\none\ntwo, a longer line\nthree\n");
}

// A last line left without its line break (a writer cut off, an edit by hand) does not swallow
// the next one: it is ended first.
TEST(HistorySystem, ALineIsNeverGluedToALastLineWithoutItsBreak) {
  const test::TempFolder folder;
  const std::filesystem::path path = folder.path() / "h.jsonl";
  { std::ofstream(path, std::ios::binary) << "{\"cut\": "; }
  AppendOnlyFile file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(file.appendWhole("one\n"));
  EXPECT_TRUE(file.appendWhole("two\n"));
  EXPECT_EQ(fileText(path), "{\"cut\": \none\ntwo\n");
}

#ifndef _WIN32
// The terminal's device with no terminal behind it (a service, a cron job) is a device that
// cannot be opened, not a FIFO: it is said in the system's words.
TEST(HistorySystem, TheTerminalWithoutOneIsSaidInTheSystemsWords) {
  AppendOnlyFile file("/dev/tty");
  if (file.ok()) GTEST_SKIP() << "this process has a terminal";
  EXPECT_EQ(file.error().find("neither a regular file"), std::string::npos) << file.error();
}

// A file opened again at its path after it was moved away (log rotation) is not opened through a
// symbolic link that someone put there meanwhile: the lines would go to any file it names.
TEST(HistorySystem, AFileOpenedAgainIsNotOpenedThroughALink) {
  const test::TempFolder folder;
  const std::filesystem::path path = folder.path() / "h.jsonl";
  const std::filesystem::path victim = folder.path() / "victim";
  { std::ofstream(victim, std::ios::binary) << "keep\n"; }
  std::filesystem::create_symlink(victim, path);
  AppendOnlyFile again(path, /*throughLink=*/false);
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.error().find("symbolic link"), std::string::npos) << again.error();
  EXPECT_EQ(fileText(victim), "keep\n");
  AppendOnlyFile first(path);  // a history the user named through a link is theirs to name
  EXPECT_TRUE(first.ok()) << first.error();
}
#endif

TEST(HistorySystem, AFileThatCannotBeMadeSaysWhyAndTakesNothing) {
  const test::TempFolder folder;
  AppendOnlyFile file(folder.path() / "no such folder" / "h.jsonl");
  EXPECT_FALSE(file.ok());
  EXPECT_FALSE(file.error().empty());
  // The sentence that takes the reason ends it.
  EXPECT_FALSE(file.error().ends_with('.')) << file.error();
  EXPECT_FALSE(file.appendWhole("lost\n"));
}

// The system's null device is a history that takes every line (a device is not flushed as a file
// on a disk is, which it refuses).
TEST(HistorySystem, TheNullDeviceTakesLines) {
#ifdef _WIN32
  AppendOnlyFile file("NUL");
#else
  AppendOnlyFile file("/dev/null");
#endif
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(file.appendWhole("one\n")) << file.error();
  EXPECT_FALSE(file.movedAway());
}

TEST(HistorySystem, TheComputerHasAName) { EXPECT_FALSE(hostName().empty()); }

}  // namespace
}  // namespace hidfw::cli
