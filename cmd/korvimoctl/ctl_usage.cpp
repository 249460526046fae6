// ctl_usage.cpp: the usage lines, the nearest known word and the explanation of a wrong call;
// see ctl_usage.h.
#include "ctl_usage.h"

#include "ctl_commands.h"
#include "ctl_diagnostics.h"
#include "ctl_text.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string_view>

namespace korvimoctl {

namespace {

// Turns the state of a CLI11 app after a failed parse into the text the user sees.
// explain_usage_error finds the deepest chosen subcommand, lets not_understood pick the offending
// word and the spellings it could have been, asks nearest_word for the closest one, and prints
// that line followed by usage_text. The help output shares the same usage lines through
// UsageFormatter. Nothing is kept between calls, but parsing must come first, since the chosen
// subcommands and the leftover words are read from the app itself.
constexpr std::string_view kKorvimoOptionLetters = "cdhpr";
constexpr const char *kKorvimoOptionsLine =
    "KORVIMO-OPTIONS: -c CCD_OUTPUT -d CDB_TEMPLATE -h CCD_TEMPLATE -p PKG_BASEDIR/ "
    "-r REQUEST_OUTPUT";

// From the top-level app down to app.
std::vector<const CLI::App *> chain_to(const CLI::App &app) {
    // app itself is pushed first, so the chain is never empty; callers take front() and back()
    // without checking. After the reversal front() is the program and back() is app.
    std::vector<const CLI::App *> chain;
    for (const CLI::App *at = &app; at != nullptr; at = at->get_parent())
        chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Without a filter, get_subcommands gives only the subcommands that were parsed, so this follows
// the user's words and not the declared tree. Where several were chosen at one level, the first is
// followed.
const CLI::App *deepest_chosen(const CLI::App &app) {
    const CLI::App *at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

// Brackets mark what may be left out: an optional -f taking FILE gives "[-f FILE]", a required one
// "-f FILE". The first short name wins over the long one; an option that is not positional and has
// no short name must have a long one, because front() is taken unchecked.
std::string option_usage(const CLI::Option &option) {
    if (option.get_positional())
        return option.get_required() ? option.get_name() : "[" + option.get_name() + "]";
    std::string name = option.get_snames().empty() ? "--" + option.get_lnames().front()
                                                   : "-" + option.get_snames().front();
    if (!option.get_type_name().empty())
        name += " " + option.get_type_name();
    return option.get_required() ? name : "[" + name + "]";
}

// The options of app but its help flag (non-positional first, as they are typed).
std::string options_usage(const CLI::App &app) {
    std::string text;
    for (bool positional : {false, true})
        for (const CLI::Option *option : app.get_options()) {
            if (option == app.get_help_ptr() || option->get_positional() != positional)
                continue;
            text += " " + option_usage(*option);
        }
    return text;
}

// The filter that accepts everything lists the declared subcommands, chosen or not: add and remove
// give " add|remove ...". The leading space lets callers append the result directly, and an app
// without subcommands adds nothing.
std::string subcommands_usage(const CLI::App &app) {
    std::string names;
    for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; }))
        names += (names.empty() ? "" : "|") + sub->get_name();
    return names.empty() ? "" : " " + names + " ...";
}

// Every spelling of app's options: "-f", "--file", "--wait", ...
std::vector<std::string> option_names(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &name : option->get_snames())
            names.push_back("-" + name);
        for (const std::string &name : option->get_lnames())
            names.push_back("--" + name);
    }
    return names;
}

