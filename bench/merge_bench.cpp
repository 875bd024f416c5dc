// Merges one folder tree into another, as the launcher merges the client's content folders.
#include <cstdio>

#include "launcher/content_merge.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: merge_bench SOURCE DESTINATION\n");
        return 2;
    }
    veldrask::mergeDirectory(argv[1], argv[2]);
    return 0;
}
