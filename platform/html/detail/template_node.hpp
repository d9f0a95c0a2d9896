#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/html/detail/escaper.hpp"

namespace platform::html::detail {

// A parsed template: literal text and the actions between it, each action knowing its source line.

// ".", or ".A.B": the data itself, or a field of it followed through nested records.
struct ValuePath {
  std::vector<std::string> fields;
  std::string spelled;
};

struct TemplateNode;
using TemplateNodes = std::vector<TemplateNode>;

struct TextNode {
  std::string text;
};

struct InsertNode {
  ValuePath value;
  Escaper escaper;
  int line;
};

struct IfNode {
  ValuePath condition;
  TemplateNodes then;
  TemplateNodes otherwise;
  int line;
};

struct EachNode {
  ValuePath list;
  TemplateNodes body;
  TemplateNodes otherwise;  // when the list is empty
  int line;
};

struct IncludeNode {
  std::string name;
  ValuePath data;
  int line;
};

struct TemplateNode {
  std::variant<TextNode, InsertNode, IfNode, EachNode, IncludeNode> node;
};

// One named template and the file that defines it.
struct TemplateDefinition {
  std::string file;
  int line;  // of its define
  TemplateNodes body;
};

}  // namespace platform::html::detail
