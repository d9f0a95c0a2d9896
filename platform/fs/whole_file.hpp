#pragma once

#include <string>

#include "platform/errors/error.hpp"

namespace platform::fs {

// Opens the file for reading only and reads it whole. The error names the step ("open" or "read"),
// the path as given and the system's reason: "open posts/a.html: No such file or directory".
platform::Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace platform::fs
