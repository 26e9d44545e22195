/*
 * Tests a registry emulation whose keys and values live in a plain text file under the test root.
 * It is reached both through the Win32 Reg* calls and through platform helpers such as
 * registryString and setRegistryString. The Registry fixture adds create, which makes a key under
 * HKEY_LOCAL_MACHINE, and setString, which stores a REG_SZ with or without its terminator counted.
 * The tests cover Win32 type and size rules, key and handle errors, the file format and its
 * tolerance of hand edits, reloading after outside changes, concurrent writers and minimal
 * rewrites. The VIVORA_REG_TOOL program, run through runTool, is checked for exit codes and
 * messages.
 */
#include "platform/platform.h"
#include "platform/win32.h"
#include "temp_root.h"
#include "unprivileged.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

namespace {

class Registry : public TempRoot {
 protected:
  // Checks with EXPECT_EQ because an ASSERT cannot be used in a function that returns a value. If
  // the create fails, the test goes on with a null key.
  HKEY create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    return key;
  }
  // With countTerminator false only strlen bytes are passed, so a test can store a string without
  // its trailing zero.
  LONG setString(HKEY key, const char* name, const char* value, bool countTerminator = true) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + (countTerminator ? 1 : 0)));
  }
};

TEST_F(Registry, ValuesRoundTripWithTheirTypes) {
  HKEY key = create("Software\\Kestrin Imaging");
  // A caller that forgets the terminator still gets a proper string back.
  ASSERT_EQ(setString(key, "ProfilesDir", "C:\\Profiles", false), ERROR_SUCCESS);
  // The DWORD is passed by address with size 4, so its four bytes in memory are what gets stored.
  const DWORD fatal = 0x12345678;
  ASSERT_EQ(RegSetValueExA(key, "fatal", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fatal), 4), ERROR_SUCCESS);
  // The blob holds a zero byte to show that binary data is kept by length, not cut like a string.
  const BYTE blob[] = {0, 1, 0xFF};
  ASSERT_EQ(RegSetValueExA(key, "Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  RegCloseKey(key);

  // Key paths and value names match case-insensitively, so the key is reopened and its values
  // queried under other spellings.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\kestrin imaging", &key), ERROR_SUCCESS);
  DWORD type = 0, size = 64;
  BYTE data[64];
  ASSERT_EQ(RegQueryValueExA(key, "PROFILESDIR", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // 12 is the 11 characters of C:\Profiles plus the terminator the store added, although the
  // caller passed only 11 bytes.
  EXPECT_EQ(size, 12u); // terminator included
  EXPECT_STREQ(reinterpret_cast<char*>(data), "C:\\Profiles");
  size = 4;
  DWORD value = 0;
  ASSERT_EQ(RegQueryValueExA(key, "fatal", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, fatal);
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExA(key, "blob", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, blob, 3), 0);

  // Once the value is deleted, both a query and a second delete report ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(RegDeleteValueA(key, "Blob"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Blob", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "Blob"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, QuerySizesFollowWin32) {
  HKEY key = create("Software\\Vivora");
  ASSERT_EQ(setString(key, "Name", "abcdef"), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // No buffer: a size query.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // 7 is the six characters of abcdef plus the terminator.
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(type, REG_SZ);
  // Too small: ERROR_MORE_DATA and the size needed.
  char buf[16] = "unchanged";
  size = 6;
  // Offered 6 bytes, the call answers ERROR_MORE_DATA and writes the 7 it needs into size.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  // Exactly enough.
  size = 7;
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "abcdef");
  // A buffer without a size, or a reserved pointer, is refused.
  EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  // The reserved argument must be a null pointer; even a pointer to a zero DWORD is refused.
  EXPECT_EQ(RegQueryValueExA(key, "Name", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  // The "size" of the default value and of a missing one.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // An empty name stores the default value, which a null name then reads: 5 is "dflt" plus its
  // terminator.
  ASSERT_EQ(setString(key, "", "dflt"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 5u);
  RegCloseKey(key);
}

TEST_F(Registry, MissingKeysAndBadHandles) {
  // key starts as a non-null value, so the test proves that a failed open sets the output handle
  // to null.
  HKEY key = reinterpret_cast<HKEY>(0x1);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Nobody", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // RegOpenKeyExA reports the same missing key as RegOpenKeyA.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Nobody", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A key made deep down makes its parents exist too.
  RegCloseKey(create("Software\\A\\B\\C"));
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\a", &key), ERROR_SUCCESS);
  HKEY child = nullptr;
  // A path can be opened relative to an open key, again in any case.
  EXPECT_EQ(RegOpenKeyA(key, "b\\C", &child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed or made-up handle is refused.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyA(reinterpret_cast<HKEY>(0x1234), "x", &child), ERROR_INVALID_HANDLE);
  // A slash is part of a key's name, not a separator.
  RegCloseKey(create("Software\\Fonts/Sizes"));
  // Software\Fonts does not exist: create made a single key named Fonts/Sizes directly under
  // Software.
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Fonts", &key), ERROR_FILE_NOT_FOUND);
  // The other hives are separate.
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\A", &key), ERROR_FILE_NOT_FOUND);
}

// Reading before any write finds nothing and does not create the file. The short HKLM and long
// HKEY_LOCAL_MACHINE hive names reach the same key. In the file the section header uses the long
// form in brackets, and each value is a quoted name, '=', a type tag with a colon, and the value.
TEST_F(Registry, FileIsPlainTextAndMissingMeansEmpty) {
  EXPECT_FALSE(platform::registryString("HKLM\\Software\\Kestrin Imaging", "ProfilesDir"));
  EXPECT_FALSE(std::filesystem::exists(platform::registryFile()));
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Kestrin Imaging", "ProfilesDir", "C:\\x\\y"));
  ASSERT_TRUE(platform::setRegistryDword("HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging", "fatal", 0));
  const std::string text = readFile(platform::registryFile());
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Kestrin Imaging]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ProfilesDir\"=sz:C:\\x\\y\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"fatal\"=dword:0\n"), std::string::npos) << text;
  // Written by rename: no temporary file stays behind.
  for (const auto& e : std::filesystem::directory_iterator(root))
    EXPECT_TRUE(e.path().filename() == "registry.txt" || e.is_directory()) << e.path();
  // clearRegistry empties the store, so the dword written above is no longer found.
  platform::clearRegistry();
  EXPECT_FALSE(platform::registryDword("HKLM\\Software\\Kestrin Imaging", "fatal"));
}

// The value has spaces at both ends, a percent sign, quotes, a newline, a tab and a backslash. The
// key contains ']' and the name contains '"' and '='. All of these are characters the line format
// itself uses, and all must come through a write and a fresh read.
TEST_F(Registry, AwkwardTextSurvivesTheFile) {
  const std::string awkward = " 100% \"sure\"\nsecond\tline\\ ";
  ASSERT_TRUE(platform::setRegistryString("HKLM\\Software\\Odd]Key", "na\"me=", awkward));
  // Read back from the file as another process would.
  const std::string text = readFile(platform::registryFile());
  std::filesystem::remove(platform::registryFile());
  std::ofstream(root + "/registry.txt") << text;
  EXPECT_EQ(platform::registryString("HKLM\\Software\\Odd]Key", "na\"me="), awkward);
}

// The lines end in CRLF, a line starting with ';' is a comment, and section names match whatever
// their case. Lines that do not parse are skipped while the rest still load: a line with no '=', a
// dword with trailing letters, a dword beyond 32 bits, a section in an unknown hive and a header
// with no closing bracket.
TEST_F(Registry, HandWrittenFileIsReadAndGarbageSkipped) {
  writeFile("registry.txt",
            "; settings\r\n"
            "[hklm\\software\\vivora\\ports]\r\n"
            "\"LPT1\"=sz:unix:/tmp/emu.sock\r\n"
            "garbage line\r\n"
            "\"bad dword\"=dword:12x\r\n"
            "\"Big\" = dword:0xFFFFFFFF \r\n"
            "\"Huge\"=dword:4294967296\r\n"
            "\"Raw\"=hex:de,ad\r\n"
            "\"Multi\"=hex(7):61,00,00\r\n"
            "[NOHIVE\\x]\r\n"
            "\"lost\"=sz:y\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Vivora\\Platform\r\n"
            "\"unterminated\"=sz:z\r\n");
  EXPECT_EQ(platform::registryString("HKLM\\Software\\Vivora\\Ports", "lpt1"), "unix:/tmp/emu.sock");
  // Spaces around '=' and after the value are accepted, and a 0x prefix reads the number as hex,
  // so 0xFFFFFFFF, the largest dword, is kept.
  EXPECT_EQ(platform::registryDword("HKLM\\Software\\Vivora\\Ports", "Big"), 0xFFFFFFFFu);
  EXPECT_FALSE(platform::registryDword("HKLM\\Software\\Vivora\\Ports", "bad dword"));
  // 4294967296 is 2^32, one past the dword range, so the value is rejected rather than wrapped to
  // 0.
  EXPECT_FALSE(platform::registryDword("HKLM\\Software\\Vivora\\Ports", "Huge"));
  // portTarget(1) returns the LPT1 value of the Ports key.
  EXPECT_EQ(platform::portTarget(1), "unix:/tmp/emu.sock");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vivora\\Ports", &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A hex: value is REG_BINARY, one byte per comma-separated pair, so de,ad makes 2 bytes.
  EXPECT_EQ(RegQueryValueExA(key, "Raw", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 2u);
  // hex(7): keeps the number in parentheses as its type, here with 3 bytes for 61,00,00.
  EXPECT_EQ(RegQueryValueExA(key, "Multi", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, 7u);
  EXPECT_EQ(size, 3u);
  RegCloseKey(key);
}

// A change made to the file while a key is open is seen by the next query, and the write that
// follows merges into the edited file.
TEST_F(Registry, ReloadsAfterAnOutsideEdit) {
  HKEY key = create("Software\\Vivora");
  ASSERT_EQ(setString(key, "LibraryDir", "/first"), ERROR_SUCCESS);
  char buf[64];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "LibraryDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buf, "/first");
  // A person edits the file while the key is open.
  std::ofstream(platform::registryFile(), std::ios::trunc)
      << "[HKEY_LOCAL_MACHINE\\Software\\Vivora]\n\"LibraryDir\"=sz:/second/place\n\"Extra\"=dword:5\n";
  // size is reset because each query overwrites it with the length it returned.
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "LibraryDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buf, "/second/place");
  // Our next change keeps the outside edit.
  ASSERT_EQ(setString(key, "Other", "o"), ERROR_SUCCESS);
  // Extra exists only in the text written from outside, so finding it shows the write kept that
  // edit.
  EXPECT_EQ(platform::registryDword("HKLM\\Software\\Vivora", "Extra"), 5u);
  RegCloseKey(key);
}

// Six threads each write and read back 15 dwords under one key at the same time. Afterwards all 90
// values must be in the store, so no writer may overwrite another's work with an older copy.
TEST_F(Registry, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      HKEY key = nullptr;
      RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Vivora\\Threads", &key);
      for (DWORD i = 0; i < 15; ++i) {
        // Names run t0_0 to t5_14, unique for each thread and index.
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4);
        // back starts at 99, outside 0 to 14, so a read that writes nothing cannot pass.
        DWORD back = 99, size = 4;
        RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&back), &size);
        EXPECT_EQ(back, i);
      }
      RegCloseKey(key);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t)
    for (int i = 0; i < 15; ++i)
      EXPECT_EQ(platform::registryDword("HKLM\\Software\\Vivora\\Threads", "t" + std::to_string(t) + "_" + std::to_string(i)),
                static_cast<std::uint32_t>(i));
}

// Runs the registry tool through the shell with VIVORA_ROOT set to root, sending stdout and stderr
// to files under root. When out or err is given, the file's text is copied into it. Returns the
// tool's exit code, or -1 if the tool did not exit normally. Root and the arguments are wrapped in
// single quotes, so they must not contain a single quote themselves.
int runTool(const std::string& root, const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
  const std::string outFile = root + "/tool.out", errFile = root + "/tool.err";
  const std::string cmd =
      "VIVORA_ROOT='" + root + "' " VIVORA_REG_TOOL " " + args + " >'" + outFile + "' 2>'" + errFile + "'";
  const int status = std::system(cmd.c_str());
  for (const auto& [file, text] : {std::pair{outFile, out}, std::pair{errFile, err}}) {
    if (text) {
      std::ifstream in(file);
      *text = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Both files are removed whether or not their text was wanted, so later tests that list the
    // root find neither.
    std::filesystem::remove(file);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tool exits 0 on success, 1 when a value is missing, and 2 for a bad argument such as a
// negative dword or an unknown command. The dword set as 0x20 reads back as 32 in decimal, and the
// name matches in any case.
TEST_F(Registry, ToolSetsAndGetsValues) {
  EXPECT_EQ(runTool(root, "set-sz 'HKLM\\Software\\Vivora\\Ports' LPT1 unix:/run/emu.sock"), 0);
  EXPECT_EQ(runTool(root, "set-dword 'HKLM\\Software\\Vivora' Timeout 0x20"), 0);
  // A value the tool wrote is seen by portTarget in this process.
  EXPECT_EQ(platform::portTarget(1), "unix:/run/emu.sock");
  std::string out;
  EXPECT_EQ(runTool(root, "get 'HKLM\\Software\\Vivora' timeout", &out), 0);
  EXPECT_EQ(out, "32\n");
  EXPECT_EQ(runTool(root, "get 'HKLM\\Software\\Vivora' missing"), 1);
  EXPECT_EQ(runTool(root, "set-dword 'HKLM\\Software\\Vivora' Timeout -1"), 2);
  EXPECT_EQ(runTool(root, "frobnicate"), 2);
}

// A file as a person leaves it: comments, blank lines, an indented value, a
// line we cannot read, a Windows line end, a key spelt short, the same value
// twice, a hive we do not know and no line end at the very end.
const std::string kHandEdited =
    "; Vivora settings, edited by hand\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Vivora]\n"
    "# where the libraries are\n"
    "  \"LibraryDir\"=sz:/opt/old\n"
    "@=c:\\Program Files\\Vivora\n"
    "\"Timeout\"=dword:5\r\n"
    "\n"
    "; ports follow\n"
    "[HKLM\\Software\\Vivora\\Ports]\n"
    "\"LPT1\"=sz:/dev/lp0\n"
    "\"LPT1\"=sz:unix:/tmp/emu.sock\n"
    "[NOHIVE\\x]\n"
    "\"lost\"=sz:y";

// Replaces the first occurrence of from with to. If from is missing, the test is marked failed and
// the text comes back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each case starts again from kHandEdited and expects the file to change only where its value
// lives. Comments, blank lines, indentation, the CRLF line, the unreadable '@' line and the
// unknown hive section all stay byte for byte.
TEST_F(Registry, AWriteChangesOnlyTheLinesOfItsValue) {
  const std::string vivora = "HKLM\\Software\\Vivora", ports = "HKLM\\Software\\Vivora\\Ports";
  // Of the two LPT1 lines only the later is rewritten, and a delete removes both. A new value gets
  // a plain "\n" ending even after a CRLF line. kHandEdited has no final newline, so a new key
  // adds one "\n" to end the last line and a second to leave a blank line before its long-form
  // header.
  const struct {
    const char* what;
    std::function<bool()> write;
    std::string expected;
  } cases[] = {
      {"a value set again keeps its place and indent",
       [&] { return platform::setRegistryString(vivora, "libraryDir", "/opt/new"); },
       replaced(kHandEdited, "=sz:/opt/old", "=sz:/opt/new")},
      {"a new value goes under the last entry of its key",
       [&] { return platform::setRegistryDword(vivora, "Retries", 3); },
       replaced(kHandEdited, "dword:5\r\n", "dword:5\r\n\"Retries\"=dword:3\n")},
      {"the value that counts is the later of two",
       [&] { return platform::setRegistryString(ports, "LPT1", "/dev/lp1"); },
       replaced(kHandEdited, "sz:unix:/tmp/emu.sock", "sz:/dev/lp1")},
      {"a deleted value loses all its lines",
       [&] { return platform::deleteRegistryValue(ports, "lpt1"); },
       replaced(kHandEdited, "\"LPT1\"=sz:/dev/lp0\n\"LPT1\"=sz:unix:/tmp/emu.sock\n", "")},
      {"a new key goes at the end",
       [&] { return platform::setRegistryString("HKLM\\Software\\Vivora\\Platform", "Answers", "ok"); },
       kHandEdited + "\n\n[HKEY_LOCAL_MACHINE\\Software\\Vivora\\Platform]\n\"Answers\"=sz:ok\n"},
  };
  // The file is rewritten before each case, so no case sees another's change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("registry.txt", kHandEdited);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(readFile(platform::registryFile()), c.expected);
  }
  // Setting a value to what it holds leaves the file alone.
  writeFile("registry.txt", kHandEdited);
  // Timeout already holds 5, so the call succeeds and the file stays byte for byte the same, its
  // CRLF included.
  ASSERT_TRUE(platform::setRegistryDword(vivora, "Timeout", 5));
  EXPECT_EQ(readFile(platform::registryFile()), kHandEdited);
}

TEST_F(Registry, ToolNamesALineItCouldNotRead) {
  writeFile("registry.txt", kHandEdited);
  std::string err;
  // The query for the empty name fails with exit code 1, and its error text names the skipped
  // line.
  EXPECT_EQ(runTool(root, "get 'HKLM\\Software\\Vivora' ''", nullptr, &err), 1);
  EXPECT_NE(err.find("line 6 of " + platform::registryFile()), std::string::npos) << err;
  EXPECT_NE(err.find(": @=c:\\Program Files\\Vivora\n"), std::string::npos) << err;
  // A value that is simply not there is said so.
  EXPECT_EQ(runTool(root, "get 'HKLM\\Software\\Vivora' Missing", nullptr, &err), 1);
  EXPECT_NE(err.find("no string or dword value"), std::string::npos) << err;
}

// A registry file that is there but cannot be read is no empty registry:
// the calls answer an access error, the tool names the file and the reason,
// and nothing writes over it.
TEST_F(Registry, AFileThatCannotBeReadIsAnAccessError) {
  // A directory in the registry file's place makes every read of it fail.
  std::filesystem::create_directories(platform::registryFile());
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Vivora", &key), ERROR_ACCESS_DENIED);
  DWORD size = 0;
  // Even a query on the hive handle itself reports the read failure.
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "Answers", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(platform::setRegistryString("HKLM\\Software\\Vivora", "Answers", "ok"));
  // registryReadFailure gives the path and the system's reason, and it is empty again once the
  // directory is gone.
  EXPECT_EQ(platform::registryReadFailure(), "cannot read " + platform::registryFile() + ": Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(platform::registryFile()));
  std::filesystem::remove(platform::registryFile());
  EXPECT_EQ(platform::registryReadFailure(), "");

  // A file the user may not read (root reads anything: the tool runs as
  // nobody).
  const auto unprivileged = vivora_test::UnprivilegedPrefix(root, 0777);
  if (!unprivileged) GTEST_SKIP() << "running as root without setpriv";
  const std::string& as = *unprivileged;
  writeFile("registry.txt", kHandEdited);
  // With mode 0 the unprivileged user cannot open the file.
  ASSERT_EQ(::chmod(platform::registryFile().c_str(), 0), 0);
  for (const char* args : {"get 'HKLM\\Software\\Vivora' Timeout", "set-sz 'HKLM\\Software\\Vivora' Timeout 6",
                           "delete 'HKLM\\Software\\Vivora' Timeout"}) {
    SCOPED_TRACE(args);
    const std::string errFile = root + "/tool.err";
    const int status = std::system(
        (as + "env VIVORA_ROOT='" + root + "' " VIVORA_REG_TOOL " " + args + " >/dev/null 2>'" + errFile + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 3 marks an unreadable file for get, set-sz and delete alike. The file keeps its
    // exact text, so a failed read leads to no write.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(readFile(errFile), "vivora-reg: cannot read " + platform::registryFile() + ": Permission denied\n");
    EXPECT_EQ(readFile(platform::registryFile()), kHandEdited);
  }
}

} // namespace
