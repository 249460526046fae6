// reference_reader.cpp: the plain recursive reader of keyword text that the library's reader is
// compared with: one function per rule of the grammar, the tree kept as values, no limits of
// its own beyond those of the file format.
#include "reference_reader.h"

#include <cstddef>

namespace kv_test {
namespace {

// Holds for keywords and for finished values alike; going over it is refused without a message.
constexpr size_t longest_text = 1023;
constexpr int deepest_nesting = 64;

// These pass up through the recursion. at_end comes only from the top level; closed means that a
// '}' was met or that an entry is complete; refused stops the whole reading.
constexpr int at_end = 1;
constexpr int closed = 0;
constexpr int refused = 6;

struct Node {
    std::string key;
    bool block = false;
    std::vector<std::string> words; // one word (maybe empty) for a value, more for a list
    std::vector<Node> children;
};

bool white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool keyword_letter(char c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
}

// Keeps a reference to the text, so the string must outlive the object. One object serves one
// reading: at_ only moves forward and messages_ only grows.
class Reference {
  public:
    explicit Reference(const std::string &text) : text_(text) {}

    // The tree is rendered whatever the status. Entries completed before a refusal stay in it, but
    // the unfinished entry and the blocks around it are missing, since each is appended only once
    // complete. A '}' at the top level ends the reading with status 0.
    ReferenceResult run() {
        std::vector<Node> top;
        int status = list(top, 0, nullptr);
        std::string tree;
        render(top, tree);
        return {status, tree, messages_};
    }

  private:
    bool more() const { return at_ < text_.size(); }
    char take() { return text_[at_++]; }

    // The entries up to the '}' that closes the list, or to the end of the text.
    int list(std::vector<Node> &entries, int depth, const std::string *owner) {
        for (;;) {
            if (!more())
                return end_of_list(owner);
            char c = take();
            if (c == '#') {
                // The condition does all the work: the newline is taken with the comment, and the
                // end of the text ends it too.
                while (more() && take() != '\n') {
                }
            } else if (c == '}') {
                return closed;
            } else if (white(c) || c == ';' || c == '\\') {
            } else if (keyword_letter(c)) {
                if (int status = entry(c, entries, depth, owner); status != closed)
                    return status;
            } else if (c == '\0') {
                messages_.push_back("NUL byte found while scanning for keyword\n");
                return refused;
            } else {
                messages_.push_back(std::string("Illegal character ('") + c +
                                    "') found while scanning for keyword\n");
                return refused;
            }
        }
    }

    // Also reached when the text ends inside a value. At the top level that is a quiet end and the
    // begun entry is dropped: "A = 1" without its ';' gives status 1 and an empty tree. Inside a
    // block the message names the block, not the entry.
    int end_of_list(const std::string *owner) {
        if (owner == nullptr)
            return at_end;
        messages_.push_back("Unexpected EOF encountered while parsing list (keyword=\"" + *owner +
                            "\")\n");
        return refused;
    }

    // Returns closed when the entry is complete and the list goes on.
    int entry(char first, std::vector<Node> &entries, int depth, const std::string *owner) {
        Node node;
        node.key = first;
        while (more() && keyword_letter(text_[at_])) {
            // Tested before the letter is added: 1023 letters pass, the 1024th is refused.
            if (node.key.size() == longest_text)
                return refused;
            node.key += take();
        }
        bool ended = !more();
        char after = ended ? '\0' : take();
        // One backslash between keyword and delimiter is dropped, so "A\=1;" reads like "A=1;".
        if (!ended && after == '\\') {
            ended = !more();
            after = ended ? '\0' : take();
        }
        // A '{' is not accepted directly after the keyword: "S{" is refused, "S {" opens a block.
        if (ended || !(white(after) || after == '=' || after == ';')) {
            messages_.push_back("Keyword \"" + node.key + "\" is not followed by whitespace\n");
            return refused;
        }
        if (after == ';')
            return add_value(node, "", entries);
        return value(node, entries, depth, owner);
    }

    // Gathers the value with each run of white space reduced to one space and none in front, which
    // lets add_value() split it at single spaces.
    int value(Node &node, std::vector<Node> &entries, int depth, const std::string *owner) {
        std::string text;
        for (;;) {
            if (!more())
                return end_of_list(owner);
            char c = take();
            // Only the backslash is dropped; the next character goes through the same tests as any
            // other. So "\;" still ends the value, while "\\" adds one backslash.
            if (c == '\\') {
                if (!more()) {
                    messages_.push_back("Unexpected EOF encountered while scanning for value "
                                        "(keyword=\"" +
                                        node.key + "\")\n");
                    return refused;
                }
                c = take();
            }
            // Quotes do not group: "a b" in quotes becomes two words.
            if (c == '"')
                c = ' ';
            if (c == '\0') {
                messages_.push_back("NUL byte found while scanning for value (keyword=\"" +
                                    node.key + "\")\n");
                return refused;
            }
            if (c == ';')
                return add_value(node, text, entries);
            // Later in a value '{' is an ordinary character: "A = x{;" gives "x{".
            if (text.empty() && c == '{')
                return block(node, entries, depth);
            if (white(c)) {
                if (text.empty() || text.back() == ' ')
                    continue;
                c = ' ';
            } else if (text.empty() && c == '=') {
                continue;
            }
            // One character over the limit is let in, as it may be the trailing blank that
            // add_value() removes: 1023 letters and a blank pass, 1024 letters are refused there.
            if (text.size() > longest_text)
                return refused;
            text += c;
        }
    }

    int add_value(Node &node, std::string text, std::vector<Node> &entries) {
        if (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text.size() > longest_text)
            return refused;
        size_t start = 0;
        for (;;) {
            size_t blank = text.find(' ', start);
            // For the last word blank is npos, and substr() cuts the huge count to what is left.
            // An empty text gives one empty word.
            node.words.push_back(text.substr(start, blank - start));
            if (blank == std::string::npos)
                break;
            start = blank + 1;
        }
        entries.push_back(std::move(node));
        return closed;
    }

    int block(Node &node, std::vector<Node> &entries, int depth) {
        // depth is the number of blocks already open around this one, so 64 may nest and the 65th
        // is refused.
        if (depth == deepest_nesting) {
            messages_.push_back("Blocks nested more than 64 deep (keyword=\"" + node.key + "\")\n");
            return refused;
        }
        node.block = true;
        // The key is lent to the inner list for its messages, so node is moved only after list()
        // returns.
        int status = list(node.children, depth + 1, &node.key);
        if (status != closed)
            return status;
        entries.push_back(std::move(node));
        return closed;
    }

    // "A = 1; L = x y; S { B; }" comes out as A="1" L=("x" "y") S{B=""}.
    static void render(const std::vector<Node> &entries, std::string &out) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const Node &node = entries[i];
            if (i > 0)
                out += ' ';
            out += node.key;
            if (node.block) {
                out += '{';
                render(node.children, out);
                out += '}';
            } else if (node.words.size() == 1) {
                out += "=\"" + node.words[0] + "\"";
            } else {
                out += "=(";
                for (size_t w = 0; w < node.words.size(); ++w)
                    out += (w > 0 ? " \"" : "\"") + node.words[w] + "\"";
                out += ")";
            }
        }
    }

    const std::string &text_;
    size_t at_ = 0;
    std::vector<std::string> messages_;
};

} // namespace

ReferenceResult reference_read(const std::string &text) {
    return Reference(text).run();
}

} // namespace kv_test
