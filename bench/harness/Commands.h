#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>

namespace orvane::bench {

// "--name value" pairs and "--flag" switches after the command.
struct Arguments {
    std::map<std::string, std::string> values;

    static Arguments parse(int argc, char** argv);
    std::string required(const std::string& name) const;
    std::optional<std::string> optional(const std::string& name) const;
    bool flag(const std::string& name) const { return values.count(name) > 0; }
};

// Runs one command and returns its JSON result; throws on failure.
nlohmann::ordered_json run(const std::string& command, const Arguments& args);

// The commands and their options, one per line, as --help prints them.
std::string usage();

} // namespace orvane::bench
