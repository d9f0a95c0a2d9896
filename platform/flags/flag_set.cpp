/*
 * Parses command-line arguments into a list of registered options and prints their usage text.
 * Options are added first; parse then walks the arguments, sends each to the long or the letter
 * form, and both store values through assign. The two forms share parse's index, which they move
 * on when a value comes from the next argument. Values are read back by name afterwards.
 */
#include "platform/flags/flag_set.hpp"

#include <algorithm>
#include <array>

#include "platform/text/quote.hpp"

namespace platform::flags {

using text::QuoteLetter;
using text::QuoteText;

namespace {

constexpr std::array<std::string_view, 6> TrueSpellings = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> FalseSpellings = {"0", "f", "F", "FALSE", "false", "False"};

Result<bool> ParseTruth(std::string_view text) {
  if (std::ranges::find(TrueSpellings, text) != TrueSpellings.end()) return true;
  if (std::ranges::find(FalseSpellings, text) != FalseSpellings.end()) return false;
  return Fail("parseBool: parsing " + QuoteText(text) + ": invalid syntax");
}

}  // namespace

// The tag lets a caller tell a request for help from a mistaken flag without comparing messages.
const Error& ErrHelp() {
  static constexpr ErrorTag Tag;
  static const Error Help(Tag, "flag: help requested");
  return Help;
}

void FlagSet::addText(std::string name, char letter, std::string help) {
  options_.push_back(Option{std::move(name), letter, std::move(help), true, {}});
}

void FlagSet::addTruth(std::string name, char letter, std::string help) {
  options_.push_back(Option{std::move(name), letter, std::move(help), false, {}});
}

FlagSet::Option* FlagSet::findName(std::string_view name) {
  auto found = std::ranges::find(options_, name, &Option::name);
  return found == options_.end() ? nullptr : &*found;
}

const FlagSet::Option* FlagSet::findName(std::string_view name) const {
  auto found = std::ranges::find(options_, name, &Option::name);
  return found == options_.end() ? nullptr : &*found;
}

FlagSet::Option* FlagSet::findLetter(char letter) {
  // Options without a letter store '\0', so a NUL in an argument would otherwise match the first
  // of them.
  if (letter == '\0') return nullptr;
  auto found = std::ranges::find(options_, letter, &Option::letter);
  return found == options_.end() ? nullptr : &*found;
}

// An unknown name and an option never given a value both read as empty.
std::string FlagSet::text(std::string_view name) const {
  const Option* option = findName(name);
  return option == nullptr ? std::string() : option->text;
}

bool FlagSet::truth(std::string_view name) const {
  const Option* option = findName(name);
  return option != nullptr && option->truth;
}

// Replaces any earlier value, so the last use of a flag wins. A refused truth value leaves the
// option as it was.
Status FlagSet::assign(Option& option, std::string_view value) {
  if (option.takesValue) {
    option.text = value;
    return {};
  }
  auto truth = ParseTruth(value);
  if (!truth) {
    // The message names both forms, such as "-v, --verbose", or only "--verbose" where there is no
    // letter.
    std::string shown =
        option.letter == '\0' ? "--" + option.name : std::string("-") + option.letter + ", --" + option.name;
    return Fail("invalid argument " + QuoteText(value) + " for " + QuoteText(shown) +
                " flag: " + truth.error().message());
  }
  option.truth = *truth;
  return {};
}

// Stops at the first failure; options assigned before it keep their new values.
Status FlagSet::parse(const Arguments& arguments) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // A lone "-" counts as positional too. Positional arguments are skipped, not collected, and
    // flags after them are still parsed.
    if (argument.size() < 2 || argument[0] != '-') continue;  // positional
    if (argument == "--") break;
    Status parsed = argument[1] == '-' ? parseLong(arguments, index) : parseLetters(arguments, index);
    if (!parsed) return parsed;
  }
  return {};
}

