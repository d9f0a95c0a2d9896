/*
 * Checks that a post file is UTF-8 and returns its text, converted from Markdown on request. The
 * check comes first for both kinds of file, so the converter only receives valid text. On a bad
 * byte, its offset is turned into a line and column for the error message.
 */
#include "cmd/inkdrop/post_content.hpp"

#include <algorithm>

#include "platform/markdown/markdown.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

namespace inkdrop {

namespace {

// The characters of UTF-8 text are the bytes that begin one.
std::size_t CharacterCount(std::string_view text) {
  // "é" is two bytes, one of them a continuation byte, and counts as one.
  return text.size() - static_cast<std::size_t>(std::ranges::count_if(text, platform::text::IsContinuationByte));
}

std::string NotUtf8Message(std::string_view file, std::string_view path, std::size_t badByte) {
  const std::string_view before = file.substr(0, badByte);
  const std::size_t lineStart = before.rfind('\n') + 1;  // npos + 1, that is 0, on the first line
  const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
  const std::size_t column = 1 + CharacterCount(before.substr(lineStart));
  std::string message = "inkdrop: post file is not valid UTF-8: " + std::string(path) + ": line " +
                        std::to_string(line) + ", column " + std::to_string(column) + " (byte 0x";
  platform::text::AppendHexByte(message, static_cast<unsigned char>(file[badByte]));
  return message + ")";
}

}  // namespace

platform::Result<std::string> PostContent(std::string file, std::string_view path, bool markdown) {
  // Tests whether an offset was found, not its value, so a bad byte at offset 0 is reported too.
  if (auto badByte = platform::text::FirstInvalidUtf8Byte(file)) {
    return platform::Fail(NotUtf8Message(file, path, *badByte));
  }
  if (!markdown) return file;
  auto html = platform::markdown::MarkdownToHtml(file);
  if (!html) return platform::Fail("inkdrop: cannot convert " + std::string(path) + ": " + html.error().message());
  return html;
}

}  // namespace inkdrop
