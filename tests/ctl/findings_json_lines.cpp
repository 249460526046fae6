// findings_json_lines.cpp: reads the JSON document of `korvimoctl check --json` on standard
// input and prints each finding in the text form of `korvimoctl check`, so that a test can
// compare the two outputs. Exit 1 when the input is not such a document.
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

int main() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    try {
        nlohmann::json all = nlohmann::json::parse(text);
        if (!all.is_array())
            throw std::runtime_error("not an array");
        for (const nlohmann::json &finding : all) {
            if (finding.size() != 5)
                throw std::runtime_error("a finding without exactly five members");
            std::string line;
            if (!finding.at("file").is_null()) {
                line = finding.at("file").get<std::string>();
                if (!finding.at("line").is_null())
                    line += ":" + std::to_string(finding.at("line").get<unsigned>());
                line += ": ";
            } else if (!finding.at("line").is_null()) {
                throw std::runtime_error("a line without a file");
            }
            std::string severity = finding.at("severity").get<std::string>();
            if (severity == "warning")
                line += "warning: ";
            else if (severity != "problem")
                throw std::runtime_error("unknown severity " + severity);
            if (finding.at("check").get<std::string>().empty())
                throw std::runtime_error("a finding without its check");
            std::cout << line << finding.at("message").get<std::string>() << '\n';
        }
    } catch (const std::exception &failure) {
        std::cerr << "findings_json_lines: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
