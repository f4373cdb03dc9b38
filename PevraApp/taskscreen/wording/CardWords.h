#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pevra {

/// The sign-in helper's state as the sign-in card reads it.
struct SignInState {
    bool running = false;
    std::optional<std::string> url;
    bool needsCode = false;
    std::optional<std::string> error;
    std::string code;
};

/// What the sign-in card shows. Buttons in order; "Open the page again" only for a web address.
struct SignInCardWords {
    std::string headline;
    std::string line;
    bool thinking = false;       // the mascot's mood
    bool codeRow = false;
    bool continueEnabled = false;
    bool spinner = false;
    std::vector<std::string> buttons;
    bool operator==(const SignInCardWords&) const = default;
};
SignInCardWords signInCard(const SignInState& s);

/// The conversation's update state as the update card reads it.
struct UpdateState {
    struct Need {
        std::string have;
        std::string need;
    };
    std::optional<Need> needsUpdate;
    bool updating = false;
    std::string updateLine;
    std::optional<std::string> updateError;
    std::string model;
};

struct UpdateCardWords {
    std::string headline;
    std::string line;
    std::string fallback;        // the model offered instead of updating
    bool thinking = false;
    bool spinner = false;        // with the update's last line beside it
    std::vector<std::string> buttons;
    bool operator==(const UpdateCardWords&) const = default;
};
/// `pretty` names a model id in words (the composer menu's naming).
UpdateCardWords updateCard(const UpdateState& s, const std::function<std::string(const std::string&)>& pretty);

/// Only http and https addresses are opened from the cards and the pull-request link.
bool isWebAddress(const std::string& url);

}  // namespace pevra
