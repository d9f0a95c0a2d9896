/*
 * Escapes text for HTML in two ways: the template form copies unchanged runs whole and puts
 * replacements between them, the other builds a new string byte by byte.
 */
#include "platform/text/html_escape.hpp"

namespace platform::text {

namespace {

std::string_view TextReplacement(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    case '+': return "&#43;";
    case '\0': return "\xEF\xBF\xBD";
    // Empty means that the character stands for itself.
    default: return {};
  }
}

}  // namespace

void AppendTemplateHtmlEscaped(std::string& out, std::string_view text) {
  // Start of the run not yet written. For "a<b", the "<" writes "a" and "&lt;" and moves it to 2;
  // the final append writes "b".
  std::size_t copiedUpTo = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement = TextReplacement(text[i]);
    if (replacement.empty()) continue;
    out.append(text.substr(copiedUpTo, i - copiedUpTo));
    out.append(replacement);
    copiedUpTo = i + 1;
  }
  out.append(text.substr(copiedUpTo));
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace platform::text
