/*
 * Writes an indented XML document into one string, starting with the declaration. Every tag begins
 * through startTag or close on a line of its own, indented by the number of elements open at that
 * moment; open_ holds their names for the end tags. Text and attribute values pass through
 * AppendEscaped, which replaces what XML 1.0 cannot carry, while element and attribute names are
 * written as given. Calling finish closes what is still open and hands the string over.
 */
#include "platform/xml/xml_writer.hpp"

#include <cstddef>
#include <utility>

#include "platform/text/utf8.hpp"

namespace platform::xml {

namespace {

constexpr std::string_view Replacement = "\xef\xbf\xbd";  // U+FFFD

enum class Context { Text, Attribute };

// The reference that stands for an ASCII byte in the context; empty when the byte stands for itself.
// A control character that XML 1.0 cannot carry gets the replacement character.
std::string_view AsciiEscape(unsigned char byte, Context context) {
  switch (byte) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    // Escaping ">" everywhere also keeps "]]>" out of text, where XML forbids it.
    case '>': return "&gt;";
    // A parser turns a bare carriage return into a line feed; the reference keeps it.
    case '\r': return "&#13;";
    case '"': return context == Context::Attribute ? "&quot;" : "";
    // In an attribute value a parser reads a bare tab or line feed as a space, so both need
    // references there.
    case '\t': return context == Context::Attribute ? "&#9;" : "";
    case '\n': return context == Context::Attribute ? "&#10;" : "";
    default: return byte < 0x20 ? Replacement : "";
  }
}

// U+FFFE and U+FFFF, the two noncharacters outside XML 1.0's characters.
bool IsNoncharacterOutsideXml(std::string_view sequence) {
  return sequence == "\xef\xbf\xbe" || sequence == "\xef\xbf\xbf";
}

// Alternates between copying a run of ASCII bytes that need no escape and handling the one byte or
// sequence that ended the run.
void AppendEscaped(std::string& out, std::string_view text, Context context) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t runEnd = at;
    auto copied = [&](unsigned char byte) { return byte < 0x80 && AsciiEscape(byte, context).empty(); };
    while (runEnd < text.size() && copied(static_cast<unsigned char>(text[runEnd]))) ++runEnd;
    out.append(text, at, runEnd - at);
    at = runEnd;
    if (at == text.size()) break;

    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += AsciiEscape(byte, context);
      ++at;
    } else if (std::size_t length = text::MultiByteSequenceLength(text, at); length > 0) {
      std::string_view sequence = text.substr(at, length);
      out += IsNoncharacterOutsideXml(sequence) ? Replacement : sequence;
      at += length;
    } else {
      // Only one byte is skipped, so each malformed byte gets its own U+FFFD and reading resumes
      // at the next one.
      out += Replacement;
      ++at;
    }
  }
}

}  // namespace

void AppendEscapedText(std::string& out, std::string_view text) { AppendEscaped(out, text, Context::Text); }

void AppendEscapedAttribute(std::string& out, std::string_view value) { AppendEscaped(out, value, Context::Attribute); }

// No line feed follows the declaration, because newLine puts one before each tag.
XmlWriter::XmlWriter() : out_(R"(<?xml version="1.0" encoding="utf-8"?>)") {}

void XmlWriter::newLine() {
  out_ += '\n';
  out_.append(2 * open_.size(), ' ');
}

// Leaves the tag unfinished, so that the caller ends it with ">" or "/>".
void XmlWriter::startTag(std::string_view name, std::initializer_list<Attribute> attributes) {
  newLine();
  out_ += '<';
  out_ += name;
  for (const Attribute& attribute : attributes) {
    out_ += ' ';
    out_ += attribute.name;
    out_ += "=\"";
    AppendEscapedAttribute(out_, attribute.value);
    out_ += '"';
  }
}

void XmlWriter::open(std::string_view name, std::initializer_list<Attribute> attributes) {
  startTag(name, attributes);
  out_ += '>';
  // Pushed only after the tag is written, so the tag is indented at its parent's depth.
  open_.push_back(name);
}

void XmlWriter::close() {
  if (open_.empty()) return;
  std::string_view name = open_.back();
  // Popped before newLine, which lines the end tag up with its start tag.
  open_.pop_back();
  newLine();
  out_ += "</";
  out_ += name;
  out_ += '>';
}

// The text and end tag stay on the start tag's line, since added blanks would become part of the
// content.
void XmlWriter::textElement(std::string_view name, std::string_view text, std::initializer_list<Attribute> attributes) {
  startTag(name, attributes);
  out_ += '>';
  AppendEscapedText(out_, text);
  out_ += "</";
  out_ += name;
  out_ += '>';
}

void XmlWriter::emptyElement(std::string_view name, std::initializer_list<Attribute> attributes) {
  startTag(name, attributes);
  out_ += "/>";
}

// Callable only on an rvalue, because it moves the buffer out and leaves the writer spent.
std::string XmlWriter::finish() && {
  while (!open_.empty()) close();
  out_ += '\n';
  return std::move(out_);
}

}  // namespace platform::xml
