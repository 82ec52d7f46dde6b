// The console of the mail processor and the tools program. On a terminal
// the writer uses ANSI sequences for colour, column moves and clearing to
// the end of a line; otherwise it writes plain lines without escape
// sequences. Bytes of code page 437 are shown as their Unicode characters
// in UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace norva::platform {

bool stdoutIsTerminal();
bool stdinIsTerminal();
// Appends the UTF-8 form of a code-page-437 byte string.
std::string cp437ToUtf8(std::string_view bytes);
// Appends the UTF-8 form of a Unicode code point below 0x10000.
void appendUtf8(std::string& out, uint32_t codePoint);
// The Unicode character a code-page-437 byte shows on the text screen:
// the control bytes as their pictures (0x10 a right-pointing triangle), 0
// as a blank.
uint32_t cp437Glyph(uint8_t byte);
// The code-page-437 byte of a typed character (printable ASCII and the
// characters of 0x80..0xFF), or -1.
int cp437ByteFor(uint32_t codePoint);
// Writes raw bytes to standard output (loops on short writes).
void writeStdout(std::string_view bytes);
// For a tool whose own output goes to standard output: from here on the
// process's standard output (the console writer, writeStdout) goes where
// standard error goes. Returns a new descriptor of the former standard
// output for the tool's own text, or -1 (nothing changed) on failure.
int divertStdoutToStderr();
// Writes all bytes to descriptor fd, looping on short writes and EINTR;
// false when they could not all be written.
[[nodiscard]] bool writeDescriptor(int fd, std::string_view bytes);
// Terminal width in columns (80 when unknown).
int terminalColumns();

// Keyboard poll: -1 when no key is waiting, else the byte of the key
// (27 for Esc). Never blocks; without a terminal there is never a key.
int pollKey();

}  // namespace norva::platform
