// Whether two paths name one file, so that no output is ever written over
// one of the inputs, through a symlink or a second name included.
#pragma once

#include <string>

namespace tonalign::tools {

// Same device and inode, symlinks followed; false if either cannot be stat'ed.
bool SameFile(const std::string& a, const std::string& b);

// Whether path names the file open on descriptor fd (standard input
// read from a file or a pipe, say); false if either cannot be stat'ed.
bool SameAsDescriptor(const std::string& path, int fd);

// Whether path names an input, "-" being standard input: the one test of
// every output against what a program reads.
bool NamesInput(const std::string& path, const std::string& input);

// Whether two outputs would be one file, whether it exists yet or not: the
// same file, or the same name in the same folder however either is spelled.
bool SameOutput(const std::string& a, const std::string& b);

}  // namespace tonalign::tools
