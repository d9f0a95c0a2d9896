// The XML writer: what each text becomes in content and in attributes, the document it builds, and that
// whatever bytes its values hold, a real XML parser (xmllint) reads the document as well-formed.
#include "platform/xml/xml_writer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/process.hpp"

namespace {

using platform::xml::AppendEscapedAttribute;
using platform::xml::AppendEscapedText;
using platform::xml::XmlWriter;

constexpr std::string_view Fffd = "\xef\xbf\xbd";

std::string Text(std::string_view text) {
  std::string out;
  AppendEscapedText(out, text);
  return out;
}

std::string Attribute(std::string_view value) {
  std::string out;
  AppendEscapedAttribute(out, value);
  return out;
}

std::string Repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(XmlEscaping, MarkupIsEscapedAndWhatXmlCannotCarryIsReplaced) {
  struct Case {
    std::string_view in;
    std::string text;
    std::string attribute;
  } cases[] = {
      {"", "", ""},
      {"plain words 123", "plain words 123", "plain words 123"},
      {"a<b&c>d", "a&lt;b&amp;c&gt;d", "a&lt;b&amp;c&gt;d"},
      {"]]>", "]]&gt;", "]]&gt;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'"},
      // Tab and line feed stand for themselves in content; attribute normalisation would turn them into
      // blanks, and a parser folds a carriage return into a line feed anywhere.
      {"a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d"},
      {"\r\n", "&#13;\n", "&#13;&#10;"},
      // C0 controls but tab, line feed and carriage return: no XML 1.0 document can hold them.
      {std::string_view("\0\x01\x08\x0b\x0c\x1f", 6), Repeated(Fffd, 6), Repeated(Fffd, 6)},
      {"\x7f", "\x7f", "\x7f"},
      // U+FFFE and U+FFFF are outside XML's characters; U+FFFD, C1 controls and the noncharacters of
      // other planes are inside.
      {"\xef\xbf\xbe\xef\xbf\xbf", Repeated(Fffd, 2), Repeated(Fffd, 2)},
      {"\xef\xbf\xbd \xc2\x85 \xf0\x9f\xbf\xbe", "\xef\xbf\xbd \xc2\x85 \xf0\x9f\xbf\xbe",
       "\xef\xbf\xbd \xc2\x85 \xf0\x9f\xbf\xbe"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      // Each byte outside a well-formed UTF-8 sequence becomes one U+FFFD: a stray continuation, an
      // impossible byte, an overlong form, a surrogate, a code point above U+10FFFF, a cut sequence.
      {"a\x80z", "a" + std::string(Fffd) + "z", "a" + std::string(Fffd) + "z"},
      {"\xff", std::string(Fffd), std::string(Fffd)},
      {"\xc0\xbc", Repeated(Fffd, 2), Repeated(Fffd, 2)},
      {"\xed\xa0\x80", Repeated(Fffd, 3), Repeated(Fffd, 3)},
      {"\xf4\x90\x80\x80", Repeated(Fffd, 4), Repeated(Fffd, 4)},
      {"\xe2\x9c<", Repeated(Fffd, 2) + "&lt;", Repeated(Fffd, 2) + "&lt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Text(c.in), c.text);
    EXPECT_EQ(Attribute(c.in), c.attribute);
  }
}

TEST(XmlWriter, WritesTheDeclarationThenOneIndentedElementALine) {
  XmlWriter writer;
  writer.open("feed", {{"xmlns", "urn:x"}});
  writer.textElement("title", "Fish & <Chips>");
  writer.emptyElement("link", {{"rel", "self"}, {"href", "http://h/?a=1&b=\"2\""}});
  writer.open("entry");
  writer.textElement("content", "<p>hi</p>", {{"type", "html"}});
  writer.textElement("empty", "");
  EXPECT_EQ(std::move(writer).finish(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<feed xmlns=\"urn:x\">\n"
            "  <title>Fish &amp; &lt;Chips&gt;</title>\n"
            "  <link rel=\"self\" href=\"http://h/?a=1&amp;b=&quot;2&quot;\"/>\n"
            "  <entry>\n"
            "    <content type=\"html\">&lt;p&gt;hi&lt;/p&gt;</content>\n"
            "    <empty></empty>\n"
            "  </entry>\n"
            "</feed>\n");
}

// Every byte value, and random bytes, in content and in attributes: xmllint finds the document
// well-formed.
TEST(XmlWriter, AnyBytesMakeAWellFormedDocument) {
  std::string everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  std::mt19937 generator(17);
  std::string random;
  for (int i = 0; i < 64 * 1024; ++i) random += static_cast<char>(generator() % 256);
  const std::string awkward = "]]> <![CDATA[ x ]]> <!-- --> <?pi?> &#0; &lt; \xef\xbf\xbe \xed\xbf\xbf \r\n";

  XmlWriter writer;
  writer.open("document");
  for (const std::string& value : {everyByte, random, awkward}) {
    writer.textElement("text", value, {{"value", value}});
  }
  testing_support::TempDir dir;
  const std::string file = dir.write("document.xml", std::move(writer).finish());
  auto checked = testing_support::RunToEnd({.program = "/usr/bin/xmllint", .arguments = {"--noout", file}});
  EXPECT_EQ(checked.status, 0) << checked.err.substr(0, 2000);
  EXPECT_EQ(checked.err, "");
}

}  // namespace
