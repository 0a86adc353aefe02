// The files of the emulated machine: the folder of a path, folders made on
// demand, and whole files replaced through a rename.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// The folder that holds path: "." for a bare name, "/" for a name at the
// root.
std::string folderof(const std::string &path);

// Makes the folder and those above it that are missing. False when one
// cannot be made, or something other than a folder stands in the way.
bool makefolders(const std::string &folder);

// Writes data to path through a temporary file and a rename. False with one
// line in err when it cannot.
bool writeatomic(const std::string &path, const void *data, size_t size, std::string &err);

}  // namespace sim
