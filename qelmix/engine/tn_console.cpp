/*
 * Runs a small line-based command language: each line is split into tokens (unquoted ones
 * upper-cased), the first token picks a handler from the command table, and the handler answers a
 * numeric code whose text comes from the message table. An open log records each line and its
 * result text. IMPORT feeds a file's lines back through ExecuteLine on the same interpreter, so
 * imports nest; a depth limit and one shared line budget bound that recursion. TNRunConsole drives
 * the interpreter from a stream, printing each line's code and text until QUIT or end of input.
 */
#include "engine/tn_console.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "foundation/tn_datafiles.h"

namespace {

// Each text's index is its code: Message looks texts up by code, so the order must hold; 15 is the
// code TNRunConsole stops on.
const char* const kMessages[] = {
    "Operation complete",
    "Operation interrupted by User",
    "Bad command syntax",
    "Unrecognized command",
    "Missing command arguments",
    "Too many command arguments",
    "Not enough memory to complete operation",
    "Cannot open file",
    "Bad or inconsistent data in file",
    "Could not write file",
    "Data is inconsistent",
    "Prerequisite data is missing",
    "Log is already open",
    "A warning occured during import",
    "Profile is of the wrong class",
    "Quitting...",
};
constexpr int kMessageCount = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);

// Copies at most size - 1 characters and always terminates, e.g. size 4 and "Log opened" gives
// "Log"; a null or zero-size destination gets nothing.
void CopyText(const char* from, char* to, std::size_t size) {
  if (!to || size == 0) return;
  std::size_t n = std::strlen(from);
  if (n >= size) n = size - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Puts the code's text into the result and answers the code.
int Answer(int code, char* text, std::size_t size) {
  TNCommandInterpreter::Message(code, text, size);
  return code;
}

// These end an unquoted word and also stand as one-character tokens; NUL is here so the word loop
// stops at the line's end.
bool IsTokenDelimiter(char c) {
  switch (c) {
    case '\0': case '\t': case ' ':
    case '(': case ')': case '*': case '+': case ',': case '/': case '=': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// Dispatch compares names with strcmp against token 0, which the tokenizer upper-cases, so names
// must be upper case; the null entry ends the search.
struct Command {
  const char* name;
  int (TNCommandInterpreter::*handler)(char*, std::size_t);
};
const Command kCommands[] = {
    {"IMPORT", &TNCommandInterpreter::Import},
    {"LOGON", &TNCommandInterpreter::LogOn},
    {"LOGOFF", &TNCommandInterpreter::LogOff},
    {"QUIT", &TNCommandInterpreter::Quit},
    {"EXIT", &TNCommandInterpreter::Quit},
    {nullptr, nullptr},
};

// Longest line a command file may hold, and the result text of its lines.
constexpr std::size_t kImportLineSize = 99;
// With 99-byte lines, fgets hands a longer line over in pieces that run as separate lines; each
// line's result text is cut to 50 characters.
constexpr std::size_t kImportTextSize = 51;

}  // namespace

// An index out of range answers the empty string, so handlers may read token 1 without checking
// the count.
const char* TNCommandTokens::Token(int index) const {
  return index >= 0 && index < count ? table[static_cast<std::size_t>(index)] : "";
}

// The table points into tokens.text, so the next call overwrites every earlier token; Import
// copies its file name for that reason.
void TokenizeCommandLine(TNCommandTokens& tokens, const char* line) {
  if (!line) line = "";
  const std::size_t length = std::strlen(line);
  // Every stored character comes from the line; each token adds its NUL.
  tokens.text.assign(length + TNCommandTokens::kMaxTokens + 1, '\0');
  tokens.table.assign(TNCommandTokens::kMaxTokens, nullptr);
  tokens.count = 0;

  char* out = tokens.text.data();
  const char* p = line;
  // After kMaxTokens tokens the rest of the line is ignored.
  while (tokens.count < TNCommandTokens::kMaxTokens) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    char* start = out;
    std::size_t n = 0;
    // Ends a full token and goes on in a new one; false when the table is full.
    auto split = [&] {
      *out++ = '\0';
      tokens.table[static_cast<std::size_t>(tokens.count++)] = start;
      if (tokens.count == TNCommandTokens::kMaxTokens) return false;
      start = out;
      n = 0;
      return true;
    };
    if (*p == '"') {
      ++p;
      // A long quoted run goes on as quoted tokens.
      for (;;) {
        if (*p == '\0') break;
        if (*p == '"') { ++p; break; }
        if (*p == '\\') {
          if (p[1] == '\0') { ++p; break; }
          ++p;
        }
        // A token longer than kMaxTokenLength is cut into several of that length; when the table
        // fills during a cut, split has already ended the last token and the function returns.
        if (n == TNCommandTokens::kMaxTokenLength && !split()) return;
        *out++ = *p++;
        ++n;
      }
    } else if (IsTokenDelimiter(*p)) {
      *out++ = *p++;
      // A delimiter is a token of its own: "A=1" gives A, =, 1.
      n = 1;
    } else {
      for (;;) {
        char c = *p;
        // "1.5E+3" stays one token because it starts with a digit and the '+' follows an E; "X+1"
        // splits into X, +, 1.
        if (c == '+' && n > 0 && (std::isdigit(static_cast<unsigned char>(start[0])) || start[0] == '-' ||
                                  start[0] == '.') && start[n - 1] == 'E') {
          // The sign of an exponent stays in its number.
        } else if (IsTokenDelimiter(c)) {
          break;
        }
        if (n == TNCommandTokens::kMaxTokenLength && !split()) return;
        *out++ = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ++p;
        ++n;
      }
    }
    *out++ = '\0';
    // An empty quoted run ("") still yields an empty token here.
    tokens.table[static_cast<std::size_t>(tokens.count++)] = start;
  }
}

TNCommandInterpreter::~TNCommandInterpreter() {
  if (m_log) std::fclose(m_log);
}

int TNCommandInterpreter::ExecuteLine(const char* line, char* text, std::size_t size) {
  if (!line) line = "";
  // The line is logged before it runs and its result text after, prefixed with "# ".
  if (m_log) std::fprintf(m_log, "%s\n", line);
  TokenizeCommandLine(m_tokens, line);
  int code;
  if (m_tokens.count == 0) {
    Message(4, text, size);
    code = 1;
  } else {
    code = Dispatch(text, size);
  }
  if (m_log && text && size) std::fprintf(m_log, "# %s\n", text);
  return code;
}

bool TNCommandInterpreter::Message(int code, char* buffer, std::size_t size) {
  if (code < 0 || code >= kMessageCount) return false;
  CopyText(kMessages[code], buffer, size);
  return true;
}

int TNCommandInterpreter::Dispatch(char* text, std::size_t size) {
  for (const Command* c = kCommands; c->name; ++c)
    if (std::strcmp(c->name, m_tokens.Token(0)) == 0) return (this->*c->handler)(text, size);
  // An unknown first token answers 3.
  return Answer(3, text, size);
}

int TNCommandInterpreter::Import(char* text, std::size_t size) {
  if (m_tokens.count < 2) return Answer(4, text, size);
  if (m_tokens.count > 2) return Answer(5, text, size);
  // A file that imports itself (or a ring of files) would never end.
  if (m_importDepth >= kMaxImportDepth) return Answer(8, text, size);
  // The lines run retokenize into the same storage.
  const std::string name = m_tokens.Token(1);
  TNLineReader reader(name.c_str());
  if (!reader.IsOpen()) return Answer(7, text, size);
  // Reading the open log would never end: each line read writes more.
  if (m_log && reader.Reads(m_log)) return Answer(8, text, size);
  // Only the outermost import sets the budget, so nested files share it; once it is spent
  // RunCommands stops and the import answers 8.
  if (m_importDepth == 0) m_importLinesLeft = kMaxImportLines;
  ++m_importDepth;
  const int warning = reader.RunCommands(*this);
  --m_importDepth;
  if (m_importLinesLeft <= 0) return Answer(8, text, size);
  if (warning != 0) return Answer(13, text, size);
  CopyText("Import Complete", text, size);
  return 0;
}

// Every line of every nested file takes one unit of the shared budget.
bool TNCommandInterpreter::TakeImportLine() {
  if (m_importLinesLeft <= 0) return false;
  --m_importLinesLeft;
  return true;
}

int TNCommandInterpreter::LogOn(char* text, std::size_t size) {
  if (m_tokens.count < 2) return Answer(4, text, size);
  if (m_tokens.count > 2) return Answer(5, text, size);
  if (m_log) return Answer(12, text, size);
  m_log = TNOpenFile(m_tokens.Token(1), "w");
  if (!m_log) return Answer(7, text, size);
  CopyText("Log opened", text, size);
  return 0;
}

int TNCommandInterpreter::LogOff(char* text, std::size_t size) {
  if (m_tokens.count > 1) return Answer(5, text, size);
  if (m_log) {
    std::fclose(m_log);
    m_log = nullptr;
  }
  CopyText("Log closed", text, size);
  return 0;
}

int TNCommandInterpreter::Quit(char* text, std::size_t size) {
  if (m_tokens.count > 1) return Answer(5, text, size);
  return Answer(15, text, size);
}

TNLineReader::TNLineReader(const char* name) : m_file(name ? TNOpenFile(name, "r") : nullptr) {}

TNLineReader::~TNLineReader() {
  if (m_file) std::fclose(m_file);
}

// Device and inode are compared, so the log reached under another name is still caught.
bool TNLineReader::Reads(std::FILE* stream) const {
  struct stat a {}, b {};
  return m_file && stream && ::fstat(fileno(m_file), &a) == 0 && ::fstat(fileno(stream), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One trailing newline, then one carriage return, is stripped; false at end of file, on error,
// without a file, or for a size outside 2..INT32_MAX, since fgets takes an int.
bool TNLineReader::ReadLine(char* buffer, std::size_t size) {
  if (!m_file || !buffer || size < 2 || size > static_cast<std::size_t>(INT32_MAX)) return false;
  if (!std::fgets(buffer, static_cast<int>(size), m_file)) return false;
  std::size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') buffer[--n] = '\0';
  if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
  return true;
}

// Any line answering other than 0 or 2 turns the result into 3 but reading goes on; a QUIT line
// (15) only marks the warning. Running out of budget stops the file.
int TNLineReader::RunCommands(TNCommandInterpreter& interpreter) {
  int answer = 0;
  try {
    char line[kImportLineSize];
    char text[kImportTextSize];
    while (ReadLine(line, sizeof line)) {
      if (!interpreter.TakeImportLine()) {
        answer = 3;
        break;
      }
      text[0] = '\0';
      const int code = interpreter.ExecuteLine(line, text, sizeof text);
      if (code != 0 && code != 2) answer = 3;
    }
  } catch (const std::exception&) {
    // A failure while the lines run is a warning, not a finished import.
    answer = 3;
  }
  return answer;
}

int TNRunConsole(TNCommandInterpreter& interpreter, std::FILE* in, std::FILE* out) {
  int code = 0;
  std::string line;
  std::string text(256, '\0');
  for (;;) {
    line.clear();
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // A last line without a newline still runs; end of input with nothing read ends the loop.
    if (c == EOF && line.empty()) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A NUL inside the line ends it, as for any C string.
    text[0] = '\0';
    code = interpreter.ExecuteLine(line.c_str(), &text[0], text.size());
    // Each line's code and text are printed and flushed at once, so a reader on the other end sees
    // every answer before the next line is read.
    std::fprintf(out, "%d %s\n", code, text.c_str());
    std::fflush(out);
    if (code == 15 || c == EOF) break;
  }
  // The answer is the last line's code, or 0 when no line was read.
  return code;
}
