// The pipeline's new login after a lost session, against the cloud emulator: the scheduler's
// session and the heartbeat both move to the new cookie.
#include <gtest/gtest.h>

#include "cloud/CloudTestSupport.h"
#include "support/FakeClock.h"
#include "tavrinel/core/pipeline/PipelineAdapters.h"

namespace tavrinel::testing {
namespace {

// onTimer is the heartbeat step; the test calls it as the thread loop would.
class SteppedHeart : public SessionHeartThread {
public:
    using SessionHeartThread::onTimer;
    using SessionHeartThread::SessionHeartThread;
};

// The constructor logs in once with good credentials and hands the file server base and the cookie
// to the heartbeat, so each test begins with both sides on the same session.
class SessionRenewalTest : public ::testing::Test, public CloudFixtureBase {
protected:
    SessionRenewalTest() {
        EXPECT_EQ(Login(*context, LoginUrl(), "alice", "secret", 1, 0, session).failure,
                  LoginFailure::None);
        heart.setFileServerBase(session.fileServerBase);
        heart.setCookie(session.sessionCookie);
    }
    HeartbeatFollowingRenewal::Login LoginAs(const std::string& password) {
        // The password is captured by value, since the returned function runs after LoginAs has
        // ended. The result goes into the values the renewal passes in, not straight into the
        // fixture's session.
        return [this, password](SessionValues& fresh) {
            return Login(*context, LoginUrl(), "alice", password, 1, 0, fresh);
        };
    }

    SessionValues session;
    FakeClock clock;
    SteppedHeart heart{*context, clock};
};

TEST_F(SessionRenewalTest, A_new_login_moves_the_session_and_the_heartbeat_to_the_new_cookie) {
    const std::string lost = session.sessionCookie;
    // The emulator drops the first login, so the count of 1 at the end can only be the renewed
    // session.
    sim->ForgetSessions();
    HeartbeatFollowingRenewal renewal(LoginAs("secret"), heart);
    ASSERT_TRUE(renewal.RenewSession(session));
    EXPECT_NE(session.sessionCookie, lost);
    EXPECT_TRUE(session.loggedIn);

    // Calling the step directly sends the beat without a running thread, so the test can expect
    // exactly one request at once.
    heart.onTimer(SessionHeartThread::kHeartbeatPeriodMs);
    const auto beats = sim->Requests("heartBeat");
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].cookie, session.sessionCookie);
    EXPECT_EQ(sim->SessionCount(), 1u);
}

TEST_F(SessionRenewalTest, A_failed_login_leaves_session_and_heartbeat_as_they_were) {
    const SessionValues before = session;
    HeartbeatFollowingRenewal refused(LoginAs("wrong"), heart);
    EXPECT_FALSE(refused.RenewSession(session));
    // With no login function at all, the renewal must answer false just as it does for a refused
    // password.
    HeartbeatFollowingRenewal none({}, heart);
    EXPECT_FALSE(none.RenewSession(session));
    EXPECT_EQ(session.sessionCookie, before.sessionCookie);
    EXPECT_EQ(session.fileServerBase, before.fileServerBase);

    heart.onTimer(SessionHeartThread::kHeartbeatPeriodMs);
    const auto beats = sim->Requests("heartBeat");
    ASSERT_EQ(beats.size(), 1u);
    EXPECT_EQ(beats[0].cookie, before.sessionCookie);
}

}  // namespace
}  // namespace tavrinel::testing
