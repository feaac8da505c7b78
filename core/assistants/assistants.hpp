#pragma once
// Coding assistants that `wyvel mcp` can be registered with: which are installed, how each is
// registered (a command Quenlo runs, or an install link the app opens), and running that command.

#include "core/links/assistants.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyvel::assistants {

struct AssistantSearchPlaces {
    std::string path;                            // the daemon's PATH
    std::vector<std::filesystem::path> app_dirs; // where desktop apps are installed
};

struct AssistantEntry {
    links::AssistantId id = links::AssistantId::claude_code;
    std::optional<std::filesystem::path> program;  // a command registration
    std::vector<std::string> args;
    std::optional<std::string> link;               // a link registration
};

// The daemon's own PATH and the app folders the environment names.
AssistantSearchPlaces assistant_search_places();
// The installed ones, in the order of AssistantId; `cli` is the program that gets registered.
std::vector<AssistantEntry> detect_assistants(const AssistantSearchPlaces& places, const std::string& cli);

std::vector<std::string> assistant_mcp_install_args(const std::string& cli);
// The command line as a person would type it, or nothing for a link.
std::optional<std::string> assistant_runs(const AssistantEntry& entry);

// What the registration command's end means: the sentence on success, or the failure's.
struct AddOutcome {
    bool added = false;
    std::string message;
    std::string output;  // what the command printed that the message quotes, for the log
};
AddOutcome read_add_outcome(std::string_view label, int exit_code, std::string_view out, std::string_view err);

} // namespace wyvel::assistants
