/*
 * Checks that opening a slot also creates the account core on the slot's own secret store. The
 * factory from make_account_factory is handed to open_slot_content, and a session saved through
 * the slot's secrets is then restored by the core that came out.
 */
#include "account/account_commands.h"
#include "account/account_slot.h"
#include "account/session_store.h"

#include "account_fixture.h"

using namespace telv;
using namespace telv::account;
using namespace telv::account::test;

namespace {
class AccountSlot : public AccountTest {};
}  // namespace

TEST_F(AccountSlot, TheSlotOpeningMakesTheCoreOverTheOpenedStore) {
  AccountCoreParts parts;
  parts.settings = settings();
  parts.http = make_account_http_client(parts.settings, std::nullopt);
  parts.runtime = &runtime_;
  vault::test::TempDir other;
  platform::MemoryKeychain keychain;
  auto content = store::open_slot_content(keychain, other.path(), "dev.ostrevane.telv.test",
                                          make_account_factory(parts));
  ASSERT_TRUE(content && content->account);
  EXPECT_EQ(content->account->secrets, content->secrets);
  EXPECT_EQ(run(command_account_status(content->account)).dump(),
            R"({"user":null,"access":{"state":"signed_out","reason":null}})");

  // The core restores what was stored in that store.
  auto tokens = fake_.issue_session({});
  // Only the user's id is filled in; an id and a refresh token are enough to restore from.
  AuthSession s{User{tokens.user_id, {}, {}, {}}, tokens.access_token, tokens.refresh_token, tokens.expires_at};
  ASSERT_TRUE(persist_session(*content->secrets, s).has_value());
  auto restored = run(account_restore_session(*content->account));
  EXPECT_EQ(restored.access.kind, AccessKind::ready);

  platform::MemoryKeychain unreadable;
  // A keychain that can't be read gives no slot content at all, rather than content without an
  // account.
  unreadable.set_fail_read(true);
  EXPECT_EQ(store::open_slot_content(unreadable, other.path(), "x", make_account_factory(parts)), nullptr);
}
