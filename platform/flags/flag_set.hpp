#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.hpp"

namespace platform::flags {

// The error of parse when the arguments ask for the usage text ("--help" or "-h", where the set has no
// option of that name or letter). Tell it with is().
const Error& ErrHelp();

// A named set of command-line options, parsed the GNU way:
//   --name=value, --name value (the next argument whatever it begins with), -x value, -xvalue, -x=value,
//   grouped letters (-vx value; a letter that takes a value eats the rest of its argument), "--" ends
//   the options, and every other argument (a lone "-" included) is positional and skipped.
// Text options start empty; truth-value options start false and are set true when named, or to an
// attached value ("--flag=false"). The last occurrence of an option wins. Long names are never
// abbreviated.
class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // letter '\0': the option has no one-letter form.
  void addText(std::string name, char letter, std::string help);
  void addTruth(std::string name, char letter, std::string help);

  // Parses from left to right and stops at the first error; the values set before it stay set.
  Status parse(const std::vector<std::string>& arguments);

  // The value of a registered option (empty / false for an unknown name).
  std::string text(std::string_view name) const;
  bool truth(std::string_view name) const;

  // "Usage of NAME:" and one line per option in the order of the long names, the help texts aligned
  // three blanks past the longest "  -x, --name string" part.
  std::string usage() const;

 private:
  struct Option {
    std::string name;
    char letter;
    std::string help;
    bool takesValue;
    std::string text;
    bool truth = false;
  };
  using Arguments = std::vector<std::string>;

  Option* findName(std::string_view name);
  Option* findLetter(char letter);
  const Option* findName(std::string_view name) const;
  Status assign(Option& option, std::string_view value);
  Status parseLong(const Arguments& arguments, std::size_t& index);
  Status parseLetters(const Arguments& arguments, std::size_t& index);
  static std::string UsagePart(const Option& option);

  std::string name_;
  std::vector<Option> options_;
};

}  // namespace platform::flags
