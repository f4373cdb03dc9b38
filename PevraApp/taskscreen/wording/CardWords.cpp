/*
 * Turns the state of a sign-in or of a command-line update into the words, flags and buttons its
 * card shows, and tells whether an address counts as a web page. Both card builders keep nothing
 * between calls, so a changed state needs a new call. In each, an error outranks the other states
 * in headline and line, while the set of buttons depends first on whether work is under way.
 */
#include "taskscreen/wording/CardWords.h"

#include "support/Text.h"

namespace pevra {

bool isWebAddress(const std::string& url) {
    const auto lower = Text::lowercased(url);
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!Text::startsWith(lower, scheme) || url.size() <= scheme.size()) continue;
        const auto rest = std::string_view(url).substr(scheme.size());
        if (rest.front() == '/' || rest.find_first_of(" \t\r\n") != std::string_view::npos) return false;
        return true;
    }
    return false;
}

SignInCardWords signInCard(const SignInState& s) {
    SignInCardWords w;
    w.headline = s.error ? "The sign-in didn't finish" : "Claude Code needs you to sign in";
    if (s.error) w.line = *s.error;
    else if (s.needsCode) w.line = "Approve in the browser, then paste the code it shows you here.";
    else if (s.running)
        w.line = "A browser page has opened. Approve there and this finishes on its own; your message goes out again right after.";
    else w.line = "Your Claude session has expired. Sign in and Pevra sends your message again.";
    w.thinking = s.running;
    w.codeRow = s.needsCode;
    // Only spaces and tabs count here: a pasted line break is not an empty code.
    w.continueEnabled = !Text::trim(s.code, " \t").empty();
    if (s.running) {
        w.spinner = true;
        // The button needs both an address and a web scheme; without them the card still offers
        // the button below.
        if (s.url && isWebAddress(*s.url)) w.buttons.push_back("Open the page again");
        w.buttons.push_back("I've signed in");
    } else {
        w.buttons.push_back(s.error ? "Try again" : "Sign in");
        w.buttons.push_back("Use Terminal instead");
    }
    w.buttons.push_back("Never mind");
    return w;
}

UpdateCardWords updateCard(const UpdateState& s, const std::function<std::string(const std::string&)>& pretty) {
    UpdateCardWords w;
    const auto name = pretty(s.model);
    w.headline = s.updateError ? "The update didn't finish" : "Claude Code needs an update for " + name;
    // The order matters: `needsUpdate` is dereferenced only in the last branch, after the branch
    // for an empty one.
    if (s.updateError) w.line = *s.updateError;
    else if (!s.needsUpdate) w.line = "";
    else if (s.updating) w.line = "Updating the command-line tool. Your message goes out again when it is done.";
    else
        w.line = "The claude command on this Mac is " + s.needsUpdate->have + "; " + name + " needs " + s.needsUpdate->need +
                 " or newer. (This is the command-line tool, not the Claude app.) Pevra can run the update now, and your "
                 "message goes out again after.";
    // The offer differs from the current model: "claude-opus-5" gets "claude-sonnet-5", and an id
    // without "opus" gets "claude-opus-5".
    w.fallback = Text::contains(s.model, "opus") ? "claude-sonnet-5" : "claude-opus-5";
    w.thinking = s.updating;
    if (s.updating) {
        w.spinner = true;
    } else {
        w.buttons.push_back(s.updateError ? "Try again" : "Update now");
        w.buttons.push_back("Use " + pretty(w.fallback));
        w.buttons.push_back("Use Terminal");
    }
    w.buttons.push_back("Never mind");
    return w;
}

}  // namespace pevra
