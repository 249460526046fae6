// korvimo_paths.cpp: components, directory, base name, joining and absolute paths by name;
// see korvimo_paths.h.
#include "korvimo_paths.h"

#include "hads_support.h"

#include <unistd.h>

namespace korvimo {

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos) {
            parts.emplace_back(path.substr(begin));
            return parts;
        }
        parts.emplace_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
}

std::string directory_of(std::string_view path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos)
        return ".";
    size_t end = path.find_last_not_of('/', slash);
    if (end == std::string_view::npos)
        return "/";
    return std::string(path.substr(0, end + 1));
}

std::string base_name(std::string_view path) {
    size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joined_path(std::string_view directory, std::string_view name) {
    std::string whole(directory);
    if (whole.empty() || whole.back() != '/')
        whole += '/';
    whole += name;
    return whole;
}

std::optional<std::string> absolute_path(std::string_view path) {
    std::string whole(path);
    if (whole.empty() || whole.front() != '/') {
        hads::CPtr<char> cwd(getcwd(nullptr, 0));
        if (!cwd)
            return std::nullopt;
        whole = std::string(cwd.get()) + "/" + whole;
    }
    std::vector<std::string> kept;
    for (std::string &part : path_components(whole)) {
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(std::move(part));
        }
    }
    std::string result;
    for (const std::string &part : kept)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

} // namespace korvimo