std::string lower_body(const std::string &word) {
    // For a word of dashes alone the search gives npos; min brings it down to the size, so substr
    // returns an empty body instead of throwing.
    std::string body = word.substr(std::min(word.find_first_not_of('-'), word.size()));
    std::transform(body.begin(), body.end(), body.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return body;
}

// Letters changed, missing, added or swapped with their neighbour, each counting one.
size_t edit_distance(const std::string &a, const std::string &b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b; the extra row
    // and column stand for the empty prefix, reached by i deletions or j insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap of neighbours costs one step from two rows and columns back. For "hlep" and
            // "help", d[3][3] becomes d[1][1] + 1 = 1, where two changed letters would have made
            // it 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

struct NotUnderstood {
    std::string word;               // as it was typed
    std::string what;               // "unknown option \"--jsn\""
    std::vector<std::string> known; // what may have been meant
};

// The first word that no parser took, in the apps from the top down to the deepest chosen one;
// the words left to check and plan are korvimo's, not unknown.
std::optional<std::string> first_word_left(const std::vector<const CLI::App *> &chain) {
    for (const CLI::App *app : chain) {
        if (app->get_allow_extras())
            continue;
        for (const std::string &word : app->remaining())
            if (word != "--")
                return word;
    }
    return std::nullopt;
}

// nullopt means that no single word is to blame, and the caller then falls back on CLI11's
// message. An UnknownWord brings its own word and candidates, so it is tried before the leftover
// words.
std::optional<NotUnderstood> not_understood(const std::vector<const CLI::App *> &chain,
                                            const CLI::ParseError &error) {
    if (const auto *unknown = dynamic_cast<const UnknownWord *>(&error))
        return NotUnderstood{unknown->word(), error.what(), unknown->known()};
    std::optional<std::string> word = first_word_left(chain);
    if (!word)
        return std::nullopt;
    const CLI::App &deepest = *chain.back();
    NotUnderstood found{*word, {}, {}};
    // A lone "-" is no option and goes on to the branches below.
    if (word->size() > 1 && (*word)[0] == '-') {
        found.what = "unknown option \"" + *word + "\"";
        for (const CLI::App *app : chain) {
            std::vector<std::string> names = option_names(*app);
            found.known.insert(found.known.end(), names.begin(), names.end());
        }
    } else if (!deepest.get_subcommands([](const CLI::App *) { return true; }).empty()) {
        found.what = "unknown subcommand \"" + *word + "\"";
        for (const CLI::App *sub : deepest.get_subcommands([](const CLI::App *) { return true; }))
            found.known.push_back(sub->get_name());
        // nearest_word ignores dashes, so with the options among the candidates a bare "help" can
        // lead to "--help".
        std::vector<std::string> names = option_names(deepest);
        found.known.insert(found.known.end(), names.begin(), names.end());
    } else {
        found.what = "unexpected argument \"" + *word + "\"";
    }
    return found;
}

// "Usage: " and usage_of's lines, the later ones indented under the first; ends with a newline.
std::string usage_text(const CLI::App &app) {
    std::string text = usage_of(app);
    // The seven spaces match the width of "Usage: ". Searching on from at + 1 cannot find the same
    // newline again.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        text.insert(at + 1, "       ");
    return "Usage: " + text + "\n";
}

class UsageFormatter : public CLI::Formatter {
  public:
    // The name CLI11 passes is ignored, since usage_of builds the whole path from the app's
    // parents.
    std::string make_usage(const CLI::App *app, std::string) const override {
        return usage_text(*app);
    }
};

} // namespace

std::string command_path(const CLI::App &app) {
    std::string path;
    for (const CLI::App *at : chain_to(app))
        path += (path.empty() ? "" : " ") + at->get_name();
    return path;
}

std::string usage_of(const CLI::App &app) {
    std::vector<const CLI::App *> chain = chain_to(app);
    std::string line = chain.front()->get_name();
    if (chain.size() == 1)
        return line + options_usage(app) + subcommands_usage(app);
    // The program's own options appear only in its own usage; below it, each subcommand on the
    // path is followed by its options.
    for (size_t i = 1; i < chain.size(); ++i)
        line += " " + chain[i]->get_name() + options_usage(*chain[i]);
    if (app.get_allow_extras())
        return line + " KORVIMO-OPTIONS HADFCONFIG\n" + kKorvimoOptionsLine;
    return line + subcommands_usage(app);
}

std::shared_ptr<CLI::Formatter> usage_formatter() {
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->column_width(14);
    return formatter;
}

std::optional<std::string> nearest_word(const std::string &word,
                                        const std::vector<std::string> &known) {
    std::string body = lower_body(word);
    std::optional<std::string> nearest;
    // The comparison is strict, so a distance of 2 still passes and the earlier of two equally
    // near candidates is kept.
    size_t best = 3; // more than two edits is another word
    for (const std::string &candidate : known) {
        // Suggesting the very word that was just refused would not help.
        if (candidate == word)
            continue;
        size_t distance = edit_distance(body, lower_body(candidate));
        // The distance must also be below the word's length, or a short word would match anything:
        // "ab" and "cd" differ by 2 and are refused. A single letter needs distance 0, as when
        // "-C" finds "-c".
        if (distance < best && distance < std::max<size_t>(body.size(), 1)) {
            best = distance;
            nearest = candidate;
        }
    }
    if (nearest && lower_body(*nearest).empty())
        return std::nullopt;
    return nearest;
}

std::optional<std::string> unknown_korvimo_option(const std::vector<std::string> &words) {
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        if (word == "--")
            return std::nullopt;
        if (word.size() < 2 || word[0] != '-')
            continue;
        // korvimo's options are single letters, so a word with two dashes and more behind them is
        // unknown at once.
        if (word[1] == '-')
            return word;
        for (size_t at = 1; at < word.size(); ++at) {
            if (kKorvimoOptionLetters.find(word[at]) == std::string_view::npos)
                return word;
            // The option's argument: the rest of this word, or the next word.
            if (at + 1 == word.size())
                ++i;
            break;
        }
    }
    return std::nullopt;
}

