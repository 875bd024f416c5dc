// Unpacks one archive with the launcher's archive layer: extract_bench <archive> <destination>.
#include <cstdio>
#include <exception>

#include "platform/archive_extraction.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: extract_bench <archive> <destination>\n");
        return 2;
    }
    try {
        veldrask::archive::extract(argv[1], argv[2], veldrask::archive::detectFormat(argv[1]));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "extract_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
