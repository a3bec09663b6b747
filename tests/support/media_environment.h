#pragma once

#include <string>

namespace velmora::test {

// Folder of generated media fixtures (created on demand by velmora-make-fixtures).
std::string FixtureDir();
// Path of one fixture; the build generates them all (see tests/CMakeLists.txt).
std::string Fixture(const std::string& name);

}  // namespace velmora::test
