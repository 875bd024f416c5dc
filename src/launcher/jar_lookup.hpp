#pragma once
#include <string>

namespace veldrask {

// clientDir/lib/<first entry whose name begins with "pellan-client">, or "".
std::string getJarPath();

}  // namespace veldrask
