#pragma once
// The file "javaArgs" in the working directory: the JVM-argument text as raw bytes, remembered
// between runs. This is the one place that reads or writes it.
#include <string_view>

namespace veldrask {

inline constexpr std::string_view defaultJavaArgs = "-Xmx1024m -Dfile.encoding=UTF-8 -Djava.net.preferIPv4Stack=true";

// Sets javaBuf to the file's content up to its first NUL byte; without a file, sets it to the
// default and writes the default there.
void loadJavaArgs();

// Replaces the file's content with exactly the text's bytes.
void storeJavaArgs(std::string_view argumentText);

}  // namespace veldrask
