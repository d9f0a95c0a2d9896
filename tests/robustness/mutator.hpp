#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace robustness {

// A seeded source of malformed input: random bytes, and valid texts broken by a few random edits
// (bytes changed, ranges cut, repeated or dropped, tokens of the format spliced in). The same seed
// gives the same inputs on every run.
class Mutator {
 public:
  explicit Mutator(std::uint32_t seed) : random_(seed) {}

  // A number in [0, n); n must not be zero.
  std::size_t below(std::size_t n);
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // Up to maxSize random bytes, NUL and bytes above 0x7f included.
  std::string bytes(std::size_t maxSize);
  // The text after one to four edits, each of which may splice in one of the tokens.
  std::string mutate(std::string text, const std::vector<std::string>& tokens);
  // One to maxPieces of the tokens, joined.
  std::string join(const std::vector<std::string>& tokens, std::size_t maxPieces);

 private:
  void edit(std::string& text, const std::vector<std::string>& tokens);

  std::mt19937 random_;
};

}  // namespace robustness