// arguments[index] begins with "--" and is longer; a value taken from the next argument moves index on.
Status FlagSet::parseLong(const Arguments& arguments, std::size_t& index) {
  const std::string& argument = arguments[index];
  std::string_view body = std::string_view(argument).substr(2);
  // parse has already stopped at a bare "--", so body is not empty and front() is valid. This
  // refuses "---x" and "--=x".
  if (body.front() == '-' || body.front() == '=') return Fail("bad flag syntax: " + argument);

  std::size_t equals = body.find('=');
  // Without "=" equals is npos and the name is the whole body. Only the first "=" splits:
  // "--set=a=b" gives the name "set" and the value "a=b".
  std::string_view name = body.substr(0, equals);
  Option* option = findName(name);
  if (option == nullptr) {
    // Reached only when no option is registered as "help"; a registered one is handled like the
    // rest.
    if (name == "help") return Fail(ErrHelp());
    return Fail("unknown flag: --" + std::string(name));
  }
  if (equals != std::string_view::npos) return assign(*option, body.substr(equals + 1));
  // A truth flag never takes the next argument: "--verbose false" sets it to true and leaves
  // "false" positional. Turning it off needs "--verbose=false".
  if (!option->takesValue) return assign(*option, "true");
  if (index + 1 == arguments.size()) return Fail("flag needs an argument: " + argument);
  // The next argument is taken as it stands, even if it begins with "-". Moving index on keeps
  // parse from reading it again as a flag.
  return assign(*option, arguments[++index]);
}

// arguments[index] begins with one "-" and holds at least one letter.
Status FlagSet::parseLetters(const Arguments& arguments, std::size_t& index) {
  std::string_view letters = std::string_view(arguments[index]).substr(1);
  // Truth letters can be grouped, and the first letter that takes a value uses up the rest. With v
  // a truth flag and o a text one, "-vofile" sets v, then gives o the value "file".
  for (std::size_t at = 0; at < letters.size(); ++at) {
    std::string_view fromHere = letters.substr(at);
    Option* option = findLetter(letters[at]);
    if (option == nullptr) {
      if (letters[at] == 'h') return Fail(ErrHelp());
      return Fail("unknown shorthand flag: " + QuoteLetter(letters[at]) + " in -" + std::string(fromHere));
    }
    std::string_view rest = fromHere.substr(1);
    // Tested before the attached value below, so "-o=file" gives "file" and not "=file". It also
    // lets a truth letter be set to false, as in "-v=false".
    if (rest.starts_with('=')) return assign(*option, rest.substr(1));
    if (!option->takesValue) {
      if (Status set = assign(*option, "true"); !set) return set;
      continue;
    }
    if (!rest.empty()) return assign(*option, rest);
    if (index + 1 == arguments.size()) {
      return Fail("flag needs an argument: " + QuoteLetter(letters[at]) + " in -" + std::string(fromHere));
    }
    return assign(*option, arguments[++index]);
  }
  return {};
}

std::string FlagSet::UsagePart(const Option& option) {
  // Both beginnings are eight characters wide, so long names line up with or without a letter.
  std::string part = option.letter == '\0' ? "      --" : std::string("  -") + option.letter + ", --";
  part += option.name;
  if (option.takesValue) part += " string";
  return part;
}

std::string FlagSet::usage() const {
  std::vector<const Option*> sorted;
  // Sorting pointers leaves the options themselves in the order they were added.
  for (const Option& option : options_) sorted.push_back(&option);
  std::ranges::sort(sorted, {}, &Option::name);

  std::size_t widest = 0;
  for (const Option* option : sorted) widest = std::max(widest, UsagePart(*option).size());
  std::string text = "Usage of " + name_ + ":\n";
  for (const Option* option : sorted) {
    std::string part = UsagePart(*option);
    // Pads each part to three columns past the widest. For "  -v, --verbose" (15) beside "
    // --out string" (18), the padding is 6 and 3, so both help texts start after 21 characters.
    text += part + std::string(widest + 3 - part.size(), ' ') + option->help + "\n";
  }
  return text;
}

}  // namespace platform::flags
