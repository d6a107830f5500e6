// auto_print_note and auto_print_attempts through the dispatcher.
#include "attempts/attempt_commands.h"

#include <gtest/gtest.h>

#include "deployment.h"
#include "support/command_caller.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using nlohmann::json;
using testing::TempDir;

// Members are built in declaration order: dir_ gives log_ its file, and log_ must exist before
// attempts::commands binds to it, so reordering them would use an unbuilt member.
class AttemptCommands : public ::testing::Test {
protected:
    Result<nlohmann::ordered_json> call(const std::string& command, json args, const std::string& label,
                                        const std::string& url) {
        return caller_.call(command, std::move(args), label, url);
    }
    // Wraps the note under the "note" argument and sends it as the "main" window from the CRM root
    // unless another URL is given.
    Result<nlohmann::ordered_json> note(json note, const std::string& url = std::string(deployment::kCrmRoot)) {
        return call("auto_print_note", {{"note", std::move(note)}}, "main", url);
    }
    // Copies the list while the lock is held, so the test compares a snapshot.
    std::deque<Attempt> stored() { return log_.lock()->list; }

    TempDir dir_;
    async::Guarded<Attempts> log_{Attempts::load(dir_ / "auto-print-attempts.json")};
    testing::CommandCaller caller_{attempts::commands(log_)};
    const std::string local_ = "zavo://localhost/index.html?view=settings";
};

std::string text_of(const Result<nlohmann::ordered_json>& answer) { return answer ? answer->dump() : answer.error(); }

// The order of the checks is shown by the rows. Argument shape errors carry the argument prefix
// and come first, even for the "google" label that the window gate would refuse. "Forbidden"
// follows, then "Invalid print job" before the reason is looked at, then "Invalid reason" for a
// print job's reason or a reason with different case.
TEST_F(AttemptCommands, NoteIsCheckedInTheSpecifiedOrder) {
    const std::string prefix = "invalid args `note` for command `auto_print_note`: ";
    struct Row {
        const char* name;
        json args;
        std::string label;
        std::string error;
    };
    const Row rows[] = {
        {"extra member, refused before the gate",
         {{"note", {{"key", "a"}, {"reason", "taken"}, {"x", 1}}}},
         "google",
         prefix + "unknown field `x`, expected one of `key`, `label`, `reason`, `detail`"},
        {"null note", {{"note", nullptr}}, "main", prefix + "invalid type: null, expected struct AutoPrintNote"},
        {"no note", json::object(), "main", prefix + "command auto_print_note missing required key note"},
        {"no reason", {{"note", {{"key", "a"}}}}, "main", prefix + "missing field `reason`"},
        {"label as a number",
         {{"note", {{"key", "a"}, {"reason", "taken"}, {"label", 5}}}},
         "main",
         prefix + "invalid type: integer `5`, expected a string"},
        {"another window", {{"note", {{"key", "a"}, {"reason", "taken"}}}}, "google", "Forbidden"},
        {"bad key and bad reason", {{"note", {{"key", ""}, {"reason", "nope"}}}}, "main", "Invalid print job"},
        {"key of 121 bytes",
         {{"note", {{"key", std::string(121, 'k')}, {"reason", "taken"}}}},
         "main",
         "Invalid print job"},
        {"a print job's reason", {{"note", {{"key", "a"}, {"reason", "printed"}}}}, "main", "Invalid reason"},
        {"reason in another case", {{"note", {{"key", "a"}, {"reason", "Taken"}}}}, "main", "Invalid reason"},
    };
    for (const Row& row : rows) {
        auto answer = call("auto_print_note", row.args, row.label, std::string(deployment::kCrmRoot));
        EXPECT_EQ(text_of(answer), row.error) << row.name;
    }
    // No refused note reached the log.
    EXPECT_TRUE(stored().empty());
}

// "Стол 12 #7" cleans to "12#7" and " device\nB " to "device B", so the second note, with the same
// key, reason and cleaned detail, is a repeat whatever its label; every accepted or dropped note
// answers JSON null.
TEST_F(AttemptCommands, NotesAreCleanedRecordedOnceAndListedNewestFirst) {
    EXPECT_EQ(
        text_of(note({{"key", "order-7"}, {"reason", "taken"}, {"label", "Стол 12 #7"}, {"detail", " device\nB "}})),
        "null");
    // Same key, reason and detail with another label: a repeat, still null.
    EXPECT_EQ(text_of(note({{"key", "order-7"}, {"reason", "taken"}, {"label", "X"}, {"detail", "device B"}})), "null");
    // An absent and an empty detail give the same record.
    EXPECT_EQ(text_of(note({{"key", "order-8"}, {"reason", "awaiting_payment"}, {"label", nullptr}}, local_)), "null");
    EXPECT_EQ(text_of(note({{"key", "order-8"}, {"reason", "awaiting_payment"}, {"detail", ""}})), "null");

    // The newest record comes first; reloading the file gives the same list, so each added note
    // was saved.
    const auto list = stored();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].label, "12#7");
    EXPECT_EQ(list[1].detail, "device B");
    EXPECT_EQ(list[1].reason, Reason::Taken);
    EXPECT_EQ(list[0].key, "order-8");
    EXPECT_EQ(Attempts::load(dir_ / "auto-print-attempts.json").list, list);

    // Only the "settings" window may list: records come in list order with at, key, label, reason
    // and detail, the reason written in its JSON text.
    auto listed = call("auto_print_attempts", json::object(), "settings", local_);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed.value(), nlohmann::ordered_json::parse(
                                  R"([
        {"at":)" + std::to_string(list[0].at) +
                                  R"(,"key":"order-8","label":"","reason":"awaiting_payment","detail":""},
        {"at":)" + std::to_string(list[1].at) +
                                  R"(,"key":"order-7","label":"12#7","reason":"taken","detail":"device B"}])"));

    EXPECT_EQ(text_of(call("auto_print_attempts", json::object(), "main", std::string(deployment::kCrmRoot))),
              "Forbidden");
}

// Leaving the guard through an exception puts log_ in a state where a note still answers null but
// nothing is written, and the listing answers Busy.
TEST_F(AttemptCommands, PoisonedLogAnswersBusyAndDropsNotesSilently) {
    try {
        auto guard = log_.lock();
        throw std::runtime_error("a failing holder");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(text_of(note({{"key", "a"}, {"reason", "taken"}})), "null");
    EXPECT_EQ(text_of(call("auto_print_attempts", json::object(), "settings", local_)), "Busy");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "auto-print-attempts.json"));
}

}  // namespace
}  // namespace zavo
