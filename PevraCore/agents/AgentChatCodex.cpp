// AgentChat's Codex turns: one `codex exec --json` process per user turn.
#include "agents/AgentChat.h"

#include "agents/DevEnvironment.h"
#include "support/SerialQueue.h"
#include "platform/Shell.h"
#include "platform/Subprocess.h"
#include "support/Text.h"

namespace pevra {

// The stored session id decides the form. The first turn has none and starts a new thread;
// handleCodex stores the id the program reports, so later turns resume it. The resumed form names
// no folder, which still reaches the child as the cwd set in runCodexTurn.
std::vector<std::string> AgentChat::codexArguments(const std::string& text) const {
    std::vector<std::string> args;
    if (auto id = sessionID()) {
        args = {"exec", "resume", *id, "--json"};
    } else {
        args = {"exec", "--json", "--skip-git-repo-check", "-C", folder_};
        if (usable(model_)) args.insert(args.end(), {"-m", *model_});
        switch (permission_) {
            case Permission::everything: args.push_back("--dangerously-bypass-approvals-and-sandbox"); break;
            case Permission::edits: args.push_back("--full-auto"); break;
            // Plan only must not touch the checkout: read-only sandbox, never --full-auto.
            case Permission::plan: args.insert(args.end(), {"--sandbox", "read-only"}); break;
        }
    }
    // The prompt goes ahead of the user's text on resumed turns too, in one argument: "Be brief"
    // and "hi" become "Be brief", a blank line, then "hi".
    args.push_back(systemPrompt_.empty() ? text : systemPrompt_ + "\n\n" + text);
    return args;
}

// Returns once the child is being watched; the turn's end arrives later through onExit. A missing
// program or a failed spawn publishes Error and clears busy_ here, with no TurnDone.
void AgentChat::runCodexTurn(const std::string& text) {
    auto program = DevEnvironment::which({"codex"});
    if (!program) {
        publish(Error{"Codex CLI not found"});
        busy_ = false;
        return;
    }
    Subprocess::Options options;
    options.executable = *program;
    options.arguments = codexArguments(text);
    options.cwd = folder_;
    options.environment = Shell::environment();
    options.recorded = true;
    std::shared_ptr<Subprocess> child;
    try {
        child = Subprocess::spawn(options);
    } catch (const std::exception& e) {
        publish(Error{e.what()});
        busy_ = false;
        return;
    }
    std::weak_ptr<AgentChat> weak = weak_from_this();
    auto queue = queue_;
    // Each turn reads its own output from the start: a half line left by a killed turn is dropped.
    queue->async([weak] {
        // Queued before watch starts reading, so the clearing comes ahead of this turn's output.
        if (auto self = weak.lock()) self->buffer_.clear();
    });
    // Held weakly: the exit handler needs only the child's identity and must not keep it alive.
    std::weak_ptr<Subprocess> turn = child;
    auto onExit = [weak, queue, turn](int status, const std::string&) {
        // What standard error left without a line feed is not sent.
        if (weak.expired()) return;
        // After the drained output's events, so the answer comes before the end of the turn.
        queue->async([weak, status, turn] {
            auto self = weak.lock();
            if (!self) return;
            {
                // A turn sent after this one was cut short is still in flight.
                std::lock_guard lock(self->mutex_);
                // Neither pointer ordering before the other means both share one control block.
                // This still works when the child is already gone and lock() would give null. If
                // turn B replaced turn A, A's exit finds B in process_ and leaves busy_ set for B.
                bool current = !turn.owner_before(self->process_) && !self->process_.owner_before(turn);
                if (current || !self->process_) self->busy_ = false;
            }
            // Published after the lock is released, so the handler never runs under mutex_. The
            // result is empty because the answer already went out as AssistantText.
            self->publish(TurnDone{"", std::nullopt, std::nullopt, status != 0});
        });
    };
    {
        // Must come before watch: a child that exits at once would otherwise be compared with the
        // previous turn's process, and busy_ could stay set.
        std::lock_guard lock(mutex_);
        process_ = child;
        running_ = true;
    }
    watch(child, true, onExit);
}

// Tools are reported only when their item completes, so ToolUse and ToolResult go out back to back
// under the same id. Unknown types are ignored.
void AgentChat::handleCodex(const JSONValue& object) {
    auto str = [](const JSONValue& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Unlike str, keeps values that aren't strings by writing them as JSON, so a result object
    // still shows up as text.
    auto text = [](const JSONValue& o, const char* key) -> std::string {
        auto it = o.find(key);
        if (it == o.end()) return "";
        return it->is_string() ? it->get<std::string>() : Json::dump(*it);
    };
    auto type = str(object, "type");
    if (type == "thread.started") {
        auto id = str(object, "thread_id");
        if (!id) return;
        {
            // From here on codexArguments resumes this thread. The scope ends before publish so
            // the lock isn't held during the callback.
            std::lock_guard lock(mutex_);
            sessionID_ = id;
        }
        publish(Ready{*id, model_ ? *model_ : "default", 0, {}});
    } else if (type == "error") {
        publish(Error{str(object, "message").value_or("codex error")});
    } else if (type == "item.completed") {
        auto it = object.find("item");
        if (it == object.end() || !it->is_object()) return;
        const JSONValue& item = *it;
        auto itype = str(item, "type");
        if (!itype) return;
        std::string id = str(item, "id").value_or("");
        if (*itype == "agent_message") {
            publish(AssistantText{str(item, "text").value_or("")});
        } else if (*itype == "command_execution") {
            auto command = item.find("command");
            publish(ToolUse{id, "shell", {{"command", command != item.end() ? *command : JSONValue("")}}});
            auto code = item.find("exit_code");
            // A missing or non-integer exit code counts as success; 0 passes and 1 fails.
            bool failed = code != item.end() && code->is_number_integer() && code->get<int64_t>() != 0;
            publish(ToolResult{id, str(item, "aggregated_output").value_or(""), {}, failed});
        } else if (*itype == "mcp_tool_call") {
            auto arguments = item.find("arguments");
            publish(ToolUse{id, text(item, "server") + "/" + text(item, "tool"),
                         arguments != item.end() && arguments->is_object() ? *arguments : JSONValue::object()});
            publish(ToolResult{id, text(item, "result"), {}, str(item, "status") == "failed"});
        } else if (*itype == "file_change") {
            std::vector<std::string> paths;
            // Entries without a string path are skipped; changes to a.cpp and b.cpp give "edited:
            // a.cpp, b.cpp".
            if (auto changes = item.find("changes"); changes != item.end() && changes->is_array())
                for (const auto& c : *changes)
                    if (c.is_object())
                        if (auto p = str(c, "path")) paths.push_back(*p);
            publish(Info{"edited: " + Text::joined(paths, ", ")});
        }
    }
}

}  // namespace pevra
