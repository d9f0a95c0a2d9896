#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xml {

// Texts made fit for an XML 1.0 document in UTF-8, so that no value can end its element or attribute,
// open another, or make the document ill-formed. Both replace a character that XML 1.0 cannot carry
// (C0 controls other than tab, line feed and carriage return; U+FFFE; U+FFFF) with U+FFFD, and so each
// byte that is not part of a well-formed UTF-8 sequence: a parser would reject the document for it.

// Element content: & < > become &amp; &lt; &gt; (so "]]>" cannot appear), and a carriage return
// becomes &#13;, which a parser reads back as itself instead of folding it into a line feed.
void AppendEscapedText(std::string& out, std::string_view text);

// A value between double quotes: as element content, and " becomes &quot;, tab, line feed and carriage
// return become &#9; &#10; &#13;, which attribute normalisation keeps.
void AppendEscapedAttribute(std::string& out, std::string_view value);

struct Attribute {
  std::string_view name;
  std::string_view value;
};

// Writes one XML document, an element at a time: the declaration, then each element's start on a line
// of its own, indented by its depth. Names of elements and attributes are the caller's own, fixed by the
// vocabulary it writes, and go out as they are; every text and attribute value is escaped as above.
// The names of open elements are kept as views: they must outlive the writer (string literals).
class XmlWriter {
 public:
  XmlWriter();

  // Starts an element whose children follow.
  void open(std::string_view name, std::initializer_list<Attribute> attributes = {});
  // Ends the element opened last.
  void close();
  // An element holding only text.
  void textElement(std::string_view name, std::string_view text, std::initializer_list<Attribute> attributes = {});
  // An element without content.
  void emptyElement(std::string_view name, std::initializer_list<Attribute> attributes);

  // The document, with every element still open ended.
  std::string finish() &&;

 private:
  void startTag(std::string_view name, std::initializer_list<Attribute> attributes);
  void newLine();

  std::string out_;
  std::vector<std::string_view> open_;
};

}  // namespace platform::xml
