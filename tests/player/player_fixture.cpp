/*
 * Removes the shared test folder after the tests have run, and reports a failure if it cannot.
 */
#include "tests/player/player_fixture.h"

namespace {

struct FolderCleanup : testing::Environment {
    void TearDown() override {
        if (system(("rm -rf '" + PlayerTestFolder() + "'").c_str()) != 0) ADD_FAILURE() << "the test folder stays";
    }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new FolderCleanup);

} // namespace
