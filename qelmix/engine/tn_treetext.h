// A readable text form of tree files, for authoring the library's trees and
// reading them back. Conversion is byte-exact both ways: a tree file turned
// into text and back gives the same bytes.
//
//   node 0 instruction cache 0        one line per node, in index order
//   link 0:0x8061 -> 1:0x801d         source node:tag -> target node:tag
//   mode 2                            0 none, 1 node data, 2 cache list
//   cache 8 "QualCalc.dat"            cache list entries (mode 2)
//   data 0300ffff...                  raw bytes after the mode (hex)
//
// Kinds are written by name (reader, writer, resize, ...) or number; '#'
// starts a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False with a message naming the line when the text is not a tree.
bool TNTreeTextToBytes(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error);
// False with a message when the bytes are not a whole tree file.
bool TNTreeBytesToText(const std::vector<std::uint8_t>& bytes, std::string& text, std::string& error);
