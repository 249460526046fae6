// ctl_usage.h: what korvimoctl says when it is called wrongly: the word it did not understand,
// the nearest word it knows, and the usage of the subcommand, on standard error.
#ifndef CTL_USAGE_H
#define CTL_USAGE_H

#include <CLI/CLI.hpp>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvimoctl {

// A word of the command line that no parser of korvimoctl took: thrown by a subcommand's
// callback (check and plan, for an option korvimo does not know either) and explained by
// explain_usage_error. `known` lists the words that might have been meant.
class UnknownWord : public CLI::ParseError {
  public:
    UnknownWord(std::string word, std::vector<std::string> known)
        : CLI::ParseError("UnknownWord", "unknown option \"" + word + "\"", 2),
          word_(std::move(word)), known_(std::move(known)) {}
    const std::string &word() const { return word_; }
    const std::vector<std::string> &known() const { return known_; }

  private:
    std::string word_;
    std::vector<std::string> known_;
};

// The words of app's place on the command line: "korvimoctl", "korvimoctl check",
// "korvimoctl services add".
std::string command_path(const CLI::App &app);

// The usage of app, made from its options, operands and subcommands (and those of the
// subcommands above it): one line, and a second that spells out korvimo's options for check
// and plan; without "Usage: " and without a final newline.
std::string usage_of(const CLI::App &app);

// A help formatter that prints usage_of's lines in place of CLI11's own usage line, with a
// narrower first column so that each subcommand and option fits one line.
std::shared_ptr<CLI::Formatter> usage_formatter();

// Of the `known` words, the one nearest to `word` when it is near enough to have been meant
// (a letter or two wrong, missing, added or swapped; dashes are not counted, so "help" finds
// "--help"); nullopt when none is.
std::optional<std::string> nearest_word(const std::string &word,
                                        const std::vector<std::string> &known);

// The first of korvimo's words (its options and operand, as check and plan receive them) that
// is an option korvimo does not know: "-x", "--jsn", or "-cx" when x is no option of korvimo.
// Its options -c, -d, -h, -p and -r take the next word (or the rest of their own) as their
// argument; a word "--" and the words after it are never options. Words after the first operand
// are scanned too, because korvimoctl's own options may stand there.
std::optional<std::string> unknown_korvimo_option(const std::vector<std::string> &words);

// The words that may have been meant where korvimo's options are: korvimo's options and those
// of the subcommand `sub`.
std::vector<std::string> korvimo_and_own_options(const CLI::App &sub);

// Prints the explanation of a parse error of `app` (the whole command line, already parsed as
// far as it went) to `err`: "korvimoctl[ SUBCOMMAND...]: WHAT", a "did you mean" line when a
// known word is near, and the usage of the deepest subcommand chosen. Returns 2.
int explain_usage_error(const CLI::App &app, const CLI::ParseError &error, std::ostream &err);

} // namespace korvimoctl

#endif // CTL_USAGE_H
