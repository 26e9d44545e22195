// docs/architecture.md names files, classes, functions, libraries and
// programs in code type; this keeps every one of them real. The rule, for
// each inline code span outside fenced blocks (a span holding spaces is a
// command or a phrase: only its first word counts):
//
//  - not checked, as it lies outside the repository: a token that starts
//    with '$', '~' or '/', or whose first folder is "<build>" or a build
//    folder ("build", "build-address", ...);
//  - a path: a token holding '/' or ending in a source extension (.h .hpp .c
//    .cpp .cmake .txt .md .sh .py .map .supp). Relative to the repository
//    root it must match a file or folder (a trailing '/' asks for a folder);
//    '*' and a <placeholder> stand for any part of one name;
//  - a shared library "lib<name>.so": <name> is a word of the sources (the
//    target that makes it, or the name it is loaded by);
//  - a program, a hyphenated lower-case name: named in a CMakeLists.txt;
//  - a name, a C++ identifier, optionally qualified with "::" and followed by
//    "()": every part is a word of the sources;
//  - anything else (values, Windows paths, files made at build or run time)
//    is not checked.
//
// The sources are the *.h, *.hpp, *.c, *.cpp, *.cmake, *.sh, *.py, *.map and
// CMakeLists.txt files of the repository outside hidden folders, docs/ and
// build trees (folders holding a CMakeCache.txt), this file left out.
// GCC 12 warns inside <regex> itself when instrumented (a false positive);
// it comes first, so that the headers it shares are read with the warning off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <glob.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Kind { Unchecked, Path, Library, Program, Name };

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool HasSourceExtension(const std::string& name) {
  for (const char* ext : {".h", ".hpp", ".c", ".cpp", ".cmake", ".txt", ".md", ".sh", ".py", ".map", ".supp"})
    if (EndsWith(name, ext)) return true;
  return false;
}

bool IsScanned(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name == "docs_test.cpp") return false;  // its made-up names must stay missing
  if (name == "CMakeLists.txt") return true;
  for (const char* ext : {".h", ".hpp", ".c", ".cpp", ".cmake", ".sh", ".py", ".map"})
    if (EndsWith(name, ext)) return true;
  return false;
}

void AddWords(const std::string& text, const std::regex& word, std::set<std::string>& into) {
  for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) into.insert(it->str());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The inline code spans of a Markdown text, fenced blocks left out; a line
// break inside a span counts as a space.
std::vector<std::string> CodeSpans(const std::string& markdown) {
  std::string prose;
  std::istringstream lines(markdown);
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
      fenced = !fenced;
      prose += '\n';
      continue;
    }
    if (!fenced) prose += line + '\n';
  }
  std::vector<std::string> spans;
  for (std::size_t open = prose.find('`'); open != std::string::npos;) {
    const std::size_t close = prose.find('`', open + 1);
    if (close == std::string::npos) break;
    std::string span = prose.substr(open + 1, close - open - 1);
    for (char& c : span)
      if (c == '\n') c = ' ';
    spans.push_back(span);
    open = prose.find('`', close + 1);
  }
  return spans;
}

class DocCheck {
 public:
  explicit DocCheck(const fs::path& root) : root_(root) {
    const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    const std::regex programName("[A-Za-z0-9_][A-Za-z0-9_-]*");
    auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
    for (; it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& path = it->path();
      if (it->is_directory()) {
        const std::string name = path.filename().string();
        if (name.empty() || name[0] == '.' || path == root / "docs" || fs::exists(path / "CMakeCache.txt"))
          it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || !IsScanned(path)) continue;
      const std::string text = ReadFile(path);
      AddWords(text, identifier, words_);
      if (path.filename() == "CMakeLists.txt") AddWords(text, programName, programs_);
    }
  }

  static Kind Classify(const std::string& token) {
    static const std::regex library("lib([A-Za-z0-9_]+)\\.so");
    static const std::regex program("[a-z][a-z0-9]*(-[a-z0-9]+)+");
    static const std::regex name("~?[A-Za-z_][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)*(\\(\\))?");
    if (token.empty() || token[0] == '$' || token[0] == '~' || token[0] == '/') return Kind::Unchecked;
    const std::string firstFolder = token.substr(0, token.find('/'));
    if (token.find('/') != std::string::npos || HasSourceExtension(token)) {
      if (firstFolder == "<build>" || firstFolder.rfind("build", 0) == 0) return Kind::Unchecked;
      return Kind::Path;
    }
    if (std::regex_match(token, library)) return Kind::Library;
    if (std::regex_match(token, program)) return Kind::Program;
    if (std::regex_match(token, name)) return Kind::Name;
    return Kind::Unchecked;
  }

  bool Exists(const std::string& token, Kind kind) const {
    switch (kind) {
      case Kind::Path: return PathMatches(token);
      case Kind::Library: return words_.count(token.substr(3, token.size() - 6)) != 0;
      case Kind::Program: return programs_.count(token) != 0;
      case Kind::Name: {
        std::string parts = token;
        if (EndsWith(parts, "()")) parts.resize(parts.size() - 2);
        for (std::size_t at = 0;;) {
          const std::size_t next = parts.find("::", at);
          std::string part = parts.substr(at, next == std::string::npos ? std::string::npos : next - at);
          if (!part.empty() && part[0] == '~') part.erase(0, 1);
          if (words_.count(part) == 0) return false;
          if (next == std::string::npos) return true;
          at = next + 2;
        }
      }
      case Kind::Unchecked: return true;
    }
    return true;
  }

