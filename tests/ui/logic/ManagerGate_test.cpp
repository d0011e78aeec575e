// The administrator gate's check: trimming, order, case-sensitive comparisons.
#include "tavrinel/ui/logic/ManagerGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrinel::testing {
namespace {

using namespace gate_control;

// Each row goes through the gate with default settings and is checked on verdict, control to focus
// and message. The row with both texts wrong names the user field, so the name is judged before
// the password. Trimming takes blanks and tabs off the ends only: " tivmakes " passes, while "tiv
// makes" is refused.
TEST(ManagerGate, Trims_both_texts_and_compares_them_case_sensitively_in_order) {
    CSystemConfig settings;  // ManagerName "tivmakes", administrator password "PELK_WIND."
    struct Row {
        const char* name;
        std::string user, password;
        bool accepted;
        int focus;
        // 0 does not mean accepted: a field left empty after trimming is refused with focus alone
        // and no message, even when the other field is wrong too.
        int message;
    };
    const std::vector<Row> rows = {
        {"exact", "tivmakes", "PELK_WIND.", true, 0, 0},
        {"trailing and leading blanks", " tivmakes ", "\tPELK_WIND. ", true, 0, 0},
        {"name in capitals", "TIVMAKES", "PELK_WIND.", false, kName, gate_string::kWrongName},
        {"password in small letters", "tivmakes", "pelk_wind.", false, kPassword,
         gate_string::kWrongPassword},
        {"empty name, wrong password", "  ", "nope", false, kName, 0},
        {"empty password after trimming", "tivmakes", "   ", false, kPassword, 0},
        {"wrong name and wrong password", "admin", "nope", false, kName, gate_string::kWrongName},
        {"blank inside the name", "tiv makes", "PELK_WIND.", false, kName, gate_string::kWrongName},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GateDecision decision = CheckManagerGate(row.user, row.password, settings);
        EXPECT_EQ(decision.accepted, row.accepted);
        EXPECT_EQ(decision.focusControl, row.focus);
        EXPECT_EQ(decision.messageId, row.message);
    }
}

// The name that passed with the defaults must fail once ManagerName differs, so no built-in name
// may stay valid beside the configured one. The password is left at its default.
TEST(ManagerGate, Compares_with_the_settings_it_is_given) {
    CSystemConfig settings;
    settings.ManagerName = "Site Admin";
    EXPECT_FALSE(CheckManagerGate("tivmakes", "PELK_WIND.", settings).accepted);
    EXPECT_TRUE(CheckManagerGate("Site Admin", "PELK_WIND.", settings).accepted);
}

}  // namespace
}  // namespace tavrinel::testing
