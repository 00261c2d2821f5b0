/*
 * Checks which files of a drive are offered and how they reach the page as one JSON event. The
 * collecting tests fill a folder, call collect_usb_files and compare the names with
 * in_listing_order, because a file system lists entries in an order the test cannot predict. The
 * scan_drive tests capture the events through a handler that records them. read_offered_file takes
 * only a path and answers from what an earlier scan_drive offered, so a scan has to come first and
 * a later one changes the answers.
 */
#include "usb/scanner.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "temp_dir.h"

namespace tarnwick::usb {
namespace {

namespace fs = std::filesystem;
using testing::in_listing_order;
using testing::TempDir;
using testing::write_file;

// Keeps order and duplicates, so comparing the result checks the sequence as well as which files
// were taken.
std::vector<std::string> names_of(const std::vector<UsbFile>& files) {
  std::vector<std::string> names;
  for (const UsbFile& f : files) names.push_back(f.name);
  return names;
}

// The refused entries each fail a different rule: header, other extension, file in a subfolder,
// size, text that is not UTF-8, and a name with nothing before ".c".
TEST(CollectUsbFiles, TakesOnlyReadableSourceFilesOfTheRootFolderInListingOrder) {
  TempDir drive;
  const fs::path& d = drive.path();
  write_file(d / "main.c", "int main(void) { return 0; }\n");
  write_file(d / "util.CPP", "void util() {}\n");
  write_file(d / "lib.cc", "int lib = 1;\n");
  write_file(d / "notes.h", "#pragma once\n");
  write_file(d / "readme.txt", "hello\n");
  fs::create_directory(d / "src");
  write_file(d / "src" / "a.c", "int a;\n");
  // 3,000,000 bytes is more than 2 MiB, which is 2,097,152 bytes.
  write_file(d / "big.c", std::string(3'000'000, 'x'));
  // The byte 0xE9 opens a multi-byte UTF-8 sequence, but a plain quote follows it, so the text is
  // not valid UTF-8.
  write_file(d / "latin.c", "char* s = \"caf\xE9\";\n");
  write_file(d / ".c", "int hidden;\n");

  const std::vector<UsbFile> files = collect_usb_files(d.string());

  EXPECT_EQ(names_of(files), in_listing_order(d, {"main.c", "util.CPP", "lib.cc"}));
  for (const UsbFile& f : files) {
    EXPECT_EQ(f.path, d.string() + "/" + f.name);
    // Binary mode gives the bytes as stored, so the collected content is held against exactly what
    // is on disk.
    std::ifstream in(d / f.name, std::ios::binary);
    EXPECT_EQ(f.content, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

// A leading dot does not start an extension: ".c" is refused, while ".x.c" has the extension ".c"
// and is taken. Blanks count as part of the extension, so "k.c " and "l. c" fail.
TEST(CollectUsbFiles, AcceptsOnlyTheSourceExtensionsAfterAsciiLowerCasing) {
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {
      {"a.c", true},
      {"b.C", true},
      {"c.cpp", true},
      {"d.CpP", true},
      {"e.cc", true},
      {"f.Cc", true},
      {".x.c", true},
      {"g.h", false},
      {"h.hpp", false},
      {"i.cxx", false},
      {"j.c++", false},
      {"file.c.txt", false},
      {".c", false},
      {".cpp", false},
      {"c", false},
      {"noext", false},
      {"trailing.", false},
      {"k.c ", false},
      {"l. c", false},
      {"m.\xC4\x8B", false},
      {"n.\xEF\xBD\x83", false},  // fullwidth c: only ASCII letters fold
  };
  TempDir drive;
  std::set<std::string> expected;
  for (const Case& c : cases) {
    write_file(drive.path() / c.name, "int x;\n");
    if (c.taken) expected.insert(c.name);
  }
  const std::vector<std::string> names = names_of(collect_usb_files(drive.path().string()));
  // Compared as sets, since this test is about which names are taken and not their order.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

TEST(CollectUsbFiles, SizeLimitIsInclusiveAndEmptyFilesCount) {
  TempDir drive;
  // One file sits exactly on the limit and the next is a single byte over it, so an off-by-one in
  // the comparison shows up either way.
  write_file(drive.path() / "exact.c", std::string(USB_MAX_FILE_BYTES, 'a'));
  write_file(drive.path() / "over.c", std::string(USB_MAX_FILE_BYTES + 1, 'a'));
  write_file(drive.path() / "empty.c", "");

  const std::vector<UsbFile> files = collect_usb_files(drive.path().string());

  EXPECT_EQ(names_of(files), in_listing_order(drive.path(), {"exact.c", "empty.c"}));
  for (const UsbFile& f : files)
    EXPECT_EQ(f.content.size(), f.name == "exact.c" ? USB_MAX_FILE_BYTES : 0u) << f.name;
}

// The 45 sources exceed the limit on their own. The headers written between them have to be
// skipped without using up any of it.
TEST(CollectUsbFiles, StopsAtTheFirstFortyAcceptedFilesInListingOrder) {
  TempDir drive;
  std::set<std::string> accepted;
  for (int i = 0; i < 45; ++i) {
    const std::string name = "f" + std::to_string(i) + ".c";
    write_file(drive.path() / name, "int f" + std::to_string(i) + ";\n");
    write_file(drive.path() / ("f" + std::to_string(i) + ".h"), "#pragma once\n");
    accepted.insert(name);
  }
  std::vector<std::string> expected = in_listing_order(drive.path(), accepted);
  // Cuts the listing after the limit. Which files remain depends on listing order, so sorting by
  // name before counting could pick others.
  expected.resize(USB_MAX_FILES);

  EXPECT_EQ(names_of(collect_usb_files(drive.path().string())), expected);
}

TEST(CollectUsbFiles, KeepsContentByteForByte) {
  TempDir drive;
  // Holds a byte order mark, CR LF line ends and a zero byte. None of them may be stripped,
  // converted or taken as the end of the text. The length 5 is given because the literal would
  // otherwise stop at its zero byte.
  const std::string content =
      "\xEF\xBB\xBF// \xC3\xA9t\xC3\xA9 \xE2\x9C\xA6\r\nint main() {\r\n\treturn 0;\r\n}\r\n" +
      std::string("\0tail", 5);
  write_file(drive.path() / "bom.c", content);

  const std::vector<UsbFile> files = collect_usb_files(drive.path().string());

  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].content, content);
}

// The name is replaced as a whole, but in the path each bad byte turns into U+FFFD: 0xFF 0xFE
// gives two of them. That path no longer matches the name on disk, yet the content is still read.
TEST(CollectUsbFiles, NameNotValidUtf8BecomesFileAndItsPathIsReplaced) {
  TempDir drive;
  write_file(drive.path() / "bad\xFF\xFEname.c", "int x;\n");

  const std::vector<UsbFile> files = collect_usb_files(drive.path().string());

  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "file");
  EXPECT_EQ(files[0].path, drive.path().string() + "/bad\xEF\xBF\xBD\xEF\xBF\xBDname.c");
  EXPECT_EQ(files[0].content, "int x;\n");
}

TEST(CollectUsbFiles, FollowsOnlyLinksThatStayOnTheDrive) {
  TempDir top;
  const fs::path drive = top.path() / "drive";
  // Lies beside the drive folder, so a relative link can reach it through "..".
  const fs::path outside = top.path() / "home";
  fs::create_directories(drive / "sub");
  fs::create_directories(outside);
  write_file(outside / "id_key.c", "SECRET\n");
  write_file(drive / "real.c", "int real;\n");
  write_file(drive / "sub" / "deep.c", "int deep;\n");

  fs::create_symlink("real.c", drive / "alias.c");
  fs::create_symlink(drive / "real.c", drive / "absolute.c");
  // Steps out of the drive and back in. It is accepted, so what counts is where a link ends, not
  // whether its text contains "..".
  fs::create_symlink("../drive/sub/deep.c", drive / "roundabout.c");
  // A file in a subfolder is not collected by itself, but a link to it in the root folder is.
  fs::create_symlink("sub/deep.c", drive / "deeper.c");
  fs::create_symlink("../home/id_key.c", drive / "main.c");
  fs::create_symlink(outside / "id_key.c", drive / "stolen.c");
  fs::create_symlink("/etc/hostname", drive / "system.c");
  // Resolves within the drive, but to a folder, so the .c name alone is not enough.
  fs::create_symlink("sub", drive / "folder.c");
  fs::create_symlink("nowhere.c", drive / "dangling.c");
  // Points at itself and cannot be resolved. It has to be skipped without ending the scan.
  fs::create_symlink("loop.c", drive / "loop.c");

  const std::vector<UsbFile> files = collect_usb_files(drive.string());

  EXPECT_EQ(names_of(files), in_listing_order(drive, {"real.c", "alias.c", "absolute.c",
                                                      "roundabout.c", "deeper.c"}));
  // Looks at the contents too, because a list of names would not show text that came from outside
  // the drive.
  for (const UsbFile& f : files) EXPECT_NE(f.content, "SECRET\n") << f.name;
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
// plain open would hang the test. The link y.c covers the same case after a link is followed.
TEST(CollectUsbFiles, SkipsAFifoWithoutWaitingOnIt) {
  TempDir drive;
  ASSERT_EQ(mkfifo((drive.path() / "x.c").c_str(), 0600), 0);
  fs::create_symlink("x.c", drive.path() / "y.c");
  write_file(drive.path() / "ok.c", "int ok;\n");

  EXPECT_EQ(names_of(collect_usb_files(drive.path().string())), std::vector<std::string>{"ok.c"});
}

// Neither a missing path nor a regular file given as the root may throw; both give an empty list.
TEST(CollectUsbFiles, AFolderThatCannotBeListedGivesNothing) {
  TempDir top;
  EXPECT_TRUE(collect_usb_files((top.path() / "gone").string()).empty());
  write_file(top.path() / "plain.c", "int x;\n");
  EXPECT_TRUE(collect_usb_files((top.path() / "plain.c").string()).empty());
}

// Keeps the payload as raw text, so a test can compare its exact bytes or parse it.
struct Emitted {
  std::string event, payload;
};

// The handler holds a reference to the vector, so the vector has to outlive the returned handle.
AppHandle recording_app(std::vector<Emitted>& sent) {
  return AppHandle{[&sent](const std::string& event, const std::string& payload) {
    sent.push_back({event, payload});
  }};
}

TEST(ScanDrive, SendsOneEventWithCompactOrderedJson) {
  TempDir top;
  // A backslash, quotes and a non-ASCII letter in the mount point itself.
  const std::string mount = top.path().string() + "/sti\\ck \"q\" \xC3\xBC";
  fs::create_directory(mount);
  write_file(mount + "/h\xC3\xA9llo.c",
             "int main() {\r\n\treturn 0; /* \xE2\x9C\xA6 \\ \" */\x01\n}\n");
  write_file(mount + "/notes.h", "#pragma once\n");

  std::vector<Emitted> sent;
  scan_drive(recording_app(sent), mount);

  // The mount point as JSON text: the backslash is doubled and the quotes are escaped, while the
  // non-ASCII letter stays as UTF-8.
  const std::string json_mount = top.path().string() + "/sti\\\\ck \\\"q\\\" \xC3\xBC";
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "usb-code-found");
  EXPECT_EQ(sent[0].payload,
            "{\"mount\":\"" + json_mount +
                "\",\"files\":[{\"name\":\"h\xC3\xA9llo.c\",\"path\":\"" + json_mount +
                "/h\xC3\xA9llo.c\",\"content\":\"int main() {\\r\\n\\treturn 0; /* \xE2\x9C\xA6 "
                "\\\\ \\\" */\\u0001\\n}\\n\"}]}");
}

TEST(ScanDrive, SendsEveryFileInListingOrder) {
  TempDir drive;
  write_file(drive.path() / "a.c", "A");
  write_file(drive.path() / "b.cpp", "B");
  write_file(drive.path() / "c.cc", "C");

  std::vector<Emitted> sent;
  scan_drive(recording_app(sent), drive.path().string());

  ASSERT_EQ(sent.size(), 1u);
  // Parsing is enough here, since a JSON array keeps its order.
  const auto payload = nlohmann::json::parse(sent[0].payload);
  std::vector<std::string> names;
  for (const auto& f : payload.at("files")) names.push_back(f.at("name"));
  EXPECT_EQ(names, in_listing_order(drive.path(), {"a.c", "b.cpp", "c.cc"}));
  EXPECT_EQ(payload.at("mount"), drive.path().string());
}

// A drive with only refused files and a folder that does not exist both stay silent; no event with
// an empty list is sent.
TEST(ScanDrive, SendsNothingWhenNothingIsFound) {
  TempDir drive;
  write_file(drive.path() / "notes.h", "#pragma once\n");
  write_file(drive.path() / "latin.c", "caf\xE9");
  std::vector<Emitted> sent;
  scan_drive(recording_app(sent), drive.path().string());
  scan_drive(recording_app(sent), (drive.path() / "gone").string());
  EXPECT_TRUE(sent.empty());
}

// The bad byte becomes U+FFFD in the mount and in the file paths alike, so the two still agree.
// Unlike a bad file name, the mount is not swapped for a fixed word. The parse below would throw
// if the raw byte were sent.
TEST(ScanDrive, AMountPointNotValidUtf8IsSentAsText) {
  TempDir top;
  const std::string mount = top.path().string() + "/card\xFF";
  fs::create_directory(mount);
  write_file(mount + "/main.c", "int x;\n");

  std::vector<Emitted> sent;
  scan_drive(recording_app(sent), mount);

  ASSERT_EQ(sent.size(), 1u);
  const auto payload = nlohmann::json::parse(sent[0].payload);
  const std::string replaced = top.path().string() + "/card\xEF\xBF\xBD";
  EXPECT_EQ(payload.at("mount"), replaced);
  EXPECT_EQ(payload.at("files").at(0).at("path"), replaced + "/main.c");
}

TEST(ScanDrive, ALargeDriveOffersFilesByNameAndReadsOneWhenAsked) {
  TempDir drive;
  // Three files of 200 KiB, each of byte 0x01 (six bytes apiece in JSON), and a small one.
  const std::string big(200 * 1024, '\x01');
  for (const char* name : {"a.c", "b.c", "c.c"}) write_file(drive.path() / name, big);
  write_file(drive.path() / "small.c", "int s;\n");
  write_file(drive.path() / "notes.h", "#pragma once\n");

  std::vector<Emitted> sent;
  scan_drive(recording_app(sent), drive.path().string());
  ASSERT_EQ(sent.size(), 1u);
  // The inline limit counts bytes on disk, and a 0x01 byte grows to six characters in JSON, hence
  // the factor. The added 4096 leaves room for names, paths and punctuation.
  EXPECT_LT(sent[0].payload.size(), USB_INLINE_BYTES * 6 + 4096);
  // The ordered variant keeps the keys as they were sent; plain nlohmann::json would sort them and
  // hide a wrong order.
  const auto payload = nlohmann::ordered_json::parse(sent[0].payload);
  ASSERT_EQ(payload.at("files").size(), 4u);
  // Contents travel in listing order while they fit in USB_INLINE_BYTES; the rest are empty.
  size_t inline_total = 0, deferred = 0;
  for (const auto& f : payload.at("files")) {
    std::vector<std::string> members;
    for (const auto& [key, value] : f.items()) members.push_back(key);
    EXPECT_EQ(members, (std::vector<std::string>{"name", "path", "content"}));
    const std::string content = f.at("content");
    const std::string path = f.at("path");
    const std::string on_disk = tarnwick::testing::read_file(path);
    // None of the four files is empty on disk, so empty content here means the file was left for
    // later reading.
    if (content.empty()) {
      ++deferred;
      // A file may be left out only if adding it to what was already sent would pass the limit.
      EXPECT_GT(inline_total + on_disk.size(), USB_INLINE_BYTES);
    } else {
      inline_total += content.size();
      EXPECT_EQ(content, on_disk);
    }
    // Every offered file, deferred or not, reads as it is on the drive.
    const Result<std::string> read = read_offered_file(path);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), on_disk);
  }
  EXPECT_LE(inline_total, USB_INLINE_BYTES);
  // Two big files make 409,600 bytes and a third would make 614,400, so one is deferred. small.c
  // has to travel inline even when it is listed after that one.
  EXPECT_EQ(deferred, 1u);