  // Checks every code span; answers the ones that name nothing, and counts
  // the tokens checked of each kind.
  std::vector<std::string> Missing(const std::string& markdown, std::map<Kind, int>* counts = nullptr) const {
    std::vector<std::string> missing;
    for (const std::string& span : CodeSpans(markdown)) {
      const std::string token = span.substr(0, span.find(' '));
      const Kind kind = Classify(token);
      if (counts) ++(*counts)[kind];
      if (!Exists(token, kind)) missing.push_back(token);
    }
    return missing;
  }

 private:
  bool PathMatches(std::string token) const {
    // <placeholder> -> '*'
    for (std::size_t open; (open = token.find('<')) != std::string::npos;) {
      const std::size_t close = token.find('>', open);
      if (close == std::string::npos) return false;
      token.replace(open, close - open + 1, "*");
    }
    const bool folder = EndsWith(token, "/");
    const std::string pattern = (root_ / token).string();
    glob_t found{};
    bool any = false;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
      for (std::size_t i = 0; i < found.gl_pathc && !any; ++i) {
        std::error_code error;
        any = folder ? fs::is_directory(found.gl_pathv[i], error) : fs::exists(found.gl_pathv[i], error);
      }
    globfree(&found);
    return any;
  }

  fs::path root_;
  std::set<std::string> words_;
  std::set<std::string> programs_;
};

const DocCheck& Repository() {
  static const DocCheck check{fs::path(VIVORA_SOURCE_DIR)};
  return check;
}

TEST(ArchitectureDoc, EveryPathAndNameItGivesExists) {
  const fs::path doc = fs::path(VIVORA_SOURCE_DIR) / "docs" / "architecture.md";
  ASSERT_TRUE(fs::is_regular_file(doc)) << doc;
  std::map<Kind, int> counts;
  const std::vector<std::string> missing = Repository().Missing(ReadFile(doc), &counts);
  std::string list;
  for (const std::string& m : missing) list += "  `" + m + "`\n";
  EXPECT_TRUE(missing.empty()) << "docs/architecture.md names what the repository does not have:\n" << list;
  // A reader that found nothing would pass as well.
  EXPECT_GE(counts[Kind::Path], 50);
  EXPECT_GE(counts[Kind::Name], 50);
  EXPECT_GE(counts[Kind::Program], 5);
  EXPECT_GE(counts[Kind::Library], 4);
}

TEST(ArchitectureDoc, TheRuleCatchesWhatIsMissing) {
  const struct {
    const char* span;
    Kind kind;
    bool exists;
  } cases[] = {
      {"CMakeLists.txt", Kind::Path, true},
      {"README.txt", Kind::Path, false},
      {"qelmix/engine/tn_node.h", Kind::Path, true},
      {"qelmix/engine/tn_nodes.h", Kind::Path, false},
      {"data/trees/", Kind::Path, true},
      {"README.md/", Kind::Path, false},  // a file is no folder
      {"tests/<area>/CMakeLists.txt", Kind::Path, true},
      {"fuzz/absent-<name>/", Kind::Path, false},  // no folder of that pattern
      {"bench/bench_*.cpp", Kind::Path, true},
      {"<build>/bin/", Kind::Unchecked, true},
      {"build/demo/prints/", Kind::Unchecked, true},
      {"$VIVORA_ROOT/registry.txt", Kind::Unchecked, true},
      {"libqelmix.so", Kind::Library, true},
      {"libnosuchthing.so", Kind::Library, false},
      {"vivora-spool", Kind::Program, true},
      {"vivora-nothing", Kind::Program, false},
      {"CImage::printImage", Kind::Name, true},
      {"CImage::noSuchMember", Kind::Name, false},
      {"TNTask::~TNTask", Kind::Name, true},
      {"CreateNode()", Kind::Name, true},
      {"TNNoSuchClass", Kind::Name, false},
      {"scripts/fuzz.sh --list", Kind::Path, true},
      {"0xA5", Kind::Unchecked, true},
      {"C:\\scratch\\testimag.bmp", Kind::Unchecked, true},
  };
  for (const auto& c : cases) {
    const std::string span = c.span;
    const std::string token = span.substr(0, span.find(' '));
    EXPECT_EQ(DocCheck::Classify(token), c.kind) << span;
    EXPECT_EQ(Repository().Exists(token, c.kind), c.exists) << span;
  }
  // Fenced blocks are pictures, not references; a span may wrap a line.
  const std::string text = "see `TNNoSuchClass`\n```\n`NotInAFence`\n```\nand `no/such\nthing`\n";
  EXPECT_EQ(Repository().Missing(text), (std::vector<std::string>{"TNNoSuchClass", "no/such"}));
}

}  // namespace
