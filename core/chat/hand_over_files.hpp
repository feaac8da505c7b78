#pragma once
// Reading and writing the files of a hand-over inside the workspace's site folder. Every open is
// resolved beneath that folder without following a link, so a link planted meanwhile is refused
// rather than followed; a write goes to a new file beside the target and replaces it whole.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wyvel::chat {

struct HandedFiles {
    std::vector<std::pair<std::string, std::string>> read;
    std::vector<std::pair<std::string, std::optional<std::string>>> write;  // none: to be created
};

struct WrittenFile {
    std::string path;
    bool created = false;
    bool unchanged = false;
    std::uint64_t lines = 0;
    std::optional<std::uint64_t> lines_before;
    std::optional<std::string> warning;
};

// A refusal's sentence, with the files written before it (a partly written hand-over).
struct HandOverFailure {
    std::string text;
    std::vector<WrittenFile> written;
};

std::variant<HandedFiles, HandOverFailure> read_handed_files(const std::filesystem::path& folder,
                                                             const std::vector<std::string>& read,
                                                             const std::vector<std::string>& write);

struct AnswerFile {
    std::string path;
    std::string content;
    std::size_t hidden_removed = 0;
};
std::variant<std::vector<WrittenFile>, HandOverFailure> write_hand_over_files(const std::filesystem::path& folder,
                                                                             const std::vector<AnswerFile>& files,
                                                                             const HandedFiles& snapshot);

std::uint64_t count_lines(std::string_view text);
std::optional<std::string> check_rewrite(std::string_view content, const std::optional<std::string>& old);

} // namespace wyvel::chat
