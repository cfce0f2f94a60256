// orvane-bench: a developer tool that runs the engine's real work on any
// photo and prints one JSON object per command, so the engine can be measured
// and checked from outside. Exits non-zero with a one-line error on standard
// error when the work fails.
#include "bench/harness/Commands.h"

#include "KestoCore/base/Memory.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(orvane::bench::usage().c_str(), stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        std::fputs(orvane::bench::usage().c_str(), stdout);
        return 0;
    }
    kesto::configureProcessMemory();
    try {
        const orvane::bench::Arguments args = orvane::bench::Arguments::parse(argc, argv);
        const std::string command = argv[1];
        nlohmann::ordered_json result = orvane::bench::run(command, args);
        std::cout << result.dump() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::string message = e.what();
        for (auto& c : message)
            if (c == '\n') c = ' ';
        std::fprintf(stderr, "orvane-bench: %s\n", message.c_str());
        return 1;
    }
}
