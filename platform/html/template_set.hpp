#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error.hpp"
#include "platform/html/detail/template_node.hpp"
#include "platform/html/value.hpp"

namespace platform::html {

// Where execution writes its output, piece by piece. An error stops the execution and is returned.
using Sink = std::function<Status(std::string_view)>;

// Named HTML templates, parsed together from several files, that escape every inserted value for the
// place where it lands. The syntax is described in detail/template_parser.hpp.
//
// Escaping, decided at parse time from the HTML around each insertion:
//   element text                      text: & < > " ' + as &amp; &lt; &gt; &#34; &#39; &#43;, NUL as
//                                     U+FFFD; trusted HTML: unchanged
//   quoted attribute value, and the   everything (trusted HTML included) escaped as text
//   text of <title> and <textarea>
//   URL attribute after its "?"       every byte but A-Z a-z 0-9 - . _ ~ as %xx (lower-case hex)
// Integers are written in decimal, flags as "true" or "false". Everywhere else (a tag or attribute
// name, an unquoted attribute value, a URL before its "?", an event handler or style attribute, the
// content of script and style, a comment) an insertion is refused at parse time. A define ends, and
// an include stands, in element text; both branches of an if, and the body of an each, end where they
// began.
class TemplateSet {
 public:
  // Parses the files in order; each holds template definitions only. A name may be defined once.
  static Result<TemplateSet> Parse(std::span<const std::pair<std::string, std::string_view>> files);

  // Runs the named template with data, writing to out as it goes. A missing template or field, or a
  // value that does not fit its place, is an error; what was written before stays written.
  Status execute(const Sink& out, std::string_view name, const Value& data) const;

 private:
  std::map<std::string, detail::TemplateDefinition, std::less<>> templates_;
};

}  // namespace platform::html
