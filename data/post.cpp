#include "data/post.hpp"

#include <algorithm>

namespace data {

platform::html::TrustedHtml Post::Preview() const {
  return {Content.html.substr(0, std::min(Content.html.size(), PreviewLen))};
}

}  // namespace data
