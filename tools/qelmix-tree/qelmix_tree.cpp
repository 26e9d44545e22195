// qelmix-tree: turns the text form of a processing tree into a ".tre" file
// and back.
//
//   qelmix-tree compile TREE.txt OUT.tre
//   qelmix-tree dump TREE.tre [OUT.txt]      (standard output without OUT)
//
// Exit codes: 0 done, 1 the input is not a tree, 2 usage, 3 a file problem.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/tn_treetext.h"

namespace {

void Usage(std::ostream& out) {
  out << "usage: qelmix-tree compile TREE.txt OUT.tre\n"
         "       qelmix-tree dump TREE.tre [OUT.txt]\n"
         "The text form: one 'node INDEX KIND cache TYPE' line per node, 'link N:TAG -> N:TAG',\n"
         "'mode M', 'cache NODE \"NAME\"' (mode 2) and 'data HEX' lines; '#' starts a comment.\n";
}

// False for what cannot be read as a file, a folder included (a stream
// would open it and then throw from its first read).
bool ReadAll(const char* path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path, "rb"), std::fclose);
  struct stat st {};
  if (!in || ::fstat(fileno(in.get()), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  return !std::ferror(in.get());
}

bool WriteAll(const char* path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    Usage(std::cout);
    return 0;
  }
  const bool compile = argc == 4 && std::strcmp(argv[1], "compile") == 0;
  const bool dump = (argc == 3 || argc == 4) && std::strcmp(argv[1], "dump") == 0;
  if (!compile && !dump) {
    Usage(std::cerr);
    return 2;
  }
  std::vector<std::uint8_t> input;
  if (!ReadAll(argv[2], input)) {
    std::cerr << "qelmix-tree: cannot read " << argv[2] << "\n";
    return 3;
  }
  std::string error;
  if (compile) {
    std::vector<std::uint8_t> tree;
    if (!TNTreeTextToBytes(std::string(input.begin(), input.end()), tree, error)) {
      std::cerr << "qelmix-tree: " << argv[2] << ": " << error << "\n";
      return 1;
    }
    if (!WriteAll(argv[3], tree.data(), tree.size())) {
      std::cerr << "qelmix-tree: cannot write " << argv[3] << "\n";
      return 3;
    }
    return 0;
  }
  std::string text;
  if (!TNTreeBytesToText(input, text, error)) {
    std::cerr << "qelmix-tree: " << argv[2] << ": " << error << "\n";
    return 1;
  }
  if (argc == 3) {
    std::cout << text;
    return std::cout.flush() ? 0 : 3;
  }
  if (!WriteAll(argv[3], text.data(), text.size())) {
    std::cerr << "qelmix-tree: cannot write " << argv[3] << "\n";
    return 3;
  }
  return 0;
}