  // Only what was offered, and only while it still passes the rules.
  const std::string a = (drive.path() / "a.c").string();
  // The first path is on the drive but was refused by the scan, the second is outside it. Both get
  // the same message.
  for (const fs::path& never : {drive.path() / "notes.h", fs::path("/etc/passwd")}) {
    const Result<std::string> r = read_offered_file(never.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Couldn't load that file: it is not among the files the drive offered.");
  }
  // This path was offered and could be read a moment ago. The rules are applied again at reading
  // time, so the new bytes, which are not UTF-8, are refused.
  write_file(a, "caf\xE9");
  EXPECT_EQ(read_offered_file(a).error(),
            "Couldn't load a.c: it is gone from the drive, or no longer a C or C++ text file of "
            "at most 2 MiB.");
  // The offered path now leads off the drive, so having been offered earlier does not help it.
  fs::remove(drive.path() / "b.c");
  fs::create_symlink("/etc/passwd", drive.path() / "b.c");
  EXPECT_FALSE(read_offered_file((drive.path() / "b.c").string()).ok());

  // A later drive's event replaces what may be read.
  TempDir other;
  write_file(other.path() / "next.c", "int n;\n");
  scan_drive(recording_app(sent), other.path().string());
  // small.c is still unchanged on the first drive, so only the newer scan can be the reason for
  // this refusal.
  EXPECT_FALSE(read_offered_file((drive.path() / "small.c").string()).ok());
  EXPECT_EQ(read_offered_file((other.path() / "next.c").string()).value(), "int n;\n");
}

TEST(ScanDrive, AShellThatThrowsDoesNotTakeTheWatcherDown) {
  TempDir drive;
  write_file(drive.path() / "main.c", "int x;\n");
  int calls = 0;
  AppHandle app{[&calls](const std::string&, const std::string&) {
    ++calls;
    throw std::runtime_error("no page");
  }};
  // An exception from the event handler has to be caught inside scan_drive and not reach its
  // caller.
  EXPECT_NO_THROW(scan_drive(app, drive.path().string()));
  // Shows that the handler was really reached, and that the event is not sent again after the
  // failure.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tarnwick::usb
