#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/embed/embedded_file.hpp"

namespace web {

// The file set compiled into the server, served under "/assets/": the stylesheet
// "css/pico.min.css", the script "js/htmx.min.js" and the page templates "templates/*.html".
platform::embed::EmbeddedFiles AssetFiles();

// The bytes of one file of the set, by its path ("templates/page.html"); nothing for any other path.
std::optional<std::string_view> ReadAsset(std::string_view path);

// From a page's request path ("/page", "/post/read", "/about", "/error") to the template file that
// renders its content.
using PageMap = std::map<std::string, std::string, std::less<>>;
const PageMap& Pages();

// The frame shared by every page, in the order it is parsed: the layout, then the navigation bar.
std::vector<std::string> LayoutPages();

}  // namespace web
