/*
 * Each random choice goes through below on the object's one generator, so the order of calls is
 * part of what a seed reproduces: a draw added or moved changes the inputs that follow it.
 */
#include "tests/robustness/mutator.hpp"

namespace robustness {

std::size_t Mutator::below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

std::string Mutator::bytes(std::size_t maxSize) {
  std::string out(below(maxSize + 1), '\0');
  for (char& c : out) c = static_cast<char>(below(256));
  return out;
}

std::string Mutator::mutate(std::string text, const std::vector<std::string>& tokens) {
  for (std::size_t edits = 1 + below(4); edits > 0; --edits) edit(text, tokens);
  return text;
}

std::string Mutator::join(const std::vector<std::string>& tokens, std::size_t maxPieces) {
  std::string out;
  for (std::size_t pieces = 1 + below(maxPieces); pieces > 0; --pieces) out += pick(tokens);
  return out;
}

void Mutator::edit(std::string& text, const std::vector<std::string>& tokens) {
  std::size_t at = below(text.size() + 1);
  // The range may be empty but never passes the end: with 10 bytes and at 7, length is 0 to 3.
  std::size_t length = below(text.size() - at + 1);
  switch (below(6)) {
    case 0:
      // The end of the text is a place to insert, but holds no byte to change.
      if (at < text.size()) text[at] = static_cast<char>(below(256));
      break;
    case 1: text.insert(at, pick(tokens)); break;
    case 2: text.replace(at, length, pick(tokens)); break;
    case 3: text.erase(at, length); break;
    case 4: text.insert(at, text.substr(at, length)); break;
    default: text.resize(at); break;
  }
}

}  // namespace robustness
