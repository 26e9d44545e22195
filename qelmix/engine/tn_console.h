// A small line-oriented command interpreter: a line is split into tokens,
// the first names one of a few commands, and the answer is a result code
// with its text. "IMPORT" runs the lines of a command file; "LOGON" keeps a
// log of the lines run and their answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The tokens of one line: their characters one after another, each ended by
// a NUL, and a table of pointers into them. Sized from the line tokenized.
struct TNCommandTokens {
  static constexpr int kMaxTokens = 100;
  static constexpr std::size_t kMaxTokenLength = 1024;

  std::vector<char> text;
  std::vector<const char*> table;
  std::int32_t count = 0;

  // The token's text, or "" past the last token.
  const char* Token(int index) const;
};

// Fills `tokens` from `line` (null reads as an empty line).
void TokenizeCommandLine(TNCommandTokens& tokens, const char* line);

class TNCommandInterpreter {
 public:
  // Imports nested deeper than this answer 8 instead of running.
  static constexpr int kMaxImportDepth = 8;
  // Lines one command may run through its imports, however nested: files
  // importing each other many times over would otherwise run for ages.
  static constexpr long kMaxImportLines = 1L << 16;

  TNCommandInterpreter() = default;
  TNCommandInterpreter(const TNCommandInterpreter&) = delete;
  TNCommandInterpreter& operator=(const TNCommandInterpreter&) = delete;
  virtual ~TNCommandInterpreter();

  // Runs one line; the answer's text goes into `text` (cut to `size`).
  int ExecuteLine(const char* line, char* text, std::size_t size);
  // Copies the text of `code` into `buffer`, cut to `size`; false when the
  // code has no text.
  static bool Message(int code, char* buffer, std::size_t size);

  int Import(char* text, std::size_t size);
  int LogOn(char* text, std::size_t size);
  int LogOff(char* text, std::size_t size);
  int Quit(char* text, std::size_t size);

  const TNCommandTokens& Tokens() const { return m_tokens; }
  bool LogIsOpen() const { return m_log != nullptr; }
  // Counts one imported line against the budget; false once it is spent.
  bool TakeImportLine();

 protected:
  // Finds the command named by the first token and runs its handler;
  // names not in the table answer 3.
  virtual int Dispatch(char* text, std::size_t size);

 private:
  TNCommandTokens m_tokens;
  std::FILE* m_log = nullptr;
  int m_importDepth = 0;
  long m_importLinesLeft = kMaxImportLines;
};

// A command file read line by line.
class TNLineReader {
 public:
  explicit TNLineReader(const char* name);
  TNLineReader(const TNLineReader&) = delete;
  TNLineReader& operator=(const TNLineReader&) = delete;
  virtual ~TNLineReader();

  // Reads at most size - 1 characters up to a newline, which is dropped
  // (with a carriage return before it); false at the end of the file.
  virtual bool ReadLine(char* buffer, std::size_t size);
  // Runs each line: 3 when any answered other than 0 or 2, else 0.
  int RunCommands(TNCommandInterpreter& interpreter);

  bool IsOpen() const { return m_file != nullptr; }
  // True when `stream` is open on the file this reader reads.
  bool Reads(std::FILE* stream) const;

 private:
  std::FILE* m_file = nullptr;
};

// Runs the lines of `in` (any length) through the interpreter, printing
// "code text" for each on `out`, until the end or a command answers 15.
// Returns the last code (0 when there was no line).
int TNRunConsole(TNCommandInterpreter& interpreter, std::FILE* in, std::FILE* out);
