#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>

/// Names new tasks: a short title, a conventional-commit type and a slug, asked of the Claude Code
/// program in one tool-less call, else made locally from the message's first line. Also the
/// placeholder names of unnamed tasks and the branch pattern a repository already follows.
namespace pevra::TaskNaming {

struct Name {
    std::string title;
    std::string type;
    std::string slug;
    bool operator==(const Name&) const = default;
};

const std::set<std::string>& types();
/// The naming prompt without the message.
std::string prompt();

/// Names the message on a background thread; the completion runs there, once.
void name(const std::string& message, std::function<void(Name)> completion);
std::optional<Name> ask(const std::string& message);
std::optional<Name> parse(const std::string& reply);
/// Whether the title holds the words of every quoted text of the message's first line: a name
/// that leaves out what the person quoted ("My list" in `Change the title to "My list"`) names
/// another task, so `name` takes the local one instead.
bool keepsQuotes(const std::string& title, const std::string& message);
std::string guessType(const std::string& text);
Name fallback(const std::string& message);
std::string placeholder(const std::set<std::string>& taken, const std::function<unsigned()>& random);
bool isPlaceholder(const std::string& title);
std::optional<std::string> conventionPattern(const std::string& root);

/// Where the Claude Code program is installed, or nothing.
std::optional<std::string> claudeProgram();

}  // namespace pevra::TaskNaming
