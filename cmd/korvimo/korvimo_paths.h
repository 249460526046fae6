// korvimo_paths.h: the one path toolkit of korvimo and korvimoctl: components, the directory
// and base name of a path, two paths joined, and a path made absolute, all by name alone.
#ifndef KORVIMO_PATHS_H
#define KORVIMO_PATHS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvimo {

// Every function here works on the text alone: it looks at no file, follows no link and gives
// "." and ".." no meaning unless it says so. Nothing is allocated but the strings returned.

// The "/"-separated components of `path`, in order, empty ones included, so that joining them
// with "/" gives `path` back: "" gives {""}, "/" gives {"", ""}, "a" gives {"a"}, "a/" gives
// {"a", ""}, "//a" gives {"", "", "a"}; "." and ".." are components as any other.
std::vector<std::string> path_components(std::string_view path);

// The directory in which the system looks up the last component of `path`: "." when `path`
// holds no "/" (a bare name, "", "." and ".." alike); "/" when nothing but slashes comes
// before its last "/" ("/", "//", "/x", "//x"); otherwise what comes before its last "/",
// with the slashes that end it removed ("a//b" gives "a", "a/b/" gives "a/b", "a/.." gives "a").
std::string directory_of(std::string_view path);

// What follows the last "/" of `path`: the whole of `path` when it holds none ("", "." and
// ".." give themselves), "" when it ends with "/" ("/", "a/", "a//").
std::string base_name(std::string_view path);

// `directory` and `name` with a "/" between them unless `directory` ends with one already:
// "/" and "x" give "/x", "a/" and "x" give "a/x", "" and "x" give "/x", "a" and "" give "a/";
// neither is changed otherwise ("a//" and "x" give "a//x").
std::string joined_path(std::string_view directory, std::string_view name);

// `path` made absolute by name: a path that does not begin with "/" (the empty one included)
// is taken in the working directory; then empty components and "." are dropped and ".."
// drops the component before it (none above "/"); "/" when nothing is left. Links are not
// resolved, so "link/.." gives the link's directory. nullopt when the working directory
// cannot be told (getcwd fails: it was removed, or memory ran out).
std::optional<std::string> absolute_path(std::string_view path);

} // namespace korvimo

#endif // KORVIMO_PATHS_H
