#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The desktop's keyring: the Secret Service on the session's D-Bus (GNOME Keyring, KWallet),
// which keeps secrets encrypted at rest and unlocks them with the session. Every call opens its
// own proxy to the service and blocks until the keyring has answered, an unlock prompt included:
// never call it on the window's thread.
namespace tarnwick::platform {

// The longest a keyring call may take, the desktop's unlock prompt included; then it is given
// up (an open prompt is dismissed). A single D-Bus call that gets no answer ends sooner, after
// D-Bus's own 25 seconds.
inline constexpr std::chrono::milliseconds KEYRING_TIME_LIMIT = std::chrono::minutes(2);

// One secret: items of `schema` whose `attribute` is `value`. `label` names it in the desktop's
// keyring manager.
struct KeyringItem {
  std::string schema;
  std::string attribute;
  std::string value;
  std::string label;
};

// How a keyring call ended.
enum class KeyringAnswer {
  none,      // no keyring: no session bus, or no Secret Service on it
  answered,  // done
  locked,    // the secret stays locked: its unlock prompt was refused or could not be shown
  silent,    // no answer within the time limit
  failed,    // the keyring answered with an error
};

struct KeyringReply {
  KeyringAnswer answer = KeyringAnswer::none;
  bool found = false;                 // answered: the item exists
  std::optional<std::string> secret;  // answered, by keyring_read: the item's secret
  std::string error;                  // failed: the keyring's own description
};

// Whether the item exists, locked or not; never prompts.
KeyringReply keyring_find(const KeyringItem& item,
                          std::chrono::milliseconds limit = KEYRING_TIME_LIMIT);

// The item's secret; a locked keyring is asked to unlock, through the desktop's prompt.
KeyringReply keyring_read(const KeyringItem& item,
                          std::chrono::milliseconds limit = KEYRING_TIME_LIMIT);

// Stores `secret` as the item in the default collection, replacing an item with the same
// attribute; a locked collection is asked to unlock, through the desktop's prompt.
KeyringReply keyring_store(const KeyringItem& item, std::string_view secret,
                           std::chrono::milliseconds limit = KEYRING_TIME_LIMIT);

}  // namespace tarnwick::platform