std::vector<std::string> korvimo_and_own_options(const CLI::App &sub) {
    std::vector<std::string> known;
    for (char letter : kKorvimoOptionLetters)
        known.push_back(std::string("-") + letter);
    std::vector<std::string> own = option_names(sub);
    known.insert(known.end(), own.begin(), own.end());
    return known;
}

namespace {

// The subcommands' part of the command path ("services add"; empty for the program alone).
std::string subcommand_path(const std::vector<const CLI::App *> &chain) {
    std::string path;
    for (size_t i = 1; i < chain.size(); ++i)
        path += (path.empty() ? "" : " ") + chain[i]->get_name();
    return path;
}

} // namespace

int explain_usage_error(const CLI::App &app, const CLI::ParseError &error, std::ostream &err) {
    const CLI::App *deepest = deepest_chosen(app);
    std::vector<const CLI::App *> chain = chain_to(*deepest);
    std::string line;
    if (std::optional<NotUnderstood> word = not_understood(chain, error)) {
        line += word->what;
        if (std::optional<std::string> near = nearest_word(word->word, word->known))
            line += "; did you mean \"" + *near + "\"?";
    } else {
        // CLI11's own words: "A subcommand is required", "NAME is required", ...
        std::string what = error.what();
        // "A subcommand is required" gets a small first letter to follow the colon, while "NAME is
        // required" keeps its capitals because its second letter is one too.
        if (what.size() > 1 && std::isupper(static_cast<unsigned char>(what[0])) &&
            !std::isupper(static_cast<unsigned char>(what[1])))
            what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
        line += what;
    }
    // The whole text first: memory running out must not leave half of it printed. The word
    // comes from the command line and may hold any byte.
    std::string subcommand = subcommand_path(chain);
    std::string what = escaped(line);
    std::string usage =
        usage_text(*deepest) + "Run \"" + command_path(*deepest) + " --help\" for more.\n";
    print_diagnostic(err, subcommand, what);
    err << usage;
    err.flush();
    return kExitUsage;
}

} // namespace korvimoctl
