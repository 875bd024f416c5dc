#include "platform/command_line.hpp"

#include <cstddef>

#include "platform/failure.hpp"

namespace veldrask {
namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t'; }

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

    bool atEnd() const { return position_ >= text_.size(); }
    // Past the end this gives NUL, which the text cannot contain, so the backslash count in
    // readArgument stops there without a bounds check of its own.
    char peek(std::size_t ahead = 0) const {
        return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0';
    }
    void advance(std::size_t count = 1) { position_ += count; }
    void skipSeparators() {
        while (!atEnd() && isSeparator(peek())) advance();
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

std::string readItem(Scanner& in) {
    std::string item;
    bool quoted = false;
    while (!in.atEnd() && (quoted || !isSeparator(in.peek()))) {
        std::size_t backslashes = 0;
        while (in.peek(backslashes) == '\\') ++backslashes;
        if (in.peek(backslashes) != '"') {
            // Backslashes that no quote follows are literal, and so is any other character.
            std::size_t literal = backslashes == 0 ? 1 : backslashes;
            for (std::size_t i = 0; i < literal; ++i) item += in.peek(i);
            in.advance(literal);
            continue;
        }
        item.append(backslashes / 2, '\\');
        in.advance(backslashes + 1);
        if (backslashes % 2 == 1) {
            item += '"';
        } else if (quoted && in.peek() == '"') {
            item += '"';
            in.advance();
        } else {
            quoted = !quoted;
        }
    }
    return item;
}

void appendQuoted(std::string& line, std::string_view item) {
    check(item.find('\0') == std::string_view::npos, "a command-line item holds no NUL byte");
    line += '"';
    std::size_t backslashes = 0;
    for (char c : item) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, backslashes are halved by splitting, and one more makes the quote literal.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, '\\');  // they precede the closing quote
    line += '"';
}

void appendArgument(std::string& line, const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos &&
        argument.find('\0') == std::string::npos) {
        line += argument;  // backslashes stay literal: no quote follows them
        return;
    }
    appendQuoted(line, argument);
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
    std::vector<std::string> items;
    Scanner in(commandLine);
    for (;;) {
        in.skipSeparators();
        if (in.atEnd()) return items;
        items.push_back(readItem(in));
    }
}

std::string quoteCommandLineItem(std::string_view item) {
    std::string quoted;
    appendQuoted(quoted, item);
    return quoted;
}

std::string joinCommandLine(const std::vector<std::string>& items) {
    std::string line;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == 0) {
            appendQuoted(line, items[i]);
        } else {
            line += ' ';
            appendArgument(line, items[i]);
        }
    }
    return line;
}

}  // namespace veldrask
